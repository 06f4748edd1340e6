// The hand clap as the board plays it: its noise band-pass against the closed form of the
// multiple-feedback stage, four pulses and then the tail, the level that TM trims, the
// reading on the MULTI OUT jack at the calibrated trim, and soft claps that grow with
// the accent.
#include "support/board_unit.h"
#include "support/voice_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using voicetest::BoardUnit;
using do909::circuit::Circuit;
using do909::circuit::Netlist;

constexpr double kRate = 96000;
constexpr double kPi = 3.14159265358979323846;

// The calibrated unit's clap parts and trim.
const std::map<std::string, double> kCalibrated { { "c65", 3.9e-7 }, { "c57", 3.8e-7 }, { "tm", 0.3 } };

double valueOf (const Netlist& n, const char* name)
{
    const auto* e = voicetest::element (n, name);
    if (e == nullptr)
        throw std::runtime_error (std::string ("no element ") + name);
    return e->value;
}

// The gain of the band-pass (the noise partition alone) at f.
double bandPassGain (double f)
{
    for (const auto& p : Netlist::partitions (voicetest::unitText ("hc")))
        if (p.name == "noise")
        {
            const Netlist n = Netlist::parse (p.text);
            Circuit c;
            c.load (n);
            c.setRate (kRate);
            const int in = n.input ("noise"), out = n.output ("@o26b");
            c.sources[size_t (c.firstInput + in)] = 0;
            c.solveDc();
            std::vector<double> y;
            const int settle = int (kRate * 0.03), keep = int (kRate * 0.02);
            for (int i = 0; i < settle + keep; ++i)
            {
                c.sources[size_t (c.firstInput + in)] = std::sin (2 * kPi * f * i / kRate);
                c.step();
                if (i >= settle)
                    y.push_back (c.outputs[size_t (out)]);
            }
            return 2 * voicetest::toneAt (y, kRate, f);
        }
    throw std::runtime_error ("hc has no noise partition");
}

TEST (HandClapBandPass, CentreQAndGainAreTheMultipleFeedbackStages)
{
    const Netlist n = voicetest::parseUnit ("hc");
    const double r1 = valueOf (n, "r208"), r2 = valueOf (n, "r209"), r3 = valueOf (n, "r207");
    const double c1 = valueOf (n, "c42"), c2 = valueOf (n, "c43");
    EXPECT_DOUBLE_EQ (r1, 47e3);
    EXPECT_DOUBLE_EQ (r2, 10e3);
    const double f0 = std::sqrt ((r1 + r2) / (r1 * r2 * r3 * c1 * c2)) / (2 * kPi);
    const double q = std::sqrt (r3 * (r1 + r2) / (r1 * r2)) * std::sqrt (c1 * c2) / (c1 + c2);
    const double g0 = r3 * c2 / (r1 * (c1 + c2));

    // The peak by a scan and a parabola through the three best points; Q from the
    // frequencies where the gain is 3 dB down, found by bisection.
    double best = 0, bestF = 0;
    for (double f = 800; f <= 1150; f += 25)
        if (const double g = bandPassGain (f); g > best)
        {
            best = g;
            bestF = f;
        }
    const double gl = bandPassGain (bestF - 25), gh = bandPassGain (bestF + 25);
    const double centre = bestF + 12.5 * (gl - gh) / (gl - 2 * best + gh);
    const double peak = bandPassGain (centre);
    auto edge = [&] (double lo, double hi) {
        const bool rising = bandPassGain (lo) < bandPassGain (hi);
        for (int k = 0; k < 14; ++k)
        {
            const double mid = 0.5 * (lo + hi);
            ((bandPassGain (mid) < peak / std::sqrt (2.0)) == rising ? lo : hi) = mid;
        }
        return 0.5 * (lo + hi);
    };
    const double q2 = centre / (edge (centre, 3 * centre) - edge (centre / 3, centre));
    std::printf ("hand clap band-pass: centre %.1f Hz (closed form %.1f), Q %.3f (%.3f), gain %.3f (%.3f)\n", centre, f0,
                 q2, q, peak, g0);
    EXPECT_NEAR (centre, f0, 0.01 * f0);
    EXPECT_NEAR (q2, q, 0.03 * q);
    EXPECT_NEAR (peak, g0, 0.02 * g0);
    EXPECT_NEAR (f0, 960, 10);
}

struct Clap
{
    std::vector<double> out, c65, multi;
};

// Claps on the board's unit: a 2 ms trigger at 10 ms (and every 600 ms after it, as the
// TEST button plays them), accent DAC code `code` (behind the board's DAC resistance),
// LEVEL at `level`; with `multi` the mixer's MULTI OUT jack as well.
Clap clap (int code, double tm, double level, double ms, bool multi = false)
{
    auto params = kCalibrated;
    params["tm"] = tm;
    BoardUnit u ("hc", BoardUnit::Form::parts, kRate, params, ".output c65 c65\n");
    u.control ("level", level);
    u.signal ("acc.6", 5.0 * code / 63);
    u.settle();
    voicetest::Bench mix ("mix", kRate);
    if (multi)
    {
        mix.input ("pon", 15);
        mix.input ("hc", u.out());
        mix.dc();
    }
    Clap c;
    const int at = int (0.01 * kRate), width = int (0.002 * kRate);
    for (int i = 0; i < int (ms * kRate / 1000); ++i)
    {
        const int j = (i - at) % int (0.6 * kRate);
        u.step (i >= at && j < width ? 5.0 : 0.0);
        c.out.push_back (u.out());
        c.c65.push_back (u.read ("hc.c65"));
        if (multi)
        {
            mix.input ("hc", u.out());
            mix.step();
            c.multi.push_back (mix.out ("mhc"));
        }
    }
    return c;
}

// The samples at which Q86 pulls C65 down (more than 1 V within ten samples).
std::vector<int> pulseStarts (const std::vector<double>& c65)
{
    std::vector<int> starts;
    for (size_t i = 0; i + 10 < c65.size(); ++i)
        if (c65[i] - c65[i + 10] > 1.0)
        {
            starts.push_back (int (i));
            i += 96;
        }
    return starts;
}

double peakToPeak (const std::vector<double>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    double lo = 1e9, hi = -1e9;
    for (size_t i = from; i < std::min (to, x.size()); ++i)
    {
        lo = std::min (lo, x[i]);
        hi = std::max (hi, x[i]);
    }
    return hi - lo;
}

// The frequency where the smoothed magnitude spectrum of x peaks, between 200 Hz and 3 kHz.
double spectralPeak (const std::vector<double>& x)
{
    std::vector<double> f, m;
    for (double hz = 200; hz <= 3000; hz += 10)
    {
        f.push_back (hz);
        m.push_back (voicetest::toneAt (x, kRate, hz));
    }
    double best = 0, at = 0;
    for (size_t k = 10; k + 10 < m.size(); ++k)
    {
        double s = 0;
        for (size_t j = k - 10; j <= k + 10; ++j)
            s += m[j] * m[j];
        if (s > best)
        {
            best = s;
            at = f[k];
        }
    }
    return at;
}

TEST (HandClap, FourPulsesThenTheTailAtItsBandPass)
{
    const Clap c = clap (63, 0.3, 0.75, 300);
    const auto starts = pulseStarts (c.c65);
    std::printf ("hand clap pulses at");
    for (int i : starts)
        std::printf (" %.2f", (i - 0.01 * kRate) / 96.0);
    std::printf (" ms after the trigger\n");
    ASSERT_EQ (starts.size(), 4u);
    EXPECT_NEAR (starts[0] / 96.0, 10.0, 0.5);
    for (size_t k = 1; k < starts.size(); ++k)
    {
        EXPECT_GT (starts[k] - starts[k - 1], 4 * 96);
        // each pulse is heard: the output jumps as the OTA opens
        const double before = peakToPeak (c.out, size_t (starts[k] - 96), size_t (starts[k]));
        const double after = peakToPeak (c.out, size_t (starts[k]), size_t (starts[k] + 2 * 96));
        EXPECT_GT (after, 1.5 * before) << "pulse " << k;
    }
    EXPECT_LT (starts.back() / 96.0, 50.0);

    // The tail: noise well after the last pulse, fading, whose spectrum peaks below the
    // band-pass centre (the tail's own low-pass R204/C57 pulls it down).
    const std::vector<double> tail (c.out.begin() + 60 * 96, c.out.begin() + 260 * 96);
    const double peakHz = spectralPeak (tail);
    const double early = peakToPeak (c.out, 60 * 96, 80 * 96), late = peakToPeak (c.out, 240 * 96, 260 * 96);
    std::printf ("hand clap tail: %.2f Vp-p at 50 ms, %.2f Vp-p at 230 ms, spectrum peaks at %.0f Hz\n", early, late,
                 peakHz);
    EXPECT_GT (early, 0.3);
    EXPECT_LT (late, early);
    EXPECT_GT (peakHz, 600);
    EXPECT_LT (peakHz, 960);
}

// TM trims the level: turned from the -15 V end towards ground it opens the OTA's bias
// pair further at every pulse, and the clap grows (at the TEST note's accent, where the
// output stage does not reach its rails) until, from about two thirds of the travel, the
// pair hands the OTA all of its current and the level stays; the pulses stay where they
// are.
TEST (HandClap, TheTrimSetsTheLevelNotThePulses)
{
    std::vector<double> levels;
    std::vector<std::vector<int>> pulses;
    const std::vector<double> trims { 0.0, 0.15, 0.25, 0.3, 0.35, 0.5, 0.75, 1.0 };
    for (const double tm : trims)
    {
        const Clap c = clap (11, tm, 0.5, 60);
        levels.push_back (peakToPeak (c.out, 0, size_t (50 * 96)));
        pulses.push_back (pulseStarts (c.c65));
        std::printf ("hand clap, tm %.2f: %.2f Vp-p, pulses at", tm, levels.back());
        for (int i : pulses.back())
            std::printf (" %.2f", (i - 0.01 * kRate) / 96.0);
        std::printf (" ms\n");
    }
    for (size_t k = 1; k < levels.size(); ++k)
    {
        if (trims[k] <= 0.5)
            EXPECT_GT (levels[k], 1.1 * levels[k - 1]) << k;
        else
            EXPECT_GE (levels[k], 0.99 * levels[k - 1]) << k;
        ASSERT_EQ (pulses[k].size(), pulses[0].size());
        for (size_t p = 0; p < pulses[k].size(); ++p)
            EXPECT_NEAR (pulses[k][p], pulses[0][p], 96) << k << " pulse " << p;
    }
    EXPECT_GT (levels.back(), 4 * levels.front());
}

// The TEST button's reading at the calibrated trim: the scope on the MULTI OUT jack, a
// 100 ms sweep from 10 ms before each clap, the TEST note's accent (velocity 50, code 11)
// and LEVEL where it stands by default. The reading depends on the noise under each
// pulse: over eight claps, each with its own stretch of noise, single sweeps spread by
// about a fifth either way, so their mean is held to 10 % of 4.0 Vp-p and each sweep to
// 30 %.
TEST (HandClap, TheCalibratedTrimReadsFourVoltsAtTheMultiOut)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "eight claps through the mixer: too slow under the address sanitizer";
#endif
    const int claps = 8;
    const Clap c = clap (11, 0.3, 0.75, claps * 600, true);
    double sum = 0;
    std::printf ("hand clap at the MULTI OUT, calibrated trim, %d sweeps:", claps);
    for (int k = 0; k < claps; ++k)
    {
        const size_t from = size_t (k * 0.6 * kRate), to = from + size_t (0.1 * kRate);
        const double vpp = peakToPeak (c.multi, from, to);
        std::printf (" %.2f", vpp);
        EXPECT_NEAR (vpp, 4.0, 1.2) << k;
        sum += vpp;
    }
    std::printf (" Vp-p, mean %.2f\n", sum / claps);
    EXPECT_NEAR (sum / claps, 4.0, 0.4);
}

// Soft claps sound: from code 2, the softest accent voice mode plays (velocity 1), the
// clap grows with every code without the jump of a threshold, up to the codes where the
// accent buffer IC26a reaches its rail (from about code 47 it stays there). Code 1 leaves
// Q36 short of conducting (its base divider gives 0.52 V) and plays nothing.
TEST (HandClap, SoftClapsSoundAndGrowWithTheAccent)
{
    std::vector<double> level;
    for (const int code : { 2, 3, 4, 6, 7, 8, 9, 11, 16, 24, 32, 40, 48, 63 })
    {
        level.push_back (peakToPeak (clap (code, 0.3, 0.75, 50).out));
        std::printf ("hand clap, accent code %d: %.3f Vp-p\n", code, level.back());
    }
    EXPECT_GT (level.front(), 0.1 * level.back());
    for (size_t k = 1; k < level.size(); ++k)
    {
        EXPECT_GE (level[k], 0.99 * level[k - 1]) << k;
        EXPECT_LT (level[k], 1.5 * level[k - 1]) << k;
    }
}

} // namespace
