// The crash/ride generator against an event model written from the counter's rules: the
// clock edges of a timing, the flip-flops' four-edge cycle (capture, latch, count), and
// every line's voltage rebuilt as a sum of independently computed band-limited steps at the
// events' exact times.
#include "board/cymbals.h"

#include "support/cymbal_lines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

using do909::BandLimitedLines;
using do909::Cymbal;

// A step of `size` volts on `line` at absolute time `time` (seconds).
struct LineStep
{
    double time;
    int line;
    double size;
};

// The voltage of `line` at the end of sample `j` (absolute end time (j + 1) period) that
// the steps build from `initial`.
double expectedLine (const std::vector<LineStep>& steps, int line, double initial, int j, double period)
{
    double v = initial;
    const double end = (j + 1) * period;
    for (const auto& s : steps)
        if (s.line == line)
            v += s.size * lines::referenceStep ((end - s.time) / period);
    return v;
}

// The clock edges of a run started at time 0 with `timing`: edge n (1-based) at edges[n - 1].
std::vector<double> edgeTimes (const Cymbal::Timing& timing, int count)
{
    std::vector<double> edges { timing.first, timing.second, timing.third, timing.fourth };
    bool a = timing.firstIsA;
    for (int n = 1; n < 4; ++n)
        a = ! a;  // the kind of edge 4
    while (int (edges.size()) < count)
    {
        edges.push_back (edges.back() + (a ? timing.afterA : timing.afterB));
        a = ! a;
    }
    return edges;
}

// A quick clock for whole runs: an edge about every microsecond.
Cymbal::Timing quickTiming()
{
    return { 0.5e-6, 0.9e-6, 1.93e-6, 2.91e-6, 3.97e-6, true, 0.987654e-6, 1.0123457e-6 };
}

TEST (Cymbal, PlaysTheCounterLatchAndLinesOfTheStartTiming)
{
    // The start-value clock, at a rate where each sample holds at most one event.
    Cymbal c;
    const auto rom = lines::markerRom();
    ASSERT_TRUE (c.setRom (rom.data(), rom.size()));
    c.setRate (1.0731e6);
    c.reset();
    const double p = c.period;
    EXPECT_EQ (c.data, lines::markerData (0x7fff));
    c.start (0.0);

    // Long enough for a latch that raises d5 (address 7, near sample 230).
    const int samples = 280;
    const auto edges = edgeTimes (c.timing, 40);
    ASSERT_LT (c.timing.resetTime, edges[0]);
    for (double e : edges)  // no edge on a sample boundary: the counts below stay exact
        ASSERT_GT (std::fabs (e / p - std::round (e / p)), 1e-6);

    // The lines' steps: run up at 0, each latch's changed bits at its edge.
    std::vector<LineStep> steps { { 0.0, 12, 5.0 } };
    uint32_t data = lines::markerData (0x7fff);
    for (int n = 3; n <= int (edges.size()); n += 4)
    {
        const uint32_t next = lines::markerData (uint32_t ((n - 3) / 4));
        for (int bit = 0; bit < 6; ++bit)
            if (((next ^ data) >> bit) & 1)
                steps.push_back ({ edges[size_t (n - 1)], bit, (next >> bit) & 1 ? 5.0 : -5.0 });
        data = next;
    }

    double worst = 0;
    for (int j = 0; j < samples; ++j)
    {
        const double* out = c.step();
        int n = 0;
        while (n < int (edges.size()) && edges[size_t (n)] < (j + 1) * p)
            ++n;
        ASSERT_LT (n, int (edges.size()));
        SCOPED_TRACE (testing::Message() << "sample " << j << ", " << n << " edges");
        ASSERT_EQ (c.counter, uint32_t (n / 4));
        const int captured = (n + 2) / 4;
        const int latched = (n + 1) / 4;
        ASSERT_EQ (c.address, captured > 0 ? uint32_t (captured - 1) : 0x7fffu);
        ASSERT_EQ (c.data, lines::markerData (latched > 0 ? uint32_t (latched - 1) : 0x7fffu));
        ASSERT_TRUE (c.running);
        for (int line = 0; line < Cymbal::kLines; ++line)
        {
            const double initial = line < 6 ? ((lines::markerData (0x7fff) >> line) & 1) * 5.0 : 0.0;
            const double want = expectedLine (steps, line, initial, j, p);
            worst = std::fmax (worst, std::fabs (out[line] - want));
            ASSERT_NEAR (out[line], want, 1e-4) << "line " << line;
        }
    }
    RecordProperty ("worst_line_error_volts", std::to_string (worst));
}

TEST (Cymbal, RunsThirtyTwoThousandCountsWithTheEnvelopeOnTheCounterAndThenSettles)
{
    Cymbal c;
    const auto rom = lines::markerRom();
    ASSERT_TRUE (c.setRom (rom.data(), rom.size()));
    c.setRate (192000);
    c.timing = quickTiming();
    c.reset();
    c.start (0.25 * c.period);

    std::vector<uint32_t> counters;
    std::vector<std::array<double, 6>> envelope;
    int stopSample = -1;
    for (int j = 0; j < 40000 && stopSample < 0; ++j)
    {
        const double* out = c.step();
        counters.push_back (c.counter);
        envelope.push_back ({ out[6], out[7], out[8], out[9], out[10], out[11] });
        for (int bit = 0; bit < 6; ++bit)
            ASSERT_EQ (c.level[size_t (6 + bit)], ((c.counter >> (9 + bit)) & 1) * 5.0) << "sample " << j;
        if (! c.running)
            stopSample = j;
    }
    ASSERT_GT (stopSample, 0);
    EXPECT_EQ (c.counter, 0x8000u);
    EXPECT_FALSE (c.clockOn);
    EXPECT_EQ (c.data, lines::markerData (0x7fff));  // the last latch before the count ended
    // A whole run: 32768 counts of four edges each.
    const double seconds = stopSample * c.period;
    EXPECT_NEAR (seconds, 32768 * (c.timing.afterA + c.timing.afterB) * 2, 2e-4);

    // Wherever the counter's envelope bits held still for the 17 samples before, the
    // envelope lines stand exactly at them.
    int checked = 0;
    for (int j = 20; j < stopSample; ++j)
    {
        const uint32_t bits = (counters[size_t (j - 17)] >> 9) & 0x3f;
        bool still = true;
        for (int k = j - 16; k <= j && still; ++k)
            still = ((counters[size_t (k)] >> 9) & 0x3f) == bits;
        if (! still)
            continue;
        ++checked;
        for (int bit = 0; bit < 6; ++bit)
            ASSERT_EQ (envelope[size_t (j)][size_t (bit)], ((bits >> bit) & 1) * 5.0) << "sample " << j;
    }
    EXPECT_GT (checked, stopSample / 2);

    // The last steps (run and envelope lines falling) are in sample stopSample: settled
    // returns at the end of the eighteenth sample counted from that one.
    EXPECT_FALSE (c.settled);
    for (int k = 2; k <= 17; ++k)
    {
        c.step();
        ASSERT_FALSE (c.settled) << "sample " << k << " after the step";
    }
    const double* out = c.step();
    EXPECT_TRUE (c.settled);
    for (int line = 0; line < Cymbal::kLines; ++line)
    {
        EXPECT_EQ (c.settledPart[size_t (line)], c.level[size_t (line)]);
        EXPECT_EQ (out[line], c.level[size_t (line)]);
    }
    EXPECT_EQ (out[12], 0.0);
}

TEST (Cymbal, ARetriggerRestartsTheCountAndDropsTheEnvelopeButKeepsTheClockPhase)
{
    Cymbal a, b;
    for (Cymbal* c : { &a, &b })
    {
        c->setRate (192000);
        c->timing = quickTiming();
        c->reset();
        c->start (0.0);
    }
    do
    {
        a.step();
        b.step();
    } while (a.counter < 0x0640);
    ASSERT_EQ (a.level[6], 5.0);  // bit 9 high
    ASSERT_EQ (a.level[7], 5.0);  // bit 10 high
    a.start (0.3 * a.period);
    a.step();
    b.step();
    EXPECT_LE (a.counter, 1u);
    EXPECT_GT (b.counter, 0x0640u);
    for (int bit = 0; bit < 6; ++bit)
        EXPECT_EQ (a.level[size_t (6 + bit)], 0.0);
    EXPECT_TRUE (a.running);
    EXPECT_EQ (a.nextEdge, b.nextEdge);
    EXPECT_EQ (a.nextIsA, b.nextIsA);
    EXPECT_EQ (a.edgeIndex, 4);
}

TEST (Cymbal, AStartAtTheEndOfASampleIsHandledAtTheStartOfTheNext)
{
    Cymbal c;
    c.setRate (48000);
    c.reset();
    c.start (c.period);
    c.step();
    EXPECT_FALSE (c.running);
    EXPECT_EQ (c.pendingCount, 1);
    const double* out = c.step();
    EXPECT_TRUE (c.running);
    EXPECT_EQ (c.pendingCount, 0);
    EXPECT_NEAR (out[12], 5.0 * lines::referenceStep (1.0), 1e-5);
}

TEST (Cymbal, QueuesAtMostEightStartsInTimeOrder)
{
    Cymbal c;
    c.setRate (48000);
    c.reset();
    for (double t : { 3e-6, 1e-6, -1.0, 2e-6, 4e-6, 5e-6, 6e-6, 7e-6, 8e-6 })
        c.start (t);
    ASSERT_EQ (c.pendingCount, 8);
    const double want[8] = { 0.0, 1e-6, 2e-6, 3e-6, 4e-6, 5e-6, 6e-6, 7e-6 };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (c.pending[size_t (i)], want[i]);
}

// An image that is not a whole sample ROM leaves the D/A at mid-scale: d5 high, d0..d4
// low, whatever the counter does; only an image of exactly 32768 bytes plays.
TEST (Cymbal, OnlyAWholeImagePlays)
{
    const auto rom = lines::markerRom();
    std::vector<uint8_t> longer (rom);
    longer.push_back (0xff);
    struct Case
    {
        const char* what;
        const uint8_t* bytes;
        size_t length;
        bool plays;
    };
    const Case cases[] = {
        { "absent", nullptr, 0, false },
        { "null with a length", nullptr, 32768, false },
        { "one byte short", rom.data(), rom.size() - 1, false },
        { "one byte long", longer.data(), longer.size(), false },
        { "empty", rom.data(), 0, false },
        { "whole", rom.data(), rom.size(), true },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        Cymbal c;
        c.setRate (192000);
        c.timing = quickTiming();
        EXPECT_EQ (c.setRom (k.bytes, k.length), k.plays);
        c.reset();
        c.start (0.0);
        bool moved = false;
        for (int j = 0; j < 2000; ++j)
        {
            const double* out = c.step();
            if (! k.plays)
            {
                ASSERT_EQ (c.data, 0x20u);
                for (int bit = 0; bit < 5; ++bit)
                    ASSERT_EQ (out[bit], 0.0);
                ASSERT_EQ (out[5], 5.0);
            }
            moved = moved || c.data != 0x20u;
        }
        EXPECT_TRUE (c.running);
        EXPECT_EQ (moved, k.plays);
    }
}

TEST (Cymbal, RefusesARateThatIsNotAPositiveNumber)
{
    Cymbal c;
    for (double r : { 0.0, -48000.0, std::nan (""), double (INFINITY) })
        EXPECT_THROW (c.setRate (r), std::invalid_argument);
    EXPECT_EQ (c.rate, 192000.0);
}

// The mechanism on its own: each step is the band-limited step at its exact time, so the
// line passes half-way 8 samples after the event and has reached its level 16 samples
// after it; two steps in one sample land with their own times.
TEST (BandLimitedLines, StepsAreTheWindowedSincStepAtTheirExactTimes)
{
    const double p = 1.0 / 96000;
    struct Case
    {
        std::vector<std::pair<double, double>> steps;  // (fraction of the sample, volts)
    };
    const Case cases[] = {
        { { { 0.0, 5.0 } } },
        { { { 0.37, 5.0 } } },
        { { { 0.999, -5.0 } } },
        { { { 0.2, 5.0 }, { 0.7, -5.0 } } },  // a 0.5-sample pulse
        { { { 0.1, 5.0 }, { 0.1, 5.0 } } },   // two steps at the same time add
    };
    for (const auto& k : cases)
    {
        BandLimitedLines<13> lines;
        lines.buildTable();
        const double zero[13] = {};
        lines.resetLines (zero);
        lines.produce();  // sample 0 holds nothing
        for (const auto& [fraction, size] : k.steps)
            lines.stepLine (3, size, fraction * p, p);
        double total = 0;
        for (const auto& s : k.steps)
            total += s.second;
        for (int j = 1; j < 24; ++j)
        {
            const double* out = lines.produce();
            double want = 0;
            for (const auto& [fraction, size] : k.steps)
                want += size * lines::referenceStep (j - fraction);
            ASSERT_NEAR (out[3], want, 5e-5) << "sample " << j;
            for (int other = 0; other < 13; ++other)
                if (other != 3)
                    ASSERT_EQ (out[other], 0.0);
            if (j >= 18)
                ASSERT_EQ (out[3], total);
        }
        EXPECT_TRUE (lines.settled);
    }
    // The reference's own shape: half-way at the centre, nothing before, all after.
    EXPECT_NEAR (lines::referenceStep (8.0), 0.5, 1e-9);
    // A single step at the start of a sample is half-way 8 samples later.
    BandLimitedLines<13> lines;
    lines.buildTable();
    EXPECT_NEAR (lines.stepResponse (8.0), 0.5, 1e-6);
    EXPECT_EQ (lines.table[0], 0.0);
    EXPECT_EQ (lines.table[4096], 1.0);
}

} // namespace
