// The crash, ride and hi-hat generators and their band-limited lines (cymbals.h). The
// cymbal clock's timing and the tune interpolation are in clock_timing.cpp.
#include "board/cymbals.h"
#include "board/kaiser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace do909 {

namespace {

using kaiser::kPi;
using kaiser::besselI0;

// A clock edge interval is never taken shorter than this: a broken timing can then not
// keep a sample busy with an endless run of edges.
constexpr double kShortestInterval = 1e-7;

double interval (double seconds)
{
    // A NaN fails the comparison and also gives the minimum. At 48 kHz the limit means at most
    // about 209 edges in a sample.
    return seconds > kShortestInterval ? seconds : kShortestInterval;
}

void checkRate (double hz)
{
    // Throws before the caller has stored anything, so the former rate and period stay in force.
    if (! (hz > 0.0) || ! std::isfinite (hz))
        throw std::invalid_argument ("a sample generator's rate must be a positive finite number");
}

template <size_t Size>
bool copyRom (std::array<uint8_t, Size>& rom, const uint8_t* bytes, size_t length)
{
    // The fill comes first, so a missing or wrongly sized image replaces the old contents with a
    // constant level instead of leaving them.
    rom.fill (0x80);
    if (bytes == nullptr || length != Size)
        return false;
    std::memcpy (rom.data(), bytes, Size);
    return true;
}

} // namespace

// ---- Band-limited lines --------------------------------------------------------------

template <int32_t N>
void BandLimitedLines<N>::buildTable()
{
    // g(x) = w(x) s(x) on x = -8..8 (256 points per sample): a Kaiser window (beta 9)
    // times a low-pass at 0.9 times the Nyquist frequency; its running integral by the
    // trapezoid rule, normalised to end at 1, is the step.
    const double i0beta = besselI0 (9.0);
    auto g = [i0beta] (double x) {
        const double r = x / 8.0;
        const double w = besselI0 (9.0 * std::sqrt (std::max (0.0, 1.0 - r * r))) / i0beta;
        const double arg = 0.9 * kPi * x;
        // At x = 0 the quotient would be 0 / 0; its limit is 0.9.
        const double s = std::fabs (arg) < 1e-12 ? 0.9 : 0.9 * std::sin (arg) / arg;
        return w * s;
    };
    table[0] = 0.0;
    double previous = g (-8.0);
    for (int32_t i = 1; i <= kTableSteps; ++i)
    {
        const double gi = g (i / 256.0 - 8.0);
        table[size_t (i)] = table[size_t (i - 1)] + (previous + gi) / 2.0 / 256.0;
        previous = gi;
    }
    // Copied out before the loop, which divides the last entry as well. That entry must end at
    // exactly 1, because stepLine hands over from the table to the full step size.
    const double total = table[kTableSteps];
    for (auto& v : table)
        v /= total;
    kernel = 16;
}

template <int32_t N>
void BandLimitedLines<N>::resetLines (const double* levels)
{
    // A line has three values: the level it is heading for, the part whose steps have fully
    // passed, and the last output. With no step under way all three agree.
    for (int32_t line = 0; line < N; ++line)
    {
        level[size_t (line)] = levels[line];
        settledPart[size_t (line)] = levels[line];
        out[size_t (line)] = levels[line];
    }
    for (auto& row : residual)
        row.fill (0.0);
    for (auto& row : delayed)
        row.fill (0.0);
    slot = 0;
    settled = true;
    quiet = 1048576;
}

template <int32_t N>
double BandLimitedLines<N>::stepResponse (double u) const
{
    // Linear interpolation between table entries: u = 1/512 gives 0.5, halfway between entries 0
    // and 1. The index stops one short of the end because j + 1 is read too.
    const double scaled = 256.0 * u;
    const int32_t j = std::min<int32_t> (kTableSteps - 1, int32_t (std::floor (scaled)));
    return table[size_t (j)] + (scaled - j) * (table[size_t (j + 1)] - table[size_t (j)]);
}

template <int32_t N>
void BandLimitedLines<N>::stepLine (int32_t line, double size, double t, double period)
{
    // Spreads one step over the coming samples. Contributions are added to the ring, so steps that
    // overlap on a line simply sum. The time t must lie within the current sample.
    level[size_t (line)] += size;
    settled = false;
    quiet = 0;
    // The response is sampled at the end of each sample: u0 samples after the step in the
    // current one, then one more per sample.
    const double u0 = 1.0 - t / period;
    int32_t written = 0;
    // A step a quarter into the sample has u0 = 0.75, so k = 0..15 covers u = 0.75 to 15.75. At t
    // = 0 one entry fewer fits.
    for (int32_t k = 0; k <= 30; ++k)
    {
        const double u = k + u0;
        if (! (u < kernel))
            break;
        residual[size_t ((slot + k) % kRing)][size_t (line)] += size * stepResponse (u);
        ++written;
    }
    // The slot after the last partial value takes over the whole step for good. The ring therefore
    // needs room for the current slot and 16 more, or this would wrap onto the present sample.
    delayed[size_t ((slot + written) % kRing)][size_t (line)] += size;
}

template <int32_t N>
void BandLimitedLines<N>::stepBits (int32_t first, int32_t count, uint32_t before, uint32_t after, double t,
                                    double period)
{
    // Unchanged bits get no step. Going from binary 0101 to 0110 sends -5 V to the first line and
    // +5 V to the second.
    const uint32_t changed = before ^ after;
    for (int32_t bit = 0; bit < count; ++bit)
        if ((changed >> bit) & 1)
            stepLine (first + bit, (after >> bit) & 1 ? 5.0 : -5.0, t, period);
}

template <int32_t N>
void BandLimitedLines<N>::resetToData (uint32_t data)
{
    // Lines from the seventh on start at 0 V, which the callers' reset state has to match.
    double levels[N] = {};
    for (int32_t bit = 0; bit < 6; ++bit)
        levels[bit] = (data >> bit) & 1 ? 5.0 : 0.0;
    resetLines (levels);
}

template <int32_t N>
const double* BandLimitedLines<N>::produce()
{
    // Each slot is cleared once used, since the ring comes round to it again and stepLine adds to
    // whatever is there.
    auto& due = delayed[size_t (slot)];
    auto& now = residual[size_t (slot)];
    for (size_t line = 0; line < size_t (N); ++line)
    {
        settledPart[line] += due[line];
        due[line] = 0.0;
        out[line] = settledPart[line] + now[line];
        now[line] = 0.0;
    }
    slot = (slot + 1) % kRing;
    if (! settled)
    {
        // The last delayed part of a step arrives by the 17th call and this becomes true on the
        // 18th. Copying the level then removes the rounding error left by the many additions.
        const bool passed = quiet > kernel;
        ++quiet;
        if (passed)
        {
            settledPart = level;
            settled = true;
        }
    }
    return out.data();
}

// The member bodies live in this source file, so the sizes used elsewhere must be instantiated
// here: six data lines, six envelope lines and a run line, or six data lines and a run line.
template class BandLimitedLines<13>;
template class BandLimitedLines<7>;

// ---- Cymbal --------------------------------------------------------------------------

Cymbal::Cymbal()
{
    // The ROM must be filled before reset, which reads its last byte for the starting level.
    rom.fill (0x80);
    buildTable();
    reset();
}

bool Cymbal::setRom (const uint8_t* bytes, size_t length)
{
    // The data lines keep the old sample until the next latch or reset.
    return copyRom (rom, bytes, length);
}

void Cymbal::setRate (double hz)
{
    checkRate (hz);
    rate = hz;
    period = 1.0 / hz;
}

void Cymbal::setSmoothing (Smoothing mode)
{
    smoothing = mode;
}

void Cymbal::reset()
{
    // Bit 15 set is the stopped state, and bits 9 to 14 are zero, in agreement with the envelope
    // lines that resetToData puts at 0 V.
    counter = 0x8000;
    address = 0x7fff;
    running = false;
    clockOn = false;
    nextIsA = true;
    edgeIndex = 4;
    startTime = nextEdge = now = 0.0;
    resetEnd = -1.0;
    flipA = flipB = false;
    pendingCount = 0;
    data = uint32_t (rom[0x7fff]) >> 2;
    resetToData (data);
}

void Cymbal::start (double time)
{
    // A start that finds the queue full is dropped. Otherwise it is inserted in time order behind
    // equal times; times count in seconds from the beginning of the next sample, and later ones
    // wait in the queue.
    if (pendingCount >= kMaxPending)
        return;
    const double t = std::max (time, 0.0);
    int32_t i = pendingCount++;
    while (i > 0 && pending[size_t (i - 1)] > t)
    {
        pending[size_t (i)] = pending[size_t (i - 1)];
        --i;
    }
    pending[size_t (i)] = t;
}

const double* Cymbal::step()
{
    const double p = period;
    for (;;)
    {
        // Takes the earliest event until none is left inside the sample. With a period of 20 us,
        // an edge at 5 us is handled before a start at 8 us; at equal times the start goes first.
        // An event at exactly the period belongs to the next sample.
        const bool startHere = pendingCount > 0 && pending[0] < p;
        const double s = startHere ? pending[0] : p;
        if (clockOn && nextEdge < s)
        {
            now = std::max (nextEdge, 0.0);
            handleEdge();
        }
        else if (startHere)
        {
            now = std::max (pending[0], 0.0);
            for (int32_t i = 1; i < pendingCount; ++i)
                pending[size_t (i - 1)] = pending[size_t (i)];
            --pendingCount;
            handleStart();
        }
        else
            break;
    }
    // All times are kept relative to the current sample, so they move back by one period here and
    // do not lose precision over a long run.
    startTime -= p;
    nextEdge -= p;
    resetEnd -= p;
    for (int32_t i = 0; i < pendingCount; ++i)
        pending[size_t (i)] -= p;
    return produce();
}

void Cymbal::envelopeSteps (uint32_t before, uint32_t after)
{
    stepBits (6, 6, before >> 9, after >> 9, now, period);
}

void Cymbal::handleStart()
{
    // Clearing both flip-flops ends the state in which both are set, and that is what latches a
    // sample, just as in handleEdge.
    if (flipA && flipB)
        latch();
    flipA = flipB = false;
    envelopeSteps (counter, 0);
    counter = 0;
    resetEnd = now + timing.resetTime;
    // A retrigger during a run restarts the count but leaves the oscillator's phase alone. From
    // rest, the start-up times of the current tuning apply.
    if (! running)
    {
        running = true;
        stepLine (12, 5.0, now, period);
        clockOn = true;
        startTime = now;
        edgeIndex = 0;
        nextIsA = timing.firstIsA;
        nextEdge = now + timing.first;
    }
}

void Cymbal::handleEdge()
{
    const bool a = nextIsA;
    nextIsA = ! a;
    // The second to fourth edges are placed from the start time, not from the edge before, so that
    // start-up irregularities are kept. From the fourth edge on the steady intervals take over.
    if (edgeIndex < 3)
    {
        const double early[3] = { timing.second, timing.third, timing.fourth };
        nextEdge = startTime + early[edgeIndex];
        ++edgeIndex;
    }
    else
    {
        edgeIndex = 4;
        nextEdge += interval (a ? timing.afterA : timing.afterB);
    }
    // Tested after the next edge has been scheduled, so the oscillator keeps running while the
    // count is held.
    if (resetEnd > now)
        return;  // the counters are held in reset
    // Edges b, a, b, a from a cleared state set flipA and take the address, set flipB, clear flipA
    // with a latch and a count, then clear flipB. One sample thus takes two clock periods. The
    // latch uses the stored address, which the count does not alter.
    if (flipA)
    {
        if (a)
        {
            const bool wasSet = flipB;
            flipB = ! flipB;
            if (wasSet)
                latch();
        }
        else
        {
            flipA = false;
            if (flipB)
                latch();
            clockCounter();
        }
    }
    else if (a)
        flipB = ! flipB;
    else
    {
        flipA = true;
        address = counter & 0x7fff;
    }
}

void Cymbal::latch()
{
    const uint32_t value = uint32_t (rom[address & 0x7fff]) >> 2;
    stepBits (0, 6, data, value, now, period);
    data = value;
}

void Cymbal::clockCounter()
{
    const uint32_t before = counter;
    counter = (counter + 1) & 0xffff;
    envelopeSteps (before, counter);
    // After 32768 counts the whole ROM has been played. Clearing clockOn also makes step ignore
    // the edge already scheduled.
    if (counter & 0x8000)
    {
        running = false;
        clockOn = false;
        stepLine (12, -5.0, now, period);
    }
}

// ---- Hi-hat --------------------------------------------------------------------------

HiHat::HiHat()
{
    rom.fill (0x80);
    buildTable();
    resetToData (0);
}

bool HiHat::setRom (const uint8_t* bytes, size_t length)
{
    return copyRom (rom, bytes, length);
}

void HiHat::setRate (double hz)
{
    checkRate (hz);
    rate = hz;
    period = 1.0 / hz;
}

void HiHat::setSmoothing (Smoothing mode)
{
    smoothing = mode;
    // The step table is symmetric and reaches half height 8 samples in, half of its 16.
    delay = 8;
}

void HiHat::setClock (double hz)
{
    // Other values are ignored and the former clock stays. At 50 kHz an edge falls every 5 us, and
    // four edges make one count of 20 us.
    if (hz > 0.0 && std::isfinite (hz))
        quarter = 0.25 / hz;
}

void HiHat::reset()
{
    // With the hat closed, runRule finds this count stopped, which agrees with running being
    // false.
    counter = 0x2000;
    address = 0x7fff;
    closed = true;
    running = false;
    clockOn = false;
    phaseA = true;
    nextEdge = 0.0;
    now = 0.0;
    resetEnd = -1.0;
    flipA = flipB = false;
    pendingCount = 0;
    data = uint32_t (rom[0x7fff]) >> 2;
    resetToData (data);
}

void HiHat::queue (const Pending& command)
{
    if (pendingCount >= kMaxPending)
        return;
    int32_t i = pendingCount++;
    // Equal times keep their order of arrival.
    while (i > 0 && pending[size_t (i - 1)].time > command.time)
    {
        pending[size_t (i)] = pending[size_t (i - 1)];
        --i;
    }
    pending[size_t (i)] = command;
}

void HiHat::start (bool closedHat, double time)
{
    queue ({ std::max (time, 0.0), true, closedHat });
}

void HiHat::setClosed (bool closedHat, double time)
{
    queue ({ std::max (time, 0.0), false, closedHat });
}

const double* HiHat::step()
{
    const double p = period;
    for (;;)
    {
        const bool commandHere = pendingCount > 0 && pending[0].time < p;
        const double s = commandHere ? pending[0].time : p;
        if (clockOn && nextEdge < s)
        {
            now = std::max (nextEdge, 0.0);
            handleEdge();
        }
        else if (commandHere)
        {
            // Copied first, because closing the gap in the queue overwrites the front entry.
            const Pending command = pending[0];
            for (int32_t i = 1; i < pendingCount; ++i)
                pending[size_t (i - 1)] = pending[size_t (i)];
            --pendingCount;
            now = std::max (command.time, 0.0);
            handleCommand (command);
        }
        else
            break;
    }
    nextEdge -= p;
    resetEnd -= p;
    for (int32_t i = 0; i < pendingCount; ++i)
        pending[size_t (i)].time -= p;
    return produce();
}

void HiHat::runRule()
{
    bool run;
    // A closed hat stops at 0x2000, after 8192 counts; an open one goes on to 0x6000, after 24576.
    // Closing it between 0x2000 and 0x3fff stops it at once, but from 0x4000 to 0x5fff bit 13 is
    // clear and the count runs on to 0x6000.
    if (! (counter & 0x2000))
        run = true;
    else if (counter & 0x4000)
        run = false;
    else
        run = ! closed;
    // Without this return the run line would get another 5 V step on every count.
    if (run == running)
        return;
    running = run;
    stepLine (6, run ? 5.0 : -5.0, now, period);
    if (! run)
        clockOn = false;
    else if (! clockOn)
    {
        clockOn = true;
        phaseA = true;
        // The first edge falls at the moment of starting, so the loop in step can still handle it
        // in the same sample.
        nextEdge = now;
    }
}

void HiHat::handleCommand (const Pending& command)
{
    // Must be set before runRule, which depends on it. A command that is not a start changes
    // neither the count nor the flip-flops, but it can stop the count or let it go on.
    closed = command.closed;
    if (command.start)
    {
        if (flipA && flipB)
            latch();
        flipA = flipB = false;
        counter = 0;
        resetEnd = now + kResetPulse;
    }
    runRule();
}

void HiHat::handleEdge()
{
    const bool a = phaseA;
    phaseA = ! a;
    nextEdge += interval (quarter);
    if (resetEnd > now)
        return;
    const bool bothBefore = flipA && flipB;
    if (a)
        flipA = ! flipA;
    else
    {
        flipB = ! flipB;
        // The closed sound is read from the top 8192 bytes, 65 ahead of the count and wrapping
        // within that block: count 0 reads 0x6041 and count 0x1fbf reads 0x6000. The open sound
        // reads from the count directly.
        if (flipB)
            address = closed ? 0x6000 | ((counter + 65) & 0x1fff) : counter & 0x7fff;
    }
    // From a cleared state the third edge clears flipA and latches the address taken on the
    // second; the fourth clears flipB and counts. The run rule follows the count, so the stop
    // comes on the very count that reaches the limit.
    if (bothBefore && ! (flipA && flipB))
        latch();
    if (! a && ! flipB)
    {
        counter = (counter + 1) & 0xffff;
        runRule();
    }
}

void HiHat::latch()
{
    const uint32_t value = uint32_t (rom[address & 0x7fff]) >> 2;
    stepBits (0, 6, data, value, now, period);
    data = value;
}

} // namespace do909
