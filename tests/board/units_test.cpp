// Voice units: signal naming, partitioned loading, settling, stepping, sleep and waking,
// oversampled blocks and the noise they are given, and the edge sample taken by the
// joined circuit.
#include "board/units.h"

#include "board/edge_join.h"
#include "board/netlists.h"
#include "board/noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using do909::Block;
using do909::Signals;
using do909::Unit;

TEST (SignalName, FollowsTheBoardsRules)
{
    struct Case
    {
        const char* name;
        const char* label;
        const char* expected;
    };
    const Case cases[] = {
        { "out", "bd", "jack.bd" },          { "acc", "hc", "acc.6" },        { "acc", "rd", "acc.8" },
        { "trig", "tomnoise", "tomnoise.trig" }, { "@q7b", "bd", "bd.q7b" },   { "tomnoise.tn", "lt", "tomnoise.tn" },
        { "bd", "mix", "jack.bd" },          { "pon", "mix", "mix.pon" },     { "l", "mix", "out.l" },
        { "noise", "sd", "noise" },          { "ohsel", "hh", "ohsel" },      { "trig", "hh", "trig.hh" },
        { "env1", "bd", "bd.env1" },         { "out", "tomnoise", "tomnoise.out" },
    };
    for (const Case& c : cases)
        EXPECT_EQ (do909::signalName (c.name, c.label), c.expected) << c.name << " in " << c.label;
    EXPECT_EQ (do909::voiceOf ("rd"), 9);
    EXPECT_EQ (do909::voiceOf ("bd"), 0);
    EXPECT_EQ (do909::voiceOf ("mix"), -1);
    EXPECT_EQ (do909::voiceOf ("BD"), -1);
}

TEST (Signals, IndicesAreCreatedOnceAndStay)
{
    Signals s;
    EXPECT_EQ (s.index ("a"), 0);
    EXPECT_EQ (s.index ("b"), 1);
    EXPECT_EQ (s.index ("a"), 0);
    EXPECT_EQ (s.index ("A"), 2);  // exact names
    ASSERT_EQ (s.values.size(), 3u);
    EXPECT_EQ (s.values[2], 0.0);
}

// Two partitions: a divider with C1 (first), an RC from its node into "out" (second),
// and a 100k feedback from out into the divider node, read back by the first partition a
// sample late. A switch to ground at "out" bound to the control "mute" (open at 0).
const char* const kTwoParts = R"(
VIN in 0 input trig
R1 in a 1k
R2 a 0 1k
C1 a 0 1u
R4 b a 100k
R3 a b 10k
C2 b 0 1u
S1 b 0 mute 1 1e12
.control mute 0
.output out b
.part first in=b R1 R2 C1 R4
.part second in=a sleep R3 C2 S1
)";

struct TwoParts : ::testing::Test
{
    Signals signals;
    Unit unit;
    int32_t trig = -1, out = -1, a = -1, b = -1;

    void SetUp() override
    {
        ASSERT_TRUE (unit.loadText ("two", kTwoParts, "zz", signals, {}));
        unit.finish (signals, { "zz.out" });
        for (Block& block : unit.blocks)
            block.circuit.setRate (48000);
        trig = signals.index ("zz.trig");
        out = signals.index ("zz.out");
        a = signals.index ("zz.a");
        b = signals.index ("zz.b");
    }

    void steps (int n, int32_t quiet = 1 << 30)
    {
        for (int k = 0; k < n; ++k)
            unit.step (signals.values.data(), quiet, nullptr);
    }
};

TEST_F (TwoParts, LoadsBlocksWithTheirBindings)
{
    ASSERT_EQ (unit.blocks.size(), 2u);
    EXPECT_EQ (unit.blocks[0].circuit.name, "zz:first");
    EXPECT_EQ (unit.blocks[1].circuit.name, "zz:second");
    EXPECT_FALSE (unit.blocks[0].sleepOption);
    EXPECT_TRUE (unit.blocks[1].sleepOption);
    EXPECT_FALSE (unit.blocks[0].canSleep);
    EXPECT_TRUE (unit.blocks[1].canSleep);
    // own sleep: output tolerance at least the floor
    EXPECT_DOUBLE_EQ (unit.blocks[0].outTolerance, 1e-5);
    EXPECT_DOUBLE_EQ (unit.blocks[1].outTolerance, 3e-4);
    // the first reads @b, the second @a: their wake signals
    EXPECT_EQ (unit.blocks[0].wakeSignals, std::vector<int32_t> { b });
    EXPECT_EQ (unit.blocks[1].wakeSignals, std::vector<int32_t> { a });
    // @a feeds a later partition; @b only the earlier one (a feedback path)
    for (size_t o = 0; o < unit.blocks[0].outputs.size(); ++o)
        if (unit.blocks[0].outputs[o].second == a)
            EXPECT_FALSE (unit.blocks[0].backwardOutputs[o]);
    bool found = false;
    for (size_t o = 0; o < unit.blocks[1].outputs.size(); ++o)
        if (unit.blocks[1].outputs[o].second == b)
        {
            found = true;
            EXPECT_TRUE (unit.blocks[1].backwardOutputs[o]);
            EXPECT_TRUE (unit.blocks[1].boundaryOutputs[o]);
        }
    EXPECT_TRUE (found);
    EXPECT_EQ (unit.exports, std::vector<int32_t> { out });
}

TEST_F (TwoParts, SettlesAcrossPartitionsAndStepsToTheSameAnswer)
{
    signals.values[size_t (trig)] = 3.0;
    unit.settle (signals.values.data(), 0);
    // DC: a = 3 (1k || 1k || 110k) / 1k ... solved exactly: node a with R1 to 3 V, R2 to 0,
    // and 110k (R3 + R4 paths both end at b, which floats at a's voltage): a = b = 1.5 V.
    EXPECT_NEAR (signals.values[size_t (a)], 1.5, 1e-6);
    EXPECT_NEAR (signals.values[size_t (out)], 1.5, 1e-6);
    EXPECT_TRUE (unit.awake);

    // A step of the input: both partitions follow and end where the DC solution is.
    signals.values[size_t (trig)] = 1.0;
    steps (4800);  // 100 ms: 20 time constants of the slower section
    EXPECT_NEAR (signals.values[size_t (out)], 0.5, 1e-4);
    EXPECT_NEAR (signals.values[size_t (a)], 0.5, 1e-4);
}

// The edge sample: the partitioned unit hands its state to the joined circuit, takes the
// sample there and goes on from where the whole circuit stands; a unit whose joined
// circuit is dropped takes it block by block, with the cut's lag.
TEST_F (TwoParts, TheEdgeSampleIsTheWholeCircuits)
{
    std::string text;
    for (const auto& line : do909::circuit::logicalLines (kTwoParts))
        if (line.rfind (".part", 0) != 0)
            text += line + "\n";
    Signals wholeSignals;
    Unit whole;
    ASSERT_TRUE (whole.loadText ("whole", text.c_str(), "zz", wholeSignals, {}));
    whole.finish (wholeSignals, { "zz.out" });
    ASSERT_EQ (whole.join, nullptr);
    ASSERT_NE (unit.join, nullptr);
    EXPECT_EQ (unit.join->members, (std::vector<int32_t> { 0, 1 }));

    Signals cutSignals;
    Unit cut;
    ASSERT_TRUE (cut.loadText ("two", kTwoParts, "zz", cutSignals, {}));
    cut.finish (cutSignals, { "zz.out" });
    cut.join.reset();

    struct Form
    {
        Unit& unit;
        Signals& signals;
    };
    Form forms[] = { { unit, signals }, { whole, wholeSignals }, { cut, cutSignals } };
    for (Form& f : forms)
    {
        for (Block& block : f.unit.blocks)
            block.circuit.setRate (48000);
        f.signals.values[size_t (f.signals.index ("zz.trig"))] = 3.0;
        f.unit.settle (f.signals.values.data(), 0);
        f.signals.values[size_t (f.signals.index ("zz.trig"))] = 0.0;
        do909::edgeUnit (f.unit, 1);
        f.unit.step (f.signals.values.data(), 1 << 30, nullptr);
    }
    const auto at = [] (const Form& f, const char* name) { return f.signals.values[size_t (f.signals.index (name))]; };
    // (whole 1.499925198 V, joined 1.499925197 V, block by block 1.499872769 V)
    EXPECT_NEAR (at (forms[0], "zz.out"), at (forms[1], "zz.out"), 1e-8);
    EXPECT_GT (std::abs (at (forms[2], "zz.out") - at (forms[1], "zz.out")), 2e-5);
    // Handed back: the blocks' outputs and boundary signals are the joined circuit's, and
    // the blocks took the edge.
    EXPECT_EQ (unit.blocks[1].circuit.outputs[0], at (forms[0], "zz.out"));
    EXPECT_EQ (unit.blocks[1].circuit.sources[size_t (unit.blocks[1].circuit.firstInput)], at (forms[0], "zz.a"));
    EXPECT_FALSE (unit.blocks[0].circuit.edge);
    EXPECT_FALSE (unit.blocks[1].circuit.edge);
}

TEST (EdgeJoin, TheJoinedTextKeepsWhatComesFromOutsideAsInputs)
{
    // Three partitions; "last" is left out: what the joined two read from it stays an
    // input, their boundary with each other is inside, and every boundary node they
    // drive is an output.
    const char* const text = R"(
VIN in 0 input trig
R1 in a 1k
R2 a b 1k
R3 b c 1k
C1 c 0 1u
R4 c 0 1k
.output out c
.part first in=b R1 R2
.part second in=a,c R2 R3
.part last in=b R3 C1 R4
)";
    const std::string joined = do909::EdgeJoin::joinedText (text, { "first", "second" });
    EXPECT_NE (joined.find ("Vpart_c c 0 input @c"), std::string::npos) << joined;
    EXPECT_EQ (joined.find ("Vpart_a"), std::string::npos) << joined;
    EXPECT_EQ (joined.find ("Vpart_b"), std::string::npos) << joined;
    EXPECT_NE (joined.find (".output @a a"), std::string::npos) << joined;
    EXPECT_NE (joined.find (".output @b b"), std::string::npos) << joined;

    // A unit with one partition at the unit's rate has nothing to join.
    const char* const oversampled = R"(
VIN in 0 input trig
R1 in a 1k
C1 a 0 1u
R2 a b 1k
C2 b 0 1u
.output out b
.part first over=2 in=b R1 C1
.part second in=a R2 C2
)";
    Signals signals;
    Unit unit;
    ASSERT_TRUE (unit.loadText ("over", oversampled, "zz", signals, {}));
    EXPECT_EQ (unit.join, nullptr);
}

TEST_F (TwoParts, FallsAsleepWhenStillAndWakesOnAChangedControl)
{
    signals.values[size_t (trig)] = 2.0;
    unit.settle (signals.values.data(), 0);
    steps (11, 10);
    EXPECT_FALSE (unit.awake);
    // the sleeping unit steps nothing: its blocks stay as they were
    signals.values[size_t (trig)] = 0.0;
    steps (10, 10);
    EXPECT_NEAR (signals.values[size_t (out)], 1.0, 1e-6);

    unit.set ("mute", 0.0);  // the value it has: nothing wakes
    EXPECT_FALSE (unit.awake);
    unit.set ("nothing", 1.0);
    EXPECT_FALSE (unit.awake);
    unit.set ("mute", 1.0);  // closes S1: out falls
    EXPECT_TRUE (unit.awake);
    EXPECT_TRUE (unit.blocks[0].awake);
    steps (50, 1000);
    EXPECT_LT (signals.values[size_t (out)], 0.01);
}

TEST_F (TwoParts, ASleepPartitionWakesWhenItsBoundaryInputMoves)
{
    signals.values[size_t (trig)] = 2.0;
    unit.settle (signals.values.data(), 0);
    // the unit needs many quiet samples, the block a quarter of them
    steps (300, 1000);
    EXPECT_TRUE (unit.awake);
    EXPECT_FALSE (unit.blocks[1].awake);
    EXPECT_TRUE (unit.blocks[0].awake);

    // a small move of @a (below 0.02 V) leaves it asleep, a larger one wakes it
    signals.values[size_t (trig)] = 2.02;  // a moves by 0.01 V
    steps (200, 1000);
    EXPECT_FALSE (unit.blocks[1].awake);
    const double held = signals.values[size_t (out)];
    signals.values[size_t (trig)] = 5.0;
    steps (1, 1000);
    EXPECT_TRUE (unit.blocks[1].awake);
    EXPECT_NE (signals.values[size_t (out)], held);
}

// An export held still by a source, and a 0.47 uF capacitor charging from an input.
const char* const kDrift = R"(
VO o 0 1
VC s 0 input chg
R9 s c 1meg
C9 c 0 0.47u
R8 o 0 1k
.output out o
)";

TEST (UnitSleep, ADriftingLargeCapacitorKeepsTheUnitAwake)
{
    for (const double tolerance : { 0.005, 1e9 })
    {
        Signals signals;
        Unit unit;
        ASSERT_TRUE (unit.loadText ("drift", kDrift, "zz", signals, {}));
        unit.capTolerance = tolerance;
        unit.finish (signals, { "zz.out" });
        ASSERT_EQ (unit.blocks.size(), 1u);
        EXPECT_FALSE (unit.blocks[0].canSleep);  // no partitions: never sleeps on its own
        unit.blocks[0].circuit.setRate (48000);
        unit.settle (signals.values.data(), 0);
        signals.values[size_t (signals.index ("zz.chg"))] = 5.0;  // about 10 V/s
        for (int k = 0; k < 200; ++k)
            unit.step (signals.values.data(), 100, nullptr);
        // 100 samples move C9 by about 0.02 V
        EXPECT_EQ (unit.awake, tolerance < 1) << "capacitor tolerance " << tolerance;
    }
}

// One oversampled partition: noise straight onto an output node through a resistor.
const char* const kNoise = R"(
VN n 0 input noise
R1 n o 1k
C1 o 0 1u
.output o o
.part only over=2 R1 C1
)";

TEST (Oversampling, ABlockAtOverTwoAveragesPairsOfTheQuarterNoise)
{
    Signals signals;
    Unit unit;
    ASSERT_TRUE (unit.loadText ("noise", kNoise, "zz", signals, {}));
    unit.finish (signals, {});
    Block& block = unit.blocks[0];
    ASSERT_EQ (block.over, 2);
    ASSERT_EQ (block.noiseInput, 0);
    block.circuit.setRate (2 * 48000);
    unit.settle (signals.values.data(), 0);

    // The reference: the same partition stepped by hand with the two means.
    do909::circuit::Circuit reference (do909::circuit::Netlist::parse (
        std::string (do909::netlistText ("models")) + "\n" + do909::circuit::Netlist::partitions (kNoise)[0].text));
    reference.setRate (2 * 48000);
    ASSERT_TRUE (reference.solveDc());

    const double noise4[4] = { 1.0, 2.0, 7.0, 9.0 };
    unit.step (signals.values.data(), 1 << 30, noise4);
    for (double v : { 1.5, 8.0 })
    {
        reference.sources[size_t (reference.firstInput)] = v;
        reference.step();
    }
    EXPECT_DOUBLE_EQ (signals.values[size_t (signals.index ("zz.o"))], reference.outputs[0]);

    // Without the quarter noise: the noise signal, interpolated across the sample.
    signals.values[size_t (signals.index ("noise"))] = 4.0;  // previous inner sample: 0
    unit.step (signals.values.data(), 1 << 30, nullptr);
    for (double v : { 2.0, 4.0 })
    {
        reference.sources[size_t (reference.firstInput)] = v;
        reference.step();
    }
    EXPECT_DOUBLE_EQ (signals.values[size_t (signals.index ("zz.o"))], reference.outputs[0]);
}

TEST (UnitLoad, FailuresLeaveNoBlocksAndSayWhy)
{
    Signals signals;
    Unit unit;
    ASSERT_TRUE (unit.loadText ("two", kTwoParts, "zz", signals, {}));

    testing::internal::CaptureStderr();
    EXPECT_FALSE (unit.load ("no_such_netlist", "zz", signals, {}));
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "");  // a missing text prints nothing
    EXPECT_TRUE (unit.blocks.empty());

    std::string over3 = kNoise;
    over3.replace (over3.find ("over=2"), 6, "over=3");
    testing::internal::CaptureStderr();
    EXPECT_FALSE (unit.loadText ("odd", over3.c_str(), "zz", signals, {}));
    EXPECT_EQ (testing::internal::GetCapturedStderr(),
               "do909: netlist odd: partition only: a partition that takes the noise runs at over=2 or 4\n");
    EXPECT_TRUE (unit.blocks.empty());

    testing::internal::CaptureStderr();
    EXPECT_FALSE (unit.loadText ("broken", "R1 a b\n", "zz", signals, {}));
    EXPECT_NE (testing::internal::GetCapturedStderr().find ("do909: netlist broken: "), std::string::npos);
    EXPECT_TRUE (unit.blocks.empty());

    // an element in no partition
    testing::internal::CaptureStderr();
    EXPECT_FALSE (unit.loadText ("stray", "R1 a 0 1k\nR2 a 0 1k\n.part p R1\n", "zz", signals, {}));
    EXPECT_NE (testing::internal::GetCapturedStderr().find ("do909: netlist stray: "), std::string::npos);
}

TEST (UnitLoad, ParametersOverrideTheText)
{
    Signals signals;
    Unit unit;
    const char* text = ".param rx=1k\nV1 a 0 2\nR1 a o {rx}\nR2 o 0 1k\n.output o o\n";
    ASSERT_TRUE (unit.loadText ("p", text, "zz", signals, { { "rx", 3000.0 } }));
    unit.finish (signals, {});
    unit.settle (signals.values.data(), 0);
    EXPECT_NEAR (signals.values[size_t (signals.index ("zz.o"))], 0.5, 1e-9);
}

// A partition's "lin=" makes its linear models to that many times the layer's bound; the
// others, and the joined circuit that takes the edges, keep the layer's own.
TEST (UnitLoad, PartitionsTakeTheirLinearBound)
{
    Signals signals;
    Unit unit;
    const char* text = "V1 a 0 2\nR1 a b 1k\nC1 b 0 1n\nD1 b c dx\nR2 c 0 1k\nC2 c 0 1n\n.model dx d is=1e-14\n"
                       ".output c c\n.part front V1 R1 C1\n.part back lin=10 in=b D1 R2 C2\n";
    ASSERT_TRUE (unit.loadText ("lin", text, "zz", signals, {}));
    ASSERT_EQ (unit.blocks.size(), 2u);
    EXPECT_EQ (unit.blocks[0].circuit.linTolerance, do909::circuit::kLinTolerance);
    EXPECT_EQ (unit.blocks[1].circuit.linTolerance, 10 * do909::circuit::kLinTolerance);
    ASSERT_NE (unit.join, nullptr) << "the option is no element of the joined circuit";
    EXPECT_EQ (unit.join->whole.circuit.linTolerance, do909::circuit::kLinTolerance);
}

// The replacement directory is read once per process: each case runs in a child.
TEST (NetlistText, TheReplacementDirectoryWinsAndFallsBack)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    const std::string dir = testing::TempDir();
    {
        std::ofstream f (dir + "/d1_unit_replacement.cir");
        f << "V1 a 0 2\nR1 a o 1k\nR2 o 0 1k\n.output o o\n";
    }
    EXPECT_EXIT (
        {
            setenv ("DO909_NETLISTS", dir.c_str(), 1);
            const char* replaced = do909::netlistText ("d1_unit_replacement");
            const char* models = do909::netlistText ("models");
            const bool ok = replaced != nullptr && std::string (replaced).find ("R2 o 0 1k") != std::string::npos
                            && models == std::string (do909::netlists::find ("models"))
                            && do909::netlistText ("d1_unit_replacement") == replaced
                            && do909::netlistText ("no_such_netlist") == nullptr;
            std::exit (ok ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "");
    EXPECT_EQ (do909::netlistText ("d1_unit_replacement"), nullptr);  // not in this process
}

TEST (NetlistText, DO909FullLoadsEveryUnitWhole)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            setenv ("DO909_FULL", "1", 1);
            Signals signals;
            Unit unit;
            const bool ok = unit.loadText ("two", kTwoParts, "zz", signals, {}) && unit.blocks.size() == 1
                            && unit.blocks[0].circuit.name == "zz";
            unit.finish (signals, {});
            std::exit (ok && ! unit.blocks[0].canSleep ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "");
}

// DO909_PROFILE times every block, the oversampled ones too.
TEST (Profile, TimesEveryBlockOversampledOrNot)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            setenv ("DO909_PROFILE", "1", 1);
            bool ok = true;
            for (const char* text : { kTwoParts, kNoise })
            {
                Signals signals;
                Unit unit;
                ok = ok && unit.loadText ("profiled", text, "zz", signals, {});
                unit.finish (signals, {});
                for (Block& block : unit.blocks)
                    block.circuit.setRate (48000.0 * block.over);
                unit.settle (signals.values.data(), 0);
                for (int k = 0; k < 100; ++k)
                    unit.step (signals.values.data(), 1 << 30, nullptr);
                for (const Block& block : unit.blocks)
                    ok = ok && block.profileSeconds > 0;
            }
            std::exit (ok ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "");
}

// DO909_RECORD: the first block of the two-partition unit writes its header and one record
// per step (edge counters, then the inputs applied), in native byte order; a trigger's
// edge, whose sample the unit takes twice, is recorded once.
TEST (Recording, ABlockRecordsItsInputsStepByStep)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    const std::string dir = testing::TempDir();
    const std::string path = dir + "/zz_first.rec";
    std::remove (path.c_str());
    EXPECT_EXIT (
        {
            setenv ("DO909_RECORD", dir.c_str(), 1);
            setenv ("DO909_RECORDNAMES", "zz:first,other", 1);
            Signals signals;
            Unit unit;
            if (! unit.loadText ("two", kTwoParts, "zz", signals, { { "rx", 2.0 } }))
                std::exit (1);
            unit.finish (signals, {});
            for (Block& block : unit.blocks)
                block.circuit.setRate (48000);
            unit.settle (signals.values.data(), 0);
            do909::edgeUnit (unit, 1);
            for (int k = 0; k < 3; ++k)
            {
                signals.values[size_t (signals.index ("zz.trig"))] = 1.0 + k;
                unit.step (signals.values.data(), 1 << 30, nullptr);
            }
            std::exit (0);
        },
        ::testing::ExitedWithCode (0), "");

    std::ifstream in (path, std::ios::binary);
    ASSERT_TRUE (in) << path;
    auto u64 = [&] {
        uint64_t v = 0;
        in.read (reinterpret_cast<char*> (&v), 8);
        return v;
    };
    auto f64 = [&] {
        double v = 0;
        in.read (reinterpret_cast<char*> (&v), 8);
        return v;
    };
    auto u32 = [&] {
        uint32_t v = 0;
        in.read (reinterpret_cast<char*> (&v), 4);
        return v;
    };
    auto text = [&] {
        std::string s (size_t (u64()), '\0');
        in.read (s.data(), std::streamsize (s.size()));
        return s;
    };
    EXPECT_EQ (text(), "zz:first");
    const std::string netlist = text();
    EXPECT_EQ (netlist.rfind (do909::netlistText ("models"), 0), 0u);  // models, newline, partition
    EXPECT_NE (netlist.find ("R4 b a 100k"), std::string::npos);
    ASSERT_EQ (u64(), 1u);
    EXPECT_EQ (text(), "rx");
    EXPECT_EQ (f64(), 2.0);
    EXPECT_EQ (f64(), 48000.0);
    ASSERT_EQ (u64(), 1u);  // ".control mute 0" reaches every partition
    EXPECT_EQ (f64(), 0.0);
    for (int v = 0; v < 4; ++v)  // the four state vectors
    {
        const uint64_t n = u64();
        ASSERT_LT (n, 1000u);
        for (uint64_t k = 0; k < n; ++k)
            f64();
    }
    const uint64_t inputs = u64();
    ASSERT_EQ (inputs, 2u);  // trig and @b
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ (u32(), k == 0 ? 8u : 0u) << "edge steps, record " << k;
        EXPECT_EQ (u32(), k == 0 ? 8u : 0u) << "quarter steps, record " << k;
        EXPECT_EQ (u32(), k == 0 ? 1u : 0u) << "edge flag, record " << k;
        EXPECT_EQ (f64(), 1.0 + k);  // trig
        f64();
    }
    in.peek();
    EXPECT_TRUE (in.eof());
    // the other partition was not named: it recorded nothing
    EXPECT_FALSE (std::ifstream (dir + "/zz_second.rec"));
}

// The voices of the library, where they exist: each loads, settles and answers a trigger
// at its jack with a finite signal.
TEST (LibraryVoices, TriggeredVoicesSound)
{
    const int kRate = 96000;
    for (int v = 0; v < 7; ++v)
    {
        const char* name = do909::kVoiceNames[v];
        if (do909::netlists::find (name) == nullptr)
            continue;
        Signals signals;
        Unit unit;
        ASSERT_TRUE (unit.load (name, name, signals, { { "rdac", 2691.0 } })) << name;
        unit.finish (signals, { std::string ("jack.") + name });
        for (Block& block : unit.blocks)
            block.circuit.setRate (double (block.over) * kRate);
        unit.settle (signals.values.data(), kRate / 50);
        const int32_t jack = signals.index (std::string ("jack.") + name);
        const double rest = signals.values[size_t (jack)];
        signals.values[size_t (signals.index ("acc." + std::to_string (do909::kVoiceDac[v])))] = 5.0;
        const int32_t trig = signals.index (std::string ("trig.") + name);
        const int32_t noise = signals.index ("noise");
        uint32_t lfsr = 1;
        double peak = 0;
        for (int k = 0; k < kRate / 20; ++k)
        {
            // a crude 0 / 14 V noise, new every sample
            lfsr = lfsr * 1664525u + 1013904223u;
            signals.values[size_t (noise)] = (lfsr >> 31) != 0 ? 14.0 : 0.0;
            signals.values[size_t (trig)] = k < kRate / 500 ? 5.0 : 0.0;
            if (k == 0 || k == kRate / 500)
                unit.wake();
            unit.step (signals.values.data(), kRate / 10, nullptr);
            ASSERT_TRUE (std::isfinite (signals.values[size_t (jack)])) << name;
            peak = std::max (peak, std::abs (signals.values[size_t (jack)] - rest));
        }
        EXPECT_GT (peak, 0.05) << name << " does not answer its trigger";
    }
}

// The board's tolerances reach every block, whether they are set before or
// after the unit is finished; a block that sleeps on its own keeps the floor.
TEST (LibraryVoices, BoardSleepTolerancesReachEveryBlock)
{
    struct Case
    {
        const char* voice;
        double out, cap;
    };
    for (const Case& c : { Case { "sd", 8e-4, 1e9 }, Case { "hc", 0.0015, 2.0 }, Case { "bd", 1.2e-4, 1e9 },
                           Case { "rs", 1.2e-4, 0.005 }, Case { "cr", 1e-5, 0.005 } })
        for (const bool before : { true, false })
        {
            SCOPED_TRACE (std::string (c.voice) + (before ? ", set before finish" : ", set after finish"));
            Signals signals;
            Unit unit;
            ASSERT_TRUE (unit.load (c.voice, c.voice, signals, { { "rdac", 2691.0 } }));
            if (before)
                do909::setBoardSleepTolerances (unit, c.voice);
            unit.finish (signals, { std::string ("jack.") + c.voice });
            if (! before)
                do909::setBoardSleepTolerances (unit, c.voice);
            EXPECT_DOUBLE_EQ (unit.outTolerance, c.out);
            EXPECT_DOUBLE_EQ (unit.capTolerance, c.cap);
            ASSERT_FALSE (unit.blocks.empty());
            for (const Block& block : unit.blocks)
            {
                EXPECT_DOUBLE_EQ (block.capTolerance, c.cap) << block.circuit.name;
                EXPECT_DOUBLE_EQ (block.outTolerance, block.sleepOption ? std::max (c.out, 3e-4) : c.out)
                    << block.circuit.name;
            }
        }
}

// Every analog voice falls asleep within 3 s of a hit at full accent, at default controls
// and with every control at either end, and what it leaves at its jack is inaudible: no
// more than `belowPeak` dB under the hit's peak away from where the jack rested before
// the hit (the snare's rest noise floor and the hand clap's slow reverb gate lie higher).
TEST (LibraryVoices, EveryVoiceSleepsWithinThreeSecondsOfAHit)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "seconds of sound: too slow under the address sanitizer";
#endif
    const int kRate = 96000;
    const std::pair<const char*, double> voices[] = { { "bd", -90 }, { "sd", -80 }, { "lt", -90 }, { "mt", -90 },
                                                      { "ht", -90 }, { "rs", -90 }, { "hc", -80 } };
    for (const auto& [name, belowPeak] : voices)
        for (const double setting : { -1.0, 0.0, 1.0 })  // -1: default controls
        {
            SCOPED_TRACE (std::string (name) + (setting < 0 ? " at default controls" : setting == 0 ? " with every control at 0" : " with every control at 1"));
            Signals signals;
            Unit unit;
            ASSERT_TRUE (unit.load (name, name, signals, { { "rdac", 2691.0 } }));
            do909::setBoardSleepTolerances (unit, name);
            unit.finish (signals, { do909::signalName ("out", name) });
            for (Block& block : unit.blocks)
                block.circuit.setRate (double (block.over) * kRate);
            std::vector<std::string> controls;
            for (const Block& block : unit.blocks)
                for (const auto& control : block.controls)
                    controls.push_back (control.first);
            // The hand clap's trimmer is a service trim, not a panel control: it stays
            // where the unit was trimmed (near its top end the bias pair passes the
            // noise for good, so the voice never falls silent there).
            if (setting >= 0)
                for (const std::string& control : controls)
                    if (control != "tm")
                        unit.set (control, setting);
            const int32_t jack = signals.index (do909::signalName ("out", name));
            const int32_t trig = signals.index (do909::signalName ("trig", name));
            const int32_t noise = signals.index ("noise");
            signals.values[size_t (signals.index (do909::signalName ("acc", name)))] = 5.0;
            do909::NoiseGenerator generator;
            generator.setRate (kRate);
            generator.level = 14.0;
            generator.reset();
            double noise4[4] = {};
            signals.values[size_t (noise)] = generator.next (4, noise4);
            unit.settle (signals.values.data(), kRate);
            const double rest = signals.values[size_t (jack)];
            double peak = 0;
            int asleepAt = -1;
            for (int k = 0; k < 3 * kRate && asleepAt < 0; ++k)
            {
                const double level = k < kRate / 500 ? 5.0 : 0.0;
                if (level != signals.values[size_t (trig)])
                    unit.wake();
                signals.values[size_t (trig)] = level;
                signals.values[size_t (noise)] = generator.next (4, noise4);
                unit.step (signals.values.data(), kRate / 10, noise4);
                peak = std::max (peak, std::abs (signals.values[size_t (jack)] - rest));
                if (! unit.awake)
                    asleepAt = k;
            }
            ASSERT_GE (asleepAt, 0) << "still awake 3 s after the hit";
            if (peak > 0.1)  // a voice turned down to nothing has no tail to keep
                EXPECT_LE (20 * std::log10 (std::abs (signals.values[size_t (jack)] - rest) / peak), belowPeak)
                    << "asleep at " << asleepAt / 96 << " ms";
        }
}

} // namespace
