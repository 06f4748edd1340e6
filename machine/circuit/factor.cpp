// Factorisation of the Newton matrix I - Z*J over the active ports, and the
// solve with it.
//
// A port whose column of Z*J is negligible is left out of the dense LU: its
// column of the Newton matrix is taken as the unit column, so the active
// ports form a closed system and the others follow by substitution. Slew
// ports stay in whenever their Jacobian column is not exactly zero.
//
// The instances differ only in whether the port count is a compile-time
// constant (N > 0) or read from the circuit (N = 0); they perform the same
// operations in the same order and give identical results. On a processor with
// AVX (asked at run time) the same source runs compiled for it, and with a
// constant port count each port's column is formed by a kernel of its own that
// keeps the column in registers, with the same operations.
#include "circuit/circuit.h"
#include "circuit/lu.h"
#include "circuit/solver_detail.h"

#include <cmath>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace do909::circuit {

namespace {

constexpr double kActiveThreshold = 1e-4;

// The product column loops, with their arrays declared apart so that the compiler
// may take several rows at a time (each row is still computed on its own).
template <int N>
[[gnu::always_inline]] inline void startColumn (double* __restrict col, const double* __restrict zl, double jl, int n)
{
    if constexpr (N > 0)
        n = N;
    for (int k = 0; k < n; ++k)
        col[k] = -(zl[k] * jl);
}

template <int N>
[[gnu::always_inline]] inline void addToColumn (double* __restrict col, const double* __restrict zl, double jl, int n)
{
    if constexpr (N > 0)
        n = N;
    for (int k = 0; k < n; ++k)
        col[k] -= zl[k] * jl;
}

// The largest magnitude in a column; NaN entries do not count. The largest of
// the other entries does not depend on the order they are taken in, so two rows
// at a time give the same value as one row after the other.
template <int N>
[[gnu::always_inline]] inline double columnLargest (const double* col, int n)
{
    if constexpr (N > 0)
        n = N;
    double largest = 0;
    int k = 0;
#if defined(__SSE2__)
    if (n >= 4)
    {
        const __m128d sign = _mm_set1_pd (-0.0);
        __m128d top = _mm_setzero_pd();
        for (; k + 2 <= n; k += 2)
            top = _mm_max_pd (_mm_andnot_pd (sign, _mm_loadu_pd (col + k)), top);  // a > top ? a : top
        const double low = _mm_cvtsd_f64 (top);
        const double high = _mm_cvtsd_f64 (_mm_unpackhi_pd (top, top));
        largest = high > low ? high : low;
    }
#endif
    for (; k < n; ++k)
    {
        const double a = std::abs (col[k]);
        if (a > largest)
            largest = a;
    }
    return largest;
}

#if defined(DO909_COLMAT_AVX)
// One port of a constant port count on a processor with AVX: the pre-screen
// and column e of -Z*J, for a device of W ports (W = 0: end - first read at
// run time). The column is kept in registers from its first term to its
// store: the rows in quads, then a pair and a last row. Every entry takes the
// same terms in the same order as startColumn and addToColumn (the first
// product negated, each later one subtracted), so the column is the same bit
// for bit. Returns -1 when the port is inactive before its column is looked
// at (the pre-screen, or no nonzero Jacobian entry of the device; then nothing
// is stored), else whether some entry's magnitude exceeds the threshold (NaN
// entries do not count, as in columnLargest).
template <int N, int W>
__attribute__ ((target ("avx"))) inline int portAvx (double* __restrict col, const double* __restrict z,
                                                   const double* __restrict J, const double* __restrict zMax,
                                                   int e, int first, int end, bool slew)
{
    if constexpr (W > 0)
        end = first + W;

    // (the device's rows of column e, its rows of Z and bounds taken from
    // pointers of their own, with no index to widen for each row)
    const double* je = J + e + static_cast<std::ptrdiff_t> (first) * N;
    const double* zFirst = z + static_cast<std::ptrdiff_t> (first) * N;
    const double* zMaxFirst = zMax + first;
    const std::ptrdiff_t rows = end - first;

    double bound = 0;
#pragma GCC unroll 4
    for (std::ptrdiff_t l = 0; l < rows; ++l)
    {
        const double t = std::abs (je[l * N]) * zMaxFirst[l];
        if (t > bound)
            bound = t;
    }
    if (bound <= kActiveThreshold && !slew)
        return -1;

    constexpr int quads = N / 4;
    constexpr bool pair = (N & 2) != 0;
    constexpr bool single = (N & 1) != 0;
    constexpr int atPair = 4 * quads;
    constexpr int atSingle = N - 1;
    const __m256d sign = _mm256_set1_pd (-0.0);
    __m256d q[quads > 0 ? quads : 1];
    __m128d p = _mm_setzero_pd();
    double s = 0;
    bool started = false;
#pragma GCC unroll 4
    for (std::ptrdiff_t l = 0; l < rows; ++l)
    {
        const double jl = je[l * N];
        if (jl == 0)
            continue;
        const double* zl = zFirst + l * N;
        const __m256d jv = _mm256_set1_pd (jl);
        if (!started)
        {
#pragma GCC unroll 16
            for (int k = 0; k < quads; ++k)
                q[k] = _mm256_xor_pd (_mm256_mul_pd (_mm256_loadu_pd (zl + 4 * k), jv), sign);
            if constexpr (pair)
                p = _mm_xor_pd (_mm_mul_pd (_mm_loadu_pd (zl + atPair), _mm256_castpd256_pd128 (jv)),
                                _mm256_castpd256_pd128 (sign));
            if constexpr (single)
                s = -(zl[atSingle] * jl);
            started = true;
        }
        else
        {
#pragma GCC unroll 16
            for (int k = 0; k < quads; ++k)
                q[k] = _mm256_sub_pd (q[k], _mm256_mul_pd (_mm256_loadu_pd (zl + 4 * k), jv));
            if constexpr (pair)
                p = _mm_sub_pd (p, _mm_mul_pd (_mm_loadu_pd (zl + atPair), _mm256_castpd256_pd128 (jv)));
            if constexpr (single)
                s = s - zl[atSingle] * jl;
        }
    }
    if (!started)
        return -1;

    // An entry above the threshold: the comparison is false for NaN.
    const __m256d threshold = _mm256_set1_pd (kActiveThreshold);
    __m256d above = _mm256_setzero_pd();
#pragma GCC unroll 16
    for (int k = 0; k < quads; ++k)
    {
        _mm256_storeu_pd (col + 4 * k, q[k]);
        above = _mm256_or_pd (above, _mm256_cmp_pd (_mm256_andnot_pd (sign, q[k]), threshold, _CMP_GT_OQ));
    }
    bool large = _mm256_movemask_pd (above) != 0;
    if constexpr (pair)
    {
        _mm_storeu_pd (col + atPair, p);
        const __m128d a = _mm_andnot_pd (_mm256_castpd256_pd128 (sign), p);
        large |= _mm_movemask_pd (_mm_cmpgt_pd (a, _mm256_castpd256_pd128 (threshold))) != 0;
    }
    if constexpr (single)
    {
        col[atSingle] = s;
        large |= std::abs (s) > kActiveThreshold;
    }
    return large ? 1 : 0;
}
#endif

// Rows r of I - Z J over the m < N active ports of a constant port count N, from
// each active column's offset in -Z J, four rows at a time; M > 0 makes m a
// constant, so that the loops have constant lengths (the same entries, the
// same sums).
template <int N, int M>
[[gnu::always_inline]] inline void fillActive (double* lu, const double* zj, const int* active,
                                               const std::ptrdiff_t* offset, int m)
{
    if constexpr (M > 0)
        m = M;
    int r = 0;
    // (m < N here: no quad of rows below five ports)
    for (; N > 4 && r + 4 <= m; r += 4)
    {
        const double* z0 = zj + active[r];
        const double* z1 = zj + active[r + 1];
        const double* z2 = zj + active[r + 2];
        const double* z3 = zj + active[r + 3];
        double* w0 = lu + static_cast<std::ptrdiff_t> (r) * m;
        double* w1 = w0 + m;
        double* w2 = w1 + m;
        double* w3 = w2 + m;
        for (int c = 0; c < m; ++c)
        {
            const std::ptrdiff_t o = offset[c];
            w0[c] = 0.0 + z0[o];
            w1[c] = 0.0 + z1[o];
            w2[c] = 0.0 + z2[o];
            w3[c] = 0.0 + z3[o];
        }
        w0[r] = 1.0 + z0[offset[r]];
        w1[r + 1] = 1.0 + z1[offset[r + 1]];
        w2[r + 2] = 1.0 + z2[offset[r + 2]];
        w3[r + 3] = 1.0 + z3[offset[r + 3]];
    }
    for (; r < m; ++r)
    {
        const double* zRow = zj + active[r];
        double* row = lu + static_cast<std::ptrdiff_t> (r) * m;
        for (int c = 0; c < m; ++c)
            row[c] = 0.0 + zRow[offset[c]];
        row[r] = 1.0 + zRow[offset[r]];
    }
}

// The active counts that the voices' blocks take most often get their own
// copies of the rows and of the active solve: the oscillator blocks of the toms
// and of the snare (14 ports, 10 to 12 active) and of the bass drum (12 ports,
// 9 or 11 active). Any other count keeps the loops of variable length.
//
// Built with AddressSanitizer, whose checks on every access of the copies made
// the file take minutes longer to compile, every count keeps the loops of
// variable length: they compute the same.
#if defined(__SANITIZE_ADDRESS__)
#define DO909_SIZED_ACTIVE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DO909_SIZED_ACTIVE 0
#endif
#endif
#if !defined(DO909_SIZED_ACTIVE)
#define DO909_SIZED_ACTIVE 1
#endif

template <int N>
struct SizedActive
{
    using Counts = std::integer_sequence<int>;
};
#if DO909_SIZED_ACTIVE
template <>
struct SizedActive<12>
{
    using Counts = std::integer_sequence<int, 9, 11>;
};
template <>
struct SizedActive<14>
{
    using Counts = std::integer_sequence<int, 10, 11, 12>;
};
#endif

#if defined(DO909_COLMAT_AVX)
// The column pointers held as they are, so that each entry is read with its
// row's index alone (rather than the column's offset and the row's index
// added again for every entry).
template <class T>
[[gnu::always_inline]] inline void opaque (T*& pointer)
{
    asm ("" : "+r" (pointer));
}

template <class... P>
[[gnu::always_inline]] inline void opaque (P&... pointers)
{
    (opaque (pointers), ...);
}

// The rows of fillActive for a sized count on a processor with AVX: four
// columns at a time, each row's four entries read from their columns of -Z J
// and added to 0, or to 1 on the diagonal, together. Every entry is the same
// single sum as in fillActive, so the rows are the same bit for bit.
template <int N, int M>
__attribute__ ((target ("avx"))) void fillActiveSizedAvx (double* lu, const double* zj, const int* active,
                                                          const std::ptrdiff_t* offset, int)
{
    constexpr int m = M;
    // (row r of columns c ... c + 3 adds unit[r - c], or 0 off the diagonal)
    const __m256d unit[4] = { _mm256_setr_pd (1, 0, 0, 0), _mm256_setr_pd (0, 1, 0, 0),
                              _mm256_setr_pd (0, 0, 1, 0), _mm256_setr_pd (0, 0, 0, 1) };
    const __m256d zero = _mm256_setzero_pd();
    int c = 0;
#pragma GCC unroll 4
    for (; c + 4 <= m; c += 4)
    {
        const double* z0 = zj + offset[c];
        const double* z1 = zj + offset[c + 1];
        const double* z2 = zj + offset[c + 2];
        const double* z3 = zj + offset[c + 3];
        opaque (z0, z1, z2, z3);
#pragma GCC unroll 16
        for (int r = 0; r < m; ++r)
        {
            const int a = active[r];
            const __m128d low = _mm_loadh_pd (_mm_load_sd (z0 + a), z1 + a);
            const __m128d high = _mm_loadh_pd (_mm_load_sd (z2 + a), z3 + a);
            const __m256d row = _mm256_insertf128_pd (_mm256_castpd128_pd256 (low), high, 1);
            const __m256d start = r >= c && r < c + 4 ? unit[r - c] : zero;
            _mm256_storeu_pd (lu + r * m + c, _mm256_add_pd (start, row));
        }
    }
    if constexpr ((m & 2) != 0)
    {
        const double* z0 = zj + offset[c];
        const double* z1 = zj + offset[c + 1];
        opaque (z0, z1);
#pragma GCC unroll 16
        for (int r = 0; r < m; ++r)
        {
            const int a = active[r];
            const __m128d row = _mm_loadh_pd (_mm_load_sd (z0 + a), z1 + a);
            const __m128d start = r >= c && r < c + 2 ? _mm256_castpd256_pd128 (unit[r - c]) : _mm_setzero_pd();
            _mm_storeu_pd (lu + r * m + c, _mm_add_pd (start, row));
        }
        c += 2;
    }
    if constexpr ((m & 1) != 0)
    {
        const double* z0 = zj + offset[c];
#pragma GCC unroll 16
        for (int r = 0; r < m; ++r)
            lu[r * m + c] = (r == c ? 1.0 : 0.0) + z0[active[r]];
    }
}

template <int N, int... M>
__attribute__ ((target ("avx"))) inline void fillActiveAvxOf (double* lu, const double* zj, const int* active,
                                                             const std::ptrdiff_t* offset, int m,
                                                             std::integer_sequence<int, M...>)
{
    if (!((m == M && (fillActiveSizedAvx<N, M> (lu, zj, active, offset, m), true)) || ...))
        fillActive<N, 0> (lu, zj, active, offset, m);
}

template <int N>
__attribute__ ((target ("avx"))) inline void fillActiveAvx (double* lu, const double* zj, const int* active,
                                                           const std::ptrdiff_t* offset, int m)
{
    // (a port count without sized counts folds to the loops of variable length)
    fillActiveAvxOf<N> (lu, zj, active, offset, m, typename SizedActive<N>::Counts {});
}
#endif

// The factorisation itself, compiled into each of the entry points below; with
// Avx (the AVX entry point of a constant port count) each port's pre-screen
// and product column are taken by portAvx.
template <int N, bool Avx = false>
[[gnu::always_inline]] inline bool factorBody (Circuit& circuit, Circuit::Level& level)
{
    const int n = N > 0 ? N : circuit.portCount;
    const double* J = circuit.jacobian.data();
    const double* z = level.zColsPacked.data();
    const double* zMax = level.zColMax.data();
    double* zj = level.zj.data();
    int* active = level.active.data();
    int* activePos = level.activePos.data();

    // With a constant port count each active port's position and its column's
    // offset in -Z J are noted as it is found.
    int m = 0;
    std::ptrdiff_t offset[N > 0 ? N : 1];
    auto activate = [&] (int e) {
        if constexpr (N > 0)
        {
            activePos[e] = m;
            offset[m] = static_cast<std::ptrdiff_t> (e) * n;
        }
        active[m++] = e;
    };
    int* inactive = level.inactive.data();
    int left = 0;
    auto deactivate = [&] (int e) {
        activePos[e] = -1;
        if constexpr (N > 0)
            inactive[left++] = e;
    };

    for (const Circuit::DevicePort& port : circuit.devicePorts)
    {
        const int e = port.port;
        const int first = port.first;
        const int end = port.end;
        const bool slew = port.slew;

#if defined(DO909_COLMAT_AVX)
        if constexpr (Avx && N > 0)
        {
            double* col = zj + static_cast<std::ptrdiff_t> (e) * n;
            int large;
            switch (end - first)
            {
                case 1: large = portAvx<N, 1> (col, z, J, zMax, e, first, end, slew); break;
                case 2: large = portAvx<N, 2> (col, z, J, zMax, e, first, end, slew); break;
                case 3: large = portAvx<N, 3> (col, z, J, zMax, e, first, end, slew); break;
                default: large = portAvx<N, 0> (col, z, J, zMax, e, first, end, slew); break;
            }
            if (large > 0 || (large == 0 && slew))
                activate (e);
            else
                deactivate (e);
            continue;
        }
#endif

        // Bound on every term |Z(k,l) J(l,e)| of the column; NaN leaves it.
        double bound = 0;
        for (int l = first; l < end; ++l)
        {
            const double t = std::abs (J[l * n + e]) * zMax[l];
            if (t > bound)
                bound = t;
        }
        if (bound <= kActiveThreshold && !slew)
        {
            deactivate (e);
            continue;
        }

        // Column e of -Z*J, started by its first nonzero term.
        double* col = zj + static_cast<std::ptrdiff_t> (e) * n;
        bool started = false;
        for (int l = first; l < end; ++l)
        {
            const double jl = J[l * n + e];
            if (jl == 0)
                continue;
            const double* zl = z + static_cast<std::ptrdiff_t> (l) * n;
            if (!started)
            {
                startColumn<N> (col, zl, jl, n);
                started = true;
            }
            else
                addToColumn<N> (col, zl, jl, n);
        }
        if (!started)
        {
            deactivate (e);
            continue;
        }

        if (columnLargest<N> (col, n) > kActiveThreshold || slew)
            activate (e);
        else
            deactivate (e);
    }

    level.activeCount = m;
    level.inactiveCount = left;
    if constexpr (N == 0)
        for (int r = 0; r < m; ++r)
            activePos[active[r]] = r;

    // Row r of I - Z J over the active ports: 0 + zj off the diagonal, 1 + zj on it.
    double* lu = level.lu.data();
    if (N > 0 && m == n)
    {
        // Every port active, in port order: the same rows with constant strides.
        for (int r = 0; r < n; ++r)
        {
            const double* zRow = zj + r;
            double* row = lu + static_cast<std::ptrdiff_t> (r) * n;
#pragma GCC unroll 24
            for (int c = 0; c < n; ++c)
                row[c] = 0.0 + zRow[static_cast<std::ptrdiff_t> (c) * n];
            row[r] = 1.0 + zRow[static_cast<std::ptrdiff_t> (r) * n];
        }
    }
    else if constexpr (N > 1)  // (one port is either active or m = 0)
    {
#if defined(DO909_COLMAT_AVX)
        if constexpr (Avx)
            fillActiveAvx<N> (lu, zj, active, offset, m);
        else
#endif
            fillActive<N, 0> (lu, zj, active, offset, m);
    }
    else
    {
        for (int r = 0; r < m; ++r)
        {
            const double* zRow = zj + active[r];
            double* row = lu + static_cast<std::ptrdiff_t> (r) * m;
            for (int c = 0; c < m; ++c)
                row[c] = 0.0 + zRow[static_cast<std::ptrdiff_t> (active[c]) * n];
            row[r] = 1.0 + zRow[static_cast<std::ptrdiff_t> (active[r]) * n];
        }
    }

    const bool ok = luDecompose (lu, m, level.pivots.data());
    if (ok)
    {
        luKeepColumns (lu, m, level.luColumns.data());
        level.factored = true;
    }
    return ok;
}

#if defined(DO909_COLMAT_AVX)
// The same source compiled for AVX: the compiler may then take the column and
// row loops four entries at a time, each entry still computed on its own, so the
// results are the same bit for bit.
template <int N>
__attribute__ ((target ("avx"))) bool factorAvx (Circuit& circuit, Circuit::Level& level)
{
    return factorBody<N, true> (circuit, level);
}

// The active solve compiled for AVX: the same products and differences in the
// same order, each product taking its factor straight from memory; the active
// counts of SizedActive take loops of constant length.
template <int N, int M>
__attribute__ ((target ("avx"))) void activeSolveSizedAvx (const Circuit::Level& level, int n, double* x, double* work)
{
    solver::activeSolve<N, M> (level, n, x, work);
}

template <int N, int... M>
__attribute__ ((target ("avx"))) inline void activeSolveAvxOf (const Circuit::Level& level, int n, double* x,
                                                              double* work, std::integer_sequence<int, M...>)
{
    const int m = level.activeCount;
    if (!((m == M && (activeSolveSizedAvx<N, M> (level, n, x, work), true)) || ...))
        solver::activeSolve<N> (level, n, x, work);
}

template <int N>
__attribute__ ((target ("avx"))) void activeSolveAvx (const Circuit::Level& level, int n, double* x, double* work)
{
    activeSolveAvxOf<N> (level, n, x, work, typename SizedActive<N>::Counts {});
}
#endif

// The plain copies, kept out of line: the entry points below then only test
// for AVX and jump, with no registers saved for a copy they do not run.
template <int N>
[[gnu::noinline]] bool factorPlain (Circuit& circuit, Circuit::Level& level)
{
    return factorBody<N> (circuit, level);
}

template <int N>
[[gnu::noinline]] void activeSolvePlain (const Circuit::Level& level, int n, double* x, double* work)
{
    solver::activeSolve<N> (level, n, x, work);
}

} // namespace

template <int N>
bool Circuit::factor (Level& level)
{
#if defined(DO909_COLMAT_AVX)
    if (colmat_detail::hasAvx())
        return factorAvx<N> (*this, level);
#endif
    return factorPlain<N> (*this, level);
}

template <int N>
void Circuit::solveActive (const Level& level, double* x)
{
#if defined(DO909_COLMAT_AVX)
    if (colmat_detail::hasAvx())
    {
        activeSolveAvx<N> (level, portCount, x, activeWork.data());
        return;
    }
#endif
    activeSolvePlain<N> (level, portCount, x, activeWork.data());
}

template bool Circuit::factor<0> (Level&);
template bool Circuit::factor<1> (Level&);
template bool Circuit::factor<2> (Level&);
template bool Circuit::factor<3> (Level&);
template bool Circuit::factor<4> (Level&);
template bool Circuit::factor<5> (Level&);
template bool Circuit::factor<6> (Level&);
template bool Circuit::factor<7> (Level&);
template bool Circuit::factor<8> (Level&);
template bool Circuit::factor<9> (Level&);
template bool Circuit::factor<10> (Level&);
template bool Circuit::factor<11> (Level&);
template bool Circuit::factor<12> (Level&);
template bool Circuit::factor<13> (Level&);
template bool Circuit::factor<14> (Level&);
template bool Circuit::factor<15> (Level&);
template bool Circuit::factor<16> (Level&);
template bool Circuit::factor<17> (Level&);
template bool Circuit::factor<18> (Level&);
template bool Circuit::factor<19> (Level&);
template bool Circuit::factor<24> (Level&);

template void Circuit::solveActive<2> (const Level&, double*);
template void Circuit::solveActive<3> (const Level&, double*);
template void Circuit::solveActive<4> (const Level&, double*);
template void Circuit::solveActive<5> (const Level&, double*);
template void Circuit::solveActive<6> (const Level&, double*);
template void Circuit::solveActive<7> (const Level&, double*);
template void Circuit::solveActive<8> (const Level&, double*);
template void Circuit::solveActive<9> (const Level&, double*);
template void Circuit::solveActive<10> (const Level&, double*);
template void Circuit::solveActive<11> (const Level&, double*);
template void Circuit::solveActive<12> (const Level&, double*);
template void Circuit::solveActive<13> (const Level&, double*);
template void Circuit::solveActive<14> (const Level&, double*);
template void Circuit::solveActive<15> (const Level&, double*);

} // namespace do909::circuit
