// The hi-hat generator against its counter's rules worked out edge by edge: the address
// captured, latched and counted every four edges, the open and closed hats' ROM regions,
// the run rule with the hat select, and the run line as a band-limited step.
#include "board/cymbals.h"

#include "support/cymbal_lines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using do909::HiHat;

uint32_t closedAddress (uint32_t count)
{
    return 0x6000u | ((count + 65u) & 0x1fffu);
}

uint32_t hatAddress (bool closed, uint32_t count)
{
    return closed ? closedAddress (count) : count & 0x7fffu;
}

struct Hat : HiHat
{
    explicit Hat (double hz, double clock = 0)
    {
        static const auto rom = lines::markerRom();
        setRom (rom.data(), rom.size());
        setRate (hz);
        setSmoothing (Smoothing::bandLimited);
        if (clock > 0)
            setClock (clock);
        reset();
    }

    // Steps until the run line falls (or `limit` samples), checking on the way that the
    // address held is the one of the present count or the one before.
    int runToStop (int limit)
    {
        for (int j = 0; j < limit; ++j)
        {
            step();
            if (! running)
                return j;
            const bool fits = address == hatAddress (closed, counter) || counter == 0
                              || address == hatAddress (closed, counter - 1);
            EXPECT_TRUE (fits) << "sample " << j << ": address " << address << " at count " << counter;
            if (! fits)
                return -1;
        }
        return -1;
    }
};

// A start at time 0 with the default clock: the edge at 0 falls inside the reset pulse, the
// next (a B edge) captures the first address, and every fourth edge from the fourth one
// latches the byte and counts.
TEST (HiHat, EveryFourEdgesCaptureLatchAndCount)
{
    for (const bool closed : { false, true })
    {
        SCOPED_TRACE (closed ? "closed" : "open");
        Hat h (1.1e6);
        const double q = h.quarter;
        ASSERT_LT (HiHat::kResetPulse, q);
        ASSERT_EQ (h.data, lines::markerData (0x7fff));
        h.start (closed, 0.0);
        for (int j = 0; j < 400; ++j)
        {
            h.step();
            const double end = (j + 1) * h.period;
            // edges after the first, at k q for k = 1, 2, ... before the sample's end
            int m = 0;
            while ((m + 1) * q < end)
                ++m;
            ASSERT_GT (std::fabs (end / q - std::round (end / q)), 1e-6);
            SCOPED_TRACE (testing::Message() << "sample " << j << ", " << m << " edges after the first");
            const int captured = (m + 3) / 4;
            const int counted = (m + 1) / 4;
            ASSERT_EQ (h.counter, uint32_t (counted));
            ASSERT_EQ (h.address, captured > 0 ? hatAddress (closed, uint32_t (captured - 1)) : 0x7fffu);
            ASSERT_EQ (h.data, lines::markerData (counted > 0 ? hatAddress (closed, uint32_t (counted - 1)) : 0x7fffu));
            for (int bit = 0; bit < 6; ++bit)   // the data lines head for the latched bits
                ASSERT_EQ (h.level[size_t (bit)], (h.data >> bit) & 1 ? 5.0 : 0.0) << "line d" << bit;
            ASSERT_TRUE (h.running);
            ASSERT_EQ (h.closed, closed);
        }
    }
}

// A closed hat stops after 8192 counts, its last byte from 0x6040 after the wrap from
// 0x7fff to 0x6000; an open hat after 24576, its last byte from 0x5fff.
TEST (HiHat, TheRunRuleEndsClosedAndOpenHats)
{
    struct Case
    {
        bool closed;
        uint32_t stop;
        uint32_t last;
    };
    for (const auto& k : { Case { true, 0x2000, 0x6040 }, Case { false, 0x6000, 0x5fff } })
    {
        SCOPED_TRACE (k.closed ? "closed" : "open");
        Hat h (192000, 2e6);
        h.start (k.closed, 0.0);
        ASSERT_GT (h.runToStop (20000), 0);
        EXPECT_EQ (h.counter, k.stop);
        EXPECT_EQ (h.data, lines::markerData (k.last));
        EXPECT_FALSE (h.clockOn);
        EXPECT_EQ (h.level[6], 0.0);
        const uint32_t rest = h.counter;
        for (int j = 0; j < 100; ++j)
            h.step();
        EXPECT_EQ (h.counter, rest);
    }
}

TEST (HiHat, AClosedStartCutsAnOpenHatAndRunsItsOwnLength)
{
    Hat h (192000, 2e6);
    h.start (false, 0.0);
    while (h.counter < 0x1000)
        h.step();
    h.start (true, 0.0);
    h.step();
    EXPECT_LT (h.counter, 16u);  // restarted: about ten counts per sample at this clock
    EXPECT_TRUE (h.closed);
    ASSERT_GT (h.runToStop (20000), 0);
    EXPECT_EQ (h.counter, 0x2000u);
}

TEST (HiHat, TheSelectTurningClosedStopsAnOpenHatPastItsClosedLength)
{
    Hat h (192000, 2e6);
    h.start (false, 0.0);
    while (h.counter < 0x3000)
        h.step();
    const double when = 0.4 * h.period;
    h.setClosed (true, when);
    const uint32_t before = h.counter;
    const double* out = h.step();
    EXPECT_FALSE (h.running);
    EXPECT_FALSE (h.clockOn);
    EXPECT_LE (h.counter - before, 5u);  // only the counts before the change
    EXPECT_EQ (h.level[6], 0.0);
    EXPECT_NEAR (out[6], 5.0 - 5.0 * lines::referenceStep (1.0 - 0.4), 1e-4);
}

TEST (HiHat, TheSelectTurningOpenPlaysOnFromTheEndOfAClosedHat)
{
    Hat h (192000, 2e6);
    h.start (true, 0.0);
    ASSERT_GT (h.runToStop (20000), 0);
    ASSERT_EQ (h.counter, 0x2000u);
    h.setClosed (false, 0.0);
    h.step();
    EXPECT_TRUE (h.running);
    ASSERT_GT (h.runToStop (40000), 0);  // open addresses from 0x2000 on
    EXPECT_EQ (h.counter, 0x6000u);
    EXPECT_EQ (h.data, lines::markerData (0x5fff));
}

TEST (HiHat, CommandsAtOneTimeKeepTheirOrder)
{
    for (const bool selectLast : { false, true })
    {
        Hat h (48000);
        if (selectLast)
        {
            h.start (false, 1e-6);
            h.setClosed (true, 1e-6);
        }
        else
        {
            h.setClosed (true, 1e-6);
            h.start (false, 1e-6);
        }
        h.setClosed (false, 5e-6);  // later, though queued first in neither order
        h.start (true, 0.5e-6);     // earlier, queued last
        ASSERT_EQ (h.pendingCount, 4);
        EXPECT_TRUE (h.pending[0].start && h.pending[0].closed);
        EXPECT_EQ (h.pending[1].start, selectLast);
        EXPECT_EQ (h.pending[2].start, ! selectLast);
        EXPECT_EQ (h.pending[3].time, 5e-6);
        h.pendingCount = 3;  // drop the last change: the order of the two at 1e-6 decides
        h.step();
        EXPECT_EQ (h.closed, selectLast);
        EXPECT_TRUE (h.running);
    }
    Hat h (48000);
    for (int i = 0; i < 9; ++i)
        h.setClosed (i % 2 == 0, i * 1e-6);
    EXPECT_EQ (h.pendingCount, 8);
}

TEST (HiHat, TheRunLineIsABandLimitedStepEightSamplesLate)
{
    Hat h (96000);
    EXPECT_EQ (h.delay, 8.0);
    h.start (false, 0.4 * h.period);
    for (int j = 0; j < 20; ++j)
    {
        const double* out = h.step();
        ASSERT_NEAR (out[6], 5.0 * lines::referenceStep (j + 0.6), 1e-4) << "sample " << j;
    }
}

TEST (HiHat, OnlyAWholeImagePlays)
{
    const auto rom = lines::markerRom();
    for (const size_t length : { size_t (0), rom.size() - 1, rom.size() })
    {
        SCOPED_TRACE (length);
        HiHat h;
        const bool whole = length == rom.size();
        EXPECT_EQ (h.setRom (length ? rom.data() : nullptr, length), whole);
        h.setRate (192000);
        h.setClock (2e6);
        h.reset();
        h.start (false, 0.0);
        bool moved = false;
        for (int j = 0; j < 500; ++j)
        {
            const double* out = h.step();
            if (! whole)
            {
                ASSERT_EQ (h.data, 0x20u);
                ASSERT_EQ (out[5], 5.0);
                ASSERT_EQ (out[0] + out[1] + out[2] + out[3] + out[4], 0.0);
            }
            moved = moved || h.data != 0x20u;
        }
        EXPECT_EQ (moved, whole);
    }
}

} // namespace
