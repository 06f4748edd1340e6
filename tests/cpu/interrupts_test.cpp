// Interrupt acceptance: priority, masks, the pair-clearing rule, the frame and its cost,
// IFF with EI/DI, the halt flag, and returning with RETI.
#include "support/cpu_rig.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using cputest::Cpu;
using cputest::Rig;

// A rig whose next instruction is a NOP at 0x1000, interrupts enabled, stack at 0x8000.
struct Enabled : Rig {
    Enabled()
    {
        program(0x1000, {0x00});
        cpu.IFF = cpu.IFF_pending = 1;
        cpu.SP = 0x8000;
    }
};

TEST(Interrupts, AcceptedAfterTheInstructionWithItsFrame)
{
    Enabled rig;
    rig.cpu.MKL = uint8_t(~0x02);  // FT0 unmasked
    rig.cpu.IRR = Cpu::INTFT0;
    rig.cpu.PSW = Cpu::CY | Cpu::Z | Cpu::L0 | Cpu::L1;
    rig.cpu.TMM = 0x83;
    EXPECT_EQ(rig.step(), 4 + 16);
    EXPECT_EQ(rig.cpu.PC, 0x0008);
    EXPECT_EQ(rig.cpu.SP, 0x7FFD);
    // The NOP's mask cleared L0/L1 before the push.
    EXPECT_EQ(rig.bus.mem[0x7FFF], Cpu::CY | Cpu::Z);
    EXPECT_EQ(rig.bus.mem[0x7FFE], 0x10);
    EXPECT_EQ(rig.bus.mem[0x7FFD], 0x01);
    EXPECT_EQ(rig.cpu.IFF, 0);
    EXPECT_EQ(rig.cpu.IFF_pending, 0);
    EXPECT_EQ(rig.cpu.PSW, Cpu::CY | Cpu::Z);
    EXPECT_EQ(rig.cpu.IRR, 0);  // FT1 masked: the request is cleared
    EXPECT_EQ(rig.cpu.CNT0 * 4 + rig.cpu.prescaler0, 20);  // the timers saw the 16 states too
}

TEST(Interrupts, PriorityAndVectors)
{
    const struct {
        uint16_t irr;
        uint16_t vector;
    } cases[] = {
        {Cpu::INTFE0 | Cpu::INTFT1, 0x0008}, {Cpu::INTFST | Cpu::INTF2, 0x0010}, {Cpu::INTFE1, 0x0018},
        {Cpu::INTFEIN | Cpu::INTFSR, 0x0020}, {Cpu::INTFAD, 0x0020},           {Cpu::INTFSR | Cpu::INTFST, 0x0028},
        {Cpu::INTNMI | Cpu::INTFT0, 0x0004},  {Cpu::INTER | Cpu::INTOV, 0x1001},  // these two never interrupt
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("IRR " + std::to_string(c.irr));
        Enabled rig;
        rig.cpu.MKL = 0x00;
        rig.cpu.MKH = 0x00;
        rig.cpu.IRR = c.irr;
        rig.step();
        EXPECT_EQ(rig.cpu.PC, c.vector);
    }
}

// Each pair sharing a vector: acceptance clears the request only while the other source of
// the pair is masked. Masks: MKL bits 1-7 for FT0..FEIN, MKH bits 0-2 for FAD, FSR, FST.
TEST(Interrupts, PairClearingRule)
{
    const struct {
        uint16_t request, partner;
    } pairs[] = {
        {Cpu::INTFT0, Cpu::INTFT1}, {Cpu::INTFT1, Cpu::INTFT0}, {Cpu::INTF1, Cpu::INTF2},
        {Cpu::INTF2, Cpu::INTF1},   {Cpu::INTFE0, Cpu::INTFE1}, {Cpu::INTFE1, Cpu::INTFE0},
        {Cpu::INTFEIN, Cpu::INTFAD}, {Cpu::INTFAD, Cpu::INTFEIN}, {Cpu::INTFSR, Cpu::INTFST},
        {Cpu::INTFST, Cpu::INTFSR},
    };
    auto maskFor = [](uint16_t bit, uint8_t& mkl, uint8_t& mkh) {
        if (bit & 0x00FE)
            mkl |= uint8_t(bit);
        else
            mkh |= uint8_t(bit >> 8);
    };
    for (const auto& p : pairs) {
        for (bool partnerMasked : {false, true}) {
            SCOPED_TRACE("request " + std::to_string(p.request) + (partnerMasked ? ", partner masked" : ""));
            Enabled rig;
            uint8_t mkl = 0x00, mkh = 0x00;
            if (partnerMasked)
                maskFor(p.partner, mkl, mkh);
            rig.cpu.MKL = mkl;
            rig.cpu.MKH = mkh;
            rig.cpu.IRR = p.request;
            EXPECT_EQ(rig.step(), 20);
            EXPECT_EQ(rig.cpu.IRR, partnerMasked ? 0 : p.request);
        }
    }
}

TEST(Interrupts, BothOfAPairRequestedNeitherCleared)
{
    Enabled rig;
    rig.cpu.MKH = 0x00;
    rig.cpu.IRR = Cpu::INTFSR | Cpu::INTFST;
    rig.step();
    EXPECT_EQ(rig.cpu.PC, 0x0028);
    EXPECT_EQ(rig.cpu.IRR, Cpu::INTFSR | Cpu::INTFST);
}

TEST(Interrupts, MaskedRequestsWait)
{
    Enabled rig;
    rig.cpu.IRR = 0x07FE;  // everything but NMI, all masked
    EXPECT_EQ(rig.step(), 4);
    EXPECT_EQ(rig.cpu.PC, 0x1001);
    rig.cpu.MKH = uint8_t(~0x04);  // unmask FST
    EXPECT_EQ(rig.step(), 20);
    EXPECT_EQ(rig.cpu.PC, 0x0028);
}

TEST(Interrupts, NmiIgnoresIff)
{
    Enabled rig;
    rig.cpu.IFF = rig.cpu.IFF_pending = 0;
    rig.cpu.IRR = Cpu::INTNMI;
    EXPECT_EQ(rig.step(), 20);
    EXPECT_EQ(rig.cpu.PC, 0x0004);
    EXPECT_EQ(rig.cpu.IRR, 0);
}

TEST(Interrupts, WithIffClearARequestWaits)
{
    Enabled rig;
    rig.cpu.IFF = rig.cpu.IFF_pending = 0;
    rig.cpu.MKL = 0x00;
    rig.cpu.IRR = Cpu::INTFT0;
    EXPECT_EQ(rig.step(), 4);
    EXPECT_EQ(rig.cpu.PC, 0x1001);
    EXPECT_EQ(rig.cpu.IRR, Cpu::INTFT0);
}

// EI takes effect once the next instruction has run; DI at once.
TEST(Interrupts, EiWaitsOneInstructionDiActsAtOnce)
{
    Rig rig;
    rig.program(0x1000, {0xAA,    // EI
                         0x00,    // NOP
                         0x00});  // NOP
    rig.cpu.SP = 0x8000;
    rig.cpu.MKL = 0x00;
    rig.cpu.IRR = Cpu::INTFT0;
    EXPECT_EQ(rig.step(), 4);
    EXPECT_EQ(rig.cpu.PC, 0x1001);
    EXPECT_EQ(rig.step(), 4 + 16);
    EXPECT_EQ(rig.cpu.PC, 0x0008);
    EXPECT_EQ(rig.bus.mem[0x7FFD], 0x02);  // returns after the NOP

    Rig rig2;
    rig2.program(0x1000, {0xBA,    // DI
                          0x00});  // NOP
    rig2.cpu.IFF = rig2.cpu.IFF_pending = 1;
    rig2.cpu.MKL = 0x00;
    rig2.cpu.IRR = Cpu::INTFT0;
    EXPECT_EQ(rig2.step(), 4);
    EXPECT_EQ(rig2.step(), 4);
    EXPECT_EQ(rig2.cpu.PC, 0x1002);
}

// A halted core wakes on an unmasked request: with IFF clear it goes on after the halt,
// with IFF set it enters the routine.
TEST(Interrupts, TimerMatchEndsTheHalt)
{
    for (int iff : {0, 1}) {
        SCOPED_TRACE(iff ? "IFF 1" : "IFF 0");
        Rig rig;
        rig.program(0x1002, {0x00});  // where the halt instruction left PC
        rig.cpu.SP = 0x8000;
        rig.cpu.halted = true;
        rig.cpu.IFF = rig.cpu.IFF_pending = uint8_t(iff);
        rig.cpu.TMM = 0x83;
        rig.cpu.TM0 = 5;  // a match after 20 states
        EXPECT_EQ(rig.cpu.run(19), 19);
        EXPECT_TRUE(rig.cpu.halted);
        rig.cpu.MKL = uint8_t(~0x02);
        EXPECT_EQ(rig.cpu.run(1), iff ? 1 + 16 : 1);
        EXPECT_FALSE(rig.cpu.halted);
        EXPECT_EQ(rig.cpu.PC, iff ? 0x0008 : 0x1002);
        EXPECT_EQ(rig.cpu.IRR, iff ? 0 : Cpu::INTFT0);
    }
}

TEST(Interrupts, MaskedRequestLeavesTheHalt)
{
    Rig rig;
    rig.cpu.halted = true;
    rig.cpu.IRR = 0x07FE;
    EXPECT_EQ(rig.cpu.run(50), 50);
    EXPECT_TRUE(rig.cpu.halted);
}

// A skip requested just before an interrupt is saved in the frame and happens at RETI.
TEST(Interrupts, SkipSurvivesTheRoutine)
{
    Enabled rig;
    rig.bus.load(0x1000, {0x47, 0x01,   // ONI A,01: requests a skip
                          0x41,         // INR A (skipped after the return)
                          0x42});       // INR B
    rig.bus.load(0x0008, {0xAA,          // EI
                          0x62});        // RETI
    rig.cpu.A = 1;
    rig.cpu.MKL = uint8_t(~0x02);
    rig.cpu.IRR = Cpu::INTFT0;
    EXPECT_EQ(rig.step(), 7 + 16);
    EXPECT_FALSE(rig.cpu.PSW & Cpu::SK);
    EXPECT_EQ(rig.bus.mem[0x7FFF] & Cpu::SK, Cpu::SK);
    EXPECT_EQ(rig.step(), 4);   // EI
    EXPECT_EQ(rig.step(), 13);  // RETI
    EXPECT_EQ(rig.cpu.PC, 0x1002);
    EXPECT_TRUE(rig.cpu.PSW & Cpu::SK);
    EXPECT_EQ(rig.cpu.IFF, 1);
    EXPECT_EQ(rig.step(), 4);  // INR A skipped
    EXPECT_EQ(rig.step(), 4);  // INR B
    EXPECT_EQ(rig.cpu.A, 1);
    EXPECT_EQ(rig.cpu.B, 1);
    EXPECT_EQ(rig.cpu.SP, 0x8000);
}

// BLOCK copies one byte per execution, so an interrupt can come between bytes; the copy
// resumes where it was.
TEST(Interrupts, BlockCopyResumesAfterAnInterrupt)
{
    Enabled rig;
    rig.bus.load(0x1000, {0x31,    // BLOCK
                          0x00});  // NOP
    rig.bus.load(0x0008, {0xAA,    // EI
                          0x62});  // RETI
    rig.bus.load(0x2000, {1, 2, 3, 4});
    rig.cpu.setHL(0x2000);
    rig.cpu.setDE(0x3000);
    rig.cpu.C = 3;
    rig.cpu.MKL = uint8_t(~0x02);
    EXPECT_EQ(rig.step(), 13);
    rig.cpu.IRR = Cpu::INTFT0;
    EXPECT_EQ(rig.step(), 13 + 16);  // second byte, then the interrupt
    EXPECT_EQ(rig.bus.mem[0x7FFD], 0x00);  // returns to the BLOCK opcode
    rig.step();
    rig.step();
    EXPECT_EQ(rig.step(), 13);
    EXPECT_EQ(rig.step(), 13);
    EXPECT_EQ(rig.cpu.PC, 0x1001);
    EXPECT_EQ(rig.cpu.C, 0xFF);
    EXPECT_TRUE(rig.cpu.PSW & Cpu::CY);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(rig.bus.mem[0x3000 + i], i + 1);
    EXPECT_EQ(rig.bus.mem[0x3004], 0);
}

}  // namespace
