// Main-page control flow: jumps, calls, returns, the stack and the software interrupt.
#include "support/cpu_rig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cputest::Cpu;
using cputest::Rig;

struct Jump {
    std::vector<uint8_t> bytes;
    uint16_t at, target;
    int states;
    const char* what;
};

const Jump kJumps[] = {
    {{0xC0}, 0x1000, 0x1001, 10, "JR +0"},
    {{0xDF}, 0x1000, 0x1001 + 31, 10, "JR +31"},
    {{0xE0}, 0x1000, 0x1001 - 32, 10, "JR -32"},
    {{0xFF}, 0x1000, 0x1000, 10, "JR -1: itself"},
    {{0xFF}, 0x0000, 0x0000, 10, "JR -1 at 0"},
    {{0xC5}, 0xFFFD, 0x0003, 10, "JR wraps"},  // top page is internal RAM: load it there
    {{0x4E, 0xFF}, 0x1000, 0x1002 + 255, 10, "JRE +255"},
    {{0x4F, 0x00}, 0x1000, 0x1002 - 256, 10, "JRE -256"},
    {{0x4F, 0xFE}, 0x1000, 0x1000, 10, "JRE -2: itself"},
    {{0x54, 0x34, 0x12}, 0x1000, 0x1234, 10, "JMP 1234"},
    {{0x21}, 0x1000, 0x2468, 4, "JB"},
};

TEST(Jumps, Targets)
{
    for (const Jump& j : kJumps) {
        SCOPED_TRACE(j.what);
        Rig rig;
        for (size_t i = 0; i < j.bytes.size(); ++i)
            rig.cpu.WM(uint16_t(j.at + i), j.bytes[i]);
        rig.cpu.PC = j.at;
        rig.cpu.setBC(0x2468);
        const uint8_t psw = 0xDF;  // all but SK
        rig.cpu.PSW = psw;
        EXPECT_EQ(rig.step(), j.states);
        EXPECT_EQ(rig.cpu.PC, j.target);
        EXPECT_EQ(rig.cpu.PSW, psw & ~(Cpu::L0 | Cpu::L1));
    }
}

struct Call {
    std::vector<uint8_t> bytes;
    uint16_t target;
    int states;
    const char* what;
};

TEST(Calls, PushTheReturnAddressAndGo)
{
    const Call calls[] = {
        {{0x40, 0x34, 0x12}, 0x1234, 16, "CALL 1234"},
        {{0x7F, 0xFF}, 0x0FFF, 13, "CALF 7FFF"},
        {{0x78, 0x00}, 0x0800, 13, "CALF 0800"},
        {{0x7A, 0x45}, 0x0A45, 13, "CALF 0A45"},
        {{0x9F}, 0xBFBE, 16, "CALT 9F: vector at 00BE"},
        {{0x80}, 0x8180, 16, "CALT 80: vector at 0080"},
        {{0x85}, 0x8B8A, 16, "CALT 85: vector at 008A"},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.what);
        Rig rig;
        for (int a = 0x80; a < 0xC0; ++a)
            rig.bus.mem[a] = uint8_t(a);  // each CALT vector byte holds its own address
        rig.bus.load(0x2000, c.bytes);
        rig.cpu.PC = 0x2000;
        rig.cpu.SP = 0x8000;
        EXPECT_EQ(rig.step(), c.states);
        EXPECT_EQ(rig.cpu.PC, c.target);
        EXPECT_EQ(rig.cpu.SP, 0x7FFE);
        const uint16_t ret = uint16_t(0x2000 + c.bytes.size());
        EXPECT_EQ(rig.bus.mem[0x7FFF], ret >> 8);
        EXPECT_EQ(rig.bus.mem[0x7FFE], ret & 0xFF);
    }
}

TEST(Calls, StackWrapsBelowZero)
{
    Rig rig;
    rig.program(0x1000, {0x40, 0x00, 0x30});  // CALL 3000 with SP = 0
    rig.step();
    EXPECT_EQ(rig.cpu.SP, 0xFFFE);
    EXPECT_EQ(rig.cpu.RM(0xFFFF), 0x10);
    EXPECT_EQ(rig.cpu.RM(0xFFFE), 0x03);
    rig.bus.load(0x3000, {0xB8});  // RET
    rig.step();
    EXPECT_EQ(rig.cpu.PC, 0x1003);
    EXPECT_EQ(rig.cpu.SP, 0x0000);
}

TEST(Returns, RetsSkipsTheInstructionAtTheReturnAddress)
{
    for (bool rets : {false, true}) {
        SCOPED_TRACE(rets ? "RETS" : "RET");
        Rig rig;
        rig.bus.load(0x1000, {0x40, 0x00, 0x30,  // CALL 3000
                              0x41,              // INR A
                              0x42});            // INR B
        rig.bus.load(0x3000, {uint8_t(rets ? 0xB9 : 0xB8)});
        rig.cpu.PC = 0x1000;
        rig.cpu.SP = 0x8000;
        rig.step();
        EXPECT_EQ(rig.step(), 10);
        EXPECT_EQ(rig.cpu.PC, 0x1003);
        EXPECT_EQ(rig.step(), 4);
        rig.step();
        EXPECT_EQ(rig.cpu.A, rets ? 0 : 1);
        EXPECT_EQ(rig.cpu.B, 1);
        EXPECT_EQ(rig.cpu.SP, 0x8000);
    }
}

TEST(Stack, PushesHighFirstPopsLowFirst)
{
    Rig rig;
    Cpu& c = rig.cpu;
    c.SP = 0x8000;
    c.setVA(0x1122), c.setBC(0x3344), c.setDE(0x5566), c.setHL(0x7788), c.EA = 0x99AA;
    rig.program(0x1000, {0xB0, 0xB1, 0xB2, 0xB3, 0xB4,    // PUSH VA, BC, DE, HL, EA
                         0xA0, 0xA1, 0xA2, 0xA3, 0xA4});  // POP VA, BC, DE, HL, EA
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(rig.step(), 13);
    EXPECT_EQ(c.SP, 0x8000 - 10);
    const uint8_t expected[10] = {0xAA, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(rig.bus.mem[0x8000 - 10 + i], expected[i]) << i;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(rig.step(), 10);
    // Popped in reverse: VA takes EA's value, and so on.
    EXPECT_EQ(c.VA(), 0x99AA);
    EXPECT_EQ(c.BC(), 0x7788);
    EXPECT_EQ(c.DE(), 0x5566);
    EXPECT_EQ(c.HL(), 0x3344);
    EXPECT_EQ(c.EA, 0x1122);
    EXPECT_EQ(c.SP, 0x8000);
}

TEST(Stack, PushBcPopDeCopies)
{
    Rig rig;
    rig.program(0x1000, {0xB1,    // PUSH BC
                         0xA2});  // POP DE
    rig.cpu.SP = 0x9000;
    rig.cpu.setBC(0xBEEF);
    rig.step();
    rig.step();
    EXPECT_EQ(rig.cpu.DE(), 0xBEEF);
    EXPECT_EQ(rig.cpu.SP, 0x9000);
}

// SOFTI runs even while a skip is pending, and the skip then falls on its routine's first
// instruction; RETI restores PSW exactly as pushed, SK included.
TEST(SoftwareInterrupt, FrameSkipAndReturn)
{
    Rig rig;
    rig.bus.load(0x1000, {0x47, 0x01,  // ONI A,01: skip
                          0x72,        // SOFTI
                          0x42});      // INR B
    rig.bus.load(0x0060, {0x41,        // INR A (skipped)
                          0x62});      // RETI
    rig.cpu.PC = 0x1000;
    rig.cpu.SP = 0x8000;
    rig.cpu.A = 1;
    rig.cpu.IFF = rig.cpu.IFF_pending = 1;
    rig.step();
    EXPECT_EQ(rig.step(), 16);
    EXPECT_EQ(rig.cpu.PC, 0x0060);
    EXPECT_EQ(rig.cpu.IFF, 1);
    EXPECT_EQ(rig.bus.mem[0x7FFF] & Cpu::SK, Cpu::SK);
    EXPECT_EQ(rig.bus.mem[0x7FFE], 0x10);
    EXPECT_EQ(rig.bus.mem[0x7FFD], 0x03);
    EXPECT_EQ(rig.step(), 4);  // INR A skipped
    EXPECT_EQ(rig.cpu.A, 1);
    EXPECT_EQ(rig.step(), 13);
    EXPECT_EQ(rig.cpu.PC, 0x1003);
    EXPECT_EQ(rig.cpu.SP, 0x8000);
    // The frame still holds the SK it was pushed with: the instruction after SOFTI is
    // skipped as well.
    EXPECT_EQ(rig.cpu.PSW, Cpu::SK);
    EXPECT_EQ(rig.step(), 4);
    EXPECT_EQ(rig.cpu.B, 0);
}

TEST(SoftwareInterrupt, RetiLoadsEveryPswBit)
{
    Rig rig;
    rig.program(0x1000, {0x62,    // RETI
                         0x41,    // INR A
                         0x41});  // INR A
    rig.cpu.SP = 0x7FFD;
    rig.bus.load(0x7FFD, {0x01, 0x10, 0xFF});  // PC 1001, PSW FF
    rig.cpu.IFF = rig.cpu.IFF_pending = 0;
    EXPECT_EQ(rig.step(), 13);
    EXPECT_EQ(rig.cpu.PSW, 0xFF);
    EXPECT_EQ(rig.cpu.IFF, 0);
    rig.step();  // skipped
    rig.step();
    EXPECT_EQ(rig.cpu.A, 1);
    EXPECT_EQ(rig.cpu.PC, 0x1003);
}

}  // namespace
