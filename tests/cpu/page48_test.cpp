// Page 48: shifts and rotates, flag and interrupt-flag skips, MUL/DIV, digit rotates, NEGA,
// JEA/CALB, HLT, STOP, the EA loads and stores, TABLE, the event-counter moves and EXR.
#include "support/cpu_rig.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using cputest::Cpu;
using cputest::Rig;

constexpr uint16_t kAt = 0x1000;
constexpr uint8_t kFlags = Cpu::Z | Cpu::CY | Cpu::HC | Cpu::SK;

// Runs 48 b (and an operand byte) at kAt as one instruction; returns its states.
int run48(Rig& rig, uint8_t b, uint8_t operand = 0x00)
{
    rig.cpu.PSW &= uint8_t(~Cpu::SK);
    rig.program(kAt, {0x48, b, operand, 0x00});
    return rig.step();
}

TEST(Page48, ShiftsAndRotatesOfRegistersChangeOnlyCarry)
{
    const struct {
        uint8_t b;
        uint8_t in;
        bool cyIn;
        uint8_t out;
        bool cyOut, skip;
    } cases[] = {
        {0x01, 0x01, false, 0x00, true, true},  {0x01, 0x02, true, 0x01, false, false},   // SLRC A
        {0x02, 0x81, false, 0x40, true, true},  {0x03, 0xFE, true, 0x7F, false, false},   // SLRC B, C
        {0x05, 0x80, false, 0x00, true, true},  {0x06, 0x41, true, 0x82, false, false},   // SLLC A, B
        {0x07, 0xC0, false, 0x80, true, true},                                            // SLLC C
        {0x21, 0x03, false, 0x01, true, false}, {0x22, 0x80, true, 0x40, false, false},   // SLR A, B
        {0x23, 0x01, false, 0x00, true, false},                                           // SLR C
        {0x25, 0x81, false, 0x02, true, false}, {0x26, 0x01, true, 0x02, false, false},   // SLL A, B
        {0x27, 0xFF, false, 0xFE, true, false},                                           // SLL C
        {0x31, 0x02, true, 0x81, false, false}, {0x32, 0x01, false, 0x00, true, false},   // RLR A, B
        {0x33, 0x01, false, 0x00, true, false},                                           // RLR C
        {0x35, 0x80, false, 0x00, true, false}, {0x36, 0x80, true, 0x01, true, false},    // RLL A, B
        {0x37, 0x40, true, 0x81, false, false},                                           // RLL C
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.b) + " on " + std::to_string(k.in));
        Rig rig;
        Cpu& c = rig.cpu;
        c.A = c.B = c.C = 0x5A;
        uint8_t* regs[] = {nullptr, &c.A, &c.B, &c.C};
        *regs[k.b & 3] = k.in;
        c.PSW = uint8_t(Cpu::Z | Cpu::HC | (k.cyIn ? Cpu::CY : 0));
        EXPECT_EQ(run48(rig, k.b), 8);
        for (int r = 1; r <= 3; ++r)
            EXPECT_EQ(*regs[r], r == (k.b & 3) ? k.out : 0x5A);
        EXPECT_EQ(c.PSW, uint8_t(Cpu::Z | Cpu::HC | (k.cyOut ? Cpu::CY : 0) | (k.skip ? Cpu::SK : 0)));
    }
}

TEST(Page48, ShiftsAndRotatesOfEa)
{
    const struct {
        uint8_t b;
        uint16_t in;
        bool cyIn;
        uint16_t out;
        bool cyOut;
    } cases[] = {
        {0xA0, 0x8001, false, 0x4000, true}, {0xA0, 0x0002, true, 0x0001, false},   // DSLR
        {0xA4, 0x8000, false, 0x0000, true}, {0xA4, 0x4001, true, 0x8002, false},   // DSLL
        {0xB0, 0x0001, false, 0x0000, true}, {0xB0, 0x0002, true, 0x8001, false},   // DRLR
        {0xB4, 0x8000, true, 0x0001, true},  {0xB4, 0x4000, false, 0x8000, false},  // DRLL
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.b) + " on " + std::to_string(k.in));
        Rig rig;
        rig.cpu.EA = k.in;
        rig.cpu.PSW = uint8_t(Cpu::Z | (k.cyIn ? Cpu::CY : 0));
        EXPECT_EQ(run48(rig, k.b), 8);
        EXPECT_EQ(rig.cpu.EA, k.out);
        EXPECT_EQ(rig.cpu.PSW, uint8_t(Cpu::Z | (k.cyOut ? Cpu::CY : 0)));
    }
}

// The flag skips test one flag and change nothing but SK; CLC and STC change only CY.
TEST(Page48, FlagSkipsAndCarry)
{
    for (int flags = 0; flags < 8; ++flags) {
        const uint8_t psw = uint8_t((flags & 1 ? Cpu::CY : 0) | (flags & 2 ? Cpu::HC : 0) | (flags & 4 ? Cpu::Z : 0));
        const struct {
            uint8_t b;
            bool skip;
            uint8_t after;
        } cases[] = {
            {0x08, false, psw},
            {0x0A, (psw & Cpu::CY) != 0, psw},
            {0x0B, (psw & Cpu::HC) != 0, psw},
            {0x0C, (psw & Cpu::Z) != 0, psw},
            {0x18, true, psw},
            {0x1A, !(psw & Cpu::CY), psw},
            {0x1B, !(psw & Cpu::HC), psw},
            {0x1C, !(psw & Cpu::Z), psw},
            {0x2A, false, uint8_t(psw & ~Cpu::CY)},
            {0x2B, false, uint8_t(psw | Cpu::CY)},
        };
        for (const auto& k : cases) {
            SCOPED_TRACE(std::to_string(k.b) + " with PSW " + std::to_string(psw));
            Rig rig;
            rig.cpu.PSW = psw;
            EXPECT_EQ(run48(rig, k.b), 8);
            EXPECT_EQ(rig.cpu.PSW, uint8_t(k.after | (k.skip ? Cpu::SK : 0)));
        }
    }
}

// SKIT skips on a set flag, SKNIT on a clear one; both consume the flag, and only it.
TEST(Page48, InterruptFlagSkipsConsumeTheirFlag)
{
    struct Flag {
        uint8_t k;  // SKIT at 40 + k, SKNIT at 60 + k
        bool itf;
        uint16_t bit;
    };
    const Flag flags[] = {
        {0x01, false, Cpu::INTFT0}, {0x02, false, Cpu::INTFT1}, {0x03, false, Cpu::INTF1},
        {0x04, false, Cpu::INTF2},  {0x05, false, Cpu::INTFE0}, {0x06, false, Cpu::INTFE1},
        {0x07, false, Cpu::INTFEIN}, {0x08, false, Cpu::INTFAD}, {0x09, false, Cpu::INTFSR},
        {0x0A, false, Cpu::INTFST}, {0x0B, false, Cpu::INTER},  {0x0C, false, Cpu::INTOV},
        {0x10, true, Cpu::INTAN4},  {0x11, true, Cpu::INTAN5},  {0x12, true, Cpu::INTAN6},
        {0x13, true, Cpu::INTAN7},  {0x14, true, Cpu::INTSB},
    };
    const uint16_t allIrr = 0x1FFE, allItf = 0x001F;  // everything but NMI (all masked)
    for (const Flag& f : flags) {
        for (bool set : {true, false}) {
            for (bool sknit : {false, true}) {
                SCOPED_TRACE(std::string(sknit ? "SKNIT " : "SKIT ") + std::to_string(f.k) + (set ? " set" : " clear"));
                Rig rig;
                Cpu& c = rig.cpu;
                c.IRR = allIrr;
                c.ITF = allItf;
                uint16_t& reg = f.itf ? c.ITF : c.IRR;
                if (!set)
                    reg &= uint16_t(~f.bit);
                EXPECT_EQ(run48(rig, uint8_t((sknit ? 0x60 : 0x40) + f.k)), 8);
                EXPECT_EQ((c.PSW & Cpu::SK) != 0, set != sknit);
                EXPECT_EQ(c.IRR, f.itf ? allIrr : uint16_t(allIrr & ~f.bit));
                EXPECT_EQ(c.ITF, f.itf ? uint16_t(allItf & ~f.bit) : allItf);
                EXPECT_EQ(c.PSW & ~Cpu::SK, 0);
            }
        }
    }
}

TEST(Page48, NmiSkipsTestTheLevelAndConsumeNothing)
{
    for (int level : {0, 1}) {
        for (bool sknit : {false, true}) {
            Rig rig;
            rig.cpu.NMI = level;
            rig.cpu.IRR = Cpu::INTFT0;
            run48(rig, sknit ? 0x60 : 0x40);
            EXPECT_EQ((rig.cpu.PSW & Cpu::SK) != 0, (level == 0) != sknit) << level << sknit;
            EXPECT_EQ(rig.cpu.IRR, Cpu::INTFT0);
        }
    }
}

// Consuming a request flag withdraws the request: unmasked afterwards, nothing is taken.
TEST(Page48, SkitWithdrawsARequest)
{
    for (bool consume : {true, false}) {
        Rig rig;
        Cpu& c = rig.cpu;
        c.IFF = c.IFF_pending = 1;
        c.SP = 0x8000;
        c.IRR = Cpu::INTFT0;  // masked: MKL = 0xFF after reset
        rig.program(kAt, {0x48, uint8_t(consume ? 0x61 : 0x08),  // SKNIT FT0 / SK NV: no skip
                          0x64, 0x07, 0xFD,                        // MVI MKL,FD (unmasks FT0)
                          0x00});
        rig.step();
        rig.step();
        EXPECT_EQ(c.PC, consume ? kAt + 5 : 0x0008);
    }
}

TEST(Page48, MultiplyAndDivide)
{
    const struct {
        uint8_t b;
        uint16_t ea;
        uint8_t a, r;         // A and the other operand (A itself for the _A rows)
        uint16_t eaAfter;
        uint8_t aAfter, rAfter;
    } cases[] = {
        {0x2D, 0x0000, 0xFF, 0xFF, 0xFE01, 0xFF, 0xFF},  // MUL A
        {0x2E, 0x0000, 0x12, 0x34, 0x03A8, 0x12, 0x34},  // MUL B
        {0x2F, 0xFFFF, 0x00, 0xFF, 0x0000, 0x00, 0xFF},  // MUL C
        {0x3F, 1000, 0x99, 7, 142, 0x99, 6},             // DIV C
        {0x3E, 0xFFFF, 0x99, 1, 0xFFFF, 0x99, 0},        // DIV B by 1
        {0x3F, 0xFFFF, 0x99, 0xFF, 0x0101, 0x99, 0},     // DIV C
        {0x3D, 0x0105, 0x10, 0x10, 0x0010, 0x05, 0x05},  // DIV A: remainder in A
        {0x3E, 0x1234, 0x99, 0, 0xFFFF, 0x99, 0x34},     // DIV B by zero: B = EAL
        {0x3D, 0xABCD, 0x00, 0x00, 0xFFFF, 0xCD, 0xCD},  // DIV A by zero
        {0x3F, 0x0000, 0x99, 0, 0xFFFF, 0x99, 0x00},     // DIV C by zero
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.b) + " EA " + std::to_string(k.ea));
        Rig rig;
        Cpu& c = rig.cpu;
        c.EA = k.ea;
        c.A = k.a;
        c.B = c.C = 0x77;
        uint8_t* regs[] = {nullptr, &c.A, &c.B, &c.C};
        *regs[k.b & 3] = k.r;
        c.PSW = Cpu::Z | Cpu::CY | Cpu::HC;
        EXPECT_EQ(run48(rig, k.b), (k.b & 0xF0) == 0x20 ? 32 : 59);
        EXPECT_EQ(c.EA, k.eaAfter);
        EXPECT_EQ(c.A, k.aAfter);
        EXPECT_EQ(*regs[k.b & 3], k.rAfter);
        for (int r = 2; r <= 3; ++r)
            if (r != (k.b & 3))
                EXPECT_EQ(*regs[r], 0x77);
        EXPECT_EQ(c.PSW, Cpu::Z | Cpu::CY | Cpu::HC);
    }
}

TEST(Page48, DigitRotatesAndNegate)
{
    for (bool left : {true, false}) {
        Rig rig;
        Cpu& c = rig.cpu;
        c.A = 0x12;
        c.setHL(0x2000);
        rig.bus.mem[0x2000] = 0x34;
        EXPECT_EQ(run48(rig, left ? 0x38 : 0x39), 17);
        EXPECT_EQ(c.A, left ? 0x13 : 0x14);
        EXPECT_EQ(rig.bus.mem[0x2000], left ? 0x42 : 0x23);
        EXPECT_EQ(rig.bus.writes, 1);
    }
    const struct {
        uint8_t in, out;
    } negations[] = {{0x01, 0xFF}, {0x80, 0x80}, {0x00, 0x00}, {0xFF, 0x01}, {0x10, 0xF0}};
    for (const auto& n : negations) {
        Rig rig;
        rig.cpu.A = n.in;
        rig.cpu.PSW = Cpu::HC;
        EXPECT_EQ(run48(rig, 0x3A), 8);
        EXPECT_EQ(rig.cpu.A, n.out);
        EXPECT_EQ(rig.cpu.PSW, Cpu::HC);
    }
}

TEST(Page48, JumpAndCallThroughRegisters)
{
    Rig rig;
    Cpu& c = rig.cpu;
    c.EA = 0x1234;
    EXPECT_EQ(run48(rig, 0x28), 8);  // JEA
    EXPECT_EQ(c.PC, 0x1234);

    c.setBC(0x0800);
    c.SP = 0x8000;
    rig.program(0x2000, {0x48, 0x29});  // CALB
    EXPECT_EQ(rig.step(), 17);
    EXPECT_EQ(c.PC, 0x0800);
    EXPECT_EQ(c.SP, 0x7FFE);
    EXPECT_EQ(rig.bus.mem[0x7FFF], 0x20);
    EXPECT_EQ(rig.bus.mem[0x7FFE], 0x02);
}

// HLT waits, one state at a time, for a request; with IFF set the request is taken (returning
// after HLT), with IFF clear execution just goes on after HLT.
TEST(Page48, HltIsWokenByARequest)
{
    for (int iff : {1, 0}) {
        SCOPED_TRACE(iff);
        Rig rig;
        Cpu& c = rig.cpu;
        c.SP = 0x8000;
        c.IFF = c.IFF_pending = uint8_t(iff);
        c.MKL = 0xFD;  // FT0 unmasked
        c.TMM = 0x83;  // timer 0 every 4 states: the match after 10 counts, at state 40
        c.TM0 = 10;
        rig.program(kAt, {0x48, 0x3B, 0x00});
        EXPECT_EQ(c.run(12), 12);
        EXPECT_TRUE(c.halted);
        EXPECT_EQ(c.PC, kAt + 2);
        EXPECT_EQ(c.run(27), 27);  // state 39: still waiting
        EXPECT_TRUE(c.halted);
        EXPECT_EQ(c.PC, kAt + 2);
        if (iff) {
            EXPECT_EQ(c.run(1), 17);  // the match and the 16 states of taking it
            EXPECT_EQ(c.PC, 0x0008);
            EXPECT_EQ(rig.bus.mem[0x7FFE], 0x10);  // returns after HLT
            EXPECT_EQ(rig.bus.mem[0x7FFD], 0x02);
        } else {
            EXPECT_EQ(c.run(1), 1);
            EXPECT_EQ(c.PC, kAt + 2);
            EXPECT_EQ(c.SP, 0x8000);
        }
        EXPECT_FALSE(c.halted);
    }
}

// Time the timers have counted: timer 0 every 4 states (no match within the test), and the
// event counter every 4 states.
struct Clocks {
    int timer0, counter;
};

Clocks clocks(const Cpu& c)
{
    return {c.CNT0 * 4 + c.prescaler0, c.ECNT * 4 + c.prescalerEC};
}

void startClocks(Cpu& c)
{
    c.TMM = 0x83;  // timer 0 every 4 states, timer 1 held
    c.TM0 = 0;     // its match after 256 counts
    c.ETMM = 0x08; // event counter every 4 states, never cleared
    c.ETM0 = c.ETM1 = 0xFFFF;
}

// The worked case: 30 states left after STOP's own 12; the timers take 28, leaving 2, so
// STOP runs again: its 12 take the budget to -10, it gives 8 back, and the run ends at -2.
// Over both the timers advanced 44 states, what the budget lost.
TEST(Page48, StopSpendsTheBudgetOnTheTimers)
{
    Rig rig;
    Cpu& c = rig.cpu;
    startClocks(c);
    rig.program(kAt, {0x48, 0xBB});
    EXPECT_EQ(c.run(42), 44);
    EXPECT_EQ(c.budget, -2);
    EXPECT_EQ(c.PC, kAt);
    EXPECT_EQ(clocks(c).timer0, 44);
    EXPECT_EQ(clocks(c).counter, 44);

    // Entered with little budget, STOP gives back what its 12 states overran.
    const struct {
        int states, ran;
    } small[] = {{5, 8}, {1, 4}, {12, 12}, {13, 16}, {16, 16}, {9, 12}};
    for (const auto& s : small) {
        SCOPED_TRACE(s.states);
        Rig r;
        startClocks(r.cpu);
        r.program(kAt, {0x48, 0xBB});
        EXPECT_EQ(r.cpu.run(s.states), s.ran);
        EXPECT_EQ(r.cpu.budget, s.states - s.ran);
        EXPECT_EQ(clocks(r.cpu).timer0, s.ran);
        EXPECT_EQ(clocks(r.cpu).counter, s.ran);
    }
}

// The second pass of the worked case ends the timers at 44 states: a match due at 48 has not
// happened yet, although that pass's own 12 states would have reached it.
TEST(Page48, StopNeverRunsTheTimersPastTheBudget)
{
    Rig rig;
    Cpu& c = rig.cpu;
    int toggles = 0;
    c.toOut = [&toggles](int) { ++toggles; };
    c.TMM = 0x80;  // timer 0 every 4 states, TO toggling on its match
    c.TM0 = 12;    // the match at 48 states
    rig.program(kAt, {0x48, 0xBB});
    EXPECT_EQ(c.run(42), 44);
    EXPECT_EQ(clocks(c).timer0, 44);
    EXPECT_FALSE(c.IRR & Cpu::INTFT0);
    EXPECT_EQ(toggles, 0);
    EXPECT_EQ(c.run(6), 4);  // 4 left; STOP's 12 take it to -8, all 8 given back: 4 net
    EXPECT_TRUE(c.IRR & Cpu::INTFT0);
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(clocks(c).timer0, 0);
}

// However the time is cut into runs, the timers stay exactly on what the budget lost.
TEST(Page48, StopKeepsTheTimersOnTheBudgetAcrossRuns)
{
    Rig rig;
    Cpu& c = rig.cpu;
    startClocks(c);
    c.TMM = 0xDB;  // timers held: the event counter alone (no match within 200,000 states)
    rig.program(kAt, {0x48, 0xBB});
    long total = 0;
    uint32_t seed = 12345;
    for (int i = 0; i < 2000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int states = int(seed >> 16) % 180 + 1;
        total += c.run(states);
        ASSERT_LE(c.budget, 0);
        ASSERT_GE(c.budget, -3);
        ASSERT_EQ(clocks(c).counter, total) << "after run " << i;
        ASSERT_EQ(c.PC, kAt);
    }
}

// An interrupt taken after a STOP pass comes back to the STOP.
TEST(Page48, StopTakesInterruptsAndReturnsToItself)
{
    Rig rig;
    Cpu& c = rig.cpu;
    startClocks(c);
    c.SP = 0x8000;
    c.IFF = c.IFF_pending = 1;
    c.MKL = 0xFD;
    c.IRR = Cpu::INTFT0;
    rig.program(kAt, {0x48, 0xBB});
    EXPECT_EQ(c.run(42), 56);  // 12 + 28, then 16 for the interrupt
    EXPECT_EQ(c.PC, 0x0008);
    EXPECT_EQ(clocks(c).counter, 56);
    EXPECT_EQ(rig.bus.mem[0x7FFE], 0x10);  // the return address is the STOP
    EXPECT_EQ(rig.bus.mem[0x7FFD], 0x00);
}

TEST(Page48, EaLoadsAndStoresInEveryMode)
{
    const struct {
        uint8_t b;  // the load; the store is b + 0x10
        uint8_t operand;
        int length, states;
        uint16_t address, deAfter, hlAfter;
    } cases[] = {
        {0x82, 0x00, 2, 14, 0x2000, 0x2000, 0x3000}, {0x83, 0x00, 2, 14, 0x3000, 0x2000, 0x3000},
        {0x84, 0x00, 2, 14, 0x2000, 0x2002, 0x3000}, {0x85, 0x00, 2, 14, 0x3000, 0x2000, 0x3002},
        {0x8B, 0x80, 3, 20, 0x2080, 0x2000, 0x3000}, {0x8C, 0x00, 2, 20, 0x3005, 0x2000, 0x3000},
        {0x8D, 0x00, 2, 20, 0x3006, 0x2000, 0x3000}, {0x8E, 0x00, 2, 20, 0x3110, 0x2000, 0x3000},
        {0x8F, 0xF0, 3, 20, 0x30F0, 0x2000, 0x3000},
    };
    for (const auto& k : cases) {
        for (bool store : {false, true}) {
            SCOPED_TRACE(std::to_string(k.b) + (store ? " store" : " load"));
            Rig rig;
            Cpu& c = rig.cpu;
            c.setDE(0x2000);
            c.setHL(0x3000);
            c.A = 0x05;
            c.B = 0x06;
            c.EA = 0x0110;
            c.PSW = Cpu::Z | Cpu::CY;
            rig.bus.mem[k.address] = 0x34;
            rig.bus.mem[k.address + 1] = 0x12;
            EXPECT_EQ(run48(rig, uint8_t(k.b + (store ? 0x10 : 0)), k.operand), k.states);
            if (store) {
                EXPECT_EQ(rig.bus.mem[k.address], 0x10);
                EXPECT_EQ(rig.bus.mem[k.address + 1], 0x01);
                EXPECT_EQ(c.EA, 0x0110);
            } else {
                EXPECT_EQ(c.EA, 0x1234);
            }
            EXPECT_EQ(c.DE(), k.deAfter);
            EXPECT_EQ(c.HL(), k.hlAfter);
            EXPECT_EQ(c.PC, kAt + k.length);
            EXPECT_EQ(c.PSW, Cpu::Z | Cpu::CY);
        }
    }
}

TEST(Page48, EaAcrossTheInternalRamAndTheTop)
{
    Rig rig;
    Cpu& c = rig.cpu;
    c.internal_ram[0xFF] = 0xCD;
    rig.bus.mem[0x0000] = 0xAB;
    c.setHL(0xFFFF);
    run48(rig, 0x85);  // LDEAX H+
    EXPECT_EQ(c.EA, 0xABCD);
    EXPECT_EQ(c.HL(), 0x0001);

    c.EA = 0x5678;
    c.setDE(0xFEFF);
    run48(rig, 0x92);  // STEAX D
    EXPECT_EQ(rig.bus.mem[0xFEFF], 0x78);
    EXPECT_EQ(c.internal_ram[0x00], 0x56);

    c.setHL(0xFFF0);
    c.EA = 0x9ABC;
    run48(rig, 0x9F, 0x0F);  // STEAX H+0F: FFFF and 0000
    EXPECT_EQ(c.internal_ram[0xFF], 0xBC);
    EXPECT_EQ(rig.bus.mem[0x0000], 0x9A);
}

// TABLE loads C and B from the two bytes after PC + A, PC being the next instruction.
TEST(Page48, TableOffsets)
{
    const struct {
        uint16_t at;
        uint8_t a;
        uint16_t first;  // the address C comes from; B from the next
    } cases[] = {{0x1000, 3, 0x1006}, {0x1000, 0, 0x1003}, {0x1000, 0xFF, 0x1102}, {0xFFF0, 0x0D, 0x0000}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.at) + " A " + std::to_string(k.a));
        Rig rig;
        Cpu& c = rig.cpu;
        c.internalRamEnabled = false;  // so that 0xFFF0 holds the program
        c.A = k.a;
        rig.bus.load(uint16_t(k.first), {0xC1, 0xB2});
        rig.program(k.at, {0x48, 0xA8});
        EXPECT_EQ(rig.step(), 17);
        EXPECT_EQ(c.C, 0xC1);
        EXPECT_EQ(c.B, 0xB2);
        EXPECT_EQ(c.PC, uint16_t(k.at + 2));
    }
}

TEST(Page48, EventCounterMoves)
{
    Rig rig;
    Cpu& c = rig.cpu;  // after reset the event counter does not count
    c.ECNT = 0x1234;
    c.ECPT = 0x5678;
    EXPECT_EQ(run48(rig, 0xC0), 14);
    EXPECT_EQ(c.EA, 0x1234);
    EXPECT_EQ(run48(rig, 0xC1), 14);
    EXPECT_EQ(c.EA, 0x5678);
    run48(rig, 0xD2);
    EXPECT_EQ(c.ETM0, 0x5678);
    c.EA = 0x9ABC;
    run48(rig, 0xD3);
    EXPECT_EQ(c.ETM1, 0x9ABC);
    EXPECT_EQ(c.ETM0, 0x5678);

    // The counter compares with the new ETM0 from its next advance on.
    Rig r2;
    Cpu& d = r2.cpu;
    d.ETMM = 0x08;  // every 4 states
    d.EA = 5;
    r2.program(kAt, {0x48, 0xD2, 0x00, 0x00});  // DMOV ETM0,EA (14 states: ECNT 3), NOP, NOP
    r2.step();
    EXPECT_EQ(d.ECNT, 3);
    r2.step();
    EXPECT_FALSE(d.IRR & Cpu::INTFE0);
    r2.step();
    EXPECT_EQ(d.ECNT, 5);
    EXPECT_TRUE(d.IRR & Cpu::INTFE0);
}

TEST(Page48, ExrSwapsTheWholeAlternateSet)
{
    Rig rig;
    Cpu& c = rig.cpu;
    c.EA = 0x1111, c.EA2 = 0x2222;
    c.setVA(0x3333), c.VA2 = 0x4444;
    c.setBC(0x5555), c.BC2 = 0x6666;
    c.setDE(0x7777), c.DE2 = 0x8888;
    c.setHL(0x9999), c.HL2 = 0xAAAA;
    EXPECT_EQ(run48(rig, 0xAD), 8);
    EXPECT_EQ(c.EA, 0x2222);
    EXPECT_EQ(c.VA(), 0x4444);
    EXPECT_EQ(c.BC(), 0x6666);
    EXPECT_EQ(c.DE(), 0x8888);
    EXPECT_EQ(c.HL(), 0xAAAA);
    EXPECT_EQ(c.EA2, 0x1111);
    EXPECT_EQ(c.VA2, 0x3333);
    EXPECT_EQ(c.BC2, 0x5555);
    EXPECT_EQ(c.DE2, 0x7777);
    EXPECT_EQ(c.HL2, 0x9999);
}

}  // namespace
