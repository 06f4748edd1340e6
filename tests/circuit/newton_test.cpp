// Newton iteration over the ports, the factorisation of its matrix and the
// per-port step limiting: closed forms (a diode behind a resistor, a MOSFET
// pair), identical results from every specialised instance and the generic
// one, the chord rule, the active set, the limiter rules, and the refusal of
// anything that is not a number.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "circuit/lu.h"
#include "circuit/solver_detail.h"
#include "support/h5_fixtures.h"

namespace {

using do909::circuit::Circuit;
using do909::circuit::kVt;
using do909::circuit::Netlist;
namespace solver = do909::circuit::solver;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Solves the circuit's full-step level from v (zero by default) and returns
// whether it converged.
bool solve (Circuit& c, int cap = 200, const std::vector<double>* start = nullptr)
{
    Circuit::Level& level = c.levels[0][0];
    const std::vector<double> vOpen = h5::openVoltages (c, level);
    if (start && *start != c.portVoltages)
    {
        c.portVoltages = *start;
        c.currentsValid = false;
    }
    return c.newton (level, vOpen.data(), c.portVoltages.data(), c.portCurrents.data(), cap);
}

// ---- Closed forms ----------------------------------------------------------------

// w with w e^w = e^L, by Newton on w + ln w = L.
long double lambertWOfExp (long double L)
{
    long double w = L > 1 ? L - std::log (L) : std::exp (L);
    for (int k = 0; k < 200; ++k)
        w -= (w + std::log (w) - L) / (1 + 1 / w);
    return w;
}

TEST (NewtonClosedForm, DiodeBehindAResistorFollowsLambertW)
{
    struct Case
    {
        double vs, r, is, n;
        bool seriesInModel;  // the resistance as the model's RS instead of a resistor
        double start;
    };
    const Case cases[] = {
        { 5, 1e3, 1e-14, 1, false, 0 },      { 5, 1e3, 1e-14, 1, true, 0 },
        { 0.3, 100, 1e-9, 1.9, false, 0 },   { -5, 1e4, 1e-14, 1, false, 0 },
        { 12, 10, 2.5e-9, 1.75, false, 0 },  { 12, 10, 2.5e-9, 1.75, false, 3 },
        { 5, 1e3, 1e-14, 1, false, -4 },     { 0.8, 1e5, 1e-12, 1.2, true, 0.9 },
    };
    for (const Case& k : cases)
    {
        std::ostringstream text;
        text.precision (17);
        if (k.seriesInModel)
            text << "V1 a 0 " << k.vs << "\nD1 a 0 dm\n.model dm d(is=" << k.is << " n=" << k.n << " rs=" << k.r << ")\n";
        else
            text << "V1 in 0 " << k.vs << "\nR1 in a " << k.r << "\nD1 a 0 dm\n.model dm d(is=" << k.is << " n=" << k.n << ")\n";
        SCOPED_TRACE (text.str() + " from " + std::to_string (k.start));
        Circuit c = h5::built (text.str());
        ASSERT_EQ (c.portCount, 1);
        c.tolerance = 1e-11;
        const std::vector<double> start { k.start };
        ASSERT_TRUE (solve (c, 200, &start));

        // I = IS (e^(V/a) - 1) + 1e-12 V and V = Vs - R I, solved for V.
        const long double a = k.n * kVt, g = 1e-12L, R = k.r;
        const long double rp = R / (1 + g * R), vsp = (k.vs + R * k.is) / (1 + g * R);
        const long double u = lambertWOfExp (std::log (rp * k.is / a) + vsp / a);
        const double exact = static_cast<double> (vsp - a * u);
        EXPECT_NEAR (c.portVoltages[0], exact, 1e-9);
        EXPECT_NEAR (c.portCurrents[0], (k.vs - exact) / k.r, 1e-9 / k.r + 1e-15);
    }
}

TEST (NewtonClosedForm, MosfetPairBalancesItsCurrents)
{
    // A long-tailed pair: drains through 20k to +10 V, joined sources through
    // 20k to -10 V. The solution must satisfy the square law at every node.
    const double beta = 100e-6 * 0.5 * 20e-6 / 2e-6, vt = 1, lambda = 0.02;
    auto drain = [&] (double vgs, double vds) {  // vds >= 0
        const double u = vgs - vt;
        if (u <= 0)
            return 1e-12 * vds;
        const double m = 1 + lambda * vds;
        const double id = u <= vds ? beta * u * u * m : beta * vds * (2 * u - vds) * m;
        return id + 1e-12 * vds;
    };
    struct Case
    {
        double vg1, vg2, rd;
    };
    // Balanced, unbalanced, one side cut off, and one side driven into its linear region.
    for (const Case& k : { Case { 0, 0, 20e3 }, Case { 0.3, -0.3, 20e3 }, Case { 3, -3, 20e3 }, Case { 6, 0, 200e3 } })
    {
        std::ostringstream text;
        text << "VDD vdd 0 10\nVSS vss 0 -10\nV1 g1 0 " << k.vg1 << "\nV2 g2 0 " << k.vg2 << "\n"
             << "RD1 vdd d1 " << k.rd << "\nRD2 vdd d2 " << k.rd << "\nRT s vss 20k\n"
             << "M1 d1 g1 s mn\nM2 d2 g2 s mn\n.model mn nmos(kp=100u w=20u l=2u vto=1 lambda=0.02)\n";
        SCOPED_TRACE (text.str());
        Circuit c = h5::built (text.str());
        ASSERT_EQ (c.portCount, 4);
        c.tolerance = 1e-11;
        ASSERT_TRUE (solve (c));

        const std::vector<double>& v = c.portVoltages;
        const double s1 = k.vg1 - v[0], s2 = k.vg2 - v[2];
        const double d1 = k.vg1 - v[1], d2 = k.vg2 - v[3];
        EXPECT_NEAR (s1, s2, 1e-9);  // both ports see the one source node
        const double i1 = drain (k.vg1 - s1, d1 - s1), i2 = drain (k.vg2 - s1, d2 - s1);
        EXPECT_NEAR ((10 - d1) / k.rd, i1, 1e-12);
        EXPECT_NEAR ((10 - d2) / k.rd, i2, 1e-12);
        EXPECT_NEAR ((s1 + 10) / 20e3, i1 + i2, 1e-12);
        if (k.vg1 == k.vg2)
            EXPECT_NEAR (i1, i2, 1e-15);
        if (k.rd > 20e3)
            EXPECT_LT (d1 - s1, k.vg1 - s1 - vt);  // M1 really is in its linear region
    }
}

// ---- Specialised instances against the generic one ------------------------------

// A resistive ladder of mixed devices with exactly `ports` ports, fed by the
// input "supply"; neighbouring devices are coupled so that Z is dense, and
// one reverse-biased diode in every few gives inactive ports. With off >= 0
// it holds diodes only, off of them reverse biased and spread along it, so
// that ports - off ports are active.
std::string ladder (int ports, int off = -1)
{
    std::ostringstream t;
    t << "V1 vdd 0 input supply\nV2 vee 0 -5\n"
      << ".model dm d(is=1e-14 n=1.2)\n.model qn npn(is=1e-15 bf=120 vaf=60)\n"
      << ".model qp pnp(is=2e-15 bf=80)\n.model mn nmos(kp=1e-4 w=10u l=1u vto=1 lambda=0.02)\n"
      << ".model jn njf(is=1e-14 vto=-2 beta=1e-3 lambda=0.01)\n";
    int made = 0, k = 0;
    std::string previous;
    while (made < ports)
    {
        const std::string a = "a" + std::to_string (k), b = "b" + std::to_string (k), e = "e" + std::to_string (k);
        const int left = ports - made;
        int kind = left == 1 ? (k % 2 ? 4 : 1) : k % 5;
        if (off >= 0)
            kind = (k + 1) * off / ports > k * off / ports ? 4 : 1;
        switch (kind)
        {
            case 0: t << "Q" << k << " " << a << " " << b << " " << e << " qn\n"; made += 2; break;
            case 1: t << "D" << k << " " << a << " " << b << " dm\n"; made += 1; break;
            case 2: t << "M" << k << " " << a << " " << b << " " << e << " mn\n"; made += 2; break;
            case 3: t << "J" << k << " " << a << " " << b << " " << e << " jn\n"; made += 2; break;
            default: t << "D" << k << " " << b << " " << a << " dm\n"; made += 1; break;  // reverse biased
        }
        t << "RA" << k << " vdd " << a << " " << 2 + k % 3 << "k\n"
          << "RB" << k << " " << b << " vee " << 10 + k << "k\n"
          << "RC" << k << " vdd " << b << " " << 20 + 2 * k << "k\n"
          << "RE" << k << " " << e << " vee 3.3k\n";
        if (!previous.empty())
            t << "RX" << k << " " << a << " " << previous << " 47k\n";
        previous = b;
        ++k;
    }
    return t.str();
}

Circuit ladderCircuit (int ports, double supply, int off = -1)
{
    Circuit c = h5::loadText (ladder (ports, off));
    c.sources[static_cast<std::size_t> (c.firstInput)] = supply;
    c.build();
    return c;
}

template <int N>
void expectSameAsGeneric (int off = -1)
{
    SCOPED_TRACE ("ports " + std::to_string (N) + ", off " + std::to_string (off));
    Circuit a = ladderCircuit (N, 5, off);
    ASSERT_EQ (a.portCount, N);
    Circuit b = a;
    const std::vector<double> vOpen = h5::openVoltages (a, a.levels[0][0]);

    // Two solves in a row: the second starts from the first one's standing
    // factorisation and currents with a changed supply.
    for (int round = 0; round < 2; ++round)
    {
        std::vector<double> open = vOpen;
        for (double& x : open)
            x *= round == 0 ? 1.0 : 1.1;
        const bool okA = a.newtonT<N> (a.levels[0][0], open.data(), a.portVoltages.data(), a.portCurrents.data(), 200);
        const bool okB = b.newtonT<0> (b.levels[0][0], open.data(), b.portVoltages.data(), b.portCurrents.data(), 200);
        ASSERT_TRUE (okA);
        ASSERT_EQ (okA, okB);
        EXPECT_EQ (a.portVoltages, b.portVoltages);
        EXPECT_EQ (a.portCurrents, b.portCurrents);
        EXPECT_EQ (a.newtonIterations, b.newtonIterations);
        EXPECT_EQ (a.levels[0][0].activeCount, b.levels[0][0].activeCount);
        EXPECT_EQ (a.levels[0][0].lu, b.levels[0][0].lu);
    }
    // The dispatch picks an instance that agrees too.
    Circuit d = ladderCircuit (N, 5, off);
    ASSERT_TRUE (d.newton (d.levels[0][0], vOpen.data(), d.portVoltages.data(), d.portCurrents.data(), 200));
    Circuit e = ladderCircuit (N, 5, off);
    ASSERT_TRUE (e.newtonT<0> (e.levels[0][0], vOpen.data(), e.portVoltages.data(), e.portCurrents.data(), 200));
    EXPECT_EQ (d.portVoltages, e.portVoltages);
}

template <int... Ns>
void expectAllSameAsGeneric (std::integer_sequence<int, Ns...>)
{
    (expectSameAsGeneric<Ns>(), ...);
}

TEST (NewtonInstances, EverySpecialisedInstanceMatchesTheGenericOne)
{
    expectAllSameAsGeneric (std::integer_sequence<int, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 24> {});
    // The active counts whose fill and active solve have copies of their own
    // (of 12 ports 9 or 11, of 14 ports 10 to 12), and their neighbours that
    // have none.
    for (int off : { 1, 2, 3, 4 })
        expectSameAsGeneric<12> (off);
    for (int off : { 1, 2, 3, 4, 5 })
        expectSameAsGeneric<14> (off);
}

TEST (NewtonInstances, LadderHasInactivePorts)
{
    // The instance comparison is only worth something if the active set is
    // partial, and it reaches the copies sized by the active count only if
    // the ladders of diodes leave out just the ports they are made to.
    struct Case
    {
        int ports, off;
    };
    for (const Case& k : { Case { 12, -1 }, Case { 14, -1 }, Case { 17, -1 }, Case { 12, 1 }, Case { 12, 2 },
                           Case { 12, 3 }, Case { 12, 4 }, Case { 14, 1 }, Case { 14, 2 }, Case { 14, 3 },
                           Case { 14, 4 }, Case { 14, 5 } })
    {
        SCOPED_TRACE ("ports " + std::to_string (k.ports) + ", off " + std::to_string (k.off));
        Circuit c = ladderCircuit (k.ports, 5, k.off);
        ASSERT_TRUE (solve (c));
        ASSERT_TRUE (c.levels[0][0].factored);
        if (k.off < 0)
        {
            EXPECT_GT (c.levels[0][0].activeCount, 0);
            EXPECT_LT (c.levels[0][0].activeCount, k.ports);
        }
        else
            EXPECT_EQ (c.levels[0][0].activeCount, k.ports - k.off);
    }
}

// ---- Not a number ----------------------------------------------------------------

TEST (NewtonFailures, NotANumberIsNeverConvergence)
{
    for (int ports : { 1, 3, 8, 17, 18 })
    {
        SCOPED_TRACE ("ports " + std::to_string (ports));
        // A NaN input makes the open-circuit voltages NaN.
        Circuit c = ladderCircuit (ports, kNaN);
        EXPECT_FALSE (solve (c));
        EXPECT_TRUE (c.currentsValid);

        // A NaN start value, at the first, the second and the last port (the norms
        // take ports two at a time, an odd count leaves one over).
        for (int at : { 0, 1, ports - 1 })
        {
            if (at >= ports)
                continue;
            SCOPED_TRACE ("NaN at port " + std::to_string (at));
            Circuit d = ladderCircuit (ports, 5);
            std::vector<double> start (static_cast<std::size_t> (ports), 0.0);
            start[static_cast<std::size_t> (at)] = kNaN;
            EXPECT_FALSE (solve (d, 200, &start));
        }

        // A device whose currents are NaN at a finite voltage (here through its model).
        Circuit f = ladderCircuit (ports, 5);
        ASSERT_TRUE (solve (f));
        f.devices[0].model.IS = kNaN;
        f.currentsValid = false;
        EXPECT_FALSE (solve (f));

        // A standing factorisation that yields a correction that is not finite
        // is given up at the present iterate and dropped.
        Circuit e = ladderCircuit (ports, 5);
        ASSERT_TRUE (solve (e));
        Circuit::Level& level = e.levels[0][0];
        ASSERT_TRUE (level.factored);
        ASSERT_GT (level.activeCount, 0);
        level.lu[0] = kNaN;
        std::vector<double> away = e.portVoltages;
        for (double& x : away)
            x += 0.05;
        const std::vector<double> before = away;
        EXPECT_FALSE (solve (e, 200, &away));
        EXPECT_FALSE (level.factored);
        EXPECT_EQ (e.portVoltages, before);
    }
}

TEST (NewtonFailures, EdgesOfTheIteration)
{
    // No ports: true at once, nothing touched.
    {
        Circuit c = h5::built ("V1 a 0 1\nR1 a 0 1k\n");
        ASSERT_EQ (c.portCount, 0);
        EXPECT_TRUE (c.newton (c.levels[0][0], nullptr, nullptr, nullptr, 40));
        EXPECT_EQ (c.newtonIterations, 0);
    }
    const std::string diode = "V1 in 0 5\nR1 in a 1k\nD1 a 0 dm\n.model dm d\n";
    // A cap of 0: false, v unchanged, i evaluated at v.
    {
        Circuit c = h5::built (diode);
        const std::vector<double> start { 0.5 };
        EXPECT_FALSE (solve (c, 0, &start));
        EXPECT_EQ (c.portVoltages, start);
        EXPECT_EQ (c.portCurrents[0], h5::evalAll (c, start).i[0]);
        EXPECT_FALSE (c.currentsValid);
    }
    // Converged start: true, v unchanged, no iteration counted; with the
    // currents marked valid, no device is evaluated at all.
    {
        Circuit c = h5::built (diode);
        ASSERT_TRUE (solve (c));
        const std::vector<double> solution = c.portVoltages;
        const int64_t iterations = c.newtonIterations;
        c.jacobian[0] = 777;  // would be overwritten by an evaluation
        EXPECT_TRUE (solve (c));
        EXPECT_EQ (c.portVoltages, solution);
        EXPECT_EQ (c.newtonIterations, iterations);
        EXPECT_EQ (c.jacobian[0], 777);
        c.currentsValid = false;
        EXPECT_TRUE (solve (c));
        EXPECT_NE (c.jacobian[0], 777);
    }
    // Divergence: a weighted residual of 1e30 or more fails before any correction.
    {
        Circuit c = h5::built (diode);
        const std::vector<double> vOpen { 1e31 };
        EXPECT_FALSE (c.newton (c.levels[0][0], vOpen.data(), c.portVoltages.data(), c.portCurrents.data(), 40));
        EXPECT_EQ (c.newtonIterations, 0);
    }
    // The cap ends the solve at a limited iterate, with currents at it.
    {
        Circuit c = h5::built (diode);
        EXPECT_FALSE (solve (c, 3));
        EXPECT_EQ (c.newtonIterations, 3);
        EXPECT_EQ (c.portCurrents[0], h5::evalAll (c, c.portVoltages).i[0]);
        EXPECT_TRUE (c.currentsValid);
    }
    // The step-size exit is for fresh factorisations only: a stale one that
    // makes a tiny correction out of a large residual proves nothing.
    {
        Circuit c = h5::built (diode);
        ASSERT_TRUE (solve (c));
        Circuit::Level& level = c.levels[0][0];
        level.lu[0] = 1e6;
        level.pivots[0] = 0;
        level.active[0] = 0;
        level.activePos[0] = 0;
        level.activeCount = 1;
        level.factored = true;
        const std::vector<double> start { c.portVoltages[0] + 1e-5 };
        EXPECT_FALSE (solve (c, 1, &start));
        EXPECT_NE (c.portVoltages, start);
    }
    // A singular active block: factor fails and leaves the flag as it was.
    {
        Circuit c = h5::built (diode);
        Circuit::Level& level = c.levels[0][0];
        level.zColsPacked[0] = 1;  // Z = +1 makes I - Z J singular at J = 1
        level.zColMax[0] = 1;
        c.jacobian[0] = 1;
        level.factored = true;
        EXPECT_FALSE (c.factor<1> (level));
        EXPECT_TRUE (level.factored);  // factor leaves the flag as it was
    }
}

// ---- The chord rule --------------------------------------------------------------

// Runs `cap` iterations from `start`; a `planted` level holds the trivial
// factorisation (no active port: the correction is the residual itself).
std::vector<double> iterate (Circuit c, const std::vector<double>& start, int cap, bool planted)
{
    if (planted)
    {
        c.levels[0][0].factored = true;
        c.levels[0][0].activeCount = 0;
    }
    solve (c, cap, &start);
    return c.portVoltages;
}

TEST (NewtonChord, FactorisationReuse)
{
    for (int ports : { 2, 8 })
    {
        SCOPED_TRACE ("ports " + std::to_string (ports));
        const Circuit c = ladderCircuit (ports, 5);
        const std::vector<double> start (static_cast<std::size_t> (ports), 0.1);

        // Iteration 0 solves with the standing factorisation; here the
        // residual of a plain chord step does not shrink tenfold, so both the
        // small and the larger circuit factor afresh in iteration 1: two
        // iterations equal one planted iteration followed by one fresh one.
        Circuit one = c;
        one.levels[0][0].factored = true;
        one.levels[0][0].activeCount = 0;
        ASSERT_FALSE (solve (one, 1, &start));
        ASSERT_EQ (one.newtonIterations, 1);
        one.levels[0][0].factored = false;
        const std::vector<double> middle = one.portVoltages;
        solve (one, 1, &middle);
        EXPECT_EQ (iterate (c, start, 2, true), one.portVoltages);
    }

    // With a good standing factorisation (a start near the solution), the chord
    // step shrinks the residual more than tenfold: the 8-port circuit reuses it
    // in iteration 1 again, the 2-port one factors afresh all the same.
    for (int ports : { 2, 8 })
    {
        SCOPED_TRACE ("near the solution, ports " + std::to_string (ports));
        Circuit c = ladderCircuit (ports, 5);
        ASSERT_TRUE (solve (c));
        std::vector<double> start = c.portVoltages;
        for (double& x : start)
            x += 1e-3;
        Circuit two = c;
        ASSERT_FALSE (solve (two, 2, &start));  // still iterating after two corrections
        Circuit split = c;
        solve (split, 1, &start);
        const std::vector<double> middle = split.portVoltages;
        if (ports <= 6)
            split.levels[0][0].factored = false;
        solve (split, 1, &middle);
        EXPECT_EQ (two.portVoltages, split.portVoltages);
    }

    // An 8-port circuit whose level is not factored: iteration 0 factors and
    // iteration 1 reuses that factorisation, whatever its residual.
    const Circuit c = ladderCircuit (8, 5);
    const std::vector<double> start (8, 0.1);
    Circuit chord = c;
    solve (chord, 1, &start);
    const std::vector<double> middle = chord.portVoltages;
    Circuit fresh = chord;
    solve (chord, 1, &middle);          // the level is factored: reused
    fresh.levels[0][0].factored = false;
    solve (fresh, 1, &middle);          // forced fresh factorisation
    EXPECT_EQ (iterate (c, start, 2, false), chord.portVoltages);
    EXPECT_NE (chord.portVoltages, fresh.portVoltages);
}

// ---- Factorisation and active set ------------------------------------------------

TEST (PortFactorisation, ActiveSetThresholds)
{
    // One diode port with Z forced to -1: the column of Z J is J itself.
    Circuit c = h5::built ("V1 in 0 5\nR1 in a 1k\nD1 a 0 dm\n.model dm d\n");
    Circuit::Level& level = c.levels[0][0];
    level.zColsPacked[0] = -1;
    level.zColMax[0] = 1;
    for (double j : { 1e-4, 1.0000001e-4, 0.0 })
    {
        c.jacobian[0] = j;
        level.factored = false;
        ASSERT_TRUE (c.factor<1> (level));
        EXPECT_TRUE (level.factored);
        EXPECT_EQ (level.activeCount, j > 1e-4 ? 1 : 0) << j;
        EXPECT_EQ (level.activePos[0], j > 1e-4 ? 0 : -1);
    }

    // Slew ports stay active for any nonzero entry (NaN included) and drop out at zero.
    Circuit s = h5::built ("V1 p 0 1\nR1 o m 10k\nR2 m 0 10k\nX1 p m o opamp 1meg 1e5 12 0.5\n");
    ASSERT_EQ (s.devices[0].model.kind, Netlist::Model::SLEW);
    const int n = s.portCount;
    Circuit::Level& sl = s.levels[0][0];
    ASSERT_EQ (n, 3);
    for (double j : { 1e-30, kNaN, 0.0 })
    {
        std::fill (s.jacobian.begin(), s.jacobian.end(), 0.0);
        s.jacobian[0] = j;
        // The generic instance and the one of three ports (its own product
        // kernel where the processor has AVX) decide alike.
        for (bool generic : { true, false })
        {
            if (generic)
                s.factor<0> (sl);  // whether the LU accepts a NaN pivot is its own business
            else
                s.factor<3> (sl);
            EXPECT_EQ (sl.activePos[0] >= 0, j != 0) << j << (generic ? " generic" : " 3 ports");
            for (int p = 1; p < n; ++p)
                EXPECT_EQ (sl.activePos[p], -1);  // zero Jacobian elsewhere
        }
    }
}

TEST (PortFactorisation, SolveSatisfiesTheReducedSystem)
{
    // With a partial active set, the solve must satisfy (I + zj') d = b where
    // zj' is -Z J with the columns of inactive ports zeroed; with every port
    // active, that is I - Z J itself.
    Circuit c = ladderCircuit (12, 5);
    ASSERT_TRUE (solve (c));
    const int n = c.portCount;
    Circuit::Level& level = c.levels[0][0];
    for (bool partial : { true, false })
    {
        std::vector<double> J = c.jacobian;
        if (!partial)
            for (int p = 0; p < n; ++p)
                J[p * n + p] += 1.0;  // lifts every column above the threshold
        c.jacobian = J;
        ASSERT_TRUE (c.factor<12> (level));
        if (partial)
            ASSERT_LT (level.activeCount, n);
        else
            ASSERT_EQ (level.activeCount, n);

        std::vector<double> b (n), x (n);
        for (int p = 0; p < n; ++p)
            b[p] = std::sin (1.0 + p);
        x = b;
        c.solveActive<12> (level, x.data());
        for (int row = 0; row < n; ++row)
        {
            double sum = x[row];
            for (int col = 0; col < n; ++col)
            {
                if (level.activePos[col] < 0)
                    continue;
                double zjEntry = 0;
                for (int l = 0; l < n; ++l)
                    zjEntry -= level.zRows[row * n + l] * J[l * n + col];
                sum += zjEntry * x[col];
            }
            EXPECT_NEAR (sum, b[row], 1e-9 * (1 + std::abs (b[row]))) << "row " << row;
        }
    }

    // A circuit without devices: nothing active, the solve returns the right-hand side.
    Circuit none = h5::built ("V1 a 0 1\nR1 a 0 1k\n");
    EXPECT_TRUE (none.factor<0> (none.levels[0][0]));
    EXPECT_TRUE (none.levels[0][0].factored);
    EXPECT_EQ (none.levels[0][0].activeCount, 0);
}

// The inactive ports of a constant port count go through the substitution four
// at a time, a last group of fewer padded: for every count of inactive ports
// the solve is bit for bit the generic one, which takes them port by port.
TEST (PortFactorisation, ActiveSolveMatchesTheGenericOneForEveryInactiveCount)
{
    Circuit c = ladderCircuit (12, 5);
    ASSERT_TRUE (solve (c));
    const int n = c.portCount;
    ASSERT_EQ (n, 12);
    Circuit::Level& level = c.levels[0][0];
    const int order[12] = { 7, 2, 11, 0, 5, 9, 3, 10, 1, 6, 4, 8 };  // active ports in the order they join
    for (int active = 1; active < n; ++active)
    {
        SCOPED_TRACE (testing::Message () << active << " active");
        // One nonzero Jacobian entry per active port, every other column zero.
        std::fill (c.jacobian.begin(), c.jacobian.end(), 0.0);
        for (int k = 0; k < active; ++k)
            c.jacobian[order[k] * n + order[k]] = 1.0 + 0.1 * k;
        ASSERT_TRUE (c.factor<12> (level));
        ASSERT_EQ (level.activeCount, active);
        ASSERT_EQ (level.inactiveCount, n - active);

        std::vector<double> x (n), generic (n), work (n);
        for (int p = 0; p < n; ++p)
            x[p] = generic[p] = std::sin (1.0 + p);
        c.solveActive<12> (level, x.data());
        solver::activeSolve<0> (level, n, generic.data(), work.data());
        for (int p = 0; p < n; ++p)
            EXPECT_EQ (std::memcmp (&x[p], &generic[p], sizeof (double)), 0) << "port " << p << ": " << x[p]
                                                                             << " against " << generic[p];
    }
}

// A circuit of a port count without an instance of its own, with a third, half
// and nearly all of its ports inactive: the generic active solve (its rows four
// at a time, the factors from their column-major copy) gives bit for bit what
// the steps give one at a time from the row-major factors.
TEST (PortFactorisation, ActiveSolveOfALargeCircuitMatchesTheStepsOneByOne)
{
    for (int off : { 3, 15, 23, 40 })
    {
        SCOPED_TRACE (testing::Message () << off << " off");
        Circuit c = ladderCircuit (45, 5, off);
        const int n = c.portCount;
        ASSERT_EQ (n, 45);
        ASSERT_TRUE (solve (c));
        Circuit::Level& level = c.levels[0][0];
        const int m = level.activeCount;
        ASSERT_EQ (m, n - off);

        std::vector<double> x (n), steps (n), work (n), gathered (m);
        for (int p = 0; p < n; ++p)
            x[p] = steps[p] = std::sin (1.0 + p);
        solver::activeSolve<0> (level, n, x.data(), work.data());

        for (int r = 0; r < m; ++r)
            gathered[r] = steps[level.active[r]];
        do909::circuit::luSolve (level.lu.data(), m, level.pivots.data(), gathered.data());
        for (int p = 0; p < n; ++p)
            if (level.activePos[p] < 0)
                for (int r = 0; r < m; ++r)
                    steps[p] = steps[p] - level.zj[p + level.active[r] * n] * gathered[r];
        for (int r = 0; r < m; ++r)
            steps[level.active[r]] = gathered[r];
        for (int p = 0; p < n; ++p)
            EXPECT_EQ (std::memcmp (&x[p], &steps[p], sizeof (double)), 0) << "port " << p << ": " << x[p]
                                                                           << " against " << steps[p];
    }
}

// ---- Step limiting -----------------------------------------------------------------

TEST (StepLimiting, RulesPerPortClass)
{
    // Ports: slew (tanh, 0), limiter in (tanh, 1), limiter out (plain, 2),
    // comparator plus, minus (plain, 3, 4), output (positive-only, 5), diode (junction, 6).
    Circuit c = h5::loadText ("X1 p m o opamp 1meg 1e5 12 0.5\nB1 p m q 0 comparator\nD1 a 0 dm\n.model dm d\n");
    ASSERT_EQ (c.portCount, 7);
    ASSERT_EQ (c.positivePorts, std::vector<int> { 5 });
    ASSERT_EQ (c.junctionPorts, std::vector<int> { 6 });
    ASSERT_EQ (c.tanhPorts, (std::vector<int> { 0, 1 }));
    c.limCrit[0] = 1;  // tanh scale 1
    c.limVt[6] = kVt;
    c.limCrit[6] = 0.6;

    struct Case
    {
        int port;
        double sign, old, dv, expected;
    };
    const double vt = kVt;
    const Case cases[] = {
        { 5, 1, 2, -5, 0.2 },     { 5, 1, 0, -5, -5 },       { 5, 1, -1, 3, 2 },
        { 0, 1, 3, 7, 4 },        { 0, 1, 5, 5, 10 },        { 0, 1, 5, -15, 0 },
        { 0, 1, -5, -5, -10 },    { 0, 1, -3, -7, -4 },      { 0, 1, 1, 2, 3 },
        { 2, 1, 3, 100, 103 },
        { 6, 1, 0.7, -3.7, -1 },  { 6, 1, 0.2, -3.2, -3 },
        { 6, 1, 0.5, 1.5, 0.5 + vt * std::log (1 + 1.5 / vt) },
        { 6, 1, -0.5, 2.5, vt * std::log (2 / vt) },
        { 6, 1, 0.55, 0.03, 0.58 },  // within 2 vt: the full step
        { 6, -1, -0.7, 3.7, 1 },  { 6, -1, 0.5, -2.5, -vt * std::log (2 / vt) },
    };
    for (const Case& k : cases)
    {
        c.portSign[6] = k.sign;
        std::vector<double> v (7, 0.0), dv (7, 0.0);
        v[k.port] = k.old;
        dv[k.port] = k.dv;
        solver::limitedUpdate (c, v.data(), dv.data());
        EXPECT_NEAR (v[k.port], k.expected, 1e-12) << "port " << k.port << " from " << k.old << " by " << k.dv;
    }
}

TEST (StepLimiting, ATanhPortSentBackAndForthGoesHalfway)
{
    // Slew port 0 with tanh scale 1, as in RulesPerPortClass.
    Circuit c = h5::loadText ("X1 p m o opamp 1meg 1e5 12 0.5\n");
    ASSERT_EQ (c.tanhPorts, (std::vector<int> { 0, 1 }));
    c.limCrit[0] = 1;
    auto run = [&] (bool halve, std::initializer_list<std::pair<double, double>> steps) {
        std::fill (c.tanhBefore.begin(), c.tanhBefore.end(), kNaN);  // as a Newton solve starts
        c.halveBounces = halve;
        std::vector<double> v (3, 0.0), landed;
        for (const auto& [from, dv] : steps)
        {
            std::vector<double> d (3, 0.0);
            v[0] = from;
            d[0] = dv;
            solver::limitedUpdate (c, v.data(), d.data());
            landed.push_back (v[0]);
        }
        c.halveBounces = false;
        return landed;
    };
    // Clamped at the edge from 0, thrown back across to 0: the two rules alone repeat
    // that; sent back to where it started, the port goes halfway instead.
    EXPECT_EQ (run (false, { { 0, 6 }, { 4, -10 }, { 0, 6 } }), (std::vector<double> { 4, 0, 4 }));
    EXPECT_EQ (run (true, { { 0, 6 }, { 4, -10 } }), (std::vector<double> { 4, 2 }));
    // Only a return to the very start counts; a step the rules take whole forgets it.
    EXPECT_EQ (run (true, { { 0.5, 6 }, { 4, -10 } }), (std::vector<double> { 4, 0 }));
    EXPECT_EQ (run (true, { { 0, 6 }, { 4, -3 }, { 1, 6 }, { 4, -10 } }), (std::vector<double> { 4, 1, 4, 0 }));
    // From beyond the edge as well: the landing at 0 sent back to beyond the edge.
    EXPECT_EQ (run (true, { { 0, -6 }, { -4, 9 } }), (std::vector<double> { -4, -2 }));

    // A comparator with positive feedback (half its output on its plus input) whose minus
    // input stands 5.6 V above the balance its ports start from: in the first iteration
    // the slew port is clamped at the edge, from the edge's flat slope Newton throws it
    // across the root to 0, and from 0 back to the edge. Solved as a sub-step solves it,
    // the port goes halfway and Newton reaches the root, deep in the negative slew limit.
    const std::string schmitt = "VIN n 0 5.6\nX1 p n o opamp 1meg 1e5 1e6 0.5\nR1 o p 100k\nR2 p 0 100k\n";
    Circuit bouncing = h5::built (schmitt);
    EXPECT_FALSE (solve (bouncing, 40));
    Circuit halving = h5::built (schmitt);
    halving.halveBounces = true;
    ASSERT_TRUE (solve (halving, 40));
    EXPECT_LT (halving.limCrit[0] * halving.portVoltages[0], -4);
    // A sub-step of the transient from the same start takes the same way, and the
    // switch is off again after it.
    Circuit stepped = h5::built (schmitt);
    ASSERT_TRUE (stepped.advance (0, stepped.sources));
    EXPECT_FALSE (stepped.halveBounces);
    EXPECT_NEAR (stepped.portVoltages[0], halving.portVoltages[0], 1e-9);
}

TEST (StepLimiting, AComparatorsLimiterOutputFollowsItsCurve)
{
    // A comparator with positive feedback and a 12 V limiter: slew (0), limiter in (1)
    // and out (2). A follower's op-amp has negative feedback and steps as before.
    Circuit c = h5::built ("VIN n 0 5.6\nX1 p n o opamp 1meg 1e5 12 0.5\nR1 o p 100k\nR2 p 0 100k\n");
    ASSERT_EQ (c.bendingComps, std::vector<int> { 0 });
    EXPECT_TRUE (h5::built ("VIN p 0 1\nX1 p o o opamp 1meg 1e5 12 0.5\n").bendingComps.empty());
    const Circuit::Comp& k = c.comps[0];
    ASSERT_EQ (k.outPort, 1);
    const int n = c.portCount, in = 1, out = 2;
    const double knee = k.vsat - 1.5;

    // The output current and its slopes at v, from the device itself.
    auto current = [&] (const std::vector<double>& v, double* din, double* dout) {
        std::vector<double> i (static_cast<size_t> (n)), j (static_cast<size_t> (n * n));
        c.deviceCurrents (v.data(), i.data(), j.data());
        if (din)
            *din = j[static_cast<size_t> (out * n + in)];
        if (dout)
            *dout = j[static_cast<size_t> (out * n + out)];
        return i[out];
    };
    struct Case
    {
        const char* what;
        double from, to;  // limiter input times its gain
        bool bends;
    };
    const Case cases[] = {
        { "along the bend", knee + 0.5, knee + 1.5, true },
        { "into the bend", knee - 1, knee + 1, true },
        { "out of the bend", knee + 1, knee - 0.5, true },
        { "along the bend below", -knee - 1.2, -knee - 0.2, true },
        { "on the straight part", knee - 3, knee - 1, false },
        { "deep in saturation", knee + 35, knee + 36.5, false },
    };
    for (const Case& t : cases)
        for (const bool follow : { false, true })
        {
            SCOPED_TRACE (std::string (t.what) + (follow ? ", following" : ", plain"));
            std::vector<double> v (static_cast<size_t> (n), 0.0), dv (v);
            v[in] = t.from / k.gain;
            v[out] = 9.5;
            dv[in] = t.to / k.gain - v[in];
            dv[out] = 0.01;
            double din, dout;
            const double before = current (v, &din, &dout);
            const std::vector<double> old = v;
            c.followBends = follow;
            solver::limitedUpdate (c, v.data(), dv.data());
            c.followBends = false;
            ASSERT_NEAR (v[in], old[in] + dv[in], 1e-18);  // inside the input's tanh range
            // The current the linear step asked for: the tangent's over the step.
            const double linear = before + din * (v[in] - old[in]) + dout * dv[out];
            if (follow && t.bends)
                EXPECT_NEAR (current (v, nullptr, nullptr), linear, 1e-12);
            else
                EXPECT_EQ (v[out], old[out] + dv[out]);
            if (! follow && t.bends)  // the bend is one the tangent misses
                EXPECT_GT (std::abs (current (v, nullptr, nullptr) - linear), 1e-3);
        }
}

TEST (StepLimiting, MosfetPairs)
{
    Circuit c = h5::loadText ("M1 d g s mn\nM2 d2 g2 s2 mp\n.model mn nmos(vto=1)\n.model mp pmos(vto=-1)\n");
    ASSERT_EQ (c.mos.size(), 2u);
    auto limited = [&] (int device, double gs, double gd, double dgs, double dgd) {
        const double sign = device == 0 ? 1 : -1;
        const int p = device * 2;
        std::vector<double> v (4, 0.0), dv (4, 0.0);
        v[p] = sign * gs;
        v[p + 1] = sign * gd;
        dv[p] = sign * dgs;
        dv[p + 1] = sign * dgd;
        solver::limitedUpdate (c, v.data(), dv.data());
        EXPECT_EQ (c.mosLast[2 * device], sign * gs);
        return std::pair<double, double> { sign * v[p], sign * v[p + 1] };
    };
    for (int device : { 0, 1 })
    {
        SCOPED_TRACE (device == 0 ? "nmos" : "pmos");
        // Middle region: at most theta + 4 upward, theta - 0.5 downward; ds = 0 is the normal mode.
        EXPECT_EQ (limited (device, 2, 2, 8, 0), (std::pair<double, double> { 5, 2 }));
        EXPECT_EQ (limited (device, 2, 1, -8, -8).first, 0.5);
        // Off: a rise stops at theta + 0.5.
        EXPECT_EQ (limited (device, 0, 0, 3, 3).first, 1.5);
        // Fully on: a rise is bounded by |2 (old - theta)| + 2.
        EXPECT_EQ (limited (device, 6, 0, 30, 30).first, 6 + 12);
        // Drain-source: from below 3.5 at most 4 upward.
        const auto ds = limited (device, 2.5, 0, 0, -20);
        EXPECT_EQ (ds.first - ds.second, 4);
        // Inverse mode (ds < 0): the gate-drain voltage is limited instead.
        const auto inv = limited (device, 0, 2, 0, 8);
        EXPECT_EQ (inv.second, 5);
    }
}

// ---- Diagnostics and switches (each run as a process of its own) ----------------

bool envCase (const char* name)
{
    const char* value = std::getenv ("PULVEX_ENV_CASE");
    return value && std::string (value) == name;
}

TEST (NewtonEnv, TraceAndJacobianCheck)
{
    // Run with DO909_TRACE=1 and DO909_CHECKJAC=1.
    if (!envCase ("diag"))
        GTEST_SKIP() << "runs with PULVEX_ENV_CASE=diag";

    // The trace covers 1-port circuits only, one line per iteration including
    // the converging one.
    Circuit d = h5::built ("V1 in 0 5\nR1 in a 1k\nD1 a 0 dm\n.model dm d\n");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE (solve (d));
    const std::string trace = ::testing::internal::GetCapturedStderr();
    std::size_t lines = 0;
    for (std::size_t at = trace.find ("  it "); at != std::string::npos; at = trace.find ("  it ", at + 1))
        ++lines;
    EXPECT_EQ (static_cast<int64_t> (lines), d.newtonIterations + 1);
    EXPECT_EQ (trace.rfind ("  it 0 worst ", 0), 0u) << trace;
    EXPECT_NE (trace.find (" fresh 0 active 0\n"), std::string::npos);
    EXPECT_EQ (trace.find ("jacobian"), std::string::npos) << trace;  // the diode's Jacobian is right

    Circuit two = ladderCircuit (2, 5);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE (solve (two));
    EXPECT_EQ (::testing::internal::GetCapturedStderr().find ("  it "), std::string::npos);

    // A comparator whose logistic is far narrower than the difference step:
    // the forward difference cannot follow it and the check says so.
    Circuit c = h5::built ("V1 p 0 1\nV2 m 0 1\nR1 o 0 1k\nB1 p m o 0 comparator vg=1e-9\n");
    const std::vector<double> start { 1, 1, 0.1 };  // inputs equal, output above 0
    ::testing::internal::CaptureStderr();
    solve (c, 1, &start);
    const std::string check = ::testing::internal::GetCapturedStderr();
    EXPECT_NE (check.find ("jacobian d i2 / d v0: analytic "), std::string::npos) << check;
}

TEST (NewtonEnv, MosfetLimiterOff)
{
    // Run with DO909_NOFETLIM=1.
    if (!envCase ("nofetlim"))
        GTEST_SKIP() << "runs with PULVEX_ENV_CASE=nofetlim";
    Circuit c = h5::loadText ("M1 d g s mn\n.model mn nmos(vto=1)\n");
    std::vector<double> v { 2, 2 }, dv { 8, -30 };
    solver::limitedUpdate (c, v.data(), dv.data());
    EXPECT_EQ (v, (std::vector<double> { 10, -28 }));
}

} // namespace

