// The noise generator against a register written another way: the feedback
// sequence as a recurrence over a list of bits, the square wave's averages as
// overlaps of clock periods with the sample and its parts, and the period of
// the sequence from its characteristic polynomial.
#include "board/noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using do909::NoiseGenerator;

// The register's history as a list of bits: bit c is the bit shifted in by
// clock c (c = 1, 2, ...); every bit before clock 1 is 1. Clock c shifts in
// a 1 while it is one of the first `forced` clocks, else the bits shifted in
// 13 and 31 clocks earlier, XORed. The output after k clocks is the bit
// shifted in 35 clocks before.
struct Sequence
{
    int64_t forced = 0;
    std::vector<uint8_t> bits { 1 };  // bits[0] unused

    uint8_t at (int64_t c)
    {
        if (c <= 0)
            return 1;
        while (int64_t (bits.size()) <= c)
        {
            const auto i = int64_t (bits.size());
            bits.push_back (i <= forced ? 1 : uint8_t (at (i - 13) ^ at (i - 31)));
        }
        return bits[size_t (c)];
    }

    uint8_t output (int64_t clocks) { return at (clocks - 35); }

    // The 36-bit register after `clocks` clocks: bit j holds the bit shifted
    // in j clocks before.
    uint64_t reg (int64_t clocks)
    {
        uint64_t value = 0;
        for (int j = 0; j < 36; ++j)
            value |= uint64_t (at (clocks - j)) << j;
        return value;
    }

    // The average of the output over [from, to), in clock periods from the
    // start, the first edge falling at time 1.
    double average (double from, double to)
    {
        double high = 0.0;
        for (auto k = int64_t (std::floor (from)); double (k) < to; ++k)
        {
            const double lo = std::max (from, double (k));
            const double hi = std::min (to, double (k + 1));
            if (hi > lo && output (k))
                high += hi - lo;
        }
        return high / (to - from);
    }
};

struct Case
{
    double clock, rate;
    int32_t parts;
    bool powerOn;
    int samples;
};

// Every sample's average and parts, and the register after every sample,
// against the sequence. Clocks per sample are read from the generator's phase.
TEST (Noise, MatchesTheRegisterSequenceSampleBySample)
{
    const Case cases[] = {
        { 320000.0, 96000.0, 4, false, 30000 },   // 3 1/3 clocks per sample
        { 320000.0, 96000.0, 4, true, 8000 },     // the 37 ms of forced ones, and after
        { 333333.3, 96000.0, 4, false, 20000 },
        { 384000.0, 96000.0, 4, false, 5000 },    // every span ends on a part boundary
        { 300000.0, 192000.0, 1, false, 20000 },
        { 50000.0, 96000.0, 3, false, 20000 },    // most samples hold no edge
        { 310000.0, 88200.0, 4, true, 8000 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE ("clock " + std::to_string (c.clock) + " rate " + std::to_string (c.rate)
                      + (c.powerOn ? " after power-on" : " after reset"));
        NoiseGenerator noise;
        noise.setRate (c.rate);
        noise.setClock (c.clock);
        noise.level = 14.0;
        Sequence sequence;
        if (c.powerOn)
        {
            noise.powerOn();
            sequence.forced = std::lround (c.clock * 0.037);
            EXPECT_EQ (noise.forced, sequence.forced);
        }
        else
        {
            noise.reset();
        }

        const double P = c.clock / c.rate;
        ASSERT_DOUBLE_EQ (noise.clocksPerSample, P);
        int64_t clocks = 0;
        std::vector<double> parts (size_t (c.parts));
        for (int j = 0; j < c.samples; ++j)
        {
            const double before = noise.phase;
            const double value = noise.next (c.parts, parts.data());
            const double edges = P + before - noise.phase;
            clocks += std::llround (edges);
            ASSERT_NEAR (edges, std::round (edges), 1e-6);
            ASSERT_GE (noise.phase, 0.0);
            ASSERT_LT (noise.phase, 1.0);
            ASSERT_EQ (noise.state, sequence.reg (clocks)) << "sample " << j;

            const double start = j * P;
            ASSERT_NEAR (value, 14.0 * sequence.average (start, start + P), 1e-8) << "sample " << j;
            const double u = P / c.parts;
            for (int32_t k = 0; k < c.parts; ++k)
                ASSERT_NEAR (parts[size_t (k)], 14.0 * sequence.average (start + k * u, start + (k + 1) * u), 1e-8)
                    << "sample " << j << " part " << k;
        }
    }
}

TEST (Noise, EdgesPerSampleAt320kHzAnd96kHz)
{
    NoiseGenerator noise;  // a new generator: 320 kHz, 96 kHz, all ones
    EXPECT_EQ (noise.state, NoiseGenerator::kMask);
    EXPECT_EQ (noise.level, 15.0);
    EXPECT_DOUBLE_EQ (noise.clocksPerSample, 320000.0 / 96000.0);

    Sequence sequence;
    double out[4];
    int64_t clocks = 0;
    for (int j = 0; j < 3000; ++j)
    {
        const double before = noise.phase;
        noise.next (4, out);
        const int64_t edges = std::llround (noise.clocksPerSample + before - noise.phase);
        ASSERT_TRUE (edges == 3 || edges == 4) << "sample " << j;
        clocks += edges;
        if (j % 3 == 2)
        {
            // Three samples span ten clock periods.
            ASSERT_EQ (clocks, (j + 1) / 3 * 10);
            ASSERT_LT (std::min (noise.phase, 1.0 - noise.phase), 1e-9);
        }
        ASSERT_EQ (noise.state, sequence.reg (clocks));
    }
}

TEST (Noise, PowerOnHoldsTheOutputHighFor11876Clocks)
{
    NoiseGenerator noise;
    noise.level = 14.0;
    noise.powerOn();
    EXPECT_EQ (noise.forced, 11840);

    const double P = noise.clocksPerSample;
    const int lastHigh = int (std::floor (11876.0 / P));  // the sample in which the output falls
    double out[4];
    for (int j = 0; j < lastHigh; ++j)
        ASSERT_NEAR (noise.next (4, out), 14.0, 1e-12) << "sample " << j;
    // The fall comes 0.8 of the way into sample 3562 (11873 1/3 .. 11876 2/3).
    EXPECT_NEAR (noise.next (4, out), 14.0 * (11876.0 - lastHigh * P) / P, 1e-9);
    EXPECT_NEAR (14.0 * (11876.0 - lastHigh * P) / P, 11.2, 1e-9);
    EXPECT_EQ (noise.forced, 0);
}

TEST (Noise, AfterResetTheOutputFalls36ClocksLater)
{
    NoiseGenerator noise;
    noise.setClock (320000.0);
    noise.level = 14.0;
    noise.next (1, nullptr);
    noise.reset();
    EXPECT_EQ (noise.state, NoiseGenerator::kMask);
    EXPECT_EQ (noise.phase, 0.0);

    // Sample 10 covers clock periods 33 1/3 .. 36 2/3: high for 0.8 of it,
    // and its last part, from 35 5/6 on, falls within it.
    double out[4];
    for (int j = 0; j < 10; ++j)
        ASSERT_NEAR (noise.next (4, out), 14.0, 1e-12);
    EXPECT_NEAR (noise.next (4, out), 14.0 * 0.8, 1e-9);
    EXPECT_NEAR (out[0], 14.0, 1e-9);
    EXPECT_NEAR (out[2], 14.0, 1e-9);
    EXPECT_NEAR (out[3], 14.0 * (36.0 - (33.0 + 1.0 / 3.0 + 2.5)) / (10.0 / 12.0), 1e-9);
    // The first bits shifted in are 1 XOR 1 = 0: the next 13 clocks stay low.
    for (int j = 0; j < 3; ++j)
        EXPECT_EQ (noise.next (4, out), 0.0);
}

TEST (Noise, OnePartEqualsTheSampleAverageAndBadCountsWriteNothing)
{
    NoiseGenerator a, b, c;
    for (auto* g : { &a, &b, &c })
    {
        g->setRate (88200.0);
        g->setClock (301234.5);
    }
    for (int j = 0; j < 5000; ++j)
    {
        double one = -1.0;
        const double value = a.next (1, &one);
        ASSERT_EQ (one, value);

        double untouched[2] = { -7.0, -7.0 };
        ASSERT_EQ (b.next (0, untouched), value);
        ASSERT_EQ (c.next (-3, nullptr), value);
        ASSERT_EQ (untouched[0], -7.0);
        ASSERT_EQ (untouched[1], -7.0);
    }
}

TEST (Noise, ClockAndRateSettings)
{
    NoiseGenerator noise;
    noise.setRate (192000.0);
    EXPECT_DOUBLE_EQ (noise.clocksPerSample, 320000.0 / 192000.0);
    for (double bad : { 0.0, -5.0, std::nan ("") })
    {
        noise.setClock (300000.0);
        noise.setClock (bad);
        EXPECT_EQ (noise.clock, 320000.0);
        EXPECT_DOUBLE_EQ (noise.clocksPerSample, 320000.0 / 192000.0);
    }
    noise.setClock (333000.0);
    EXPECT_DOUBLE_EQ (noise.clocksPerSample, 333000.0 / 192000.0);
    // A rate that would leave next() without an end is refused, and the
    // generator keeps its rate.
    for (double bad : { 0.0, -48000.0, std::nan (""), double (INFINITY) })
        EXPECT_THROW (noise.setRate (bad), std::invalid_argument);
    EXPECT_EQ (noise.rate, 192000.0);
}

// The feedback from bits 12 and 30 makes the sequence obey
// s(c) = s(c-13) XOR s(c-31), whose characteristic polynomial is
// x^31 + x^18 + 1. Its period is the multiplicative order of x modulo that
// polynomial; 2^31 - 1 is prime, so x^(2^31) = x (and x != 1) means the order
// is 2^31 - 1, the longest a 31-stage recurrence can have.
TEST (Noise, ThePeriodIsTwoToThe31MinusOne)
{
    constexpr uint64_t kPoly = (uint64_t (1) << 31) | (uint64_t (1) << 18) | 1;
    auto mulmod = [] (uint64_t a, uint64_t b) {
        uint64_t product = 0;
        for (int i = 0; i < 31; ++i)
        {
            if (b & (uint64_t (1) << i))
                product ^= a << i;
        }
        for (int bit = 61; bit >= 31; --bit)
            if (product & (uint64_t (1) << bit))
                product ^= kPoly << (bit - 31);
        return product;
    };

    constexpr uint64_t kPeriod = (uint64_t (1) << 31) - 1;
    for (uint64_t d = 2; d * d <= kPeriod; ++d)
        ASSERT_NE (kPeriod % d, 0u) << d;

    uint64_t power = 2;  // x
    for (int i = 0; i < 31; ++i)
        power = mulmod (power, power);  // x^(2^(i+1))
    EXPECT_EQ (power, 2u) << "x^(2^31) must be x modulo x^31 + x^18 + 1";

    // The recurrence is the generator's: the first thousands of bits agree
    // (the sample-level test compares the generator with it at length).
    NoiseGenerator noise;
    noise.setRate (320000.0);  // one clock per sample: the average is the bit
    Sequence sequence;
    for (int64_t k = 0; k < 20000; ++k)
        ASSERT_EQ (noise.next (1, nullptr), sequence.output (k) ? 15.0 : 0.0) << "clock " << k;
}

} // namespace
