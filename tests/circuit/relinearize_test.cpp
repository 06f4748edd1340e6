// In-place relinearisation: after a device moves to a new tangent, the
// rank-K update of the model equals a fresh linearisation at the same
// tangents, and the model's last product follows it; the refusals leave the
// model as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "circuit/settings.h"
#include "support/linear_fixtures.h"

namespace {

using do909::circuit::Circuit;
using do909::circuit::ColMat;
using do909::circuit::kVt;
namespace dc = do909::circuit;

bool relinearize (Circuit& c, size_t device, const std::vector<double>& v, const char*& reason)
{
    const Circuit::Device& d = c.devices[device];
    switch (d.ports)
    {
        case 1: return c.relinearizeT<1> (d, v.data (), reason);
        case 2: return c.relinearizeT<2> (d, v.data (), reason);
        default: return c.relinearizeT<3> (d, v.data (), reason);
    }
}

double largest (const std::vector<double>& x)
{
    double s = 1e-300;
    for (double e : x)
        s = std::max (s, std::abs (e));
    return s;
}

// The model of `updated` against that of `fresh` (a new linearisation at the
// same tangents): port rows, linearZ and the port constants always; the
// history and output rows when they are fresh.
void expectSameModel (const Circuit& updated, const Circuit& fresh, bool rows, const std::string& what)
{
    const Circuit::Linear& a = updated.linear;
    const Circuit::Linear& b = fresh.linear;
    ASSERT_EQ (a.stepMap.stride, b.stepMap.stride);
    const int nP = updated.portCount;
    const int last = rows ? a.stepMap.rows : nP;
    const double mapScale = largest (b.stepMap.data), zScale = largest (b.linearZ.data);
    for (int col = 0; col < a.stepMap.cols; ++col)
        for (int r = 0; r < last; ++r)
        {
            const size_t at = static_cast<size_t> (r) + static_cast<size_t> (col) * static_cast<size_t> (a.stepMap.stride);
            ASSERT_NEAR (a.stepMap.data[at], b.stepMap.data[at], 1e-9 * mapScale) << what << ": stepMap (" << r << ", " << col << ")";
        }
    for (int r = 0; r < last; ++r)
        ASSERT_NEAR (a.stepConst[static_cast<size_t> (r)], b.stepConst[static_cast<size_t> (r)],
                     1e-9 * std::max (1.0, std::abs (b.stepConst[static_cast<size_t> (r)])))
            << what << ": stepConst " << r;
    for (size_t k = 0; k < a.linearZ.data.size (); ++k)
        ASSERT_NEAR (a.linearZ.data[k], b.linearZ.data[k], 1e-9 * zScale) << what << ": linearZ " << k;
    EXPECT_EQ (a.opVoltages, b.opVoltages) << what;
    EXPECT_EQ (a.opCurrents, b.opCurrents) << what;
    EXPECT_EQ (a.jacobian, b.jacobian) << what;
}

// The rows 0 .. rows-1 of the model's product for the excitation x.
std::vector<double> product (const Circuit& c, const std::vector<double>& x, int rows)
{
    const Circuit::Linear& m = c.linear;
    std::vector<double> out (static_cast<size_t> (rows));
    for (int r = 0; r < rows; ++r)
    {
        double t = m.stepConst[static_cast<size_t> (r)];
        for (int col = 0; col < m.stepMap.cols; ++col)
            t += m.stepMap.data[static_cast<size_t> (r) + static_cast<size_t> (col) * static_cast<size_t> (m.stepMap.stride)]
                 * x[static_cast<size_t> (col)];
        out[static_cast<size_t> (r)] = t;
    }
    return out;
}

// A fresh linear model with each device's tangent taken at its ports in v.
Circuit freshAt (const Circuit& base, const std::vector<double>& v)
{
    Circuit f = base;
    const size_t n = v.size ();
    f.linear.opVoltages = v;
    f.linear.opCurrents.assign (n, 0.0);
    f.linear.jacobian.assign (n * n, 0.0);
    f.deviceCurrents (v.data (), f.linear.opCurrents.data (), f.linear.jacobian.data ());
    EXPECT_TRUE (f.linearMatrices ());
    return f;
}

struct Fixture
{
    const char* name;
    const char* text;
    double input;
    double spread;  // how far (volts) the ports move at random
    int only = -1;  // >= 0: only that port of each device moves
};

const char* const kCmos = ".input in\nVDD vdd 0 5\nVIN in 0 input in\nM1 o in 0 mn\nM2 o in vdd mp\nRL o 0 1meg\nCO o 0 10p\n"
                          "R2 o g2 10k\nC2 g2 0 1n\nM3 o2 g2 0 mn\nRD o2 vdd 47k\n"
                          ".model mn nmos vto=1 kp=20u lambda=0.03 w=100u l=6u\n"
                          ".model mp pmos vto=-1 kp=8u lambda=0.03 w=250u l=6u\n.output o2 o2\n";
const char* const kOta = ".input in\nVCC vcc 0 15\nVIN ip 0 input in\nRB vcc nb 150k\nB1 nb 0 ip 0 out ota is=5e-16 gm=0.95\n"
                         "RL out 0 10k\nCL out 0 1n\n.output out out\n";

// A ladder of conducting diodes, one port each: 17 make the largest of the
// update's fixed sizes (18 rows with the zero row), 19 more than they cover.
std::string ladder (int diodes)
{
    std::string t = ".input in\nVIN src 0 input in\nRS src n0 100\n";
    for (int k = 1; k <= diodes; ++k)
    {
        const std::string a = "n" + std::to_string (k - 1), b = "n" + std::to_string (k);
        t += "R" + std::to_string (k) + " " + a + " " + b + " 220\nD" + std::to_string (k) + " " + b + " 0 dsi\nC"
             + std::to_string (k) + " " + b + " 0 10n\n";
    }
    return t + ".model dsi d is=2.52n n=1.752\n.output o n" + std::to_string (diodes) + "\n";
}
const std::string kLadder17 = ladder (17);
const std::string kLadder = ladder (19);

const Fixture kFixtures[] = {
    { "bjt amplifier", linfix::kBjtAmp, 0.0, 0.01 },
    { "op-amp filter", linfix::kOpAmpFilter, 0.0, 1e-5 },
    { "clipper", linfix::kClipper, 0.3, 0.02 },
    { "cmos", kCmos, 2.5, 0.2 },
    { "ota", kOta, 0.005, 0.01 },
    // The bias junction keeps its tangent: the change is of rank one.
    { "ota, input only", kOta, 0.005, 0.01, 1 },
    { "diode ladder of 17", kLadder17.c_str (), 8.0, 0.01 },
    { "diode ladder", kLadder.c_str (), 8.0, 0.01 },
};

TEST (Relinearize, EqualsAFreshLinearisationAtTheSameTangents)
{
    std::mt19937 random (11);
    for (const Fixture& f : kFixtures)
        for (int stale = 0; stale < 2; ++stale)
        {
            SCOPED_TRACE (std::string (f.name) + (stale ? ", stale rows" : ", fresh rows"));
            Circuit c = linfix::settled (f.text, f.input);
            ASSERT_TRUE (c.linearize ());
            c.linear.staleRows = stale != 0;
            std::vector<double> v = c.linear.opVoltages;
            // The last product of the model (stepOut) for some excitation, which
            // every update carries along: its port rows, and with fresh rows its
            // history and output rows.
            const int nP = c.portCount;
            const int rows = stale ? nP : c.linear.stepMap.rows;
            std::vector<double> x (static_cast<size_t> (c.linear.stepMap.cols));
            for (double& e : x)
                e = std::uniform_real_distribution<double> (-1, 1) (random);
            const std::vector<double> first = product (c, x, rows);
            std::copy (first.begin (), first.end (), c.linear.stepOut.begin ());
            // Several devices in turn, each moved at random; the model must
            // follow every time.
            for (int round = 0; round < 4; ++round)
                for (size_t d = 0; d < c.devices.size (); ++d)
                {
                    const Circuit::Device& device = c.devices[d];
                    std::vector<double> trial = v;
                    for (int j = device.port; j < device.port + device.ports; ++j)
                        if (f.only < 0 || j == device.port + f.only)
                            trial[static_cast<size_t> (j)] += std::uniform_real_distribution<double> (-f.spread, f.spread) (random);
                    const ColMat rowsBefore = c.linear.stepMap;
                    const char* reason = "";
                    if (! relinearize (c, d, trial, reason))
                        continue;  // no window there: another device, another time
                    v = trial;
                    const std::string what = "round " + std::to_string (round) + " device " + c.portName (device.port);
                    expectSameModel (c, freshAt (c, v), ! stale, what);
                    const std::vector<double> expected = product (c, x, rows);
                    for (int r = 0; r < rows; ++r)
                        if (r < nP || r >= c.linear.historyRow)
                            ASSERT_NEAR (c.linear.stepOut[static_cast<size_t> (r)], expected[static_cast<size_t> (r)],
                                         1e-9 * std::max (1.0, largest (expected)))
                                << what << ": the last product's row " << r;
                    // The device's window holds the voltages it was moved to.
                    for (int j = device.port; j < device.port + device.ports; ++j)
                    {
                        EXPECT_LE (c.linear.lo[static_cast<size_t> (j)], v[static_cast<size_t> (j)]) << what;
                        EXPECT_GE (c.linear.hi[static_cast<size_t> (j)], v[static_cast<size_t> (j)]) << what;
                    }
                    if (stale)
                        for (int col = 0; col < rowsBefore.cols; ++col)
                            for (int r = c.linear.historyRow; r < rowsBefore.rows; ++r)
                            {
                                const size_t at = static_cast<size_t> (r) + static_cast<size_t> (col) * static_cast<size_t> (rowsBefore.stride);
                                ASSERT_EQ (c.linear.stepMap.data[at], rowsBefore.data[at]) << what << ": stale rows touched";
                            }
                }
            EXPECT_GE (c.linear.updates, 3) << "too few updates for the check to mean anything";
        }
}

TEST (Relinearize, Refusals)
{
    const char* diode = ".input in\nVIN src 0 input in\nR1 src a 1k\nD1 a 0 dsi\n.model dsi d is=2.52n n=1.752\n";
    const double nv = 1.752 * kVt;
    struct Case
    {
        double op, to;
        const char* reason;  // nullptr: accepted
    };
    // Critical voltage of this diode: nv ln (nv / (IS sqrt 2)), about 0.741 V.
    const Case cases[] = {
        { 0.75, 0.75 + 3 * nv, "past vcrit" },
        { 0.55, 0.55 + 3 * nv, nullptr },
        { 0.75, 0.75 - 3 * nv, nullptr },
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE (k.op);
        Circuit c = linfix::settled (diode, 1.0);
        c.portVoltages[0] = k.op;
        ASSERT_TRUE (c.linearize ());
        const Circuit before = c;
        const char* reason = "";
        const bool ok = relinearize (c, 0, { k.to }, reason);
        EXPECT_EQ (ok, k.reason == nullptr);
        if (k.reason)
        {
            EXPECT_STREQ (reason, k.reason);
            EXPECT_EQ (c.linear.stepMap.data, before.linear.stepMap.data);
            EXPECT_EQ (c.linear.stepConst, before.linear.stepConst);
            EXPECT_EQ (c.linear.opVoltages, before.linear.opVoltages);
            EXPECT_EQ (c.linear.updates, 0);
        }
    }

    // A MOSFET whose gate-drain voltage moves 0.6 V while its gate-source voltage moves 0.1 V.
    {
        Circuit c = linfix::settled (kCmos, 2.5);
        ASSERT_TRUE (c.linearize ());
        std::vector<double> v = c.linear.opVoltages;
        v[0] += 0.1;
        v[1] += 0.6;
        const char* reason = "";
        EXPECT_FALSE (relinearize (c, 0, v, reason));
        EXPECT_STREQ (reason, "channel step");
    }

    // "singular": 1 - delta U(a, 0) of 5e-7 is refused, of 2e-6 is not (for
    // that reason). The old tangent is set so that delta gives exactly that.
    for (double m : { 5e-7, 2e-6 })
    {
        Circuit c = linfix::settled (diode, 0.6);
        ASSERT_TRUE (c.linearize ());
        const double v = c.linear.opVoltages[0] + 0.001;
        std::vector<double> i (1), J (1);
        c.deviceCurrents (&v, i.data (), J.data ());
        const double u = c.linear.linearZ.data[0];
        c.linear.jacobian[0] = J[0] - (1 - m) / u;
        const char* reason = "";
        const bool ok = relinearize (c, 0, { v }, reason);
        if (m < 1e-6)
        {
            EXPECT_FALSE (ok);
            EXPECT_STREQ (reason, "singular");
        }
        else
            EXPECT_STRNE (reason, "singular");
    }

    // A voltage to keep: the window at the new tangent must hold it within
    // nine tenths of the side it lies on, else "ahead" and nothing changes.
    {
        Circuit c = linfix::settled (diode, 1.0);
        c.portVoltages[0] = 0.55;
        ASSERT_TRUE (c.linearize ());
        const Circuit before = c;
        const double to = 0.55 + 2 * nv;
        Circuit probe = c;
        const char* reason = "";
        ASSERT_TRUE (relinearize (probe, 0, { to }, reason));
        const double below = to - probe.linear.lo[0], above = probe.linear.hi[0] - to;
        struct Keep
        {
            double x;
            bool ok;
        };
        for (const Keep& k : { Keep { to - 0.85 * below, true }, Keep { to + 0.85 * above, true },
                               Keep { to - 0.95 * below, false }, Keep { to + 0.95 * above, false } })
        {
            SCOPED_TRACE (k.x);
            Circuit t = before;
            const std::vector<double> keep { k.x };
            reason = "";
            EXPECT_EQ (t.relinearizeT<1> (t.devices[0], std::vector<double> { to }.data (), reason, keep.data ()), k.ok);
            if (k.ok)
            {
                EXPECT_EQ (t.linear.stepMap.data, probe.linear.stepMap.data);
                EXPECT_EQ (t.linear.opVoltages, probe.linear.opVoltages);
                continue;
            }
            EXPECT_STREQ (reason, "ahead");
            EXPECT_EQ (t.linear.stepMap.data, before.linear.stepMap.data);
            EXPECT_EQ (t.linear.stepConst, before.linear.stepConst);
            EXPECT_EQ (t.linear.opVoltages, before.linear.opVoltages);
            EXPECT_EQ (t.linear.sensitivity, before.linear.sensitivity);
            EXPECT_EQ (t.linear.updates, 0);
        }
    }

    // A refusal by the window leaves the sensitivities as they were: an
    // op-amp limiter moved into its clipping knee.
    {
        Circuit c = linfix::settled (linfix::kOpAmpFilter, 0.0);
        ASSERT_TRUE (c.linearize ());
        const std::vector<double> sensitivity = c.linear.sensitivity;
        std::vector<double> v = c.linear.opVoltages;
        v[1] = 15e-5;
        const char* reason = "";
        EXPECT_FALSE (relinearize (c, 1, v, reason));
        EXPECT_STREQ (reason, "limiter knee");
        EXPECT_EQ (c.linear.sensitivity, sensitivity);
        EXPECT_EQ (c.linear.updates, 0);
    }
}

// The inverse of M = I - delta U_S for a transistor (two ports), by the old
// tangent set so that M is a given matrix: refused as "singular" at either
// pivot, else the device's new columns of linearZ are U M^-1 (U its old
// columns), with and without the exchange of rows that partial pivoting makes.
TEST (Relinearize, TwoPortInverse)
{
    struct Case
    {
        double m[4];  // M, row-major
        bool ok;
    };
    const Case cases[] = {
        { { 2, 0.5, 0.25, 1.5 }, true },     // no exchange
        { { 1e-3, 1, 2, 0.5 }, true },       // rows exchanged
        { { 1e-7, 0, 1e-7, 1 }, false },     // first pivot below the floor
        { { 1e-3, 1, 1, 1e3 }, false },      // exchanged, then the second pivot vanishes
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE (k.m[0]);
        Circuit c = linfix::settled (linfix::kBjtAmp, 0.0);
        ASSERT_TRUE (c.linearize ());
        size_t d = 0;
        while (d < c.devices.size () && c.devices[d].ports != 2)
            ++d;
        ASSERT_LT (d, c.devices.size ());
        const int nP = c.portCount;
        const auto n = static_cast<size_t> (nP);
        const int a = c.devices[d].port;
        std::vector<double> v = c.linear.opVoltages;
        v[static_cast<size_t> (a)] += 0.001;
        std::vector<double> i (n), J (n * n);
        c.deviceCurrents (v.data (), i.data (), J.data ());
        const ColMat& Z = c.linear.linearZ;
        auto z = [&] (int row, int col) { return Z.data[static_cast<size_t> (row) + static_cast<size_t> (col) * static_cast<size_t> (Z.stride)]; };
        // Old tangent: Jnew - (I - M) U_S^-1.
        const double u00 = z (a, a), u01 = z (a, a + 1), u10 = z (a + 1, a), u11 = z (a + 1, a + 1);
        const double det = u00 * u11 - u01 * u10;
        const double ui[4] = { u11 / det, -u01 / det, -u10 / det, u00 / det };
        const double im[4] = { 1 - k.m[0], -k.m[1], -k.m[2], 1 - k.m[3] };
        for (int s = 0; s < 2; ++s)
            for (int t = 0; t < 2; ++t)
            {
                const size_t at = static_cast<size_t> (a + s) * n + static_cast<size_t> (a + t);
                c.linear.jacobian[at] = J[at] - (im[2 * s] * ui[t] + im[2 * s + 1] * ui[2 + t]);
            }
        std::vector<double> U (2 * n);
        for (int s = 0; s < 2; ++s)
            for (int r = 0; r < nP; ++r)
                U[static_cast<size_t> (s) * n + static_cast<size_t> (r)] = z (r, a + s);
        const char* reason = "";
        const bool ok = relinearize (c, d, v, reason);
        EXPECT_EQ (ok, k.ok);
        if (! k.ok)
        {
            EXPECT_STREQ (reason, "singular");
            EXPECT_EQ (c.linear.updates, 0);
            continue;
        }
        const double mdet = k.m[0] * k.m[3] - k.m[1] * k.m[2];
        const double mi[4] = { k.m[3] / mdet, -k.m[1] / mdet, -k.m[2] / mdet, k.m[0] / mdet };
        for (int s = 0; s < 2; ++s)
            for (int r = 0; r < nP; ++r)
            {
                const double expected = U[static_cast<size_t> (r)] * mi[s] + U[n + static_cast<size_t> (r)] * mi[2 + s];
                EXPECT_NEAR (z (r, a + s), expected, 1e-9 * std::max (1.0, std::abs (expected))) << "row " << r << " column " << s;
            }
    }
}

} // namespace

// The products of the tangent's device blocks (the stale rows' port currents,
// the update's J U) take each device's own block of J only, for devices of
// one, two and three ports, summed in order from the base or from 0; the
// tangent's currents at v (tangentCurrents) are those with the model's
// Jacobian and currents as J and base, x being v less the tangent point.
TEST (Relinearize, DevicePortProductsTakeEachDevicesBlock)
{
    std::mt19937 random (5);
    auto draw = [&] { return std::uniform_real_distribution<double> (-1, 1) (random); };
    // The OTA of three ports after a diode's port too, so that its block
    // does not start at port 0.
    std::vector<Fixture> fixtures (std::begin (kFixtures), std::end (kFixtures));
    fixtures.push_back ({ "diode and ota",
                          ".input in\nVCC vcc 0 15\nVIN ip 0 input in\nRD ip dn 1k\nD1 dn 0 dsi\nRB vcc nb 150k\n"
                          "B1 nb 0 ip 0 out ota is=5e-16 gm=0.95\nRL out 0 10k\nCL out 0 1n\n"
                          ".model dsi d is=2.52n n=1.752\n.output out out\n",
                          0.005, 0.0 });
    for (const Fixture& f : fixtures)
    {
        SCOPED_TRACE (f.name);
        Circuit c = linfix::settled (f.text, f.input);
        const auto n = static_cast<size_t> (c.portCount);
        std::vector<double> J (n * n), x (n), base (n), v (n), op (n);
        for (double& e : J)
            e = draw ();  // entries outside the device blocks too: they must not count
        for (size_t i = 0; i < n; ++i)
        {
            x[i] = draw ();
            base[i] = draw ();
            v[i] = draw ();
            op[i] = draw ();
        }
        c.linear.jacobian = J;
        c.linear.opCurrents = base;
        c.linear.opVoltages = op;
        for (int mode = 0; mode < 3; ++mode)
        {
            const bool withBase = mode > 0, tangent = mode == 2;
            std::vector<double> out (n, 123.0);
            if (tangent)
                c.tangentCurrents (v.data (), out.data ());
            else
                c.devicePortProducts (J.data (), x.data (), withBase ? base.data () : nullptr, out.data ());
            for (const Circuit::Device& d : c.devices)
                for (int s = d.port; s < d.port + d.ports; ++s)
                {
                    double t = withBase ? base[static_cast<size_t> (s)] : 0.0;
                    for (int q = d.port; q < d.port + d.ports; ++q)
                    {
                        const auto k = static_cast<size_t> (q);
                        t += J[static_cast<size_t> (s) * n + k] * (tangent ? v[k] - op[k] : x[k]);
                    }
                    EXPECT_EQ (out[static_cast<size_t> (s)], t)
                        << "port " << c.portName (s) << (tangent ? " tangent" : withBase ? " with base" : "");
                }
        }
    }
}
