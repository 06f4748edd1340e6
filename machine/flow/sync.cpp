// The sync clock and the sync key sequence.
#include "sync.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace do909::flow {

namespace {

// The caller may pass at most four bytes, the size of SyncEvent::bytes.
SyncEvent message (int offset, std::initializer_list<uint8_t> bytes)
{
    SyncEvent e;
    e.offset = offset;
    for (auto b : bytes)
        e.bytes[e.size++] = b;
    return e;
}

} // namespace

void SyncClock::plan (const HostPosition& host, bool synced, int n, double rate)
{
    heads = clocks = 0;
    length = n;
    if (! synced)
    {
        if (syncPlaying)
            head[heads++] = message (0, { 0xFC });
        syncPlaying = false;
        return;
    }

    const double bpm = std::isfinite (host.bpm) && host.bpm > 0 ? host.bpm : 120.0;
    // At 120 bpm and 48000 Hz this is 0.001, one clock every 1000 samples.
    perSample = bpm / 60.0 / rate * 24.0;

    // Without a position of the host's the clock runs on from where it was.
    const bool known = host.hasPpq && std::isfinite (host.ppq);
    start = known ? 24.0 * host.ppq : (syncPlaying ? expected : 0.0);

    // Clearing syncPlaying sends this same block through the start branch below, so a jump can
    // fill both entries of head: Stop, then Start or the new position.
    if (syncPlaying && std::abs (start - expected) > kJumpClocks)
    {
        head[heads++] = message (0, { 0xFC });
        syncPlaying = false;
    }

    const double end = start + n * perSample;
    expected = end;

    if (! syncPlaying)
    {
        if (start < 0)
        {
            // A count-in: nothing goes out until the position reaches 0.
            if (end <= 0)
                return;
            // The first sample at or after position 0. Setting lastClock to -1 then makes clock 0
            // the first one due.
            const int at = std::clamp (int (std::ceil (-start / perSample)), 0, n - 1);
            head[heads++] = message (at, { 0xFA });
            lastClock = -1;
        }
        else
        {
            const double ppq = start / 24.0;
            if (ppq < 1.0 / 48.0)
            {
                head[heads++] = message (0, { 0xFA });
            }
            else
            {
                // Song position counts sixteenths, four to a quarter: 2.5 quarters give 10. The
                // small term keeps a position just under a whole sixteenth from rounding down.
                const int p = int (std::floor (4.0 * ppq + 1e-6));
                head[heads++] = message (0, { 0xF2, uint8_t (p & 0x7F), uint8_t ((p >> 7) & 0x7F), 0xFB });
            }
            // The first clock is the first whole one at or after start: 60 leaves 59 here, so
            // clock 60 goes out.
            lastClock = std::ceil (start - 1e-6) - 1;
        }
        syncPlaying = true;
    }

    firstClock = lastClock + 1;
    // A clock exactly at end belongs to the next block.
    const double lastBelowEnd = std::ceil (end) - 1;   // the last whole clock before end
    double due = lastBelowEnd - firstClock + 1;
    if (due <= 0)
        return;
    const double cap = std::min (std::floor (n * perSample) + 2,
                                 std::floor (n * kWireBytesPerSecond / rate) + 1);
    clocks = int (std::min (due, cap));
    lastClock = lastBelowEnd;    // clocks beyond the cap are not owed later
}

SyncEvent SyncClock::event (int i) const
{
    if (i < heads)
        return head[i];
    const double k = firstClock + (i - heads);
    // The first sample not before the clock's time; an overdue clock is clamped to offset 0.
    const double at = std::ceil ((k - start) / perSample);
    return message (int (std::clamp (at, 0.0, double (length - 1))), { 0xF8 });
}

bool SyncKeys::step (bool hasProgram, int wanted, int mode, bool running, int n, double rate, Press& press)
{
    if (hasProgram && countdown <= 0 && mode != wanted && ! running)
    {
        // As n is at least 1, this runs out below and Shift goes down in this same block.
        countdown = 1;
        stepIndex = 0;
    }
    if (countdown <= 0)
        return false;
    // Waits end on block starts, and any overshoot is dropped because the next step sets countdown
    // afresh. At 48000 Hz, 40 ms is 1920 samples.
    countdown -= n;
    if (countdown > 0)
        return false;

    const double ms = rate / 1000.0;
    bool acted = true;
    switch (stepIndex)
    {
        case 0:  press = { kShift, true };     countdown = int (ms * 40);  break;
        case 1:  press = { kTapeSync, true };  countdown = int (ms * 60);  break;
        case 2:  press = { kTapeSync, false }; countdown = int (ms * 40);  break;
        case 3:  press = { kShift, false };    countdown = int (ms * 150); break;
        // The last wait is over: no key moves, and the next call may test the mode again.
        default: countdown = 0; acted = false; break;
    }
    ++stepIndex;
    return acted;
}

bool KeyReplay::push (Event e)
{
    if (count == kCapacity)
        return false;
    ring[(head + count) % kCapacity] = e;
    ++count;
    return true;
}

} // namespace do909::flow
