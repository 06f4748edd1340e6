// Device models: every kind's Jacobian against central differences over grids
// that cross its region edges, the closed-form values at the limits of the
// exponentials, the symmetries between polarities and terminals, and the
// shunt / gmin rules of deviceEval and deviceCurrents.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/h5_fixtures.h"

namespace {

using do909::circuit::Circuit;
using do909::circuit::kVt;
using h5::evalAll;
using h5::loadText;

// One device kind: a netlist holding it, the port values to sweep (the grid is
// their Cartesian product) and the difference step of each port.
struct KindCase
{
    const char* name;
    std::string netlist;
    std::vector<std::vector<double>> grid;  // per port of the circuit
    std::vector<double> step;               // per port
    std::function<void (Circuit&)> tweak = nullptr;
};

void forEachPoint (const std::vector<std::vector<double>>& grid,
                   const std::function<void (const std::vector<double>&)>& f)
{
    std::vector<std::size_t> at (grid.size(), 0);
    std::vector<double> v (grid.size());
    for (;;)
    {
        for (std::size_t k = 0; k < grid.size(); ++k)
            v[k] = grid[k][at[k]];
        f (v);
        std::size_t k = 0;
        while (k < grid.size() && ++at[k] == grid[k].size())
            at[k++] = 0;
        if (k == grid.size())
            return;
    }
}

std::vector<KindCase> kindCases()
{
    const double d = 1.8 * kVt;
    std::vector<KindCase> cases;
    // Diode: x = v / (N Vt) crosses -40 and 80 and runs past the tangent line.
    cases.push_back ({ "diode",
                       "D1 a 0 dm\n.model dm d(is=1e-14 n=1.8)\n",
                       { { -60 * d, -41 * d, -39 * d, -3 * d, 0.3 * d, 25 * d, 79.5 * d, 80.5 * d, 100 * d } },
                       { 1e-7 } });
    const std::vector<double> junction { -0.5, -0.02, 0.3, 0.62, 0.75 };
    const char* bjt = "Q1 c b e q1\n.model q1 %s(is=1e-15 bf=150 br=3 nf=1.1 nr=1.2 vaf=40 "
                      "ise=1e-13 ne=1.6 isc=1e-12 nc=2.1)\n";
    for (const char* type : { "npn", "pnp" })
    {
        char text[256];
        std::snprintf (text, sizeof text, bjt, type);
        std::vector<double> j = junction;
        if (type[0] == 'p')
            for (double& x : j)
                x = -x;
        cases.push_back ({ type, text, { j, j }, { 1e-8, 1e-8 } });
    }
    // JFETs: vgs and vgd on both sides of VTO = -2, so that the grid holds the
    // off, saturated and linear regions in both directions, plus forward gates.
    const std::vector<double> jfet { -3, -2.4, -1.7, -0.9, 0, 0.35, 0.6 };
    for (const char* type : { "njf", "pjf" })
    {
        std::vector<double> g = jfet;
        if (type[0] == 'p')
            for (double& x : g)
                x = -x;
        cases.push_back ({ type,
                           std::string ("J1 d g s j1\n.model j1 ") + type
                               + "(is=1e-14 n=1.3 vto=-2 beta=1e-3 lambda=0.02)\n",
                           { g, g }, { 1e-7, 1e-7 } });
    }
    const std::vector<double> mosfet { -1, 0.4, 1.3, 1.9, 2.6, 4 };
    for (const char* type : { "nmos", "pmos" })
    {
        const double sign = type[0] == 'p' ? -1 : 1;
        std::vector<double> g = mosfet;
        for (double& x : g)
            x *= sign;
        cases.push_back ({ type,
                           std::string ("M1 d g s m1\n.model m1 ") + type + "(kp=2e-5 w=100u l=10u vto="
                               + (sign > 0 ? "1" : "-1") + " lambda=0.03)\n",
                           { g, g }, { 1e-7, 1e-7 } });
    }
    // OTA: bias junction off and on, the input across its tanh, any output.
    cases.push_back ({ "ota",
                       "B1 b1 0 ip in o ota is=5e-16 gm=19\n",
                       { { -0.2, 0.3, 0.62 }, { -0.15, -0.02, 0.01, 0.2 }, { -3, 2 } },
                       { 1e-7, 1e-7, 1e-7 } });
    // Comparator: inputs on both sides of the clamp at VCM, the difference
    // across the logistic, the output on both sides of 0.
    cases.push_back ({ "comparator",
                       "B1 p m o 0 comparator vcm=5 vos=1m vg=5e-4\n",
                       { { -1, 0.0002, 4.95, 5.03, 7 }, { 0, 0.0015, 4.98, 6 }, { -0.5, 0.05, 0.3 } },
                       { 1e-9, 1e-9, 1e-7 } });
    // Op-amp parts: the slew element (port 0) across its tanh, the limiter
    // input (port 1) across the knee at 10.5 V, the input leak from 12.5 V and
    // the clamp of the tanh argument, for gains 1e5 and (gain stepping) 1e-5 of it.
    const std::vector<double> slew { -5e-4, -6e-5, 0, 2e-5, 3e-4 };
    const std::vector<double> limIn { -8e-4, -1.45e-4, -1.1e-4, -3e-5, 2e-5, 1.04e-4, 1.3e-4, 1.6e-4, 6e-4 };
    const char* opamp = "X1 p m o opamp 1meg 1e5 12 0.5\n";
    cases.push_back ({ "opamp parts", opamp, { slew, limIn, { -3, 11 } }, { 1e-11, 1e-11, 1e-7 } });
    std::vector<double> limScaled = limIn;
    for (double& x : limScaled)
        x *= 1e5;
    cases.push_back ({ "opamp parts, gain stepping", opamp, { slew, limScaled, { -3, 11 } },
                       { 1e-11, 1e-6, 1e-7 },
                       [] (Circuit& c) { c.gainScale = 1e-5; } });
    return cases;
}

// The whole evaluation (compiled for AVX where the processor has it) gives the
// currents and Jacobian of each device evaluated on its own, bit for bit, over
// every kind's grid of region edges.
TEST (DeviceModels, WholeEvaluationMatchesEachDeviceBitForBit)
{
    for (const KindCase& kc : kindCases())
    {
        SCOPED_TRACE (kc.name);
        Circuit c = loadText (kc.netlist);
        if (kc.tweak)
            kc.tweak (c);
        const auto n = static_cast<std::size_t> (c.portCount);
        forEachPoint (kc.grid, [&] (const std::vector<double>& v) {
            const h5::Eval whole = evalAll (c, v);
            std::vector<double> i (n, 0.0), J (n * n, 0.0);
            for (const Circuit::Device& d : c.devices)
                c.deviceEval (d, v.data(), i.data(), J.data());
            ASSERT_EQ (0, std::memcmp (i.data(), whole.i.data(), n * sizeof (double))) << v[0];
            ASSERT_EQ (0, std::memcmp (J.data(), whole.J.data(), n * n * sizeof (double))) << v[0];
        });
    }
}

TEST (DeviceModels, JacobianMatchesCentralDifferences)
{
    for (const KindCase& kc : kindCases())
    {
        SCOPED_TRACE (kc.name);
        Circuit c = loadText (kc.netlist);
        ASSERT_EQ (static_cast<std::size_t> (c.portCount), kc.grid.size());
        if (kc.tweak)
            kc.tweak (c);
        const int n = c.portCount;
        int checked = 0;
        forEachPoint (kc.grid, [&] (const std::vector<double>& v) {
            const h5::Eval at = evalAll (c, v);
            for (int k = 0; k < n; ++k)
            {
                std::vector<double> up = v, down = v;
                up[k] += kc.step[k];
                down[k] -= kc.step[k];
                const h5::Eval hi = evalAll (c, up), lo = evalAll (c, down);
                for (int j = 0; j < n; ++j)
                {
                    const double analytic = at.J[j * n + k];
                    const double numeric = (hi.i[j] - lo.i[j]) / (2 * kc.step[k]);
                    // Rounding of the currents themselves bounds what a difference can resolve.
                    const double noise = 1e-14 * std::max (std::abs (hi.i[j]), std::abs (lo.i[j])) / kc.step[k];
                    const double tol = 2e-4 * std::max (std::abs (analytic), std::abs (numeric)) + noise + 1e-15;
                    ASSERT_NEAR (analytic, numeric, tol)
                        << "d i" << j << " / d v" << k << " at v = (" << ::testing::PrintToString (v) << ")";
                    ++checked;
                }
            }
        });
        EXPECT_GT (checked, 0);
    }
}

TEST (DeviceModels, EveryDeviceWritesExactlyItsOwnBlock)
{
    // Three devices side by side: each evaluation must assign its own port
    // currents and its whole diagonal block and leave every other entry alone.
    Circuit c = loadText ("D1 a 0 dm\nB1 b1 0 ip in o ota\nQ1 c b e qn\nB2 p m o2 0 comparator\n"
                          "X1 p2 m2 o3 opamp 1meg 1e5 12 0.5\nM1 d g s mn\nJ1 d2 g2 s2 jn\n"
                          ".model dm d\n.model qn npn\n.model mn nmos(vto=1)\n.model jn njf\n");
    const int n = c.portCount;
    const std::vector<double> v (n, 0.3);
    constexpr double kSentinel = 12345.0;
    for (const Circuit::Device& d : c.devices)
    {
        std::vector<double> i (n, kSentinel), J (n * n, kSentinel);
        c.deviceEval (d, v.data(), i.data(), J.data());
        for (int r = 0; r < n; ++r)
        {
            const bool own = r >= d.port && r < d.port + d.ports;
            EXPECT_EQ (i[r] != kSentinel, own) << "device at port " << d.port << ", current " << r;
            for (int col = 0; col < n; ++col)
            {
                const bool inBlock = own && col >= d.port && col < d.port + d.ports;
                EXPECT_EQ (J[r * n + col] != kSentinel, inBlock)
                    << "device at port " << d.port << ", entry " << r << "," << col;
            }
        }
    }
}

TEST (DeviceModels, DiodeAtTheLimitsOfTheExponential)
{
    Circuit c = loadText ("D1 a 0 dm\n.model dm d(is=2e-14 n=1.5)\n");
    const double k1 = c.devices[0].k[1];
    const double is = 2e-14;
    const double e80 = 5.54062238439351e34;

    double v = 100 / k1;
    h5::Eval e = evalAll (c, { v });
    EXPECT_DOUBLE_EQ (e.i[0], is * (e80 * 21 - 1) + 1e-12 * v);
    EXPECT_DOUBLE_EQ (e.J[0], is * e80 * k1 + 1e-12);

    v = -50 / k1;
    e = evalAll (c, { v });
    EXPECT_DOUBLE_EQ (e.i[0], -is - 1e-12 * std::abs (v));
    EXPECT_DOUBLE_EQ (e.J[0], 1e-12);
}

TEST (DeviceModels, PolarityAndTerminalSymmetries)
{
    const std::string bjtModel = "(is=1e-15 bf=150 br=3 vaf=40 ise=1e-13 isc=1e-12)\n";
    Circuit npn = loadText ("Q1 c b e q1\n.model q1 npn" + bjtModel);
    Circuit pnp = loadText ("Q1 c b e q1\n.model q1 pnp" + bjtModel);
    Circuit nmos = loadText ("M1 d g s m1\n.model m1 nmos(kp=2e-5 w=100u l=10u vto=1 lambda=0.03)\n");
    Circuit pmos = loadText ("M1 d g s m1\n.model m1 pmos(kp=2e-5 w=100u l=10u vto=-1 lambda=0.03)\n");
    Circuit njf = loadText ("J1 d g s j1\n.model j1 njf(is=1e-14 vto=-2 beta=1e-3 lambda=0.02)\n");

    for (const auto& v : std::vector<std::vector<double>> { { 0.65, -3 }, { 0.7, 0.6 }, { -0.2, 0.71 } })
    {
        // A PNP at -v carries exactly the negated currents of the NPN at v, with the same Jacobian.
        const h5::Eval a = evalAll (npn, v), b = evalAll (pnp, { -v[0], -v[1] });
        for (int k = 0; k < 2; ++k)
            EXPECT_EQ (b.i[k], -a.i[k]);
        EXPECT_EQ (a.J, b.J);
    }

    for (const auto& v : std::vector<std::vector<double>> { { 2.5, 0.5 }, { 3, 2.9 }, { 1.2, 4 }, { 2, 2 } })
    {
        const h5::Eval a = evalAll (nmos, v), p = evalAll (pmos, { -v[0], -v[1] });
        EXPECT_EQ (a.i[0] + a.i[1], 0.0);  // the gate draws nothing
        EXPECT_EQ (p.i[0], -a.i[0]);
        EXPECT_EQ (p.J, a.J);
        // Drain and source exchanged: the mirrored current with a negative sign.
        const h5::Eval swapped = evalAll (nmos, { v[1], v[0] });
        EXPECT_DOUBLE_EQ (swapped.i[0], -a.i[0]);
    }

    // A JFET's port currents sum to its two gate junction currents.
    const double nvt = kVt;
    const std::vector<double> v { 0.4, -1.1 };
    const h5::Eval j = evalAll (njf, v);
    auto gate = [&] (double x) { return 1e-14 * (std::exp (x / nvt) - 1) + 1e-12 * x; };
    EXPECT_NEAR (j.i[0] + j.i[1], gate (v[0]) + gate (v[1]), 1e-9 * std::abs (gate (v[0])) + 1e-17);
    EXPECT_GT (j.i[0], gate (v[0]));  // channel current leaves by the source

    // At vds = 0 the normal branch applies and the channel carries nothing.
    const h5::Eval zero = evalAll (nmos, { 2.5, 2.5 });
    EXPECT_EQ (zero.i[0], 0.0);
    EXPECT_GT (zero.J[0], 0.0);  // the linear-region slope
}

TEST (DeviceModels, BehaviouralDevices)
{
    // OTA with its bias junction reverse biased: no output current, no slope in v0.
    Circuit ota = loadText ("B1 b1 0 ip in o ota is=5e-16 gm=19\n");
    h5::Eval e = evalAll (ota, { -0.3, 0.05, 1 });
    EXPECT_EQ (e.i[2], 0.0);
    EXPECT_EQ (e.J[2 * 3 + 0], 0.0);
    EXPECT_EQ (e.J[2 * 3 + 1], 0.0);
    e = evalAll (ota, { 0.6, 0.05, 1 });
    EXPECT_NEAR (e.i[2], -19 * e.i[0] * std::tanh (0.05 / (2 * kVt)), 1e-12 * std::abs (e.i[2]));

    // Comparator: inputs far below VCM compare unchanged; far above, held at VCM;
    // softening 4 makes the output switch four times more gradually.
    Circuit cmp = loadText ("B1 p m o 0 comparator vcm=5 vg=5e-4 isink=0.01 vsat=0.2\n");
    auto out = [&] (double vp, double vm, double vo) { return evalAll (cmp, { vp, vm, vo }).i[2]; };
    const double logistic = 1 / (1 + std::exp (2e-4 / 5e-4));
    EXPECT_NEAR (out (1.0002, 1, 0.3), 0.01 * logistic * std::tanh (1.5), 1e-15);
    {
        // An input far above VCM is held at VCM exactly (a wider logistic keeps the output off its limits).
        Circuit wide = loadText ("B1 p m o 0 comparator vcm=5 vg=0.05 isink=0.01 vsat=0.2\n");
        const double held = evalAll (wide, { 9, 4.9999, 0.3 }).i[2];
        EXPECT_EQ (held, evalAll (wide, { 30, 4.9999, 0.3 }).i[2]);
        EXPECT_GT (held, 1e-3 * 0.01);  // 9 V unclamped would have saturated the logistic
    }
    cmp.softening = 4;
    EXPECT_NEAR (out (1.0008, 1, 0.3), 0.01 * logistic * std::tanh (1.5), 1e-15);
    cmp.softening = 1;
    // Output linear in v2 while v2 <= 0, tanh above; both meet at 0 with equal slopes.
    EXPECT_DOUBLE_EQ (out (0, 1, -0.1), 0.01 * (-0.1 / 0.2));
    const h5::Eval below = evalAll (cmp, { 0, 1, -1e-300 }), above = evalAll (cmp, { 0, 1, 1e-300 });
    EXPECT_DOUBLE_EQ (below.J[8], above.J[8]);

    // Limiter (gain 1e5, VSAT 12, knee 10.5): passes u up to the knee, tends
    // to VSAT far above it; the leak grows by 1e-5 A per volt far beyond VSAT + 2.5.
    Circuit op = loadText ("X1 p m o opamp 1meg 1e5 12 0.5\n");
    ASSERT_EQ (op.portCount, 3);
    auto limOut = [&] (double vin) { return -evalAll (op, { 0, vin, 0 }).i[2]; };  // s = v(1) - i(1)
    EXPECT_DOUBLE_EQ (limOut (1e-4), 1e5 * 1e-4);
    EXPECT_DOUBLE_EQ (limOut (-1.05e-4), -10.5);
    EXPECT_NEAR (limOut (1e-3), 12, 1e-12);
    EXPECT_NEAR (limOut (-1e-3), -12, 1e-12);
    const double leak1 = evalAll (op, { 0, 3e-4, 0 }).i[1], leak2 = evalAll (op, { 0, 3.1e-4, 0 }).i[1];
    EXPECT_NEAR ((leak2 - leak1) / 1.0, 1e-5, 1e-12);
    EXPECT_EQ (evalAll (op, { 0, 1.2e-4, 0 }).i[1], 0.0);  // u = 12 V: the leak has not started
    op.gainScale = 1e-5;
    EXPECT_DOUBLE_EQ (limOut (2), 2.0);  // the gain is GM * 1e-5 = 1
    EXPECT_DOUBLE_EQ (evalAll (op, { 0, 2, 0 }).J[2 * 3 + 1], -1.0);
}

TEST (DeviceModels, ShuntsAndGmin)
{
    Circuit c = loadText ("D1 a 0 dm\nQ1 c b e qn\nB1 p m o 0 comparator\nX1 p2 m2 o3 opamp 1meg 1e5 12 0.5\n"
                          "B2 b1 0 ip in o4 ota\nM1 d g s mn\n.model dm d\n.model qn npn\n.model mn nmos(vto=1)\n");
    const int n = c.portCount;
    std::vector<double> v (n);
    for (int k = 0; k < n; ++k)
        v[k] = 0.1 + 0.07 * k;
    const h5::Eval plain = evalAll (c, v);

    // A shunt listed for a port is taken back from its current and diagonal.
    c.portShunt[1] = 1e-5;
    c.portShunt[4] = 1e-5;
    c.shuntPorts = { 1, 4 };
    c.gmin = 1e-3;
    const h5::Eval shunted = evalAll (c, v);
    for (int k = 0; k < n; ++k)
    {
        const double g = (k == 1 || k == 4 ? 1e-5 : 0.0);
        EXPECT_DOUBLE_EQ (shunted.i[k], plain.i[k] - g * v[k] + 1e-3 * v[k]) << k;
        EXPECT_DOUBLE_EQ (shunted.J[k * n + k], plain.J[k * n + k] - g + 1e-3) << k;
    }

    // deviceEval of each device in order gives the same i and J as deviceCurrents.
    std::vector<double> i (n, 0.0), J (n * n, 0.0);
    for (const Circuit::Device& d : c.devices)
        c.deviceEval (d, v.data(), i.data(), J.data());
    EXPECT_EQ (i, shunted.i);
    EXPECT_EQ (J, shunted.J);
}

TEST (DeviceModels, NotANumberPropagates)
{
    // A NaN port voltage must give a NaN current, never a finite one that a
    // convergence test could accept.
    Circuit c = loadText ("D1 a 0 dm\nQ1 c b e qn\nB1 p m o 0 comparator\nX1 p2 m2 o3 opamp 1meg 1e5 12 0.5\n"
                          "B2 b1 0 ip in o4 ota\nM1 d g s mn\nJ1 d2 g2 s2 jn\n"
                          ".model dm d\n.model qn npn\n.model mn nmos(vto=1)\n.model jn njf\n");
    const int n = c.portCount;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Circuit::Device& d : c.devices)
        for (int k = d.port; k < d.port + d.ports; ++k)
        {
            // The OTA's output voltage enters none of its currents.
            if (d.model.kind == do909::circuit::Netlist::Model::OTA && k == d.port + 2)
                continue;
            std::vector<double> v (n, 0.2);
            v[k] = nan;
            const h5::Eval e = evalAll (c, v);
            bool anyNan = false;
            for (int r = d.port; r < d.port + d.ports; ++r)
                anyNan |= std::isnan (e.i[r]);
            EXPECT_TRUE (anyNan) << "device at port " << d.port << ", NaN at port " << k;
        }
}

} // namespace
