// The decimator against an independent design: the stages' coefficients
// from the Kaiser window (Bessel function from the standard library), and
// swept sines whose outputs must follow the design's response in amplitude
// and phase, with a flat pass band and an attenuated stop band.
#include "board/decimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using do909::Decimator;

constexpr double kPi = 3.141592653589793;

// The half-band design, written independently: h(k) for k = 0 .. n-1 at
// offsets 2k+1, normalised so that the response at DC is 1 with the centre
// tap 0.5.
std::vector<double> designSides (int n, double attenuation)
{
    const double beta = attenuation > 50 ? 0.1102 * (attenuation - 8.7)
                                         : 0.5842 * std::pow (attenuation - 21, 0.4) + 0.07886 * (attenuation - 21);
    std::vector<double> h;
    double dc = 0.5;
    for (int k = 0; k < n; ++k)
    {
        const double offset = 2.0 * k + 1.0;
        const double x = offset / (2.0 * n);
        const double window = std::cyl_bessel_i (0.0, beta * std::sqrt (1.0 - x * x)) / std::cyl_bessel_i (0.0, beta);
        const double sinc = (k % 2 == 0 ? 1.0 : -1.0) / (kPi * offset);
        h.push_back (window * sinc);
        dc += 2.0 * h.back();
    }
    for (auto& v : h)
        v /= dc;
    return h;
}

// The zero-phase response of one stage at f cycles per input sample.
double stageResponse (const std::vector<double>& h, double f)
{
    double a = 0.5;
    for (size_t k = 0; k < h.size(); ++k)
        a += 2.0 * h[k] * std::cos (2.0 * kPi * f * double (2 * k + 1));
    return a;
}

struct Design
{
    int stages, lastTaps;
    std::vector<int> sides;           // n of each stage
    std::vector<double> attenuation;  // dB of each stage
};

const Design kDesigns[] = {
    { 1, 32, { 32 }, { 110 } },
    { 2, 32, { 12, 32 }, { 100, 110 } },
    { 3, 32, { 12, 12, 32 }, { 100, 100, 110 } },
    { 1, 8, { 8 }, { 100 } },
    { 2, 28, { 12, 28 }, { 100, 100 } },
    { 1, 36, { 36 }, { 110 } },
};

TEST (Decimator, StagesAreDesignedAsConfigured)
{
    for (const Design& d : kDesigns)
    {
        SCOPED_TRACE ("setStages(" + std::to_string (d.stages) + ", " + std::to_string (d.lastTaps) + ")");
        Decimator dec;
        dec.setStages (d.stages, d.lastTaps);
        ASSERT_EQ (dec.stages, d.stages);
        ASSERT_EQ (dec.bands.size(), size_t (d.stages));
        EXPECT_EQ (dec.work.size(), size_t (1) << d.stages);
        for (int i = 0; i < d.stages; ++i)
        {
            const auto& band = dec.bands[size_t (i)];
            const int n = d.sides[size_t (i)];
            const auto expected = designSides (n, d.attenuation[size_t (i)]);
            ASSERT_EQ (band.coefficients.size(), size_t (n));
            ASSERT_EQ (band.taps.size(), size_t (2 * n));
            EXPECT_EQ (band.length, 2 * n);
            EXPECT_EQ (band.even.size(), size_t (4 * n));
            EXPECT_EQ (band.odd.size(), size_t (4 * n));
            EXPECT_EQ (band.position, 0);
            for (int k = 0; k < n; ++k)
            {
                EXPECT_NEAR (band.coefficients[size_t (k)], expected[size_t (k)], 1e-12 * std::abs (expected[0]))
                    << "stage " << i << " h(" << k << ")";
                EXPECT_EQ (band.taps[size_t (n - 1 - k)], band.coefficients[size_t (k)]);
                EXPECT_EQ (band.taps[size_t (n + k)], band.coefficients[size_t (k)]);
            }
        }
    }

    // Out-of-range stage counts are clamped.
    Decimator dec;
    dec.setStages (-1, 8);
    EXPECT_EQ (dec.stages, 0);
    EXPECT_TRUE (dec.bands.empty());
    dec.setStages (5, 8);
    ASSERT_EQ (dec.stages, 3);
    EXPECT_EQ (dec.bands[0].coefficients.size(), 12u);
    EXPECT_EQ (dec.bands[2].coefficients.size(), 8u);
}

TEST (Decimator, WithoutStagesSamplesPassThrough)
{
    Decimator fresh;
    Decimator dec;
    dec.setStages (1, 32);
    dec.setStages (0, 32);
    EXPECT_EQ (dec.work.size(), 1u);
    for (float x : { 0.0f, 1.5f, -0.25f, 3.0e-7f, -1.0e6f })
    {
        EXPECT_EQ (dec.process (&x), x);
        EXPECT_EQ (fresh.process (&x), x);
    }
}

// A count of side coefficients the inner sum cannot take (it reads eight taps
// at a time) is refused, and the decimator keeps its design and history.
TEST (Decimator, RefusesCountsThatAreNotPositiveMultiplesOfFour)
{
    Decimator dec;
    dec.setStages (2, 32);
    const float ones[4] = { 1, 1, 1, 1 };
    for (int i = 0; i < 10; ++i)
        dec.process (ones);
    const Decimator before = dec;
    for (auto [stages, taps] : std::vector<std::pair<int, int>> { { 1, 30 }, { 2, 0 }, { 3, -4 }, { 1, 6 }, { 7, 2 } })
    {
        EXPECT_THROW (dec.setStages (stages, taps), std::invalid_argument) << stages << ", " << taps;
        EXPECT_EQ (dec.stages, 2);
        ASSERT_EQ (dec.bands.size(), 2u);
        EXPECT_EQ (dec.bands[1].coefficients, before.bands[1].coefficients);
        EXPECT_EQ (dec.bands[1].even, before.bands[1].even);
        EXPECT_EQ (dec.bands[0].position, before.bands[0].position);
    }
    // Without stages the count is not used: no stages (a negative count is none), and a
    // sample passes through unchanged.
    for (auto [stages, taps] : std::vector<std::pair<int, int>> { { 0, 30 }, { -2, -1 } })
    {
        EXPECT_NO_THROW (dec.setStages (stages, taps)) << stages << ", " << taps;
        EXPECT_EQ (dec.stages, 0);
        EXPECT_TRUE (dec.bands.empty());
        const float sample = 0.375f;
        EXPECT_EQ (dec.process (&sample), sample);
    }

    Decimator::HalfBand band;
    EXPECT_THROW (band.design (10, 100), std::invalid_argument);
    EXPECT_THROW (band.design (0, 100), std::invalid_argument);
    EXPECT_TRUE (band.taps.empty());
}

// Feeds a sine of `bin` cycles per `outputs` output samples; returns the
// output samples after `settle` outputs of start-up.
std::vector<float> decimateSine (Decimator& dec, int bin, int outputs, int settle)
{
    const int factor = 1 << dec.stages;
    const double f = double (bin) / (double (outputs) * factor);  // cycles per input sample
    std::vector<float> in (static_cast<size_t> (factor));
    std::vector<float> out;
    long index = 0;
    for (int j = 0; j < settle + outputs; ++j)
    {
        for (int i = 0; i < factor; ++i, ++index)
            in[size_t (i)] = float (std::sin (2.0 * kPi * f * double (index)));
        const float y = dec.process (in.data());
        if (j >= settle)
            out.push_back (y);
    }
    return out;
}

// The amplitude of a sine of `bin` cycles per block in a block of samples
// (the bin folded into the block's band).
double amplitude (const std::vector<float>& y, int bin)
{
    const auto M = int (y.size());
    int folded = bin % M;
    if (folded > M / 2)
        folded = M - folded;
    std::complex<double> sum = 0;
    for (int j = 0; j < M; ++j)
        sum += double (y[size_t (j)]) * std::polar (1.0, -2.0 * kPi * folded * j / M);
    return 2.0 * std::abs (sum) / M;
}

// Swept sines through the pass band and every stop band that folds onto it:
// each output follows the design's response in amplitude and phase (the
// cascade is linear-phase, each stage delaying by 2n of its input samples);
// the pass band is flat and the stop bands attenuated.
TEST (Decimator, SweptSineFollowsTheDesignedResponse)
{
    constexpr int kOutputs = 2048;
    constexpr int kSettle = 256;

    for (const Design& d : kDesigns)
    {
        SCOPED_TRACE ("setStages(" + std::to_string (d.stages) + ", " + std::to_string (d.lastTaps) + ")");
        const int factor = 1 << d.stages;
        // The edge of the flat band and of the protected band, in output-rate
        // fractions, and the least stop-band attenuation in dB.
        const double passEdge = d.lastTaps >= 28 ? 0.4 : 0.25;
        const double minAttenuation = d.lastTaps >= 32 ? 108.0 : 97.0;

        std::vector<std::vector<double>> sides;
        for (int i = 0; i < d.stages; ++i)
            sides.push_back (designSides (d.sides[size_t (i)], d.attenuation[size_t (i)]));

        std::vector<int> bins;
        for (int b = 8; b <= int (passEdge * kOutputs); b += 37)
            bins.push_back (b);
        bins.push_back (int (passEdge * kOutputs));
        for (int k = 1; k <= factor / 2; ++k)
            for (int b = int ((k - passEdge) * kOutputs); b <= int ((k + passEdge) * kOutputs) && b < factor * kOutputs / 2;
                 b += 31)
                if (b % (kOutputs / 2) != 0)
                    bins.push_back (b);

        int passChecked = 0, stopChecked = 0;
        for (int bin : bins)
        {
            Decimator dec;
            dec.setStages (d.stages, d.lastTaps);
            const auto y = decimateSine (dec, bin, kOutputs, kSettle);

            // The design's response and the input time each output stands for.
            const double f = double (bin) / (double (kOutputs) * factor);
            double response = 1.0;
            for (int i = 0; i < d.stages; ++i)
                response *= stageResponse (sides[size_t (i)], f * double (1 << i));
            for (int j = 0; j < kOutputs; j += 7)
            {
                double t = kSettle + j;
                for (int i = d.stages - 1; i >= 0; --i)
                    t = 2.0 * t + 1.0 - 2.0 * d.sides[size_t (i)];
                ASSERT_NEAR (y[size_t (j)], response * std::sin (2.0 * kPi * f * t), 2e-6)
                    << "bin " << bin << " output " << j;
            }

            const double a = amplitude (y, bin);
            const double folded = std::abs (std::remainder (double (bin) / kOutputs, 1.0));
            if (double (bin) / kOutputs <= passEdge)
            {
                EXPECT_LT (std::abs (20.0 * std::log10 (a)), 0.001) << "pass band, bin " << bin;
                ++passChecked;
            }
            else if (folded <= passEdge)
            {
                EXPECT_LT (20.0 * std::log10 (a), -minAttenuation) << "stop band, bin " << bin;
                ++stopChecked;
            }
        }
        EXPECT_GE (passChecked, 10);
        EXPECT_GE (stopChecked, 10 * factor / 2);
    }
}

// A constant settles to the gain of design step 4 (within 3e-6 of 1) and
// stays there; after reset zeros give zeros at once.
TEST (Decimator, DcSettlesAndResetClearsTheHistory)
{
    for (const Design& d : kDesigns)
    {
        SCOPED_TRACE ("setStages(" + std::to_string (d.stages) + ", " + std::to_string (d.lastTaps) + ")");
        Decimator dec;
        dec.setStages (d.stages, d.lastTaps);
        const int factor = 1 << d.stages;

        double gain = 1.0;
        for (const auto& band : dec.bands)
        {
            double sum = 0.5;
            for (double h : band.coefficients)
                sum += 2.0 * h;
            gain *= sum;
        }
        EXPECT_NEAR (gain, 1.0, 3e-6);

        const std::vector<float> level (size_t (factor), 0.75f);
        float y = 0.0f;
        for (int j = 0; j < 200; ++j)
            y = dec.process (level.data());
        for (int j = 0; j < 50; ++j)
        {
            y = dec.process (level.data());
            ASSERT_NEAR (y, 0.75 * gain, 1e-7);
        }
        EXPECT_NEAR (y, 0.75, 3e-6);

        // Noise into every delay line, then reset.
        std::mt19937 random (7);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        std::vector<float> in (static_cast<size_t> (factor));
        for (int j = 0; j < 300; ++j)
        {
            for (auto& x : in)
                x = noise (random);
            dec.process (in.data());
        }
        const auto coefficients = dec.bands.back().coefficients;
        dec.reset();
        EXPECT_EQ (dec.bands.back().coefficients, coefficients);
        const std::vector<float> zeros (size_t (factor), 0.0f);
        for (int j = 0; j < 100; ++j)
            ASSERT_EQ (dec.process (zeros.data()), 0.0f) << "output " << j;
    }
}

} // namespace
