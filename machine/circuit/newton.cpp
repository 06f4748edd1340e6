// The Newton iteration over the port voltages of one level, v = vOpen + Z i(v),
// with chord reuse of the factorisation and per-port step limiting.
//
// One instance per common port count keeps the matrix order a constant; the
// generic instance (N = 0) serves every other count. All instances perform
// the same operations in the same order, so they give identical results.
//
// A residual or a correction that is not finite ends the solve as not
// converged: the weighted maximum norm would otherwise pass over NaN entries
// and report a NaN iterate as converged.
//
// On a processor with AVX (asked at run time) the iteration and the limited
// update run compiled for it from the same source, with the same results.
#include "circuit/circuit.h"
#include "circuit/colmat.h"
#include "circuit/settings.h"
#include "circuit/solver_detail.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Both copies of the iteration, the one picked when the program is loaded.
// ThreadSanitizer's runtime is not ready yet when that choice is made, so its
// builds keep the plain copy alone.
#if defined(__SANITIZE_THREAD__)
#define DO909_LOAD_TIME_CHOICE 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DO909_LOAD_TIME_CHOICE 0
#endif
#endif
#if ! defined(DO909_LOAD_TIME_CHOICE)
#define DO909_LOAD_TIME_CHOICE 1
#endif
#if defined(DO909_COLMAT_AVX) && DO909_LOAD_TIME_CHOICE
#define DO909_AVX_CLONES __attribute__ ((target_clones ("avx", "default")))
#else
#define DO909_AVX_CLONES
#endif

namespace do909::circuit {

namespace {

constexpr double kDivergence = 1e30;
constexpr double kListedCurrent = 1e-10;  // smallest effect on a port voltage that counts (n > 16)
constexpr double kStepExit = 0.01;
constexpr double kCheckDelta = 1e-7;
constexpr double kCycleFraction = 1e-3;  // of the tolerance: an iterate that came back
constexpr double kSameLanding = 1e-9;    // tanh argument: a limited step back to where the last one started

// Four doubles taken as one value (two SSE registers, or one AVX register in the
// AVX copy); each lane is computed on its own, as a double would be.
// (Loaded and stored through memcpy: the rows need not be aligned.)
typedef double Quad __attribute__ ((vector_size (32)));
typedef long long QuadBits __attribute__ ((vector_size (32)));

// Weighted maximum norm; a NaN entry makes the result NaN. The largest of the
// non-NaN terms does not depend on the order they are taken in, so two lanes at
// a time give the same result as one port after the other, and so do four lanes
// with the last four ports taken again for the ports left over (a constant
// count of four or more).
template <int N>
inline double weightedNorm (const double* x, const double* scale, int n)
{
    if constexpr (N >= 4)
    {
        constexpr int quads = N / 4;
        constexpr int count = quads + (N % 4 != 0 ? 1 : 0);
        const QuadBits magnitude = { ~(1LL << 63), ~(1LL << 63), ~(1LL << 63), ~(1LL << 63) };
        Quad top = { 0, 0, 0, 0 };
        QuadBits bad = { 0, 0, 0, 0 };
#pragma GCC unroll 5
        for (int q = 0; q < count; ++q)
        {
            const int at = q < quads ? 4 * q : N - 4;
            Quad a, w;
            std::memcpy (&a, x + at, sizeof a);
            std::memcpy (&w, scale + at, sizeof w);
            a = (Quad) ((QuadBits) a & magnitude) * w;
            top = a > top ? a : top;  // a NaN term is passed over
            bad |= a != a;
        }
        const double low = top[0] > top[1] ? top[0] : top[1];
        const double high = top[2] > top[3] ? top[2] : top[3];
        const bool nan = (bad[0] | bad[1] | bad[2] | bad[3]) != 0;
        return nan ? std::numeric_limits<double>::quiet_NaN() : (high > low ? high : low);
    }
    if constexpr (N > 0)
        n = N;
    double u = 0;
    bool nan = false;
    int p = 0;
#if defined(__SSE2__)
    if (n >= 4)
    {
        const __m128d sign = _mm_set1_pd (-0.0);
        __m128d top = _mm_setzero_pd();
        __m128d bad = _mm_setzero_pd();
        for (; p + 2 <= n; p += 2)
        {
            const __m128d a = _mm_mul_pd (_mm_andnot_pd (sign, _mm_loadu_pd (x + p)), _mm_loadu_pd (scale + p));
            top = _mm_max_pd (a, top);  // a > top ? a : top, so a NaN term is passed over
            bad = _mm_or_pd (bad, _mm_cmpunord_pd (a, a));
        }
        const double low = _mm_cvtsd_f64 (top);
        const double high = _mm_cvtsd_f64 (_mm_unpackhi_pd (top, top));
        u = high > low ? high : low;
        nan = _mm_movemask_pd (bad) != 0;
    }
#endif
    for (; p < n; ++p)
    {
        const double a = std::abs (x[p]) * scale[p];
        if (a > u)
            u = a;
        nan |= a != a;
    }
    return nan ? std::numeric_limits<double>::quiet_NaN() : u;
}

// Rows 4 q0 ... of the residual below for a port count n >= 4: G quads of rows
// side by side, the last one no further than the last four rows, each starting
// from v - vOpen and subtracting its terms column after column, then changing
// sign. A quad that overlaps the one before computes the rows they share with
// the same terms, so both store the same values. Columns > 0 takes that many
// columns in port order, a count known when compiled.
template <int G, bool Listed, int Columns = 0>
[[gnu::always_inline]] inline void residualRows (double* __restrict r, const double* __restrict z, int n,
                                                 const double* __restrict v, const double* __restrict vOpen,
                                                 const double* __restrict i, const int* __restrict list,
                                                 int columns, int q0)
{
    int at[G];
    Quad acc[G];
#pragma GCC unroll 8
    for (int q = 0; q < G; ++q)
    {
        at[q] = std::min (4 * (q0 + q), n - 4);
        Quad a, b;
        std::memcpy (&a, v + at[q], sizeof a);
        std::memcpy (&b, vOpen + at[q], sizeof b);
        acc[q] = a - b;
    }
    auto subtract = [&] (int l) __attribute__ ((always_inline)) {
        const double x = i[l];
        const Quad xq = { x, x, x, x };
        const double* col = z + static_cast<std::ptrdiff_t> (l) * n;
#pragma GCC unroll 8
        for (int q = 0; q < G; ++q)
        {
            Quad c;
            std::memcpy (&c, col + at[q], sizeof c);
            acc[q] = acc[q] - c * xq;
        }
    };
    if constexpr (Columns > 0)
    {
#pragma GCC unroll 16
        for (int j = 0; j < Columns; ++j)
            subtract (j);
    }
    else
        for (int j = 0; j < columns; ++j)
            subtract (Listed ? list[j] : j);
#pragma GCC unroll 8
    for (int q = 0; q < G; ++q)
    {
        const Quad t = -acc[q];
        std::memcpy (r + at[q], &t, sizeof t);
    }
}

// The residual r = vOpen + Z i - v from the packed column-major Z (stride n, the
// same entries as zCols): each entry starts from v - vOpen and subtracts its
// terms column after column, then changes sign, as colMatVec<false, true> does;
// Listed takes only the columns of the list, in its order. With four ports or
// more the rows go side by side in quads (residualRows): with a constant count
// all at once, with a count given at run time in blocks of up to eight quads.
template <int N, bool Listed>
[[gnu::always_inline]] inline void residualOf (double* __restrict r, const double* __restrict z, int nRun,
                                               const double* __restrict v, const double* __restrict vOpen,
                                               const double* __restrict i, const int* __restrict list = nullptr,
                                               int count = 0)
{
    if constexpr (N >= 4)
    {
        // Every row at once.
        constexpr int groups = (N + 3) / 4;
        residualRows<groups, Listed, Listed ? 0 : N> (r, z, N, v, vOpen, i, list, count, 0);
    }
    else
    {
        const int n = N > 0 ? N : nRun;
        const int columns = Listed ? count : n;
        if (n >= 4)
        {
            // Blocks of up to eight quads of rows, each block held in registers
            // through all the columns, the last quad being the last four rows.
            const int quads = (n + 3) / 4;
            for (int q0 = 0; q0 < quads; q0 += 8)
                switch (std::min (8, quads - q0))
                {
                    case 1: residualRows<1, Listed> (r, z, n, v, vOpen, i, list, columns, q0); break;
                    case 2: residualRows<2, Listed> (r, z, n, v, vOpen, i, list, columns, q0); break;
                    case 3: residualRows<3, Listed> (r, z, n, v, vOpen, i, list, columns, q0); break;
                    case 4: residualRows<4, Listed> (r, z, n, v, vOpen, i, list, columns, q0); break;
                    case 5: residualRows<5, Listed> (r, z, n, v, vOpen, i, list, columns, q0); break;
                    case 6: residualRows<6, Listed> (r, z, n, v, vOpen, i, list, columns, q0); break;
                    case 7: residualRows<7, Listed> (r, z, n, v, vOpen, i, list, columns, q0); break;
                    default: residualRows<8, Listed> (r, z, n, v, vOpen, i, list, columns, q0); break;
                }
            return;
        }
        for (int m = 0; m < n; ++m)
            r[m] = v[m] - vOpen[m];
        for (int j = 0; j < columns; ++j)
        {
            const int l = Listed ? list[j] : j;
            const double x = i[l];
            const double* col = z + static_cast<std::ptrdiff_t> (l) * n;
            for (int m = 0; m < n; ++m)
                r[m] = r[m] - col[m] * x;
        }
        for (int m = 0; m < n; ++m)
            r[m] = -r[m];
    }
}

// Compares the analytic port Jacobian with forward differences at v and
// prints the entries that disagree. Uses vectors of its own.
void checkJacobian (const Circuit& c, const double* v)
{
    const int n = c.portCount;
    const auto nn = static_cast<std::size_t> (n);
    std::vector<double> x (v, v + n), i0 (nn), i1 (nn), j0 (nn * nn), j1 (nn * nn);
    c.deviceCurrents (x.data(), i0.data(), j0.data());
    for (int k = 0; k < n; ++k)
    {
        x[k] += kCheckDelta;
        c.deviceCurrents (x.data(), i1.data(), j1.data());
        x[k] -= kCheckDelta;
        for (int j = 0; j < n; ++j)
        {
            const double a = j0[static_cast<std::size_t> (j) * nn + k];
            const double d = (i1[j] - i0[j]) / kCheckDelta;
            if (std::abs (d - a) > 1e-4 * (std::abs (a) + std::abs (d)) + 1e-9)
                std::fprintf (stderr, "jacobian d i%d / d v%d: analytic %.6g numeric %.6g (v %.4g)\n",
                              j, k, a, d, x[k]);
        }
    }
}

} // namespace

namespace {

using solver::kLimKnee;
using solver::limiterCurve;
constexpr double kLimFlat = 20;   // past the knee by this many knee widths, tanh is 1 in doubles

// The limited update, compiled into both entry points of limitedUpdate.
[[gnu::always_inline]] inline bool limitedBody (Circuit& c, double* v, const double* dv)
{
    const std::size_t mosCount = c.mos.size();
    for (std::size_t m = 0; m < mosCount; ++m)
    {
        c.mosLast[2 * m] = v[c.mos[m].port];
        c.mosLast[2 * m + 1] = v[c.mos[m].port + 1];
    }

    const std::size_t bendingCount = c.followBends ? c.bendingComps.size() : 0;
    for (std::size_t t = 0; t < bendingCount; ++t)
    {
        const Circuit::Comp& k = c.comps[static_cast<std::size_t> (c.bendingComps[t])];
        c.bendingLast[t] = k.gain * c.gainScale * v[k.outPort];
    }

    for (int p : c.plainPorts)
        v[p] = v[p] + dv[p];

    // Positive-only ports may approach zero from above but not jump across it.
    for (int p : c.positivePorts)
    {
        const double old = v[p];
        const double next = old + dv[p];
        v[p] = (old > 0 && next < 0) ? 0.1 * old : next;
    }

    // Tanh inputs: a step that leaves +-4 (in tanh argument units) from inside
    // stops at the edge; a jump from beyond one end to beyond the other lands at 0.
    // In the sub-steps of a transient, a port that these two rules would send back
    // to where the limited step before it started goes halfway instead: from the
    // flat slope at the edge Newton throws the port across the root to 0, from 0 it
    // throws it back to the edge, and the two rules would repeat that without end.
    bool remembered = false;
    const std::size_t tanhCount = c.tanhPorts.size();
    for (std::size_t t = 0; t < tanhCount; ++t)
    {
        const int p = c.tanhPorts[t];
        const double s = c.limCrit[p];
        const double old = v[p];
        const double from = s * old;
        const double asked = s * (old + dv[p]);
        double y = asked;
        if (std::abs (y) > 4)
        {
            if (std::abs (from) < 4)
                y = y > 0 ? 4.0 : -4.0;
            else if (from * y < 0)
                y = 0;
        }
        if (c.halveBounces)
        {
            double& before = c.tanhBefore[t];
            if (y != asked)
            {
                if (std::abs (y - before) < kSameLanding)  // false while before is NaN
                    y = 0.5 * (from + before);
                before = from;
                remembered = true;
            }
            else
                before = std::numeric_limits<double>::quiet_NaN();
        }
        v[p] = y / s;
    }

    for (int p : c.junctionPorts)
    {
        const double sign = c.portSign[p];
        const double vold = sign * v[p];
        const double vnew = vold + sign * dv[p];
        v[p] = sign * solver::junctionLimit (vold, vnew, c.limVt[p], c.limCrit[p]);
    }

    // A limiter's output follows its curve: the output port moves by what the
    // curve does beyond its tangent over the input's step. Its current then comes
    // out as the linear step took it; otherwise an output that stands high on
    // the curve's bend sees the bend's error once for every ohm of its load.
    for (std::size_t t = 0; t < bendingCount; ++t)
    {
        const Circuit::Comp& k = c.comps[static_cast<std::size_t> (c.bendingComps[t])];
        const int p = k.outPort;
        const double vsat = k.vsat;
        const double knee = vsat - kLimKnee;
        const double from = c.bendingLast[t];
        const double to = k.gain * c.gainScale * v[p];
        const double flat = knee + kLimFlat * kLimKnee;
        if (!(std::abs (from) > knee) && !(std::abs (to) > knee))
            continue;  // on the straight part the tangent is the curve
        if (from * to > 0 && std::abs (from) > flat && std::abs (to) > flat)
            continue;  // and in saturation too
        double slope, unused;
        const double before = limiterCurve (from, vsat, slope);
        const double after = limiterCurve (to, vsat, unused);
        v[p + 1] = v[p + 1] + (after - before - slope * (to - from));
    }

    if (kNoFetLim)
        return remembered;
    for (std::size_t m = 0; m < mosCount; ++m)
    {
        const Circuit::Mos& rec = c.mos[m];
        const double sign = rec.polarity;
        const double theta = rec.vto;
        double gs = sign * v[rec.port];
        double gd = sign * v[rec.port + 1];
        const double gsOld = sign * c.mosLast[2 * m];
        const double gdOld = sign * c.mosLast[2 * m + 1];
        const double dsOld = gsOld - gdOld;
        if (dsOld >= 0)
        {
            gs = solver::fetLimit (gs, gsOld, theta);
            const double ds = solver::vdsLimit (gs - gd, dsOld);
            gd = gs - ds;
        }
        else
        {
            gd = solver::fetLimit (gd, gdOld, theta);
            const double x = solver::vdsLimit (gd - gs, -dsOld);
            gs = gd - x;
        }
        v[rec.port] = sign * gs;
        v[rec.port + 1] = sign * gd;
    }
    return remembered;
}

#if defined(DO909_COLMAT_AVX)
// The same update compiled for AVX: the same operations in the same order, so the
// same voltages bit for bit.
__attribute__ ((target ("avx"))) bool limitedAvx (Circuit& c, double* v, const double* dv)
{
    return limitedBody (c, v, dv);
}
#endif

} // namespace

namespace solver {

bool limitedUpdate (Circuit& c, double* v, const double* dv)
{
#if defined(DO909_COLMAT_AVX)
    if (colmat_detail::hasAvx())
        return limitedAvx (c, v, dv);
#endif
    return limitedBody (c, v, dv);
}

} // namespace solver

template <int N>
DO909_AVX_CLONES bool Circuit::newtonT (Level& level, const double* vOpen, double* v, double* i, int maxIterations)
{
    const int n = N > 0 ? N : portCount;
    if (kCheckJac && n > 0)
        checkJacobian (*this, v);
    if (n == 0)
        return true;

    double* jac = jacobian.data();
    if (maxIterations < 1)
    {
        deviceCurrents (v, i, jac);
        return false;
    }

    double* r = residual.data();
    const double* scale = portScale.data();
    const bool trace = kTrace == 0 || kTrace == n;

    int k = 0;
    double previous = 0;
    bool fresh = false;
    bool mustRefactor = false;
    // Once every iteration factors afresh, an iteration is a function of the iterate
    // alone: an iterate that comes back to one of the last four (within a thousandth of
    // the tolerance, rounding keeps such a cycle from closing exactly) goes round a
    // cycle that only the cap ends. The solve then ends at once as the cap would have
    // ended it, at the cycle's iterate that the cap would have reached. An iterate
    // after an update that left a tanh port's limited step remembered (its successor
    // depends on that memory too) is neither compared nor kept.
    double* cycle = cycleIterates.data();
    const auto bytes = static_cast<std::size_t> (n) * sizeof (double);
    const double closed = kCycleFraction * tolerance;
    int stored = 0;
    bool remembered = false;
    if (halveBounces)
        std::fill (tanhBefore.begin(), tanhBefore.end(), std::numeric_limits<double>::quiet_NaN());
    auto returns = [&] (const double* w) {
        for (int q = 0; q < n; ++q)
            if (! (std::abs (v[q] - w[q]) * scale[q] <= closed))
                return false;
        return true;
    };

    for (;;)
    {
        if (k > 0 && mustRefactor && !trace && !remembered)
        {
            for (int p = 1; p <= 4 && p <= stored; ++p)
                if (returns (cycle + static_cast<std::ptrdiff_t> ((stored - p) % 4) * n))
                {
                    // v is iterate k and repeats iterate k - p; the cap stops at
                    // iterate maxIterations = k - p + t with 0 <= t < p.
                    const int t = (maxIterations - k) % p;
                    if (t != 0)
                        std::memcpy (v, cycle + static_cast<std::ptrdiff_t> ((stored - p + t) % 4) * n, bytes);
                    deviceCurrents (v, i, jac);
                    return false;
                }
            std::memcpy (cycle + static_cast<std::ptrdiff_t> (stored % 4) * n, v, bytes);
            ++stored;
        }
        else
            stored = 0;

        if (!(k == 0 && currentsValid))
            deviceCurrents (v, i, jac);
        currentsValid = true;

        // Residual r = vOpen + Z i - v.
        bool listed = N > 16;
        if constexpr (N == 0)
            listed = n > 16;
        if constexpr (N > 0 && N <= 16)
            residualOf<N, false> (r, level.zColsPacked.data(), n, v, vOpen, i);
        else if (!listed)
        {
            double* delta = portDelta.data();
            for (int p = 0; p < n; ++p)
                delta[p] = v[p] - vOpen[p];
            colMatVec<false, true> (level.zCols, 0, n, n, delta, i, r);
            for (int p = 0; p < n; ++p)
                r[p] = -r[p];
        }
        else
        {
            // Only the currents whose largest effect on a port voltage exceeds
            // the threshold enter the sum; a NaN current is always listed.
            int* list = activeCurrents.data();
            const double* zMax = level.zColMax.data();
            int count = 0;
            for (int l = 0; l < n; ++l)
                if (!(std::abs (i[l]) * zMax[l] <= kListedCurrent))
                    list[count++] = l;
            residualOf<N, true> (r, level.zColsPacked.data(), n, v, vOpen, i, list, count);
        }

        const double u = weightedNorm<N> (r, scale, n);

        if (trace)
        {
            int worst = 0;
            double largest = -1;
            for (int p = 0; p < n; ++p)
                if (std::abs (r[p]) > largest)
                {
                    largest = std::abs (r[p]);
                    worst = p;
                }
            std::fprintf (stderr, "  it %d worst %.3g at port %d (v %.6g, i %.4g) fresh %d active %d\n",
                          k, u, worst, v[worst], i[worst], fresh ? 1 : 0, level.activeCount);
        }

        if (!(u < kDivergence))
            return false;  // diverged, or not a number
        if (u < tolerance)
            return true;

        ++newtonIterations;

        // Chord rule: the first iteration solves with the standing
        // factorisation; small circuits refactor in every later iteration;
        // larger ones keep a factorisation while each chord step shrinks the
        // residual to a tenth, and refactor from the first slower one on.
        bool refactor;
        if (k == 0)
            refactor = !level.factored;
        else if (n <= kPlainPorts)
            refactor = mustRefactor = true;
        else if (!fresh && u > kChordRatio * previous)
            refactor = mustRefactor = true;
        else
            refactor = !(level.factored && !mustRefactor);

        if (refactor)
        {
            if (!factor<N> (level))
            {
                level.factored = false;
                return false;
            }
            fresh = true;
        }
        else
        {
            fresh = false;
        }

        // r becomes the correction dv.
        if constexpr (N >= 2 && N <= 15)
            solveActive<N> (level, r);
        else
            solver::activeSolve<N> (level, n, r, activeWork.data());

        // A correction that is not finite comes from a factorisation that is
        // of no use: drop it and give up at the present iterate.
        const double du = weightedNorm<N> (r, scale, n);
        if (!(du <= std::numeric_limits<double>::max()))
        {
            level.factored = false;
            return false;
        }

        if (fresh && kStepExit * tolerance * (1 + weightedNorm<N> (v, scale, n)) > du)
        {
            for (int p = 0; p < n; ++p)
                v[p] = v[p] + r[p];
            deviceCurrents (v, i, jac);
            return true;
        }

        remembered = solver::limitedUpdate (*this, v, r);

        ++k;
        if (k == maxIterations)
        {
            deviceCurrents (v, i, jac);
            return false;
        }
        previous = u;
    }
}

bool Circuit::newton (Level& level, const double* vOpen, double* v, double* i, int maxIterations)
{
    switch (portCount)
    {
        case 1: return newtonT<1> (level, vOpen, v, i, maxIterations);
        case 2: return newtonT<2> (level, vOpen, v, i, maxIterations);
        case 3: return newtonT<3> (level, vOpen, v, i, maxIterations);
        case 4: return newtonT<4> (level, vOpen, v, i, maxIterations);
        case 5: return newtonT<5> (level, vOpen, v, i, maxIterations);
        case 6: return newtonT<6> (level, vOpen, v, i, maxIterations);
        case 7: return newtonT<7> (level, vOpen, v, i, maxIterations);
        case 8: return newtonT<8> (level, vOpen, v, i, maxIterations);
        case 9: return newtonT<9> (level, vOpen, v, i, maxIterations);
        case 10: return newtonT<10> (level, vOpen, v, i, maxIterations);
        case 11: return newtonT<11> (level, vOpen, v, i, maxIterations);
        case 12: return newtonT<12> (level, vOpen, v, i, maxIterations);
        case 13: return newtonT<13> (level, vOpen, v, i, maxIterations);
        case 14: return newtonT<14> (level, vOpen, v, i, maxIterations);
        case 15: return newtonT<15> (level, vOpen, v, i, maxIterations);
        case 16: return newtonT<16> (level, vOpen, v, i, maxIterations);
        case 17: return newtonT<17> (level, vOpen, v, i, maxIterations);
        case 18: return newtonT<18> (level, vOpen, v, i, maxIterations);
        case 19: return newtonT<19> (level, vOpen, v, i, maxIterations);
        case 24: return newtonT<24> (level, vOpen, v, i, maxIterations);
        default: return newtonT<0> (level, vOpen, v, i, maxIterations);
    }
}

#define DO909_NEWTON_INSTANCE(N) \
    template bool Circuit::newtonT<N> (Level&, const double*, double*, double*, int);
DO909_NEWTON_INSTANCE (0)
DO909_NEWTON_INSTANCE (1)
DO909_NEWTON_INSTANCE (2)
DO909_NEWTON_INSTANCE (3)
DO909_NEWTON_INSTANCE (4)
DO909_NEWTON_INSTANCE (5)
DO909_NEWTON_INSTANCE (6)
DO909_NEWTON_INSTANCE (7)
DO909_NEWTON_INSTANCE (8)
DO909_NEWTON_INSTANCE (9)
DO909_NEWTON_INSTANCE (10)
DO909_NEWTON_INSTANCE (11)
DO909_NEWTON_INSTANCE (12)
DO909_NEWTON_INSTANCE (13)
DO909_NEWTON_INSTANCE (14)
DO909_NEWTON_INSTANCE (15)
DO909_NEWTON_INSTANCE (16)
DO909_NEWTON_INSTANCE (17)
DO909_NEWTON_INSTANCE (18)
DO909_NEWTON_INSTANCE (19)
DO909_NEWTON_INSTANCE (24)
#undef DO909_NEWTON_INSTANCE

} // namespace do909::circuit
