// Interrupt acceptance, the two 8-bit timers with the TO flip-flop, the 16-bit event
// counter with its outputs CO0/CO1, and the EOM output control.
//
// Every count jumps straight over a stretch in which no match or wrap can fall, and steps
// only across events, so any split of a span of states into calls gives the same state as
// calling once per state. The common case of each step is inline in upd7810_peripherals.h.
#include "cpu/upd7810_peripherals.h"

#include <algorithm>
#include <bit>

namespace do909 {

void upd7810_device::upd7810_take_irq()
{
    const uint16_t masked = uint16_t((MKL & 0xFE) | (MKH & 0x07) << 8);
    const uint16_t requests = IRR & ~masked & 0x07FF;
    if (requests == 0)
        return;

    // Priority follows the bit order: NMI, FT0, FT1, F1, F2, FE0, FE1, FEIN, FAD, FSR, FST.
    const int bit = std::countr_zero(requests);
    halted = false;
    if (bit != 0 && IFF == 0)
        return;

    push(PSW);
    push(uint8_t(PC >> 8));
    push(uint8_t(PC));
    IFF = IFF_pending = 0;

    uint16_t vector;
    if (bit == 0) {
        IRR &= uint16_t(~INTNMI);
        vector = 0x0004;
    } else {
        // Two sources share each vector. Acceptance clears the request only while the other
        // source of the pair is masked; with both enabled the routine must find and clear it.
        const int partner = (bit & 1) ? bit + 1 : bit - 1;
        if (masked & (1u << partner))
            IRR &= uint16_t(~(1u << bit));
        vector = uint16_t(((bit + 1) >> 1) * 8);
    }
    PSW &= uint8_t(~(SK | L1 | L0));
    PC = vector;

    handle_timers(16);
    budget -= 16;
}

namespace {

// Takes a counter that counts every 1 << shift states back by `states`, but not past its
// last return to 0 (a match): what happened there has been seen and stays.
void rewindCounter(uint8_t& count, int& prescaler, int shift, int states)
{
    const int position = std::max((count << shift) + prescaler - states, 0);
    count = uint8_t(position >> shift);
    prescaler = position & ((1 << shift) - 1);
}

// A negative span takes the counters back, so that a span given back after it was spent (see
// STOP) leaves them where the net span would have. The stretch taken back must end now and
// no instruction may have run inside it. It is exact unless the stretch holds an event (a
// timer match, an event-counter match or wrap): a counter goes back only to its latest
// event, which has had its effects. The serial clock and the A/D converter lower their
// counts (an edge or result inside the stretch stays; the next one comes that much later).
void rewindTimers(upd7810_device& c, int states)
{
    c.handle_serial_clock(-states);
    c.handle_adc(-states);

    if (!(c.TMM & 0x10) && !(c.TMM & 0x08))
        rewindCounter(c.CNT0, c.prescaler0, (c.TMM & 0x04) ? 7 : 2, states);
    if (!(c.TMM & 0x80) && !(c.TMM & 0x40))
        rewindCounter(c.CNT1, c.prescaler1, (c.TMM & 0x20) ? 7 : 2, states);
    if ((c.TMM & 0x03) == 0x02 && (states & 1))
        c.upd7810_to_output_change(c.TO ^ 1);

    const int clock = c.ETMM & 0x03;
    if ((c.ETMM & 0x0C) == 0x00 || !(clock == 0x00 || (clock == 0x01 && c.CI)))
        return;
    const int prescaler = c.prescalerEC - states;
    if (prescaler >= 0) {
        c.prescalerEC = prescaler;
        return;
    }
    // The counts taken back reached ECNT, ECNT - 1, ... ECNT - (ticks - 1); stop at the
    // latest of them that was an event.
    const int ticks = (3 - prescaler) / 4;
    int back = ticks;
    for (const uint16_t event : {c.ETM0, c.ETM1, uint16_t(0)})
        back = std::min(back, int(uint16_t(c.ECNT - event)));
    if (back < ticks) {
        c.ECNT = uint16_t(c.ECNT - back);
        c.prescalerEC = 0;
    } else {
        c.ECNT = uint16_t(c.ECNT - ticks);
        c.prescalerEC = prescaler + 4 * ticks;
    }
}

}  // namespace

void upd7810_device::handle_timers(int states)
{
    if (states < 0) [[unlikely]] {
        rewindTimers(*this, -states);
        return;
    }
    advancePeripherals(states);
}

void upd7810_device::toggleTOEveryState(int states)
{
    // Nobody sees the single toggles: only the final level matters.
    if (!toOut && (SMH & 0x03) != 0x00 && !(MCC & 0x10)) {
        TO ^= states & 1;
        return;
    }
    for (int i = 0; i < states; ++i)
        toggleTO();
}

// The divisors are 4 and 128: counts are taken with shifts.
void upd7810_device::upd7810_handle_timer0(int states, int divisor)
{
    prescaler0 += states;
    if (prescaler0 < divisor)
        return;
    const int shift = divisor == 4 ? 2 : 7;
    while (prescaler0 >= divisor) {
        const int counts = prescaler0 >> shift;
        int toMatch = uint8_t(TM0 - CNT0);
        if (toMatch == 0)
            toMatch = 256;
        if (counts < toMatch) {
            CNT0 = uint8_t(CNT0 + counts);
            prescaler0 -= counts << shift;
            return;
        }
        // Count up to the match and handle it.
        prescaler0 -= toMatch << shift;
        CNT0 = 0;
        IRR |= INTFT0;
        if ((TMM & 0x03) == 0x00)
            toggleTO();
        if ((TMM & 0xE0) == 0x60) {
            CNT1 = uint8_t(CNT1 + 1);
            if (CNT1 == TM1) {
                CNT1 = 0;
                IRR |= INTFT1;
                if ((TMM & 0x03) == 0x01)
                    toggleTO();
            }
        }
    }
}

void upd7810_device::upd7810_handle_timer1(int states, int divisor)
{
    prescaler1 += states;
    if (prescaler1 < divisor)
        return;
    const int shift = divisor == 4 ? 2 : 7;
    while (prescaler1 >= divisor) {
        const int counts = prescaler1 >> shift;
        int toMatch = uint8_t(TM1 - CNT1);
        if (toMatch == 0)
            toMatch = 256;
        if (counts < toMatch) {
            CNT1 = uint8_t(CNT1 + counts);
            prescaler1 -= counts << shift;
            return;
        }
        prescaler1 -= toMatch << shift;
        CNT1 = 0;
        IRR |= INTFT1;
        if ((TMM & 0x03) == 0x01)
            toggleTO();
    }
}

void upd7810_device::upd7810_to_output_change(int level)
{
    if ((SMH & 0x03) == 0x00 && level != TO)
        upd7810_sio_clock_from_to();
    TO = level;
    if (toOut)
        toOut(TO);
    if (MCC & 0x10)
        write_pc(portOutputLatch[PORTC]);
}

void upd7810_device::outputCO0()
{
    CO0 = LV0;
    if (EOM & 0x02)
        LV0 ^= 1;
    if (co0Out)
        co0Out(CO0);
    if (MCC & 0x40)
        write_pc(portOutputLatch[PORTC]);
}

void upd7810_device::outputCO1()
{
    CO1 = LV1;
    if (EOM & 0x20)
        LV1 ^= 1;
    if (co1Out)
        co1Out(CO1);
    if (MCC & 0x80)
        write_pc(portOutputLatch[PORTC]);
}

void upd7810_device::handle_event_counter(int states)
{
    if ((ETMM & 0x0C) == 0x00) {
        ECNT = 0;
        return;
    }
    const int clock = ETMM & 0x03;
    if (!(clock == 0x00 || (clock == 0x01 && CI)))
        return;

    prescalerEC += states;
    while (prescalerEC >= 4) {
        const int counts = prescalerEC / 4;
        // Counts to the next value at which anything can happen: ETM0, ETM1 or the wrap to 0.
        auto distance = [this](uint16_t x) {
            const int d = uint16_t(x - ECNT);
            return d == 0 ? 65536 : d;
        };
        const int toEvent = std::min({distance(ETM0), distance(ETM1), distance(0)});
        if (counts < toEvent) {
            ECNT = uint16_t(ECNT + counts);
            prescalerEC -= counts * 4;
            return;
        }

        prescalerEC -= toEvent * 4;
        ECNT = uint16_t(ECNT + toEvent);
        const bool at0 = ECNT == ETM0;
        const bool at1 = ECNT == ETM1;
        if (at0)
            IRR |= INTFE0;
        if (at1)
            IRR |= INTFE1;

        const int co0Mode = (ETMM >> 4) & 0x03;
        if (co0Mode != 0x01 && (co0Mode == 0x03 ? (at0 || at1) : at0))
            outputCO0();
        const int co1Mode = (ETMM >> 6) & 0x03;
        if (co1Mode != 0x01 && (co1Mode == 0x03 ? (at0 || at1) : at1))
            outputCO1();

        const int clear = ETMM & 0x0C;
        if (clear == 0x0C && at1)
            ECNT = 0;
        else if (clear == 0x04 && ECNT == 0)
            IRR |= INTOV;
    }
}

void upd7810_device::upd7810_write_EOM()
{
    if ((EOM & 0x0C) == 0x04) {
        LV0 = 0;
        EOM &= uint8_t(~0x0C);
    } else if ((EOM & 0x0C) == 0x08) {
        LV0 = 1;
        EOM &= uint8_t(~0x0C);
    }
    if (EOM & 0x01) {
        outputCO0();
        EOM &= uint8_t(~0x01);
    }
    if ((EOM & 0xC0) == 0x40) {
        LV1 = 0;
        EOM &= uint8_t(~0xC0);
    } else if ((EOM & 0xC0) == 0x80) {
        LV1 = 1;
        EOM &= uint8_t(~0xC0);
    }
    if (EOM & 0x10) {
        outputCO1();
        EOM &= uint8_t(~0x10);
    }
}

}  // namespace do909
