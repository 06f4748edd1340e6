// Sub-steps: one sub-step at each depth and rule against the RC recursion,
// the history form across mixed sub-steps, the chains (quarter steps with
// backward-Euler edge steps, edge sub-steps, fine sub-steps), the split and
// softened retries of a failing sub-step, the predictor's A/B test, and a
// comparator device's switch located inside its step.
#include "circuit/circuit.h"
#include "circuit/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using do909::circuit::Circuit;
using do909::circuit::Netlist;

namespace {

constexpr double kRate = 48000;
constexpr double kR = 1e3;
constexpr double kC = 1e-6;

// An RC low-pass whose output is its capacitor voltage.
const char* const kRc = ".input in\nV1 in 0 input in\nR1 in a 1k\nC1 a 0 1u\n.output a a\n";

// A diode clipper: 2 ports, one trapezoidal capacitor.
const char* const kClipper = ".input in\nV1 in 0 input in\nR1 in out 4.7k\nC1 out 0 220n\n"
                             "D1 out 0 dsi\nD2 0 out dsi\n.model dsi d is=2.52n n=1.752\n.output out out\n";

Circuit built (const char* text)
{
    Circuit c (Netlist::parse (text));
    c.setRate (kRate);
    c.build ();
    return c;
}

// The RC low-pass in closed form, one sub-step at a time: capacitor voltage v
// and current i, each sub-step of length h ending at the input u.
struct RcModel
{
    double v = 0;
    double i = 0;

    void trapezoidal (double h, double u)
    {
        const double a = h / (2 * kR * kC);
        v = (v + h / (2 * kC) * i + a * u) / (1 + a);
        i = (u - v) / kR;
    }

    void backward (double h, double u)
    {
        const double b = h / (kR * kC);
        v = (v + b * u) / (1 + b);
        i = (u - v) / kR;
    }

    void sub (bool backwardEuler, double h, double u) { backwardEuler ? backward (h, u) : trapezoidal (h, u); }
};

double input (int k) { return std::sin (0.37 * k) + 0.25 * k / 16.0; }

std::vector<double> sourcesWith (const Circuit& c, double u)
{
    std::vector<double> s = c.sources;
    s[static_cast<size_t> (c.firstInput)] = u;
    return s;
}

bool sameBits (const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size () == b.size () && (a.empty () || std::memcmp (a.data (), b.data (), a.size () * sizeof (double)) == 0);
}

} // namespace

TEST (Substeps, EachDepthAndRuleFollowsTheRecursionAndTheHistoryFormsAgree)
{
    // Full-size trapezoidal sub-steps (history form) mixed with every other
    // depth and rule (voltage form), in an order that crosses between the two.
    struct Sub
    {
        int depth;
        bool backward;
    };
    const Sub plan[] = { { 0, false }, { 0, false }, { 1, false }, { 0, false }, { 2, true },  { 0, false },
                         { 3, false }, { 1, true },  { 0, false }, { 0, false }, { 0, true },  { 2, false },
                         { 3, true },  { 0, false }, { 1, false }, { 1, false }, { 0, false } };
    Circuit c = built (kRc);
    RcModel model;
    int k = 0;
    for (int round = 0; round < 3; ++round)
        for (const Sub& s : plan)
        {
            const double u = input (++k);
            const double h = 1 / (kRate * std::pow (4.0, s.depth));
            c.backwardEuler = s.backward;
            ASSERT_TRUE (c.advance (s.depth, sourcesWith (c, u)));
            c.backwardEuler = false;
            model.sub (s.backward, h, u);
            EXPECT_NEAR (c.outputs[0], model.v, 1e-12) << "sub-step " << k;
            const bool fast = s.depth == 0 && ! s.backward;
            EXPECT_EQ (c.historyValid, fast);
            EXPECT_EQ (c.lastClean, fast);
            c.syncCaps ();
            EXPECT_NEAR (c.capVoltages[0], model.v, 1e-12);
            EXPECT_NEAR (c.capCurrents[0], model.i, 1e-15);
        }
    // Every level was built on its first use.
    for (const auto& rule : c.levels)
        for (const Circuit::Level& level : rule)
            EXPECT_TRUE (level.built);
}

TEST (Substeps, ACircuitWithoutCapacitorsSolvesItsPortsAlone)
{
    Circuit c = built (".input in\nV1 in 0 input in\nR1 in a 1k\nD1 a 0 dm\n.model dm d is=1e-14\n.output a a\n");
    ASSERT_EQ (c.capCount, 0);
    EXPECT_EQ (c.excitation.size (), 2u);  // one input, one port current
    for (double u : { 0.3, 1.0, 5.0, -2.0 })
    {
        ASSERT_TRUE (c.advance (0, sourcesWith (c, u)));
        // The output comes from the input and the port current alone, and
        // agrees with the port voltage to the Newton tolerance.
        const double v = c.outputs[0];
        EXPECT_NEAR (v, u - kR * c.portCurrents[0], 1e-12) << "input " << u;
        EXPECT_NEAR (v, c.portVoltages[0], c.tolerance);
        const double diode = 1e-14 * std::expm1 (c.portVoltages[0] / do909::circuit::kVt) + 1e-12 * c.portVoltages[0];
        EXPECT_NEAR (c.portCurrents[0], diode, 1e-12 * std::fabs (diode));
    }
}

TEST (Substeps, QuarterStepsInterpolateAndTheirEdgeStepsUseBackwardEulerFirst)
{
    for (int edgeSteps : { 0, 2, 7 })
    {
        Circuit c = built (kRc);
        RcModel model;
        c.edgeSteps = edgeSteps;
        double a = 0;
        int pending = edgeSteps;
        for (int sample = 1; sample <= 3; ++sample)
        {
            const double b = input (sample);
            ASSERT_TRUE (c.advanceFour (1, sourcesWith (c, a), sourcesWith (c, b)));
            for (int q = 1; q <= 4; ++q)
            {
                model.sub (pending > 0, 1 / (4 * kRate), a + (b - a) * q * 0.25);
                pending = pending > 0 ? pending - 1 : 0;
            }
            EXPECT_NEAR (c.outputs[0], model.v, 1e-12) << "edge steps " << edgeSteps << ", sample " << sample;
            EXPECT_EQ (c.edgeSteps, pending);
            EXPECT_FALSE (c.backwardEuler);
            a = b;
        }
    }
}

TEST (Substeps, EdgeSubStepsTakeTheNewInputsFromTheStart)
{
    for (int edgeSteps : { 0, 1, 3, 5 })
    {
        Circuit c = built (kRc);
        RcModel model;
        c.edgeSteps = edgeSteps;
        ASSERT_TRUE (c.advanceEdge (sourcesWith (c, 1.0)));
        for (int group = 0; group < 4; ++group)
            for (int k = 0; k < 4; ++k)
                model.sub (group < edgeSteps, 1 / (16 * kRate), 1.0);
        EXPECT_NEAR (c.outputs[0], model.v, 1e-12) << "edge steps " << edgeSteps;
        EXPECT_EQ (c.edgeSteps, edgeSteps > 4 ? edgeSteps - 4 : 0);
        EXPECT_FALSE (c.backwardEuler);
    }
}

// An edge taken twice: the first take keeps where each sub-step ended, the second
// starts each solve from there (moved on by the first take's later moves), and lands
// where a take without them lands, within the solve's tolerance, in fewer iterations
// when its inputs are those of the first take. Ends it cannot solve from (not a
// number) cost one failed try per sub-step, which is then solved from its own start.
TEST (Substeps, ASecondTakeOfAnEdgeStartsEachSolveWhereTheFirstTakeEndedIt)
{
    Circuit start = built (kClipper);
    for (int k = 0; k < 20; ++k)
        ASSERT_TRUE (start.advance (0, start.sources));
    const size_t nP = start.portVoltages.size ();
    ASSERT_EQ (start.edgeEnds.size (), 16 * nP);

    Circuit first = start;
    first.edgeStarts = Circuit::EdgeStarts::keep;
    first.edgeEndsKept = 0;
    ASSERT_TRUE (first.advanceEdge (sourcesWith (first, 3.0)));
    EXPECT_EQ (first.edgeEndsKept, 16);
    EXPECT_TRUE (std::equal (first.portVoltages.begin (), first.portVoltages.end (),
                             first.edgeEnds.begin () + 15 * static_cast<std::ptrdiff_t> (nP)));

    struct Case
    {
        const char* name;
        double input;
        bool unusable;
        bool fewer;
    };
    for (const Case& t : { Case { "same inputs", 3.0, false, true }, Case { "moved inputs", 3.2, false, false },
                           Case { "ends not a number", 3.0, true, false } })
    {
        Circuit plain = start;
        ASSERT_TRUE (plain.advanceEdge (sourcesWith (plain, t.input))) << t.name;

        Circuit second = start;
        second.edgeEnds = first.edgeEnds;
        if (t.unusable)
            std::fill (second.edgeEnds.begin (), second.edgeEnds.end (), std::nan (""));
        second.edgeEndsKept = 16;
        second.edgeStarts = Circuit::EdgeStarts::use;
        ASSERT_TRUE (second.advanceEdge (sourcesWith (second, t.input))) << t.name;
        EXPECT_EQ (second.newtonStart, nullptr) << t.name;
        for (size_t p = 0; p < nP; ++p)
            EXPECT_NEAR (second.portVoltages[p], plain.portVoltages[p], 1e-6) << t.name << " port " << p;
        EXPECT_NEAR (second.outputs[0], plain.outputs[0], 1e-6) << t.name;
        const int64_t taken = second.newtonIterations - start.newtonIterations;
        const int64_t without = plain.newtonIterations - start.newtonIterations;
        if (t.fewer)
            EXPECT_LT (taken, without) << t.name;
        if (t.unusable)
            EXPECT_GE (taken, without) << t.name;
    }
}

// The fine sub-step count follows DO909_FLIPSTEPS (also run with 15, 63 and 64).
TEST (Substeps, FineSubStepsInterpolateTheInputsTrapezoidally)
{
    const int n = do909::circuit::kFlipSteps >= 64 ? 64 : do909::circuit::kFlipSteps >= 16 ? 16 : 4;
    Circuit c = built (kRc);
    RcModel model;
    c.edgeSteps = 3;  // not used by fine sub-steps
    const double a = 0.2, b = 1.4;
    ASSERT_TRUE (c.advanceFine (sourcesWith (c, a), sourcesWith (c, b)));
    for (int i = 1; i <= n; ++i)
        model.trapezoidal (1 / (n * kRate), (b - a) * i / n + a);
    EXPECT_NEAR (c.outputs[0], model.v, 1e-12) << n << " fine sub-steps";
    EXPECT_EQ (c.edgeSteps, 3);
}

// Also run with DO909_FLIPFIXED and DO909_FLIPSTEPS of 15 and 64, where the
// quarters are the plain fine sub-steps.
TEST (Substeps, FineQuartersAwayFromASwitchAreSubStepsOfAQuarterSample)
{
    namespace dc = do909::circuit;
    const bool quarters = dc::kFlipSteps >= 16 && dc::kFlipSteps < 64 && ! dc::kFlipFixed;
    const int n = quarters ? 4 : dc::kFlipSteps >= 64 ? 64 : dc::kFlipSteps >= 16 ? 16 : 4;
    Circuit c = built (kRc);
    RcModel model;
    const double a = 0.2, b = 1.4;
    ASSERT_TRUE (c.advanceFineQuarters (sourcesWith (c, a), sourcesWith (c, b)));
    for (int i = 1; i <= n; ++i)
        model.trapezoidal (1 / (n * kRate), (b - a) * i / n + a);
    EXPECT_NEAR (c.outputs[0], model.v, 1e-12) << n << " sub-steps";
}

namespace {

// A comparator circuit on a sine of the given amplitude at 100 Hz for 960
// samples: on each sample that step control takes across a flip, the fine
// quarters against the 16 sub-steps of h/16 taken from the same start.
struct QuartersAgainstFixed
{
    int flips = 0;
    double worst = 0;  // largest difference of the first output (V)
    int64_t quarterIterations = 0, fixedIterations = 0;
};

QuartersAgainstFixed quartersAgainstFixed (Circuit c, double amplitude)
{
    QuartersAgainstFixed r;
    c.setRate (kRate);
    EXPECT_TRUE (c.solveDc ());
    EXPECT_GT (c.comparatorCount, 0);
    for (int k = 1; k <= 960; ++k)
    {
        const Circuit before = c;
        c.sources[c.firstInput] = amplitude * std::sin (2 * 3.14159265358979323846 * 100 * k / kRate);
        if (! c.step ())
        {
            ADD_FAILURE () << "sample " << k << " failed";
            return r;
        }
        if (! c.flipHandled)
            continue;
        Circuit quarters = before, fixed = before;
        if (! quarters.advanceFineQuarters (before.prevSources, c.sources)
            || ! fixed.advanceFine (before.prevSources, c.sources))
        {
            ADD_FAILURE () << "sub-steps of sample " << k << " failed";
            return r;
        }
        r.quarterIterations += quarters.newtonIterations - before.newtonIterations;
        r.fixedIterations += fixed.newtonIterations - before.newtonIterations;
        r.worst = std::max (r.worst, std::fabs (quarters.outputs[0] - fixed.outputs[0]));
        r.flips += 1;
    }
    return r;
}

} // namespace

// A comparator on a 1 V, 100 Hz sine, slewing at 0.5 V/us between +-13 V: on
// each sample that step control takes across a flip, the quarters agree with
// the 16 sub-steps of h/16 taken from the same start, with fewer Newton
// iterations.
TEST (Substeps, FineQuartersResolveASwitchAsFinelyAsSixteenSubSteps)
{
    namespace dc = do909::circuit;
    if (dc::kFlipSteps < 16 || dc::kFlipSteps >= 64 || dc::kFlipFixed)
        GTEST_SKIP () << "the quarters are the plain fine sub-steps here";
    const Circuit c (Netlist::parse (".input in\nV1 in 0 input in\nX1 in 0 o opamp 1meg 1e5 13 0.5\nR1 o 0 10k\n"
                                     ".output o o\n"));
    const QuartersAgainstFixed r = quartersAgainstFixed (c, 1);
    // Measured: 1.3e-5 V at worst, on the samples after a switch where the
    // output settles at h/4; on the samples of the switch itself they are equal.
    EXPECT_GT (r.flips, 4);
    EXPECT_LT (r.worst, 1e-4);
    EXPECT_LT (r.quarterIterations, r.fixedIterations * 3 / 4);
}

// A Schmitt trigger on a 10 V, 100 Hz sine, its output slewing at 0.5 V/us
// between +-13 V into an RC whose node two diodes clamp at about +-0.6 V: its
// slew device is current-saturated along the ramp, so quarters of h/4 are
// tried there, but the clamp's corners bend the capacitor current inside the
// ramp. Measured: 1.6e-4 V at worst against the 16 sub-steps of h/16; with
// quarters kept across the corners, 1.0e-2 V.
TEST (Substeps, FineQuartersAcrossARampKeepTheCornersOfWhatItDrives)
{
    namespace dc = do909::circuit;
    if (dc::kFlipSteps < 16 || dc::kFlipSteps >= 64 || dc::kFlipFixed)
        GTEST_SKIP () << "the quarters are the plain fine sub-steps here";
    const Circuit c (Netlist::parse (".input in\nV1 in 0 input in\nX1 p in o opamp 1meg 1e5 13 0.5\nR2 o p 100k\n"
                                     "R3 p 0 100k\nR1 o n 10k\nC1 n 0 1n\nD1 n 0 dsi\nD2 0 n dsi\n"
                                     ".model dsi d is=2.52n n=1.752\n.output n n\n"));
    const QuartersAgainstFixed r = quartersAgainstFixed (c, 10);
    EXPECT_GT (r.flips, 4);
    EXPECT_LT (r.worst, 1e-3);
}

TEST (Substeps, AFailingSubStepSplitsDownToTheSmallestThenSoftensAndPutsItsStartBack)
{
    Circuit c = built (kClipper);
    c.sources[c.firstInput] = 2;
    for (int k = 0; k < 20; ++k)
        ASSERT_TRUE (c.advance (0, c.sources));
    c.syncCaps ();
    const Circuit before = c;

    // With a tolerance of 0 no solve converges: each one runs to its cap.
    c.tolerance = 0;
    c.newtonCap = 3;
    const int64_t iterations = c.newtonIterations;
    EXPECT_FALSE (c.advanceSplit (1, sourcesWith (c, 2), sourcesWith (c, 3)));
    // One solve at each of depths 1, 2 and 3, then three softened ones at depth 3.
    EXPECT_EQ (c.newtonIterations - iterations, 6 * 3);
    EXPECT_EQ (c.softening, 1);
    EXPECT_TRUE (c.levels[0][2].built);
    EXPECT_TRUE (c.levels[0][3].built);
    EXPECT_FALSE (c.levels[1][3].built);
    EXPECT_FALSE (c.levels[0][3].factored);
    EXPECT_FALSE (c.currentsValid);
    EXPECT_FALSE (c.lastClean);
    EXPECT_TRUE (sameBits (c.portVoltages, before.portVoltages));
    EXPECT_TRUE (sameBits (c.portCurrents, before.portCurrents));
    EXPECT_TRUE (sameBits (c.outputs, before.outputs));
    c.syncCaps ();
    EXPECT_TRUE (sameBits (c.capVoltages, before.capVoltages));
    EXPECT_TRUE (sameBits (c.capCurrents, before.capCurrents));

    // The same sub-step converges once the tolerance is back.
    c.tolerance = before.tolerance;
    c.newtonCap = 40;
    EXPECT_TRUE (c.advanceSplit (1, sourcesWith (c, 2), sourcesWith (c, 3)));
}

TEST (Substeps, ASplitSubStepTakesFourInterpolatedSubStepsOfTheNextDepth)
{
    // A depth-1 level whose solves cannot succeed (a non-finite impedance)
    // makes every depth-1 sub-step split into four of depth 2.
    Circuit split = built (kClipper);
    Circuit twin = built (kClipper);
    split.buildLevel (split.levels[0][1], false);
    std::fill (split.levels[0][1].zCols.data.begin (), split.levels[0][1].zCols.data.end (), NAN);
    std::fill (split.levels[0][1].zColsPacked.begin (), split.levels[0][1].zColsPacked.end (), NAN);  // the copy the residual reads

    double a = 0;
    for (int sample = 1; sample <= 6; ++sample)
    {
        const double b = 4 * input (sample);
        ASSERT_TRUE (split.advanceSplit (1, sourcesWith (split, a), sourcesWith (split, b)));
        for (int k = 1; k <= 4; ++k)
            ASSERT_TRUE (twin.advance (2, sourcesWith (twin, a + (b - a) * k * 0.25)));
        EXPECT_TRUE (sameBits (split.outputs, twin.outputs)) << "sample " << sample;
        EXPECT_TRUE (sameBits (split.portVoltages, twin.portVoltages));
        a = b;
    }
}

TEST (Substeps, ThePredictorIsTriedAfterItsBaselineWindowAndKeptOnlyWhenItSaves)
{
    Circuit c = built (kClipper);
    int k = 0;
    auto window = [&] (int steps) {
        const int64_t start = c.newtonIterations;
        for (int s = 0; s < steps; ++s)
        {
            c.sources[c.firstInput] = 5 * std::sin (2 * 3.14159265358979 * 200 * (++k) / kRate);
            if (! c.advance (0, c.sources))
                ADD_FAILURE () << "sub-step " << k;
        }
        return static_cast<double> (c.newtonIterations - start) / steps;
    };

    EXPECT_FALSE (c.predictorOn);
    const double baseline = window (16384);
    EXPECT_TRUE (c.predictorTesting);
    EXPECT_DOUBLE_EQ (c.predictorBaseline, baseline);
    EXPECT_EQ (c.predictorSteps, 0);
    EXPECT_EQ (c.predictorIterations, 0);

    // The testing window runs with the predictor on.
    const double tried = window (1024);
    EXPECT_FALSE (c.predictorTesting);
    EXPECT_EQ (c.predictorOn, 0.95 * baseline > tried) << "baseline " << baseline << ", tried " << tried;
    EXPECT_EQ (c.predictorSteps, 0);
    // On this sine the extrapolated start saves iterations.
    EXPECT_LT (tried, baseline);
}

// One header line per sub-step for circuits of the traced port count (run with DO909_TRACE=2).
TEST (SubstepsEnv, TraceHeadersAreOnePerSubStep)
{
    const char* envCase = std::getenv ("PULVEX_ENV_CASE");
    if (envCase == nullptr || std::string (envCase) != "trace")
        GTEST_SKIP () << "runs as its own process with DO909_TRACE=2";
    Circuit c = built (kClipper);
    c.name = "traced";
    Circuit other = built (kRc);
    testing::internal::CaptureStderr ();
    c.sources[c.firstInput] = 1;
    ASSERT_TRUE (c.advance (0, c.sources));
    c.backwardEuler = true;
    ASSERT_TRUE (c.advance (2, c.sources));
    c.backwardEuler = false;
    ASSERT_TRUE (other.advance (0, other.sources));
    const std::string text = testing::internal::GetCapturedStderr ();
    size_t headers = 0;
    for (size_t at = text.find ("traced step "); at != std::string::npos; at = text.find ("traced step ", at + 1))
        headers += 1;
    EXPECT_EQ (headers, 2u) << text;
    EXPECT_NE (text.find ("traced step 0 lv 0 edge 0 lin 0\n"), std::string::npos) << text;
    EXPECT_NE (text.find ("traced step 0 lv 2 edge 1 lin 0\n"), std::string::npos) << text;
}

// A comparator device on a ramp that meets its threshold at a point inside a
// sample: its released output charges an RC through the pull-up, whose voltage
// some samples later gives the time of the switch in closed form. Wherever
// inside the sample the threshold falls, that time is the ramp's to within
// h/20: a switch taken whole at the end of the step that saw it (as the
// trapezoidal rule sees an output that jumps within the step, half a step out
// on the average) is up to half a sample late or early.
TEST (Substeps, AComparatorDeviceSwitchesWhereItsInputCrossesInsideTheSample)
{
    const double h = 1 / kRate;
    const double tau = 11e3 * 100e-9;  // (R1 + R2) C1
    for (const double phase : { 0.05, 0.3, 0.55, 0.7, 0.95 })
    {
        Circuit c (Netlist::parse (".input in\nV1 in 0 input in\nVT t 0 2.5\nVP vp 0 5\n"
                                   "B1 in t o 0 comparator vg=0.5m\nR1 vp o 10k\nR2 o a 1k\nC1 a 0 100n\n"
                                   ".output a a\n"));
        c.setRate (kRate);
        // 1 V per sample: the ramp meets 2.5 V at sample 10 + phase.
        const auto ramp = [&] (int k) { return k - 7.5 - phase; };
        c.sources[c.firstInput] = ramp (0);
        ASSERT_TRUE (c.solveDc ());
        const double low = c.outputs[0];
        for (int k = 1; k <= 14; ++k)
        {
            c.sources[c.firstInput] = ramp (k);
            ASSERT_TRUE (c.step ()) << "sample " << k;
        }
        const double crossing = (10 + phase) * h;
        const double high = 5.0;  // the output's pull-up, the comparator released
        const double at = 14 * h - tau * std::log ((high - low) / (high - c.outputs[0]));
        EXPECT_NEAR (at / h, crossing / h, 0.05) << "threshold at " << phase << " of the sample";
    }
}
