// Page 70: pairs and registers at a 16-bit address, EADD/ESUB, and the ALU operations on A
// with the byte a pair points at.
#include "support/cpu_rig.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using cputest::Cpu;
using cputest::Rig;

constexpr uint16_t kAt = 0x1000;
constexpr uint8_t kFlags = Cpu::Z | Cpu::CY | Cpu::HC | Cpu::SK;

// Runs 70 b and its operand bytes at kAt as one instruction; returns its states.
int run70(Rig& rig, uint8_t b, uint8_t lo = 0x00, uint8_t hi = 0x00)
{
    rig.cpu.PSW &= uint8_t(~Cpu::SK);
    rig.program(kAt, {0x70, b, lo, hi});
    return rig.step();
}

struct PairAccess {
    const char* name;
    uint8_t store;  // the load is store + 1
    uint16_t (*get)(const Cpu&);
    void (*set)(Cpu&, uint16_t);
};

const PairAccess kPairs[] = {
    {"SP", 0x0E, [](const Cpu& c) { return c.SP; }, [](Cpu& c, uint16_t w) { c.SP = w; }},
    {"BC", 0x1E, [](const Cpu& c) { return c.BC(); }, [](Cpu& c, uint16_t w) { c.setBC(w); }},
    {"DE", 0x2E, [](const Cpu& c) { return c.DE(); }, [](Cpu& c, uint16_t w) { c.setDE(w); }},
    {"HL", 0x3E, [](const Cpu& c) { return c.HL(); }, [](Cpu& c, uint16_t w) { c.setHL(w); }},
};

// Each pair is stored low half first at the address and loaded back from it; only that pair
// changes, no flag moves.
TEST(Page70, PairsAtAnAddressStoreLowHalfFirstAndLoadBack)
{
    for (const PairAccess& p : kPairs) {
        SCOPED_TRACE(p.name);
        Rig rig;
        Cpu& c = rig.cpu;
        for (const PairAccess& q : kPairs)
            q.set(c, 0x5555);
        c.PSW = Cpu::Z | Cpu::CY;
        p.set(c, 0x1234);
        EXPECT_EQ(run70(rig, p.store, 0x00, 0x21), 20);
        EXPECT_EQ(rig.bus.mem[0x2100], 0x34);
        EXPECT_EQ(rig.bus.mem[0x2101], 0x12);
        EXPECT_EQ(c.PC, kAt + 4);

        rig.bus.mem[0x2100] = 0xCD;
        rig.bus.mem[0x2101] = 0xAB;
        EXPECT_EQ(run70(rig, uint8_t(p.store + 1), 0x00, 0x21), 20);
        EXPECT_EQ(p.get(c), 0xABCD);
        for (const PairAccess& q : kPairs)
            if (q.store != p.store)
                EXPECT_EQ(q.get(c), 0x5555) << q.name;
        EXPECT_EQ(c.PSW, Cpu::Z | Cpu::CY);
    }
    // SHLD then LSPD at the same address.
    Rig rig;
    rig.cpu.setHL(0x1234);
    run70(rig, 0x3E, 0x00, 0x21);
    run70(rig, 0x0F, 0x00, 0x21);
    EXPECT_EQ(rig.cpu.SP, 0x1234);
}

// The two halves go through the memory rule one by one: across the start of the internal
// RAM and across the top of memory they land in different places.
TEST(Page70, PairHalvesCrossTheInternalRamAndTheTop)
{
    Rig rig;
    Cpu& c = rig.cpu;
    c.setBC(0xB0C0);
    run70(rig, 0x1E, 0xFF, 0xFF);  // SBCD FFFF
    EXPECT_EQ(c.internal_ram[0xFF], 0xC0);
    EXPECT_EQ(rig.bus.mem[0x0000], 0xB0);
    EXPECT_EQ(rig.bus.mem[0xFFFF], 0x00);  // the bus under the internal RAM is not written

    rig.bus.mem[0xFEFF] = 0xEE;
    c.internal_ram[0x00] = 0xDD;
    run70(rig, 0x2F, 0xFF, 0xFE);  // LDED FEFF
    EXPECT_EQ(c.DE(), 0xDDEE);

    c.internalRamEnabled = false;  // then both halves are bus bytes
    rig.bus.mem[0xFF00] = 0x77;
    run70(rig, 0x2F, 0xFF, 0xFE);
    EXPECT_EQ(c.DE(), 0x77EE);
}

TEST(Page70, EaPlusOrMinusARegister)
{
    const struct {
        uint8_t b;  // 41-43 EADD EA,A/B/C, 61-63 ESUB
        uint16_t ea;
        uint8_t r;
        uint16_t result;
        uint8_t flags;
    } cases[] = {
        {0x41, 0xFFFF, 0x01, 0x0000, Cpu::Z | Cpu::CY | Cpu::HC},
        {0x41, 0x1234, 0x00, 0x1234, 0},
        {0x41, 0x0000, 0x00, 0x0000, Cpu::Z},
        {0x42, 0x00F0, 0x10, 0x0100, 0},
        {0x43, 0x0FFF, 0xFF, 0x10FE, Cpu::HC},
        {0x62, 0x0000, 0x01, 0xFFFF, Cpu::CY | Cpu::HC},
        {0x62, 0x0100, 0x01, 0x00FF, Cpu::HC},
        {0x61, 0x0042, 0x42, 0x0000, Cpu::Z},
        {0x63, 0x8000, 0x00, 0x8000, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.b) + " EA " + std::to_string(k.ea) + " r " + std::to_string(k.r));
        Rig rig;
        Cpu& c = rig.cpu;
        c.EA = k.ea;
        c.A = c.B = c.C = 0x99;
        uint8_t* regs[] = {nullptr, &c.A, &c.B, &c.C};
        *regs[k.b & 3] = k.r;
        c.PSW = Cpu::CY | Cpu::HC | Cpu::Z;  // all three are recomputed
        EXPECT_EQ(run70(rig, k.b), 11);
        EXPECT_EQ(c.EA, k.result);
        EXPECT_EQ(c.PSW & kFlags, k.flags);
        EXPECT_EQ(c.PC, kAt + 2);
    }
}

TEST(Page70, RegistersAtAnAddress)
{
    uint8_t Cpu::*const regs[] = {&Cpu::V, &Cpu::A, &Cpu::B, &Cpu::C, &Cpu::D, &Cpu::E, &Cpu::H, &Cpu::L};
    for (int code = 0; code < 8; ++code) {
        SCOPED_TRACE(code);
        Rig rig;
        Cpu& c = rig.cpu;
        for (auto r : regs)
            c.*r = 0x11;
        c.PSW = Cpu::Z | Cpu::HC;
        rig.bus.mem[0x1234] = uint8_t(0xA0 + code);
        EXPECT_EQ(run70(rig, uint8_t(0x68 + code), 0x34, 0x12), 17);  // MOV r,1234
        for (int other = 0; other < 8; ++other)
            EXPECT_EQ(c.*regs[other], other == code ? 0xA0 + code : 0x11);

        c.*regs[code] = 0x5C;
        EXPECT_EQ(run70(rig, uint8_t(0x78 + code), 0xFE, 0xFF), 17);  // MOV FFFE,r
        EXPECT_EQ(c.internal_ram[0xFE], 0x5C);
        EXPECT_EQ(c.PSW, Cpu::Z | Cpu::HC);
        EXPECT_EQ(c.PC, kAt + 4);
    }
}

// Each of the 105 rows reads the byte its pair points at, applies its operation exactly as
// page 60 does between A and a register, and steps the pair by its mode, tests included.
TEST(Page70, AWithMemoryFollowsTheAluRulesAndStepsThePair)
{
    const struct {
        const char* name;
        int pair;  // 0 BC, 1 DE, 2 HL
        int step;
    } modes[8] = {{}, {"B", 0, 0}, {"D", 1, 0}, {"H", 2, 0}, {"D+", 1, 1}, {"H+", 2, 1}, {"D-", 1, -1}, {"H-", 2, -1}};
    for (int no = 1; no < 16; ++no) {
        for (int mode = 1; mode < 8; ++mode) {
            for (uint8_t a : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
                for (uint8_t m : {0x00, 0x01, 0x0F, 0x80, 0xFF}) {
                    for (uint8_t cy : {uint8_t(0), uint8_t(Cpu::CY)}) {
                        SCOPED_TRACE("op " + std::to_string(no) + " mode " + modes[mode].name + " A " +
                                     std::to_string(a) + " m " + std::to_string(m) + " cy " + std::to_string(cy));
                        // The reference: OP A,B on page 60 with B holding the byte.
                        Rig ref;
                        ref.cpu.A = a;
                        ref.cpu.B = m;
                        ref.cpu.PSW = cy;
                        ref.program(kAt, {0x60, uint8_t(0x80 + 8 * no + 2)});
                        ref.step();

                        Rig rig;
                        Cpu& c = rig.cpu;
                        c.setBC(0x3000);
                        c.setDE(0x4000);
                        c.setHL(0x5000);
                        const uint16_t address = uint16_t(0x3000 + 0x1000 * modes[mode].pair);
                        rig.bus.mem[address] = m;
                        c.A = a;
                        c.PSW = cy;
                        EXPECT_EQ(run70(rig, uint8_t(0x80 + 8 * no + mode)), 11);
                        EXPECT_EQ(c.A, ref.cpu.A);
                        EXPECT_EQ(c.PSW & kFlags, ref.cpu.PSW & kFlags);
                        const uint16_t pairs[3] = {c.BC(), c.DE(), c.HL()};
                        for (int p = 0; p < 3; ++p)
                            EXPECT_EQ(pairs[p], uint16_t(0x3000 + 0x1000 * p +
                                                         (p == modes[mode].pair ? modes[mode].step : 0)));
                        EXPECT_EQ(rig.bus.writes, 0);
                    }
                }
            }
        }
    }
}

TEST(Page70, PairStepsWrapAtTheEndsOfMemory)
{
    Rig rig;
    Cpu& c = rig.cpu;
    c.internal_ram[0xFF] = 0x0F;
    c.setDE(0xFFFF);
    c.A = 0x3C;
    run70(rig, 0x8C);  // ANAX D+
    EXPECT_EQ(c.A, 0x0C);
    EXPECT_EQ(c.DE(), 0x0000);

    rig.bus.mem[0x0000] = 0xFF;
    c.setHL(0x0000);
    run70(rig, 0x97);  // XRAX H-
    EXPECT_EQ(c.A, 0xF3);
    EXPECT_EQ(c.HL(), 0xFFFF);

    // EQAX H+ on an equal byte: Z, a skip, A kept, HL still stepped.
    c.setHL(0x2000);
    rig.bus.mem[0x2000] = 0xF3;
    run70(rig, 0xFD);
    EXPECT_EQ(c.PSW & kFlags, Cpu::Z | Cpu::SK);
    EXPECT_EQ(c.A, 0xF3);
    EXPECT_EQ(c.HL(), 0x2001);
}

}  // namespace
