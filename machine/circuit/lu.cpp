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
// source that eliminates four entries at a time with the same operations,
// larger ones two steps of the elimination at a time, and the solve of up to
// seventeen rows runs compiled for AVX from the same source. From eighteen rows
// on, callers that solve several times with one factorisation keep a
// column-major copy of the factors (luColumns), whose substitutions take each
// column's terms four at a time, in the same order as the row-major solve.
#include "lu.h"

#include "circuit/colmat.h"

#include <array>
#include <cmath>
#include <cstddef>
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
// Entries j ... of ri, as many as V holds (four or two), less l1 times those of
// rk and, with Two, then less l2 times those of rk1.
template <class V, bool Two>
[[gnu::always_inline]] __attribute__ ((target ("avx"))) inline V termsAvx (const double* ri, const double* rk,
                                                                         const double* rk1, V lv1, V lv2, int j)
{
    V x, y;
    std::memcpy (&x, ri + j, sizeof x);
    std::memcpy (&y, rk + j, sizeof y);
    x = x - lv1 * y;
    if constexpr (Two)
    {
        std::memcpy (&y, rk1 + j, sizeof y);
        x = x - lv2 * y;
    }
    return x;
}

// One row's elimination for processors with AVX: ri[j] = ri[j] - l1 * rk[j] for
// j = from ... n - 1 and, with Two, then ri[j] - l2 * rk1[j] as well (two steps
// of the elimination, each row entry loaded and stored once for both terms),
// four entries at a time. The multipliers are read where the factorisation
// stored them, at1 and at2, and broadcast from there. A part left over at the
// end is taken as the last four (or two) entries, computed from the old values
// before anything is stored, so the entries it shares with the vectors before
// it get the same value twice.
template <int N, bool Two = false>
[[gnu::always_inline]] __attribute__ ((target ("avx"))) inline void eliminateAvx (double* ri, const double* rk,
                                                                                const double* at1,
                                                                                const double* rk1,
                                                                                const double* at2, const int from,
                                                                                const int nRun)
{
    const int n = N > 0 ? N : nRun;
    const int count = n - from;
    if (count >= 4)
    {
        const __m256d lv1 = _mm256_broadcast_sd (at1);
        const __m256d lv2 = Two ? _mm256_broadcast_sd (at2) : lv1;
        const __m256d last = termsAvx<__m256d, Two> (ri, rk, rk1, lv1, lv2, n - 4);
        int j = from;
#pragma GCC unroll 4
        for (; j + 4 <= n; j += 4)
            _mm256_storeu_pd (ri + j, termsAvx<__m256d, Two> (ri, rk, rk1, lv1, lv2, j));
        if (j < n)
            _mm256_storeu_pd (ri + n - 4, last);
    }
    else if (count >= 2)
    {
        const __m128d lv1 = _mm_set1_pd (*at1);
        const __m128d lv2 = Two ? _mm_set1_pd (*at2) : lv1;
        const __m128d last = termsAvx<__m128d, Two> (ri, rk, rk1, lv1, lv2, n - 2);
        _mm_storeu_pd (ri + from, termsAvx<__m128d, Two> (ri, rk, rk1, lv1, lv2, from));
        _mm_storeu_pd (ri + n - 2, last);
    }
    else if (count == 1)
    {
        ri[from] = ri[from] - *at1 * rk[from];
        if constexpr (Two)
            ri[from] = ri[from] - *at2 * rk1[from];
    }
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
                eliminateAvx<N> (ri, rk, ri + k, nullptr, nullptr, k + 1, n);
        }
    }
    return true;
}

// decomposeAvx for larger matrices, two steps of the elimination at a time:
// the same pivots, interchanges and operations on every entry in the same
// order, so the same factors bit for bit. Of steps k and k + 1, step k first
// gives the rows below it their multipliers and column k + 1 its new entries;
// from these step k + 1 takes its pivot and exchanges its rows (whole rows,
// each still owing step k its entries from column k + 2 on, as its multiplier
// travels with it); row k + 1 then takes step k, the rows below it their
// multipliers of step k + 1, and each row below takes both steps' terms from
// column k + 2 on in one pass, step k's term first.
[[gnu::noinline]] __attribute__ ((target ("avx"))) bool decomposePairsAvx (double* a, const int n, int* pivots)
{
    int k = 0;
    for (; k + 1 < n; k += 2)
    {
        double* rk = pivotRowAvx<0> (a, n, k, pivots);
        if (rk == nullptr)
            return false;
        const double r = 1.0 / rk[k];
        for (int i = k + 1; i < n; ++i)
        {
            double* ri = a + i * n;
            const double l = ri[k] * r;
            ri[k] = l;
            if (nonzero (l))
                ri[k + 1] = ri[k + 1] - l * rk[k + 1];
        }

        double* rk1 = pivotRowAvx<0> (a, n, k + 1, pivots);
        if (rk1 == nullptr)
            return false;
        if (nonzero (rk1[k]))
            eliminateAvx<0> (rk1, rk, rk1 + k, nullptr, nullptr, k + 2, n);
        const double r1 = 1.0 / rk1[k + 1];
        for (int i = k + 2; i < n; ++i)
        {
            double* ri = a + i * n;
            const double l1 = ri[k];
            const double l2 = ri[k + 1] * r1;
            ri[k + 1] = l2;
            const bool first = nonzero (l1), second = nonzero (l2);
            if (first && second)
                eliminateAvx<0, true> (ri, rk, ri + k, rk1, ri + k + 1, k + 2, n);
            else if (first)
                eliminateAvx<0> (ri, rk, ri + k, nullptr, nullptr, k + 2, n);
            else if (second)
                eliminateAvx<0> (ri, rk1, ri + k + 1, nullptr, nullptr, k + 2, n);
        }
    }
    if (k < n && pivotRowAvx<0> (a, n, k, pivots) == nullptr)
        return false;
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
        return decomposePairsAvx (a, n, pivots);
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

// Four doubles taken as one value (one AVX register in the AVX copy); each lane
// is computed on its own, as a double would be.
typedef double Quad __attribute__ ((vector_size (32)));

// b[i] = b[i] - column[i] * x for i = from ... to - 1, the entries apart from
// one another, four at a time; a part left over at the end is taken as the last
// four entries, computed from the old values before anything is stored (as in
// eliminateAvx), and fewer than four one by one.
[[gnu::always_inline]] inline void subtractColumn (double* __restrict b, const double* __restrict column, double x,
                                                  int from, int to)
{
    if (to - from < 4)
    {
        for (int i = from; i < to; ++i)
            b[i] = b[i] - column[i] * x;
        return;
    }
    const Quad xq = { x, x, x, x };
    Quad last, bq, cq;
    std::memcpy (&last, b + to - 4, sizeof last);
    std::memcpy (&cq, column + to - 4, sizeof cq);
    last = last - cq * xq;
    int i = from;
    for (; i + 4 <= to; i += 4)
    {
        std::memcpy (&bq, b + i, sizeof bq);
        std::memcpy (&cq, column + i, sizeof cq);
        bq = bq - cq * xq;
        std::memcpy (b + i, &bq, sizeof bq);
    }
    if (i < to)
        std::memcpy (b + to - 4, &last, sizeof last);
}

// The solve from column-major factors. Forward, as soon as b[j] is final every
// row below takes its term of column j, so each row still takes its terms in
// increasing j; backward, as the row-major solve does, a column at a time.
[[gnu::always_inline]] inline void solveColumns (const double* columns, const int n, const int* pivots, double* b)
{
    for (int k = 0; k < n; ++k)
    {
        const int p = pivots[k];
        if (p != k)
        {
            const double t = b[k];
            b[k] = b[p];
            b[p] = t;
        }
    }
    for (int j = 0; j + 1 < n; ++j)
        subtractColumn (b, columns + static_cast<std::ptrdiff_t> (j) * n, b[j], j + 1, n);
    for (int i = n - 1; i >= 0; --i)
    {
        const double* column = columns + static_cast<std::ptrdiff_t> (i) * n;
        const double bi = b[i] / column[i];
        b[i] = bi;
        subtractColumn (b, column, bi, 0, i);
    }
}

[[gnu::noinline]] void solveColumnsPlain (const double* columns, int n, const int* pivots, double* b)
{
    solveColumns (columns, n, pivots, b);
}

// The copy of the factors: entry (i, j) of a row-major n x n array to entry
// (j, i), for rows i0 ... n - 1 and columns j0 ... j1 - 1.
inline void transposePart (const double* rows, int n, int i0, int j0, int j1, double* columns)
{
    for (int j = j0; j < j1; ++j)
        for (int i = i0; i < n; ++i)
            columns[static_cast<std::ptrdiff_t> (j) * n + i] = rows[static_cast<std::ptrdiff_t> (i) * n + j];
}

#if defined(DO909_COLMAT_AVX)
[[gnu::noinline]] __attribute__ ((target ("avx"))) void solveColumnsAvx (const double* columns, int n,
                                                                         const int* pivots, double* b)
{
    solveColumns (columns, n, pivots, b);
}

// The copy in blocks of four rows by four columns, each turned over in
// registers; the rows and columns beyond the last whole block one by one.
[[gnu::noinline]] __attribute__ ((target ("avx"))) void transposeAvx (const double* rows, int n, double* columns)
{
    const int whole = n & ~3;
    for (int i = 0; i < whole; i += 4)
        for (int j = 0; j < whole; j += 4)
        {
            const double* a = rows + static_cast<std::ptrdiff_t> (i) * n + j;
            const __m256d r0 = _mm256_loadu_pd (a);
            const __m256d r1 = _mm256_loadu_pd (a + n);
            const __m256d r2 = _mm256_loadu_pd (a + 2 * n);
            const __m256d r3 = _mm256_loadu_pd (a + 3 * n);
            const __m256d t0 = _mm256_unpacklo_pd (r0, r1);
            const __m256d t1 = _mm256_unpackhi_pd (r0, r1);
            const __m256d t2 = _mm256_unpacklo_pd (r2, r3);
            const __m256d t3 = _mm256_unpackhi_pd (r2, r3);
            double* c = columns + static_cast<std::ptrdiff_t> (j) * n + i;
            _mm256_storeu_pd (c, _mm256_permute2f128_pd (t0, t2, 0x20));
            _mm256_storeu_pd (c + n, _mm256_permute2f128_pd (t1, t3, 0x20));
            _mm256_storeu_pd (c + 2 * n, _mm256_permute2f128_pd (t0, t2, 0x31));
            _mm256_storeu_pd (c + 3 * n, _mm256_permute2f128_pd (t1, t3, 0x31));
        }
    transposePart (rows, n, whole, 0, whole, columns);
    transposePart (rows, n, 0, whole, n, columns);
}
#endif

} // namespace

void luColumns (const double* lu, int n, double* columns)
{
#if defined(DO909_COLMAT_AVX)
    if (colmat_detail::hasAvx())
    {
        transposeAvx (lu, n, columns);
        return;
    }
#endif
    transposePart (lu, n, 0, 0, n, columns);
}

std::size_t luColumnsRoom (int n)
{
    return n >= kLuColumnsFrom ? static_cast<std::size_t> (n) * static_cast<std::size_t> (n) : 0;
}

void luKeepColumns (const double* lu, int n, double* columns)
{
    if (n >= kLuColumnsFrom)
        luColumns (lu, n, columns);
}

void luSolveKept (const double* lu, const double* columns, int n, const int* pivots, double* b)
{
    if (n >= kLuColumnsFrom)
        luSolveColumns (columns, n, pivots, b);
    else
        luSolve (lu, n, pivots, b);
}

void luSolveColumns (const double* columns, int n, const int* pivots, double* b)
{
#if defined(DO909_COLMAT_AVX)
    if (colmat_detail::hasAvx())
    {
        solveColumnsAvx (columns, n, pivots, b);
        return;
    }
#endif
    solveColumnsPlain (columns, n, pivots, b);
}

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
