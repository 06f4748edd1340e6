// Main-page data instructions: moves, pair operations, exchanges, immediate loads, loads
// and stores of A in every addressing mode, INR/DCR, working-area operations, BIT, DAA and
// BLOCK.
#include "support/cpu_rig.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using cputest::Cpu;
using cputest::Rig;

std::string bytesText(const std::vector<uint8_t>& bytes)
{
    std::string text;
    for (uint8_t b : bytes) {
        // Room for two hex digits, the space and the terminator.
        char part[4];
        snprintf(part, sizeof part, "%02X ", b);
        text += part;
    }
    return text;
}

// Runs one instruction at 0x1000 and checks its length and states.
void runOne(Rig& rig, const std::vector<uint8_t>& bytes, int length, int states)
{
    // Registers and PSW are left as the caller set them, so successive calls build on each other,
    // and a caller must clear SK before the next one. Operands in memory have to stay clear of the
    // code at 1000.
    rig.bus.load(0x1000, bytes);
    rig.cpu.PC = 0x1000;
    EXPECT_EQ(rig.step(), states);
    // length is the expected advance of PC, checked against the CPU and not derived from bytes.
    EXPECT_EQ(rig.cpu.PC, 0x1000 + length);
}

TEST(RegisterMoves, BetweenAAndEachRegister)
{
    using Get = std::function<uint8_t(const Cpu&)>;
    // The order follows the low three bits of the move opcodes, where 0 and 1 are the two halves
    // of EA. It differs from the MVI codes, which have V and A there.
    const Get regs[8] = {
        [](const Cpu& c) { return c.EAH(); }, [](const Cpu& c) { return c.EAL(); },
        [](const Cpu& c) { return c.B; },     [](const Cpu& c) { return c.C; },
        [](const Cpu& c) { return c.D; },     [](const Cpu& c) { return c.E; },
        [](const Cpu& c) { return c.H; },     [](const Cpu& c) { return c.L; },
    };
    for (int r = 0; r < 8; ++r) {
        SCOPED_TRACE("register " + std::to_string(r));
        Rig rig;
        // Register r holds 10 + r, with EA split into 10 and 11, so a move from the wrong register
        // shows in A which one was read.
        rig.cpu.EA = 0x1011;
        rig.cpu.B = 0x12, rig.cpu.C = 0x13, rig.cpu.D = 0x14, rig.cpu.E = 0x15, rig.cpu.H = 0x16, rig.cpu.L = 0x17;
        // An arbitrary non-zero PSW that has to come through both moves unchanged.
        rig.cpu.PSW = 0xC3;
        runOne(rig, {uint8_t(0x08 + r)}, 1, 4);  // MOV A,r
        EXPECT_EQ(rig.cpu.A, 0x10 + r);
        // A0 is not among the starting values 10 to 17, so finding it in the register proves that
        // the second move wrote it.
        rig.cpu.A = 0xA0;
        runOne(rig, {uint8_t(0x18 + r)}, 1, 4);  // MOV r,A
        EXPECT_EQ(regs[r](rig.cpu), 0xA0);
        EXPECT_EQ(rig.cpu.PSW, 0xC3);
    }
}

TEST(PairOperations, LoadsStepsAndCopies)
{
    // The whole test runs on one rig and later checks rely on values left by earlier instructions,
    // so the order of the calls matters.
    Rig rig;
    // Immediate words are stored low byte first: 34 12 loads 1234.
    runOne(rig, {0x04, 0x34, 0x12}, 3, 10);  // LXI SP,1234
    EXPECT_EQ(rig.cpu.SP, 0x1234);
    runOne(rig, {0x14, 0x02, 0x01}, 3, 10);  // LXI B,0102
    EXPECT_EQ(rig.cpu.B, 0x01);
    EXPECT_EQ(rig.cpu.C, 0x02);
    runOne(rig, {0x24, 0xFF, 0xFF}, 3, 10);  // LXI D,FFFF
    EXPECT_EQ(rig.cpu.DE(), 0xFFFF);
    runOne(rig, {0x34, 0x00, 0x00}, 3, 10);  // LXI H,0000
    EXPECT_EQ(rig.cpu.HL(), 0x0000);
    runOne(rig, {0x44, 0xCD, 0xAB}, 3, 10);  // LXI EA,ABCD
    EXPECT_EQ(rig.cpu.EA, 0xABCD);

    runOne(rig, {0x22}, 1, 7);  // INX DE: FFFF -> 0000
    EXPECT_EQ(rig.cpu.DE(), 0x0000);
    runOne(rig, {0x33}, 1, 7);  // DCX HL: 0000 -> FFFF
    EXPECT_EQ(rig.cpu.HL(), 0xFFFF);
    // BC still holds 0102 from the LXI above, so one step up gives 0103.
    runOne(rig, {0x12}, 1, 7);  // INX BC
    EXPECT_EQ(rig.cpu.BC(), 0x0103);
    runOne(rig, {0x13}, 1, 7);  // DCX BC
    // SP goes from 1234 to 1233 here, and the INX SP below brings it back.
    runOne(rig, {0x03}, 1, 7);  // DCX SP
    EXPECT_EQ(rig.cpu.SP, 0x1233);
    runOne(rig, {0x02}, 1, 7);  // INX SP
    runOne(rig, {0xA8}, 1, 7);  // INX EA
    EXPECT_EQ(rig.cpu.EA, 0xABCE);
    runOne(rig, {0xA9}, 1, 7);  // DCX EA
    EXPECT_EQ(rig.cpu.EA, 0xABCD);

    runOne(rig, {0xB5}, 1, 4);  // DMOV BC,EA
    EXPECT_EQ(rig.cpu.BC(), 0xABCD);
    runOne(rig, {0xB7}, 1, 4);  // DMOV HL,EA
    EXPECT_EQ(rig.cpu.HL(), 0xABCD);
    // DE gets a value that differs from EA, so the copy that follows has to change EA to pass.
    rig.cpu.setDE(0x5566);
    runOne(rig, {0xA6}, 1, 4);  // DMOV EA,DE
    EXPECT_EQ(rig.cpu.EA, 0x5566);
    runOne(rig, {0xB6}, 1, 4);  // DMOV DE,EA
    rig.cpu.setBC(0x0BC0);
    runOne(rig, {0xA5}, 1, 4);  // DMOV EA,BC
    EXPECT_EQ(rig.cpu.EA, 0x0BC0);
    rig.cpu.setHL(0x0F0F);
    runOne(rig, {0xA7}, 1, 4);  // DMOV EA,HL
    EXPECT_EQ(rig.cpu.EA, 0x0F0F);
    // PSW is not reset anywhere in this test, so this also shows that the wraps of DE and HL above
    // left no flag behind.
    EXPECT_EQ(rig.cpu.PSW, 0);
}

TEST(Exchanges, SwapWithTheAlternateSet)
{
    // Each exchange has two encodings, one byte on the main page and two bytes behind the prefix
    // 48. Both passes expect the same register contents.
    for (bool page48 : {false, true}) {
        SCOPED_TRACE(page48 ? "page 48 forms" : "main-page forms");
        Rig rig;
        Cpu& c = rig.cpu;
        // Ten different values, so that a swap with the wrong partner can be told from the right
        // one.
        c.EA = 0x1111, c.EA2 = 0x2222;
        c.setVA(0x3333), c.VA2 = 0x4444;
        c.setBC(0x5555), c.BC2 = 0x6666;
        c.setDE(0x7777), c.DE2 = 0x8888;
        c.setHL(0x9999), c.HL2 = 0xAAAA;
        // main and second are the opcode bytes of the same exchange in the two encodings; the
        // prefixed form takes 8 states where the short one takes 4.
        const auto ex = [&](uint8_t main, uint8_t second) {
            if (page48)
                runOne(rig, {0x48, second}, 2, 8);
            else
                runOne(rig, {main}, 1, 4);
        };
        // EXA trades EA and VA with their alternates and leaves BC, DE and HL alone, which the BC
        // check samples.
        ex(0x10, 0xAC);  // EXA
        EXPECT_EQ(c.EA, 0x2222);
        EXPECT_EQ(c.VA(), 0x4444);
        EXPECT_EQ(c.EA2, 0x1111);
        EXPECT_EQ(c.VA2, 0x3333);
        EXPECT_EQ(c.BC(), 0x5555);
        // EXX trades BC, DE and HL together. After it HL is AAAA and HL2 is 9999, the state that
        // EXH below starts from.
        ex(0x11, 0xAF);  // EXX
        EXPECT_EQ(c.BC(), 0x6666);
        EXPECT_EQ(c.DE(), 0x8888);
        EXPECT_EQ(c.HL(), 0xAAAA);
        EXPECT_EQ(c.HL2, 0x9999);
        // EXH trades HL alone, so HL returns to 9999 while BC keeps the 6666 that EXX brought in.
        ex(0x50, 0xAE);  // EXH
        EXPECT_EQ(c.HL(), 0x9999);
        EXPECT_EQ(c.HL2, 0xAAAA);
        EXPECT_EQ(c.BC(), 0x6666);
    }
}

TEST(ImmediateLoads, RegistersMemoryAndWorkingArea)
{
    Rig rig;
    const char names[] = "VABCDEHL";
    for (int r = 0; r < 8; ++r) {
        SCOPED_TRACE(std::string("MVI ") + names[r]);
        // Clearing PSW before each load keeps any flag left by the previous MVI from affecting the
        // next one.
        rig.cpu.PSW = 0;
        // Register code r goes into the low bits of the opcode and receives 50 + r, so the checks
        // after the loop catch a load that landed in the wrong register or was overwritten later.
        runOne(rig, {uint8_t(0x68 + r), uint8_t(0x50 + r)}, 2, 7);
    }
    EXPECT_EQ(rig.cpu.V, 0x50);
    EXPECT_EQ(rig.cpu.A, 0x51);
    EXPECT_EQ(rig.cpu.B, 0x52);
    EXPECT_EQ(rig.cpu.C, 0x53);
    EXPECT_EQ(rig.cpu.D, 0x54);
    EXPECT_EQ(rig.cpu.E, 0x55);
    EXPECT_EQ(rig.cpu.H, 0x56);
    EXPECT_EQ(rig.cpu.L, 0x57);

    // BC and DE point to the bus, HL to FF02, which is internal RAM and appears there at index 02.
    rig.cpu.setBC(0x2000), rig.cpu.setDE(0x2001), rig.cpu.setHL(0xFF02);
    runOne(rig, {0x49, 0xB1}, 2, 10);  // MVIX BC
    runOne(rig, {0x4A, 0xB2}, 2, 10);  // MVIX DE
    runOne(rig, {0x4B, 0xB3}, 2, 10);  // MVIX HL (internal RAM)
    EXPECT_EQ(rig.bus.mem[0x2000], 0xB1);
    EXPECT_EQ(rig.bus.mem[0x2001], 0xB2);
    EXPECT_EQ(rig.cpu.internal_ram[0x02], 0xB3);

    // V supplies the high byte of working-area addresses: V = 30 with offset 44 reaches 3044.
    rig.cpu.V = 0x30;
    runOne(rig, {0x71, 0x44, 0x99}, 3, 13);  // MVIW 44,99
    EXPECT_EQ(rig.bus.mem[0x3044], 0x99);
    runOne(rig, {0x01, 0x44}, 2, 10);  // LDAW 44
    EXPECT_EQ(rig.cpu.A, 0x99);
    rig.cpu.V = 0xFF;
    rig.cpu.A = 0x7E;
    runOne(rig, {0x63, 0x10}, 2, 10);  // STAW 10 (internal RAM)
    EXPECT_EQ(rig.cpu.internal_ram[0x10], 0x7E);
    // A is cleared so that 7E can only come back through the load from internal RAM.
    rig.cpu.A = 0;
    runOne(rig, {0x01, 0x10}, 2, 10);
    EXPECT_EQ(rig.cpu.A, 0x7E);
}

// Every LDAX/STAX addressing mode: the address used and the pairs afterwards.
TEST(LoadsAndStores, EveryAddressingMode)
{
    struct Case {
        std::vector<uint8_t> bytes;
        bool store;
        // Register pairs before the instruction. The pairs not involved are filled in too, so that
        // a wrong base register leads to a different address.
        uint16_t bc, de, hl, ea;
        // b must repeat the high byte of bc, since the test sets B once more after setBC(); C100
        // goes with C1.
        uint8_t a, b;
        // address is the one the access itself uses. The D+, H+, D- and H- forms access first and
        // step the pair afterwards, so LDAX D+ with DE = 2200 reads 2200 and leaves 2201.
        uint16_t address, deAfter, hlAfter;
        int states;
    };
    // Sums wrap at 16 bits and the added byte is unsigned: FFF0 + 20 gives 0010, 2380 + FF gives
    // 247F, and F000 + 2345 gives 1345. The indexed forms leave their base pair unchanged.
    const Case cases[] = {
        // bytes          store  BC      DE      HL      EA      A     B     -> address DE after HL after
        {{0x29},          false, 0x2100, 0x2200, 0x2300, 0x0000, 0x00, 0x21, 0x2100, 0x2200, 0x2300, 7},  // LDAX B
        {{0x2A},          false, 0x2100, 0x2200, 0x2300, 0x0000, 0x00, 0x21, 0x2200, 0x2200, 0x2300, 7},  // LDAX D
        {{0x2B},          false, 0x2100, 0x2200, 0x2300, 0x0000, 0x00, 0x21, 0x2300, 0x2200, 0x2300, 7},  // LDAX H
        {{0x2C},          false, 0x2100, 0x2200, 0x2300, 0x0000, 0x00, 0x21, 0x2200, 0x2201, 0x2300, 7},  // LDAX D+
        {{0x2D},          false, 0x2100, 0x2200, 0x2300, 0x0000, 0x00, 0x21, 0x2300, 0x2200, 0x2301, 7},  // LDAX H+
        {{0x2E},          false, 0x2100, 0x2200, 0x2300, 0x0000, 0x00, 0x21, 0x2200, 0x21FF, 0x2300, 7},  // LDAX D-
        {{0x2F},          false, 0x2100, 0x2200, 0x0000, 0x0000, 0x00, 0x21, 0x0000, 0x2200, 0xFFFF, 7},  // LDAX H- wraps
        {{0xAB, 0x20},    false, 0x2100, 0xFFF0, 0x2300, 0x0000, 0x00, 0x21, 0x0010, 0xFFF0, 0x2300, 13}, // LDAX D+byte
        {{0xAC},          false, 0x2100, 0x2200, 0x2300, 0x0000, 0xF0, 0x21, 0x23F0, 0x2200, 0x2300, 13}, // LDAX H+A
        {{0xAD},          false, 0xC100, 0x2200, 0x2300, 0x0000, 0x00, 0xC1, 0x23C1, 0x2200, 0x2300, 13}, // LDAX H+B
        {{0xAE},          false, 0x2100, 0x2200, 0x2300, 0x1234, 0x00, 0x21, 0x3534, 0x2200, 0x2300, 13}, // LDAX H+EA
        {{0xAF, 0xFF},    false, 0x2100, 0x2200, 0x2380, 0x0000, 0x00, 0x21, 0x247F, 0x2200, 0x2380, 13}, // LDAX H+byte
        {{0x39},          true,  0x2100, 0x2200, 0x2300, 0x0000, 0x5A, 0x21, 0x2100, 0x2200, 0x2300, 7},  // STAX B
        {{0x3A},          true,  0x2100, 0x2200, 0x2300, 0x0000, 0x5A, 0x21, 0x2200, 0x2200, 0x2300, 7},  // STAX D
        {{0x3B},          true,  0x2100, 0x2200, 0x2300, 0x0000, 0x5A, 0x21, 0x2300, 0x2200, 0x2300, 7},  // STAX H
        {{0x3C},          true,  0x2100, 0xFFFF, 0x2300, 0x0000, 0x5A, 0x21, 0xFFFF, 0x0000, 0x2300, 7},  // STAX D+ wraps
        {{0x3D},          true,  0x2100, 0x2200, 0x2300, 0x0000, 0x5A, 0x21, 0x2300, 0x2200, 0x2301, 7},  // STAX H+
        {{0x3E},          true,  0x2100, 0x2200, 0x2300, 0x0000, 0x5A, 0x21, 0x2200, 0x21FF, 0x2300, 7},  // STAX D-
        {{0x3F},          true,  0x2100, 0x2200, 0x2300, 0x0000, 0x5A, 0x21, 0x2300, 0x2200, 0x22FF, 7},  // STAX H-
        {{0xBB, 0x05},    true,  0x2100, 0x2200, 0x2300, 0x0000, 0x5A, 0x21, 0x2205, 0x2200, 0x2300, 13}, // STAX D+byte
        {{0xBC},          true,  0x2100, 0x2200, 0x2300, 0x0000, 0x5A, 0x21, 0x235A, 0x2200, 0x2300, 13}, // STAX H+A
        {{0xBD},          true,  0x2100, 0x2200, 0x2300, 0x0000, 0x5A, 0x21, 0x2321, 0x2200, 0x2300, 13}, // STAX H+B
        {{0xBE},          true,  0x2100, 0x2200, 0xF000, 0x2345, 0x5A, 0x21, 0x1345, 0x2200, 0xF000, 13}, // STAX H+EA wraps
        {{0xBF, 0x80},    true,  0x2100, 0x2200, 0x2300, 0x0000, 0x5A, 0x21, 0x2380, 0x2200, 0x2300, 13}, // STAX H+byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(bytesText(c.bytes));
        Rig rig;
        Cpu& cpu = rig.cpu;
        cpu.setBC(c.bc), cpu.setDE(c.de), cpu.setHL(c.hl);
        cpu.EA = c.ea, cpu.A = c.a, cpu.B = c.b;
        // Loads must bring E7 into A. For stores it is merely an old value that differs from the
        // 5A to be written. Setting the array directly does not count in bus.writes.
        rig.bus.mem[c.address] = 0xE7;
        runOne(rig, c.bytes, int(c.bytes.size()), c.states);
        // The store is read back through the CPU because STAX D+ in the wrap case writes to FFFF,
        // which lies in internal RAM and not in the bus array.
        if (c.store)
            EXPECT_EQ(cpu.RM(c.address), c.a);
        else
            EXPECT_EQ(cpu.A, 0xE7);
        EXPECT_EQ(cpu.DE(), c.deAfter);
        EXPECT_EQ(cpu.HL(), c.hlAfter);
        EXPECT_EQ(cpu.BC(), c.bc);
        EXPECT_EQ(cpu.PSW, 0);
        // A store below FF00 must cause exactly one bus write. Loads, and the store to FFFF, must
        // cause none.
        EXPECT_EQ(rig.bus.writes, c.store && c.address < 0xFF00 ? 1 : 0);
    }
}

TEST(IncrementDecrement, FlagsAndSkips)
{
    struct Case {
        std::vector<uint8_t> bytes;
        uint8_t before, after;
        bool z, hc, sk;
    };
    // The skip marks a wrap and not a zero result: FF to 00 and 00 to FF skip, while DCR from 01
    // to 00 sets Z without skipping. HC marks a carry or borrow of the low digit, as in 0F to 10
    // and 10 to 0F.
    const Case cases[] = {
        {{0x41}, 0xFF, 0x00, true, true, true},    // INR A
        {{0x41}, 0x0F, 0x10, false, true, false},
        {{0x42}, 0x41, 0x42, false, false, false}, // INR B
        {{0x43}, 0x7F, 0x80, false, true, false},  // INR C
        {{0x52}, 0x00, 0xFF, false, true, true},   // DCR B
        {{0x52}, 0x01, 0x00, true, false, false},
        {{0x51}, 0x10, 0x0F, false, true, false},  // DCR A
        {{0x53}, 0x80, 0x7F, false, true, false},  // DCR C
        {{0x20, 0x40}, 0x0F, 0x10, false, true, false}, // INRW
        {{0x20, 0x40}, 0xFF, 0x00, true, true, true},
        {{0x30, 0x40}, 0x00, 0xFF, false, true, true},  // DCRW
        {{0x30, 0x40}, 0x22, 0x21, false, false, false},
    };
    for (const Case& c : cases) {
        // Both starting values of CY are tried, because INR and DCR must leave it as it was even
        // when the byte wraps.
        for (bool cy : {false, true}) {
            SCOPED_TRACE(bytesText(c.bytes) + "from " + std::to_string(c.before) + (cy ? " CY" : ""));
            Rig rig;
            Cpu& cpu = rig.cpu;
            // The low two bits of the one-byte opcodes pick the register, 1 for A, 2 for B and 3
            // for C. 20 and 30 would not fit that rule, so they are tested first; they act on
            // 2040, formed from V = 20 and offset 40.
            uint8_t* target = c.bytes[0] == 0x20 || c.bytes[0] == 0x30 ? &rig.bus.mem[0x2040]
                              : (c.bytes[0] & 3) == 1                  ? &cpu.A
                              : (c.bytes[0] & 3) == 2                  ? &cpu.B
                                                                       : &cpu.C;
            cpu.V = 0x20;
            *target = c.before;
            cpu.PSW = cy ? Cpu::CY : 0;
            const bool wa = c.bytes.size() == 2;
            runOne(rig, c.bytes, wa ? 2 : 1, wa ? 16 : 4);
            EXPECT_EQ(*target, c.after);
            EXPECT_EQ(bool(cpu.PSW & Cpu::Z), c.z);
            EXPECT_EQ(bool(cpu.PSW & Cpu::HC), c.hc);
            EXPECT_EQ(bool(cpu.PSW & Cpu::SK), c.sk);
            EXPECT_EQ(bool(cpu.PSW & Cpu::CY), cy);
        }
    }
}

TEST(WorkingArea, ImmediateOperationsAndBitTests)
{
    struct Case {
        std::vector<uint8_t> bytes;
        uint8_t psw, before;
        uint8_t after, pswAfter;
        int states;
    };
    // PSW 11 stands for CY and HC both set. The BIT opcodes are 58 plus the bit number, and their
    // rows expect no change but SK: BIT 7 on 7F finds the bit clear, yet Z stays clear and 11 is
    // kept.
    const Case cases[] = {
        {{0x05, 0x40, 0x0F}, 0x11, 0xF0, 0x00, Cpu::Z | 0x11, 19},       // ANIW: 0 written back
        {{0x15, 0x40, 0x0F}, 0x11, 0xF0, 0xFF, 0x11, 19},                // ORIW: CY, HC kept
        {{0x25, 0x40, 0xFF}, 0x00, 0x00, 0x00, Cpu::CY, 13},             // GTIW 00 > FF? no
        {{0x35, 0x40, 0x81}, 0x00, 0x80, 0x80, Cpu::CY | Cpu::HC | Cpu::SK, 13},  // LTIW 80 < 81
        {{0x45, 0x40, 0x01}, 0x00, 0x81, 0x81, Cpu::SK, 13},             // ONIW
        {{0x55, 0x40, 0x02}, 0x00, 0x81, 0x81, Cpu::Z | Cpu::SK, 13},    // OFFIW
        {{0x65, 0x40, 0x81}, 0x00, 0x81, 0x81, Cpu::Z, 13},              // NEIW equal: no skip
        {{0x75, 0x40, 0x81}, 0x00, 0x81, 0x81, Cpu::Z | Cpu::SK, 13},    // EQIW equal: skip, not written
        {{0x5F, 0x40}, 0x00, 0x80, 0x80, Cpu::SK, 10},                   // BIT 7 on 80
        {{0x5F, 0x40}, 0x11, 0x7F, 0x7F, 0x11, 10},                      // BIT 7 on 7F
        {{0x58, 0x40}, 0x00, 0x01, 0x01, Cpu::SK, 10},                   // BIT 0 on 01
        {{0x5B, 0x40}, 0x00, 0xF7, 0xF7, 0x00, 10},                      // BIT 3 on F7
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(bytesText(c.bytes));
        Rig rig;
        // With offset 40 in each row, this places the operand at 2140.
        rig.cpu.V = 0x21;
        rig.bus.mem[0x2140] = c.before;
        rig.cpu.PSW = c.psw;
        runOne(rig, c.bytes, int(c.bytes.size()), c.states);
        EXPECT_EQ(rig.bus.mem[0x2140], c.after);
        // The full byte is compared, so flags that should survive and flags that should not appear
        // are both covered.
        EXPECT_EQ(rig.cpu.PSW, c.pswAfter);
        const bool written = c.bytes[0] == 0x05 || c.bytes[0] == 0x15;
        // Comparing the count and not just the byte also catches a compare or test that writes the
        // same value back.
        EXPECT_EQ(rig.bus.writes, written ? 1 : 0);
    }
}

TEST(DecimalAdjust, Cases)
{
    struct Case {
        uint8_t a, psw, after, pswAfter;
    };
    // A low digit above 9 adds 06 and a high part that is too large adds 60: 9A + 66 = 100 leaves
    // 00 with Z, CY and HC. CY on input forces the 60, so 45 becomes A5 and CY stays. HC on input
    // adds 06 to 12 but not to 3C, and HC out reports the new digit carry, so both rows end with
    // it clear.
    const Case cases[] = {
        {0x9A, 0x00, 0x00, Cpu::Z | Cpu::CY | Cpu::HC},
        {0x0F, 0x00, 0x15, Cpu::HC},
        {0x3C, Cpu::HC, 0x3C, 0x00},
        {0x45, Cpu::CY, 0xA5, Cpu::CY},
        {0x09, 0x00, 0x09, 0x00},
        {0xA3, 0x00, 0x03, Cpu::CY},
        {0x12, Cpu::HC, 0x18, 0x00},          // HC with a low digit of 0-2 adds 6
        {0xA2, Cpu::HC, 0x08, Cpu::CY},
        {0x99, Cpu::SK | 0x82, 0x99, Cpu::SK | 0x82},  // SK and the unused bits untouched
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("A " + std::to_string(c.a) + " PSW " + std::to_string(c.psw));
        Rig rig;
        rig.cpu.A = c.a;
        rig.cpu.PSW = c.psw;
        rig.bus.load(0x1000, {0x61});
        rig.cpu.PC = 0x1000;
        // Run through the handler directly: a PSW with SK set would make the engine skip.
        rig.cpu.DAA();
        EXPECT_EQ(rig.cpu.A, c.after);
        EXPECT_EQ(rig.cpu.PSW, c.pswAfter);
    }
    // The loop calls the handler and bypasses step(), so the length and the states are checked
    // here with one run through the engine.
    Rig rig;
    runOne(rig, {0x61}, 1, 4);
}

TEST(BlockCopy, OneBytePerExecution)
{
    Rig rig;
    rig.bus.load(0x2000, {0xA1, 0xA2, 0xA3});
    rig.cpu.setHL(0x2000);
    rig.cpu.setDE(0x3000);
    // C holds the number of bytes minus one, so 2 copies three bytes.
    rig.cpu.C = 2;
    rig.program(0x1000, {0x31});
    EXPECT_EQ(rig.step(), 13);
    // While bytes remain, PC stays on the instruction, so the next step runs it again. CY is clear
    // until the copy is finished.
    EXPECT_EQ(rig.cpu.PC, 0x1000);
    EXPECT_FALSE(rig.cpu.PSW & Cpu::CY);
    EXPECT_EQ(rig.step(), 13);
    EXPECT_EQ(rig.step(), 13);
    EXPECT_EQ(rig.cpu.PC, 0x1001);
    // The end is marked by C passing below 0: it goes 2, 1, 0, FF over three steps, and the last
    // one moves PC on and sets CY.
    EXPECT_EQ(rig.cpu.C, 0xFF);
    EXPECT_TRUE(rig.cpu.PSW & Cpu::CY);
    // Both pointers end one past the last byte copied.
    EXPECT_EQ(rig.cpu.DE(), 0x3003);
    EXPECT_EQ(rig.cpu.HL(), 0x2003);
    EXPECT_EQ(rig.bus.mem[0x3000], 0xA1);
    EXPECT_EQ(rig.bus.mem[0x3002], 0xA3);

    // The shortest copy: C is 0 at the start, so a single step moves one byte, wraps C to FF, sets
    // CY and leaves the instruction.
    Rig one;
    one.bus.mem[0x0000] = 0x31;
    one.bus.mem[0x4000] = 0x66;
    one.cpu.setHL(0x4000);
    one.cpu.setDE(0x5000);
    EXPECT_EQ(one.step(), 13);
    EXPECT_EQ(one.cpu.PC, 1);
    EXPECT_EQ(one.cpu.C, 0xFF);
    EXPECT_TRUE(one.cpu.PSW & Cpu::CY);
    EXPECT_EQ(one.bus.mem[0x5000], 0x66);
}

}  // namespace
