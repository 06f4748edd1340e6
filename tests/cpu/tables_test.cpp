// Conformance of all 2,048 opcode-table rows: the length, states and skip states of every
// row, checked by running it, against a table written out here from the instruction set's
// ranges (not taken from the core's own tables); and every row runs its real handler: the
// defined rows their own, the undefined ones the do-nothing handlers.
#include "support/cpu_rig.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using cputest::Cpu;
using cputest::Rig;

struct Expect {
    int length = -1, cycles = -1, skip = -1, mask = 12;
    bool defined = true;
};
using Page = std::array<Expect, 256>;

struct Range {
    int first, last, length, cycles, skip;
};

void put(Page& page, int first, int last, int length, int cycles, int skip, int step = 1)
{
    for (int b = first; b <= last; b += step) {
        EXPECT_EQ(page[b].length, -1) << "row " << b << " listed twice";
        page[b] = {length, cycles, skip, 12};
    }
}

void putRanges(Page& page, std::initializer_list<Range> ranges)
{
    for (const Range& r : ranges)
        put(page, r.first, r.last, r.length, r.cycles, r.skip);
}

void fillUndefined(Page& page, int length, int cycles, int skip)
{
    for (Expect& e : page)
        if (e.length < 0)
            e = {length, cycles, skip, 12, false};
}

Page mainPage()
{
    Page p;
    putRanges(p, {
        // Data and arithmetic.
        {0x08, 0x0F, 1, 4, 4},   {0x18, 0x1F, 1, 4, 4},   // MOV A,r / MOV r,A
        {0x02, 0x03, 1, 7, 4},   {0x12, 0x13, 1, 7, 4},   // INX/DCX SP, BC
        {0x22, 0x23, 1, 7, 4},   {0x32, 0x33, 1, 7, 4},   // INX/DCX DE, HL
        {0xA8, 0xA9, 1, 7, 4},                            // INX/DCX EA
        {0x04, 0x04, 3, 10, 10}, {0x14, 0x14, 3, 10, 10}, // LXI SP, BC
        {0x24, 0x24, 3, 10, 10}, {0x34, 0x34, 3, 10, 10}, // LXI DE, HL
        {0x44, 0x44, 3, 10, 10},                          // LXI EA
        {0xA5, 0xA7, 1, 4, 4},   {0xB5, 0xB7, 1, 4, 4},   // DMOV
        {0x10, 0x11, 1, 4, 4},   {0x50, 0x50, 1, 4, 4},   // EXA, EXX, EXH
        {0x68, 0x6F, 2, 7, 7},                            // MVI r
        {0x49, 0x4B, 2, 10, 7},                           // MVIX
        {0x71, 0x71, 3, 13, 10},                          // MVIW
        {0x01, 0x01, 2, 10, 7},  {0x63, 0x63, 2, 10, 7},  // LDAW, STAW
        {0x29, 0x2F, 1, 7, 4},   {0x39, 0x3F, 1, 7, 4},   // LDAX, STAX (pair modes)
        {0xAB, 0xAB, 2, 13, 7},  {0xBB, 0xBB, 2, 13, 7},  // LDAX/STAX D+byte
        {0xAC, 0xAE, 1, 13, 7},  {0xBC, 0xBE, 1, 13, 7},  // LDAX/STAX H+A, H+B, H+EA
        {0xAF, 0xAF, 2, 13, 7},  {0xBF, 0xBF, 2, 13, 7},  // LDAX/STAX H+byte
        {0x41, 0x43, 1, 4, 4},   {0x51, 0x53, 1, 4, 4},   // INR, DCR
        {0x20, 0x20, 2, 16, 7},  {0x30, 0x30, 2, 16, 7},  // INRW, DCRW
        {0x05, 0x05, 3, 19, 10}, {0x15, 0x15, 3, 19, 10}, // ANIW, ORIW
        {0x25, 0x25, 3, 13, 10}, {0x35, 0x35, 3, 13, 10}, // GTIW, LTIW
        {0x45, 0x45, 3, 13, 10}, {0x55, 0x55, 3, 13, 10}, // ONIW, OFFIW
        {0x65, 0x65, 3, 13, 10}, {0x75, 0x75, 3, 13, 10}, // NEIW, EQIW
        {0x58, 0x5F, 2, 10, 7},                           // BIT
        {0x61, 0x61, 1, 4, 4},                            // DAA
        {0x31, 0x31, 1, 13, 4},                           // BLOCK
        // Control flow, stack, prefixes.
        {0x00, 0x00, 1, 4, 4},   {0x06, 0x06, 1, 4, 4},   // NOP, undefined
        {0x28, 0x28, 1, 4, 4},   {0x38, 0x38, 1, 4, 4},   // undefined
        {0x73, 0x73, 1, 0, 0},                            // undefined, no states
        {0x21, 0x21, 1, 4, 4},                            // JB
        {0x40, 0x40, 3, 16, 10},                          // CALL
        {0x48, 0x48, 1, 0, 0},   {0x4C, 0x4D, 1, 0, 0},   // prefixes
        {0x60, 0x60, 1, 0, 0},   {0x64, 0x64, 1, 0, 0},
        {0x70, 0x70, 1, 0, 0},   {0x74, 0x74, 1, 0, 0},
        {0x4E, 0x4F, 2, 10, 7},                           // JRE
        {0x54, 0x54, 3, 10, 10},                          // JMP
        {0x62, 0x62, 1, 13, 4},                           // RETI
        {0x72, 0x72, 1, 16, 4},                           // SOFTI
        {0x78, 0x7F, 2, 13, 7},                           // CALF
        {0x80, 0x9F, 1, 16, 4},                           // CALT
        {0xA0, 0xA4, 1, 10, 4},                           // POP
        {0xAA, 0xAA, 1, 4, 4},                            // EI
        {0xB0, 0xB4, 1, 13, 4},                           // PUSH
        {0xB8, 0xB9, 1, 10, 4},                           // RET, RETS
        {0xBA, 0xBA, 1, 4, 4},                            // DI
        {0xC0, 0xFF, 1, 10, 4},                           // JR
    });
    // The immediate operations on A: ANI XRI ORI ADINC GTI SUINB LTI ADI ONI ACI OFFI SUI NEI SBI EQI.
    for (int op : {0x07, 0x16, 0x17, 0x26, 0x27, 0x36, 0x37, 0x46, 0x47, 0x56, 0x57, 0x66, 0x67, 0x76, 0x77})
        put(p, op, op, 2, 7, 7);
    for (int b : {0x06, 0x28, 0x38, 0x73})
        p[b].defined = false;
    p[0x34].mask = 8;  // LXI H keeps L0
    p[0x6F].mask = 8;  // MVI L keeps L0
    p[0x69].mask = 4;  // MVI A keeps L1
    return p;
}

Page page60()
{
    Page p;
    for (int no = 1; no < 16; ++no) {
        if (no != 9 && no != 11)                    // ONA and OFFA only with A first
            put(p, 8 * no, 8 * no + 7, 2, 8, 8);    // OP r,A
        put(p, 0x80 + 8 * no, 0x80 + 8 * no + 7, 2, 8, 8);  // OP A,r
    }
    fillUndefined(p, 2, 8, 8);
    return p;
}

Page page74()
{
    Page p;
    put(p, 0x08, 0x7F, 3, 11, 11);                 // immediate on a register
    put(p, 0x88, 0xF8, 3, 14, 11, 8);              // working area on A
    for (int base = 0x88; base <= 0xF8; base += 8) // 16-bit on EA with BC, DE, HL
        put(p, base + 5, base + 7, 2, 11, 8);
    fillUndefined(p, 2, 8, 8);
    return p;
}

Page page64()
{
    Page p;
    for (int no = 0; no < 16; ++no) {
        const bool modifies = no == 1 || no == 2 || no == 3 || no == 4 || no == 6 || no == 8 || no == 10 ||
                              no == 12 || no == 14;
        const int cycles = modifies ? 20 : 14;
        for (int code : {0, 1, 2, 3, 5, 6, 7})  // PA PB PC PD PF MKH MKL
            put(p, 8 * no + code, 8 * no + code, 3, cycles, 11);
        for (int code : {0, 1, 3, 5})           // ANM SMH EOM TMM
            put(p, 0x80 + 8 * no + code, 0x80 + 8 * no + code, 3, cycles, 11);
    }
    fillUndefined(p, 3, 11, 11);
    return p;
}

Page page70()
{
    Page p;
    putRanges(p, {
        {0x0E, 0x0F, 4, 20, 14}, {0x1E, 0x1F, 4, 20, 14}, // SSPD/LSPD, SBCD/LBCD
        {0x2E, 0x2F, 4, 20, 14}, {0x3E, 0x3F, 4, 20, 14}, // SDED/LDED, SHLD/LHLD
        {0x41, 0x43, 2, 11, 8},  {0x61, 0x63, 2, 11, 8},  // EADD, ESUB
        {0x68, 0x6F, 4, 17, 14}, {0x78, 0x7F, 4, 17, 14}, // MOV r,word / MOV word,r
    });
    for (int no = 1; no < 16; ++no)  // A with memory via a pair, modes 1-7
        put(p, 0x80 + 8 * no + 1, 0x80 + 8 * no + 7, 2, 11, 8);
    fillUndefined(p, 2, 8, 8);
    return p;
}

Page page48()
{
    Page p;
    putRanges(p, {
        {0x01, 0x03, 2, 8, 8}, {0x05, 0x07, 2, 8, 8},     // SLRC, SLLC
        {0x21, 0x23, 2, 8, 8}, {0x25, 0x27, 2, 8, 8},     // SLR, SLL
        {0x31, 0x33, 2, 8, 8}, {0x35, 0x37, 2, 8, 8},     // RLR, RLL
        {0xA0, 0xA0, 2, 8, 8}, {0xA4, 0xA4, 2, 8, 8},     // DSLR, DSLL
        {0xB0, 0xB0, 2, 8, 8}, {0xB4, 0xB4, 2, 8, 8},     // DRLR, DRLL
        {0x08, 0x08, 2, 8, 8}, {0x0A, 0x0C, 2, 8, 8},     // SK
        {0x18, 0x18, 2, 8, 8}, {0x1A, 0x1C, 2, 8, 8},     // SKN
        {0x2A, 0x2B, 2, 8, 8},                            // CLC, STC
        {0x40, 0x4C, 2, 8, 8}, {0x60, 0x6C, 2, 8, 8},     // SKIT/SKNIT on IRR
        {0x50, 0x54, 2, 8, 8}, {0x70, 0x74, 2, 8, 8},     // SKIT/SKNIT on ITF
        {0x3A, 0x3A, 2, 8, 8},                            // NEGA
        {0x2D, 0x2F, 2, 32, 8},                           // MUL
        {0x3D, 0x3F, 2, 59, 8},                           // DIV
        {0x38, 0x39, 2, 17, 8},                           // RLD, RRD
        {0x28, 0x28, 2, 8, 8}, {0x29, 0x29, 2, 17, 8},    // JEA, CALB
        {0x3B, 0x3B, 2, 12, 8}, {0xBB, 0xBB, 2, 12, 8},   // HLT, STOP
        {0x82, 0x85, 2, 14, 8}, {0x92, 0x95, 2, 14, 8},   // LDEAX/STEAX pair modes
        {0x8B, 0x8B, 3, 20, 11}, {0x8C, 0x8E, 2, 20, 11}, {0x8F, 0x8F, 3, 20, 11},
        {0x9B, 0x9B, 3, 20, 11}, {0x9C, 0x9E, 2, 20, 11}, {0x9F, 0x9F, 3, 20, 11},
        {0xA8, 0xA8, 2, 17, 8},                           // TABLE
        {0xC0, 0xC1, 2, 14, 8}, {0xD2, 0xD3, 2, 14, 8},   // DMOV with ECNT, ECPT, ETM0, ETM1
        {0xAC, 0xAF, 2, 8, 8},                            // EXA, EXR, EXH, EXX
    });
    fillUndefined(p, 2, 8, 8);
    return p;
}

Page page4C()
{
    Page p;
    for (int b : {0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCB, 0xCD, 0xCE, 0xD9, 0xE0, 0xE1,
                  0xE2, 0xE3})
        put(p, b, b, 2, 10, 8);
    fillUndefined(p, 2, 8, 8);
    return p;
}

Page page4D()
{
    Page p;
    for (int b : {0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xD0, 0xD1,
                  0xD2, 0xD3, 0xD4, 0xD7, 0xD8, 0xDA, 0xDB, 0xE5, 0xE8})
        put(p, b, b, 2, 10, 8);
    fillUndefined(p, 2, 8, 8);
    return p;
}

struct PageCase {
    int prefix;  // -1 for the main page
    Page (*expected)();
    const Cpu::OpcodeRow* table;
};

const PageCase kPages[] = {
    {-1, mainPage, Cpu::s_opXX_7810}, {0x48, page48, Cpu::s_op48}, {0x4C, page4C, Cpu::s_op4C},
    {0x4D, page4D, Cpu::s_op4D},      {0x60, page60, Cpu::s_op60}, {0x64, page64, Cpu::s_op64},
    {0x70, page70, Cpu::s_op70},      {0x74, page74, Cpu::s_op74},
};

std::string rowName(int prefix, int b)
{
    char text[16];
    if (prefix < 0)
        snprintf(text, sizeof text, "%02X", b);
    else
        snprintf(text, sizeof text, "%02X %02X", prefix, b);
    return text;
}

bool isPrefix(int b)
{
    return b == 0x48 || b == 0x4C || b == 0x4D || b == 0x60 || b == 0x64 || b == 0x70 || b == 0x74;
}

// States the timers have seen, with timer 0 counting every 4 states toward a far match.
int timerStates(const Cpu& cpu)
{
    return cpu.CNT0 * 4 + cpu.prescaler0;
}

void startTimer(Cpu& cpu)
{
    cpu.TMM = 0x83;  // timer 0 every 4 states, timer 1 held, TO untouched
    cpu.TM0 = 0;     // next match after 256 counts, beyond any one instruction
}

void PrintTo(const PageCase& pc, std::ostream* os)
{
    *os << (pc.prefix < 0 ? std::string("main page") : "page " + rowName(-1, pc.prefix));
}

class TableRows : public ::testing::TestWithParam<PageCase> {};

TEST_P(TableRows, MatchTheInstructionSet)
{
    const PageCase& pc = GetParam();
    const Page expected = pc.expected();
    for (int b = 0; b < 256; ++b) {
        const Cpu::OpcodeRow& row = pc.table[b];
        SCOPED_TRACE(rowName(pc.prefix, b));
        ASSERT_GE(expected[b].length, 0);
        EXPECT_EQ(row.length, expected[b].length);
        EXPECT_EQ(row.cycles, expected[b].cycles);
        EXPECT_EQ(row.skipCycles, expected[b].skip);
        EXPECT_EQ(row.mask, expected[b].mask);
        EXPECT_NE(row.handler, nullptr);
        const bool doesNothing = row.handler == &Cpu::illegal || row.handler == &Cpu::illegal2;
        EXPECT_EQ(doesNothing, !expected[b].defined);
    }
}

// Behind ONI A,01 with A = 1 (always a skip), each instruction moves PC by its length and
// costs its skip states; executed, it costs its states. The timers see the same states.
TEST_P(TableRows, SkippedAndExecutedCostTheirStates)
{
    const PageCase& pc = GetParam();
    const Page expected = pc.expected();
    for (int b = 0; b < 256; ++b) {
        if (pc.prefix < 0 && isPrefix(b))
            continue;  // a prefix byte costs what its page row costs: covered by the pages
        SCOPED_TRACE(rowName(pc.prefix, b));
        const Expect& e = expected[b];
        const std::vector<uint8_t> bytes =
            pc.prefix < 0 ? std::vector<uint8_t>{uint8_t(b), 0x00, 0x00, 0x00}
                          : std::vector<uint8_t>{uint8_t(pc.prefix), uint8_t(b), 0x00, 0x00};
        {
            Rig rig;
            rig.bus.load(0x1000, {0x47, 0x01});  // ONI A,01
            rig.bus.load(0x1002, bytes);
            rig.cpu.PC = 0x1000;
            rig.cpu.A = 0x01;
            startTimer(rig.cpu);
            ASSERT_EQ(rig.step(), 7);
            ASSERT_TRUE(rig.cpu.PSW & Cpu::SK);
            const int seen = timerStates(rig.cpu);
            const int states = rig.step();
            if (pc.prefix < 0 && b == 0x72) {
                // SOFTI is never skipped: it runs, and leaves SK for its routine's first instruction.
                EXPECT_EQ(states, e.cycles);
                EXPECT_EQ(rig.cpu.PC, 0x0060);
                EXPECT_TRUE(rig.cpu.PSW & Cpu::SK);
            } else if (e.skip == 0) {
                // Nothing charged: the same pass runs on into the NOP that follows.
                EXPECT_EQ(states, 4);
                EXPECT_EQ(rig.cpu.PC, 0x1002 + e.length + 1);
            } else {
                EXPECT_EQ(states, e.skip);
                EXPECT_EQ(rig.cpu.PC, 0x1002 + e.length);
                EXPECT_EQ(timerStates(rig.cpu) - seen, e.skip);
            }
            if (!(pc.prefix < 0 && b == 0x72))
                EXPECT_FALSE(rig.cpu.PSW & Cpu::SK);
        }
        {
            Rig rig;
            rig.bus.load(0x1000, bytes);
            rig.cpu.PC = 0x1000;
            rig.cpu.SP = 0x8000;
            startTimer(rig.cpu);
            const int states = rig.step();
            if (e.cycles == 0) {
                EXPECT_EQ(states, 4);  // 0x73 costs nothing; the pass runs on into the NOP
            } else if (pc.prefix == 0x48 && b == 0xBB) {
                // STOP from a budget of 1: its 12 states take it to -11 and it gives 8 back.
                EXPECT_EQ(states, e.cycles - 8);
                EXPECT_EQ(timerStates(rig.cpu), e.cycles - 8);
            } else {
                EXPECT_EQ(states, e.cycles);
                EXPECT_EQ(timerStates(rig.cpu), e.cycles);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllPages, TableRows, ::testing::ValuesIn(kPages),
                         [](const ::testing::TestParamInfo<PageCase>& info) {
                             return info.param.prefix < 0 ? std::string("Main")
                                                          : "Page" + rowName(-1, info.param.prefix);
                         });

}  // namespace
