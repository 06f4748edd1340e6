// Main-page data instructions: register moves, pair operations and exchanges, immediate
// loads (with the L0/L1 string rule), loads and stores of A in every addressing mode,
// INR/DCR, working-area operations with an immediate, BIT, DAA and BLOCK.
//
// Operand bytes are read at PC, which the engine has moved past the opcode already.
#include "cpu/upd7810_alu.h"

#include <utility>

namespace do909 {

using D = upd7810_device;

// ---- Register moves ---------------------------------------------------------------------
void D::MOV_A_EAH() { A = EAH(); }
void D::MOV_A_EAL() { A = EAL(); }
void D::MOV_A_B() { A = B; }
void D::MOV_A_C() { A = C; }
void D::MOV_A_D() { A = D; }
void D::MOV_A_E() { A = E; }
void D::MOV_A_H() { A = H; }
void D::MOV_A_L() { A = L; }
void D::MOV_EAH_A() { EA = uint16_t((EA & 0x00FF) | A << 8); }
void D::MOV_EAL_A() { EA = uint16_t((EA & 0xFF00) | A); }
void D::MOV_B_A() { B = A; }
void D::MOV_C_A() { C = A; }
void D::MOV_D_A() { D = A; }
void D::MOV_E_A() { E = A; }
void D::MOV_H_A() { H = A; }
void D::MOV_L_A() { L = A; }

// ---- 16-bit pair operations --------------------------------------------------------------
void D::INX_SP() { ++SP; }
void D::DCX_SP() { --SP; }
void D::INX_BC() { setBC(uint16_t(BC() + 1)); }
void D::DCX_BC() { setBC(uint16_t(BC() - 1)); }
void D::INX_DE() { setDE(uint16_t(DE() + 1)); }
void D::DCX_DE() { setDE(uint16_t(DE() - 1)); }
void D::INX_HL() { setHL(uint16_t(HL() + 1)); }
void D::DCX_HL() { setHL(uint16_t(HL() - 1)); }
void D::INX_EA() { ++EA; }
void D::DCX_EA() { --EA; }

void D::LXI_S_w() { SP = fetchWord(); }
void D::LXI_B_w() { setBC(fetchWord()); }
void D::LXI_D_w() { setDE(fetchWord()); }
void D::LXI_EA_s() { EA = fetchWord(); }

// In a run of LXI H / MVI L only the first loads (L0 is kept between them by their masks).
void D::LXI_H_w()
{
    if (PSW & L0) {
        PC = uint16_t(PC + 2);
        return;
    }
    setHL(fetchWord());
    PSW |= L0;
}

void D::DMOV_EA_BC() { EA = BC(); }
void D::DMOV_EA_DE() { EA = DE(); }
void D::DMOV_EA_HL() { EA = HL(); }
void D::DMOV_BC_EA() { setBC(EA); }
void D::DMOV_DE_EA() { setDE(EA); }
void D::DMOV_HL_EA() { setHL(EA); }

// ---- Exchanges with the alternate set ------------------------------------------------------
void D::EXA()
{
    std::swap(EA, EA2);
    const uint16_t va = VA();
    setVA(VA2);
    VA2 = va;
}

void D::EXX()
{
    const uint16_t bc = BC(), de = DE(), hl = HL();
    setBC(BC2);
    setDE(DE2);
    setHL(HL2);
    BC2 = bc;
    DE2 = de;
    HL2 = hl;
}

void D::EXH()
{
    const uint16_t hl = HL();
    setHL(HL2);
    HL2 = hl;
}

// ---- Immediate loads -------------------------------------------------------------------------
void D::MVI_V_xx() { V = fetch(); }
void D::MVI_B_xx() { B = fetch(); }
void D::MVI_C_xx() { C = fetch(); }
void D::MVI_D_xx() { D = fetch(); }
void D::MVI_E_xx() { E = fetch(); }
void D::MVI_H_xx() { H = fetch(); }

// In a run of MVI A only the first loads (its mask keeps L1).
void D::MVI_A_xx()
{
    if (PSW & L1) {
        ++PC;
        return;
    }
    A = fetch();
    PSW |= L1;
}

void D::MVI_L_xx()
{
    if (PSW & L0) {
        ++PC;
        return;
    }
    L = fetch();
    PSW |= L0;
}

void D::MVIX_BC_xx() { WM(BC(), fetch()); }
void D::MVIX_DE_xx() { WM(DE(), fetch()); }
void D::MVIX_HL_xx() { WM(HL(), fetch()); }

void D::MVIW_wa_xx()
{
    const uint16_t address = workingArea(fetch());
    WM(address, fetch());
}

// ---- Loads and stores of A -------------------------------------------------------------------
void D::LDAW_wa() { A = RM(workingArea(fetch())); }
void D::STAW_wa() { WM(workingArea(fetch()), A); }

void D::LDAX_B() { A = RM(BC()); }
void D::LDAX_D() { A = RM(DE()); }
void D::LDAX_H() { A = RM(HL()); }
void D::LDAX_Dp() { const uint16_t p = DE(); A = RM(p); setDE(uint16_t(p + 1)); }
void D::LDAX_Hp() { const uint16_t p = HL(); A = RM(p); setHL(uint16_t(p + 1)); }
void D::LDAX_Dm() { const uint16_t p = DE(); A = RM(p); setDE(uint16_t(p - 1)); }
void D::LDAX_Hm() { const uint16_t p = HL(); A = RM(p); setHL(uint16_t(p - 1)); }
void D::LDAX_D_xx() { const uint8_t o = fetch(); A = RM(uint16_t(DE() + o)); }
void D::LDAX_H_A() { A = RM(uint16_t(HL() + A)); }
void D::LDAX_H_B() { A = RM(uint16_t(HL() + B)); }
void D::LDAX_H_EA() { A = RM(uint16_t(HL() + EA)); }
void D::LDAX_H_xx() { const uint8_t o = fetch(); A = RM(uint16_t(HL() + o)); }

void D::STAX_B() { WM(BC(), A); }
void D::STAX_D() { WM(DE(), A); }
void D::STAX_H() { WM(HL(), A); }
void D::STAX_Dp() { const uint16_t p = DE(); WM(p, A); setDE(uint16_t(p + 1)); }
void D::STAX_Hp() { const uint16_t p = HL(); WM(p, A); setHL(uint16_t(p + 1)); }
void D::STAX_Dm() { const uint16_t p = DE(); WM(p, A); setDE(uint16_t(p - 1)); }
void D::STAX_Hm() { const uint16_t p = HL(); WM(p, A); setHL(uint16_t(p - 1)); }
void D::STAX_D_xx() { const uint8_t o = fetch(); WM(uint16_t(DE() + o), A); }
void D::STAX_H_A() { WM(uint16_t(HL() + A), A); }
void D::STAX_H_B() { WM(uint16_t(HL() + B), A); }
void D::STAX_H_EA() { WM(uint16_t(HL() + EA), A); }
void D::STAX_H_xx() { const uint8_t o = fetch(); WM(uint16_t(HL() + o), A); }

// ---- Increments and decrements (CY is never changed) ----------------------------------------
void D::increment(uint8_t& d)
{
    const uint8_t t = uint8_t(d + 1);
    uint8_t f = PSW & ~(Z | HC);
    if (t == 0)
        f |= Z | SK;  // d was 0xFF
    if ((t & 15) < (d & 15))
        f |= HC;
    PSW = f;
    d = t;
}

void D::decrement(uint8_t& d)
{
    const uint8_t t = uint8_t(d - 1);
    uint8_t f = PSW & ~(Z | HC);
    if (t == 0)
        f |= Z;
    if (d == 0)
        f |= SK;
    if ((t & 15) > (d & 15))
        f |= HC;
    PSW = f;
    d = t;
}

void D::INR_A() { increment(A); }
void D::INR_B() { increment(B); }
void D::INR_C() { increment(C); }
void D::DCR_A() { decrement(A); }
void D::DCR_B() { decrement(B); }
void D::DCR_C() { decrement(C); }

void D::INRW_wa()
{
    const uint16_t address = workingArea(fetch());
    uint8_t d = RM(address);
    increment(d);
    WM(address, d);
}

void D::DCRW_wa()
{
    const uint16_t address = workingArea(fetch());
    uint8_t d = RM(address);
    decrement(d);
    WM(address, d);
}

// ---- Working-area operations with an immediate -----------------------------------------------
// Operand order: the working-area offset, then the immediate; then the byte is read.
#define WA_IMMEDIATE(name, op, writeBack)                  \
    void D::name()                                         \
    {                                                      \
        const uint16_t address = workingArea(fetch());     \
        const uint8_t s = fetch();                         \
        uint8_t d = RM(address);                           \
        alu8<Alu::op>(d, s);                               \
        if (writeBack)                                     \
            WM(address, d);                                \
    }

WA_IMMEDIATE(ANIW_wa_xx, ANA, true)
WA_IMMEDIATE(ORIW_wa_xx, ORA, true)
WA_IMMEDIATE(GTIW_wa_xx, GTA, false)
WA_IMMEDIATE(LTIW_wa_xx, LTA, false)
WA_IMMEDIATE(ONIW_wa_xx, ONA, false)
WA_IMMEDIATE(OFFIW_wa_xx, OFFA, false)
WA_IMMEDIATE(NEIW_wa_xx, NEA, false)
WA_IMMEDIATE(EQIW_wa_xx, EQA, false)

#undef WA_IMMEDIATE

// ---- Bit test ----------------------------------------------------------------------------------
#define BIT_WA(n)                                          \
    void D::BIT_##n##_wa()                                 \
    {                                                      \
        if (RM(workingArea(fetch())) & (1u << n))          \
            PSW |= SK;                                     \
    }

BIT_WA(0)
BIT_WA(1)
BIT_WA(2)
BIT_WA(3)
BIT_WA(4)
BIT_WA(5)
BIT_WA(6)
BIT_WA(7)

#undef BIT_WA

// ---- Decimal adjust ----------------------------------------------------------------------------
void D::DAA()
{
    const uint8_t lo = A & 15;
    const bool cy = PSW & CY;
    const bool hc = PSW & HC;
    uint8_t adj;
    if (!hc && lo <= 9)
        adj = (A >= 0xA0 || cy) ? 0x60 : 0x00;
    else if (!hc)
        adj = (A >= 0x90 || cy) ? 0x66 : 0x06;
    else if (lo <= 2)
        adj = (A >= 0xA0 || cy) ? 0x66 : 0x06;
    else
        adj = 0x00;

    const unsigned sum = unsigned(A) + adj;
    const uint8_t t = uint8_t(sum);
    uint8_t f = PSW & ~(Z | HC | CY);
    if (t == 0)
        f |= Z;
    if ((t & 15) < lo)
        f |= HC;
    if (cy || (adj != 0 && sum > 0xFF))
        f |= CY;
    PSW = f;
    A = t;
}

// ---- Block copy ----------------------------------------------------------------------------------
// One byte per execution; while C had not reached 0 the instruction fetches itself again,
// so interrupts are taken between bytes and the copy resumes after them.
void D::BLOCK()
{
    const uint16_t de = DE(), hl = HL();
    WM(de, RM(hl));
    setDE(uint16_t(de + 1));
    setHL(uint16_t(hl + 1));
    const uint8_t c = C;
    C = uint8_t(c - 1);
    if (c != 0) {
        PSW &= uint8_t(~CY);
        --PC;
    } else {
        PSW |= CY;
    }
}

}  // namespace do909
