// The nodal network and its levels: configuration, stamps, floating ports,
// op-amp classification, and the level maps against closed forms.
#include "support/allocation_counter.h"
#include "circuit/circuit.h"
#include "circuit/settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

using do909::circuit::Circuit;
using do909::circuit::Netlist;

using test_alloc::allocations;
using test_alloc::counting;

namespace {

Circuit loaded (const std::string& text) { return Circuit (Netlist::parse (text)); }

// The rate is set before the build because the step sizes are derived from it.
Circuit built (const std::string& text, double rate = 48000)
{
    Circuit c = loaded (text);
    c.setRate (rate);
    c.build ();
    return c;
}

// Entry of the nodal matrix between two nodes (by name).
double nodalAt (const Circuit& c, const char* a, const char* b)
{
    // Ground has no row in the matrix, so node n sits at index n - 1. Both names must therefore be
    // existing nodes other than ground; otherwise the index is negative. The matrix is stored row
    // by row and is filled by build.
    const int i = c.netlist.node (a) - 1, j = c.netlist.node (b) - 1;
    return c.nodal[static_cast<size_t> (i) * c.nodalSize + j];
}

// One level map applied by hand from its row-major rows: out = rows * x + constant.
std::vector<double> apply (const std::vector<double>& rows, const std::vector<double>& constant,
                           const std::vector<double>& x)
{
    // The length of x gives the number of columns, so rows must hold out.size() * x.size()
    // entries, in the order the level uses for its inputs.
    std::vector<double> out (constant);
    for (size_t r = 0; r < out.size (); ++r)
        for (size_t j = 0; j < x.size (); ++j)
            out[r] += rows[r * x.size () + j] * x[j];
    return out;
}

// The time constant is 1k * 100n = 1e-4 s. With no nonlinear device, the state is the single
// history value of C1.
const char* const kRcLowPass = "V1 in 0 input in\nR1 in out 1k\nC1 out 0 100n\n.output out out\n";

} // namespace

TEST (Network, ConfigurationMarksDirtyOnlyOnChange)
{
    Circuit c = built (".control vol 0.5\nV1 a 0 1\nP1 a w 0 10k vol\n");
    ASSERT_FALSE (c.dirty);
    // None of these calls may have an effect: -1 and 1 lie outside the single control, and the
    // others repeat the present setting. Setting the flag here would force a needless rebuild.
    c.setControl (-1, 0.2);
    c.setControl (1, 0.2);
    c.setControl (0, 0.5);
    c.setRate (48000);
    c.setPoleTrap (false);
    EXPECT_FALSE (c.dirty);
    EXPECT_EQ (c.controls, std::vector<double> { 0.5 });

    c.setControl (0, 0.25);
    EXPECT_TRUE (c.dirty);
    EXPECT_EQ (c.controls[0], 0.25);
    // Each build clears the flag, so that the next check sees the effect of one setter alone.
    c.build ();
    c.setRate (44100);
    EXPECT_TRUE (c.dirty);
    EXPECT_EQ (c.rate, 44100);
    c.build ();
    c.setPoleTrap (true);
    EXPECT_TRUE (c.dirty);
    c.build ();
    // NaN equals no stored value, so it counts as a change.
    c.setControl (0, std::nan (""));
    EXPECT_TRUE (c.dirty);
}

TEST (Network, PotentiometerStamps)
{
    struct Case
    {
        // x is the share of the track between wiper and b. The control is clamped to 0..1, so -3
        // acts as 0 and 7 as 1. Taper a0.2 reaches 0.2 at half travel and is straight below that:
        // 0.25 gives 0.1.
        double control;
        const char* taper;
        double x;
    };
    for (const Case& k : { Case { 0, "lin", 0 }, Case { 1, "lin", 1 }, Case { -3, "lin", 0 }, Case { 7, "lin", 1 },
                           Case { 0.5, "a0.2", 0.2 }, Case { 0.25, "a0.2", 0.1 } })
    {
        SCOPED_TRACE (std::to_string (k.control) + " " + k.taper);
        Circuit c = built (std::string (".control vol 0\nV1 a 0 1\nR1 b 0 1k\nP1 a w b 10k vol ") + k.taper + "\n");
        c.setControl (0, k.control);
        c.build ();
        // An off-diagonal entry is minus the conductance between its nodes. For x = 0.1 the two
        // parts are 1000 and 9000 ohms. At an end stop the floor of 0.1 ohm prevents a division by
        // zero.
        EXPECT_EQ (nodalAt (c, "w", "b"), -1.0 / std::max (0.1, 10000 * k.x));
        EXPECT_EQ (nodalAt (c, "a", "w"), -1.0 / std::max (0.1, 10000 * (1 - k.x)));
    }
}

TEST (Network, SwitchesCloseAtOneHalf)
{
    struct Case
    {
        const char* control;
        double value;
        double resistance;
    };
    // The threshold itself counts as on: 0.5 closes "sw" and opens "!sw". A closed switch is 0.1
    // ohm and an open one 1e9, so the matrix entry is -10 or -1e-9.
    for (const Case& k : { Case { "sw", 0.5, 0.1 }, Case { "sw", 0.49, 1e9 }, Case { "!sw", 0.5, 1e9 },
                           Case { "!sw", 0.2, 0.1 } })
    {
        SCOPED_TRACE (std::string (k.control) + " " + std::to_string (k.value));
        Circuit c = built (std::string (".control sw 0\nV1 a 0 1\nR1 b 0 1k\nS1 a b ") + k.control + "\n");
        c.setControl (0, k.value);
        c.build ();
        EXPECT_EQ (nodalAt (c, "a", "b"), -1.0 / k.resistance);
    }
}

TEST (Network, OnlyAnNpnCollectorGetsALeak)
{
    // This text is a format string; %s takes the model name, so both circuits differ in nothing
    // else.
    const char* text = ".model qn NPN\n.model qp PNP\nV1 s 0 5\nR1 s c 1k\nR2 s b 100k\nR3 e 0 1k\nQ1 c b e %s\n";
    char npn[256], pnp[256];
    std::snprintf (npn, sizeof npn, text, "qn");
    std::snprintf (pnp, sizeof pnp, text, "qp");
    // R1 alone gives 1/1000 at the collector. The transistor adds no conductance of its own to
    // this matrix, only the leak of 1e-12 for the NPN.
    EXPECT_EQ (nodalAt (built (npn), "c", "c"), 1.0 / 1000 + 1e-12);
    EXPECT_EQ (nodalAt (built (pnp), "c", "c"), 1.0 / 1000);
}

TEST (Network, OnePortTheveninHasOpenVoltageAndNegativeImpedance)
{
    const char* const model = ".model dm D\n.output vd d\n.output vs s d\n";
    {
        // A fixed source folds into the constants.
        const Circuit c = built (std::string (model) + "V1 s 0 3\nR1 s d 2k\nD1 d 0 dm\n");
        // The first index picks the integration rule, 0 for trapezoidal, and the second the step
        // size, 0 for the full step.
        const Circuit::Level& l = c.levels[0][0];
        ASSERT_TRUE (l.built);
        // The port voltage is 3 - 2000 * i, where i is the diode current. The impedance is
        // negative because that current is drawn through R1.
        EXPECT_NEAR (l.openConst[0], 3, 1e-12);
        EXPECT_NEAR (l.zRows[0], -2000, 2000 * 1e-12);
        // The same impedance is kept in several layouts for different kernels, so the copies must
        // be equal to the last bit.
        EXPECT_EQ (l.zCols.data[0], l.zRows[0]);
        EXPECT_EQ (l.zColsPacked[0], l.zRows[0]);
        EXPECT_EQ (l.zColMax[0], std::fabs (l.zRows[0]));
        EXPECT_NEAR (l.outputConst[0], 3, 1e-12);
        EXPECT_NEAR (l.outFromPort[0], -2000, 2000 * 1e-12);
        EXPECT_NEAR (l.outputConst[1], 0, 1e-12); // v(s) - v(d) with no current
        EXPECT_NEAR (l.outFromPort[1], 2000, 2000 * 1e-12);
    }
    {
        // An input source enters through the open map.
        const Circuit c = built (std::string (model) + "V1 s 0 input in\nR1 s d 2k\nD1 d 0 dm\n");
        const Circuit::Level& l = c.levels[0][0];
        EXPECT_EQ (c.firstInput, 0);
        // Exactly zero: a source driven by an input must not leave a part of itself in the
        // constants, or it would be counted twice.
        EXPECT_EQ (l.openConst[0], 0);
        ASSERT_EQ (l.openMap.rows, 1);
        ASSERT_EQ (l.openMap.cols, 1);
        // A column of one row still takes two places, so the map has to be addressed by its stride
        // and not by its row count.
        EXPECT_EQ (l.openMap.stride, 2);
        EXPECT_NEAR (l.openMap.data[0], 1, 1e-12);
        EXPECT_NEAR (l.zRows[0], -2000, 2000 * 1e-12);
        // Output rows: [input, port current] for each output.
        ASSERT_EQ (l.outRows.size (), 4u);
        EXPECT_NEAR (l.outRows[0], 1, 1e-12);
        EXPECT_NEAR (l.outRows[1], -2000, 2000 * 1e-12);
        // Index 1 of the column-major copy is row 1, column 0, which in the row-major form with
        // two columns is index 2.
        EXPECT_EQ (l.outMap.data[1], l.outRows[2]); // column-major copy
    }
}

TEST (Network, RcLowPassFollowsTheTrapezoidalRecursion)
{
    for (int depth : { 0, 2 })
    {
        SCOPED_TRACE (depth);
        Circuit c = built (kRcLowPass, 48000);
        Circuit::Level& l = c.levels[0][depth];
        // build makes the full step only, so the level at depth 2 has to be built here.
        if (! l.built)
            c.buildLevel (l, false);
        const double h = 1.0 / 48000 / std::pow (4.0, depth);
        EXPECT_NEAR (l.h, h, h * 1e-15);
        // The rule gives v' = a * v + b * (u' + u) with x = h / (2RC). At full step x = 0.1042, a
        // = 0.8113 and b = 0.0943.
        const double x = l.h / (2 * 1000 * 100e-9);
        const double a = (1 - x) / (1 + x), b = x / (1 + x);
        EXPECT_EQ (l.backward, std::vector<char> { 0 });
        EXPECT_DOUBLE_EQ (l.capGain[0], 2 * 100e-9 / l.h);
        const double g = l.capGain[0];
        // 1e-3 is the conductance of R1. At full step g = 0.0096, so the entry is -1 + 0.0192 /
        // 0.0106 = 0.8113, the same decay factor as a.
        EXPECT_NEAR (l.histFromHist[0], -1 + 2 * g / (1e-3 + g), 1e-12);

        double z = 0, v = 0, u = 0, reference = 0;
        for (int n = 1; n <= 400; ++n)
        {
            const double uNext = n <= 200 ? 1 : 0;
            // The inputs are the history and then the source; the results are the output voltage
            // and then the new history, which goes back in on the next round.
            const std::vector<double> out = apply (l.outRows, l.outConst, { z, uNext });
            reference = a * reference + b * (uNext + u);
            ASSERT_NEAR (out[0], reference, 1e-12) << n;
            // The capacitor voltage from the new history and the old one.
            ASSERT_NEAR (l.capFactor[0] * (out[1] + z), out[0], 1e-12) << n;
            // From n = 202 on, both the new and the previous input are zero, so each output is a
            // times the one before. The ratio tests this relative to values that have become very
            // small.
            if (n > 202)
                ASSERT_NEAR (out[0] / v, a, 1e-9) << n;
            z = out[1];
            v = out[0];
            u = uNext;
        }
    }
}

TEST (Network, RcLowPassFollowsBackwardEulerInRuleOne)
{
    Circuit c = built (kRcLowPass, 48000);
    Circuit::Level& l = c.levels[1][0];
    EXPECT_FALSE (l.built);
    // The second argument selects backward Euler for the capacitors.
    c.buildLevel (l, true);
    ASSERT_TRUE (l.built);
    const double r = l.h / (1000 * 100e-9);
    const double g = l.capGain[0];
    EXPECT_EQ (l.backward, std::vector<char> { 1 });
    // Backward Euler uses C / h where the trapezoidal rule uses 2C / h. With g = 0.0048 the
    // history factor is 0.0048 / 0.0058 = 0.8276, which equals 1 / (1 + r) for r = 0.2083.
    EXPECT_DOUBLE_EQ (g, 100e-9 / l.h);
    EXPECT_NEAR (l.histFromHist[0], g / (1e-3 + g), 1e-12); // no -1 on the diagonal
    double z = 0, reference = 0;
    for (int n = 1; n <= 200; ++n)
    {
        const std::vector<double> out = apply (l.outRows, l.outConst, { z, 1.0 });
        reference = (reference + r) / (1 + r);
        ASSERT_NEAR (out[0], reference, 1e-12) << n;
        // The capacitor voltage follows from the new history alone; the trapezoidal rule needs the
        // old one as well.
        ASSERT_NEAR (l.capFactor[0] * out[1], out[0], 1e-12) << n;
        z = out[1];
    }
}

TEST (Network, BuildSetsStepSizesAndBuildsOnlyTheFullTrapezoidalLevel)
{
    const Circuit c = built (kRcLowPass, 96000);
    for (int r = 0; r < 2; ++r)
    {
        double h = 1.0 / 96000;
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_EQ (c.levels[r][k].h, h);
            EXPECT_EQ (c.levels[r][k].built, r == 0 && k == 0);
            EXPECT_FALSE (c.levels[r][k].factored);
            // Each depth quarters the step. The factor is a power of two and thus exact, which
            // allows the equality test above.
            h *= 0.25;
        }
    }
    EXPECT_FALSE (c.historyValid);
}

TEST (Network, FloatingPortsAreShuntedOncePerLoad)
{
    struct Case
    {
        const char* tie;
        bool shunted;
    };
    // A path of 2e8 ohms still counts as floating and one of 5e7 does not. The shunt of 1e-5
    // siemens corresponds to 100k.
    for (const Case& k : { Case { "", true }, Case { "R2 d 0 2e8\n", true }, Case { "R2 d 0 5e7\n", false } })
    {
        SCOPED_TRACE (k.tie);
        // The diode's node reaches the input only through a capacitor.
        Circuit c = built (std::string (".model dm D\nV1 a 0 input in\nC1 a d 1n\nD1 d 0 dm\n") + k.tie);
        EXPECT_TRUE (c.shuntsChecked);
        EXPECT_EQ (c.shuntPorts, k.shunted ? std::vector<int> { 0 } : std::vector<int> {});
        EXPECT_EQ (c.portShunt[0], k.shunted ? 1e-5 : 0);
        // The new rate changes the step and forces a second build, yet the diagonal has to stay:
        // neither the step size nor a second shunt may enter this matrix.
        const double diagonal = nodalAt (c, "d", "d");
        c.setRate (44100);
        c.build ();
        EXPECT_EQ (c.shuntPorts.size (), k.shunted ? 1u : 0u);
        EXPECT_EQ (nodalAt (c, "d", "d"), diagonal);
    }
}

TEST (Network, OpAmpsWithoutNegativeFeedbackAreComparators)
{
    // x1: an inverting amplifier; x2: open loop.
    Circuit c = built ("V1 in 0 input in\nR1 in m 10k\nR2 m o 100k\nX1 0 m o opamp 1meg 1e5 13 0.5\n"
                       "R3 in p 1k\nX2 p 0 o2 opamp 1meg 1e5 13 0.5\nR4 o2 0 10k\n");
    ASSERT_EQ (c.comps.size (), 2u);
    EXPECT_TRUE (c.compsClassified);
    // With the switch set, no op-amp is classed as a comparator, so the checks that follow would
    // not apply.
    if (do909::circuit::kNoFlips)
    {
        EXPECT_FALSE (c.comps[1].comparator);
        return;
    }
    EXPECT_FALSE (c.comps[0].comparator);
    EXPECT_TRUE (c.comps[1].comparator);
    EXPECT_EQ (c.comparatorCount, 1);
    const int amplifierPole = c.comps[0].poleCap, comparatorPole = c.comps[1].poleCap;
    // The two kinds use different rules for their pole capacitors: backward Euler for the
    // amplifier, trapezoidal for the comparator.
    EXPECT_EQ (c.capBackward[amplifierPole], 1);
    EXPECT_EQ (c.capBackward[comparatorPole], 0);
    EXPECT_EQ (c.levels[0][0].backward[comparatorPole], 0);

    // Trapezoidal pole capacitors, then back: the comparator keeps its rule.
    c.setPoleTrap (true);
    c.build ();
    EXPECT_EQ (c.capBackward[amplifierPole], 0);
    EXPECT_EQ (c.comparatorCount, 1);
    c.setPoleTrap (false);
    // Going back drops the classification at once, so the count is zero until the next build finds
    // the comparator again.
    EXPECT_EQ (c.comparatorCount, 0);
    EXPECT_FALSE (c.compsClassified);
    c.build ();
    EXPECT_EQ (c.capBackward[amplifierPole], 1);
    EXPECT_EQ (c.capBackward[comparatorPole], 0);
    EXPECT_EQ (c.comparatorCount, 1);
}

TEST (Network, OpAmpOutputSourcesAreCollected)
{
    const Circuit c = built ("V1 in 0 input in\nR1 in m 10k\nR2 m o 100k\nX1 0 m o opamp 1meg 2e5\n");
    ASSERT_EQ (c.opOuts.size (), 1u);
    // The unknowns are the node voltages without ground, followed by one branch current for each
    // E, V and X element in netlist order. Counting those elements up to ex1_out gives its branch
    // index.
    int branch = static_cast<int> (c.netlist.nodes.size ()) - 1;
    for (const auto& e : c.netlist.elements)
    {
        if (e.name == "ex1_out")
            break;
        branch += e.kind == 'E' || e.kind == 'V' || e.kind == 'X';
    }
    EXPECT_EQ (c.opOuts[0].branch, branch);
    EXPECT_EQ (c.opOuts[0].node, c.netlist.node ("x1#b"));
    EXPECT_EQ (c.opOuts[0].gain, 2e5);
}

TEST (Network, ALoopOfSourcesIsSingularAtEveryBuild)
{
    // Two sources across the same nodes give two identical matrix rows, whatever their voltages.
    Circuit c = loaded ("V1 a 0 1\nV2 a 0 2\n");
    // The second attempt shows that a failed build leaves nothing behind that would let the next
    // one pass: the circuit stays dirty and the level unbuilt.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        try
        {
            c.build ();
            ADD_FAILURE () << "no exception";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what (), "the circuit's matrix is singular (a floating node or a loop of sources?)");
        }
        EXPECT_TRUE (c.dirty);
        EXPECT_FALSE (c.levels[0][0].built);
    }
}

TEST (Network, BuildLeavesLinearModeWithoutCountingAFailure)
{
    Circuit c = built (".model dm D\nV1 s 0 input in\nR1 s d 2k\nD1 d 0 dm\n");
    // Linear mode is planted by hand with easily recognised numbers, so that each field's fate can
    // be read off after the build.
    c.linear.active = true;
    c.linear.backoff = 32;
    c.linear.wait = 7;
    c.linear.voltages = { 0.6 };
    c.linear.opVoltages = { 0.5 };
    c.linear.opCurrents = { 1e-3 };
    c.linear.jacobian = { 0.04 };
    c.setControl (0, 0); // no controls: ignored
    // The changed rate makes the circuit dirty, which gives build something to do.
    c.setRate (44100);
    c.build ();
    EXPECT_FALSE (c.linear.active);
    // The backoff keeps its 32, as it would grow only for a failure, and the wait falls from 7 to
    // 1.
    EXPECT_EQ (c.linear.backoff, 32);
    EXPECT_EQ (c.linear.wait, 1);
    EXPECT_EQ (c.portVoltages[0], 0.6);
    // The current is carried over along the tangent: 1e-3 + 0.04 * (0.6 - 0.5) = 5e-3.
    EXPECT_DOUBLE_EQ (c.portCurrents[0], 1e-3 + 0.04 * 0.1);
}

TEST (Network, RebuildingAllocatesNothing)
{
    Circuit c = loaded (".model dm D (RS=5)\n.model qn NPN\n.control vol 0.3\n.control sw 0\n"
                        "V1 in 0 input in\nV2 vcc 0 12\nR1 in m 10k\nR2 m o 100k\nX1 0 m o opamp 1meg 1e5 13 0.5\n"
                        "X2 0 m o2 opamp 1meg 1e5\nD1 o d dm\nC1 d 0 1u\nP1 vcc w 0 10k vol\nS1 w o sw\n"
                        "Q1 vcc w e qn\nR3 e 0 1k\n.output out o\n");
    // Counting starts after loading, so every buffer a build needs must have its full size by
    // then. The circuit mixes op-amps, junctions, a potentiometer and a switch to reach the
    // various stamps.
    allocations = 0;
    counting = true;
    c.build (); // the first build after load, floating-port test and classification included
    c.setRate (44100);
    c.setControl (0, 0.7);
    c.setControl (1, 1);
    c.build ();
    for (auto& rule : c.levels)
        for (auto& level : rule)
            if (! level.built)
                c.buildLevel (level, &rule == &c.levels[1]);
    // Counting ends before the first expectation, since the test framework may allocate memory
    // itself. The address comparison above passes true for the levels of rule 1.
    counting = false;
    EXPECT_EQ (allocations.load (), 0);
    EXPECT_TRUE (c.levels[1][3].built);
}

// Run with DO909_DEBUG (and again with DO909_NOFLIPS) set: see tests/CMakeLists.txt.
TEST (NetworkEnv, ClassificationIsPrintedWithDebug)
{
    // The debug switches come from the environment, so this case needs a process started with them
    // and is skipped in an ordinary run.
    if (std::getenv ("PULVEX_ENV_CASE") == nullptr)
        GTEST_SKIP () << "runs with its own environment";
    ASSERT_TRUE (do909::circuit::kDcDebug);
    Circuit c = loaded ("V1 in 0 input in\nR1 in m 10k\nR2 m o 100k\nX1 0 m o opamp 1meg 1e5 13 0.5\n"
                        "R3 in p 1k\nX2 p 0 o2 opamp 1meg 1e5 13 0.5\nR4 o2 0 10k\n");
    // The name starts each printed line, which is how the searches below find this circuit's
    // output.
    c.name = "vc:a";
    testing::internal::CaptureStderr ();
    c.build ();
    const std::string printed = testing::internal::GetCapturedStderr ();
    EXPECT_NE (printed.find ("vc:a: op-amp at port 0: feedback -"), std::string::npos) << printed;
    // The second op-amp is identified by its slew port. The sign of its feedback is left open;
    // only the first one's minus is required.
    const std::string second = "vc:a: op-amp at port " + std::to_string (c.comps[1].slewPort) + ": feedback ";
    EXPECT_NE (printed.find (second), std::string::npos) << printed;
    if (do909::circuit::kNoFlips)
    {
        EXPECT_EQ (printed.find (", a comparator"), std::string::npos) << printed;
        EXPECT_EQ (c.comparatorCount, 0);
    }
    else
    {
        EXPECT_NE (printed.find (", a comparator\n"), std::string::npos) << printed;
        EXPECT_EQ (c.comparatorCount, 1);
    }
}
