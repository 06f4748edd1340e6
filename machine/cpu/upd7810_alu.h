// The one rule set of the uPD7810's fifteen ALU operations, in 8 and 16 bits.
//
// d is the first operand and s the second; the nine modifying operations write their
// result t back to d, the four comparisons and the two bit tests write only flags. Every
// form of an operation (register, immediate, port, memory, working area, EA) goes through
// these templates, so the flags and the skip are the same everywhere.
//
//   ANA XRA ORA   t = d AND/XOR/OR s      Z                       never skips
//   ADD ADDNC     t = d + s               Z, CY carry, HC nibble  ADDNC skips when CY = 0
//   ADC           t = d + s + CY          Z, CY (kept when t = d), HC
//   SUB SUBNB     t = d - s               Z, CY borrow, HC nibble SUBNB skips when CY = 0
//   SBB           t = d - (s + CY)        Z, CY (kept when s + CY wraps to 0), HC
//   GTA           w = d - s - 1, wide     Z, CY, HC; no write     skips when CY = 0 (d > s)
//   LTA NEA EQA   t = d - s               as SUB; no write        CY = 1 / Z = 0 / Z = 1
//   ONA OFFA      t = d AND s             Z; no write             t != 0 / t = 0
//
// HC compares low nibbles ((t & 15) < (d & 15) after an addition, > after a subtraction),
// on 16 bits too. Only include this from the core's own sources.
#pragma once

#include <type_traits>

#include "cpu/upd7810.h"

namespace do909 {

// One rule set for both widths; W is wide enough to hold GTA's borrow below zero.
template <upd7810_device::Alu op, typename T>
inline void upd7810_device::alu(T& d, T s)
{
    using W = std::conditional_t<sizeof(T) == 1, uint16_t, uint32_t>;
    constexpr uint8_t ZCH = Z | CY | HC;
    const uint32_t dv = d;
    if constexpr (op == Alu::ANA || op == Alu::XRA || op == Alu::ORA || op == Alu::ONA || op == Alu::OFFA) {
        T t;
        if constexpr (op == Alu::XRA) t = T(dv ^ s);
        else if constexpr (op == Alu::ORA) t = T(dv | s);
        else t = T(dv & s);
        PSW = uint8_t((PSW & ~Z) | (t == 0 ? Z : 0));
        if constexpr (op == Alu::ONA) { if (t != 0) PSW |= SK; }
        if constexpr (op == Alu::OFFA) { if (t == 0) PSW |= SK; }
        if constexpr (op == Alu::ANA || op == Alu::XRA || op == Alu::ORA) d = t;
    } else if constexpr (op == Alu::ADD || op == Alu::ADDNC) {
        const T t = T(dv + s);
        uint8_t f = PSW & ~ZCH;
        if (t == 0) f |= Z;
        if (s != 0 && t < dv) f |= CY;
        if ((t & 15) < (dv & 15)) f |= HC;
        if constexpr (op == Alu::ADDNC) { if (!(f & CY)) f |= SK; }
        PSW = f;
        d = t;
    } else if constexpr (op == Alu::ADC) {
        const T t = T(dv + s + (PSW & CY));
        uint8_t f = PSW & ~(Z | HC);
        if (t == 0) f |= Z;
        if (t != dv) f = uint8_t((f & ~CY) | (t < dv ? CY : 0));
        if ((t & 15) < (dv & 15)) f |= HC;
        PSW = f;
        d = t;
    } else if constexpr (op == Alu::SBB) {
        const T u = T(s + (PSW & CY));
        const T t = T(dv - u);
        uint8_t f = PSW & ~(Z | HC);
        if (t == 0) f |= Z;
        if (u != 0) f = uint8_t((f & ~CY) | (dv < u ? CY : 0));
        if ((t & 15) > (dv & 15)) f |= HC;
        PSW = f;
        d = t;
    } else if constexpr (op == Alu::GTA) {
        const W w = W(dv - s - 1);
        uint8_t f = PSW & ~ZCH;
        if (w == 0) f |= Z;
        if (w > dv) f |= CY;
        if ((w & 15) > (dv & 15)) f |= HC;
        if (!(f & CY)) f |= SK;
        PSW = f;
    } else {  // SUB, SUBNB, LTA, NEA, EQA
        const T t = T(dv - s);
        uint8_t f = PSW & ~ZCH;
        if (t == 0) f |= Z;
        if (s != 0 && dv < s) f |= CY;
        if ((t & 15) > (dv & 15)) f |= HC;
        if constexpr (op == Alu::SUBNB) { if (!(f & CY)) f |= SK; }
        if constexpr (op == Alu::LTA) { if (f & CY) f |= SK; }
        if constexpr (op == Alu::NEA) { if (!(f & Z)) f |= SK; }
        if constexpr (op == Alu::EQA) { if (f & Z) f |= SK; }
        PSW = f;
        if constexpr (op == Alu::SUB || op == Alu::SUBNB) d = t;
    }
}

template <upd7810_device::Alu op>
inline void upd7810_device::alu8(uint8_t& d, uint8_t s) { alu<op, uint8_t>(d, s); }

template <upd7810_device::Alu op>
inline void upd7810_device::alu16(uint16_t& d, uint16_t s) { alu<op, uint16_t>(d, s); }

}  // namespace do909
