// The linear state-space model of a circuit frozen at its operating point:
// every device replaced by its tangent, folded into the full-size trapezoidal
// level, giving one matrix that maps [capacitor history; inputs] to the port
// voltages, the new history and the outputs; and the validity window of every
// port, inside which the tangent of its device is accurate to linTolerance
// in the weighted port-voltage measure of the Newton test. A comparator is
// linearised while its slew input stays at least kComparatorFloor linear
// ranges from its threshold (its slew port's window ends there); nearer, it
// is refused for now and its switch is left to step control's Newton samples.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "circuit/circuit.h"
#include "circuit/lu.h"
#include "circuit/settings.h"
#include "circuit/solver_detail.h"

namespace do909::circuit {

namespace {

constexpr double kUnbounded = 1e30;
constexpr double kMinHalfWidth = 1e-4;   // no junction window is narrower on either side
constexpr double kOtaScale = 0.051728372;           // 2 Vt, the OTA's tanh scale
constexpr double kOtaCurvature = 0.0026758244697703843;  // 4 Vt^2

using Model = Netlist::Model;
using solver::kClampWidth;
using solver::kLimKnee;

// The solution of e^t - 1 - t = o on the side of t by Halley's method from
// t, at most 12 steps, stopping once |f| was below 1e-6 o. Each step takes
// e^t - 1 once, for the function and both its derivatives (e, e + 1).
double solveExcess (double t, double o)
{
    for (int k = 0; k < 12; ++k)
    {
        const double e = std::expm1 (t);
        const double f = e - t - o;
        t -= f * e / (e * e - 0.5 * f * (e + 1));
        if (std::abs (f) < 1e-6 * o)
            break;
    }
    return t;
}

// A comparator's slew input is linearised while it stays at least this many
// linear ranges from its threshold; nearer, the flip tests of step control
// take over on Newton samples.
constexpr double kComparatorFloor = 3;

// The two solutions t > 0 > u of e^t - 1 - t = o, as the junction window
// takes them: closed forms below 0.01, Newton's method or the fixed point
// above; u stays -(1 + o) from 20 on.
[[gnu::always_inline]] inline void excessRoots (double o, double& t, double& u)
{
    const double r = std::sqrt (2 * o);
    if (o < 0.01)
    {
        t = r * (1 - r / 6);
        u = -r * (1 + r / 6);
        return;
    }
    // Halley's method starts from the series of each root in r, three terms
    // (t = r (1 - r/6 + r^2/36), u the same in -r), or for u from -(1 + o)
    // once that lies nearer: a step fewer than from r and -(1 + o) alone.
    if (o < 3)
        t = solveExcess (r * (1 - r / 6 + r * r / 36), o);
    else
    {
        // Six rounds of the fixed point, ended early once a round gives
        // back its own input: every later round would too. A round whose
        // argument is the last one's gives back its input without a log1p
        // (o so large that t + o rounds to o).
        t = std::log1p (o);
        double last = o;
        for (int k = 0; k < 6; ++k)
        {
            const double x = t + o;
            if (x == last)
                break;
            const double next = std::log1p (x);
            if (next == t)
                break;
            t = next;
            last = x;
        }
    }
    u = -(1 + o);
    if (o < 1)
        u = solveExcess (-r * (1 + r / 6 + r * r / 36), o);
    else if (o < 20)
        u = solveExcess (u, o);
}

// The window of a comparator's slew device whose input lies y0 >= kComparatorFloor
// linear ranges from its threshold (in those ranges), within which its tangent
// at y0 stays within budget (in units of its rate current) of tanh: [below,
// above], never below the floor. Near the rate 1 - tanh y is 2 e^(-2y) to
// within e^(-2y) of itself, so the tangent's error is 2 e^(-2 y0) (e^d - 1 - d)
// with d = 2 (y0 - y), the junction's form; each side is then checked against
// the exact error and drawn in until it holds.
void slewWindow (double y0, double budget, double& below, double& above)
{
    const double c0 = std::cosh (y0);
    const double slope = 1 / (c0 * c0);
    // |tanh y0 - tanh y - slope (y0 - y)|, the difference of tanh taken free of
    // the cancellation near the rate (and as tanh y0 - 1 where tanh y is 1).
    auto excess = [&] (double y) {
        const double d = y < 20 ? std::sinh (y0 - y) / (c0 * std::cosh (y)) : -2 / (std::exp (2 * y0) + 1);
        return std::abs (d - slope * (y0 - y));
    };
    auto holding = [&] (double y) {
        for (int k = 0; k < 8 && excess (y) > budget; ++k)
            y = y0 + 0.9 * (y - y0);
        return excess (y) > budget ? y0 : y;
    };
    double t, u;
    excessRoots (budget / (2 * std::exp (-2 * y0)), t, u);
    below = std::max (kComparatorFloor, y0 - t / 2);
    if (excess (below) > budget)
        below = holding (below);
    above = u < -1e20 ? kUnbounded : holding (y0 - u / 2);
}

// The half-width of a comparator's input windows, taken alike on both inputs,
// within which the tangent of its sink current ISINK l (d) t (out), with the
// output inside kLinWindow, stays within budget (in units of the largest sink
// current): from the bounds of the logistic's slope (1/4 w) and curvature
// (0.0962 / w^2) and of the soft clamp's slope and curvature at the window's
// lower ends, where they are largest; drawn in until those ends give the same
// bound. Zero when none holds.
double cmpHalfWidth (const Model& model, double hv, double gv, double w, double budget)
{
    const double l1 = 0.25 / w;
    const double l2 = 0.0962 / (w * w);
    double half = 0;
    for (int k = 0; k < 8; ++k)
    {
        // The clamp's slope and curvature below each input's lower end.
        double slope = 0, curve = 0;
        for (const double x : { hv - half, gv - half })
        {
            const double u = std::exp (std::min (40.0, (model.VCM - x) / kClampWidth));
            slope += std::min (1.0, u);
            curve += std::min (0.25, u) / kClampWidth;
        }
        // (a half^2 + b half) bounds the error: the inputs' second order, and the
        // output's share of the inputs' slope.
        const double a = 0.5 * (l2 * slope * slope + l1 * curve);
        const double b = l1 * slope * kLinWindow / model.VSAT;
        const double next = 2 * budget / (b + std::sqrt (b * b + 4 * a * budget));
        if (next >= half && k > 0)
            return half;
        half = next;
    }
    return 0;
}

} // namespace

bool Circuit::linearize ()
{
    Linear& m = linear;
    const auto nP = static_cast<size_t> (portCount);

    if (kHist)
        histOf (name).relinearised["(linearize)"] += 1;

    // A refusal that grows the back-off.
    auto refuse = [&] (const char* reason) {
        if (kHist)
            histOf (name).noLinear[reason] += 1;
        m.wait = m.backoff;
        m.backoff = 2 * m.backoff < 4096 ? 2 * m.backoff : 4096;
        return false;
    };
    // A refusal that only waits two clean steps.
    auto refuseForNow = [&] (const char* reason) {
        if (kHist)
            histOf (name).noLinear[reason] += 1;
        m.wait = 2;
        return false;
    };

    // 1. A comparator near its threshold cannot be linearised yet; it is
    // told from the port voltages alone, before any device is evaluated.
    for (const Comp& c : comps)
    {
        if (! c.comparator)
            continue;
        const double r = c.slewCurrent / c.slewGm;
        const double x = std::abs (portVoltages[static_cast<size_t> (c.slewPort)]);
        if (kComparatorFloor * r > x && x >= solver::slewHalfWidth (r, linTolerance))
            return refuseForNow ("comparator slewing");
    }

    // 2. Currents and Jacobian at the operating point.
    m.opVoltages.assign (portVoltages.begin (), portVoltages.end ());
    m.opCurrents.assign (nP, 0.0);
    m.jacobian.assign (nP * nP, 0.0);
    deviceCurrents (m.opVoltages.data (), m.opCurrents.data (), m.jacobian.data ());
    m.lo.assign (nP, -kUnbounded);
    m.hi.assign (nP, kUnbounded);

    // 3. The model.
    if (! linearMatrices ())
        return refuse ("lu");

    // 4. The windows, device by device.
    m.updates = 0;
    for (const Device& device : devices)
    {
        const char* reason = "";
        const int code = deviceWindow (device, m.opVoltages.data (), reason);
        if (code == 1)
            return refuse (reason);
        if (code == 2)
            return refuseForNow (reason);
    }

    // 5. Linear mode is on.
    m.steps = 0;
    if (kHist)
        histOf (name).relinearised["(linearize ok)"] += 1;
    m.voltages.assign (portVoltages.begin (), portVoltages.end ());
    m.active = true;
    return true;
}

bool Circuit::linearMatrices ()
{
    Linear& m = linear;
    const Level& level = levels[0][0];
    const int nP = portCount;
    const int nC = capCount;
    const int nO = outputCount;
    const int nI = sourceCount - firstInput;
    const int K = nC + nI;
    const int R = nC + nO;
    const int nE = nP + (nP & 1);
    const auto n = static_cast<size_t> (nP);
    const double* Z = level.zRows.data ();
    const double* J = m.jacobian.data ();

    // 1. A = I - Z J over the device blocks of J.
    m.lu.assign (n * n, 0.0);
    for (size_t f = 0; f < n; ++f)
        m.lu[f * n + f] = 1;
    for (const Device& d : devices)
    {
        if (d.ports <= 0)
            continue;
        for (size_t f = 0; f < n; ++f)
            for (int j = d.port; j < d.port + d.ports; ++j)
            {
                const double z = Z[f * n + static_cast<size_t> (j)];
                if (z == 0)
                    continue;
                for (int k = d.port; k < d.port + d.ports; ++k)
                    m.lu[f * n + static_cast<size_t> (k)] -= z * J[static_cast<size_t> (j) * n + static_cast<size_t> (k)];
            }
    }

    // 2. Its factors.
    m.pivots.assign (n, 0);
    if (! luDecompose (m.lu.data (), nP, m.pivots.data ()))
        return false;
    luKeepColumns (m.lu.data (), nP, m.luColumns.data ());
    auto solve = [&] (double* b) { luSolveKept (m.lu.data (), m.luColumns.data (), nP, m.pivots.data (), b); };

    // 3. The port impedance of the tangent circuit, A^-1 Z.
    double* work = m.work.data ();
    m.linearZ.resize (nP, nP);
    for (int w = 0; w < nP; ++w)
    {
        for (size_t f = 0; f < n; ++f)
            work[f] = Z[f * n + static_cast<size_t> (w)];
        solve (work);
        double* column = m.linearZ.data.data () + static_cast<size_t> (w) * static_cast<size_t> (m.linearZ.stride);
        std::copy (work, work + nP, column);
    }

    // 4. The tangent currents' offsets.
    m.currentOffset.assign (n, 0.0);
    for (const Device& d : devices)
        for (int j = d.port; j < d.port + d.ports; ++j)
        {
            double c = m.opCurrents[static_cast<size_t> (j)];
            for (int k = d.port; k < d.port + d.ports; ++k)
                c -= J[static_cast<size_t> (j) * n + static_cast<size_t> (k)] * m.opVoltages[static_cast<size_t> (k)];
            m.currentOffset[static_cast<size_t> (j)] = c;
        }

    // 5. The shape of the step map.
    m.historyRow = nE;
    m.stepMap.resize (nE + R, K);
    m.stepConst.assign (static_cast<size_t> (m.stepMap.stride), 0.0);
    m.stepOut.assign (static_cast<size_t> (m.stepMap.stride), 0.0);

    // 6. The port rows: A^-1 openRows.
    for (int w = 0; w < K; ++w)
    {
        for (size_t f = 0; f < n; ++f)
            work[f] = level.openRows[f * static_cast<size_t> (K) + static_cast<size_t> (w)];
        solve (work);
        double* column = m.stepMap.data.data () + static_cast<size_t> (w) * static_cast<size_t> (m.stepMap.stride);
        std::copy (work, work + nP, column);
    }

    // 7. Their constants: A^-1 (openConst + Z c).
    for (size_t f = 0; f < n; ++f)
    {
        double t = level.openConst[f];
        for (size_t k = 0; k < n; ++k)
            t += Z[f * n + k] * m.currentOffset[k];
        work[f] = t;
    }
    solve (work);
    std::copy (work, work + nP, m.stepConst.begin ());

    // 8. The history and output rows.
    stepRows ();

    // 9. Where stale rows start to pay, counting no output that only watches:
    // per sample they cost the rows' product over the port currents and the
    // forming of their excitation (the history, inputs and the tangent's port
    // currents), per repair fresh rows cost the rows' share of the update.
    m.staleRows = false;
    const int costRows = R - watchOutputs;
    const double denominator = 4.0 * nP + 2.0 * costRows * (static_cast<double> (nP) + 2.0 * K);
    const double staleCost = costRows > 0 ? 2.0 * nP * costRows + 2.0 * (nP + K) : 0.0;
    m.breakEven = denominator > 0 ? staleCost / denominator : 0.0;

    // 10. How far a current error at each port moves the weighted port voltages.
    m.sensitivity.assign (n, 0.0);
    for (int j = 0; j < nP; ++j)
    {
        const double* column = m.linearZ.data.data () + static_cast<size_t> (j) * static_cast<size_t> (m.linearZ.stride);
        double s = 0;
        for (int l = 0; l < nP; ++l)
            s = std::max (s, std::abs (column[l]) * portScale[static_cast<size_t> (l)]);
        m.sensitivity[static_cast<size_t> (j)] = s;
    }
    return true;
}

void Circuit::stepRows (int firstRow)
{
    Linear& m = linear;
    const Level& level = levels[0][0];
    const int nP = portCount;
    const int nC = capCount;
    const int nO = outputCount;
    const int nI = sourceCount - firstInput;
    const int K = nC + nI;
    const int R = nC + nO;
    const auto n = static_cast<size_t> (nP);
    const auto k = static_cast<size_t> (K);
    const double* J = m.jacobian.data ();
    const ColMat& map = m.stepMap;
    const auto stride = static_cast<size_t> (map.stride);

    // 1. The tangent currents' offsets at the present tangents.
    m.currentOffset.assign (n, 0.0);
    for (const Device& d : devices)
        for (int j = d.port; j < d.port + d.ports; ++j)
        {
            double c = m.opCurrents[static_cast<size_t> (j)];
            for (int q = d.port; q < d.port + d.ports; ++q)
                c -= J[static_cast<size_t> (j) * n + static_cast<size_t> (q)] * m.opVoltages[static_cast<size_t> (q)];
            m.currentOffset[static_cast<size_t> (j)] = c;
        }

    // 2. The port currents per excitation entry: J times the port rows.
    m.currentGain.assign (n * k, 0.0);
    m.currentConst.assign (n, 0.0);
    for (const Device& d : devices)
        for (int i = d.port; i < d.port + d.ports; ++i)
        {
            double* gain = m.currentGain.data () + static_cast<size_t> (i) * k;
            for (int j = d.port; j < d.port + d.ports; ++j)
            {
                const double g = J[static_cast<size_t> (i) * n + static_cast<size_t> (j)];
                if (g == 0)
                    continue;
                for (size_t w = 0; w < k; ++w)
                    gain[w] += g * map.data[static_cast<size_t> (j) + w * stride];
                m.currentConst[static_cast<size_t> (i)] += g * m.stepConst[static_cast<size_t> (j)];
            }
            m.currentConst[static_cast<size_t> (i)] += m.currentOffset[static_cast<size_t> (i)];
        }

    // 3.-4. History and output rows: outRows with the currents substituted.
    if (firstRow == 0)
        m.currentMap.resize (R, nP);
    if (m.work.size () < k)
        m.work.assign (k, 0.0);
    double* work = m.work.data ();
    const size_t outCols = k + n;
    const auto cmStride = static_cast<size_t> (m.currentMap.stride);
    for (int r = firstRow; r < R; ++r)
    {
        const auto row = static_cast<size_t> (r < nC ? nO + r : r - nC);
        const double* source = level.outRows.data () + row * outCols;
        std::copy (source, source + K, work);
        double u = level.outConst[row];
        for (size_t j = 0; j < n; ++j)
        {
            const double e = source[k + j];
            m.currentMap.data[static_cast<size_t> (r) + j * cmStride] = e;
            if (e == 0)
                continue;
            const double* gain = m.currentGain.data () + j * k;
            for (size_t w = 0; w < k; ++w)
                work[w] += e * gain[w];
            u += e * m.currentConst[j];
        }
        const auto target = static_cast<size_t> (m.historyRow + r);
        for (size_t w = 0; w < k; ++w)
            m.stepMap.data[target + w * stride] = work[w];
        m.stepConst[target] = u;
    }
}

int Circuit::deviceWindow (const Device& device, const double* v, const char*& reason, const JunctionExps* taken)
{
    Linear& m = linear;
    const int p = device.port;
    const double pol = device.k[0];
    const Model& model = device.model;
    auto s = [&] (int j) { return m.sensitivity[static_cast<size_t> (j)]; };
    auto setLo = [&] (int j, double x) { m.lo[static_cast<size_t> (j)] = x; };
    auto setHi = [&] (int j, double x) { m.hi[static_cast<size_t> (j)] = x; };
    auto around = [&] (int j, double w) {
        setLo (j, v[j] - w);
        setHi (j, v[j] + w);
    };
    // [low, high] of the magnitude, on the side of zero where v[j] lies.
    auto mirrored = [&] (int j, double low, double high) {
        setLo (j, v[j] > 0 ? low : -high);
        setHi (j, v[j] > 0 ? high : -low);
    };

    // The range of delta = sign (v - v[j]) / nv in which the error of the
    // tangent of Is exp, Is e^(sign v[j] / nv) (e^delta - 1 - delta), times
    // sigma stays within the tolerance. With inv, 1 / nv as the device takes
    // it, the exponent is formed as deviceEval forms it, so that the
    // exponential it noted in `taken` serves here. Kept inline at
    // each use: as a call, its spills cost more than the roots.
    auto junction = [&] (int j, double is, double nv, double sign, double sigma, double inv = 0) __attribute__ ((always_inline)) {
        const double x = std::min (80.0, inv != 0 ? sign * v[j] * inv : sign * v[j] / nv);
        const int k = j - p;
        const double e = taken != nullptr && taken->arg[k] == x && x >= -40 ? taken->value[k] : std::exp (x);
        const double o = linTolerance / (std::max (0.001, sigma) * std::max (1e-300, is * e));
        double t, u;
        excessRoots (o, t, u);
        const double up = std::max (kMinHalfWidth, t * nv);
        const double down = std::max (kMinHalfWidth, -u * nv);
        if (sign > 0)
        {
            setLo (j, u < -1e20 ? -kUnbounded : v[j] - down);
            setHi (j, v[j] + up);
        }
        else
        {
            setLo (j, v[j] - up);
            setHi (j, u < -1e20 ? kUnbounded : v[j] + down);
        }
    };

    auto isComparatorSlew = [&] (int port) {
        for (const Comp& c : comps)
            if (c.comparator && c.slewPort == port)
                return true;
        return false;
    };
    auto isComparatorLimiter = [&] (int port) {
        for (const Comp& c : comps)
            if (c.comparator && c.outPort == port)
                return true;
        return false;
    };

    for (int j = p; j < p + device.ports; ++j)
    {
        setLo (j, -kUnbounded);
        setHi (j, kUnbounded);
    }

    switch (model.kind)
    {
        case Model::D:
            junction (p, model.IS, model.N * kVt, 1, s (p), device.k[1]);
            break;

        case Model::NPN:
        case Model::PNP:
        {
            const double sigma = std::max (s (p), s (p + 1));
            junction (p, model.IS, model.NF * kVt, pol, sigma, device.k[1]);
            junction (p + 1, model.IS, model.NR * kVt, pol, sigma, device.k[2]);
            break;
        }

        case Model::NJF:
        case Model::PJF:
            if (model.VTO > pol * v[p] && model.VTO > pol * v[p + 1])
            {
                // Channel cut off at both ends: good up to the threshold (or
                // to where the gate junctions begin to conduct).
                const double x = std::min (model.N * kVt * std::log1p (1e-10 / model.IS), model.VTO);
                if (pol > 0)
                {
                    setHi (p, x);
                    setHi (p + 1, x);
                }
                else
                {
                    setLo (p, -x);
                    setLo (p + 1, -x);
                }
            }
            else
            {
                around (p, kLinWindow);
                around (p + 1, kLinWindow);
            }
            break;

        case Model::NMOS:
        case Model::PMOS:
        {
            const double t = model.VTO * pol;
            const double u0 = pol * v[p] - t;
            const double u1 = pol * v[p + 1] - t;
            if (u0 < 0 && u1 < 0)
            {
                if (pol > 0)
                {
                    setHi (p, t);
                    setHi (p + 1, t);
                }
                else
                {
                    setLo (p, -t);
                    setLo (p + 1, -t);
                }
            }
            else
            {
                double w = kLinWindow;
                if (kMosWindows)
                {
                    const double curvature = (1 + model.LAMBDA * (6 + 4 * (std::abs (u0) + std::abs (u1)) + 2 * std::abs (u0 - u1)))
                                             * model.BETA * std::max (0.001, s (p) + s (p + 1));
                    w = std::clamp (std::sqrt (linTolerance / curvature), 1e-4, 0.5);
                }
                around (p, w);
                around (p + 1, w);
            }
            break;
        }

        case Model::OTA:
        {
            const double b = std::max ({ s (p), s (p + 1), s (p + 2) });
            junction (p, model.IS * std::max (1.0, model.GM * std::abs (std::tanh (v[p + 1] / kOtaScale))), kVt, 1, b);
            // The largest curvature of the output current over the input.
            const double g = 0.77 * model.GM * std::max (0.0, model.IS * std::expm1 (v[p] / kVt)) / kOtaCurvature;
            double half = 0.1;
            if (g > 0)
                half = std::clamp (std::sqrt (2 * linTolerance / (std::max (0.001, b) * g)), 1e-4, 0.1);
            around (p + 1, half);
            break;
        }

        case Model::CMP:
        {
            // The inputs as the device takes them, through the soft clamp at
            // VCM, which never moves faster than its input: a window of e / 2
            // on each input keeps the clamped difference beyond `margin` VG,
            // where the logistic and its tangent together stay within
            // 2 e^-margin of the sink current, which the tolerance allows.
            auto clamped = [&] (double x) {
                double c, slope;
                solver::softClamp (x, model.VCM, c, slope);
                return c;
            };
            const double hv = v[p];
            const double gv = v[p + 1];
            const double w = model.VG * softening;
            const double d = clamped (hv) - clamped (gv) + model.VOS;
            // The tolerance in units of the largest sink current the output's
            // window allows (ISINK, or more where the output lies below zero).
            const double reach = std::max (1.0, (std::abs (v[p + 2]) + kLinWindow) / model.VSAT);
            const double budget = linTolerance / (model.ISINK * reach * std::max (0.001, s (p + 2)));
            const double margin = std::clamp (std::log (2 / budget), 8.0, 20.0);
            const double e = std::abs (d) - margin * w;
            // Above `held` the clamp holds both inputs so near VCM that the
            // offset decides the output: while each stays above it and within
            // one clamp width of where it is, the logistic and its tangent
            // together move by at most (kClampWidth / w) e^-((held - VCM) /
            // kClampWidth), which the tolerance allows (as with the margin,
            // never asking for less than e^-20, never taking more than e^-8).
            const double held = model.VCM
                                + kClampWidth * (std::clamp (std::log (1 / budget), 8.0, 20.0) + std::log (std::max (1.0, kClampWidth / w)));
            if (e > 2 * kLinWindow)
            {
                around (p, e / 2);
                around (p + 1, e / 2);
                if (d < 0)  // the output sinks current
                    around (p + 2, kLinWindow);
            }
            else if (hv > held && gv > held)
            {
                setLo (p, held);
                setLo (p + 1, held);
                setHi (p, hv + kClampWidth);
                setHi (p + 1, gv + kClampWidth);
                around (p + 2, kLinWindow);
            }
            else if (const double half = cmpHalfWidth (model, hv, gv, w, budget); half >= kLinWindow / 2)
            {
                around (p, half);
                around (p + 1, half);
                around (p + 2, kLinWindow);
            }
            else
            {
                if (kLinDebug)
                    std::fprintf (stderr, "linear %s: comparator at port %d undecided (vd %.4g, in %.4g %.4g)\n",
                                  name.c_str (), p, d, hv, gv);
                reason = "comparator undecided";
                return 1;
            }
            break;
        }

        case Model::LIM:
        {
            const double x = model.GM * std::abs (v[p]);
            const double knee = model.VSAT - kLimKnee;
            if (x >= model.VSAT + 4.5)
            {
                // Deep clipping.
                const double q = std::tanh ((x - knee) / kLimKnee);
                const double reach = std::sqrt (2 * linTolerance / std::max (1e-30, 2 * q * (1 - q * q) / kLimKnee));
                around (p, std::min (x - model.VSAT - 4.5, reach) / model.GM);
            }
            else if (std::abs (v[p]) < knee / model.GM)
            {
                setLo (p, -knee / model.GM);
                setHi (p, knee / model.GM);
            }
            else if ((x - model.VSAT - 2.5) / 0.05 < -40 && ! isComparatorLimiter (p))
            {
                // In the knee, below the leak.
                const double q = std::tanh ((x - knee) / kLimKnee);
                const double reach = std::sqrt (2 * linTolerance
                                                / (std::max (0.001, s (p + 1)) * std::max (0.1, 2 * q * (1 - q * q)) / kLimKnee));
                mirrored (p, std::max (knee, x - reach) / model.GM, std::min (model.VSAT + 0.5, x + reach) / model.GM);
            }
            else
            {
                if (kLinDebug)
                    std::fprintf (stderr, "linear %s: limiter at port %d clipping\n", name.c_str (), p);
                reason = "limiter knee";
                return 1;
            }
            break;
        }

        case Model::SLEW:
        {
            const double r = model.IS / model.GM;  // the input range of the linear part
            const double q = device.k[1];  // r cbrt (3 linTolerance / (1000 r)), kept by load and setLinTolerance
            const double a = std::abs (v[p]);
            if (a >= 10 * r)
            {
                // Slewing at full rate.
                if (v[p] > 0)
                    setLo (p, 10 * r);
                else
                    setHi (p, -10 * r);
            }
            else if (a < q)
            {
                setLo (p, -q);
                setHi (p, q);
            }
            else if (isComparatorSlew (p))
            {
                // Far enough from its threshold the slew current sits near its
                // rate: the tangent holds over a one-sided window that ends
                // before the threshold, and repairs follow the input down to it.
                const double y0 = a / r;
                if (y0 >= kComparatorFloor)
                {
                    double below, above;
                    slewWindow (y0, linTolerance / (std::max (0.001, s (p)) * model.IS), below, above);
                    if (a - below * r >= kMinHalfWidth)
                    {
                        mirrored (p, below * r, above < kUnbounded ? above * r : kUnbounded);
                        break;
                    }
                }
                if (kLinDebug)
                    std::fprintf (stderr, "linear %s: comparator at port %d slewing\n", name.c_str (), p);
                reason = "comparator slewing";
                return 2;
            }
            else
            {
                if (kSlewWindows)
                {
                    const double y = a / r;
                    const double b = std::max (0.001, s (p)) * model.IS;
                    auto c = [] (double z) {
                        if (z >= 0.658)
                            return 0.385;
                        const double t = std::tanh (z);
                        return (1 - t * t) * t;
                    };
                    const double y2 = y + std::sqrt (linTolerance * r * r / (c (y) * b)) / r;
                    const double half = std::sqrt (linTolerance * r * r / (b * c (y2)));
                    if (half >= 1e-4)
                    {
                        around (p, half);
                        break;
                    }
                }
                if (kLinDebug)
                    std::fprintf (stderr, "linear %s: op-amp at port %d slewing\n", name.c_str (), p);
                reason = "op-amp slewing";
                return 1;
            }
            break;
        }

        default:
            break;
    }
    return 0;
}

std::string Circuit::portName (int port) const
{
    for (size_t d = 0; d < devices.size (); ++d)
    {
        const Device& device = devices[d];
        if (port >= device.port && port < device.port + device.ports)
            return std::string (Model::kindName (device.model.kind)) + "#" + std::to_string (d) + "."
                   + std::to_string (port - device.port);
    }
    return "?";
}

} // namespace do909::circuit
