// The per-instruction peripheral step, inline for the execution loop. Only the core's own
// sources include this; everyone else calls handle_timers.
//
// Each part takes the common case here (no match, no wrap, nothing to toggle, no serial
// edge, no A/D result) and leaves everything else to its full algorithm in
// upd7810_timers.cpp, upd7810_serial.cpp and upd7810_adc.cpp.
#pragma once

#include "cpu/upd7810.h"

namespace do909 {

// The serial clock factor of SML bits 0-1: 1 (synchronous), 1, 16 or 64.
inline int serialClockFactor(uint8_t sml)
{
    constexpr int factors[4] = {1, 1, 16, 64};
    return factors[sml & 0x03];
}

// Half a bit of the internal serial clock (SMH bits 0-1 = 01: 128 states per factor unit,
// 10: 8 states), in states: the clock alternates transmit and receive edges at this spacing.
inline int serialHalfPeriod(uint8_t smh, uint8_t sml)
{
    return serialClockFactor(sml) * ((smh & 0x03) == 0x01 ? 64 : 4);
}

[[gnu::always_inline]] inline void upd7810_device::advancePeripherals(int states)
{
    // Timer 0 (TMM bit 4 holds it; bits 2-3: every 4 states, every 128, or not clocked).
    if (TMM & 0x10) {
        CNT0 = 0;
    } else if (!(TMM & 0x08)) {
        const int shift = (TMM & 0x04) ? 7 : 2;
        prescaler0 += states;
        if (const int counts = prescaler0 >> shift) {
            const int toMatch = uint8_t(TM0 - CNT0 - 1) + 1;  // 1 to 256
            if (counts < toMatch) {
                CNT0 = uint8_t(CNT0 + counts);
                prescaler0 -= counts << shift;
            } else {
                upd7810_handle_timer0(0, 1 << shift);
            }
        }
    }

    // Timer 1 (bit 7 holds it; bits 5-6: every 4 states, every 128, not clocked, or
    // counting timer 0's matches, which happens inside timer 0).
    if (TMM & 0x80) {
        CNT1 = 0;
    } else if (!(TMM & 0x40)) {
        const int shift = (TMM & 0x20) ? 7 : 2;
        prescaler1 += states;
        if (const int counts = prescaler1 >> shift) {
            const int toMatch = uint8_t(TM1 - CNT1 - 1) + 1;
            if (counts < toMatch) {
                CNT1 = uint8_t(CNT1 + counts);
                prescaler1 -= counts << shift;
            } else {
                upd7810_handle_timer1(0, 1 << shift);
            }
        }
    }

    // The flip-flop toggling once per state.
    if ((TMM & 0x03) == 0x02 && states > 0)
        toggleTOEveryState(states);

    // Event counter (ETMM bits 2-3 = 00 hold it at 0; bits 0-1 = 00 count every 4 states).
    if ((ETMM & 0x0C) == 0x00) {
        ECNT = 0;
    } else if ((ETMM & 0x03) == 0x00) {
        prescalerEC += states;
        if (const int counts = prescalerEC >> 2) {
            // Counts to the next value at which anything can happen: ETM0, ETM1, the wrap.
            // (Each distance is 1 to 65536.)
            const int d0 = uint16_t(ETM0 - ECNT - 1) + 1, d1 = uint16_t(ETM1 - ECNT - 1) + 1;
            const int dw = uint16_t(-ECNT - 1) + 1;
            if (counts < d0 && counts < d1 && counts < dw) {
                ECNT = uint16_t(ECNT + counts);
                prescalerEC &= 3;
            } else {
                handle_event_counter(0);
            }
        }
    } else if ((ETMM & 0x03) == 0x01) {
        handle_event_counter(states);
    }

    // Serial clock from the internal divider: the full step only once an edge is due.
    if (const int clock = SMH & 0x03; clock == 0x01 || clock == 0x02) {
        serialPrescaler += states;
        if (serialPrescaler >= serialHalfPeriod(SMH, SML))
            handle_serial_clock(0);
    }

    // A/D converter: counting only, until a restart, a sample or a result is due.
    if (const int count = int16_t(adCount) + states;
        ANM == previousANM && adSampleTaken && count <= int(adConversionTime)) [[likely]]
        adCount = uint16_t(count);
    else
        handle_adc(states);
}

}  // namespace do909
