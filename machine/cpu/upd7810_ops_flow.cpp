// Main-page control flow: jumps, calls, returns, the stack, EI/DI, the software interrupt,
// NOP and the seven prefix bytes that lead to the second-byte pages.
//
// The stack grows downward; a 16-bit value is pushed high byte first and popped low byte
// first. A call's return address is the byte after the whole call instruction.
#include "cpu/upd7810.h"

namespace do909 {

using D = upd7810_device;

void D::NOP() {}

// ---- Jumps --------------------------------------------------------------------------------------
void D::JMP_w() { PC = fetchWord(); }

// JR: the low six bits of the opcode are a displacement of -32 to +31 from the next byte.
void D::JR()
{
    const int d = (OP & 0x20) ? int(OP & 0x1F) - 32 : int(OP & 0x1F);
    PC = uint16_t(PC + d);
}

// JRE: the operand byte, less 256 when bit 0 of the opcode is set.
void D::JRE()
{
    const int operand = fetch();
    const int d = (OP & 1) ? operand - 256 : operand;
    PC = uint16_t(PC + d);
}

void D::JB() { PC = BC(); }

// ---- Calls --------------------------------------------------------------------------------------
void D::CALL_w()
{
    const uint16_t target = fetchWord();
    push(uint8_t(PC >> 8));
    push(uint8_t(PC));
    PC = target;
}

void D::CALF()
{
    const uint16_t target = uint16_t(0x0800 + ((OP & 7) << 8) + fetch());
    push(uint8_t(PC >> 8));
    push(uint8_t(PC));
    PC = target;
}

void D::CALT()
{
    push(uint8_t(PC >> 8));
    push(uint8_t(PC));
    const uint16_t entry = uint16_t(0x0080 + 2 * (OP & 0x1F));
    const uint8_t lo = RM(entry);
    PC = uint16_t(lo | RM(uint16_t(entry + 1)) << 8);
}

// ---- Returns ------------------------------------------------------------------------------------
void D::RET()
{
    const uint8_t lo = pop();
    PC = uint16_t(lo | pop() << 8);
}

void D::RETS()
{
    RET();
    PSW |= SK;
}

// Restores PSW as it was pushed; IFF is left to EI.
void D::RETI()
{
    RET();
    PSW = pop();
}

// ---- Stack ----------------------------------------------------------------------------------------
#define PUSH_POP(pair, getter, setter)                      \
    void D::PUSH_##pair()                                   \
    {                                                       \
        const uint16_t w = getter;                          \
        push(uint8_t(w >> 8));                              \
        push(uint8_t(w));                                   \
    }                                                       \
    void D::POP_##pair()                                    \
    {                                                       \
        const uint8_t lo = pop();                           \
        setter(uint16_t(lo | pop() << 8));                  \
    }

PUSH_POP(VA, VA(), setVA)
PUSH_POP(BC, BC(), setBC)
PUSH_POP(DE, DE(), setDE)
PUSH_POP(HL, HL(), setHL)

#undef PUSH_POP

void D::PUSH_EA()
{
    push(uint8_t(EA >> 8));
    push(uint8_t(EA));
}

void D::POP_EA()
{
    const uint8_t lo = pop();
    EA = uint16_t(lo | pop() << 8);
}

// ---- Interrupt control ------------------------------------------------------------------------------
// EI takes effect after the following instruction: the engine copies IFF_pending into IFF
// after each instruction's interrupt check.
void D::EI() { IFF_pending = 1; }

void D::DI() { IFF = IFF_pending = 0; }

// The software interrupt: the interrupt frame, then 0x0060. IFF and PSW are left as they are.
void D::SOFTI()
{
    push(PSW);
    push(uint8_t(PC >> 8));
    push(uint8_t(PC));
    PC = 0x0060;
}

// ---- Prefixes ---------------------------------------------------------------------------------------
void D::PRE_48() { prefix(s_op48); }
void D::PRE_4C() { prefix(s_op4C); }
void D::PRE_4D() { prefix(s_op4D); }
void D::PRE_60() { prefix(s_op60); }
void D::PRE_64() { prefix(s_op64); }
void D::PRE_70() { prefix(s_op70); }
void D::PRE_74() { prefix(s_op74); }

}  // namespace do909
