// The netlists of the rim shot, hand clap, hi-hat, crash and ride: their
// interfaces as the board binds them, and each circuit's behaviour when the
// whole text is solved as one circuit.
#include "support/voice_fixture.h"

#include "board/units.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace voicetest;
using do909::circuit::Netlist;
using ::testing::ElementsAreArray;

// Checks the voice netlists in three layers: the parsed text against a table of expected
// interfaces, the circuit solved whole, and the same text cut into the partitions a board unit
// steps. A bench run sets controls and idle inputs, calls dc for the operating point, then for
// each sample writes the inputs, steps and reads the outputs. Trigger and run lines rise at sample
// 96, so earlier samples show the circuit at rest. The helpers write 96 samples per millisecond as
// a literal, so this rate cannot be changed alone. The last test leaves the benches and drives
// do909::Unit through a shared signal array at 48 kHz.
constexpr double kRate = 96000;

// A trigger latch pulse of 2 ms starting at 1 ms.
double trigAt (int i) { return (i >= 96 && i < 288) ? 5.0 : 0.0; }

//==============================================================================
// Interfaces

struct Interface
{
    // Passed to parseUnit and also used as the gtest name suffix, so it must be unique in the
    // table and hold only characters gtest accepts in a test name.
    const char* name;
    // Compared as a whole map, so an element letter left out of the list fails just as a wrong
    // count does.
    std::map<char, int> counts;
    // Inputs, outputs and controls are compared in order, so moving a name in the netlist text
    // fails even when the set of names is unchanged.
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    // Control name and its default, which must equal the default the parsed netlist reports.
    std::vector<std::pair<std::string, double>> controls;
    // The expected name, inputs, sleep flag and over factor of each partition, in order. An empty
    // list, as for mix, expects no partitions.
    std::vector<Part> parts;
    std::vector<std::string> designators; // names other code relies on
};

// Builds the six names of one latch or counter group: "d" gives d0 to d5, with the digit equal to
// the bit number.
std::vector<std::string> bits (const char* prefix)
{
    std::vector<std::string> out;
    for (int k = 0; k < 6; ++k)
        out.push_back (prefix + std::to_string (k));
    return out;
}

// Takes the first list by value so that a braced list or the result of an inner join can be
// extended in place. The order is a and then b, which the ordered input comparison depends on.
std::vector<std::string> join (std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

const std::vector<Interface>& interfaces()
{
    // Built on the first call, so the table is ready when the test registration asks for it during
    // static initialization, whatever the order of the other globals.
    static const std::vector<Interface> all {
        { "rs",
          { { 'R', 37 }, { 'C', 14 }, { 'X', 6 }, { 'Q', 5 }, { 'V', 4 }, { 'D', 4 }, { 'P', 1 } },
          { "trig", "acc" },
          { "out", "trigout" },
          { { "level", 0.5 } },
          { { "trig", { "q65b", "q66b" }, false, 1 },
            { "res", { "q63c", "s" }, false, 1 },
            { "vca", { "o48a", "o49a", "o49b", "env" }, true, 1 },
            { "out", { "o50a" }, true, 1 },
            { "tout", { "t" }, true, 1 } },
          { "R417", "R392", "R393", "RTOUT", "C600", "CJACK", "C121", "C122", "R419", "R421", "R423", "R418",
            "P19", "Q63", "Q64", "Q65", "Q66", "Q67" } },
        { "hc",
          { { 'R', 43 }, { 'C', 13 }, { 'Q', 6 }, { 'V', 5 }, { 'B', 5 }, { 'D', 4 }, { 'X', 3 }, { 'P', 2 } },
          { "trig", "acc", "noise" },
          { "out" },
          { { "level", 0.5 }, { "tm", 0.255 } },
          { { "noise", {}, false, 2 },
            { "trig", { "q37b" }, false, 1 },
            { "env", { "n4", "q38l" }, false, 1 },
            { "out", { "q86c", "o26a", "o26b", "c61" }, true, 1 } },
          { "CJACK", "C65", "C62", "C64", "R226", "C59", "C61", "C42", "C43", "C57", "P20", "PTM", "B30",
            "BC29A", "BC29B", "BC29C", "BC29D", "Q37", "Q86" } },
        { "hh",
          { { 'R', 43 }, { 'V', 13 }, { 'C', 9 }, { 'Q', 8 }, { 'X', 3 }, { 'P', 3 } },
          join ({ "trig", "ohsel", "acc", "run" }, bits ("d")),
          { "out", "jack" },
          { { "level", 0.5 }, { "chdecay", 0.5 }, { "ohdecay", 0.5 } },
          { { "env", { "n67a" }, false, 1 },
            { "vca", { "c135" }, true, 1 },
            { "out", { "o67b" }, true, 1 } },
          { "C134", "C135", "P21", "P22", "P23", "Q85" } },
        { "cr",
          { { 'R', 48 }, { 'V', 18 }, { 'C', 8 }, { 'Q', 5 }, { 'X', 3 }, { 'P', 1 } },
          join (join ({ "acc", "run", "rd.run" }, bits ("d")), bits ("e")),
          { "out", "jack" },
          { { "level", 0.5 } },
          { { "env", {}, false, 1 },
            { "vca", { "q70e" }, true, 1 },
            { "out", { "o51b" }, true, 1 } },
          { "R432", "X52B", "P24", "Q71" } },
        { "rd",
          { { 'R', 48 }, { 'V', 18 }, { 'C', 8 }, { 'Q', 5 }, { 'X', 3 }, { 'P', 1 } },
          join (join ({ "acc", "run", "cr.run" }, bits ("d")), bits ("e")),
          { "out", "jack" },
          { { "level", 0.5 } },
          { { "env", {}, false, 1 },
            { "vca", { "q68e" }, true, 1 },
            { "out", { "o51a" }, true, 1 } },
          { "R439", "X52A", "P26", "Q69" } },
        { "mix",
          { { 'R', 53 }, { 'S', 21 }, { 'C', 17 }, { 'V', 13 }, { 'X', 2 }, { 'P', 2 }, { 'D', 2 }, { 'Q', 2 } },
          { "pon", "bd", "sd", "lt", "mt", "ht", "rs", "hc", "hh", "cr", "rd" },
          { "l", "r", "mbd", "msd", "mlt", "mmt", "mht", "mrs", "mhc", "mhh", "mcr", "mrd", "busl", "busr" },
          { { "volume", 0.5 }, { "plug_bd", 0 }, { "plug_sd", 0 }, { "plug_lt", 0 }, { "plug_mt", 0 },
            { "plug_ht", 0 }, { "plug_rs", 0 }, { "plug_hc", 0 }, { "plug_hh", 0 }, { "plug_cr", 0 },
            { "plug_rd", 0 }, { "plugl", 1 } },
          {},
          { "P28A", "P28B", "SJ1", "SJ10", "SX1", "SX10", "SJL", "C143", "Q82", "Q83", "C500", "C512" } },
    };
    return all;
}

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Interface.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo (const Interface& i, std::ostream* os) { *os << i.name; }

class VoiceInterface : public ::testing::TestWithParam<Interface> {};

TEST_P (VoiceInterface, ParsesWithTheModelsAndHasTheBoardsInterface)
{
    const Interface& want = GetParam();
    const Netlist n = parseUnit (want.name);

    EXPECT_EQ (elementCounts (want.name), want.counts);
    EXPECT_THAT (n.inputs, ElementsAreArray (want.inputs));
    std::vector<std::string> outputs;
    for (const auto& o : n.outputs)
        outputs.push_back (o.name);
    EXPECT_THAT (outputs, ElementsAreArray (want.outputs));
    // An assertion that stops the test, because the loop below indexes both lists with one
    // counter.
    ASSERT_EQ (n.controls.size(), want.controls.size());
    for (size_t i = 0; i < want.controls.size(); ++i)
    {
        EXPECT_EQ (n.controls[i], want.controls[i].first);
        EXPECT_DOUBLE_EQ (n.controlDefaults[i], want.controls[i].second) << n.controls[i];
    }

    const auto names = elementNames (want.name);
    for (const auto& d : want.designators)
        EXPECT_EQ (std::count (names.begin(), names.end(), d), 1) << d;
    // Every element line has a name of its own.
    auto sorted = names;
    // adjacent_find sees only neighbouring duplicates, hence the sort, done on a copy because
    // names is const.
    std::sort (sorted.begin(), sorted.end());
    EXPECT_EQ (std::adjacent_find (sorted.begin(), sorted.end()), sorted.end());
}

TEST_P (VoiceInterface, CutsIntoThePartitionsTheBoardRuns)
{
    const Interface& want = GetParam();
    const auto parts = partsOf (want.name);
    // Stops on a count mismatch, since the loop indexes both lists. A partition added to a netlist
    // needs its entry in the table at the same position.
    ASSERT_EQ (parts.size(), want.parts.size());
    for (size_t i = 0; i < parts.size(); ++i)
    {
        SCOPED_TRACE (parts[i].name);
        EXPECT_EQ (parts[i].name, want.parts[i].name);
        EXPECT_THAT (parts[i].in, ElementsAreArray (want.parts[i].in));
        EXPECT_EQ (parts[i].sleep, want.parts[i].sleep);
        EXPECT_EQ (parts[i].over, want.parts[i].over);
    }
}

// Every control of the unit at 0 and at 1 (the others at their defaults), and
// all at their defaults: the operating point is found from the idle inputs.
TEST_P (VoiceInterface, SolvesItsOperatingPointAtEveryControlsEnds)
{
    const Interface& want = GetParam();
    // Solved first with nothing overridden. With its twelve controls, mix then gets 24 more
    // solves, two per control.
    Bench defaults (want.name);
    EXPECT_TRUE (defaults.dc());
    for (const auto& [control, value] : want.controls)
        for (const double end : { 0.0, 1.0 })
        {
            // A fresh bench for each end, so no solve starts from the state or control setting
            // left by the one before.
            Bench b (want.name);
            b.control (control, end);
            EXPECT_TRUE (b.dc()) << control << " = " << end;
            for (double v : b.circuit.outputs)
                EXPECT_TRUE (std::isfinite (v));
        }
}

INSTANTIATE_TEST_SUITE_P (Voices, VoiceInterface, ::testing::ValuesIn (interfaces()),
                          [] (const auto& info) { return std::string (info.param.name); });

// The production-revision and calibration parameters reach the parts they name.
TEST (VoiceParameters, OverridesReachTheirParts)
{
    // param is the name used to override, element the lower-case name in the parsed netlist. The
    // two can differ: r495 of rs sets rtout. printed is the value expected without an override.
    struct Case { const char* unit; const char* param; const char* element; double printed; };
    const Case cases[] = {
        { "rs", "r417", "r417", 3.3e3 }, { "rs", "r392", "r392", 1e6 }, { "rs", "r393", "r393", 1e6 },
        { "rs", "r495", "rtout", 1e3 }, { "rs", "c600", "c600", 0.1e-6 }, { "rs", "c506", "cjack", 0.01e-6 },
        { "rs", "c121", "c121", 0.01e-6 }, { "rs", "r421", "r421", 4.7e3 }, { "rs", "r418", "r418", 680 },
        { "rs", "rlatch", "rlatch", 600 }, { "rs", "rdac", "rdac", 2.54e3 },
        { "hc", "c507", "cjack", 0.01e-6 }, { "hc", "c65", "c65", 0.47e-6 }, { "hc", "r226", "r226", 68e3 },
        { "hc", "c57", "c57", 0.47e-6 }, { "hc", "rdac", "rdac", 2.54e3 },
        { "hh", "c134", "c134", 0.01e-6 }, { "hh", "c135", "c135", 1e-6 }, { "hh", "rtrig", "rtrig", 450 },
        { "hh", "rlatch", "rd5", 450 }, { "cr", "rlatch", "re5", 450 }, { "rd", "rdac", "rdac", 2.54e3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.unit) + "." + c.param);
        // Parses the unit anew with the given overrides and reads back one element. Where a
        // parameter such as rlatch is named for several rows, each row checks just the element it
        // lists.
        auto value = [&] (const Params& params) {
            const Netlist n = parseUnit (c.unit, params);
            const auto* e = element (n, c.element);
            // A missing element yields -1, which matches neither expected value, so a renamed part
            // fails the test instead of crashing it.
            return e != nullptr ? e->value : -1.0;
        };
        EXPECT_DOUBLE_EQ (value ({}), c.printed);
        // 1e-12 lies far from every printed value in the table, so a parameter that is ignored
        // leaves the printed value and fails here.
        EXPECT_DOUBLE_EQ (value ({ { c.param, 1e-12 } }), 1e-12);
    }
}

// The part values of the earliest units (before the production revisions) give
// working circuits too: an absent capacitor is 1 pF, a jumper 0.1 ohm.
TEST (VoiceParameters, EarlyBoardsSolveAndPlay)
{
    const std::map<std::string, std::map<std::string, double>> early {
        { "rs", { { "r417", 12e3 }, { "r392", 22e3 }, { "r393", 10e3 }, { "r495", 0.1 }, { "c600", 1e-12 },
                  { "c506", 1e-12 } } },
        { "hc", { { "c507", 1e-12 } } },
        { "hh", { { "c134", 1e-5 } } },
        { "mix", { { "cjack", 1e-12 } } },
    };
    for (const auto& [unit, params] : early)
    {
        SCOPED_TRACE (unit);
        Bench b (unit.c_str(), kRate, params);
        // Set before dc so that the mixer's operating point is found with this input already at
        // 15. The other units here have no such input.
        if (unit == "mix")
            b.input ("pon", 15);
        ASSERT_TRUE (b.dc());
        // 960 samples are 10 ms: 1 ms of rest, the 2 ms trigger and 7 ms of what follows.
        for (int i = 0; i < 960; ++i)
        {
            if (unit != "mix")
                b.input ("trig", trigAt (i));
            b.step();
            // The bound catches a solution that runs away while still finite. Asserting ends the
            // test at the first bad sample instead of reporting hundreds.
            for (double v : b.circuit.outputs)
                ASSERT_TRUE (std::isfinite (v) && std::fabs (v) < 16);
        }
    }
    // The early TRIG OUT (22k/10k base divider, no C600) still gives its pulse.
    Bench b ("rs", kRate, early.at ("rs"));
    ASSERT_TRUE (b.dc());
    double high = 0;
    // Stops at sample 288, where the latch falls, so the maximum is taken over the rest and the
    // pulse and not over what comes after.
    for (int i = 0; i < 288; ++i)
    {
        b.input ("trig", trigAt (i));
        b.step();
        high = std::max (high, b.out ("trigout"));
    }
    EXPECT_GT (high, 4.5);
}

TEST (VoiceParameters, ClapTrimStartsAtItsParameter)
{
    for (const double tm : { 0.255, 0.3 })
    {
        const Netlist n = parseUnit ("hc", tm == 0.255 ? Params {} : Params { { "tm", tm } });
        // The index must be checked before the cast below, which would turn a negative one into a
        // huge subscript.
        ASSERT_GE (n.control ("tm"), 0);
        EXPECT_DOUBLE_EQ (n.controlDefaults[size_t (n.control ("tm"))], tm);
    }
}

//==============================================================================
// Behaviour


// The largest |x| in each window of n samples.
std::vector<double> peaks (const std::vector<double>& x, int n)
{
    // Windows do not overlap, and a last partial one is dropped: 1000 samples with n = 480 give
    // two values and ignore the final 40. With n larger than the input the result is empty, so
    // callers that use front or back need at least one full window.
    std::vector<double> out;
    for (size_t i = 0; i + size_t (n) <= x.size(); i += size_t (n))
    {
        double m = 0;
        for (size_t k = i; k < i + size_t (n); ++k)
            m = std::max (m, std::fabs (x[k]));
        out.push_back (m);
    }
    return out;
}

struct RimShot
{
    std::vector<double> out, trigout;
};

// Renders one hit from rest. Level and accent are set before dc, so the operating point already
// includes them and the output holds no step from setting them.
RimShot rimShot (double accent, double level = 0.5, double ms = 60)
{
    Bench b ("rs", kRate);
    b.control ("level", level);
    b.input ("acc", accent);
    b.input ("trig", 0);
    // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and so cannot
    // be used in a function that returns one.
    EXPECT_TRUE (b.dc());
    RimShot r;
    for (int i = 0; i < int (ms * 96); ++i)
    {
        b.input ("trig", trigAt (i));
        b.step();
        r.out.push_back (b.out ("out"));
        r.trigout.push_back (b.out ("trigout"));
    }
    return r;
}

// The frequency of the strongest DFT bin between lo and hi (5 Hz apart), and its height.
std::pair<double, double> peakBetween (const std::vector<double>& x, double lo, double hi)
{
    // Starts at the lower edge with height 0, so silence returns lo and 0. The comparison is
    // strict, so of equal peaks the lowest frequency wins.
    std::pair<double, double> best { lo, 0 };
    for (double f = lo; f <= hi; f += 5)
        if (const double a = toneAt (x, kRate, f); a > best.second)
            best = { f, a };
    return best;
}

TEST (RimShot, RingsItsThreeResonancesAfterATrigger)
{
    const RimShot r = rimShot (5.0);
    // Starts 0.5 ms after the trigger falls at 3 ms, which keeps the pulse and its edges out of
    // the spectrum.
    const std::vector<double> ring (r.out.begin() + 336, r.out.end()); // from 3.5 ms on
    const auto low = peakBetween (ring, 150, 300);
    const auto mid = peakBetween (ring, 400, 620);
    const auto high = peakBetween (ring, 850, 1250);
    std::printf ("rim shot resonances: %.0f Hz (%.3f), %.0f Hz (%.3f), %.0f Hz (%.3f)\n", low.first, low.second,
                 mid.first, mid.second, high.first, high.second);
    EXPECT_NEAR (low.first, 220, 25);
    EXPECT_NEAR (mid.first, 500, 40);
    EXPECT_NEAR (high.first, 1050, 100);
    // Each stands clear of the spectrum between it and its neighbours.
    EXPECT_LT (toneAt (ring, kRate, 360), 0.5 * std::min (low.second, mid.second));
    // The probes at 360, 800 and 1350 Hz lie outside the three search ranges, so none can coincide
    // with a peak found above. Half the height is about 6 dB below the peak.
    EXPECT_LT (toneAt (ring, kRate, 800), 0.5 * std::min (mid.second, high.second));
    EXPECT_LT (toneAt (ring, kRate, 1350), 0.5 * high.second);

    // The ring dies away: after 60 ms little is left of the first milliseconds' level.
    const auto p = peaks (r.out, 96 * 5);
    // With 5 ms windows p[1] covers 5 to 10 ms, after the trigger has ended, and p.back() covers
    // 55 to 60 ms. The bound on p[1] keeps the decay check from passing on silence.
    EXPECT_GT (p[1], 2.0);
    EXPECT_LT (p.back(), 0.02 * p[1]);
}

TEST (RimShot, AccentAndLevelSetTheLoudnessAndTrigOutFollowsTheLatch)
{
    // One window as long as the whole signal, so the single value is the overall peak.
    const auto loudest = [] (const RimShot& r) { return peaks (r.out, int (r.out.size())).front(); };
    const RimShot full = rimShot (5.0, 0.5, 30), soft = rimShot (2.0, 0.5, 30);
    EXPECT_LT (loudest (soft), 0.8 * loudest (full));
    EXPECT_LT (loudest (rimShot (0.0, 0.5, 30)), 0.01);
    EXPECT_LT (loudest (rimShot (5.0, 0.0, 30)), 0.01);

    // TRIG OUT: a 5 V pulse while the latch is high, gone soon after.
    EXPECT_GT (full.trigout[250], 4.5);
    // Sample 20 is before the trigger at sample 96, and sample 250 falls inside the pulse. The 15
    // ms reading comes 12 ms after the latch has dropped.
    EXPECT_LT (full.trigout[20], 0.01);
    EXPECT_LT (full.trigout[int (15 * 96)], 0.1);
}

// The hand clap's behaviour is tested on the board's unit (hand_clap_test.cpp).

//==============================================================================
// The cymbals and the hi-hat, fed synthetic latch and counter bits.

struct Feed
{
    // Line voltages. run applies from 1 ms on, while ohsel and otherRun hold from before the
    // operating point is solved.
    double accent = 5, run = 5, ohsel = 0, otherRun = 0;
    int envelope = 0;      // the counter bits e0..e5 (crash, ride)
    // low is also the code held while the operating point is found, so the circuit rests at that
    // end of the square wave.
    int low = 0, high = 63; // the two codes of the square wave on d0..d5
    double hz = 3000;
    double ms = 20;
    double chdecay = 0.5;
};

// Runs the unit (hi-hat triggered at 1 ms) and returns its output.
std::vector<double> cymbal (const char* unit, const Feed& f)
{
    const bool hat = std::string (unit) == "hh";
    Bench b (unit, kRate);
    const std::string other = std::string (unit) == "cr" ? "rd.run" : "cr.run";
    auto code = [&] (const char* prefix, int value) {
        for (int k = 0; k < 6; ++k)
            b.input (prefix + std::to_string (k), (value >> k & 1) ? 5.0 : 0.0);
    };
    b.input ("acc", f.accent);
    b.input ("run", 0);
    if (hat)
    {
        b.input ("ohsel", f.ohsel);
        b.input ("trig", 0);
        b.control ("chdecay", f.chdecay);
    }
    else
    {
        // Each cymbal reads the run line of the other as an input: cr reads rd.run and rd reads
        // cr.run.
        b.input (other, f.otherRun);
        code ("e", 0);
    }
    code ("d", f.low);
    EXPECT_TRUE (b.dc());
    std::vector<double> out;
    for (int i = 0; i < int (f.ms * 96); ++i)
    {
        const double t = i / kRate;
        // The square wave already toggles on the d lines during the first millisecond. The run
        // line, held low until then, marks the start of the sound.
        b.input ("run", i >= 96 ? f.run : 0.0);
        if (hat)
            b.input ("trig", trigAt (i));
        else
            code ("e", i >= 96 ? f.envelope : 0);
        // At 3 kHz a cycle is 32 samples, about 16 at high and 16 at low, starting with high.
        code ("d", std::fmod (t * f.hz, 1.0) < 0.5 ? f.high : f.low);
        b.step();
        out.push_back (b.out ("out"));
    }
    return out;
}

// The amplitude of the square wave's fundamental between from and to ms.
double level (const std::vector<double>& out, double from, double to, double hz = 3000)
{
    // The signal must last at least to ms, as the range is copied by position. Callers choose
    // windows that hold whole cycles: 4 to 12 ms at 3 kHz is 24 of them, which keeps the edges of
    // the window from smearing the tone.
    const std::vector<double> w (out.begin() + long (from * 96), out.begin() + long (to * 96));
    return 2 * toneAt (w, kRate, hz);
}

class SampleLadder : public ::testing::TestWithParam<const char*> {};

// Each latch bit alone gives a square wave of half the amplitude of the next:
// the binary-weighted ladder with d5 the most significant bit.
TEST_P (SampleLadder, EachBitWeighsTwiceTheOneBelow)
{
    double a[6];
    for (int k = 0; k < 6; ++k)
    {
        Feed f;
        f.low = 0;
        // Toggles one bit between 0 and its own weight, for example 0 and 8 for k = 3, so the
        // measured level belongs to that bit.
        f.high = 1 << k;
        f.ms = 12;
        a[k] = level (cymbal (GetParam(), f), 4, 12);
    }
    std::printf ("%s ladder: bit 5 gives %.3f V; bits 0..4 relative:", GetParam(), a[5]);
    for (int k = 0; k < 5; ++k)
        std::printf (" %.4f", a[k] / a[5]);
    std::printf ("\n");
    EXPECT_GT (a[5], 0.2);
    // The top bits are held to 15 percent of the ideal ratio to bit 5: bit 4 must give 0.5 within
    // 0.075, bit 2 0.125 within 0.01875. Bits 0 and 1 are checked for order alone.
    for (int k = 2; k < 5; ++k)
        EXPECT_NEAR (a[k] / a[5], std::ldexp (1.0, k - 5), 0.15 * std::ldexp (1.0, k - 5)) << k;
    EXPECT_LT (a[0], a[1]);
    EXPECT_LT (a[1], a[2]);

    // No run line, no sound.
    Feed stopped;
    // The data lines still swing over the full code here, so this measures what leaks through with
    // the run line low, against 1 percent of the top bit.
    stopped.run = 0;
    stopped.ms = 12;
    EXPECT_LT (level (cymbal (GetParam(), stopped), 4, 12), 0.01 * a[5]);
}

INSTANTIATE_TEST_SUITE_P (Voices, SampleLadder, ::testing::Values ("hh", "cr", "rd"),
                          [] (const auto& info) { return std::string (info.param); });

class CymbalEnvelope : public ::testing::TestWithParam<const char*> {};

// The counter bits e0..e5 step the envelope down to nothing as they count up.
TEST_P (CymbalEnvelope, FallsWithTheCounterBitsToNone)
{
    std::vector<double> a;
    for (const int e : { 0, 16, 32, 48, 63 })
    {
        Feed f;
        f.envelope = e;
        f.ms = 12;
        a.push_back (level (cymbal (GetParam(), f), 4, 12));
    }
    std::printf ("%s envelope at e = 0, 16, 32, 48, 63: %.3f %.3f %.3f %.3f %.4f V\n", GetParam(), a[0], a[1], a[2],
                 a[3], a[4]);
    // Requires a strict fall at each of the five settings, so two equal levels fail too.
    for (size_t i = 1; i < a.size(); ++i)
        EXPECT_LT (a[i], a[i - 1]);
    EXPECT_LT (a[4], 0.01 * a[0]);

    // Accent sets the level exponentially: a lower accent is much quieter.
    Feed soft;
    soft.accent = 2.5;
    soft.ms = 12;
    EXPECT_LT (level (cymbal (GetParam(), soft), 4, 12), 0.5 * a[0]);

    // The other cymbal's run line loads the shared accent DAC.
    Feed loaded = soft;
    loaded.otherRun = 5;
    // Tests for a difference of whatever size or sign: both runs share accent 2.5 and differ only
    // in the other run line, so equal levels would mean that line has no influence.
    EXPECT_NE (level (cymbal (GetParam(), loaded), 4, 12), level (cymbal (GetParam(), soft), 4, 12));
}

INSTANTIATE_TEST_SUITE_P (Voices, CymbalEnvelope, ::testing::Values ("cr", "rd"),
                          [] (const auto& info) { return std::string (info.param); });

TEST (HiHat, DecaysAfterTheTriggerAndTheSelectLineShortensIt)
{
    Feed open;
    open.ms = 60;
    Feed closed = open;
    closed.ohsel = 5;
    const auto o = cymbal ("hh", open), c = cymbal ("hh", closed);
    // The early window begins 3 ms after the trigger and the late one ends with the 60 ms run.
    const double o0 = level (o, 4, 10), o1 = level (o, 50, 60), c0 = level (c, 4, 10), c1 = level (c, 50, 60);
    std::printf ("hi-hat: open %.3f -> %.3f V, closed %.3f -> %.3f V (4-10 ms -> 50-60 ms)\n", o0, o1, c0, c1);
    EXPECT_GT (o0, 1.0);
    EXPECT_LT (o1, o0);
    // Compares how much of the early level remains, so a difference in loudness between the two
    // cancels. If the open hat kept 0.5 of its level, the closed one would have to keep less than
    // 0.35.
    EXPECT_LT (c1 / c0, 0.7 * (o1 / o0));

    // CH DECAY sets how short the closed hat is.
    Feed shorter = closed;
    shorter.chdecay = 0.1;
    const auto s = cymbal ("hh", shorter);
    EXPECT_LT (level (s, 50, 60) / level (s, 4, 10), c1 / c0);
}

} // namespace

//==============================================================================
// The partition cut: each unit stepped as the board steps it, block after block,
// sounds like the whole circuit.

namespace cut {

// Drives a bench with the unit's stimulus at sample i.
template <typename B>
void stimulus (const std::string& unit, B& b, int i, Noise& noise)
{
    // The template takes both the whole-circuit and the partitioned bench, so the two get the same
    // inputs. Index -1 gives the idle state for dc: trigger and run low. The square wave is at
    // code 63 there, as it is at sample 0, so the data lines do not jump at the start.
    const double t = i / kRate;
    if (unit == "rs" || unit == "hc" || unit == "hh")
        b.input ("trig", trigAt (i));
    b.input ("acc", 5.0);
    // The idle call uses a fixed 7 V and does not advance the generator, so the noise sequence
    // starts at sample 0.
    if (unit == "hc")
        b.input ("noise", i < 0 ? 7.0 : noise.next());
    if (unit == "hh" || unit == "cr" || unit == "rd")
    {
        b.input ("run", i >= 96 ? 5.0 : 0.0);
        const int code = std::fmod (t * 3000, 1.0) < 0.5 ? 63 : 0;
        for (int k = 0; k < 6; ++k)
            b.input ("d" + std::to_string (k), (code >> k & 1) ? 5.0 : 0.0);
    }
    if (unit == "cr" || unit == "rd")
        for (int k = 0; k < 6; ++k)
            b.input ("e" + std::to_string (k), (k == 4 && i >= 96 * 8) ? 5.0 : 0.0);
}

// Renders one unit on either kind of bench. Convergence is handed back and the run goes on without
// it, leaving the caller to decide whether it counts as a failure.
template <typename B>
std::vector<double> run (const std::string& unit, double ms, bool& converged)
{
    B b (unit.c_str(), kRate);
    // Made anew for each run. The sample-by-sample comparison for hc depends on both runs drawing
    // the same noise values.
    Noise noise;
    stimulus (unit, b, -1, noise);
    converged = b.dc();
    std::vector<double> out;
    for (int i = 0; i < int (ms * 96); ++i)
    {
        stimulus (unit, b, i, noise);
        b.step();
        out.push_back (b.out ("out"));
    }
    return out;
}

} // namespace cut

class PartitionCut : public ::testing::TestWithParam<const char*> {};

TEST_P (PartitionCut, SoundsLikeTheWholeCircuit)
{
    const std::string unit = GetParam();
    // Convergence is required of the whole circuit, while for the partitions it is just printed,
    // and they are judged by their sound.
    bool wholeOk = false, partsOk = false;
    const auto whole = cut::run<Bench> (unit, 30, wholeOk);
    const auto parts = cut::run<PartBench> (unit, 30, partsOk);
    EXPECT_TRUE (wholeOk);
    double scale = 0, worst = 0, sum = 0;
    for (size_t i = 0; i < whole.size(); ++i)
    {
        scale = std::max (scale, std::fabs (whole[i]));
        worst = std::max (worst, std::fabs (whole[i] - parts[i]));
        sum += (whole[i] - parts[i]) * (whole[i] - parts[i]);
    }
    // The error is judged by its rms over the full 30 ms, so a brief difference at a switching
    // edge weighs little. The largest single difference is printed without a limit.
    const double rms = std::sqrt (sum / double (whole.size()));
    std::printf ("%s cut into partitions: operating point %s; largest difference %.3g, rms %.3g of %.3g V\n",
                 unit.c_str(), partsOk ? "converged" : "not converged in every sweep", worst / scale, rms / scale,
                 scale);
    // Guards the relative limit below: two silent outputs would agree perfectly and prove nothing.
    EXPECT_GT (scale, 0.5);
    EXPECT_LT (rms, 0.05 * scale);
}

INSTANTIATE_TEST_SUITE_P (Voices, PartitionCut, ::testing::Values ("rs", "hc", "hh", "cr", "rd"),
                          [] (const auto& info) { return std::string (info.param); });

//==============================================================================
// On the board's own units: the signal names each text binds, the hit on the
// voice's jack signal, and sleep once the voice is still.

TEST (VoiceUnits, PlayOnTheirBoardSignalsAndFallAsleep)
{
    struct Case { const char* unit; const char* trig; const char* acc; const char* run; };
    const Case cases[] = {
        { "rs", "trig.rs", "acc.6", nullptr }, { "hc", "trig.hc", "acc.6", nullptr },
        { "hh", "trig.hh", "acc.7", "hh.run" }, { "cr", nullptr, "acc.8", "cr.run" }, { "rd", nullptr, "acc.8", "rd.run" },
    };
    // Half the benches' rate, so trigAt cannot serve here: its sample numbers would put the pulse
    // at 2 to 6 ms. The stimulus below is computed from time instead.
    const double rate = 48000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.unit);
        do909::Signals signals;
        do909::Unit unit;
        ASSERT_TRUE (unit.load (c.unit, c.unit, signals, { { "rdac", 2691 } }));
        const std::string jackName = std::string ("jack.") + c.unit;
        unit.finish (signals, { jackName });
        // Each block runs at its own multiple of the unit's rate, so one with over = 2 is set to
        // 96 kHz. This comes before settling, which already needs the rates.
        for (auto& b : unit.blocks)
            b.circuit.setRate (rate * b.over);
        // Every input the texts read is one of the board's signals.
        const int32_t jack = signals.index (jackName), acc = signals.index (c.acc), noise = signals.index ("noise");
        // A line the unit lacks gets -1 and is skipped when the inputs are written. The crash and
        // ride have no trigger and start on their run line.
        const int32_t trig = c.trig ? signals.index (c.trig) : -1, run = c.run ? signals.index (c.run) : -1;
        std::vector<int32_t> data;
        for (int k = 0; k < 6; ++k)
            if (c.run != nullptr)
                data.push_back (signals.index (std::string (c.unit) + ".d" + std::to_string (k)));
        // A bare name such as trig, where trig.rs was meant, would show that a netlist input was
        // left unbound.
        for (const auto& [name, index] : signals.names)
            EXPECT_TRUE (name.find ('.') != std::string::npos || name == "noise" || name == "ohsel") << name;

        // Taken once the loading and the lookups above are done, because growth of the array would
        // leave the pointer dangling.
        double* v = signals.values.data();
        v[noise] = 7;
        unit.settle (v, int32_t (rate));
        // Raised after settling, so the unit starts from rest and sees the accent arrive 1 ms
        // before the trigger or run line.
        v[acc] = 5;
        Noise n;
        double loudest = 0, residue = 0;
        int asleepAt = -1;
        const int total = int (3.0 * rate);
        for (int i = 0; i < total && asleepAt < 0; ++i)
        {
            const double t = i / rate;
            // The first 30 ms count as the hit. The run line is high from 1 ms to the end of this
            // span, while a trigger lasts 2 ms.
            const bool hit = t < 0.03;
            if (trig >= 0)
                v[trig] = (t >= 0.001 && t < 0.003) ? 5.0 : 0.0;
            if (run >= 0)
                v[run] = hit && t >= 0.001 ? 5.0 : 0.0;
            // The data lines keep toggling after the run line has dropped, so a cymbal has to fall
            // asleep with its inputs still moving. For rs and hc the list is empty.
            for (size_t k = 0; k < data.size(); ++k)
                v[data[k]] = ((std::fmod (t * 3000, 1.0) < 0.5 ? 63 : 0) >> k & 1) ? 5.0 : 0.0;
            v[noise] = n.next();
            unit.step (v, int32_t (0.05 * rate), nullptr);
            if (hit)
                loudest = std::max (loudest, std::fabs (v[jack]));
            if (t > 2.0)
                residue = std::max (residue, std::fabs (v[jack]));
            // Sleep is looked for only after the hit, since a settled unit might be asleep before
            // its trigger. The first such sample also ends the loop, so asleepAt stays -1 only
            // when the full 3 s pass with the unit awake.
            if (! hit && ! unit.awake)
                asleepAt = i;
        }
        if (asleepAt >= 0)
            std::printf ("%s on its unit: %.2f V at the jack, asleep %.2f s after the hit began\n", c.unit,
                         loudest, asleepAt / rate);
        else
            std::printf ("%s on its unit: %.2f V at the jack, still awake after 3 s\n", c.unit, loudest);
        EXPECT_GT (loudest, 0.5);
        if (std::string (c.unit) != "hc")
            EXPECT_GT (asleepAt, 0);
        else
        {
            // The clap's tail gate C61 drains only through Q37's base, so the gate stays a
            // little open for seconds and lets the noise through some 60 dB down: the unit
            // keeps running, quietly.
            std::printf ("hc residue after 2 s: %.2g V\n", residue);
            // The residue is gathered after 2 s, so it stays 0 if the clap falls asleep sooner,
            // and the limit holds in that case as well.
            EXPECT_LT (residue, 0.01);
        }
    }
}
