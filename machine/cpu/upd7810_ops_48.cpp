// Page 48: shifts and rotates of A, B, C and EA, the flag skips and the interrupt-flag skips,
// CLC/STC, NEGA, MUL and DIV, the digit rotates RLD/RRD, JEA and CALB, HLT and STOP, the
// loads and stores of EA, TABLE, the moves between EA and the event counter's registers,
// and EXR. (EXA, EXH and EXX on this page are the main page's handlers.)
//
// None of these changes Z, HC, L0 or L1; the shifts and rotates change CY only, and the
// skips set SK only.
#include "cpu/upd7810.h"

namespace do909 {

using D = upd7810_device;

// ---- Shifts and rotates of A, B and C ---------------------------------------------------------
#define SHIFTS(R)                                                    \
    void D::SLRC_##R()                                               \
    {                                                                \
        const uint8_t out = R & 0x01;                                \
        PSW = uint8_t((PSW & ~CY) | out | (out ? SK : 0));           \
        R = uint8_t(R >> 1);                                         \
    }                                                                \
    void D::SLLC_##R()                                               \
    {                                                                \
        const uint8_t out = R >> 7;                                  \
        PSW = uint8_t((PSW & ~CY) | out | (out ? SK : 0));           \
        R = uint8_t(R << 1);                                         \
    }                                                                \
    void D::SLR_##R()                                                \
    {                                                                \
        PSW = uint8_t((PSW & ~CY) | (R & 0x01));                     \
        R = uint8_t(R >> 1);                                         \
    }                                                                \
    void D::SLL_##R()                                                \
    {                                                                \
        PSW = uint8_t((PSW & ~CY) | (R >> 7));                       \
        R = uint8_t(R << 1);                                         \
    }                                                                \
    void D::RLR_##R()                                                \
    {                                                                \
        const uint8_t cy = PSW & CY;                                 \
        PSW = uint8_t((PSW & ~CY) | (R & 0x01));                     \
        R = uint8_t(cy << 7 | R >> 1);                               \
    }                                                                \
    void D::RLL_##R()                                                \
    {                                                                \
        const uint8_t cy = PSW & CY;                                 \
        PSW = uint8_t((PSW & ~CY) | (R >> 7));                       \
        R = uint8_t(R << 1 | cy);                                    \
    }

SHIFTS(A)
SHIFTS(B)
SHIFTS(C)

#undef SHIFTS

// ---- Shifts and rotates of EA ------------------------------------------------------------------
void D::DSLR_EA()
{
    PSW = uint8_t((PSW & ~CY) | (EA & 0x0001));
    EA = uint16_t(EA >> 1);
}

void D::DSLL_EA()
{
    PSW = uint8_t((PSW & ~CY) | (EA >> 15));
    EA = uint16_t(EA << 1);
}

void D::DRLR_EA()
{
    const unsigned cy = PSW & CY;
    PSW = uint8_t((PSW & ~CY) | (EA & 0x0001));
    EA = uint16_t(cy << 15 | EA >> 1);
}

void D::DRLL_EA()
{
    const unsigned cy = PSW & CY;
    PSW = uint8_t((PSW & ~CY) | (EA >> 15));
    EA = uint16_t(EA << 1 | cy);
}

// ---- Flag skips, CLC, STC ---------------------------------------------------------------------------
void D::SK_NV() {}
void D::SK_CY() { if (PSW & CY) PSW |= SK; }
void D::SK_HC() { if (PSW & HC) PSW |= SK; }
void D::SK_Z() { if (PSW & Z) PSW |= SK; }
void D::SKN_NV() { PSW |= SK; }
void D::SKN_CY() { if (!(PSW & CY)) PSW |= SK; }
void D::SKN_HC() { if (!(PSW & HC)) PSW |= SK; }
void D::SKN_Z() { if (!(PSW & Z)) PSW |= SK; }
void D::CLC() { PSW &= uint8_t(~CY); }
void D::STC() { PSW |= CY; }

// ---- Interrupt-flag skips ---------------------------------------------------------------------------
// Each consumes the flag it tests, skip or not; clearing an IRR bit withdraws that request.
// The NMI forms test the level of the NMI input instead and consume nothing.
void D::SKIT_NMI() { if (NMI == 0) PSW |= SK; }
void D::SKNIT_NMI() { if (NMI != 0) PSW |= SK; }

#define FLAG_SKIPS(F, REG, BIT)                                      \
    void D::SKIT_##F()                                               \
    {                                                                \
        if (REG & BIT)                                               \
            PSW |= SK;                                               \
        REG &= uint16_t(~BIT);                                       \
    }                                                                \
    void D::SKNIT_##F()                                              \
    {                                                                \
        if (!(REG & BIT))                                            \
            PSW |= SK;                                               \
        REG &= uint16_t(~BIT);                                       \
    }

FLAG_SKIPS(FT0, IRR, INTFT0)
FLAG_SKIPS(FT1, IRR, INTFT1)
FLAG_SKIPS(F1, IRR, INTF1)
FLAG_SKIPS(F2, IRR, INTF2)
FLAG_SKIPS(FE0, IRR, INTFE0)
FLAG_SKIPS(FE1, IRR, INTFE1)
FLAG_SKIPS(FEIN, IRR, INTFEIN)
FLAG_SKIPS(FAD, IRR, INTFAD)
FLAG_SKIPS(FSR, IRR, INTFSR)
FLAG_SKIPS(FST, IRR, INTFST)
FLAG_SKIPS(ER, IRR, INTER)
FLAG_SKIPS(OV, IRR, INTOV)
FLAG_SKIPS(AN4, ITF, INTAN4)
FLAG_SKIPS(AN5, ITF, INTAN5)
FLAG_SKIPS(AN6, ITF, INTAN6)
FLAG_SKIPS(AN7, ITF, INTAN7)
FLAG_SKIPS(SB, ITF, INTSB)

#undef FLAG_SKIPS

// ---- Accumulator arithmetic (no flag changes) ---------------------------------------------------
void D::NEGA() { A = uint8_t(0 - A); }

void D::MUL_A() { EA = uint16_t(A * A); }
void D::MUL_B() { EA = uint16_t(A * B); }
void D::MUL_C() { EA = uint16_t(A * C); }

// Quotient to EA, remainder to the divisor register. A zero divisor takes EAL and leaves
// EA = 0xFFFF.
#define DIVIDE(R)                                                    \
    void D::DIV_##R()                                                \
    {                                                                \
        if (R == 0) {                                                \
            R = EAL();                                               \
            EA = 0xFFFF;                                             \
            return;                                                  \
        }                                                            \
        const uint16_t dividend = EA;                                \
        const uint8_t divisor = R;                                   \
        EA = uint16_t(dividend / divisor);                           \
        R = uint8_t(dividend % divisor);                             \
    }

DIVIDE(A)
DIVIDE(B)
DIVIDE(C)

#undef DIVIDE

// Digit rotates through A's low nibble and the byte at HL (read once, written once).
void D::RLD()
{
    const uint16_t hl = HL();
    const uint8_t m = RM(hl);
    WM(hl, uint8_t(m << 4 | (A & 0x0F)));
    A = uint8_t((A & 0xF0) | m >> 4);
}

void D::RRD()
{
    const uint16_t hl = HL();
    const uint8_t m = RM(hl);
    WM(hl, uint8_t(A << 4 | m >> 4));
    A = uint8_t((A & 0xF0) | (m & 0x0F));
}

// ---- Jumps through registers ------------------------------------------------------------------------
void D::JEA() { PC = EA; }

void D::CALB()
{
    push(uint8_t(PC >> 8));
    push(uint8_t(PC));
    PC = BC();
}

// ---- HLT and STOP -------------------------------------------------------------------------------------
// The engine spends halted time one state at a time until a request clears the flag.
void D::HLT() { halted = true; }

// STOP stays on itself for good: it spends the budget left (truncated toward zero to a
// multiple of 4, so possibly a negative amount that is given back) on the timers and moves
// PC back onto itself. Only a reset leaves it; interrupts are still taken after each pass
// and return to it.
//
// When a pass leaves 1 to 3 states and no interrupt is to be taken, the next pass follows at
// once and nets a fixed amount (its own states less what it gives back). That pass is taken
// here in the same call, so the timers only ever move forward in it; it leaves the budget
// and the timers exactly where the two passes would.
void D::STOP()
{
    PC = uint16_t(PC - 2);
    const int32_t spend = budget / 4 * 4;
    budget -= spend;
    handle_timers(spend);

    const bool interruptTaken = interruptRequested() && ((IRR & INTNMI) || IFF);
    if (budget > 0 && !interruptTaken) {
        const int32_t cycles = s_op48[0xBB].cycles;
        const int32_t again = cycles + (budget - cycles) / 4 * 4;
        budget -= again;
        handle_timers(again);
    }
}

// ---- Loads and stores of EA: EAL at the address, EAH at the address + 1 -----------------------
#define EA_AT(SUFFIX, ADDRESS, AFTER)                                \
    void D::LDEAX_##SUFFIX()                                         \
    {                                                                \
        const uint16_t address = ADDRESS;                            \
        const uint8_t lo = RM(address);                              \
        EA = uint16_t(lo | RM(uint16_t(address + 1)) << 8);          \
        AFTER;                                                       \
    }                                                                \
    void D::STEAX_##SUFFIX()                                         \
    {                                                                \
        const uint16_t address = ADDRESS;                            \
        WM(address, EAL());                                          \
        WM(uint16_t(address + 1), EAH());                            \
        AFTER;                                                       \
    }

EA_AT(D, DE(), (void)0)
EA_AT(H, HL(), (void)0)
EA_AT(Dp, DE(), setDE(uint16_t(address + 2)))
EA_AT(Hp, HL(), setHL(uint16_t(address + 2)))
EA_AT(D_xx, uint16_t(DE() + fetch()), (void)0)
EA_AT(H_A, uint16_t(HL() + A), (void)0)
EA_AT(H_B, uint16_t(HL() + B), (void)0)
EA_AT(H_EA, uint16_t(HL() + EA), (void)0)
EA_AT(H_xx, uint16_t(HL() + fetch()), (void)0)

#undef EA_AT

// TABLE: C and B from the two bytes after PC + A, PC being the next instruction's address.
void D::TABLE()
{
    const uint16_t n = uint16_t(PC + A);
    C = RM(uint16_t(n + 1));
    B = RM(uint16_t(n + 2));
}

// ---- EA and the event counter's registers -------------------------------------------------------
void D::DMOV_EA_ECNT() { EA = ECNT; }
void D::DMOV_EA_ECPT() { EA = ECPT; }
void D::DMOV_ETM0_EA() { ETM0 = EA; }
void D::DMOV_ETM1_EA() { ETM1 = EA; }

// ---- EXR: the whole alternate set -----------------------------------------------------------------
void D::EXR()
{
    EXA();
    EXX();
}

}  // namespace do909
