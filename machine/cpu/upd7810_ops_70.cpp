// Page 70: register pairs and single registers loaded from and stored at a 16-bit address
// given in the instruction (low byte first), EA plus or minus A, B or C, and the fifteen
// ALU operations between A and the byte a pair points at, with optional post-increment or
// post-decrement of the pair (ANAX ... EQAX).
//
// Every byte goes through the memory rule on its own, so the two halves of a pair at 0xFEFF
// or 0xFFFF may land one in internal RAM and one on the bus. Addresses wrap at 64 KB.
#include "cpu/upd7810_alu.h"

namespace do909 {

using D = upd7810_device;

// ---- Pairs at an address: low half first, then the high half at the address + 1 ------------
#define PAIR_AT(store, load, getter, setter)                 \
    void D::store()                                          \
    {                                                        \
        const uint16_t address = fetchWord();                \
        const uint16_t w = getter;                           \
        WM(address, uint8_t(w));                             \
        WM(uint16_t(address + 1), uint8_t(w >> 8));          \
    }                                                        \
    void D::load()                                           \
    {                                                        \
        const uint16_t address = fetchWord();                \
        const uint8_t lo = RM(address);                      \
        setter(uint16_t(lo | RM(uint16_t(address + 1)) << 8)); \
    }

PAIR_AT(SSPD_w, LSPD_w, SP, SP =)
PAIR_AT(SBCD_w, LBCD_w, BC(), setBC)
PAIR_AT(SDED_w, LDED_w, DE(), setDE)
PAIR_AT(SHLD_w, LHLD_w, HL(), setHL)

#undef PAIR_AT

// ---- EA with an 8-bit register (unsigned) -----------------------------------------------------
void D::EADD_EA_A() { alu16<Alu::ADD>(EA, A); }
void D::EADD_EA_B() { alu16<Alu::ADD>(EA, B); }
void D::EADD_EA_C() { alu16<Alu::ADD>(EA, C); }
void D::ESUB_EA_A() { alu16<Alu::SUB>(EA, A); }
void D::ESUB_EA_B() { alu16<Alu::SUB>(EA, B); }
void D::ESUB_EA_C() { alu16<Alu::SUB>(EA, C); }

// ---- A register at an address ------------------------------------------------------------------
#define BYTE_AT(R)                                       \
    void D::MOV_##R##_w() { R = RM(fetchWord()); }       \
    void D::MOV_w_##R() { WM(fetchWord(), R); }

BYTE_AT(V)
BYTE_AT(A)
BYTE_AT(B)
BYTE_AT(C)
BYTE_AT(D)
BYTE_AT(E)
BYTE_AT(H)
BYTE_AT(L)

#undef BYTE_AT

// ---- A with the byte a pair points at ------------------------------------------------------------
// The pair steps after the access whatever the operation, the tests included.
#define MEMORY_OPS(NAME, op)                                                              \
    void D::NAME##_B() { alu8<Alu::op>(A, RM(BC())); }                                    \
    void D::NAME##_D() { alu8<Alu::op>(A, RM(DE())); }                                    \
    void D::NAME##_H() { alu8<Alu::op>(A, RM(HL())); }                                    \
    void D::NAME##_Dp()                                                                   \
    {                                                                                     \
        const uint16_t de = DE();                                                         \
        alu8<Alu::op>(A, RM(de));                                                         \
        setDE(uint16_t(de + 1));                                                          \
    }                                                                                     \
    void D::NAME##_Hp()                                                                   \
    {                                                                                     \
        const uint16_t hl = HL();                                                         \
        alu8<Alu::op>(A, RM(hl));                                                         \
        setHL(uint16_t(hl + 1));                                                          \
    }                                                                                     \
    void D::NAME##_Dm()                                                                   \
    {                                                                                     \
        const uint16_t de = DE();                                                         \
        alu8<Alu::op>(A, RM(de));                                                         \
        setDE(uint16_t(de - 1));                                                          \
    }                                                                                     \
    void D::NAME##_Hm()                                                                   \
    {                                                                                     \
        const uint16_t hl = HL();                                                         \
        alu8<Alu::op>(A, RM(hl));                                                         \
        setHL(uint16_t(hl - 1));                                                          \
    }

MEMORY_OPS(ANAX, ANA)
MEMORY_OPS(XRAX, XRA)
MEMORY_OPS(ORAX, ORA)
MEMORY_OPS(ADDNCX, ADDNC)
MEMORY_OPS(GTAX, GTA)
MEMORY_OPS(SUBNBX, SUBNB)
MEMORY_OPS(LTAX, LTA)
MEMORY_OPS(ADDX, ADD)
MEMORY_OPS(ONAX, ONA)
MEMORY_OPS(ADCX, ADC)
MEMORY_OPS(OFFAX, OFFA)
MEMORY_OPS(SUBX, SUB)
MEMORY_OPS(NEAX, NEA)
MEMORY_OPS(SBBX, SBB)
MEMORY_OPS(EQAX, EQA)

#undef MEMORY_OPS

}  // namespace do909
