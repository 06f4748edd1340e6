// Internal helpers of the Newton iteration: the per-port step limiters.
//
// Each Newton correction passes, port by port, the rule of the port's limiter
// class before it is applied, so that junction exponentials, tanh inputs and
// MOSFET channels are not driven far beyond where the last linearisation held.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "circuit/circuit.h"
#include "circuit/lu.h"

namespace do909::circuit {
namespace solver {

// The comparator's soft clamp of an input at VCM, kClampWidth wide: the
// clamped value c and its slope s.
constexpr double kClampWidth = 0.05;
inline void softClamp (double x, double vcm, double& c, double& s)
{
    const double a = (vcm - x) / kClampWidth;
    if (a > 40)
    {
        c = x;
        s = 1;
    }
    else if (a < -40)
    {
        c = vcm;
        s = 0;
    }
    else
    {
        const double e = std::exp (a);
        c = vcm - kClampWidth * std::log1p (e);
        s = e / (1 + e);
    }
}

// The op-amp's output limiter: its curve s (u), straight up to the knee
// kLimKnee below VSAT and bending there into tanh, and the curve's slope.
constexpr double kLimKnee = 1.5;
[[gnu::always_inline]] inline double limiterCurve (double u, double vsat, double& slope)
{
    const double knee = vsat - kLimKnee;
    const double au = std::abs (u);
    if (!(au > knee))
    {
        slope = 1;
        return u;
    }
    const double t = std::tanh (std::min (40.0, (au - knee) / kLimKnee));
    slope = 1 - t * t;
    const double s = knee + kLimKnee * t;
    return u <= 0 ? -s : s;
}

// Four doubles, each lane computed on its own as a double would be.
typedef double Lanes __attribute__ ((vector_size (32)));

// The substitution of activeSolve over the G quads of rows from row 4 q0, for
// every row alike, active or not: x[p] less zj(p, active[r]) work[r] for r = 0,
// 1, ..., m - 1, one term at a time; each column's entries come four at a time.
template <int G>
[[gnu::always_inline]] inline void substituteRows (double* __restrict x, const double* __restrict zj, int n,
                                                   const int* __restrict active, const double* __restrict work,
                                                   int m, int q0)
{
    double* rows = x + 4 * q0;
    Lanes acc[G];
#pragma GCC unroll 8
    for (int q = 0; q < G; ++q)
        std::memcpy (&acc[q], rows + 4 * q, sizeof acc[q]);
    for (int r = 0; r < m; ++r)
    {
        const double* col = zj + static_cast<std::ptrdiff_t> (active[r]) * n + 4 * q0;
        const double w = work[r];
        const Lanes wq = { w, w, w, w };
#pragma GCC unroll 8
        for (int q = 0; q < G; ++q)
        {
            Lanes c;
            std::memcpy (&c, col + 4 * q, sizeof c);
            acc[q] = acc[q] - c * wq;
        }
    }
#pragma GCC unroll 8
    for (int q = 0; q < G; ++q)
        std::memcpy (rows + 4 * q, &acc[q], sizeof acc[q]);
}

// luSolve with the level's factors of its m active ports (luSolveKept).
[[gnu::always_inline]] inline void solveBlock (const Circuit::Level& level, int m, double* b)
{
    luSolveKept (level.lu.data(), level.luColumns.data(), m, level.pivots.data(), b);
}

// Solves (I + zj) d = x in place with the level's factorisation of its active
// ports (the columns of inactive ports taken as zero): the active block by LU
// on a gathered copy in work, the inactive ports by substitution, then the
// scatter. n is the port count; N > 0 makes it a constant, and M > 0 the
// active count (which the caller has checked), so that the loops over the
// active ports have constant lengths; the operations are the same.
template <int N, int M = 0>
[[gnu::always_inline]] inline void activeSolve (const Circuit::Level& level, int n, double* x, double* work)
{
    int m = level.activeCount;
    if constexpr (M > 0)
        m = M;
    if (m == 0)
        return;
    if constexpr (N > 0)
        n = N;
    if (m == n)
    {
        // Every port active, in port order: the solve in place.
        solveBlock (level, n, x);
        return;
    }
    const int* active = level.active.data();
    const int* activePos = level.activePos.data();
    const double* zj = level.zj.data();

    if constexpr (N > 1)  // (one port is either active or m = 0)
    {
        // The same substitution with each active column's start taken once (in
        // the gather's loop), over the inactive ports as the factorisation listed
        // them, four at a time; every port still subtracts its terms one at a time
        // in order of r, and the ports do not depend on each other.
        const double* cols[N];
        for (int r = 0; r < m; ++r)
        {
            const int q = active[r];
            work[r] = x[q];
            cols[r] = zj + static_cast<std::ptrdiff_t> (q) * N;
        }
        solveBlock (level, m, work);
        const int* rest = level.inactive.data();
        // (every port is listed as active or as inactive)
        const int count = M > 0 ? N - M : level.inactiveCount;
        // Four inactive ports at a time, one to a lane; the lanes of a last
        // group of fewer repeat its first port and are not stored.
        for (int q = 0; q < count; q += 4)
        {
            const int left = count - q;
            const int p0 = rest[q];
            const int p1 = left > 1 ? rest[q + 1] : p0;
            const int p2 = left > 2 ? rest[q + 2] : p0;
            const int p3 = left > 3 ? rest[q + 3] : p0;
            Lanes t = { x[p0], x[p1], x[p2], x[p3] };
            for (int r = 0; r < m; ++r)
            {
                const double* col = cols[r];
                const Lanes z = { col[p0], col[p1], col[p2], col[p3] };
                t = t - z * work[r];
            }
            x[p0] = t[0];
            if (left > 1)
                x[p1] = t[1];
            if (left > 2)
                x[p2] = t[2];
            if (left > 3)
                x[p3] = t[3];
        }
    }
    else
    {
        for (int r = 0; r < m; ++r)
            work[r] = x[active[r]];
        solveBlock (level, m, work);
        // With an eighth of the ports or more inactive, every row of whole
        // quads takes the substitution, four rows side by side, in blocks of up
        // to eight quads; the active rows' results are overwritten below. The
        // rows beyond the last whole quad, or every row, one at a time.
        int p = 0;
        if (8 * (n - m) >= n)
        {
            const int quads = n / 4;
            for (int q0 = 0; q0 < quads; q0 += 8)
                switch (std::min (8, quads - q0))
                {
                    case 1: substituteRows<1> (x, zj, n, active, work, m, q0); break;
                    case 2: substituteRows<2> (x, zj, n, active, work, m, q0); break;
                    case 3: substituteRows<3> (x, zj, n, active, work, m, q0); break;
                    case 4: substituteRows<4> (x, zj, n, active, work, m, q0); break;
                    case 5: substituteRows<5> (x, zj, n, active, work, m, q0); break;
                    case 6: substituteRows<6> (x, zj, n, active, work, m, q0); break;
                    case 7: substituteRows<7> (x, zj, n, active, work, m, q0); break;
                    default: substituteRows<8> (x, zj, n, active, work, m, q0); break;
                }
            p = 4 * quads;
        }
        for (; p < n; ++p)
        {
            if (activePos[p] >= 0)
                continue;
            double t = x[p];
            for (int r = 0; r < m; ++r)
                t -= zj[p + static_cast<std::ptrdiff_t> (active[r]) * n] * work[r];
            x[p] = t;
        }
    }
    for (int r = 0; r < m; ++r)
        x[active[r]] = work[r];
}

// Junction voltage limiting on the polarity-normalised voltage: from vold,
// asked to go to vnew, with thermal voltage vt and critical voltage vcrit.
// A conducting junction is not thrown into deep reverse bias in one step,
// and a large forward step is compressed logarithmically.
inline double junctionLimit (double vold, double vnew, double vt, double vcrit)
{
    if (vnew < -1 && vold > vcrit / 2)
        return -1;
    if (vnew > vcrit && std::abs (vnew - vold) > 2 * vt)
    {
        if (vold > 0)
        {
            const double arg = 1 + (vnew - vold) / vt;
            return arg > 0 ? vold + vt * std::log (arg) : vcrit;
        }
        return vt * std::log (vnew / vt);
    }
    return vnew;
}

// Gate voltage limiting of a MOSFET around its threshold theta.
inline double fetLimit (double vnew, double vold, double theta)
{
    const double hi = std::abs (2 * (vold - theta)) + 2;
    const double lo = hi / 2 + 2;
    const double full = theta + 3.5;
    const double d = vnew - vold;
    if (vold >= full)
    {
        if (d <= 0)
        {
            if (vnew >= full)
                return -d > lo ? vold - lo : vnew;
            return vnew > theta + 2 ? vnew : theta + 2;
        }
        return d >= hi ? vold + hi : vnew;
    }
    if (vold >= theta)
    {
        if (d <= 0)
            return vnew > theta - 0.5 ? vnew : theta - 0.5;
        return vnew < theta + 4 ? vnew : theta + 4;
    }
    if (d <= 0)
        return -d > hi ? vold - hi : vnew;
    if (vnew > theta + 0.5)
        return theta + 0.5;
    return d > lo ? vold + lo : vnew;
}

// Drain-source voltage limiting of a MOSFET.
inline double vdsLimit (double vnew, double vold)
{
    if (vold >= 3.5)
    {
        if (vnew > vold)
            return vnew < 3 * vold + 2 ? vnew : 3 * vold + 2;
        if (vnew < 3.5)
            return vnew > 2 ? vnew : 2;
        return vnew;
    }
    if (vnew > vold)
        return vnew < 4 ? vnew : 4;
    return vnew > -0.5 ? vnew : -0.5;
}

// Applies the correction dv to the port voltages v of the circuit, each port
// through the rule of its limiter class, then the MOSFET pairs (unless the
// MOSFET limiter is switched off). Allocates nothing. With Circuit::halveBounces
// set, a tanh port's limited step is remembered in Circuit::tanhBefore for the
// next update (Circuit::newton clears that memory at its start); returns whether
// one is.
bool limitedUpdate (Circuit& c, double* v, const double* dv);

// The half-width of a slew part's inner window (deviceWindow), which the ratio r of its
// model's IS to its GM and the circuit's linear bound alone fix (volts).
inline double slewHalfWidth (double r, double tolerance) { return r * std::cbrt (3 * tolerance / (1000 * r)); }

// A capacitor's voltage and current from its companion history h and the
// previous history z: backward Euler keeps g*u, trapezoidal 2*g*u - z.
inline void capFromHistory (bool backward, double factor, double h, double z, double& voltage, double& current)
{
    if (backward)
    {
        voltage = factor * h;
        current = h - z;
    }
    else
    {
        voltage = factor * (h + z);
        current = (h - z) / 2;
    }
}

} // namespace solver
} // namespace do909::circuit
