// Every voice stepped as the board steps it (partitioned, oversampled, sleeping, with the
// board's edge handling) against the same netlist solved whole, over a 250 ms hit at full
// accent, at default controls and with each control at either end: within 2 % rms of the
// whole circuit's full scale, and no single sample more than 5 % of it apart. The noise
// partitions take the noise interpolated across each sample, as the whole circuit does,
// so that the cut is all that differs.
//
// The whole circuit is solved at the rate of the unit's most oversampled partition (the
// snare's and hand clap's noise filters run at over=2, 192 kHz), with the same noise
// waveform that partition takes, and read at the unit's samples. Against ngspice with
// the same noise and trigger at a fine step, the whole circuit at 192 kHz is the closest
// of the three forms every time, and the board's unit is nearer in rms than the whole
// circuit at the unit's 96 kHz but for the clap at LEVEL 1 (rms / worst of full scale
// over the first 20 ms of the snare and 40 ms of the clap, the 15 samples after each
// trigger edge left out; 192 kHz whole, unit, 96 kHz whole, the clap's measured before
// its comparators' switches were located inside the step: snare 0.37 / 1.9,
// 0.57 / 2.5, 0.64 / 3.4 %; at SNAPPY 1 0.64 / 2.8, 1.12 / 4.8, 1.20 / 4.7 %; hand clap
// 0.64 / 29, 1.85 / 66, 2.31 / 77 %; at LEVEL 1 0.67 / 30, 2.22 / 66, 1.84 / 61 %; at
// TM 1 0.27 / 1.1, 0.44 / 1.9, 0.54 / 3.3 %). At 96 kHz the whole circuit filters the
// white noise more coarsely in its top octaves than the oversampled partition does, so
// against it the test measured that rate difference (the snare's spike of 5.8 % just
// after the trigger falls), not the cut; the oversampling is the nearer of the two (with
// its noise partition at over=1 the snare's unit is 0.66 / 3.4 % from ngspice, at
// SNAPPY 1 1.22 / 4.7 %). A cut that does lose accuracy in the
// oversampled partition is still caught (NoiseFilterCutApartIsCaught).
#include "support/board_unit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using voicetest::BoardUnit;

constexpr double kRate = 96000;
constexpr double kRmsBound = 0.02;
constexpr double kWorstBound = 0.05;
// A voice turned down to silence is measured against 1 V.
constexpr double kFloor = 1.0;

// The settings that do not yet keep within the bounds, each held to its present worst
// figure (a quarter added), so that they get no worse; none at present. The hand clap's
// pulses follow a sawtooth that meets its comparator's threshold slowly (0.3 mV a
// microsecond), and each pulse's length, which sets how deep the next sawtooth starts,
// follows from a switch that feeds itself back: a switch's time is magnified about
// fivefold from pulse to pulse. Taken at the end of the step that saw it, each
// comparator's switch was up to half a step out, and the pulse at 26 ms moved by whole
// samples with the rate (66 % of full scale at default controls and at LEVEL 1); located
// inside the step (the comparator devices' sub-steps, also the trigger edge's backward
// Euler ones), the whole circuit's pulse times agree with ngspice within a microsecond at
// every rate from 192 kHz up (its sawtooth within 1.5 mV at 96 kHz). At LEVEL 1 the
// trigger's first sample, 1.00 ms, is the one that moves most with the switches' times:
// the chain of switches opens the OTA about 2 us after the edge and the output amplifier
// then slews at 2.2 V/us. ngspice (the board's noise, the trigger stepped at the sample's
// start) gives -3.87 V there; with the edge's switches located the whole circuit at
// 192 kHz gives -4.47 V (-5.51 V when they fell at the end of the edge sub-step that saw
// them) and the board's unit -4.65 V (-4.29 V before): the two agree within 3.2 % of full
// scale. Both are still off ngspice mostly by the edge's backward Euler sub-steps
// (the whole circuit without them, DO909_EDGEBE=0, gives -4.11 V).
struct Bounds
{
    double rms, worst;
};
const std::map<std::string, Bounds> kKnown {};

struct Setting
{
    const char* voice;
    const char* control; // null: every control at its default
    double value;
};

std::vector<Setting> settings()
{
    const std::vector<std::pair<const char*, std::vector<const char*>>> voices {
        { "bd", { "tune", "level", "attack", "decay" } },
        { "sd", { "tune", "tone", "snappy", "level" } },
        { "lt", { "tune", "decay", "level" } },
        { "mt", { "tune", "decay", "level" } },
        { "ht", { "tune", "decay", "level" } },
        { "rs", { "level" } },
        { "hc", { "level", "tm" } },
        { "hh", { "level", "chdecay", "ohdecay" } },
        { "cr", { "level" } },
        { "rd", { "level" } },
    };
    std::vector<Setting> out;
    for (const auto& [voice, controls] : voices)
    {
        out.push_back ({ voice, nullptr, 0 });
        for (const char* c : controls)
        {
            out.push_back ({ voice, c, 0.0 });
            out.push_back ({ voice, c, 1.0 });
        }
    }
    return out;
}

// The digital halves' lines of hh, cr and rd: the run line from 1 ms and a 3 kHz square
// wave of the full code on the six latch bits, whose steps fall between the trigger's
// edges (on the board the latch lines are band-limited, never a hard step in the sample
// of an edge); the cymbals' envelope bits count e4 from 8 ms.
void cymbalLines (BoardUnit& u, const std::string& voice, int i)
{
    if (voice != "hh" && voice != "cr" && voice != "rd")
        return;
    u.signal (voice + ".run", i >= 96 ? 5.0 : 0.0);
    const int code = ((i + 8) / 16) % 2 == 0 ? 63 : 0;
    for (int k = 0; k < 6; ++k)
        u.signal (voice + ".d" + std::to_string (k), (code >> k & 1) ? 5.0 : 0.0);
    if (voice != "hh")
        for (int k = 0; k < 6; ++k)
            u.signal (voice + ".e" + std::to_string (k), (k == 4 && i >= 96 * 8) ? 5.0 : 0.0);
}

// Whether the voice's VCOs run free: with the trigger low such a circuit has no operating
// point, and where they stand when the trigger comes decides how their reset proceeds.
bool freeRunning (const std::string& voice) { return voice == "sd" || voice == "lt" || voice == "mt" || voice == "ht"; }

// The trigger line at sample i: a 2 ms pulse at 1 ms; for the voices with free-running
// VCOs, high from the start (the reset, where both forms have the same operating point),
// low from 1 ms and the 2 ms pulse at 11 ms, so that both meet the trigger with their VCOs
// at the same phase.
double trigger (const std::string& voice, int i)
{
    if (freeRunning (voice))
        return i < 96 || (i >= 11 * 96 && i < 13 * 96) ? 5.0 : 0.0;
    return i >= 96 && i < 288 ? 5.0 : 0.0;
}

// The voice's jack over `ms` at full accent.
// `text`, when given, is loaded in place of the library's.
std::vector<double> hit (const Setting& s, BoardUnit::Form form, double ms, const char* text = nullptr)
{
    BoardUnit u (s.voice, form, kRate, {}, {}, text);
    u.quarterNoise = false;
    if (s.control != nullptr)
        u.control (s.control, s.value);
    u.signal (do909::signalName ("acc", s.voice), 5.0);
    u.signal (do909::signalName ("trig", s.voice), trigger (s.voice, -1));
    cymbalLines (u, s.voice, -1);
    u.settle();
    std::vector<double> out;
    for (int i = 0; i < int (ms * 96); ++i)
    {
        cymbalLines (u, s.voice, i);
        u.step (trigger (s.voice, i));
        out.push_back (u.out());
    }
    return out;
}

std::string settingName (const Setting& s)
{
    return std::string (s.voice) + "_" + (s.control != nullptr ? s.control : "default")
         + (s.control != nullptr ? (s.value > 0.5 ? "_1" : "_0") : "");
}

class PartitionFidelity : public ::testing::TestWithParam<Setting> {};

TEST_P (PartitionFidelity, StaysWithinItsBoundsOfTheWholeCircuit)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "every voice whole and cut: too slow under the address sanitizer";
#endif
    const Setting s = GetParam();
    const double ms = 250;
    const auto whole = hit (s, BoardUnit::Form::oversampled, ms);
    const auto parts = hit (s, BoardUnit::Form::parts, ms);
    const auto a = voicetest::agreement (whole, parts, kFloor);
    std::printf ("%s %-8s %-4s full scale %6.3f V  rms %.4f  worst %.4f at %.2f ms\n", s.voice,
                 s.control != nullptr ? s.control : "default", s.control != nullptr ? (s.value > 0.5 ? "1" : "0") : "",
                 a.scale, a.rms, a.worst, double (a.at) / 96.0);
    const auto known = kKnown.find (settingName (s));
    const Bounds b = known != kKnown.end() ? known->second : Bounds { kRmsBound, kWorstBound };
    EXPECT_LE (a.rms, b.rms);
    EXPECT_LE (a.worst, b.worst);
}

INSTANTIATE_TEST_SUITE_P (Voices, PartitionFidelity, ::testing::ValuesIn (settings()),
                          [] (const auto& info) { return settingName (info.param); });

// The measure against the oversampled whole circuit still sees a cut that loses
// accuracy inside the oversampled partition: the snare's noise filter with its 220 pF
// (C84, the Sallen-Key stage's capacitor to ground) handed to the snappy partition,
// which then reads the filter's node a sample late and loads it from outside.
TEST (PartitionFidelity, NoiseFilterCutApartIsCaught)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the snare whole and cut: too slow under the address sanitizer";
#endif
    std::string text = do909::netlistText ("sd");
    const std::string noise = ".part noise over=2 R286 R285 C85 R302 R301 R300 C84 C81 X40A";
    const std::string snappy = ".part snappy lin=10 in=env4,env5,pulse,sum,lp sleep ";
    ASSERT_NE (text.find (noise), std::string::npos);
    ASSERT_NE (text.find (snappy), std::string::npos);
    text.replace (text.find (noise), noise.size(), ".part noise over=2 R286 R285 C85 R302 R301 R300 C81 X40A");
    text.replace (text.find (snappy), snappy.size(), ".part snappy lin=10 in=env4,env5,pulse,sum,lp,i40ap sleep C84 ");
    const Setting s { "sd", nullptr, 0 };
    const double ms = 20;
    const auto a = voicetest::agreement (hit (s, BoardUnit::Form::oversampled, ms, text.c_str()),
                                         hit (s, BoardUnit::Form::parts, ms, text.c_str()), kFloor);
    std::printf ("sd, C84 cut apart: rms %.4f  worst %.4f at %.2f ms\n", a.rms, a.worst, double (a.at) / 96.0);
    EXPECT_GT (a.worst, 4 * kWorstBound);
}

// The clap's output stage with its loop cut apart as it once was: the OTA's output
// (with C58 to the summing node read a sample late) in one partition, the summing
// amplifier in the next. After the rising edge it rings (138 % at LEVEL 1).
TEST (PartitionFidelity, OutputLoopCutApartIsCaught)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the hand clap whole and cut: too slow under the address sanitizer";
#endif
    std::string text = do909::netlistText ("hc");
    const std::string out = ".part out in=q86c,o26a,o26b,c61 sleep R224 R238 R235 Q38A Q38B R230 PTM R494 C56 R202\n"
                            "+ R201 R236 B30 R237 C58 ";
    ASSERT_NE (text.find (out), std::string::npos);
    text.replace (text.find (out), out.size(),
                  ".part ota in=q86c,o26a,o26b,x28 sleep R224 R238 R235 Q38A Q38B R230 PTM R494 C56 R202\n"
                  "+ R201 R236 B30 R237 C58\n"
                  ".part out in=o26b,c61,o30 sleep C58 ");
    const Setting s { "hc", "level", 1.0 };
    const double ms = 5;
    const auto a = voicetest::agreement (hit (s, BoardUnit::Form::oversampled, ms, text.c_str()),
                                         hit (s, BoardUnit::Form::parts, ms, text.c_str()), kFloor);
    std::printf ("hc, output loop cut apart: rms %.4f  worst %.4f at %.2f ms\n", a.rms, a.worst, double (a.at) / 96.0);
    EXPECT_GT (a.worst, 4 * kWorstBound);
}

} // namespace
