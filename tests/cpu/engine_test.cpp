// The execution engine: the budget of states, the skip rule, the L0/L1 string rule, the
// internal RAM, reset, undefined rows, and the zero-state row.
#include "support/cpu_rig.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

namespace {

using cputest::Cpu;
using cputest::FlatBus;
using cputest::Rig;

// The core holds a pointer to its bus and is owned in place: it is neither copied nor moved.
static_assert(!std::is_copy_constructible_v<cputest::Cpu> && !std::is_move_constructible_v<cputest::Cpu> &&
              !std::is_copy_assignable_v<cputest::Cpu> && !std::is_move_assignable_v<cputest::Cpu>);

TEST(Budget, OverrunLeftFromBeforeShortensTheNextRun)
{
    Rig rig;
    rig.cpu.budget = -12;
    EXPECT_EQ(rig.cpu.run(10), 0);
    EXPECT_EQ(rig.cpu.budget, -2);
    EXPECT_EQ(rig.cpu.PC, 0);
}

TEST(Budget, AnInstructionRunsWholeAndTheOverrunStays)
{
    Rig rig;
    rig.program(0, {0x54, 0x00, 0x20});  // JMP 2000 (10 states)
    EXPECT_EQ(rig.cpu.run(3), 10);
    EXPECT_EQ(rig.cpu.budget, -7);
    EXPECT_EQ(rig.cpu.PC, 0x2000);
    EXPECT_EQ(rig.cpu.run(7), 0);  // the overrun is paid back first
    EXPECT_EQ(rig.cpu.PC, 0x2000);
    EXPECT_EQ(rig.cpu.run(1), 4);  // then a NOP
}

TEST(Budget, HaltedCoreSpendsOneStateAtATime)
{
    Rig rig;
    rig.program(0x0100, {0x00});
    rig.cpu.halted = true;
    rig.cpu.TMM = 0x83;  // timer 0 counting every 4 states
    EXPECT_EQ(rig.cpu.run(10), 10);
    EXPECT_EQ(rig.cpu.budget, 0);
    EXPECT_EQ(rig.cpu.PC, 0x0100);
    EXPECT_EQ(rig.cpu.CNT0 * 4 + rig.cpu.prescaler0, 10);
    EXPECT_EQ(rig.bus.reads, 0);
}

TEST(Skip, PrefixedAndPlainInstructionsArePassedOverWhole)
{
    Rig rig;
    rig.program(0, {0x47, 0x01,        // ONI A,01: skips
                    0x04, 0x34, 0x12,  // LXI SP,1234 (skipped: 3 bytes, 10 states)
                    0x47, 0x01,        // ONI A,01
                    0x4C, 0xC0,        // MOV A,PA (skipped: 2 bytes, 8 states)
                    0x47, 0x01,        // ONI A,01
                    0x72,              // SOFTI: never skipped
                    });
    rig.cpu.A = 0x01;
    rig.cpu.SP = 0x8000;
    EXPECT_EQ(rig.step(), 7);
    EXPECT_EQ(rig.step(), 10);
    EXPECT_EQ(rig.cpu.PC, 5);
    EXPECT_EQ(rig.cpu.SP, 0x8000);
    EXPECT_EQ(rig.step(), 7);
    EXPECT_EQ(rig.step(), 8);
    EXPECT_EQ(rig.cpu.PC, 9);
    EXPECT_EQ(rig.cpu.OP2, 0xC0);
    EXPECT_EQ(rig.step(), 7);
    EXPECT_EQ(rig.step(), 16);
    EXPECT_EQ(rig.cpu.PC, 0x0060);
    EXPECT_TRUE(rig.cpu.PSW & Cpu::SK);
}

// A run of loads of A keeps the first; any other instruction, a prefixed one too, ends it.
TEST(StringLoads, OnlyTheFirstOfARunLoads)
{
    struct Case {
        std::vector<uint8_t> program;
        int steps, states;
        uint8_t a;
        uint16_t hl;
    };
    const Case cases[] = {
        {{0x69, 0x01, 0x69, 0x02}, 2, 14, 0x01, 0x0000},                    // MVI A,01; MVI A,02
        {{0x69, 0x01, 0x00, 0x69, 0x02}, 3, 18, 0x02, 0x0000},              // ... with a NOP between
        {{0x69, 0x01, 0x60, 0x00, 0x69, 0x02}, 3, 22, 0x02, 0x0000},        // ... with a prefixed no-op
        {{0x34, 0x34, 0x12, 0x6F, 0x56}, 2, 17, 0x00, 0x1234},              // LXI H,1234; MVI L,56
        {{0x6F, 0x56, 0x34, 0x34, 0x12}, 2, 17, 0x00, 0x0056},              // MVI L,56; LXI H,1234
        {{0x34, 0x34, 0x12, 0x69, 0x07, 0x6F, 0x56}, 3, 24, 0x07, 0x1256},  // MVI A ends the L run
        {{0x69, 0x07, 0x34, 0x34, 0x12, 0x69, 0x09}, 3, 24, 0x09, 0x1234},  // LXI H ends the A run
        {{0x69, 0x07, 0x6F, 0x56, 0x69, 0x09}, 3, 21, 0x09, 0x0056},        // MVI L ends the A run
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.program));
        Rig rig;
        rig.bus.load(0, c.program);
        int states = 0;
        for (int i = 0; i < c.steps; ++i)
            states += rig.step();
        EXPECT_EQ(rig.cpu.PC, c.program.size());
        EXPECT_EQ(rig.cpu.A, c.a);
        EXPECT_EQ(rig.cpu.HL(), c.hl);
        EXPECT_EQ(states, c.states);  // an ignored load still costs its states
    }
}

TEST(InternalRam, ServesTheTopPageWhileEnabled)
{
    Rig rig;
    rig.program(0, {0x2B,    // LDAX H
                    0x2B});  // LDAX H
    rig.cpu.setHL(0xFF80);
    rig.cpu.internal_ram[0x80] = 0x5A;
    rig.bus.mem[0xFF80] = 0xA5;
    rig.step();
    EXPECT_EQ(rig.cpu.A, 0x5A);

    rig.cpu.MM = 0x00;
    rig.cpu.internalRamEnabled = false;
    rig.step();
    EXPECT_EQ(rig.cpu.A, 0xA5);
}

TEST(InternalRam, WordAccessSplitsAtTheBoundary)
{
    Rig rig;
    rig.program(0, {0xB3});  // PUSH HL with SP = 0x0000: bytes at 0xFFFF and 0xFFFE
    rig.cpu.setHL(0x1234);
    rig.step();
    EXPECT_EQ(rig.cpu.internal_ram[0xFF], 0x12);
    EXPECT_EQ(rig.cpu.internal_ram[0xFE], 0x34);
    EXPECT_EQ(rig.bus.writes, 0);
}

TEST(Reset, KeepsInternalRamAndSetsTheRegisters)
{
    Rig rig;
    rig.cpu.internal_ram[0x10] = 0x77;
    rig.cpu.MM = 0x0F;
    rig.cpu.PC = 0x1234;
    rig.cpu.A = 9;
    rig.cpu.IRR = 0x0202;
    rig.cpu.TMM = 0x00;
    rig.cpu.halted = true;
    rig.cpu.device_reset();
    EXPECT_EQ(rig.cpu.internal_ram[0x10], 0x77);
    EXPECT_TRUE(rig.cpu.internalRamEnabled);
    EXPECT_EQ(rig.cpu.MM, 0x08);
    EXPECT_EQ(rig.cpu.PC, 0);
    EXPECT_EQ(rig.cpu.A, 0);
    EXPECT_EQ(rig.cpu.IRR, 0);
    EXPECT_EQ(rig.cpu.TMM, 0xFF);
    EXPECT_EQ(rig.cpu.MKL, 0xFF);
    EXPECT_EQ(rig.cpu.MKH, 0xFF);
    EXPECT_EQ(rig.cpu.INT2, 1);
    EXPECT_EQ(rig.cpu.rxShift, 0xFFFF);
    EXPECT_EQ(rig.cpu.previousANM, 0xFF);
    EXPECT_FALSE(rig.cpu.halted);
}

TEST(Reset, CoreWithoutBusReadsOpenBus)
{
    Cpu cpu;
    cpu.device_reset();
    EXPECT_EQ(cpu.run(10), 10);  // 0xFF is JR to itself: 10 states
    EXPECT_EQ(cpu.PC, 0);
}

// Undefined rows change nothing but PC (past the
// opcode bytes, operands not read) and the L0/L1 bits the prefix clears.
TEST(UndefinedRows, RunAsNoOperationsWithTheirTiming)
{
    const struct {
        std::vector<uint8_t> bytes;
        int pc, states;
    } cases[] = {
        {{0x06}, 1, 4},       {{0x28}, 1, 4},       {{0x38}, 1, 4},       {{0x60, 0x00}, 2, 8},
        {{0x60, 0x4F}, 2, 8}, {{0x60, 0x85}, 2, 8}, {{0x74, 0x03}, 2, 8}, {{0x74, 0x89}, 2, 8},
        {{0x74, 0xFC}, 2, 8}, {{0x64, 0x04}, 2, 11}, {{0x64, 0x82}, 2, 11}, {{0x70, 0x00}, 2, 8},
        {{0x48, 0x00}, 2, 8}, {{0x4C, 0x00}, 2, 8}, {{0x4D, 0xFF}, 2, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        Rig rig;
        rig.bus.load(0x1000, c.bytes);
        rig.cpu.PC = 0x1000;
        rig.cpu.PSW = 0xFF & ~Cpu::SK;
        rig.cpu.A = 0x11, rig.cpu.B = 0x22, rig.cpu.EA = 0x3344, rig.cpu.SP = 0x5566;
        const long readsBefore = rig.bus.reads;
        EXPECT_EQ(rig.step(), c.states);
        EXPECT_EQ(rig.cpu.PC, 0x1000 + c.pc);
        EXPECT_EQ(rig.bus.reads - readsBefore, long(c.bytes.size()));
        EXPECT_EQ(rig.bus.writes, 0);
        EXPECT_EQ(rig.cpu.PSW, 0xFF & ~(Cpu::SK | Cpu::L0 | Cpu::L1));
        EXPECT_EQ(rig.cpu.A, 0x11);
        EXPECT_EQ(rig.cpu.B, 0x22);
        EXPECT_EQ(rig.cpu.EA, 0x3344);
        EXPECT_EQ(rig.cpu.SP, 0x5566);
    }
}

// 0x73 costs no states, executed or skipped (skipped, it is passed over as one byte).
TEST(ZeroStateRow, CostsNothingExecutedOrSkipped)
{
    Rig rig;
    rig.program(0, {0x73,        // undefined, 0 states
                    0x00,        // NOP
                    0x47, 0x01,  // ONI A,01: skips
                    0x73,        // undefined (skipped)
                    0x00});      // NOP
    rig.cpu.A = 1;
    rig.cpu.TMM = 0x83;
    EXPECT_EQ(rig.step(), 4);
    EXPECT_EQ(rig.cpu.PC, 2);
    EXPECT_EQ(rig.step(), 7);
    EXPECT_EQ(rig.step(), 4);
    EXPECT_EQ(rig.cpu.PC, 6);
    EXPECT_EQ(rig.cpu.CNT0 * 4 + rig.cpu.prescaler0, 15);
}

// A memory full of the zero-state byte would never use up the budget. After it has swept
// the whole address space without a state passing, each further one costs a state.
TEST(ZeroStateRow, AMemoryFullOfItCannotHangTheEngine)
{
    for (bool skipping : {false, true}) {
        SCOPED_TRACE(skipping ? "skipping" : "executing");
        Rig rig(0x73);
        rig.cpu.internalRamEnabled = false;
        rig.cpu.MM = 0;
        if (skipping)
            rig.cpu.PSW = Cpu::SK;  // the first one is skipped, the rest executed
        rig.cpu.TMM = 0x83;
        EXPECT_EQ(rig.cpu.run(100), 100);
        EXPECT_EQ(rig.cpu.CNT0 * 4 + rig.cpu.prescaler0, 100);
        EXPECT_EQ(rig.cpu.PC, uint16_t(Cpu::kZeroStateLimit + 100));
        // A second run pays from the first zero-state instruction again, at once.
        EXPECT_EQ(rig.cpu.run(10), 10);
    }
    // With the internal RAM (zeros: NOPs) in the top page the sweep reaches them.
    Rig rig(0x73);
    EXPECT_EQ(rig.cpu.run(1000), 1000);
}

// A main-page handler runs with its own states still in the budget; a page handler with
// them taken. The peripherals have seen the states before either acts.
class WatchingBus final : public Cpu::Bus {
public:
    explicit WatchingBus(Cpu& cpu, uint16_t watched) : cpu(cpu), watched(watched) {}
    uint8_t read(uint16_t address) override
    {
        if (address == watched) {
            budgetSeen = cpu.budget;
            irrSeen = cpu.IRR;
        }
        return flat.read(address);
    }
    void write(uint16_t address, uint8_t value) override { flat.write(address, value); }
    Cpu& cpu;
    uint16_t watched;
    FlatBus flat;
    int budgetSeen = 0;
    uint16_t irrSeen = 0;
};

TEST(Budget, WhatHandlersSeeOfTheBudgetAndTimers)
{
    const struct {
        std::vector<uint8_t> bytes;
        int budgetSeen;
    } cases[] = {
        {{0x01, 0x40}, 100},             // LDAW 40: 10 states not yet taken
        {{0x74, 0x88, 0x40}, 100 - 14},  // ANAW 40: the page row's 14 taken
    };
    for (const auto& c : cases) {
        Cpu cpu;
        WatchingBus bus(cpu, 0x2040);
        cpu.setBus(&bus);
        cpu.device_reset();
        bus.flat.load(0, c.bytes);
        cpu.V = 0x20;
        cpu.TMM = 0x83;
        cpu.TM0 = 2;  // a match 8 states in, inside either instruction
        cpu.budget = 100;
        cpu.execute_run();
        EXPECT_EQ(bus.budgetSeen, c.budgetSeen);
        EXPECT_TRUE(bus.irrSeen & Cpu::INTFT0);
    }
}

}  // namespace
