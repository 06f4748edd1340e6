// The mixer, the master volume, the output stages and the power-on mute of the
// multi-jack board, solved as one circuit.
#include "support/voice_fixture.h"

#include "board/units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

using voicetest::Bench;

constexpr double kRate = 48000;
constexpr double kPi = 3.14159265358979323846;

struct Voice
{
    const char* name;
    double left, right; // mix resistors onto the buses, ohms
};

constexpr Voice kVoices[] = {
    { "bd", 12e3, 12e3 }, { "sd", 12e3, 12e3 }, { "lt", 8.2e3, 15e3 }, { "mt", 12e3, 12e3 }, { "ht", 15e3, 8.2e3 },
    { "rs", 12e3, 12e3 }, { "hc", 12e3, 12e3 }, { "hh", 15e3, 8.2e3 }, { "cr", 12e3, 10e3 }, { "rd", 8.2e3, 15e3 },
};

struct Levels
{
    double left = 0, right = 0, jack = 0;
};

// A 1 kHz sine of 1 V on one voice input, the mute open (solved with the rail
// up); the peaks of the two outputs and of the voice's MULTI OUT jack over the
// second half of 50 ms.
Levels drive (const char* voice, void (*setup) (Bench&) = nullptr, const char* probe = nullptr)
{
    Bench b ("mix", kRate);
    b.input ("pon", 15);
    if (setup != nullptr)
        setup (b);
    EXPECT_TRUE (b.dc());
    Levels l;
    const std::string jack = std::string ("m") + (probe != nullptr ? probe : voice);
    const int n = int (0.05 * kRate);
    for (int i = 0; i < n; ++i)
    {
        b.input (voice, std::sin (2 * kPi * 1000 * i / kRate));
        b.step();
        if (i < n / 2)
            continue;
        l.left = std::max (l.left, std::fabs (b.out ("l")));
        l.right = std::max (l.right, std::fabs (b.out ("r")));
        l.jack = std::max (l.jack, std::fabs (b.out (jack)));
    }
    return l;
}

TEST (Mixer, EveryVoiceReachesBothBusesWithItsStereoPlacement)
{
    const Levels reference = drive ("bd");
    ASSERT_GT (reference.left, 0.5);
    for (const Voice& v : kVoices)
    {
        SCOPED_TRACE (v.name);
        const Levels l = drive (v.name);
        std::printf ("mix %s: gain left %.3f, right %.3f\n", v.name, l.left, l.right);
        // Each bus takes the voice through its own resistor into a virtual ground.
        EXPECT_NEAR (l.left * v.left, reference.left * 12e3, 0.03 * reference.left * 12e3);
        EXPECT_NEAR (l.right * v.right, reference.right * 12e3, 0.03 * reference.right * 12e3);
    }
}

TEST (Mixer, APluggedJackLeavesTheBusesAndIsLoadedByTheCable)
{
    const Levels plugged = drive ("bd", [] (Bench& b) { b.control ("plug_bd", 1); });
    const Levels open = drive ("bd");
    EXPECT_LT (plugged.left, 1e-3 * open.left);
    EXPECT_LT (plugged.right, 1e-3 * open.right);
    // 1k in series with the cable's 100k.
    EXPECT_NEAR (plugged.jack, 100.0 / 101.0, 0.01);

    // The other voices stay on the buses; the plugged jack carries only its own voice.
    const Levels snare = drive ("sd", [] (Bench& b) { b.control ("plug_bd", 1); }, "bd");
    EXPECT_NEAR (snare.left, drive ("sd").left, 0.01 * snare.left);
    EXPECT_LT (snare.jack, 1e-3);
}

TEST (Mixer, VolumeAndTheLeftJackContact)
{
    EXPECT_LT (drive ("sd", [] (Bench& b) { b.control ("volume", 0); }).left, 1e-3);
    const Levels full = drive ("sd", [] (Bench& b) { b.control ("volume", 1); });
    EXPECT_GT (full.left, 1.5 * drive ("sd").left);

    // Nothing in LEFT: its switching contact joins both outputs (mono at RIGHT/MONO).
    const Levels mono = drive ("lt", [] (Bench& b) { b.control ("plugl", 0); });
    const Levels stereo = drive ("lt");
    EXPECT_NEAR (mono.left, mono.right, 1e-4 * mono.left);
    EXPECT_LT (mono.left, stereo.left);
    EXPECT_GT (mono.right, stereo.right);
}

// The rail comes up: solved with pon at -15 V, then stepped to +15 V. The outputs
// stay shorted for about 1.8 s and then open. Run at a low rate to stay short.
TEST (Mixer, PowerOnMuteHoldsTheOutputsForAboutTwoSeconds)
{
    const double rate = 4000;
    Bench b ("mix", rate);
    b.input ("pon", -15);
    ASSERT_TRUE (b.dc());
    b.input ("pon", 15);
    std::vector<double> peak; // per 100 ms
    double m = 0;
    for (int i = 0; i < int (3.5 * rate); ++i)
    {
        b.input ("sd", std::sin (2 * kPi * 200 * i / rate));
        b.step();
        m = std::max (m, std::fabs (b.out ("l")));
        if ((i + 1) % int (rate / 10) == 0)
        {
            peak.push_back (m);
            m = 0;
        }
    }
    const double open = peak.back();
    const auto opened = std::find_if (peak.begin(), peak.end(), [&] (double p) { return p > 0.5 * open; });
    std::printf ("mute: open level %.3f V, half of it reached after %.1f s\n", open,
                 0.1 * double (opened - peak.begin() + 1));
    EXPECT_GT (open, 0.5);
    EXPECT_LT (peak[9], 0.02 * open);  // 0.9 - 1.0 s
    EXPECT_LT (peak[14], 0.05 * open); // 1.4 - 1.5 s
    const double seconds = 0.1 * double (opened - peak.begin() + 1);
    EXPECT_GT (seconds, 1.5);
    EXPECT_LT (seconds, 2.5);
}

// As the board runs it: the mixer's unit reads the voices' jack signals and the
// power-on rail, and writes the stereo outputs and the MULTI OUT jacks.
TEST (Mixer, RunsOnTheBoardsSignalNames)
{
    const double rate = 4000;
    do909::Signals signals;
    do909::Unit mix;
    ASSERT_TRUE (mix.load ("mix", "mix", signals, {}));
    mix.finish (signals, { "out.l", "out.r" });
    ASSERT_EQ (mix.blocks.size(), 1u);
    mix.blocks[0].circuit.setRate (rate);
    for (const char* name : { "jack.bd", "jack.rd", "mix.pon", "out.l", "out.r", "mix.mbd", "mix.mrd", "mix.busl" })
        EXPECT_EQ (signals.names.count (name), 1u) << name;
    const int32_t pon = signals.index ("mix.pon"), sd = signals.index ("jack.sd"), left = signals.index ("out.l"),
                  right = signals.index ("out.r"), jack = signals.index ("mix.msd");
    double* v = signals.values.data();
    v[pon] = -15;
    mix.settle (v, 0);
    v[pon] = 15;
    double early = 0, late = 0, atJack = 0;
    for (int i = 0; i < int (3 * rate); ++i)
    {
        v[sd] = std::sin (2 * kPi * 200 * i / rate);
        mix.step (v, int32_t (rate), nullptr);
        const double peak = std::max (std::fabs (v[left]), std::fabs (v[right]));
        (i < int (rate) ? early : late) = std::max (i < int (rate) ? early : late, peak);
        atJack = std::max (atJack, std::fabs (v[jack]));
    }
    EXPECT_LT (early, 0.02 * late);
    EXPECT_GT (late, 0.5);
    EXPECT_GT (atJack, 0.5);
}

} // namespace
