// Every voice's figures as the board plays it (its unit stepped with the board's edge
// handling and noise): the pitch at the start of the hit and settled, the time to fall
// 20 dB and 40 dB below its peak, and the peak at full and at a low accent. Each voice
// sounds at the low accent, more softly than at full accent, and fades.
#include "support/board_unit.h"
#include "support/voice_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using voicetest::BoardUnit;

constexpr double kRate = 96000;
constexpr int kLowCode = 8; // 0.63 V: voice mode's velocity 37

// The hit: a 2 ms trigger at 1 ms; the digital halves of hh, cr and rd stand in as a
// 3 kHz square wave of the full code on the latch bits with the run line high from the
// trigger, and the cymbals' envelope bits counting up by one every 10 ms.
std::vector<double> hit (const std::string& voice, int code, double seconds)
{
    BoardUnit u (voice, BoardUnit::Form::parts, kRate);
    u.signal (do909::signalName ("acc", voice), 5.0 * code / 63);
    const bool cymbal = voice == "hh" || voice == "cr" || voice == "rd";
    auto lines = [&] (int i) {
        if (! cymbal)
            return;
        u.signal (voice + ".run", i >= 96 ? 5.0 : 0.0);
        const int d = (i / 16) % 2 == 0 ? 63 : 0;
        const int e = voice == "hh" ? 0 : std::min (63, std::max (0, i - 96) / 960);
        for (int k = 0; k < 6; ++k)
        {
            u.signal (voice + ".d" + std::to_string (k), (d >> k & 1) ? 5.0 : 0.0);
            if (voice != "hh")
                u.signal (voice + ".e" + std::to_string (k), (e >> k & 1) ? 5.0 : 0.0);
        }
    };
    lines (-1);
    u.settle();
    std::vector<double> out;
    for (int i = 0; i < int (seconds * kRate); ++i)
    {
        lines (i);
        u.step (i >= 96 && i < 288 ? 5.0 : 0.0);
        out.push_back (u.out());
    }
    return out;
}

// The frequency of the largest spectral line between 20 Hz and 4 kHz in [from, to) ms.
double pitch (const std::vector<double>& x, double from, double to)
{
    const std::vector<double> w (x.begin() + long (from * 96), x.begin() + long (to * 96));
    double best = 0, at = 0;
    for (double f = 20; f <= 4000; f *= 1.005)
        if (const double m = voicetest::toneAt (w, kRate, f); m > best)
        {
            best = m;
            at = f;
        }
    return at;
}

double peak (const std::vector<double>& x)
{
    double m = 0;
    for (double v : x)
        m = std::max (m, std::abs (v - x.front()));
    return m;
}

// Milliseconds from the trigger until the output stays below `db` under its peak (each
// 2 ms window's largest excursion from rest), or -1 when it never does.
double fallTime (const std::vector<double>& x, double db)
{
    const double limit = peak (x) * std::pow (10.0, db / 20);
    const size_t n = 192;
    size_t last = 0;
    for (size_t i = 0; i + n <= x.size(); i += n)
    {
        double m = 0;
        for (size_t k = i; k < i + n; ++k)
            m = std::max (m, std::abs (x[k] - x.front()));
        if (m > limit)
            last = i + n;
    }
    return last + n > x.size() ? -1 : (double (last) - 96) / 96.0;
}

class VoiceFigures : public ::testing::TestWithParam<const char*> {};

TEST_P (VoiceFigures, SoundAtBothAccentsAndFade)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "seconds of sound: too slow under the address sanitizer";
#endif
    const std::string voice = GetParam();
    const auto full = hit (voice, 63, 1.5), low = hit (voice, kLowCode, 0.3);
    const double start = pitch (full, 5, 45), settled = pitch (full, 100, 180);
    const double t20 = fallTime (full, -20), t40 = fallTime (full, -40);
    const double pFull = peak (full), pLow = peak (low);
    std::printf ("%s: pitch %.0f Hz at the start, %.0f Hz settled; -20 dB at %.0f ms, -40 dB at %.0f ms; "
                 "peak %.2f V at full accent, %.3f V at code %d\n",
                 voice.c_str(), start, settled, t20, t40, pFull, pLow, kLowCode);
    EXPECT_GT (pLow, 0.02 * pFull);
    EXPECT_LT (pLow, pFull);
    EXPECT_GT (t20, 0);
    EXPECT_GE (t40, t20);
}

INSTANTIATE_TEST_SUITE_P (Voices, VoiceFigures,
                          ::testing::Values ("bd", "sd", "lt", "mt", "ht", "rs", "hc", "hh", "cr", "rd"),
                          [] (const auto& info) { return std::string (info.param); });

} // namespace
