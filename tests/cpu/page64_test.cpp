// Page 64: MVI and the fifteen ALU operations with an immediate on the ports, the interrupt
// masks and the special registers ANM, SMH, EOM and TMM.
#include "support/cpu_rig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cputest::Cpu;
using cputest::Rig;

constexpr uint16_t kAt = 0x1000;

// Runs the three bytes 64 b xx at kAt as one instruction (a skip left by the one before is
// dropped first); returns its states.
int run64(Rig& rig, uint8_t b, uint8_t xx)
{
    rig.cpu.PSW &= uint8_t(~Cpu::SK);
    rig.program(kAt, {0x64, b, xx, 0x00});
    return rig.step();
}

constexpr uint8_t kFlags = Cpu::Z | Cpu::CY | Cpu::HC | Cpu::SK;

// Operation numbers whose result is written back (the others are tests).
bool modifies(int no)
{
    return no == 1 || no == 2 || no == 3 || no == 4 || no == 6 || no == 8 || no == 10 || no == 12 || no == 14;
}

// The same operation with the same operands through page 74 on A: result, flags, skip.
struct Outcome {
    uint8_t value, flags;
};

Outcome onA(int no, uint8_t d, uint8_t s, uint8_t psw)
{
    Rig rig;
    rig.cpu.A = d;
    rig.cpu.PSW = psw;
    rig.program(kAt, {0x74, uint8_t(8 * no + 1), s});
    rig.step();
    return {rig.cpu.A, uint8_t(rig.cpu.PSW & kFlags)};
}

const std::vector<uint8_t> kValues = {0x00, 0x01, 0x0F, 0x7F, 0x80, 0xF0, 0xFF};

// Every operation on every plain register (MKH, MKL, ANM, TMM) gives what the same
// operation gives on A, and leaves the other registers alone.
TEST(Page64, PlainRegistersFollowTheAluRules)
{
    struct Target {
        const char* name;
        uint8_t code;
        uint8_t Cpu::*reg;
    };
    const Target targets[] = {
        {"MKH", 0x06, &Cpu::MKH}, {"MKL", 0x07, &Cpu::MKL}, {"ANM", 0x80, &Cpu::ANM}, {"TMM", 0x85, &Cpu::TMM}};
    for (const Target& t : targets) {
        for (int no = 1; no < 16; ++no) {
            for (uint8_t d : kValues) {
                for (uint8_t s : {uint8_t(0x00), uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
                    for (uint8_t psw : {uint8_t(0), uint8_t(Cpu::CY)}) {
                        SCOPED_TRACE(std::string(t.name) + " op " + std::to_string(no) + " d " +
                                     std::to_string(d) + " s " + std::to_string(s) + " psw " +
                                     std::to_string(psw));
                        Rig rig;
                        Cpu& c = rig.cpu;
                        rig.step();  // a NOP: the converter starts before ANM is set below
                        c.MKH = c.MKL = c.ANM = 0x5A;
                        c.TMM = 0xDB;  // both timers held: nothing moves while TMM changes
                        c.*t.reg = d;
                        c.PSW = psw;
                        EXPECT_EQ(run64(rig, uint8_t(t.code + 8 * no), s), modifies(no) ? 20 : 14);
                        const Outcome want = onA(no, d, s, psw);
                        EXPECT_EQ(c.*t.reg, want.value);
                        EXPECT_EQ(c.PSW & kFlags, want.flags);
                        for (const Target& other : targets)
                            if (other.reg != t.reg)
                                EXPECT_EQ(c.*other.reg, other.reg == &Cpu::TMM ? 0xDB : 0x5A);
                        EXPECT_EQ(c.PC, kAt + 3);
                    }
                }
            }
        }
    }
}

TEST(Page64, MviStoresInEveryTargetWithoutFlags)
{
    struct Case {
        uint8_t b;
        uint8_t Cpu::*reg;
    } cases[] = {{0x06, &Cpu::MKH}, {0x07, &Cpu::MKL}, {0x80, &Cpu::ANM}, {0x85, &Cpu::TMM}};
    for (const Case& k : cases) {
        Rig rig;
        rig.cpu.PSW = Cpu::Z | Cpu::CY | Cpu::HC;
        EXPECT_EQ(run64(rig, k.b, 0xC3), 14);
        EXPECT_EQ(rig.cpu.*k.reg, 0xC3);
        EXPECT_EQ(rig.cpu.PSW, Cpu::Z | Cpu::CY | Cpu::HC);
    }
}

// A recording of one port's reads and writes.
struct PortProbe {
    int reads = 0;
    std::vector<uint8_t> outputs;
    uint8_t line = 0;
};

void attach(Cpu& cpu, int port, PortProbe& probe)
{
    cpu.portIn[port] = [&probe] {
        ++probe.reads;
        return probe.line;
    };
    cpu.portOut[port] = [&probe](uint8_t v) { probe.outputs.push_back(v); };
}

// Each port code reaches its own port: a read-modify-write of the output latch with all
// bits outputs, the port written once and no other port touched.
TEST(Page64, PortCodesReachTheirPorts)
{
    const struct {
        uint8_t code;
        int port;
    } ports[] = {{0, Cpu::PORTA}, {1, Cpu::PORTB}, {2, Cpu::PORTC}, {3, Cpu::PORTD}, {5, Cpu::PORTF}};
    for (const auto& p : ports) {
        SCOPED_TRACE("port code " + std::to_string(p.code));
        Rig rig;
        Cpu& c = rig.cpu;
        c.MA = c.MB = c.MC = c.MF = 0x00;  // every bit an output
        c.MM = 0x09;                       // port D reads its output latch; internal RAM on
        PortProbe probes[5];
        for (int i = 0; i < 5; ++i) {
            attach(c, i, probes[i]);
            c.portOutputLatch[i] = 0x30;
        }
        EXPECT_EQ(run64(rig, uint8_t(0x18 + p.code), 0x0F), 20);  // ORI P,0F
        EXPECT_EQ(c.portOutputLatch[p.port], 0x3F);
        ASSERT_EQ(probes[p.port].outputs.size(), 1u);
        EXPECT_EQ(probes[p.port].outputs[0], 0x3F);
        EXPECT_FALSE(c.PSW & Cpu::Z);
        for (int i = 0; i < 5; ++i) {
            if (i == p.port)
                continue;
            EXPECT_EQ(c.portOutputLatch[i], 0x30);
            EXPECT_TRUE(probes[i].outputs.empty());
        }
    }
}

// MVI writes the port without reading it; the tests read it and never write it.
TEST(Page64, MviWritesPortsAndTestsOnlyReadThem)
{
    Rig rig;
    Cpu& c = rig.cpu;  // MA = 0xFF after reset: every bit an input, so a read calls the line
    PortProbe probe;
    probe.line = 0x81;
    attach(c, Cpu::PORTA, probe);

    EXPECT_EQ(run64(rig, 0x00, 0x5A), 14);  // MVI PA,5A
    EXPECT_EQ(probe.reads, 0);
    ASSERT_EQ(probe.outputs.size(), 1u);
    EXPECT_EQ(probe.outputs[0], 0xFF);  // input-mode bits are presented high
    EXPECT_EQ(c.portOutputLatch[Cpu::PORTA], 0x5A);

    for (uint8_t b : {0x28, 0x38, 0x48, 0x58, 0x68, 0x78}) {  // GTI LTI ONI OFFI NEI EQI PA
        SCOPED_TRACE(int(b));
        probe.reads = 0;
        EXPECT_EQ(run64(rig, b, 0x01), 14);
        EXPECT_EQ(probe.reads, 1);
        EXPECT_EQ(probe.outputs.size(), 1u);
        EXPECT_EQ(c.portOutputLatch[Cpu::PORTA], 0x5A);
    }
    // ONI PA,01 saw the line (0x81), not the latch (0x5A): it skips.
    c.PSW = 0;
    run64(rig, 0x48, 0x01);
    EXPECT_TRUE(c.PSW & Cpu::SK);
}

// A read-modify-write copies the levels read on the input-mode bits into the output latch.
TEST(Page64, ReadModifyWriteTakesInputBitsFromTheLine)
{
    {
        Rig rig;
        Cpu& c = rig.cpu;
        PortProbe probe;  // line low
        attach(c, Cpu::PORTA, probe);
        c.MA = 0x01;
        c.portOutputLatch[Cpu::PORTA] = 0x01;
        run64(rig, 0x08, 0xFF);  // ANI PA,FF
        EXPECT_EQ(c.portOutputLatch[Cpu::PORTA], 0x00);
        EXPECT_TRUE(c.PSW & Cpu::Z);
    }
    const struct {
        uint8_t code;
        int port;
        uint8_t Cpu::*mode;
    } ports[] = {{0, Cpu::PORTA, &Cpu::MA}, {1, Cpu::PORTB, &Cpu::MB}, {2, Cpu::PORTC, &Cpu::MC},
                 {5, Cpu::PORTF, &Cpu::MF}};
    for (const auto& p : ports) {
        SCOPED_TRACE("port code " + std::to_string(p.code));
        Rig rig;
        Cpu& c = rig.cpu;
        PortProbe probe;
        probe.line = 0x05;
        attach(c, p.port, probe);
        c.*p.mode = 0x0F;
        c.portOutputLatch[p.port] = 0xFF;
        run64(rig, uint8_t(0x10 + p.code), 0x00);  // XRI P,00: writes back what it read
        EXPECT_EQ(probe.reads, 1);
        EXPECT_EQ(c.portOutputLatch[p.port], 0xF5);
        ASSERT_EQ(probe.outputs.size(), 1u);
        EXPECT_EQ(probe.outputs[0], 0xFF);
    }
}

// The modifying operations on a port compute from the port's read value like any ALU form.
TEST(Page64, PortOperationsFollowTheAluRules)
{
    for (int no = 1; no < 16; ++no) {
        for (uint8_t d : kValues) {
            for (uint8_t s : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
                SCOPED_TRACE("op " + std::to_string(no) + " d " + std::to_string(d) + " s " + std::to_string(s));
                Rig rig;
                Cpu& c = rig.cpu;
                PortProbe probe;
                attach(c, Cpu::PORTB, probe);
                c.MB = 0x00;
                c.portOutputLatch[Cpu::PORTB] = d;
                c.PSW = Cpu::CY;
                run64(rig, uint8_t(8 * no + 1), s);
                const Outcome want = onA(no, d, s, Cpu::CY);
                EXPECT_EQ(c.portOutputLatch[Cpu::PORTB], want.value);
                EXPECT_EQ(c.PSW & kFlags, want.flags);
                EXPECT_EQ(probe.outputs.size(), modifies(no) ? 1u : 0u);
            }
        }
    }
}

// SMH is written through its write rule: a rising TXE (bit 2) requests a transmission.
TEST(Page64, SmhWritesRaiseFstOnARisingTxe)
{
    const struct {
        uint8_t smh, b, xx, after;
        bool fst;
    } cases[] = {
        {0x00, 0x99, 0x04, 0x04, true},   // ORI SMH,04
        {0x04, 0x99, 0x04, 0x04, false},  // already set
        {0x07, 0x89, 0xFB, 0x03, false},  // ANI SMH,FB clears it
        {0x00, 0x81, 0x04, 0x04, true},   // MVI SMH,04
        {0x00, 0xC1, 0x04, 0x04, true},   // ADI SMH,04
        {0x00, 0xC9, 0x04, 0x00, false},  // ONI SMH,04 writes nothing
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(int(k.b));
        Rig rig;
        Cpu& c = rig.cpu;
        c.SMH = k.smh;
        c.PSW = Cpu::Z | Cpu::CY;
        run64(rig, k.b, k.xx);
        EXPECT_EQ(c.SMH, k.after);
        EXPECT_EQ((c.IRR & Cpu::INTFST) != 0, k.fst);
    }
    // MVI changes no flag; ORI takes Z of the stored value.
    Rig rig;
    rig.cpu.PSW = Cpu::Z | Cpu::CY;
    run64(rig, 0x81, 0x04);
    EXPECT_EQ(rig.cpu.PSW, Cpu::Z | Cpu::CY);
    run64(rig, 0x89, 0x00);  // ANI SMH,00
    EXPECT_EQ(rig.cpu.SMH, 0x00);
    EXPECT_TRUE(rig.cpu.PSW & Cpu::Z);
}

// EOM reads as its level bits (AND 0x22); a modifying operation stores the result and then
// acts on it, so every other bit is gone afterwards and action bits in the result take effect.
TEST(Page64, EomReadsItsLevelBitsAndActsOnWrites)
{
    for (uint8_t b : {0x8B, 0x9B, 0x93, 0xC3}) {  // ANI FF, ORI 00, XRI 00, ADI 00
        SCOPED_TRACE(int(b));
        Rig rig;
        rig.cpu.EOM = 0xEE;
        run64(rig, b, b == 0x8B ? 0xFF : 0x00);
        EXPECT_EQ(rig.cpu.EOM, 0x22);
    }
    {
        // ORI EOM,01 stores 0x23; the write puts LV0 on CO0 and consumes bit 0.
        Rig rig;
        int co0Calls = 0;
        rig.cpu.co0Out = [&co0Calls](int) { ++co0Calls; };
        rig.cpu.EOM = 0x0C;
        rig.cpu.LV0 = 1;
        run64(rig, 0x9B, 0x01);
        EXPECT_EQ(co0Calls, 1);
        EXPECT_EQ(rig.cpu.CO0, 1);
        EXPECT_EQ(rig.cpu.EOM, 0x00);
    }
    {
        // MVI EOM,24: LV0 reset, its request bits consumed, bit 5 kept.
        Rig rig;
        rig.cpu.LV0 = 1;
        rig.cpu.PSW = Cpu::CY;
        run64(rig, 0x83, 0x24);
        EXPECT_EQ(rig.cpu.LV0, 0);
        EXPECT_EQ(rig.cpu.EOM, 0x20);
        EXPECT_EQ(rig.cpu.PSW, Cpu::CY);
    }
    {
        // The tests compare the level bits only and never write: stored 0x0C reads 0.
        Rig rig;
        Cpu& c = rig.cpu;
        c.EOM = 0x0D;
        c.LV0 = 1;
        run64(rig, 0xAB, 0x01);  // GTI EOM,01
        EXPECT_EQ(c.PSW & kFlags, Cpu::CY | Cpu::HC);
        run64(rig, 0xEB, 0x00);  // NEI EOM,00
        EXPECT_EQ(c.PSW & kFlags, Cpu::Z);
        run64(rig, 0xFB, 0x00);  // EQI EOM,00
        EXPECT_EQ(c.PSW & kFlags, Cpu::Z | Cpu::SK);
        EXPECT_EQ(c.EOM, 0x0D);
        EXPECT_EQ(c.LV0, 1);
        EXPECT_EQ(c.CO0, 0);
    }
}

TEST(Page64, ImmediateEdgeCasesOnMasksAndTimerMode)
{
    Rig rig;
    Cpu& c = rig.cpu;
    c.MKH = 0xFF;
    run64(rig, 0x26, 0x01);  // ADINC MKH,01
    EXPECT_EQ(c.MKH, 0x00);
    EXPECT_EQ(c.PSW & kFlags, Cpu::Z | Cpu::CY | Cpu::HC);
    c.PSW = 0;
    run64(rig, 0x26, 0x01);
    EXPECT_EQ(c.MKH, 0x01);
    EXPECT_TRUE(c.PSW & Cpu::SK);

    c.PSW = 0;
    c.TMM = 0x9B;
    run64(rig, 0xFD, 0x9B);  // EQI TMM,9B
    EXPECT_EQ(c.TMM, 0x9B);
    EXPECT_EQ(c.PSW & kFlags, Cpu::Z | Cpu::SK);
}

}  // namespace
