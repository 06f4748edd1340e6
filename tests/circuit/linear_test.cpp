// The linear model of a circuit (its matrices against a plain dense
// computation, its validity windows, the bookkeeping of refusals) and linear
// stepping (a step solves the tangent circuit, the window test and its
// repairs, stale and fresh rows, the periodic refresh, leaving linear mode).
#include "support/allocation_counter.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "circuit/settings.h"
#include "support/linear_fixtures.h"

using test_alloc::allocations;
using test_alloc::counting;

namespace {

using do909::circuit::Circuit;
using do909::circuit::ColMat;
using do909::circuit::kVt;
using do909::circuit::Netlist;
namespace dc = do909::circuit;

using Matrix = std::vector<std::vector<double>>;

Matrix zeros (size_t r, size_t c) { return Matrix (r, std::vector<double> (c, 0.0)); }

Matrix multiply (const Matrix& a, const Matrix& b)
{
    Matrix out = zeros (a.size (), b.empty () ? 0 : b[0].size ());
    for (size_t i = 0; i < a.size (); ++i)
        for (size_t k = 0; k < b.size (); ++k)
            for (size_t j = 0; j < out[i].size (); ++j)
                out[i][j] += a[i][k] * b[k][j];
    return out;
}

// Solves a x = b for every column of b by Gaussian elimination with partial pivoting.
Matrix solve (Matrix a, Matrix b)
{
    const size_t n = a.size ();
    for (size_t c = 0; c < n; ++c)
    {
        size_t p = c;
        for (size_t r = c + 1; r < n; ++r)
            if (std::abs (a[r][c]) > std::abs (a[p][c]))
                p = r;
        std::swap (a[p], a[c]);
        std::swap (b[p], b[c]);
        for (size_t r = c + 1; r < n; ++r)
        {
            const double f = a[r][c] / a[c][c];
            for (size_t j = c; j < n; ++j)
                a[r][j] -= f * a[c][j];
            for (size_t j = 0; j < b[r].size (); ++j)
                b[r][j] -= f * b[c][j];
        }
    }
    for (size_t c = n; c-- > 0;)
    {
        for (size_t j = 0; j < b[c].size (); ++j)
        {
            double t = b[c][j];
            for (size_t k = c + 1; k < n; ++k)
                t -= a[c][k] * b[k][j];
            b[c][j] = t / a[c][c];
        }
    }
    return b;
}

double at (const ColMat& m, int r, int c) { return m.data[static_cast<size_t> (r) + static_cast<size_t> (c) * static_cast<size_t> (m.stride)]; }

// The largest absolute entry, at least 1e-300.
double scaleOf (const Matrix& m)
{
    double s = 1e-300;
    for (const auto& row : m)
        for (double x : row)
            s = std::max (s, std::abs (x));
    return s;
}

// What the linear model should hold at the circuit's operating point,
// computed the plain way: A = I - Z J, A^-1 Z, A^-1 openRows, the constants,
// and the history and output rows with the tangent currents substituted.
struct Direct
{
    Matrix linearZ, portRows, rows;  // rows: nC history rows, then nO output rows (K columns)
    std::vector<double> portConst, rowConst, sensitivity;
};

Direct direct (const Circuit& c)
{
    const auto& L = c.levels[0][0];
    const size_t nP = static_cast<size_t> (c.portCount), nC = static_cast<size_t> (c.capCount);
    const size_t nO = static_cast<size_t> (c.outputCount);
    const size_t K = nC + static_cast<size_t> (c.sourceCount - c.firstInput);
    std::vector<double> i (nP, 0.0), Jflat (nP * nP, 0.0);
    c.deviceCurrents (c.linear.opVoltages.data (), i.data (), Jflat.data ());

    Matrix Z = zeros (nP, nP), J = zeros (nP, nP), A = zeros (nP, nP), open = zeros (nP, K);
    for (size_t r = 0; r < nP; ++r)
        for (size_t k = 0; k < nP; ++k)
        {
            Z[r][k] = L.zRows[r * nP + k];
            J[r][k] = Jflat[r * nP + k];
        }
    const Matrix ZJ = multiply (Z, J);
    for (size_t r = 0; r < nP; ++r)
        for (size_t k = 0; k < nP; ++k)
            A[r][k] = (r == k ? 1.0 : 0.0) - ZJ[r][k];
    for (size_t r = 0; r < nP; ++r)
        for (size_t k = 0; k < K; ++k)
            open[r][k] = L.openRows[r * K + k];

    std::vector<double> offset (nP);
    for (size_t r = 0; r < nP; ++r)
    {
        offset[r] = i[r];
        for (size_t k = 0; k < nP; ++k)
            offset[r] -= J[r][k] * c.linear.opVoltages[k];
    }
    Matrix b = zeros (nP, 1);
    for (size_t r = 0; r < nP; ++r)
    {
        b[r][0] = L.openConst[r];
        for (size_t k = 0; k < nP; ++k)
            b[r][0] += Z[r][k] * offset[k];
    }

    Direct d;
    d.linearZ = solve (A, Z);
    d.portRows = solve (A, open);
    const Matrix pc = solve (A, b);
    for (size_t r = 0; r < nP; ++r)
        d.portConst.push_back (pc[r][0]);

    const Matrix gain = multiply (J, d.portRows);
    std::vector<double> currentConst (nP);
    for (size_t r = 0; r < nP; ++r)
    {
        currentConst[r] = offset[r];
        for (size_t k = 0; k < nP; ++k)
            currentConst[r] += J[r][k] * d.portConst[k];
    }
    const size_t cols = K + nP;
    for (size_t r = 0; r < nC + nO; ++r)
    {
        const size_t row = r < nC ? nO + r : r - nC;
        std::vector<double> out (K);
        double u = L.outConst[row];
        for (size_t k = 0; k < K; ++k)
            out[k] = L.outRows[row * cols + k];
        for (size_t j = 0; j < nP; ++j)
        {
            const double e = L.outRows[row * cols + K + j];
            for (size_t k = 0; k < K; ++k)
                out[k] += e * gain[j][k];
            u += e * currentConst[j];
        }
        d.rows.push_back (out);
        d.rowConst.push_back (u);
    }
    for (size_t j = 0; j < nP; ++j)
    {
        double s = 0;
        for (size_t l = 0; l < nP; ++l)
            s = std::max (s, std::abs (d.linearZ[l][j]) * c.portScale[l]);
        d.sensitivity.push_back (s);
    }
    return d;
}

// A small netlist of every device kind the windows treat differently.
const char* const kMixed = R"(
.input in
VCC vcc 0 15
VEE vee 0 -15
VIN src 0 input in
R0 src g1 100k
C0 g1 0 1n
J1 vcc g1 s1 jn
RS1 s1 vee 10k
M1 d1 s1 0 mn
RD1 vcc d1 100k
RB vcc nb 150k
B1 nb 0 s1 0 ot ota is=5e-16 gm=0.95
RL ot 0 10k
CL ot 0 10n
.model jn njf vto=-2 beta=1e-3 lambda=0.01 is=1e-14
.model mn nmos vto=1 kp=20u lambda=0.02 w=100u l=10u
.output d1 d1
.output ot ot
)";

struct ModelCase
{
    const char* name;
    const char* text;
};

const ModelCase kModelCases[] = {
    { "bjt amplifier", linfix::kBjtAmp },
    { "op-amp filter", linfix::kOpAmpFilter },
    { "clipper", linfix::kClipper },
    { "jfet, mosfet and ota", kMixed },
};

void expectNear (double got, double want, double scale, const std::string& what)
{
    EXPECT_NEAR (got, want, 1e-9 * scale) << what;
}

TEST (LinearModel, MatchesADirectComputation)
{
    for (const ModelCase& k : kModelCases)
    {
        SCOPED_TRACE (k.name);
        // At the DC point with the inputs at 30 mV.
        Circuit c = linfix::settled (k.text, 0.03);
        ASSERT_TRUE (c.linearize ());
        const Circuit::Linear& m = c.linear;
        const int nP = c.portCount, nC = c.capCount, nO = c.outputCount;
        const int K = nC + c.sourceCount - c.firstInput, R = nC + nO, nE = nP + (nP & 1);
        ASSERT_GT (nP, 0);

        EXPECT_TRUE (m.active);
        EXPECT_EQ (m.steps, 0);
        EXPECT_EQ (m.updates, 0);
        EXPECT_FALSE (m.staleRows);
        EXPECT_EQ (m.voltages, c.portVoltages);
        EXPECT_EQ (m.opVoltages, c.portVoltages);
        EXPECT_EQ (m.historyRow, nE);
        EXPECT_EQ (m.stepMap.rows, nE + R);
        EXPECT_EQ (m.stepMap.cols, K);
        EXPECT_EQ (m.stepConst.size (), static_cast<size_t> (m.stepMap.stride));
        EXPECT_DOUBLE_EQ (m.breakEven, (2.0 * nP * R + 2.0 * (nP + K)) / (4.0 * nP + 2.0 * R * (nP + 2.0 * K)));

        const Direct d = direct (c);
        const double zs = scaleOf (d.linearZ), ps = scaleOf (d.portRows), rs = scaleOf (d.rows);
        for (int r = 0; r < nP; ++r)
        {
            for (int j = 0; j < nP; ++j)
                expectNear (at (m.linearZ, r, j), d.linearZ[static_cast<size_t> (r)][static_cast<size_t> (j)], zs, "linearZ");
            for (int j = 0; j < K; ++j)
                expectNear (at (m.stepMap, r, j), d.portRows[static_cast<size_t> (r)][static_cast<size_t> (j)], ps, "port row");
            expectNear (m.stepConst[static_cast<size_t> (r)], d.portConst[static_cast<size_t> (r)],
                        std::max (1.0, std::abs (d.portConst[static_cast<size_t> (r)])), "port constant");
            EXPECT_NEAR (m.sensitivity[static_cast<size_t> (r)], d.sensitivity[static_cast<size_t> (r)], 1e-9 * zs) << "sensitivity";
        }
        for (int r = nP; r < nE; ++r)
            for (int j = 0; j < K; ++j)
                EXPECT_EQ (at (m.stepMap, r, j), 0.0) << "padding row";
        for (int r = 0; r < R; ++r)
        {
            for (int j = 0; j < K; ++j)
                expectNear (at (m.stepMap, nE + r, j), d.rows[static_cast<size_t> (r)][static_cast<size_t> (j)], rs, "history/output row");
            expectNear (m.stepConst[static_cast<size_t> (nE + r)], d.rowConst[static_cast<size_t> (r)],
                        std::max (1.0, std::abs (d.rowConst[static_cast<size_t> (r)])), "history/output constant");
        }
        // Every window holds its operating point.
        for (int j = 0; j < nP; ++j)
        {
            EXPECT_LE (m.lo[static_cast<size_t> (j)], m.opVoltages[static_cast<size_t> (j)]) << c.portName (j);
            EXPECT_GE (m.hi[static_cast<size_t> (j)], m.opVoltages[static_cast<size_t> (j)]) << c.portName (j);
        }
    }
}

// Builds x = [history; inputs] and checks a linear step's result against the
// tangent circuit: v = vOpen + Z (J (v - v0) + i0), then the outputs and the
// new history from the level's map with those currents. A step with stale
// rows forms those from the map with the same terms in the same order as the
// plain sum here, so they must agree to the bit.
void expectStepSolvesTangentCircuit (Circuit& c, const std::string& what)
{
    const bool stale = c.linear.staleRows;
    const auto& L = c.levels[0][0];
    const Circuit::Linear& m = c.linear;
    const size_t nP = static_cast<size_t> (c.portCount), nC = static_cast<size_t> (c.capCount);
    const size_t nO = static_cast<size_t> (c.outputCount);
    const size_t nI = static_cast<size_t> (c.sourceCount - c.firstInput), K = nC + nI;
    ASSERT_TRUE (c.linearStep (c.sources)) << what;
    // The history the step started from is now the previous one.
    std::vector<double> x (c.capHistoryPrev);
    for (size_t k = 0; k < nI; ++k)
        x.push_back (c.sources[static_cast<size_t> (c.firstInput) + k]);
    const std::vector<double>& v = m.voltages;
    std::vector<double> i (nP);
    for (size_t r = 0; r < nP; ++r)
    {
        i[r] = m.opCurrents[r];
        for (size_t k = 0; k < nP; ++k)
            i[r] += m.jacobian[r * nP + k] * (v[k] - m.opVoltages[k]);
    }
    for (size_t r = 0; r < nP; ++r)
    {
        double want = L.openConst[r];
        for (size_t k = 0; k < K; ++k)
            want += L.openRows[r * K + k] * x[k];
        for (size_t k = 0; k < nP; ++k)
            want += L.zRows[r * nP + k] * i[k];
        EXPECT_NEAR (v[r], want, 1e-9 * (1 + std::abs (want))) << what << " port " << r;
    }
    x.insert (x.end (), i.begin (), i.end ());
    for (size_t r = 0; r < nO + nC; ++r)
    {
        double want = L.outConst[r];
        for (size_t k = 0; k < K + nP; ++k)
            want += L.outRows[r * (K + nP) + k] * x[k];
        const double got = r < nO ? c.outputs[r] : c.capHistory[r - nO];
        EXPECT_NEAR (got, want, 1e-9 * (1 + std::abs (want))) << what << " row " << r;
        if (stale)
            EXPECT_EQ (got, want) << what << " row " << r << " (stale rows)";
    }
}

TEST (LinearStep, SolvesTheTangentCircuitWithFreshAndStaleRows)
{
    std::mt19937 random (7);
    for (const ModelCase& k : kModelCases)
    {
        SCOPED_TRACE (k.name);
        Circuit c = linfix::settled (k.text, 0.0);
        ASSERT_TRUE (c.linearize ());
        // A step from the DC point with the inputs at rest stays there.
        const std::vector<double> dcOutputs = c.outputs, dcPorts = c.portVoltages;
        ASSERT_TRUE (c.linearStep (c.sources));
        for (size_t o = 0; o < dcOutputs.size (); ++o)
            EXPECT_NEAR (c.outputs[o], dcOutputs[o], 1e-6) << "output " << o;
        for (size_t p = 0; p < dcPorts.size (); ++p)
            EXPECT_NEAR (c.linear.voltages[p], dcPorts[p], 1e-6) << c.portName (static_cast<int> (p));
        c.syncCaps ();
        for (double current : c.capCurrents)
            EXPECT_NEAR (current, 0.0, 1e-9);

        // Small excursions: every step solves the tangent circuit, whichever
        // rows compute it, and through repairs.
        for (int n = 0; n < 12; ++n)
        {
            if (n % 3 == 2)
                c.linear.staleRows = true;
            else if (c.linear.staleRows)
            {
                c.stepRows ();
                c.linear.staleRows = false;
            }
            for (int q = c.firstInput; q < c.sourceCount; ++q)
                c.sources[static_cast<size_t> (q)] = std::uniform_real_distribution<double> (-2e-3, 2e-3) (random);
            const std::vector<double> history = c.capHistory;
            const int64_t stepsBefore = c.linear.steps;
            expectStepSolvesTangentCircuit (c, "step " + std::to_string (n));
            EXPECT_EQ (c.linear.steps, stepsBefore + 1);
            EXPECT_EQ (c.capHistoryPrev, history);
            EXPECT_TRUE (c.historyValid);
            EXPECT_TRUE (c.capsStale);
        }
    }
}

// ---- Windows -----------------------------------------------------------------------

// A circuit of one device, with the linear vectors sized so that
// deviceWindow can be called on its own.
Circuit windowCircuit (const std::string& text, double sensitivity)
{
    Circuit c (Netlist::parse (text));
    c.build ();
    const auto n = static_cast<size_t> (c.portCount);
    c.linear.lo.assign (n, 0.0);
    c.linear.hi.assign (n, 0.0);
    c.linear.sensitivity.assign (n, sensitivity);
    return c;
}

// The error of the tangent of Is exp(v / nv) taken at v0, at v, times sigma.
double tangentError (double is, double nv, double v0, double v, double sigma)
{
    const double d = (v - v0) / nv;
    return sigma * is * std::exp (v0 / nv) * (std::expm1 (d) - d);
}

TEST (LinearWindows, JunctionWindowBoundsTheTangentError)
{
    const double is = 2.52e-9, nv = 1.752 * kVt;
    struct Case
    {
        double v0, sigma;
    };
    // o from about 1e-9 (conducting hard) through the Newton range to 1e5 (barely on).
    const Case cases[] = { { 0.7, 0.5 }, { 0.45, 0.5 }, { 0.3, 0.5 }, { 0.2, 1e-3 }, { 0.05, 0.2 }, { 0.0, 1.0 } };
    // At the layer's bound and at a circuit's own, looser one.
    for (const double tol : { dc::kLinTolerance, 10 * dc::kLinTolerance })
    {
        Circuit c = windowCircuit ("V1 a 0 1\nR1 a b 1k\nD1 b 0 dsi\n.model dsi d is=2.52n n=1.752\n", 0.5);
        c.setLinTolerance (tol);
        for (const Case& k : cases)
        {
            SCOPED_TRACE (testing::Message () << "bound " << tol << " v0 " << k.v0);
            c.linear.sensitivity[0] = k.sigma;
            const char* reason = "";
            const double v[] = { k.v0 };
            ASSERT_EQ (c.deviceWindow (c.devices[0], v, reason), 0);
            const double lo = c.linear.lo[0], hi = c.linear.hi[0];
            EXPECT_GE (hi - k.v0, 1e-4);
            EXPECT_GE (k.v0 - lo, 1e-4);
            // At each bound the error reaches the tolerance (unless the 1e-4 V floor holds it).
            if (hi - k.v0 > 1.0001e-4)
            {
                EXPECT_NEAR (tangentError (is, nv, k.v0, hi, k.sigma), tol, 2e-3 * tol) << "upper";
            }
            if (k.v0 - lo > 1.0001e-4 && lo > -1e29)
            {
                EXPECT_NEAR (tangentError (is, nv, k.v0, lo, k.sigma), tol, 2e-3 * tol) << "lower";
            }
        }
        // Far in reverse the reverse side has no bound.
        c.linear.sensitivity[0] = 1;
        const char* reason = "";
        const double reverse[] = { -5 };
        ASSERT_EQ (c.deviceWindow (c.devices[0], reverse, reason), 0);
        EXPECT_EQ (c.linear.lo[0], -1e30);
        EXPECT_GT (c.linear.hi[0], -5);
    }
}

// A circuit's own bound takes the slew parts' inner windows along, ends a linear model made
// at the old bound, and refuses a bound that is no bound.
TEST (LinearWindows, ACircuitsOwnBound)
{
    Circuit c = linfix::settled ("VIN in 0 0.1\nX1 in 0 out opamp 1meg 1e5 13.5 0.5\nRL out 0 10k\n");
    const Circuit::Device& slew = c.devices[0];
    ASSERT_EQ (slew.model.kind, Netlist::Model::SLEW);
    EXPECT_EQ (c.linTolerance, dc::kLinTolerance);
    const double inner = slew.k[1];
    c.portVoltages[static_cast<size_t> (c.comps[0].slewPort)] = 0;
    ASSERT_TRUE (c.linearize ());
    c.setLinTolerance (8 * dc::kLinTolerance);
    EXPECT_FALSE (c.linear.active);
    EXPECT_EQ (c.linTolerance, 8 * dc::kLinTolerance);
    EXPECT_NEAR (slew.k[1], 2 * inner, 1e-12 * inner) << "the inner half-width goes as the cube root";
    for (const double bad : { 0.0, -1e-4, std::nan (""), HUGE_VAL })
    {
        c.setLinTolerance (bad);
        EXPECT_EQ (c.linTolerance, 8 * dc::kLinTolerance) << bad;
    }
    c.setLinTolerance (dc::kLinTolerance);
    EXPECT_NEAR (slew.k[1], inner, 1e-12 * inner);
}

TEST (LinearWindows, DeviceRules)
{
    const double w = dc::kLinWindow;
    const double N = std::numeric_limits<double>::quiet_NaN ();
    const double U = 1e30;
    struct Case
    {
        const char* name;
        std::string text;
        size_t device;
        double sensitivity;
        std::vector<double> v;
        int code;
        const char* reason;
        std::vector<double> lo, hi;  // expected windows of all ports; NaN: not checked
    };
    // Op-amps: slew part (device 0, port 0), limiter (device 1, ports 1 and 2).
    const std::string opamp = "VIN in 0 0\nR1 in m 10k\nR2 m out 47k\nX1 0 m out opamp 1meg 1e5 13.5 0.5\n";
    const std::string comparator = "VIN in 0 0\nX1 in 0 out opamp 1meg 1e5 13.5 0.5\nRL out 0 10k\n";
    // The slew model: IS = (cpole x slew x 1e6) / gain, GM = 1e-3; r = IS / GM.
    const double cpole = 1e5 / (1e6 * 6.28318530717958 * 1000);
    const double r = (cpole * 0.5 * 1e6 / 1e5) / 1e-3;
    const double q = r * std::cbrt (3 * dc::kLinTolerance / (1000 * r));
    const std::string cmp = "B1 p m o 0 comparator\nVP p 0 1\nVM m 0 1\nRO o 0 1k\n";
    const Case cases[] = {
        { "mosfet off at both ends", "M1 d g 0 mn\nVD d 0 5\nVG g 0 0\n.model mn nmos vto=1\n", 0, 0.5, { 0.5, -4.5 }, 0, "",
          { -U, -U }, { 1, 1 } },
        { "pmos off at both ends", "M1 d g 0 mp\nVD d 0 -5\nVG g 0 0\n.model mp pmos vto=-1\n", 0, 0.5, { -0.5, 4.5 }, 0, "",
          { -1, -1 }, { U, U } },
        { "jfet cut off", "J1 d g 0 jn\nVD d 0 5\nVG g 0 0\n.model jn njf vto=-2 is=1e-14\n", 0, 0.5, { -3, -8 }, 0, "",
          { -U, -U }, { -2, -2 } },
        { "jfet conducting", "J1 d g 0 jn\nVD d 0 5\nVG g 0 0\n.model jn njf vto=-2 is=1e-14\n", 0, 0.5, { -1, -6 }, 0, "",
          { -1 - w, -6 - w }, { -1 + w, -6 + w } },
        { "ota without bias", "B1 nb 0 ip 0 out ota is=5e-16 gm=0.95\nRB nb 0 1k\nVIP ip 0 0\nRL out 0 1k\n", 0, 0.5,
          { -1, 0.01, 0 }, 0, "", { N, 0.01 - 0.1, -U }, { N, 0.01 + 0.1, U } },
        { "comparator with one input just above vcm", "B1 p m o 0 comparator vcm=3 vos=-2m\nVP p 0 3.3\nVM m 0 1\nRO o 0 1k\n", 0,
          10, { 3.14, 3.9, 0 }, 1, "comparator undecided", {}, {} },
        { "comparator with a small difference", cmp, 0, 0.5, { 1.005, 1, 0 }, 1, "comparator undecided", {}, {} },
        // Margin 8 VG at this sensitivity: half-windows of (0.5 - 8 VG) / 2.
        { "comparator sinking", cmp, 0, 0.5, { 1, 1.5, 0.2 }, 0, "", { 1 - 0.248, 1.5 - 0.248, 0.2 - w },
          { 1 + 0.248, 1.5 + 0.248, 0.2 + w } },
        { "comparator off", cmp, 0, 0.5, { 1.5, 1, 0.2 }, 0, "", { 1.5 - 0.248, 1 - 0.248, -U }, { 1.5 + 0.248, 1 + 0.248, U } },
        // The limiter: gain 1e5, VSAT 13.5, linear while 1e5 |v| < 12.
        { "limiter in its linear range", opamp, 1, 0.5, { 0, 1e-5, 1.0 }, 0, "", { N, -12e-5, -U }, { N, 12e-5, U } },
        { "limiter in its knee", opamp, 1, 0.5, { 0, 13.2e-5, 1.0 }, 0, "", { N, N, -U }, { N, N, U } },
        { "limiter clipping", opamp, 1, 0.5, { 0, -15e-5, 1.0 }, 1, "limiter knee", {}, {} },
        { "limiter deep in clipping", opamp, 1, 0.5, { 0, 30e-5, 1.0 }, 0, "", { N, N, -U }, { N, N, U } },
        { "comparator's limiter in its knee", comparator, 1, 0.5, { 0, 13.2e-5, 1.0 }, 1, "limiter knee", {}, {} },
        { "slew at full rate", opamp, 0, 0.5, { 20 * r, 0, 0 }, 0, "", { 10 * r, N, N }, { U, N, N } },
        { "slew at full rate, negative", opamp, 0, 0.5, { -20 * r, 0, 0 }, 0, "", { -U, N, N }, { -10 * r, N, N } },
        { "slew at rest", opamp, 0, 0.5, { 0.5 * q, 0, 0 }, 0, "", { -q, N, N }, { q, N, N } },
        { "slewing op-amp with a window", opamp, 0, 0.5, { 2 * r, 0, 0 }, 0, "", {}, {} },
        { "slewing op-amp too sensitive for a window", opamp, 0, 1e8, { 2 * r, 0, 0 }, 1, "op-amp slewing", {}, {} },
        { "comparator slewing", comparator, 0, 0.5, { 2 * r, 0, 0 }, 2, "comparator slewing", {}, {} },
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE (k.name);
        Circuit c = windowCircuit (k.text, k.sensitivity);
        ASSERT_EQ (static_cast<size_t> (c.portCount), k.v.size ());
        ASSERT_LT (k.device, c.devices.size ());
        const Circuit::Device& d = c.devices[k.device];
        const char* reason = "";
        EXPECT_EQ (c.deviceWindow (d, k.v.data (), reason), k.code);
        EXPECT_STREQ (reason, k.reason);
        if (k.code != 0)
            continue;
        for (int j = d.port; j < d.port + d.ports; ++j)
        {
            const auto p = static_cast<size_t> (j);
            EXPECT_LE (c.linear.lo[p], k.v[p]) << "port " << j;
            EXPECT_GE (c.linear.hi[p], k.v[p]) << "port " << j;
            if (p < k.lo.size () && ! std::isnan (k.lo[p]))
            {
                EXPECT_NEAR (c.linear.lo[p], k.lo[p], 1e-12 * std::max (1.0, std::abs (k.lo[p]))) << "lo " << j;
            }
            if (p < k.hi.size () && ! std::isnan (k.hi[p]))
            {
                EXPECT_NEAR (c.linear.hi[p], k.hi[p], 1e-12 * std::max (1.0, std::abs (k.hi[p]))) << "hi " << j;
            }
        }
    }
}

// The exponentials a device evaluation took change no window: at the
// evaluation's own voltages (exponents inside the plain range of the limited
// exponential, below it where the evaluation takes none, above it where the
// window caps its own) and at other voltages, whose exponents must not be
// taken for the evaluation's, a junction's window is bit for bit the one
// formed without them.
TEST (LinearWindows, WindowsReuseOnlyTheExponentialsOfTheirOwnVoltages)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<std::vector<double>> voltages;
    };
    const Case cases[] = {
        { "diode", "V1 a 0 1\nR1 a b 1k\nD1 b 0 dsi\n.model dsi d is=2.52n n=1.752\n",
          { { 0.7 }, { 0.31 }, { 0.0 }, { -0.05 }, { -5 }, { 4 } } },
        { "npn", "VC c 0 5\nVB b 0 0.6\nQ1 c b 0 qn\n.model qn npn is=1.1e-14 bf=350 br=6 nf=1 nr=1 vaf=110 ise=1e-14 ne=1.5\n",
          { { 0.65, -4.4 }, { 0.3, 0.2 }, { -0.01, -1.5 }, { 0.62, 0.61 }, { 2.5, -0.5 } } },
        { "pnp", "VC c 0 -5\nVB b 0 -0.6\nQ1 c b 0 qp\n.model qp pnp is=1.2e-14 bf=370 br=6 nf=1 nr=1.1 vaf=90\n",
          { { -0.66, 4.3 }, { -0.2, -0.1 }, { 0.4, 1.2 } } },
        { "ota", "B1 nb 0 ip 0 out ota is=5e-16 gm=0.95\nRB nb 0 1k\nVIP ip 0 0\nRL out 0 1k\n",
          { { 0.55, 0.01, 0 }, { 0.2, -0.03, 1 }, { -1.5, 0, 0 } } },
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE (k.name);
        Circuit c = windowCircuit (k.text, 0.5);
        const Circuit::Device& d = c.devices[0];
        const auto n = static_cast<size_t> (c.portCount);
        std::vector<double> i (n), J (n * n);
        auto window = [&] (const std::vector<double>& v, const Circuit::JunctionExps* taken) {
            const char* reason = "";
            EXPECT_EQ (c.deviceWindow (d, v.data (), reason, taken), 0);
            std::vector<double> bounds;
            for (int j = d.port; j < d.port + d.ports; ++j)
            {
                bounds.push_back (c.linear.lo[static_cast<size_t> (j)]);
                bounds.push_back (c.linear.hi[static_cast<size_t> (j)]);
            }
            return bounds;
        };
        for (const auto& at : k.voltages)
            for (const auto& v : k.voltages)
            {
                SCOPED_TRACE (testing::Message () << "evaluated at " << at[0] << ", window at " << v[0]);
                ASSERT_EQ (v.size (), n);
                Circuit::JunctionExps taken;
                c.deviceEval (d, at.data (), i.data (), J.data (), taken);
                const std::vector<double> plain = window (v, nullptr);
                const std::vector<double> reused = window (v, &taken);
                for (size_t b = 0; b < plain.size (); ++b)
                    EXPECT_EQ (std::bit_cast<uint64_t> (reused[b]), std::bit_cast<uint64_t> (plain[b])) << "bound " << b;
            }
    }
}

// A comparator's slew input far enough from its threshold: a one-sided window
// that never reaches within three linear ranges of the threshold, inside which
// the tangent of IS tanh (v / r) stays within the tolerance, and no narrower
// than it must be; nearer, or too sensitive for any window, refused for now.
TEST (LinearWindows, ComparatorSlewWindowBoundsTheTangentError)
{
    Circuit c = windowCircuit ("VIN in 0 0\nX1 in 0 out opamp 1meg 1e5 13.5 0.5\nRL out 0 10k\n", 1);
    ASSERT_EQ (c.comparatorCount, 1);
    const Circuit::Device& slew = c.devices[0];
    const double is = slew.model.IS, r = slew.model.IS / slew.model.GM;
    const double tol = dc::kLinTolerance;
    // The tangent's error at v, taken at v0, times sigma, in long double.
    auto error = [&] (double v0, double v, double sigma) {
        const long double y0 = v0 / r, y = v / r;
        const long double t0 = std::tanh (y0);
        return static_cast<double> (sigma * is * std::fabs (std::tanh (y) - t0 - (1 - t0 * t0) * (y - y0)));
    };
    struct Case
    {
        double y, sigma;
        int code;
    };
    const Case cases[] = {
        { 9.9, 1e4, 0 }, { 8, 1e6, 0 }, { 5, 1e4, 0 }, { 5, 1e7, 0 }, { 3.5, 1e5, 0 }, { -4, 1e4, 0 }, { -7, 1e6, 0 },
        { 3.001, 1e9, 2 }, { 2.9, 1, 2 }, { -2.5, 1, 2 },
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE (testing::Message () << "y " << k.y << " sigma " << k.sigma);
        c.linear.sensitivity.assign (c.linear.sensitivity.size (), k.sigma);
        const double v[] = { k.y * r, 0, 0 };
        const char* reason = "";
        ASSERT_EQ (c.deviceWindow (slew, v, reason), k.code);
        if (k.code != 0)
        {
            EXPECT_STREQ (reason, "comparator slewing");
            continue;
        }
        const double lo = c.linear.lo[0], hi = c.linear.hi[0];
        const double inner = k.y > 0 ? lo : hi, outer = k.y > 0 ? hi : lo;
        EXPECT_GE (std::abs (inner), 3 * r * (1 - 1e-12)) << "the window reaches the threshold";
        EXPECT_LT (std::abs (inner), std::abs (v[0]) - 1e-4);
        EXPECT_LE (error (v[0], inner, k.sigma), tol * (1 + 1e-9)) << "inner side";
        if (std::abs (inner) > 3 * r * (1 + 1e-9))
            EXPECT_GT (error (v[0], inner, k.sigma), 0.5 * tol) << "inner side needlessly narrow";
        if (std::abs (outer) < 1e29)
        {
            EXPECT_GT (std::abs (outer), std::abs (v[0]));
            EXPECT_LE (error (v[0], outer, k.sigma), tol * (1 + 1e-9)) << "outer side";
            EXPECT_GT (error (v[0], outer, k.sigma), 0.5 * tol) << "outer side needlessly narrow";
        }
    }
}

// The comparator's windows (decided, its clamped inputs near VCM, both inputs
// held at VCM so that the offset decides, one input on its way to the hold):
// anywhere inside them the tangent of its output current over its inputs stays
// within the tolerance; between its states, or with an input just above VCM,
// it is refused.
TEST (LinearWindows, ComparatorWindowBoundsTheTangentError)
{
    const double tol = dc::kLinTolerance;
    struct Case
    {
        const char* name;
        double sigma, p, m;
        int code;
    };
    const Case cases[] = {
        { "decided", 10, 1.5, 1, 0 },
        { "decided with an input at vcm", 10, 3, 1, 0 },
        { "decided with an input above vcm", 10, 3.2, 2.4, 0 },
        { "decided just past its margin", 10, 1, 1.012, 0 },
        { "decided and very sensitive", 1e4, 1, 1.02, 0 },
        { "both inputs held", 10, 3.8, 3.9, 0 },
        { "both inputs held, very sensitive", 1e4, 4.2, 4.5, 0 },
        { "between its states", 10, 1, 1.005, 1 },
        { "one input approaching the hold", 10, 3.4, 3.9, 0 },
        { "one input nearer vcm", 10, 3.25, 3.9, 0 },
        { "one input just above vcm", 10, 3.14, 3.9, 1 },
        { "inputs short of the hold, very sensitive", 1e4, 3.8, 3.9, 0 },
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE (k.name);
        Circuit c = windowCircuit ("B1 p m o 0 comparator vcm=3 vos=-2m\nVP p 0 1\nVM m 0 1\nRO o 0 1k\n", k.sigma);
        const double v0[] = { k.p, k.m, 0.05 };
        const char* reason = "";
        ASSERT_EQ (c.deviceWindow (c.devices[0], v0, reason), k.code);
        if (k.code != 0)
        {
            EXPECT_STREQ (reason, "comparator undecided");
            continue;
        }
        double i0[3], J0[9];
        c.deviceCurrents (v0, i0, J0);
        const double lo[] = { c.linear.lo[0], c.linear.lo[1] };
        const double hi[] = { std::min (c.linear.hi[0], k.p + 1), std::min (c.linear.hi[1], k.m + 1) };
        ASSERT_LT (lo[0], k.p);
        ASSERT_LT (lo[1], k.m);
        double worst = 0;
        for (int a = 0; a <= 8; ++a)
            for (int b = 0; b <= 8; ++b)
            {
                const double v[] = { lo[0] + a * (hi[0] - lo[0]) / 8, lo[1] + b * (hi[1] - lo[1]) / 8, v0[2] };
                double i[3], J[9];
                c.deviceCurrents (v, i, J);
                const double tangent = i0[2] + J0[6] * (v[0] - v0[0]) + J0[7] * (v[1] - v0[1]);
                worst = std::max (worst, k.sigma * std::abs (i[2] - tangent));
            }
        EXPECT_LE (worst, tol);
    }
}

TEST (LinearWindows, ConductingMosfetWindowFollowsItsCurvature)
{
    Circuit c = windowCircuit ("M1 d g 0 mn\nVD d 0 5\nVG g 0 3\n.model mn nmos vto=1 kp=20u lambda=0.02 w=100u l=10u\n", 0.3);
    const double v[] = { 3, -2 };
    const char* reason = "";
    ASSERT_EQ (c.deviceWindow (c.devices[0], v, reason), 0);
    const auto& m = c.devices[0].model;
    const double u0 = 2, u1 = -3;
    const double expected = std::clamp (
        std::sqrt (dc::kLinTolerance / ((1 + m.LAMBDA * (6 + 4 * (std::abs (u0) + std::abs (u1)) + 2 * std::abs (u0 - u1))) * m.BETA * 0.6)),
        1e-4, 0.5);
    EXPECT_NEAR (c.linear.hi[0] - 3, expected, 1e-12);
    EXPECT_NEAR (-2 - c.linear.lo[1], expected, 1e-12);
}

TEST (LinearModel, PortNames)
{
    Circuit c = linfix::make (kMixed);
    ASSERT_EQ (c.devices.size (), 3u);  // J1, M1, B1
    EXPECT_EQ (c.portName (0), "NJF#0.0");
    EXPECT_EQ (c.portName (1), "NJF#0.1");
    EXPECT_EQ (c.portName (3), "NMOS#1.1");
    EXPECT_EQ (c.portName (6), "OTA#2.2");
    EXPECT_EQ (c.portName (7), "?");
    EXPECT_EQ (c.portName (-1), "?");
    Circuit amp = linfix::make (linfix::kBjtAmp);
    EXPECT_EQ (amp.portName (1), "NPN#0.1");
}

// ---- Refusals ----------------------------------------------------------------------

TEST (LinearModel, RefusalsBackOffExponentially)
{
    // An op-amp whose limiter sits in its knee: refused with "limiter knee".
    Circuit c = linfix::settled (linfix::kOpAmpFilter, 0.0);
    const int limiter = c.devices[1].port;
    std::vector<int> waits;
    for (int n = 0; n < 12; ++n)
    {
        c.portVoltages[static_cast<size_t> (limiter)] = 15e-5;
        EXPECT_FALSE (c.linearize ());
        EXPECT_FALSE (c.linear.active);
        waits.push_back (c.linear.wait);
    }
    EXPECT_EQ (waits, (std::vector<int> { 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 4096, 4096 }));

    // A singular I - Z J: "lu", the same back-off. The limiter deep in
    // clipping has an output row of J that is exactly (0, 1); a port
    // impedance row (0, 0, 1) at its output cancels it.
    Circuit s = linfix::settled (linfix::kOpAmpFilter, 0.0);
    ASSERT_EQ (s.portCount, 3);
    s.portVoltages[1] = 1.0;
    auto& z = s.levels[0][0].zRows;
    z[6] = 0;
    z[7] = 0;
    z[8] = 1;
    EXPECT_FALSE (s.linearize ());
    EXPECT_FALSE (s.linear.active);
    EXPECT_EQ (s.linear.wait, 8);
    EXPECT_EQ (s.linear.backoff, 16);
}

TEST (LinearModel, AComparatorBetweenItsStatesWaitsTwoSteps)
{
    Circuit c = linfix::settled ("VIN in 0 0.1\nX1 in 0 out opamp 1meg 1e5 13.5 0.5\nRL out 0 10k\n");
    ASSERT_EQ (c.comparatorCount, 1);
    const Circuit::Comp& comp = c.comps[0];
    const double r = comp.slewCurrent / comp.slewGm;
    c.linear.backoff = 64;
    c.portVoltages[static_cast<size_t> (comp.slewPort)] = 3 * r;
    EXPECT_FALSE (c.linearize ());
    EXPECT_EQ (c.linear.wait, 2);
    EXPECT_EQ (c.linear.backoff, 64);
}

TEST (LinearModel, AComparatorFarFromItsThresholdIsLinearised)
{
    // Its slew input five linear ranges from the threshold: linear mode, with
    // the slew port's window ending above three ranges; at two ranges refused.
    for (const double y : { 5.0, -5.0, 2.0 })
    {
        SCOPED_TRACE (y);
        Circuit c = linfix::settled ("VIN in 0 0.1\nX1 in 0 out opamp 1meg 1e5 13.5 0.5\nRL out 0 10k\n");
        const Circuit::Comp& comp = c.comps[0];
        const double r = comp.slewCurrent / comp.slewGm;
        const auto p = static_cast<size_t> (comp.slewPort);
        c.portVoltages[p] = y * r;
        const bool on = c.linearize ();
        EXPECT_EQ (on, std::abs (y) > 3);
        if (! on)
        {
            EXPECT_EQ (c.linear.wait, 2);
            continue;
        }
        if (y > 0)
            EXPECT_GE (c.linear.lo[p], 3 * r * (1 - 1e-12));
        else
            EXPECT_LE (c.linear.hi[p], -3 * r * (1 - 1e-12));
    }
}

// ---- Linear stepping: windows and repairs --------------------------------------------

// A circuit in linear mode at its DC point.
Circuit linearAt (const char* text, double input = 0)
{
    Circuit c = linfix::settled (text, input);
    EXPECT_TRUE (c.linearize ());
    return c;
}

void setInputs (Circuit& c, double value)
{
    for (int k = c.firstInput; k < c.sourceCount; ++k)
        c.sources[static_cast<size_t> (k)] = value;
}

TEST (LinearStep, WithoutPortsEveryStepIsTakenAndMatchesNewton)
{
    const char* rc = ".input in\nVIN src 0 input in\nR1 src a 10k\nC1 a 0 100n\nR2 a b 10k\nC2 b 0 100n\n.output b b\n";
    Circuit lin = linfix::settled (rc, 0.0), ref = lin;
    ASSERT_EQ (lin.portCount, 0);
    ASSERT_TRUE (lin.linearize ());
    for (int n = 1; n <= 200; ++n)
    {
        const double u = n < 100 ? 1.0 : -0.5;
        setInputs (lin, u);
        setInputs (ref, u);
        ASSERT_TRUE (lin.linearStep (lin.sources));
        ASSERT_TRUE (ref.advance (0, ref.sources));
        ASSERT_NEAR (lin.outputs[0], ref.outputs[0], 1e-12);
    }
}

TEST (LinearStep, APortAtItsWindowBoundIsInside)
{
    Circuit c = linearAt (linfix::kClipper, 0.0);
    setInputs (c, 0.05);
    Circuit probe = c;
    ASSERT_TRUE (probe.linearStep (probe.sources));
    const double v = probe.linear.voltages[0];
    // The same step with the window's upper bound exactly at v, then just below it.
    Circuit exact = c;
    exact.linear.hi[0] = v;
    ASSERT_TRUE (exact.linearStep (exact.sources));
    EXPECT_EQ (exact.linear.updates, 0);
    EXPECT_EQ (exact.linear.voltages[0], v);
    Circuit below = c;
    below.linear.hi[0] = std::nextafter (v, -1.0);
    ASSERT_TRUE (below.linearStep (below.sources));
    EXPECT_EQ (below.linear.updates, 1);
}

// The window test of circuits with eight ports or more, which takes them four at
// a time where the processor has AVX, then in a pair, then one: each port's
// bound exactly at its voltage is inside, one step below it is out (a repair).
TEST (LinearStep, EveryPortOfALargeCircuitIsTested)
{
    for (const int diodes : { 9, 10 })
    {
        std::string netlist = ".input in\nVIN src 0 input in\n.model dx d is=1e-14\nC1 a0 0 1n\n";
        for (int k = 0; k < diodes; ++k)
            netlist += "R" + std::to_string (k) + " src a" + std::to_string (k) + " " + std::to_string (1 + k) + "k\nD"
                       + std::to_string (k) + " a" + std::to_string (k) + " 0 dx\n";
        Circuit c = linearAt (netlist.c_str (), 0.3);
        ASSERT_EQ (c.portCount, diodes);
        setInputs (c, 0.301);
        Circuit probe = c;
        ASSERT_TRUE (probe.linearStep (probe.sources));
        for (int p = 0; p < diodes; ++p)
        {
            SCOPED_TRACE (testing::Message () << diodes << " ports, port " << p);
            const auto q = static_cast<size_t> (p);
            const double v = probe.linear.voltages[q];
            Circuit exact = c;
            exact.linear.hi[q] = v;
            ASSERT_TRUE (exact.linearStep (exact.sources));
            EXPECT_EQ (exact.linear.updates, 0);
            Circuit below = c;
            below.linear.hi[q] = std::nextafter (v, -1.0);
            ASSERT_TRUE (below.linearStep (below.sources));
            EXPECT_EQ (below.linear.updates, 1);
            Circuit above = c;
            above.linear.lo[q] = std::nextafter (v, 1.0);
            ASSERT_TRUE (above.linearStep (above.sources));
            EXPECT_EQ (above.linear.updates, 1);
        }
    }
}

TEST (LinearStep, ADeviceOutsideItsWindowIsRelinearisedInPlace)
{
    Circuit c = linearAt (linfix::kBjtAmp, 0.0);
    // Both junctions of the transistor leave their windows: the device is
    // relinearised once, and the step matches the tangent circuit after it.
    c.linear.lo[0] = c.linear.hi[0] = c.linear.opVoltages[0] + 0.5;
    c.linear.lo[1] = c.linear.hi[1] = c.linear.opVoltages[1] + 0.5;
    setInputs (c, 1e-3);
    const double activity = c.linear.activity;
    expectStepSolvesTangentCircuit (c, "after the repair");
    EXPECT_EQ (c.linear.updates, 1);
    EXPECT_DOUBLE_EQ (c.linear.activity, (activity + 0.03125) * 0.96875);
    EXPECT_EQ (c.linear.relinDevices, (std::vector<int> { 0 }));
    EXPECT_LE (c.linear.lo[0], c.linear.voltages[0]);
    EXPECT_GE (c.linear.hi[0], c.linear.voltages[0]);
}

TEST (LinearStep, RunawayAndUnrepairablePortsEndLinearMode)
{
    // A port beyond 10 kV ends linear mode at once, without repair.
    {
        Circuit c = linearAt (linfix::kClipper, 0.0);
        setInputs (c, 1e9);
        const std::vector<double> history = c.capHistory, outputs = c.outputs;
        EXPECT_FALSE (c.linearStep (c.sources));
        EXPECT_EQ (c.linear.exitPort, 0);
        EXPECT_EQ (c.linear.updates, 0);
        EXPECT_EQ (c.capHistory, history);
        EXPECT_EQ (c.outputs, outputs);
    }
    // Five devices outside at once: no repair, the first port ends it.
    {
        const char* five = ".input in\nVIN src 0 input in\n"
                           "R1 src a1 1k\nD1 a1 0 dx\nR2 src a2 1k\nD2 a2 0 dx\nR3 src a3 1k\nD3 a3 0 dx\n"
                           "R4 src a4 1k\nD4 a4 0 dx\nR5 src a5 1k\nD5 a5 0 dx\nC1 a1 0 1n\n.model dx d is=1e-14\n";
        Circuit c = linearAt (five, 0.3);
        for (int j = 0; j < 5; ++j)
            c.linear.hi[static_cast<size_t> (j)] = c.linear.opVoltages[static_cast<size_t> (j)] + 1e-6;
        setInputs (c, 0.31);
        EXPECT_FALSE (c.linearStep (c.sources));
        EXPECT_EQ (c.linear.exitPort, 0);
        EXPECT_EQ (c.linear.updates, 0);
        // Four are repaired.
        Circuit four = linearAt (five, 0.3);
        for (int j = 1; j < 5; ++j)
            four.linear.hi[static_cast<size_t> (j)] = four.linear.opVoltages[static_cast<size_t> (j)] + 1e-6;
        setInputs (four, 0.31);
        EXPECT_TRUE (four.linearStep (four.sources));
        EXPECT_EQ (four.linear.updates, 4);
    }
}

TEST (LinearStep, ARefusedRepairRestoresTheDevicesWindow)
{
    // A CMOS inverter at its switching point: a gate jump of 0.6 V is a
    // "channel step" for the MOSFET that must follow it.
    const char* inverter = ".input in\nVDD vdd 0 5\nVIN in 0 input in\nM1 o in 0 mn\nM2 o in vdd mp\nRL o 0 1meg\nCO o 0 10p\n"
                           ".model mn nmos vto=1 kp=20u lambda=0.03 w=100u l=6u\n"
                           ".model mp pmos vto=-1 kp=8u lambda=0.03 w=250u l=6u\n";
    Circuit c = linearAt (inverter, 2.5);
    const std::vector<double> lo = c.linear.lo, hi = c.linear.hi;
    setInputs (c, 3.1);
    EXPECT_FALSE (c.linearStep (c.sources));
    EXPECT_EQ (c.linear.updates, 0);
    EXPECT_EQ (c.linear.lo, lo);
    EXPECT_EQ (c.linear.hi, hi);
    EXPECT_EQ (c.linear.exitPort, 0);
}

TEST (LinearStep, RepairRoundsEndLinearMode)
{
    // Diodes behind 1k, linearised at 0.4 V in and driven to 0.7 V: each
    // repair is one Newton step on a diode (about 0.38, 0.60, 0.56, 0.53 V),
    // each landing outside the window of the tangent before. One device that
    // escapes the second round again alone takes a third; two that escape
    // together take two rounds each. Either way the devices keep their
    // repairs and the circuit has not advanced.
    const std::string diode = ".input in\nVIN src 0 input in\nR1 src a 1k\nD1 a 0 dsi\n.model dsi d is=2.52n n=1.752\n";
    const struct
    {
        std::string netlist;
        int64_t updates;
    } cases[] = {
        { diode, 3 },
        { diode + "R2 src b 1k\nD2 b 0 dsi\n", 4 },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.netlist);
        Circuit c = linearAt (k.netlist.c_str (), 0.4);
        setInputs (c, 0.7);
        EXPECT_FALSE (c.linearStep (c.sources));
        EXPECT_EQ (c.linear.exitPort, 0);
        EXPECT_EQ (c.linear.updates, k.updates);
        EXPECT_GT (c.linear.opVoltages[0], 0.5);
        EXPECT_EQ (c.linear.steps, 0);
    }
}

// ---- Stale rows, refresh, leaving ----------------------------------------------------

TEST (LinearStep, RowsGoStaleWithActivityAndFreshAgain)
{
    Circuit c = linearAt (linfix::kBjtAmp, 0.0);
    const double be = c.linear.breakEven;
    ASSERT_GT (be, 0);
    c.linear.activity = 1.3 * be / 0.96875;
    setInputs (c, 1e-4);
    ASSERT_TRUE (c.linearStep (c.sources));
    EXPECT_TRUE (c.linear.staleRows);
    // While stale, a repair leaves the history and output rows alone.
    const ColMat before = c.linear.stepMap;
    const std::vector<double> constBefore = c.linear.stepConst;
    c.linear.lo[0] = c.linear.hi[0] = c.linear.voltages[0] + 1e-3;
    setInputs (c, 2e-4);
    ASSERT_TRUE (c.linearStep (c.sources));
    ASSERT_EQ (c.linear.updates, 1);
    const int nE = c.linear.historyRow;
    for (int col = 0; col < before.cols; ++col)
        for (int r = nE; r < before.rows; ++r)
            ASSERT_EQ (at (c.linear.stepMap, r, col), at (before, r, col));
    for (size_t r = static_cast<size_t> (nE); r < constBefore.size (); ++r)
        ASSERT_EQ (c.linear.stepConst[r], constBefore[r]);
    // Activity dies away: the rows are rebuilt and equal the direct computation.
    c.linear.activity = 0.4 * be / 0.96875;
    ASSERT_TRUE (c.linearStep (c.sources));
    EXPECT_FALSE (c.linear.staleRows);
    const Direct d = direct (c);
    const double rs = scaleOf (d.rows);
    for (size_t r = 0; r < d.rows.size (); ++r)
    {
        for (int col = 0; col < before.cols; ++col)
            EXPECT_NEAR (at (c.linear.stepMap, nE + static_cast<int> (r), col), d.rows[r][static_cast<size_t> (col)], 1e-9 * rs);
        EXPECT_NEAR (c.linear.stepConst[static_cast<size_t> (nE) + r], d.rowConst[r], 1e-9 * std::max (1.0, std::abs (d.rowConst[r])));
    }
}

TEST (LinearStep, ActivityDecaysToZero)
{
    // Decayed below the smallest normal double, the activity is zero: it
    // would otherwise stay subnormal for ever (0.96875 times the smallest
    // subnormals rounds back to them) and slow every step.
    Circuit c = linearAt (linfix::kClipper, 0.0);
    c.linear.activity = 1e-300;
    ASSERT_TRUE (c.linearStep (c.sources));
    EXPECT_DOUBLE_EQ (c.linear.activity, 1e-300 * 0.96875);
    c.linear.activity = std::numeric_limits<double>::min ();
    ASSERT_TRUE (c.linearStep (c.sources));
    EXPECT_EQ (c.linear.activity, 0.0);
    c.linear.activity = std::numeric_limits<double>::denorm_min () * 16;
    ASSERT_TRUE (c.linearStep (c.sources));
    EXPECT_EQ (c.linear.activity, 0.0);
}

// The tangent ahead of the motion is measured per circuit: after its wait
// a test takes the standing setting and the other one in alternate slices,
// and the other stands from then on only when it relinearised less than 95 %
// as often; the wait starts again at 1024 linear samples after a change and
// doubles (to 32768 at most) after a test that changes nothing. Circuits with
// a comparator device never take it.
TEST (LinearStep, TheTangentAheadStandsOnlyWhereItRelinearisesLess)
{
    // On this transistor stage's 6 kHz sine the tangent ahead relinearises
    // more often than the tangent at the voltages: standing, it gives way
    // after the first test; not standing, it is never kept.
    for (const bool startOn : { false, true })
    {
        SCOPED_TRACE (startOn ? "standing at first" : "not standing at first");
        Circuit c = linearAt (linfix::kBjtAmp, 0.0);
        ASSERT_TRUE (c.linear.aheadAllowed);
        c.linear.aheadOn = startOn;
        c.linear.aheadNow = startOn;
        int tests = 0, changes = 0;
        int64_t wait = c.linear.aheadWait;
        for (int n = 1; n <= 20000 && tests < 4; ++n)
        {
            setInputs (c, linfix::sine (0.1, 6000, n, 96000));
            const bool testing = c.linear.aheadTesting, on = c.linear.aheadOn;
            ASSERT_TRUE (c.linearStep (c.sources)) << "sample " << n;
            EXPECT_EQ (c.linear.aheadNow, c.linear.aheadOn != c.linear.aheadTrying);
            if (! testing || c.linear.aheadTesting)
                continue;
            tests += 1;
            const int64_t standing = c.linear.aheadStanding, tried = c.linear.aheadTried;
            SCOPED_TRACE (testing::Message () << "test " << tests << ": standing " << standing << ", tried " << tried);
            const bool change = static_cast<double> (tried) < 0.95 * static_cast<double> (standing);
            changes += change;
            EXPECT_EQ (c.linear.aheadOn, on != change);
            EXPECT_EQ (c.linear.aheadWait, change ? 1024 : std::min<int64_t> (2 * wait, 32768));
            EXPECT_EQ (c.linear.aheadLeft, c.linear.aheadWait);
            EXPECT_GT (standing + tried, 0);
            wait = c.linear.aheadWait;
        }
        EXPECT_EQ (tests, 4);
        EXPECT_EQ (changes, startOn ? 1 : 0);
        EXPECT_FALSE (c.linear.aheadOn);
    }

    const Circuit withComparator
        = linfix::make (".input in\nVIN a 0 input in\nR1 a 0 1k\nR2 b 0 1k\nR3 c 0 1k\nR4 d 0 1k\nB1 a b c d comparator\n");
    EXPECT_FALSE (withComparator.linear.aheadAllowed);
}

TEST (LinearStep, RefreshAfterManyUpdates)
{
    Circuit c = linearAt (linfix::kBjtAmp, 0.0);
    setInputs (c, 1e-3);
    ASSERT_TRUE (c.linearStep (c.sources));
    c.linear.updates = dc::kRelinRefresh;
    ASSERT_TRUE (c.linearStep (c.sources));
    EXPECT_TRUE (c.linear.active);
    EXPECT_EQ (c.linear.updates, 0);
    EXPECT_EQ (c.linear.steps, 0);
    EXPECT_EQ (c.linear.opVoltages, c.linear.voltages);
    EXPECT_EQ (c.portVoltages, c.linear.voltages);

    // A refused refresh: the step is taken, linear mode ends, wait and
    // back-off stay as they were.
    Circuit r = linearAt (linfix::kOpAmpFilter, 0.0);
    setInputs (r, 1e-3);
    ASSERT_TRUE (r.linearStep (r.sources));
    r.linear.updates = dc::kRelinRefresh;
    r.linear.wait = 3;
    r.linear.backoff = 64;
    // A limiter whose knee lies under its input: the new model is refused.
    r.devices[1].model.VSAT = 1e5 * std::abs (r.linear.voltages[1]) - 1;
    const std::vector<double> history = r.capHistory;
    EXPECT_TRUE (r.linearStep (r.sources));
    EXPECT_FALSE (r.linear.active);
    EXPECT_EQ (r.linear.wait, 3);
    EXPECT_EQ (r.linear.backoff, 64);
    EXPECT_NE (r.capHistory, history);
}

TEST (LinearStep, LeavingSetsTheWait)
{
    struct Case
    {
        int64_t steps;
        int exit;  // 0: a plain port; 1: the comparator's slew port; 2: its limiter output
        int wait, backoff;
    };
    const Case cases[] = {
        { dc::kLinPays, 0, 32, 64 }, { dc::kLinPays + 1, 0, 1, 8 }, { 3, 1, 4, 8 }, { 3, 2, 32, 64 },
    };
    const char* comparator = "VIN in 0 0.1\nX1 in 0 out opamp 1meg 1e5 13.5 0.5\nRL out 0 10k\nD1 0 out dx\n.model dx d is=1e-14\n";
    for (const Case& k : cases)
    {
        Circuit c = linfix::settled (comparator);
        ASSERT_EQ (c.comparatorCount, 1);
        // In saturation the limiter's leak keeps the slew part conducting a
        // little; at rest it takes a window.
        c.portVoltages[static_cast<size_t> (c.comps[0].slewPort)] = 0;
        ASSERT_TRUE (c.linearize ());
        c.linear.steps = k.steps;
        c.linear.backoff = 32;
        c.linear.exitPort = k.exit == 0 ? c.devices[2].port : k.exit == 1 ? c.comps[0].slewPort : c.comps[0].outPort + 1;
        c.leaveLinear ();
        EXPECT_FALSE (c.linear.active);
        EXPECT_EQ (c.linear.wait, k.wait) << k.steps << " " << k.exit;
        EXPECT_EQ (c.linear.backoff, k.backoff) << k.steps << " " << k.exit;
        EXPECT_EQ (c.linear.exitPort, -1);
    }
}

// ---- Allocations ------------------------------------------------------------------

TEST (LinearStep, NothingIsAllocatedInSteadyState)
{
    // Quiet stretches and bursts: linear steps with and without repairs,
    // stale and fresh rows, periodic refreshes, leaving and entering again.
    struct Case
    {
        const char* name;
        const char* text;
        double quiet, loud, frequency;
    };
    const Case cases[] = {
        { "bjt", linfix::kBjtAmp, 0.01, 0.4, 1000 },
        { "opamp", linfix::kOpAmpFilter, 0.2, 6, 2000 },
        { "clipper", linfix::kClipper, 0.1, 5, 200 },
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE (k.name);
        Circuit c = linfix::settled (k.text, 0.0);
        struct Seen
        {
            int linear = 0, exits = 0, entries = 0, refreshes = 0, stale = 0;
            int64_t updates = 0;
        };
        auto pass = [&] (Seen& seen) {
            for (int n = 1; n <= 4800; ++n)
            {
                const double a = (n / 600) % 2 ? k.loud : k.quiet;
                c.sources[static_cast<size_t> (c.firstInput)] = linfix::sine (a, k.frequency, n, 96000);
                const bool was = c.linear.active;
                const int64_t updates = c.linear.updates;
                if (was && n % 97 == 0)
                    c.linear.updates = std::max<int64_t> (c.linear.updates, dc::kRelinRefresh - 1);
                ASSERT_TRUE (c.step ());
                seen.linear += was && c.linear.active;
                seen.exits += was && ! c.linear.active;
                seen.entries += ! was && c.linear.active;
                seen.refreshes += was && c.linear.active && c.linear.steps == 0;
                seen.stale += c.linear.staleRows;
                if (c.linear.active && c.linear.updates > updates)
                    seen.updates += c.linear.updates - updates;
            }
        };
        Seen warm, counted;
        pass (warm);
        allocations = 0;
        counting = true;
        pass (counted);
        counting = false;
        EXPECT_EQ (allocations.load (), 0);
        EXPECT_GT (counted.linear, 500);
        EXPECT_GT (counted.refreshes, 0);
        EXPECT_GT (counted.updates, 0);
        if (std::string (k.name) != "clipper")
        {
            EXPECT_GT (counted.exits, 0);
            EXPECT_GT (counted.entries, 0);
        }
    }
}

} // namespace
