// The fifteen ALU operations: worked cases, an exhaustive 8-bit sweep against an
// independent model of what the operations amount to (carry and borrow out of bit 7,
// nibble carry with its exceptions, GTA's wide difference), and every register, immediate,
// working-area and 16-bit form wired to the right operands.
#include "support/cpu_rig.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using cputest::Cpu;
using cputest::Rig;

// The values double as the operation field in bits 3 to 6 of the opcode byte, so ADD (8) on A,B
// encodes as 80 | 40 | 2 = C2. Reordering them would break the encodings built below as well as
// the lookup in kOpNames, whose entry 0 is a filler.
enum Op { ANA = 1, XRA, ORA, ADDNC, GTA, SUBNB, LTA, ADD, ONA, ADC, OFFA, SUB, NEA, SBB, EQA };
const char* const kOpNames[16] = {"-",   "ANA", "XRA", "ORA", "ADDNC", "GTA", "SUBNB", "LTA",
                                  "ADD", "ONA", "ADC", "OFFA", "SUB",  "NEA", "SBB",   "EQA"};

// The six operations listed here compare or test: model() leaves their first operand as it was,
// and their result shows in the flags and the skip.
bool modifies(int op)
{
    return !(op == GTA || op == LTA || op == NEA || op == EQA || op == ONA || op == OFFA);
}

// Expected state after one operation. For compares and tests value is the untouched first operand,
// so callers can check it without asking whether the operation writes.
struct Out {
    uint32_t value;  // what the first operand holds afterwards
    bool z, cy, hc, sk;
};

// What the operations amount to, written in terms of carries and borrows.
Out model(int op, uint32_t d, uint32_t s, bool cy, bool hc, int bits)
{
    // bits selects between 8 and 16. The arithmetic stays in 32 bits, so a carry out of the
    // operand shows as a sum above top: FF + 01 = 100, which exceeds FF.
    const uint32_t top = bits == 8 ? 0xFF : 0xFFFF;
    // HC looks at bits 0 to 3 at both widths. A 16-bit 00F0 + 0010 carries into bit 8, but its low
    // digits are 0 + 0, so HC stays clear.
    const uint32_t dn = d & 15, sn = s & 15;
    // Starting from the incoming CY and HC lets the logical operations and the tests, which assign
    // neither, pass them through unchanged.
    Out o{d, false, cy, hc, false};
    uint32_t t = d;
    switch (op) {
    case ANA: case ONA: case OFFA: t = d & s; break;
    case XRA: t = d ^ s; break;
    case ORA: t = d | s; break;
    case ADD: case ADDNC:
        t = (d + s) & top;
        o.cy = d + s > top;
        o.hc = dn + sn > 15;
        o.sk = op == ADDNC && !o.cy;
        break;
    case ADC:
        t = (d + s + cy) & top;
        o.cy = d + s + cy > top;
        // When the low digit of s is F and CY is set, the amount to add is 16 and HC stays clear
        // although the digit does carry: 00 + 0F + 1 = 10 with HC 0.
        o.hc = sn + cy == 16 ? false : dn + sn + cy > 15;
        break;
    case SUB: case SUBNB: case LTA: case NEA: case EQA:
        t = (d - s) & top;
        o.cy = d < s;
        o.hc = dn < sn;
        break;
    case SBB:
        t = (d - s - cy) & top;
        // s + cy can reach 100 for bytes. Any d is below that, so CY is set while the masked
        // result wraps back to d: 37 - FF - 1 gives 37.
        o.cy = d < s + cy;
        o.hc = sn + cy == 16 ? false : dn < sn + cy;
        break;
    case GTA:
        // GTA works like d - s - 1, so equality already counts as a borrow: 42 against 42 sets CY
        // and does not skip, while 43 against 42 leaves 0, sets Z and skips.
        o.cy = d <= s;
        o.hc = sn == 15 ? false : dn < sn + 1;
        // For s = top, s + 1 no longer fits the operand. 00 against FF would leave 0 after
        // masking, yet Z must stay clear because the wide difference is not 0.
        o.z = s != top && d == s + 1;
        o.sk = d > s;
        return o;
    }
    o.z = t == 0;
    // The skip rules read o.cy and o.z, so they have to run after both are final. GTA has returned
    // by now with its own skip.
    if (op == SUBNB) o.sk = !o.cy;
    if (op == LTA) o.sk = o.cy;
    if (op == NEA) o.sk = !o.z;
    if (op == EQA) o.sk = o.z;
    if (op == ONA) o.sk = !o.z;
    if (op == OFFA) o.sk = o.z;
    if (modifies(op))
        o.value = t;
    return o;
}

uint8_t flags(bool cy, bool hc)
{
    // Z and SK are left clear on purpose of the tests: an SK bit in the starting PSW would make
    // the engine skip the instruction under test.
    return uint8_t((cy ? Cpu::CY : 0) | (hc ? Cpu::HC : 0));
}

// Register codes of the encodings: 0 V, 1 A, 2 B, 3 C, 4 D, 5 E, 6 H, 7 L.
uint8_t& reg(Cpu& cpu, int code)
{
    // The result refers to the register inside the given Cpu, so callers can load and read through
    // it. code must be 0 to 7, and the order of the table is the order of the encodings.
    uint8_t* const regs[8] = {&cpu.V, &cpu.A, &cpu.B, &cpu.C, &cpu.D, &cpu.E, &cpu.H, &cpu.L};
    return *regs[code];
}

std::string hex(uint32_t v)
{
    char text[16];
    snprintf(text, sizeof text, "%X", v);
    return text;
}

void expectFlags(const Cpu& cpu, const Out& want)
{
    // Each flag is compared by itself so that a failure names it. want.value and the remaining PSW
    // bits are not looked at here; callers compare the value themselves.
    EXPECT_EQ(bool(cpu.PSW & Cpu::Z), want.z) << "Z";
    EXPECT_EQ(bool(cpu.PSW & Cpu::CY), want.cy) << "CY";
    EXPECT_EQ(bool(cpu.PSW & Cpu::HC), want.hc) << "HC";
    EXPECT_EQ(bool(cpu.PSW & Cpu::SK), want.sk) << "skip";
}

// ---- Worked cases ---------------------------------------------------------------------------

struct Case8 {
    int op;
    bool same;  // the A,A form (d = s = A)
    // In A,A rows both must hold the same number, because the instruction reads A twice while
    // model() still receives d and s as separate arguments.
    uint8_t d, s;
    bool cy, hc;
    uint8_t value;
    bool z, cyOut, hcOut, sk;
};

// The expected columns are written out by hand and then checked against both the CPU and model().
// In the SBB A,A rows with CY set, 3F - 3F - 1 gives FF with HC 0, because F + 1 is a full 16,
// whereas 30 - 30 - 1 gives FF with HC 1, because 0 is below 0 + 1.
const Case8 kCases8[] = {
    // op    A,A    d     s     cy hc  -> value  Z  CY HC skip
    {ADD,   true,  0x80, 0x80, 0, 0,    0x00,   1, 1, 0, 0},
    {ADD,   true,  0x08, 0x08, 0, 0,    0x10,   0, 0, 1, 0},
    {ADC,   false, 0x37, 0xFF, 1, 1,    0x37,   0, 1, 0, 0},  // s + CY wraps: CY kept
    {ADC,   false, 0x00, 0xFF, 1, 0,    0x00,   1, 1, 0, 0},
    {ADC,   false, 0x00, 0x0F, 1, 1,    0x10,   0, 0, 0, 0},  // nibble carried, HC 0
    {SBB,   false, 0x37, 0xFF, 1, 1,    0x37,   0, 1, 0, 0},
    {SUB,   false, 0x42, 0x00, 1, 1,    0x42,   0, 0, 0, 0},
    {GTA,   false, 0x00, 0xFF, 0, 1,    0x00,   0, 1, 0, 0},  // wide difference: Z 0
    {GTA,   false, 0x43, 0x42, 1, 0,    0x43,   1, 0, 0, 1},
    {LTA,   false, 0x55, 0x55, 1, 1,    0x55,   1, 0, 0, 0},
    {NEA,   false, 0x55, 0x55, 1, 1,    0x55,   1, 0, 0, 0},
    {EQA,   false, 0x55, 0x55, 1, 1,    0x55,   1, 0, 0, 1},
    {ADDNC, false, 0x10, 0x20, 1, 1,    0x30,   0, 0, 0, 1},
    {ADDNC, false, 0xFF, 0x01, 0, 0,    0x00,   1, 1, 1, 0},
    {SUBNB, false, 0x00, 0x01, 0, 0,    0xFF,   0, 1, 1, 0},
    {ONA,   false, 0xF0, 0x0F, 1, 1,    0xF0,   1, 1, 1, 0},
    {ONA,   false, 0xF0, 0x10, 0, 0,    0xF0,   0, 0, 0, 1},
    {OFFA,  false, 0xF0, 0x0F, 1, 1,    0xF0,   1, 1, 1, 1},
    {OFFA,  false, 0xF0, 0x10, 0, 1,    0xF0,   0, 0, 1, 0},
    {XRA,   true,  0x5A, 0x5A, 1, 1,    0x00,   1, 1, 1, 0},
    {SBB,   true,  0x3F, 0x3F, 1, 0,    0xFF,   0, 1, 0, 0},
    {SBB,   true,  0x30, 0x30, 1, 0,    0xFF,   0, 1, 1, 0},
    {SBB,   true,  0x30, 0x30, 0, 1,    0x00,   1, 0, 0, 0},
    {GTA,   true,  0x3E, 0x3E, 0, 0,    0x3E,   0, 1, 1, 0},
    {GTA,   true,  0x3F, 0x3F, 0, 1,    0x3F,   0, 1, 0, 0},
    {ADDNC, true,  0x40, 0x40, 1, 0,    0x80,   0, 0, 0, 1},
    {ANA,   true,  0x00, 0x00, 1, 1,    0x00,   1, 1, 1, 0},
    {ORA,   true,  0x81, 0x81, 0, 0,    0x81,   0, 0, 0, 0},
};

TEST(AluRules, WorkedCases)
{
    for (const Case8& c : kCases8) {
        SCOPED_TRACE(std::string(kOpNames[c.op]) + (c.same ? " A,A" : " A,B") + " d=" + hex(c.d) + " s=" + hex(c.s) +
                     " cy=" + std::to_string(c.cy) + " hc=" + std::to_string(c.hc));
        // A new rig for each row keeps flags and a pending skip of one row away from the next.
        Rig rig;
        // 60 80+8n+r is OP A,r; r = 1 gives the A,A form.
        rig.program(0, {0x60, uint8_t(0x80 | c.op << 3 | (c.same ? 1 : 2))});
        rig.cpu.A = c.d;
        // In the A,A form the instruction does not name B, so this load has no part in the result.
        rig.cpu.B = c.s;
        rig.cpu.PSW = flags(c.cy, c.hc);
        EXPECT_EQ(rig.step(), 8);
        EXPECT_EQ(rig.cpu.A, c.value);
        expectFlags(rig.cpu, {c.value, c.z, c.cyOut, c.hcOut, c.sk});
        // The worked case agrees with the model as well.
        const Out m = model(c.op, c.d, c.s, c.cy, c.hc, 8);
        EXPECT_EQ(m.value, c.value);
        EXPECT_EQ(m.z, c.z);
        EXPECT_EQ(m.cy, c.cyOut);
        EXPECT_EQ(m.hc, c.hcOut);
        EXPECT_EQ(m.sk, c.sk);
    }
}

// Every operation, all 256 x 256 operands, both carries in (HC in varies with the operands).
TEST(AluRules, ExhaustiveSweepMatchesTheCarryModel)
{
    // One rig runs all 15 x 131072 steps, so the inner loop must restore whatever a step can
    // change: PC, A, B and PSW. A skip flag left in PSW would turn the next step into a skip.
    Rig rig;
    // The second byte is a placeholder that the loop overwrites for each operation before the
    // first step.
    rig.bus.load(0, {0x60, 0x00});
    for (int op = 1; op < 16; ++op) {
        rig.bus.mem[1] = uint8_t(0x80 | op << 3 | 2);  // OP A,B
        // Counts every mismatch of the operation, while the message below is printed for the first
        // five, so a broken rule does not flood the log.
        int failures = 0;
        for (int d = 0; d < 256; ++d)
            for (int s = 0; s < 256; ++s)
                for (int cy = 0; cy < 2; ++cy) {
                    // HC in is the low bit of d ^ s ^ cy, so the two carry values of an operand
                    // pair run with opposite HC. For d = 1, s = 0 that is CY 0 with HC 1, then CY
                    // 1 with HC 0.
                    const bool hc = ((d ^ s ^ cy) & 1) != 0;
                    rig.cpu.PC = 0;
                    rig.cpu.A = uint8_t(d);
                    rig.cpu.B = uint8_t(s);
                    rig.cpu.PSW = flags(cy, hc);
                    rig.step();
                    const Out m = model(op, d, s, cy, hc, 8);
                    // The whole PSW byte is built here, so a stray bit outside the four flags
                    // counts as a mismatch too, unlike in expectFlags().
                    const uint8_t want = uint8_t((m.z ? Cpu::Z : 0) | (m.cy ? Cpu::CY : 0) | (m.hc ? Cpu::HC : 0) |
                                                 (m.sk ? Cpu::SK : 0));
                    // The && order matters: failures is raised on a mismatch only, and keeps
                    // rising after the fifth message.
                    if ((rig.cpu.A != m.value || rig.cpu.PSW != want || rig.cpu.B != s) && ++failures <= 5)
                        ADD_FAILURE() << kOpNames[op] << " d=" << hex(d) << " s=" << hex(s) << " cy=" << cy
                                      << " hc=" << hc << ": A=" << hex(rig.cpu.A) << " PSW=" << hex(rig.cpu.PSW)
                                      << ", expected A=" << hex(m.value) << " PSW=" << hex(want);
                }
        EXPECT_EQ(failures, 0) << kOpNames[op];
    }
}

// ---- Every form wired to its operands ----------------------------------------------------------

struct Form {
    std::vector<uint8_t> opcode;  // the opcode bytes (immediates follow)
    int op;
    enum Kind { RegReg, RegImm, WorkArea, WorkAreaImm, Pair16 } kind;
    // -1 marks an operand that is not a register code, such as an immediate, a memory byte or EA.
    int dst, src;  // register codes (RegReg, RegImm), or the pair code 5 BC 6 DE 7 HL (Pair16)
    int cycles;
};

std::vector<Form> allForms()
{
    std::vector<Form> forms;
    for (int b = 0; b < 256; ++b) {
        // Bits 3 to 6 give the operation and bits 0 to 2 the operand. 79 splits into 15 (EQA) and
        // 1 (A); C7 splits into 8 (ADD) and 7, which is HL on page 74.
        const int op = (b >> 3) & 15, code = b & 7;
        if (op == 0)
            continue;
        // Page 60: OP r,A (b < 0x80, not ONA/OFFA) and OP A,r.
        if (b >= 0x80)
            forms.push_back({{0x60, uint8_t(b)}, op, Form::RegReg, 1, code, 8});
        else if (op != ONA && op != OFFA)
            forms.push_back({{0x60, uint8_t(b)}, op, Form::RegReg, code, 1, 8});
        // Page 74.
        if (b < 0x80)
            forms.push_back({{0x74, uint8_t(b)}, op, Form::RegImm, code, -1, 11});
        else if (code == 0)
            forms.push_back({{0x74, uint8_t(b)}, op, Form::WorkArea, 1, -1, 14});
        else if (code >= 5)
            forms.push_back({{0x74, uint8_t(b)}, op, Form::Pair16, -1, code, 11});
    }
    // The main page's immediates on A.
    const int mainImm[16] = {0, 0x07, 0x16, 0x17, 0x26, 0x27, 0x36, 0x37, 0x46, 0x47, 0x56, 0x57, 0x66, 0x67, 0x76, 0x77};
    // mainImm is indexed by operation number and its entry 0 is a filler, so the loop starts at 1.
    for (int op = 1; op < 16; ++op)
        forms.push_back({{uint8_t(mainImm[op])}, op, Form::RegImm, 1, -1, 7});
    // The main page's working-area operations with an immediate.
    const struct { int opcode, op, cycles; } waImm[] = {{0x05, ANA, 19}, {0x15, ORA, 19}, {0x25, GTA, 13}, {0x35, LTA, 13},
                                                        {0x45, ONA, 13}, {0x55, OFFA, 13}, {0x65, NEA, 13}, {0x75, EQA, 13}};
    // ANA and ORA write the byte back and take 19 states; the six that just compare or test take
    // 13.
    for (const auto& w : waImm)
        forms.push_back({{uint8_t(w.opcode)}, w.op, Form::WorkAreaImm, -1, -1, w.cycles});
    return forms;
}

uint16_t pairValue(const Cpu& cpu, int code)
{
    // Any code other than 5 or 6 yields HL, so callers must pass a pair code from 5 to 7 when the
    // value matters.
    return code == 5 ? cpu.BC() : code == 6 ? cpu.DE() : cpu.HL();
}

TEST(AluForms, EveryFormUsesItsOperandsAndTheRules)
{
    // The fixed seed repeats the same operands on each run. Adding, removing or moving a draw
    // changes the operands of all later trials.
    std::mt19937 rng(7810);
    const std::vector<Form> forms = allForms();
    // Guards the generator itself: page 60 has 15 x 8 forms OP A,r and 13 x 8 forms OP r,A, page
    // 74 has 120 immediate, 15 working-area and 45 pair forms. A form dropped from the list would
    // otherwise go unnoticed.
    ASSERT_EQ(forms.size(), 224u + 180u + 15u + 8u);  // page 60, page 74, main-page forms
    for (const Form& f : forms) {
        SCOPED_TRACE(std::string(kOpNames[f.op]) + " form " + hex(f.opcode[0]) +
                     (f.opcode.size() > 1 ? " " + hex(f.opcode[1]) : std::string()));
        for (int trial = 0; trial < 64; ++trial) {
            Rig rig;
            Cpu& cpu = rig.cpu;
            for (int r = 0; r < 8; ++r)
                reg(cpu, r) = uint8_t(rng());
            cpu.EA = uint16_t(rng());
            // This matters for Pair16 forms, where random 16-bit operands would hardly ever be
            // equal. In the other forms EA is a bystander that must not change.
            if (trial == 0)
                cpu.EA = pairValue(cpu, f.src == -1 ? 5 : f.src);  // equal operands at least once
            const bool cy = rng() & 1, hc = rng() & 1;
            cpu.PSW = flags(cy, hc);
            std::vector<uint8_t> bytes = f.opcode;
            // Trial 1 makes the immediate equal to A, which gives the immediate forms on A an
            // equal pair for Z, NEA and EQA.
            const uint8_t offset = uint8_t(rng()), immediate = uint8_t(trial == 1 ? cpu.A : rng());
            if (f.kind == Form::RegImm)
                bytes.push_back(immediate);
            if (f.kind == Form::WorkArea)
                bytes.push_back(offset);
            // The offset precedes the immediate in the instruction, so the two pushes cannot be
            // swapped.
            if (f.kind == Form::WorkAreaImm) {
                bytes.push_back(offset);
                bytes.push_back(immediate);
            }
            rig.bus.load(0x1000, bytes);
            cpu.PC = 0x1000;
            // V forms the high byte of the working-area address, so V = 10 could place the operand
            // on top of the code at 1000. The change has to come before wa is formed and the
            // registers are saved.
            if (cpu.V == 0x10)
                cpu.V = 0x11;  // keep the working area clear of the program
            const uint16_t wa = uint16_t(cpu.V << 8 | offset);
            const uint8_t memByte = uint8_t(rng());
            // Writing through the CPU puts the byte where the instruction will look for it,
            // including V = FF, where the working area is internal RAM.
            if (f.kind == Form::WorkArea || f.kind == Form::WorkAreaImm)
                rig.cpu.WM(wa, memByte);

            // The operands must be saved before the step, since the instruction may overwrite the
            // register they came from.
            uint8_t before[8];
            for (int r = 0; r < 8; ++r)
                before[r] = reg(cpu, r);
            const uint16_t eaBefore = cpu.EA;

            EXPECT_EQ(rig.step(), f.cycles);
            // PC moves by the instruction's own length even when SK gets set; the skip takes
            // effect on the following step.
            EXPECT_EQ(cpu.PC, 0x1000 + bytes.size());

            Out want{};
            // Stays -1 when the destination is memory or EA, so the loop below then requires all
            // eight registers to be unchanged.
            int written = -1;  // register code that may change
            bool eaChanges = false;
            switch (f.kind) {
            case Form::RegReg:
                want = model(f.op, before[f.dst], before[f.src], cy, hc, 8);
                written = f.dst;
                break;
            case Form::RegImm:
                want = model(f.op, before[f.dst], immediate, cy, hc, 8);
                written = f.dst;
                break;
            case Form::WorkArea:
                want = model(f.op, before[1], memByte, cy, hc, 8);
                written = 1;
                break;
            case Form::WorkAreaImm:
                want = model(f.op, memByte, immediate, cy, hc, 8);
                // For compares and tests want.value is memByte itself, so this one check also
                // proves that the byte was left alone.
                EXPECT_EQ(cpu.RM(wa), uint8_t(want.value)) << "working-area byte";
                break;
            case Form::Pair16: {
                // The pair is rebuilt from the saved bytes with the first register high: B = 12
                // and C = 34 give 1234.
                uint16_t pairBefore = uint16_t(f.src == 5 ? before[2] << 8 | before[3]
                                               : f.src == 6 ? before[4] << 8 | before[5]
                                                            : before[6] << 8 | before[7]);
                want = model(f.op, eaBefore, pairBefore, cy, hc, 16);
                eaChanges = true;
                break;
            }
            }
            for (int r = 0; r < 8; ++r) {
                const uint8_t expected = r == written ? uint8_t(want.value) : before[r];
                EXPECT_EQ(reg(cpu, r), expected) << "register " << "VABCDEHL"[r];
            }
            EXPECT_EQ(cpu.EA, eaChanges ? uint16_t(want.value) : eaBefore) << "EA";
            expectFlags(cpu, want);
            // Ends the whole test at the first failing trial, which keeps one broken form from
            // repeating its report for the remaining trials and forms.
            if (testing::Test::HasFailure())
                return;
        }
    }
}

// ---- 16-bit operations on EA: the worked cases -------------------------------------------------

struct Case16 {
    int op;
    int pair;  // 5 BC, 6 DE, 7 HL
    uint16_t ea, s;
    // There is no HC input: the test starts each row with HC clear, which is why the logical rows
    // expect HC 0.
    bool cy;
    uint16_t value;
    bool z, cyOut, hcOut, sk;
};

// HC follows the lowest digit here as well. 0100 - 0001 borrows there (0 is below 1) and sets HC
// without CY, while F000 + 2000 overflows to 1000 and sets CY without HC.
const Case16 kCases16[] = {
    // op    pair  EA      pair    cy -> EA      Z  CY HC skip
    {ADD,   5, 0x00F0, 0x0010, 0,    0x0100, 0, 0, 0, 0},
    {ADD,   7, 0xFFFF, 0x0001, 0,    0x0000, 1, 1, 1, 0},
    {ADDNC, 6, 0x1000, 0x2000, 0,    0x3000, 0, 0, 0, 1},
    {ADDNC, 6, 0xF000, 0x2000, 0,    0x1000, 0, 1, 0, 0},
    {SUB,   5, 0x0000, 0x0001, 0,    0xFFFF, 0, 1, 1, 0},
    {SUBNB, 5, 0x0100, 0x0001, 0,    0x00FF, 0, 0, 1, 1},
    {GTA,   6, 0x0000, 0xFFFF, 0,    0x0000, 0, 1, 0, 0},
    {GTA,   6, 0x1235, 0x1234, 1,    0x1235, 1, 0, 0, 1},
    {GTA,   6, 0x1234, 0x1234, 0,    0x1234, 0, 1, 1, 0},
    {LTA,   7, 0x1233, 0x1234, 0,    0x1233, 0, 1, 1, 1},
    {NEA,   7, 0x4321, 0x4321, 1,    0x4321, 1, 0, 0, 0},
    {EQA,   7, 0x4321, 0x4321, 1,    0x4321, 1, 0, 0, 1},
    {ADC,   7, 0x1234, 0xFFFF, 1,    0x1234, 0, 1, 0, 0},
    {SBB,   5, 0x1234, 0xFFFF, 1,    0x1234, 0, 1, 0, 0},
    {ONA,   5, 0x00F0, 0x0F0F, 1,    0x00F0, 1, 1, 0, 0},
    {ONA,   5, 0x0100, 0x0100, 0,    0x0100, 0, 0, 0, 1},
    {OFFA,  5, 0x00F0, 0x0F0F, 0,    0x00F0, 1, 0, 0, 1},
    {XRA,   6, 0x5AA5, 0x5AA5, 1,    0x0000, 1, 1, 0, 0},
    {ORA,   7, 0x0000, 0x0000, 1,    0x0000, 1, 1, 0, 0},
};

TEST(AluRules, SixteenBitWorkedCases)
{
    // Base opcodes on page 74, indexed by operation. Adding the pair code completes them: ADD on
    // HL is C0 + 7 = C7.
    const int codes[16] = {0, 0x88, 0x90, 0x98, 0xA0, 0xA8, 0xB0, 0xB8, 0xC0, 0xC8, 0xD0, 0xD8, 0xE0, 0xE8, 0xF0, 0xF8};
    for (const Case16& c : kCases16) {
        SCOPED_TRACE(std::string("D") + kOpNames[c.op] + " EA=" + hex(c.ea) + " s=" + hex(c.s));
        Rig rig;
        rig.program(0, {0x74, uint8_t(codes[c.op] + c.pair)});
        rig.cpu.EA = c.ea;
        if (c.pair == 5) rig.cpu.setBC(c.s);
        if (c.pair == 6) rig.cpu.setDE(c.s);
        if (c.pair == 7) rig.cpu.setHL(c.s);
        rig.cpu.PSW = flags(c.cy, false);
        EXPECT_EQ(rig.step(), 11);
        EXPECT_EQ(rig.cpu.EA, c.value);
        expectFlags(rig.cpu, {c.value, c.z, c.cyOut, c.hcOut, c.sk});
        const Out m = model(c.op, c.ea, c.s, c.cy, false, 16);
        EXPECT_EQ(m.value, c.value);
        EXPECT_EQ(m.z, c.z);
        EXPECT_EQ(m.cy, c.cyOut);
        EXPECT_EQ(m.hc, c.hcOut);
        EXPECT_EQ(m.sk, c.sk);
    }
}

// The same immediate handler on the main page and on page 74 gives the same result; only
// the length and states differ.
TEST(AluForms, MainPageImmediateSharesThePage74Handler)
{
    Rig rig;
    rig.program(0, {0x74, 0x79, 0x5A,  // EQI A,5A (page 74)
                    0x77, 0x5A,        // EQI A,5A (main page)
                    0x00, 0x00});      // NOP, NOP
    rig.cpu.A = 0x5A;
    EXPECT_EQ(rig.step(), 11);
    EXPECT_EQ(rig.cpu.PC, 3);
    EXPECT_TRUE(rig.cpu.PSW & Cpu::Z);
    EXPECT_TRUE(rig.cpu.PSW & Cpu::SK);
    // The equal compare has just set SK. Without this reset the next step would skip the main-page
    // instruction instead of running it.
    rig.cpu.PSW = 0;
    EXPECT_EQ(rig.step(), 7);
    EXPECT_EQ(rig.cpu.PC, 5);
    EXPECT_TRUE(rig.cpu.PSW & Cpu::Z);
    EXPECT_TRUE(rig.cpu.PSW & Cpu::SK);
}

TEST(AluForms, WorkingAreaReadsInternalRamOrTheBus)
{
    Rig rig;
    rig.program(0, {0x74, 0x88, 0x33});  // ANAW 33
    rig.cpu.V = 0xFF;
    rig.cpu.A = 0xFF;
    rig.cpu.internal_ram[0x33] = 0x3C;
    // The same address on the bus holds a different byte, so a read that went to the bus would
    // leave A at 00 instead of 3C.
    rig.bus.mem[0xFF33] = 0x00;
    rig.step();
    EXPECT_EQ(rig.cpu.A, 0x3C);

    rig.cpu.PC = 0;
    rig.cpu.V = 0x20;
    // A is back to FF, so the AND passes the memory byte through unchanged and A shows exactly
    // what was read.
    rig.cpu.A = 0xFF;
    rig.bus.mem[0x2033] = 0x5A;
    rig.step();
    EXPECT_EQ(rig.cpu.A, 0x5A);
}

}  // namespace
