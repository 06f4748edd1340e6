// Dense LU with partial pivoting, specialised by size.
//
// One source serves every size: the factorisation and the solve below are
// templates over the size N (0 meaning the size given at run time) and over
// whether their loops are unrolled completely. The sizes of the port
// Jacobians get instances whose loop lengths are compile-time constants;
// larger matrices take the run-time loops. Every instance performs the same
// operations on every element in the same order, so factors and solutions do
// not depend on which instance runs. On a processor with AVX (asked at run
// time) matrices of five to seventeen rows are factorised by a second, unrolled
// source that eliminates four entries at a time with the same operations, and
// the solve of up to seventeen rows runs compiled for AVX from the same source.
#include "lu.h"

#include "circuit/colmat.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace do909::circuit {
namespace {

// for (i = from; i < to; ++i) body(i), stopping early when body returns false.
template <bool Unroll, class Body>
inline bool loop (int from, int to, Body&& body)
{
    if constexpr (Unroll)
    {
#pragma GCC unroll 16
        for (int i = from; i < to; ++i)
            if (! body (i))
                return false;
    }
    else
    {
        for (int i = from; i < to; ++i)
            if (! body (i))
                return false;
    }
    return true;
}

// Records row p, of magnitude best in column k, as step k's pivot; returns row
// k, or null when the column has no nonzero pivot. The caller then exchanges
// rows k and p.
[[gnu::always_inline]] inline double* recordPivot (double* a, const int n, const int k, const int p, const double best,
                                                 int* pivots)
{
    pivots[k] = p;
    return best == 0.0 ? nullptr : a + k * n;
}

// Step k's pivot: the row of largest magnitude in column k (of equal magnitudes
// the lowest row wins) is recorded in pivots[k] and exchanged with row k. Returns
// row k afterwards, or null when the column has no nonzero pivot.
template <bool Unroll>
inline double* pivotRow (double* a, const int n, const int k, int* pivots)
{
    int p = k;
    double best = std::fabs (a[k * n + k]);
    loop<Unroll> (k + 1, n, [&] (int i) {
        const double m = std::fabs (a[i * n + k]);
        if (m > best)
        {
            best = m;
            p = i;
        }
        return true;
    });
    double* rk = recordPivot (a, n, k, p, best, pivots);
    if (rk != nullptr && p != k)
    {
        double* rp = a + p * n;
        loop<Unroll> (0, n, [&] (int j) {
            const double t = rk[j];
            rk[j] = rp[j];
            rp[j] = t;
            return true;
        });
    }
    return rk;
}

template <int N, bool Unroll>
bool decompose (double* a, const int nRun, int* pivots)
{
    const int n = N > 0 ? N : nRun;

    return loop<Unroll> (0, n, [&] (int k) {
        double* rk = pivotRow<Unroll> (a, n, k, pivots);
        if (rk == nullptr)
            return false;

        const double r = 1.0 / rk[k];
        loop<Unroll> (k + 1, n, [&] (int i) {
            double* ri = a + i * n;
            const double l = ri[k] * r;
            ri[k] = l;
            if (l != 0.0)
                loop<Unroll> (k + 1, n, [&] (int j) {
                    ri[j] = ri[j] - l * rk[j];
                    return true;
                });
            return true;
        });
        return true;
    });
}

#if defined(DO909_COLMAT_AVX)
// One row's elimination for processors with AVX: ri[j] = ri[j] - l * rk[j] for
// j = from ... n - 1, four entries at a time; ri[from - 1] holds l (the row's
// multiplier, stored there just before), which is broadcast from memory. A part left over at the end is
// taken as the last four (or two) entries, computed from the old values before
// anything is stored, so the entries it shares with the vectors before it get
// the same value twice.
template <int N>
[[gnu::always_inline]] __attribute__ ((target ("avx"))) inline void eliminateAvx (double* ri, const double* rk,
                                                                                double l, const int from,
                                                                                const int nRun)
{
    const int n = N > 0 ? N : nRun;
    const int count = n - from;
    if (count >= 4)
    {
        const __m256d lv = _mm256_broadcast_sd (ri + from - 1);
        const __m256d last = _mm256_sub_pd (_mm256_loadu_pd (ri + n - 4), _mm256_mul_pd (lv, _mm256_loadu_pd (rk + n - 4)));
        int j = from;
#pragma GCC unroll 4
        for (; j + 4 <= n; j += 4)
            _mm256_storeu_pd (ri + j, _mm256_sub_pd (_mm256_loadu_pd (ri + j), _mm256_mul_pd (lv, _mm256_loadu_pd (rk + j))));
        if (j < n)
            _mm256_storeu_pd (ri + n - 4, last);
    }
    else if (count >= 2)
    {
        const __m128d lv = _mm_set1_pd (l);
        const __m128d last = _mm_sub_pd (_mm_loadu_pd (ri + n - 2), _mm_mul_pd (lv, _mm_loadu_pd (rk + n - 2)));
        _mm_storeu_pd (ri + from, _mm_sub_pd (_mm_loadu_pd (ri + from), _mm_mul_pd (lv, _mm_loadu_pd (rk + from))));
        _mm_storeu_pd (ri + n - 2, last);
    }
    else if (count == 1)
        ri[from] = ri[from] - l * rk[from];
}

// l != 0.0 from the bits alone (true for NaN too), in general registers.
inline bool nonzero (double l)
{
    std::uint64_t bits;
    std::memcpy (&bits, &l, sizeof bits);
    return (bits << 1) != 0;
}

// pivotRow for processors with AVX, with the same choice: the largest
// magnitude is taken first, each entry replacing it only when larger (a NaN
// entry is passed over, and a NaN at row k stays), with no branch, and the
// pivot is then the first row from k on that holds it: the row where the
// search of pivotRow last moved, as every row before that one holds less.
// When no row matches (a NaN at row k) the pivot is row k, as there.
template <int N>
[[gnu::always_inline]] __attribute__ ((target ("avx"))) inline double* pivotRowAvx (double* a, const int nRun,
                                                                                  const int k, int* pivots)
{
    const int n = N > 0 ? N : nRun;
    const double diagonal = std::fabs (a[k * n + k]);
    double best = diagonal;
#pragma GCC unroll 16
    for (int i = k + 1; i < n; ++i)
    {
        const double m = std::fabs (a[i * n + k]);
        best = m > best ? m : best;
    }

    int p = k;
    if (! (diagonal == best))
        for (int i = k + 1; i < n; ++i)
            if (std::fabs (a[i * n + k]) == best)
            {
                p = i;
                break;
            }
    double* rk = recordPivot (a, n, k, p, best, pivots);
    if (rk != nullptr && p != k)
    {
        // (rows k and p are apart: their entries trade places four at a time)
        double* rp = a + p * n;
        int j = 0;
#pragma GCC unroll 8
        for (; j + 4 <= n; j += 4)
        {
            const __m256d t = _mm256_loadu_pd (rk + j);
            _mm256_storeu_pd (rk + j, _mm256_loadu_pd (rp + j));
            _mm256_storeu_pd (rp + j, t);
        }
        if (j + 2 <= n)
        {
            const __m128d t = _mm_loadu_pd (rk + j);
            _mm_storeu_pd (rk + j, _mm_loadu_pd (rp + j));
            _mm_storeu_pd (rp + j, t);
            j += 2;
        }
        if (j < n)
        {
            const double t = rk[j];
            rk[j] = rp[j];
            rp[j] = t;
        }
    }
    return rk;
}

// decompose for processors with AVX: the same pivot choice, interchanges and
// elimination, each eliminated entry still one product and one difference
// (ri[j] - l * rk[j]), four entries at a time, so the factors are those of
// decompose bit for bit.
template <int N>
__attribute__ ((target ("avx"))) bool decomposeAvx (double* a, const int nRun, int* pivots)
{
    const int n = N > 0 ? N : nRun;
#pragma GCC unroll 16
    for (int k = 0; k < n; ++k)
    {
        double* rk = pivotRowAvx<N> (a, n, k, pivots);
        if (rk == nullptr)
            return false;

        const double r = 1.0 / rk[k];
#pragma GCC unroll 16
        for (int i = k + 1; i < n; ++i)
        {
            double* ri = a + i * n;
            const double l = ri[k] * r;
            ri[k] = l;
            if (nonzero (l))
                eliminateAvx<N> (ri, rk, l, k + 1, n);
        }
    }
    return true;
}
#endif

template <int N, bool Unroll>
[[gnu::always_inline]] inline void solve (const double* lu, const int nRun, const int* pivots, double* b)
{
    const int n = N > 0 ? N : nRun;

    loop<Unroll> (0, n, [&] (int k) {
        const int p = pivots[k];
        if (p != k)
        {
            const double t = b[k];
            b[k] = b[p];
            b[p] = t;
        }
        return true;
    });

    loop<Unroll> (1, n, [&] (int i) {
        const double* ri = lu + i * n;
        double t = b[i];
        loop<Unroll> (0, i, [&] (int j) {
            t = t - ri[j] * b[j];
            return true;
        });
        b[i] = t;
        return true;
    });

    // Backward, a column at a time: as soon as b[i] is final, every row above
    // takes its term, so each row subtracts its terms from the last column
    // down and the rows' differences run side by side. Taken row by row from
    // the diagonal out, each row would wait for the row below it to end.
    // Forward, a row's sum begins with the terms that are final first, so
    // there the rows overlap taken row by row.
    loop<Unroll> (0, n, [&] (int step) {
        const int i = n - 1 - step;
        const double bi = b[i] / lu[i * n + i];
        b[i] = bi;
        loop<Unroll> (0, i, [&] (int k) {
            b[k] = b[k] - lu[k * n + i] * bi;
            return true;
        });
        return true;
    });
}

#if defined(DO909_COLMAT_AVX)
// The same solve compiled for AVX: every substitution term is still one product
// and one difference in the same order, the product now taking its factor
// straight from memory, so the solutions are those of solve bit for bit.
template <int N, bool Unroll>
__attribute__ ((target ("avx"))) void solveAvx (const double* lu, const int nRun, const int* pivots, double* b)
{
    solve<N, Unroll> (lu, nRun, pivots, b);
}
#endif

constexpr int kSized = 17;  // sizes with instances of their own (a 17-port block with every port active among them)

// Table entry n - 1 serves size n: the factorisation unrolls sizes 1 to 3,
// the solve sizes 1 to 14; the other sizes keep constant-length loops.
template <int... I>
constexpr auto decomposeTable (std::integer_sequence<int, I...>)
{
    return std::array<bool (*) (double*, int, int*), sizeof... (I)> {
        &decompose<I + 1, (I + 1 <= 3)>...
    };
}

template <int... I>
constexpr auto solveTable (std::integer_sequence<int, I...>)
{
    return std::array<void (*) (const double*, int, const int*, double*), sizeof... (I)> {
        &solve<I + 1, (I + 1 <= 14)>...
    };
}

#if defined(DO909_COLMAT_AVX)
template <int... I>
constexpr auto solveAvxTable (std::integer_sequence<int, I...>)
{
    return std::array<void (*) (const double*, int, const int*, double*), sizeof... (I)> {
        &solveAvx<I + 1, (I + 1 <= 14)>...
    };
}
#endif

constexpr auto kDecompose = decomposeTable (std::make_integer_sequence<int, kSized> {});

#if defined(DO909_COLMAT_AVX)
// Sizes from this on factorise with AVX where the processor has it.
constexpr int kAvxFrom = 5;

template <int... I>
constexpr auto decomposeAvxTable (std::integer_sequence<int, I...>)
{
    return std::array<bool (*) (double*, int, int*), sizeof... (I)> { &decomposeAvx<I + kAvxFrom>... };
}

constexpr auto kDecomposeAvx = decomposeAvxTable (std::make_integer_sequence<int, kSized + 1 - kAvxFrom> {});
#endif
constexpr auto kSolve = solveTable (std::make_integer_sequence<int, kSized> {});
#if defined(DO909_COLMAT_AVX)
constexpr auto kSolveAvx = solveAvxTable (std::make_integer_sequence<int, kSized> {});
#endif

// The loops of run-time length for larger matrices, kept out of line: the
// entry points below then only pick a sized instance and jump to it. Where the
// processor has AVX they run compiled for it, the elimination four entries at
// a time as in the sized instances.
[[gnu::noinline]] bool decomposeLarge (double* a, int n, int* pivots)
{
#if defined(DO909_COLMAT_AVX)
    if (colmat_detail::hasAvx())
        return decomposeAvx<0> (a, n, pivots);
#endif
    return decompose<0, false> (a, n, pivots);
}

[[gnu::noinline]] void solveLarge (const double* lu, int n, const int* pivots, double* b)
{
#if defined(DO909_COLMAT_AVX)
    if (colmat_detail::hasAvx())
    {
        solveAvx<0, false> (lu, n, pivots, b);
        return;
    }
#endif
    solve<0, false> (lu, n, pivots, b);
}

} // namespace

bool luDecompose (double* a, int n, int* pivots)
{
    if (n <= 0)
        return true;
#if defined(DO909_COLMAT_AVX)
    if (n >= kAvxFrom && n <= kSized && colmat_detail::hasAvx())
        return kDecomposeAvx[n - kAvxFrom] (a, n, pivots);
#endif
    if (n <= kSized)
        return kDecompose[n - 1] (a, n, pivots);
    return decomposeLarge (a, n, pivots);
}

void luSolve (const double* lu, int n, const int* pivots, double* b)
{
    if (n <= 0)
        return;
    if (n <= kSized)
    {
#if defined(DO909_COLMAT_AVX)
        if (colmat_detail::hasAvx())
        {
            kSolveAvx[n - 1] (lu, n, pivots, b);
            return;
        }
#endif
        kSolve[n - 1] (lu, n, pivots, b);
        return;
    }
    solveLarge (lu, n, pivots, b);
}

} // namespace do909::circuit
