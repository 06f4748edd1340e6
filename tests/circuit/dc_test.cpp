// The DC operating point: closed forms, each continuation method reached and
// succeeding, circuits that have no solution the solver can find (state and
// settings left as they were), and sources that are not numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/lu.h"
#include "circuit/netlist.h"
#include "circuit/settings.h"
#include "support/h5_fixtures.h"

namespace {

using do909::circuit::Circuit;
using do909::circuit::Netlist;

Circuit make (const std::string& text) { return Circuit (Netlist::parse (text)); }

// The nodal variables of the installed state, solved independently of the DC
// code: the full nodal matrix driven by the sources and the port currents.
std::vector<double> nodalSolution (const Circuit& c)
{
    const auto n = static_cast<size_t> (c.nodalSize);
    const auto nS = static_cast<size_t> (c.sourceCount);
    const auto nP = static_cast<size_t> (c.portCount);
    std::vector<double> m (c.nodal);
    std::vector<int> piv (n);
    EXPECT_TRUE (do909::circuit::luDecompose (m.data(), c.nodalSize, piv.data()));
    std::vector<double> x (n, 0.0);
    for (size_t r = 0; r < n; ++r)
    {
        for (size_t j = 0; j < nS; ++j)
            x[r] += c.sourceIncidence[r * nS + j] * c.sources[j];
        for (size_t k = 0; k < nP; ++k)
            x[r] += c.portIncidence[r * nP + k] * c.portCurrents[k];
    }
    do909::circuit::luSolve (m.data(), c.nodalSize, piv.data(), x.data());
    return x;
}

double nodeVoltage (const Circuit& c, const std::vector<double>& x, const std::string& name)
{
    const int node = c.netlist.node (name);
    EXPECT_GE (node, 0) << name;
    return node > 0 ? x[static_cast<size_t> (node - 1)] : 0.0;
}

// Checks that the installed state is an operating point: the port currents
// are the devices' currents at the port voltages, and the network driven by
// them gives back the port voltages (to the Newton tolerance, weighted as
// Newton weighs it, plus 1e-12 V for the rounding of the two solves, which the
// weight of an op-amp input magnifies).
void expectOperatingPoint (const Circuit& c)
{
    const auto nP = static_cast<size_t> (c.portCount);
    std::vector<double> i (nP), J (nP * nP, 0.0);
    c.deviceCurrents (c.portVoltages.data(), i.data(), J.data());
    for (size_t k = 0; k < nP; ++k)
        EXPECT_EQ (i[k], c.portCurrents[k]) << "port " << k;
    const std::vector<double> x = nodalSolution (c);
    for (size_t k = 0; k < nP; ++k)
    {
        const double plus = c.portPlus[k] > 0 ? x[static_cast<size_t> (c.portPlus[k] - 1)] : 0.0;
        const double minus = c.portMinus[k] > 0 ? x[static_cast<size_t> (c.portMinus[k] - 1)] : 0.0;
        EXPECT_LT (std::abs (plus - minus - c.portVoltages[k]) * c.portScale[k], 2 * c.tolerance + 1e-12 * c.portScale[k])
            << "port " << k;
    }
}

// Plain Newton from zero on the full-step level, which for a circuit without
// capacitors is the DC problem itself.
bool plainNewtonConverges (Circuit c)
{
    c.build();
    EXPECT_EQ (c.capCount, 0);
    Circuit::Level& level = c.levels[0][0];
    const std::vector<double> open = h5::openVoltages (c, level);
    std::vector<double> v (static_cast<size_t> (c.portCount), 0.0), i (v.size(), 0.0);
    level.factored = false;
    c.currentsValid = false;
    return c.newton (level, open.data(), v.data(), i.data(), 200);
}

// A comparator whose output o reaches its own inverting input m, through a
// divider (m = o/2, p = 1 V) or through an op-amp gain stage (m = A (o - 2.5 V),
// p = 2.5 V), pulled up to 5 V: steep negative feedback that plain Newton does
// not settle. Which continuation finds the point depends on the comparator's
// steepness.
struct Loop
{
    double vg, pullUp, isink;
    double gain;  // 0: the divider; else the op-amp's open-loop gain
    const char* opamp;

    std::string text() const
    {
        std::ostringstream s;
        s.precision (17);
        s << "V5 v5 0 5\nVP p 0 " << (gain > 0 ? "2.5" : "1") << "\nB1 p m o 0 comparator vg=" << vg
          << " isink=" << isink << "\nR1 v5 o " << pullUp << "\n";
        if (gain > 0)
            s << "VR ref 0 2.5\nX1 o ref m opamp " << opamp << "\n";
        else
            s << "R2 o m 10k\nR3 m 0 10k\n";
        return s.str();
    }

    // The voltage of o from the device equation (default VSAT 0.15, VCM far
    // away) and the node equation at o, by bisection: the comparator sinks
    // what the pull-up brings that the divider does not take.
    double expectedO() const
    {
        auto excess = [this] (double o) {
            const double m = gain > 0 ? gain * (o - 2.5) : o / 2;
            const double p = gain > 0 ? 2.5 : 1.0;
            const double sink = isink / (1 + std::exp ((p - m) / vg)) * std::tanh (o / 0.15);
            return (5 - o) / pullUp - (gain > 0 ? 0.0 : o / 20e3) - sink;
        };
        double lo = gain > 0 ? 2.5 - 12 / gain : 0.0;
        double hi = gain > 0 ? 2.5 + 12 / gain : 5.0;
        for (int k = 0; k < 200; ++k)
        {
            const double mid = 0.5 * (lo + hi);
            (excess (mid) > 0 ? lo : hi) = mid;
        }
        return 0.5 * (lo + hi);
    }
};

const Loop kGminLoop { 50e-3, 1e3, 16e-3, 0, nullptr };
const Loop kSourceLoop { 0.5e-3, 10e3, 16e-3, 0, nullptr };
const Loop kSofteningLoop { 0.5e-3, 10e3, 1e-3, 0, nullptr };
const Loop kGainLoop { 5e-3, 100e3, 16e-3, 1e5, "1meg 1e5 13.5" };
const Loop kGainLinearLoop { 5e-3, 100e3, 16e-3, 1e3, "1meg 1e3" };

const std::string kGminCircuit = kGminLoop.text();
const std::string kSourceCircuit = kSourceLoop.text();
const std::string kSofteningCircuit = kSofteningLoop.text();
const std::string kGainCircuit = kGainLoop.text();
const std::string kGainLinearCircuit = kGainLinearLoop.text();
// No method finds these points: a comparator whose output drives its own
// inverting input directly, and the op-amp loop with a steeper comparator.
const std::string kFailingCircuit = "V5 v5 0 5\nVP p 0 2.5\nB1 p o o 0 comparator\nR1 v5 o 10k\n";
const std::string kFailingOpAmpCircuit = Loop { 0.5e-3, 10e3, 16e-3, 1e5, "1meg 1e5 13.5" }.text();

TEST (Dc, LinearNetworkClosedForm)
{
    Circuit c = make ("V1 in 0 10\nR1 in a 1k\nR2 a 0 3k\nC1 a 0 1u\nC2 in a 2u\n"
                      "I1 0 b 1m\nR3 b 0 2k\nC3 b a 1n\n.output a a\n.output ab a b\n");
    ASSERT_EQ (c.portCount, 0);
    std::fill (c.capCurrents.begin(), c.capCurrents.end(), 5.0);
    ASSERT_TRUE (c.solveDc());
    EXPECT_NEAR (c.outputs[0], 7.5, 1e-12);
    EXPECT_NEAR (c.outputs[1], 5.5, 1e-12);
    ASSERT_EQ (c.capCount, 3);
    EXPECT_NEAR (c.capVoltages[0], 7.5, 1e-12);
    EXPECT_NEAR (c.capVoltages[1], 2.5, 1e-12);
    EXPECT_NEAR (c.capVoltages[2], -5.5, 1e-12);
    for (double i : c.capCurrents)
        EXPECT_EQ (i, 0.0);
}

TEST (Dc, DiodeAgainstLambertW)
{
    // 5 V through 1k into a diode: I = (nVt/R) W((IS R/nVt) exp((V + IS R)/nVt)) - IS,
    // then the diode's 1e-12 S added by a few scalar Newton steps.
    const double vs = 5, r = 1e3, is = 1.45e-9, nvt = 1.71 * do909::circuit::kVt;
    const double lx = std::log (is * r / nvt) + (vs + is * r) / nvt;
    double w = lx - std::log (lx);
    for (int k = 0; k < 100; ++k)
        w -= (w + std::log (w) - lx) / (1 + 1 / w);
    double vj = vs - (nvt / r * w - is) * r;
    for (int k = 0; k < 20; ++k)
    {
        const double e = std::exp (vj / nvt);
        vj += ((vs - vj) / r - is * (e - 1) - 1e-12 * vj) / (1 / r + is * e / nvt + 1e-12);
    }

    Circuit c = make ("V1 in 0 5\nR1 in a 1k\nD1 a 0 dd\n.model dd d is=1.45n n=1.71\n.output a a\n");
    c.tolerance = 1e-12;
    ASSERT_TRUE (c.solveDc());
    EXPECT_NEAR (c.portVoltages[0], vj, 1e-10);
    EXPECT_NEAR (c.outputs[0], vj, 1e-10);
    EXPECT_NEAR (c.portCurrents[0], (vs - vj) / r, 1e-12);
    expectOperatingPoint (c);
}

TEST (Dc, FiniteGainInvertingAmplifier)
{
    // Linear op-amp of open-loop gain A: out = -vin (R2/R1) / (1 + (1 + R2/R1) / A).
    Circuit c = make ("VIN in 0 0.5\nR1 in m 10k\nR2 m out 47k\nX1 0 m out opamp 1meg 1e3\n.output out out\n");
    ASSERT_TRUE (c.solveDc());
    EXPECT_NEAR (c.outputs[0], -0.5 * 4.7 / (1 + 5.7 / 1e3), 1e-12);
}

// Each case needs a continuation method; every one of them ends at the
// operating point. Which method succeeds is checked with DO909_DEBUG below.
TEST (Dc, ContinuationFindsTheOperatingPoint)
{
    const struct
    {
        const char* what;
        Loop loop;
    } cases[] = {
        { "gmin", kGminLoop },
        { "source", kSourceLoop },
        { "softening", kSofteningLoop },
        { "gain", kGainLoop },
        { "gain, linear op-amp", kGainLinearLoop },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        Circuit c = make (k.loop.text());
        if (c.capCount == 0)
            EXPECT_FALSE (plainNewtonConverges (c));
        c.tolerance = 1e-10;
        ASSERT_TRUE (c.solveDc());
        expectOperatingPoint (c);
        const std::vector<double> x = nodalSolution (c);
        const double o = k.loop.expectedO();
        EXPECT_NEAR (nodeVoltage (c, x, "o"), o, 1e-9);
        if (k.loop.gain == 0)
            EXPECT_NEAR (nodeVoltage (c, x, "m"), o / 2, 1e-9);
        else
            EXPECT_NEAR (nodeVoltage (c, x, "m"), k.loop.gain * (o - 2.5), 1e-6);
        EXPECT_EQ (c.gmin, 0.0);
        EXPECT_EQ (c.gainScale, 1.0);
        EXPECT_EQ (c.softening, 1.0);
    }
}

struct Snapshot
{
    std::vector<double> portVoltages, portCurrents, capVoltages, capCurrents, outputs, prevSources, limCrit;
    bool historyValid, capsStale, linearActive;
    int wait;

    explicit Snapshot (const Circuit& c)
        : portVoltages (c.portVoltages), portCurrents (c.portCurrents), capVoltages (c.capVoltages),
          capCurrents (c.capCurrents), outputs (c.outputs), prevSources (c.prevSources), limCrit (c.limCrit),
          historyValid (c.historyValid), capsStale (c.capsStale), linearActive (c.linear.active),
          wait (c.linear.wait)
    {
    }
};

// Compares bit for bit, NaN included.
void expectSame (const std::vector<double>& a, const std::vector<double>& b, const char* what)
{
    ASSERT_EQ (a.size(), b.size()) << what;
    for (size_t k = 0; k < a.size(); ++k)
        EXPECT_TRUE (a[k] == b[k] || (std::isnan (a[k]) && std::isnan (b[k]))) << what << " " << k;
}

void expectUnchanged (const Circuit& c, const Snapshot& s)
{
    expectSame (c.portVoltages, s.portVoltages, "portVoltages");
    expectSame (c.portCurrents, s.portCurrents, "portCurrents");
    expectSame (c.capVoltages, s.capVoltages, "capVoltages");
    expectSame (c.capCurrents, s.capCurrents, "capCurrents");
    expectSame (c.outputs, s.outputs, "outputs");
    expectSame (c.prevSources, s.prevSources, "prevSources");
    expectSame (c.limCrit, s.limCrit, "limCrit");
    EXPECT_EQ (c.historyValid, s.historyValid);
    EXPECT_EQ (c.capsStale, s.capsStale);
    EXPECT_EQ (c.linear.active, s.linearActive);
    EXPECT_EQ (c.linear.wait, s.wait);
    EXPECT_EQ (c.gmin, 0.0);
    EXPECT_EQ (c.gainScale, 1.0);
    EXPECT_EQ (c.softening, 1.0);
    EXPECT_FALSE (c.currentsValid);
}

// Fills the state with values no solve would give.
void scribble (Circuit& c)
{
    c.build();
    for (size_t k = 0; k < c.portVoltages.size(); ++k)
    {
        c.portVoltages[k] = 0.25 + 0.5 * static_cast<double> (k);
        c.portCurrents[k] = -1e-3 * static_cast<double> (k + 1);
    }
    std::fill (c.capVoltages.begin(), c.capVoltages.end(), 3.25);
    std::fill (c.capCurrents.begin(), c.capCurrents.end(), 1e-4);
    std::fill (c.outputs.begin(), c.outputs.end(), -7.5);
    std::fill (c.prevSources.begin(), c.prevSources.end(), 42.0);
    c.historyValid = true;
    c.linear.wait = 9;
    c.currentsValid = true;
}

TEST (Dc, FailureLeavesStateAndSettings)
{
    for (const std::string& text : { kFailingCircuit, kFailingOpAmpCircuit })
    {
        SCOPED_TRACE (text);
        Circuit c = make (text + "C1 o 0 10n\n.output o o\n");
        EXPECT_EQ (c.limiterPorts.empty(), text == kFailingCircuit);
        scribble (c);
        const Snapshot before (c);
        EXPECT_FALSE (c.solveDc());
        expectUnchanged (c, before);
        // The level the steps use keeps its matrices.
        EXPECT_TRUE (c.levels[0][0].built);
    }
}

TEST (Dc, SingularDcMatrixFailsAtOnce)
{
    // An ideal integrator: with its capacitor open, nothing sets the output.
    Circuit c = make ("VIN in 0 1\nR1 in m 10k\nC1 m out 1n\nX1 0 m out opamp\n.output out out\n");
    scribble (c);
    const Snapshot before (c);
    const int64_t iterations = c.newtonIterations;
    EXPECT_FALSE (c.solveDc());
    expectUnchanged (c, before);
    EXPECT_EQ (c.newtonIterations, iterations);
}

TEST (Dc, SuccessInstallsTheOperatingPoint)
{
    const std::string text = "V1 in 0 input x\nR1 in a 1k\nD1 a 0 dd\nC1 a 0 1u\nR2 a b 10k\nC2 b 0 100n\n"
                             ".model dd d is=1e-14\n.output a a\n.output b b\n";
    Circuit fresh = make (text);
    fresh.sources[static_cast<size_t> (fresh.firstInput)] = 3;
    ASSERT_TRUE (fresh.solveDc());

    Circuit c = make (text);
    c.sources[static_cast<size_t> (c.firstInput)] = 3;
    scribble (c);
    c.linear.active = true;
    c.capsStale = true;
    for (auto& rule : c.levels)
        for (Circuit::Level& level : rule)
            level.factored = true;
    ASSERT_TRUE (c.solveDc());

    EXPECT_EQ (c.portVoltages, fresh.portVoltages);
    EXPECT_EQ (c.portCurrents, fresh.portCurrents);
    EXPECT_EQ (c.outputs, fresh.outputs);
    EXPECT_EQ (c.capVoltages, fresh.capVoltages);
    EXPECT_NEAR (c.outputs[0], c.portVoltages[0], 1e-8);  // to the Newton tolerance
    EXPECT_NEAR (c.capVoltages[0], c.outputs[0], 1e-12);
    EXPECT_NEAR (c.capVoltages[1], c.outputs[1], 1e-12);
    EXPECT_NEAR (c.outputs[0], c.outputs[1], 1e-12);  // no current through R2
    for (double i : c.capCurrents)
        EXPECT_EQ (i, 0.0);
    EXPECT_EQ (c.prevSources, c.sources);
    EXPECT_FALSE (c.linear.active);
    EXPECT_EQ (c.linear.wait, 0);
    EXPECT_FALSE (c.historyValid);
    EXPECT_FALSE (c.capsStale);
    EXPECT_FALSE (c.currentsValid);
    for (const Circuit::Level& level : c.levels[0])
        EXPECT_FALSE (level.factored);
    expectOperatingPoint (c);
}

TEST (Dc, StepStartsFromTheOperatingPoint)
{
    Circuit c = make ("V1 in 0 input x\nR1 in a 1k\nD1 a 0 dd\nC1 a 0 1u\nR2 a b 10k\nC2 b 0 100n\n"
                      ".model dd d is=1e-14\n.output a a\n.output b b\n");
    c.sources[static_cast<size_t> (c.firstInput)] = 3;
    ASSERT_TRUE (c.solveDc());
    const std::vector<double> dc = c.outputs;
    for (int k = 0; k < 8; ++k)
        ASSERT_TRUE (c.step());
    EXPECT_NEAR (c.outputs[0], dc[0], 1e-6);
    EXPECT_NEAR (c.outputs[1], dc[1], 1e-6);
    c.syncCaps();
    for (double i : c.capCurrents)
        EXPECT_NEAR (i, 0.0, 1e-9);
}

TEST (Dc, SolveIsRepeatableAndFollowsTheSources)
{
    Circuit c = make ("V1 in 0 input x\nR1 in a 1k\nD1 a 0 dd\n.model dd d is=1e-14\n.output a a\n");
    const size_t in = static_cast<size_t> (c.firstInput);
    c.sources[in] = 2;
    ASSERT_TRUE (c.solveDc());
    const std::vector<double> first = c.portVoltages;
    ASSERT_TRUE (c.solveDc());
    EXPECT_EQ (c.portVoltages, first);
    c.sources[in] = -2;
    ASSERT_TRUE (c.solveDc());
    // Reverse biased: the diode passes IS and its 1e-12 S.
    EXPECT_NEAR (c.outputs[0], -2 + 1e3 * (1e-14 + 2e-12), 1e-12);
    EXPECT_EQ (c.prevSources[in], -2);
}

TEST (Dc, SourcesThatAreNotNumbers)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const char* text : { "V1 in 0 input x\nR1 in a 1k\nD1 a 0 dd\n.model dd d is=1e-14\n.output a a\n",
                              "V1 in 0 input x\nR1 in a 1k\nR2 a 0 1k\nC1 a 0 1u\n.output a a\n" })
    {
        SCOPED_TRACE (text);
        Circuit c = make (text);
        const size_t in = static_cast<size_t> (c.firstInput);
        c.sources[in] = 1;
        ASSERT_TRUE (c.solveDc());
        for (double bad : { nan, inf, -inf })
        {
            c.sources[in] = bad;
            const Snapshot before (c);
            EXPECT_FALSE (c.solveDc()) << bad;
            expectUnchanged (c, before);
        }
    }
}

TEST (Dc, StateThatIsNotANumberIsReplaced)
{
    const std::string text = "V1 in 0 5\nR1 in a 1k\nD1 a 0 dd\nC1 a 0 1u\n.model dd d is=1e-14\n.output a a\n";
    Circuit fresh = make (text);
    ASSERT_TRUE (fresh.solveDc());
    Circuit c = make (text);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::fill (c.portVoltages.begin(), c.portVoltages.end(), nan);
    std::fill (c.portCurrents.begin(), c.portCurrents.end(), nan);
    std::fill (c.capVoltages.begin(), c.capVoltages.end(), nan);
    std::fill (c.outputs.begin(), c.outputs.end(), nan);
    c.currentsValid = true;
    ASSERT_TRUE (c.solveDc());
    EXPECT_EQ (c.portVoltages, fresh.portVoltages);
    EXPECT_EQ (c.capVoltages, fresh.capVoltages);
    EXPECT_EQ (c.outputs, fresh.outputs);
}

TEST (Dc, CircuitNeverLoaded)
{
    Circuit c;
    EXPECT_TRUE (c.solveDc());
    EXPECT_FALSE (c.dirty);
}

// ---- With DO909_DEBUG and DO909_TRACE=0 (a process of its own) ---------------

// The DC progress lines of one solveDc, and the number of Newton calls after
// the last of them (each call's trace starts with iteration 0).
struct Progress
{
    std::vector<std::string> lines;
    int callsAfter = 0;
    bool result = false;
};

Progress progress (const std::string& text)
{
    Circuit c = make (text);
    c.build();  // the op-amp classification prints too
    testing::internal::CaptureStderr();
    Progress p;
    p.result = c.solveDc();
    std::istringstream err (testing::internal::GetCapturedStderr());
    for (std::string line; std::getline (err, line);)
    {
        if (line.rfind ("  it 0 ", 0) == 0)
            p.callsAfter += 1;
        else if (line.rfind ("  it ", 0) != 0)
        {
            p.lines.push_back (line);
            p.callsAfter = 0;
        }
    }
    return p;
}

bool envCase()
{
    const char* name = std::getenv ("PULVEX_ENV_CASE");
    return name != nullptr && std::string (name) == "dc";
}

TEST (DcEnv, PlainNewtonPrintsNothing)
{
    if (! envCase())
        GTEST_SKIP() << "runs with its own environment";
    ASSERT_TRUE (do909::circuit::kDcDebug);
    const Progress p = progress ("V1 in 0 5\nR1 in a 1k\nD1 a 0 dd\n.model dd d is=1e-14\n");
    EXPECT_TRUE (p.result);
    EXPECT_TRUE (p.lines.empty());
    EXPECT_EQ (p.callsAfter, 1);
}

TEST (DcEnv, EachMethodIsReached)
{
    if (! envCase())
        GTEST_SKIP() << "runs with its own environment";
    using Lines = std::vector<std::string>;
    {
        SCOPED_TRACE ("gmin");
        const Progress p = progress (kGminCircuit);
        EXPECT_TRUE (p.result);
        EXPECT_EQ (p.lines, (Lines { "DC: gmin stepping converged at 0" }));
        EXPECT_EQ (p.callsAfter, 0);
    }
    {
        // No op-amps: gain stepping is skipped; the 200 source steps all succeed.
        SCOPED_TRACE ("source");
        const Progress p = progress (kSourceCircuit);
        EXPECT_TRUE (p.result);
        ASSERT_EQ (p.lines.size(), 1u);
        EXPECT_EQ (p.lines[0].rfind ("DC: gmin stepping failed at ", 0), 0u);
        EXPECT_EQ (p.callsAfter, 200);
    }
    {
        // Source stepping fails at its first step; then one direct solve at
        // each softening level 10000, 5000, ... 10000 / 2^13 and the last at 1.
        SCOPED_TRACE ("softening");
        const Progress p = progress (kSofteningCircuit);
        EXPECT_TRUE (p.result);
        ASSERT_EQ (p.lines.size(), 1u);
        EXPECT_EQ (p.lines[0].rfind ("DC: gmin stepping failed at ", 0), 0u);
        EXPECT_EQ (p.callsAfter, 1 + 14 + 1);
    }
    for (const std::string& text : { kGainCircuit, kGainLinearCircuit })
    {
        // Converged at full gain, then the one solve from that point.
        SCOPED_TRACE (text);
        const Progress p = progress (text);
        EXPECT_TRUE (p.result);
        ASSERT_EQ (p.lines.size(), 2u);
        EXPECT_EQ (p.lines[0].rfind ("DC: gmin stepping failed at ", 0), 0u);
        EXPECT_EQ (p.lines[1], "DC: gain stepping converged at 1");
        EXPECT_EQ (p.callsAfter, 1);
    }
}

TEST (DcEnv, FailuresPrintWhereTheyStopped)
{
    if (! envCase())
        GTEST_SKIP() << "runs with its own environment";
    {
        const Progress p = progress (kFailingCircuit);
        EXPECT_FALSE (p.result);
        ASSERT_EQ (p.lines.size(), 2u);
        EXPECT_EQ (p.lines[0].rfind ("DC: gmin stepping failed at ", 0), 0u);
        EXPECT_EQ (p.lines[1], "DC: Newton failed");
        EXPECT_EQ (p.callsAfter, 0);
    }
    {
        const Progress p = progress (kFailingOpAmpCircuit);
        EXPECT_FALSE (p.result);
        ASSERT_EQ (p.lines.size(), 3u);
        EXPECT_EQ (p.lines[1].rfind ("DC: gain stepping failed at ", 0), 0u);
        EXPECT_EQ (p.lines[2], "DC: Newton failed");
    }
    {
        // A singular DC matrix ends the call before any solve, silently.
        const Progress p = progress ("VIN in 0 1\nR1 in m 10k\nC1 m out 1n\nX1 0 m out opamp\n");
        EXPECT_FALSE (p.result);
        EXPECT_TRUE (p.lines.empty());
        EXPECT_EQ (p.callsAfter, 0);
    }
}

} // namespace
