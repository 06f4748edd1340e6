// Step control: the full, quarter and edge paths against the RC recursion,
// the fallback after a failed full-size step, a sample on which every
// fallback fails, the flip tests and the flip handling of a comparator,
// steps that allocate nothing, and samples whose outputs are not finite.
#include "support/allocation_counter.h"
#include "circuit/circuit.h"
#include "circuit/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <limits>
#include <vector>

using do909::circuit::Circuit;
using do909::circuit::Netlist;

using test_alloc::allocations;
using test_alloc::counting;

namespace {

constexpr double kRate = 48000;
constexpr double kPi = 3.14159265358979323846;
constexpr double kR = 1e3;
constexpr double kC = 1e-6;

const char* const kRc = ".input in\nV1 in 0 input in\nR1 in a 1k\nC1 a 0 1u\n.output a a\n";

const char* const kClipper = ".input in\nV1 in 0 input in\nR1 in out 4.7k\nC1 out 0 220n\n"
                             "D1 out 0 dsi\nD2 0 out dsi\n.model dsi d is=2.52n n=1.752\n.output out out\n";

// An open-loop op-amp: a comparator of its input against ground, slewing at
// 0.5 V/us between +-13 V.
const char* const kComparator = ".input in\nV1 in 0 input in\nX1 in 0 o opamp 1meg 1e5 13 0.5\nR1 o 0 10k\n"
                                ".output o o\n";

Circuit circuitOf (const std::string& text, double rate, const char* name)
{
    Circuit c (Netlist::parse (text));
    c.name = name;
    c.setRate (rate);
    return c;
}

// Holds linearisation back, for tests of the Newton paths.
void holdLinear (Circuit& c) { c.linear.wait = 1 << 30; }

std::string readText (const std::string& path)
{
    std::ifstream in (path);
    std::ostringstream s;
    s << in.rdbuf ();
    return s.str ();
}

bool sameBits (const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size () == b.size () && (a.empty () || std::memcmp (a.data (), b.data (), a.size () * sizeof (double)) == 0);
}

// The RC low-pass in closed form, sub-step by sub-step, with the choice of
// sub-steps that step control makes for each request.
struct RcModel
{
    double v = 0;
    double i = 0;
    double previous = 0;  // the input of the sample before

    void sub (bool backward, double h, double u)
    {
        if (backward)
        {
            const double b = h / (kR * kC);
            v = (v + b * u) / (1 + b);
        }
        else
        {
            const double a = h / (2 * kR * kC);
            v = (v + h / (2 * kC) * i + a * u) / (1 + a);
        }
        i = (u - v) / kR;
    }

    void sample (double u, bool edge, int& edgeSteps, int& quarterSteps)
    {
        const double h = 1 / kRate;
        auto countDown = [] (int& n) { n = n > 1 ? n - 1 : 0; };
        auto takeEdgeStep = [&] {
            const bool backward = edgeSteps > 0;
            if (edgeSteps > 0)
                edgeSteps -= 1;
            return backward;
        };
        if (edge && ! do909::circuit::kNoJump)
        {
            countDown (quarterSteps);
            for (int group = 0; group < 4; ++group)
            {
                const bool backward = takeEdgeStep ();
                for (int k = 0; k < 4; ++k)
                    sub (backward, h / 16, u);
            }
        }
        else if (quarterSteps > 0 || edgeSteps > 0)
        {
            countDown (quarterSteps);
            for (int k = 1; k <= 4; ++k)
            {
                const bool backward = takeEdgeStep ();
                sub (backward, h / 4, previous + (u - previous) * k * 0.25);
            }
        }
        else
            sub (false, h, u);
        previous = u;
    }
};

} // namespace

// Also run with DO909_NOJUMP, where an edge request is ignored.
TEST (Step, EachPathFollowsTheRecursionOfItsSubSteps)
{
    struct Request
    {
        int sample;
        bool edge;
        int edgeSteps;
        int quarterSteps;
    };
    const Request requests[] = {
        { 10, true, 6, 3 },  // edge, two groups of backward-Euler edge steps, then quarters
        { 40, false, 0, 2 }, // quarter steps alone
        { 50, false, 0, 1 }, // one quarter step: 1 becomes 0
        { 70, false, 3, 0 }, // edge steps alone run as quarter steps
        { 100, true, 0, 0 }, // an edge without further requests
        { 130, true, 0, 1 },
    };
    Circuit c = circuitOf (kRc, kRate, "rc");
    RcModel model;
    int edgeSteps = 0, quarterSteps = 0;
    const Request* next = requests;
    for (int k = 1; k <= 200; ++k)
    {
        const double u = k < 10 ? 0.0 : 1.0 + 0.5 * std::sin (0.05 * k);
        bool edge = false;
        if (next != std::end (requests) && next->sample == k)
        {
            edge = next->edge;
            edgeSteps = next->edgeSteps;
            quarterSteps = next->quarterSteps;
            c.edge = edge;
            c.edgeSteps = edgeSteps;
            c.quarterSteps = quarterSteps;
            ++next;
        }
        c.sources[c.firstInput] = u;
        ASSERT_TRUE (c.step ());
        model.sample (u, edge, edgeSteps, quarterSteps);
        ASSERT_NEAR (c.outputs[0], model.v, 1e-12) << "sample " << k;
        EXPECT_FALSE (c.edge);
        EXPECT_EQ (c.edgeSteps, edgeSteps) << "sample " << k;
        EXPECT_EQ (c.quarterSteps, quarterSteps) << "sample " << k;
        EXPECT_EQ (c.prevSources[c.firstInput], u);
        EXPECT_EQ (c.stepCount, k);
    }
}

TEST (Step, AFailedFullStepRunsThisAndTheNext32SamplesAsQuarterSteps)
{
    // A full-size level whose solves cannot succeed (a non-finite impedance);
    // its twin is told to run the same 33 samples as quarter steps.
    Circuit failing = circuitOf (kClipper, kRate, "clip");
    Circuit twin = failing;
    for (Circuit* c : { &failing, &twin })
    {
        c->build ();
        holdLinear (*c);
    }
    std::fill (failing.levels[0][0].zCols.data.begin (), failing.levels[0][0].zCols.data.end (), NAN);
    std::fill (failing.levels[0][0].zColsPacked.begin (), failing.levels[0][0].zColsPacked.end (), NAN);  // the copy the residual reads
    twin.quarterSteps = 33;
    for (int k = 1; k <= 33; ++k)
    {
        const double u = 5 * std::sin (2 * kPi * 200 * k / kRate);
        failing.sources[failing.firstInput] = u;
        twin.sources[twin.firstInput] = u;
        ASSERT_TRUE (failing.step ());
        ASSERT_TRUE (twin.step ());
        EXPECT_EQ (failing.quarterSteps, 33 - k);
        EXPECT_EQ (twin.quarterSteps, 33 - k);
        EXPECT_TRUE (sameBits (failing.outputs, twin.outputs)) << "sample " << k;
    }
    // The next full-size step fails again and starts another 32.
    ASSERT_TRUE (failing.step ());
    EXPECT_EQ (failing.quarterSteps, 32);
}

TEST (Step, ASampleOnWhichEveryFallbackFailsReturnsFalseAndTheCircuitGoesOn)
{
    struct Case
    {
        const char* name;
        const char* text;
        double amplitude;
        double frequency;
    };
    for (const Case& t : { Case { "clip", kClipper, 5, 200 }, Case { "cmp", kComparator, 1, 50 } })
    {
        Circuit c = circuitOf (t.text, kRate, t.name);
        ASSERT_TRUE (c.solveDc ());
        holdLinear (c);
        Circuit twin = c;
        auto drive = [&] (Circuit& circuit, int k) {
            circuit.sources[circuit.firstInput] = t.amplitude * std::sin (2 * kPi * t.frequency * k / kRate);
        };
        for (int k = 1; k < 100; ++k)
        {
            drive (c, k);
            drive (twin, k);
            ASSERT_TRUE (c.step ());
            ASSERT_TRUE (twin.step ());
        }

        // No solve can converge on sample 100.
        c.syncCaps ();
        const Circuit before = c;
        c.tolerance = 0;
        drive (c, 100);
        drive (twin, 100);
        bool ok = true;
        EXPECT_NO_THROW (ok = c.step ()) << t.name;
        EXPECT_FALSE (ok) << t.name;
        ASSERT_TRUE (twin.step ());
        EXPECT_EQ (c.quarterSteps, 32) << t.name;
        EXPECT_EQ (c.prevSources, c.sources) << t.name;
        EXPECT_EQ (c.softening, 1);
        EXPECT_EQ (c.newtonCap, 40);
        EXPECT_FALSE (c.backwardEuler);
        // Nothing of the sample was taken.
        c.syncCaps ();
        EXPECT_TRUE (sameBits (c.capVoltages, before.capVoltages)) << t.name;
        EXPECT_TRUE (sameBits (c.capCurrents, before.capCurrents)) << t.name;
        EXPECT_TRUE (sameBits (c.portVoltages, before.portVoltages)) << t.name;
        EXPECT_TRUE (sameBits (c.outputs, before.outputs)) << t.name;

        // From the next sample on it converges again and rejoins the twin.
        c.tolerance = before.tolerance;
        double worst = 0;
        for (int k = 101; k <= 960; ++k)
        {
            drive (c, k);
            drive (twin, k);
            ASSERT_TRUE (c.step ()) << t.name << " sample " << k;
            ASSERT_TRUE (twin.step ());
            if (k > 800)
                worst = std::max (worst, std::fabs (c.outputs[0] - twin.outputs[0]));
        }
        EXPECT_LT (worst, 1e-4) << t.name;
    }
}

TEST (Step, FlipTestsUseTheirThresholdsStrictly)
{
    Circuit c = circuitOf (kComparator, kRate, "cmp");
    c.build ();
    ASSERT_EQ (c.comparatorCount, 1);
    const Circuit::Comp& comp = c.comps[0];
    const int slew = comp.slewPort, in = comp.outPort, out = comp.outPort + 1;

    // Still switching: the slew input inside twice its linear range, or the
    // limiter's input times its gain within 1.5 V beyond saturation.
    std::vector<double> v (static_cast<size_t> (c.portCount), 0.0);
    const double range = 2 * comp.slewCurrent / comp.slewGm;
    const double knee = (comp.vsat + 1.5) / (c.limCrit[in] * comp.vsat);
    v[in] = 2 * knee;
    v[slew] = range;
    EXPECT_FALSE (c.flipping (v));
    v[slew] = -std::nextafter (range, 0.0);
    EXPECT_TRUE (c.flipping (v));
    v[slew] = 10 * range;
    v[in] = -0.9 * knee;
    EXPECT_TRUE (c.flipping (v));
    v[in] = 1.1 * knee;
    EXPECT_FALSE (c.flipping (v));

    // Switched since the snapshot: the slew current reversed by more than
    // its limit, or the output moved by more than 0.5 V.
    c.saveStep (c.saved);
    c.saved.portCurrents[slew] = 0.6 * comp.slewCurrent;
    c.portCurrents[slew] = -0.6 * comp.slewCurrent;
    EXPECT_TRUE (c.flipped ());
    c.portCurrents[slew] = -0.3 * comp.slewCurrent;
    EXPECT_FALSE (c.flipped ());
    c.portCurrents[slew] = 0.1 * comp.slewCurrent;
    c.saved.portCurrents[slew] = 3 * comp.slewCurrent;  // same sign: no flip
    EXPECT_FALSE (c.flipped ());
    c.portVoltages[out] = c.saved.portVoltages[out] - 0.6;
    EXPECT_TRUE (c.flipped ());
    c.portVoltages[out] = c.saved.portVoltages[out] + 0.4;
    EXPECT_FALSE (c.flipped ());

    // The snapshot puts back what it took and drops the trapezoidal factorisations.
    c.levels[0][0].factored = c.levels[1][0].factored = true;
    c.currentsValid = true;
    c.restoreStep (c.saved, true);
    EXPECT_EQ (c.portVoltages[out], c.saved.portVoltages[out]);
    EXPECT_EQ (c.portCurrents[slew], 3 * comp.slewCurrent);
    EXPECT_FALSE (c.levels[0][0].factored);
    EXPECT_TRUE (c.levels[1][0].factored);
    EXPECT_FALSE (c.currentsValid);
}

namespace {

// The comparator driven by a 1 V, 100 Hz sine from its operating point,
// `over` samples per sample of kRate; the outputs at kRate's sample times.
struct ComparatorRun
{
    std::vector<double> outputs;
    int flips = 0;  // steps after which a flip was being handled
    bool converged = true;
};

ComparatorRun runComparator (int over, int quarterSteps = 0)
{
    const double rate = kRate * over;
    Circuit c = circuitOf (kComparator, rate, "cmp");
    ComparatorRun run;
    if (! c.solveDc ())
    {
        run.converged = false;
        return run;
    }
    for (int k = 1; k <= 960 * over; ++k)
    {
        c.sources[c.firstInput] = std::sin (2 * kPi * 100 * k / rate);
        c.quarterSteps = std::max (c.quarterSteps, quarterSteps);
        run.converged = c.step () && run.converged;
        run.flips += c.flipHandled ? 1 : 0;
        if (k % over == 0)
            run.outputs.push_back (c.outputs[0]);
    }
    return run;
}

double largestDifference (const std::vector<double>& a, const std::vector<double>& b)
{
    double worst = 0;
    for (size_t k = 0; k < a.size () && k < b.size (); ++k)
        worst = std::max (worst, std::fabs (a[k] - b[k]));
    return worst;
}

} // namespace

// Also run with DO909_NOFLIPS, which must show the difference flip handling makes.
TEST (Step, AComparatorSwitchesAtTheRightMomentWithinTheSample)
{
    // A reference at 16 times the rate. Each of the four flips of 26 V takes
    // about 2.5 samples of slewing at 0.5 V/us. Without flip handling the
    // switching is taken late by a good part of a sample (measured: 2.8 V off
    // at the sample times with full-size steps, 0.6 V with quarter steps);
    // with it the outputs agree to 0.3 mV and 6 mV.
    const ComparatorRun reference = runComparator (16);
    ASSERT_TRUE (reference.converged);
    ASSERT_EQ (reference.outputs.size (), 960u);
    EXPECT_GT (*std::max_element (reference.outputs.begin (), reference.outputs.end ()), 12.9);
    EXPECT_LT (*std::min_element (reference.outputs.begin (), reference.outputs.end ()), -12.9);

    for (int quarterSteps : { 0, 1 << 30 })
    {
        const ComparatorRun run = runComparator (1, quarterSteps);
        ASSERT_TRUE (run.converged);
        const double difference = largestDifference (run.outputs, reference.outputs);
        if (do909::circuit::kNoFlips)
        {
            EXPECT_EQ (run.flips, 0);
            EXPECT_GT (difference, 0.3) << "quarter steps " << quarterSteps;
        }
        else
        {
            if (quarterSteps == 0)
                EXPECT_GT (run.flips, 0);
            EXPECT_LT (difference, 0.02) << "quarter steps " << quarterSteps;
        }
    }
}

TEST (Step, AnEdgeLeavesLinearMode)
{
    Circuit c = circuitOf (kClipper, kRate, "clip");
    c.sources[c.firstInput] = 0.1;
    ASSERT_TRUE (c.solveDc ());
    for (int k = 0; k < 8 && ! c.linear.active; ++k)
        ASSERT_TRUE (c.step ());
    ASSERT_TRUE (c.linear.active) << "the quiet clipper enters linear mode after a clean full-size step";
    c.sources[c.firstInput] = 3;
    c.edge = true;
    c.quarterSteps = 2;
    ASSERT_TRUE (c.step ());
    EXPECT_FALSE (c.linear.active);
    EXPECT_FALSE (c.edge);
    EXPECT_EQ (c.quarterSteps, 1);
}

TEST (Step, StepsAllocateNothingOnceEveryPathHasRun)
{
    struct Case
    {
        std::string name;
        std::string text;
        double rate;
        int samples;
        std::vector<std::pair<int, double>> inputs;  // input index, amplitude of its drive
    };
    const std::string crclk = readText (std::string (PULVEX_SOURCE_DIR) + "/tests/circuit/reference/crclk.cir");
    ASSERT_FALSE (crclk.empty ());
    const Case cases[] = {
        { "clip", kClipper, kRate, 960, { { 0, 5 } } },
        { "cmp", kComparator, kRate, 960, { { 0, 1 } } },
        { "crclk", crclk, 1e8, 4000, { { 0, 5 }, { 1, 5 } } },
    };
    for (const Case& t : cases)
    {
        Circuit c = circuitOf (t.text, t.rate, t.name.c_str ());
        ASSERT_TRUE (c.solveDc ()) << t.name;
        // Two identical passes: sines (a constant 5 V for the clock's
        // trigger and run lines), edges, quarter and edge steps.
        auto pass = [&] {
            int failed = 0;
            for (int k = 1; k <= t.samples; ++k)
            {
                for (const auto& [input, amplitude] : t.inputs)
                    c.sources[static_cast<size_t> (c.firstInput + input)] =
                        t.name == "crclk" ? amplitude : amplitude * std::sin (2 * kPi * 200 * k / t.rate);
                if (k % 300 == 7)
                {
                    c.edge = true;
                    c.edgeSteps = 4;
                    c.quarterSteps = 8;
                }
                failed += c.step () ? 0 : 1;
            }
            return failed;
        };
        EXPECT_EQ (pass (), 0) << t.name;
        allocations = 0;
        counting = true;
        const int failed = pass ();
        counting = false;
        EXPECT_EQ (failed, 0) << t.name;
        EXPECT_EQ (allocations.load (), 0) << t.name;
    }
}

// ---- Cases run as their own processes with DO909_ variables set ------------------

namespace {

bool envCase (const char* name)
{
    const char* value = std::getenv ("PULVEX_ENV_CASE");
    return value != nullptr && std::string (value) == name;
}

} // namespace

// DO909_HIST=1: the comparator's flips are redone and taken ahead.
TEST (StepEnv, ComparatorStepsAreCountedByPath)
{
    if (! envCase ("hist"))
        GTEST_SKIP () << "runs as its own process with DO909_HIST=1";
    const ComparatorRun run = runComparator (1);
    ASSERT_TRUE (run.converged);
    const auto table = do909::circuit::histTable ();
    const auto found = table.find ("cmp");
    ASSERT_NE (found, table.end ());
    const auto& samples = found->second.samples;
    int64_t total = 0;
    for (int64_t s : samples)
        total += s;
    EXPECT_EQ (total, 960);
    EXPECT_GT (samples[do909::circuit::kPathFlipRedo], 0);
    EXPECT_GT (samples[do909::circuit::kPathFlipAhead], 0);
    EXPECT_GT (samples[do909::circuit::kPathFull], 0);
}

// DO909_FAILDEBUG=1: a failed step says so.
TEST (StepEnv, AFailedStepIsReported)
{
    if (! envCase ("faildebug"))
        GTEST_SKIP () << "runs as its own process with DO909_FAILDEBUG=1";
    Circuit c = circuitOf (kClipper, kRate, "clip");
    holdLinear (c);
    c.sources[c.firstInput] = 1;
    ASSERT_TRUE (c.step ());
    ASSERT_TRUE (c.step ());
    c.tolerance = 0;
    testing::internal::CaptureStderr ();
    EXPECT_FALSE (c.step ());
    EXPECT_EQ (testing::internal::GetCapturedStderr (), "clip: step 3 failed\n");
}

// A sample whose outputs are not finite has failed, on the linear path as on
// the Newton path.
TEST (Step, ASampleWithOutputsThatAreNotFiniteFails)
{
    for (const bool newton : { false, true })
    {
        Circuit c = circuitOf (kClipper, kRate, "clip");
        ASSERT_TRUE (c.solveDc ());
        holdLinear (c);
        for (int k = 1; k < 100; ++k)
        {
            c.sources[c.firstInput] = 0.01 * std::sin (2 * kPi * 100 * k / kRate);
            ASSERT_TRUE (c.step ()) << newton;
        }
        if (! newton)
            ASSERT_TRUE (c.linearize ());
        c.sources[c.firstInput] = std::numeric_limits<double>::quiet_NaN ();
        EXPECT_FALSE (c.step ()) << newton;
    }
}

// On the linear path with fresh rows the outputs are tested as they are copied
// from the product: a value that is not finite in any one of them fails the
// sample, for one to three outputs (a pair, a pair and one, one alone).
TEST (Step, ALinearSampleWithAnOutputThatIsNotFiniteFails)
{
    const std::string outputs[] = { ".output out out\n", ".output in in\n", ".output half half\n" };
    for (size_t n = 1; n <= 3; ++n)
    {
        std::string text = ".input in\nV1 in 0 input in\nR1 in out 4.7k\nC1 out 0 220n\nD1 out 0 dsi\nD2 0 out dsi\n"
                           "R2 in half 1k\nR3 half 0 1k\n.model dsi d is=2.52n n=1.752\n";
        for (size_t o = 0; o < n; ++o)
            text += outputs[o];
        for (size_t at = 0; at < n; ++at)
            for (const double bad : { std::numeric_limits<double>::infinity (), std::numeric_limits<double>::quiet_NaN () })
            {
                Circuit c = circuitOf (text, kRate, "clip");
                ASSERT_TRUE (c.solveDc ());
                holdLinear (c);
                ASSERT_TRUE (c.linearize ());
                for (int k = 1; k < 20; ++k)
                {
                    c.sources[c.firstInput] = 0.01 * std::sin (2 * kPi * 100 * k / kRate);
                    ASSERT_TRUE (c.step ()) << n;
                }
                ASSERT_TRUE (c.linear.active && ! c.linear.staleRows);
                const auto row = static_cast<size_t> (c.linear.historyRow + c.capCount) + at;
                c.linear.stepConst[row] = bad;
                EXPECT_FALSE (c.step ()) << n << " outputs, " << bad << " at " << at;
            }
    }
}

// The finiteness test of the outputs, for every count of outputs up to five
// and a value that is not finite at each place among finite ones as large,
// small and signed as they come.
TEST (Step, AnOutputThatIsNotFiniteIsFoundWhereverItStands)
{
    constexpr double kInf = std::numeric_limits<double>::infinity ();
    const double finite[] = { std::numeric_limits<double>::max (), -0.0, std::numeric_limits<double>::denorm_min (),
                              -std::numeric_limits<double>::max (), 1.0 };
    Circuit c = circuitOf (kRc, kRate, "rc");
    for (size_t n = 1; n <= 5; ++n)
    {
        c.outputs.assign (finite, finite + n);
        EXPECT_TRUE (c.finiteOutputs ()) << n;
        for (size_t at = 0; at < n; ++at)
            for (const double bad : { kInf, -kInf, std::numeric_limits<double>::quiet_NaN () })
            {
                c.outputs.assign (finite, finite + n);
                c.outputs[at] = bad;
                EXPECT_FALSE (c.finiteOutputs ()) << n << " outputs, " << bad << " at " << at;
            }
    }
}
