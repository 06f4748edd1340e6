// The column-major matrix of the per-sample products and its three kernels.
//
// The kernels multiply a block of rows of a ColMat by one vector, or by two
// vectors laid end to end, and combine the product with a base vector. For
// every output row they start from the base and add (or subtract) the column
// terms one at a time in increasing column order, so their results are
// exactly those of the plain row-by-row loop. Rows are taken in blocks of 16
// (eight two-double running values), then the remaining pairs together, then
// a last odd row; on an x86-64 processor with AVX (asked at run time), in
// blocks of 48 as twelve four-double values, then the remaining quads and
// pair together, then a last odd row.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define DO909_COLMAT_SSE2 1
#if defined(__GNUC__) && defined(__x86_64__) && ! defined(__AVX__)
// Four-double running values where the processor has AVX, chosen at run time; the
// same multiplications and additions (no fused ones), so the same results.
#include <immintrin.h>
#define DO909_COLMAT_AVX 1
#endif
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define DO909_COLMAT_NEON 1
#endif

namespace do909::circuit {

struct ColMat
{
    int rows = 0;
    int cols = 0;
    int stride = 0;            // rows, made even
    std::vector<double> data;  // element (i, j) at data[i + j * stride]

    // Sizes the matrix to r x c and fills it with zeros. The stride is r
    // rounded up to even, so that every column starts at an even index; the
    // extra entry at the foot of each column of an odd-sized matrix stays zero.
    void resize (int r, int c)
    {
        rows = r;
        cols = c;
        stride = r + (r & 1);
        data.assign (static_cast<std::size_t> (stride) * static_cast<std::size_t> (c), 0.0);
    }
};

namespace colmat_detail {

#if defined(DO909_COLMAT_SSE2)
using Pair = __m128d;
inline Pair load (const double* p) { return _mm_loadu_pd (p); }
inline void store (double* p, Pair v) { _mm_storeu_pd (p, v); }
inline Pair splat (double x) { return _mm_set1_pd (x); }
inline Pair mul (Pair a, Pair b) { return _mm_mul_pd (a, b); }
inline Pair add (Pair a, Pair b) { return _mm_add_pd (a, b); }
inline Pair sub (Pair a, Pair b) { return _mm_sub_pd (a, b); }
#elif defined(DO909_COLMAT_NEON)
using Pair = float64x2_t;
inline Pair load (const double* p) { return vld1q_f64 (p); }
inline void store (double* p, Pair v) { vst1q_f64 (p, v); }
inline Pair splat (double x) { return vdupq_n_f64 (x); }
inline Pair mul (Pair a, Pair b) { return vmulq_f64 (a, b); }
inline Pair add (Pair a, Pair b) { return vaddq_f64 (a, b); }
inline Pair sub (Pair a, Pair b) { return vsubq_f64 (a, b); }
#else
struct Pair { double lo, hi; };
inline Pair load (const double* p) { return { p[0], p[1] }; }
inline void store (double* p, Pair v) { p[0] = v.lo; p[1] = v.hi; }
inline Pair splat (double x) { return { x, x }; }
inline Pair mul (Pair a, Pair b) { return { a.lo * b.lo, a.hi * b.hi }; }
inline Pair add (Pair a, Pair b) { return { a.lo + b.lo, a.hi + b.hi }; }
inline Pair sub (Pair a, Pair b) { return { a.lo - b.lo, a.hi - b.hi }; }
#endif

// Copies Pairs pairs of values, unrolled.
template <int Pairs>
[[gnu::always_inline]] inline void copyPairs (const double* from, double* to)
{
#pragma GCC unroll 9
    for (int p = 0; p < Pairs; ++p)
        store (to + 2 * p, load (from + 2 * p));
}

// Copies n values from `from` to `to` (apart): up to 18 of them (the counts most
// circuits have) by unrolled pairs, in place of the library's copy, which costs a
// call; more by `longer` (from, n, to).
template <class Longer>
inline void copyShort (const double* from, double* to, int n, Longer&& longer)
{
    switch (n >> 1)
    {
        case 0: break;
        case 1: copyPairs<1> (from, to); break;
        case 2: copyPairs<2> (from, to); break;
        case 3: copyPairs<3> (from, to); break;
        case 4: copyPairs<4> (from, to); break;
        case 5: copyPairs<5> (from, to); break;
        case 6: copyPairs<6> (from, to); break;
        case 7: copyPairs<7> (from, to); break;
        case 8: copyPairs<8> (from, to); break;
        case 9: copyPairs<9> (from, to); break;
        default: longer (from, n, to); return;
    }
    if ((n & 1) != 0)
        to[n - 1] = from[n - 1];
}

// One column sweep over NP row pairs starting at matrix row `first`: the
// running values start from init[0 .. 2NP) and end in out[0 .. 2NP).
template <int NP, bool Subtract>
inline void sweepPairs (const double* d, std::ptrdiff_t first, std::ptrdiff_t stride,
                        int c1, const double* x1, int c2, const double* x2,
                        const double* init, double* out)
{
    Pair acc[NP];
#pragma GCC unroll 8
    for (int p = 0; p < NP; ++p)
        acc[p] = load (init + 2 * p);

    std::ptrdiff_t at = first;
    for (int j = 0; j < c1; ++j, at += stride)
    {
        const double* col = d + at;
        const Pair xv = splat (x1[j]);
#pragma GCC unroll 8
        for (int p = 0; p < NP; ++p)
            acc[p] = Subtract ? sub (acc[p], mul (load (col + 2 * p), xv))
                              : add (acc[p], mul (load (col + 2 * p), xv));
    }
    for (int j = 0; j < c2; ++j, at += stride)
    {
        const double* col = d + at;
        const Pair xv = splat (x2[j]);
#pragma GCC unroll 8
        for (int p = 0; p < NP; ++p)
            acc[p] = Subtract ? sub (acc[p], mul (load (col + 2 * p), xv))
                              : add (acc[p], mul (load (col + 2 * p), xv));
    }

#pragma GCC unroll 8
    for (int p = 0; p < NP; ++p)
        store (out + 2 * p, acc[p]);
}

template <bool Subtract>
inline void sweepRow (const double* d, std::ptrdiff_t first, std::ptrdiff_t stride,
                      int c1, const double* x1, int c2, const double* x2,
                      const double* init, double* out)
{
    double acc = *init;
    std::ptrdiff_t at = first;
    for (int j = 0; j < c1; ++j, at += stride)
        acc = Subtract ? acc - d[at] * x1[j] : acc + d[at] * x1[j];
    for (int j = 0; j < c2; ++j, at += stride)
        acc = Subtract ? acc - d[at] * x2[j] : acc + d[at] * x2[j];
    *out = acc;
}

#if defined(DO909_COLMAT_AVX)
// A running value with one product added, or subtracted.
template <bool Subtract>
__attribute__ ((target ("avx"))) inline __m256d termQuad (__m256d sum, __m256d t)
{
    return Subtract ? _mm256_sub_pd (sum, t) : _mm256_add_pd (sum, t);
}

template <bool Subtract>
__attribute__ ((target ("avx"))) inline __m128d termPair (__m128d sum, __m128d t)
{
    return Subtract ? _mm_sub_pd (sum, t) : _mm_add_pd (sum, t);
}

// As sweepPairs, over NQ row quads and, with Pair2, one row pair after them.
// Up to eight quads take two columns a round (each running value still adds
// its terms column after column); more take one, so that the running values,
// the column value and a product fit the sixteen registers.
template <int NQ, bool Pair2, bool Subtract>
__attribute__ ((target ("avx"))) inline void sweepQuads (const double* d, std::ptrdiff_t first, std::ptrdiff_t stride,
                                                        int c1, const double* x1, int c2, const double* x2,
                                                        const double* init, double* out)
{
    constexpr bool twoColumns = NQ <= 8;
    __m256d acc[NQ > 0 ? NQ : 1];
    __m128d last = Pair2 ? _mm_loadu_pd (init + 4 * NQ) : _mm_setzero_pd();
#pragma GCC unroll 16
    for (int p = 0; p < NQ; ++p)
        acc[p] = _mm256_loadu_pd (init + 4 * p);

    std::ptrdiff_t at = first;
    for (int part = 0; part < 2; ++part)
    {
        const int count = part == 0 ? c1 : c2;
        const double* x = part == 0 ? x1 : x2;
        int j = 0;
        if constexpr (twoColumns)
            for (; j + 2 <= count; j += 2, at += 2 * stride)
            {
                const double* col = d + at;
                const double* next = col + stride;
                const __m256d xv = _mm256_set1_pd (x[j]);
                const __m256d xw = _mm256_set1_pd (x[j + 1]);
#pragma GCC unroll 16
                for (int p = 0; p < NQ; ++p)
                {
                    acc[p] = termQuad<Subtract> (acc[p], _mm256_mul_pd (_mm256_loadu_pd (col + 4 * p), xv));
                    acc[p] = termQuad<Subtract> (acc[p], _mm256_mul_pd (_mm256_loadu_pd (next + 4 * p), xw));
                }
                if constexpr (Pair2)
                {
                    last = termPair<Subtract> (last, _mm_mul_pd (_mm_loadu_pd (col + 4 * NQ), _mm256_castpd256_pd128 (xv)));
                    last = termPair<Subtract> (last, _mm_mul_pd (_mm_loadu_pd (next + 4 * NQ), _mm256_castpd256_pd128 (xw)));
                }
            }
        for (; j < count; ++j, at += stride)
        {
            const double* col = d + at;
            const __m256d xv = _mm256_set1_pd (x[j]);
#pragma GCC unroll 16
            for (int p = 0; p < NQ; ++p)
                acc[p] = termQuad<Subtract> (acc[p], _mm256_mul_pd (_mm256_loadu_pd (col + 4 * p), xv));
            if constexpr (Pair2)
                last = termPair<Subtract> (last, _mm_mul_pd (_mm_loadu_pd (col + 4 * NQ), _mm256_castpd256_pd128 (xv)));
        }
    }

#pragma GCC unroll 16
    for (int p = 0; p < NQ; ++p)
        _mm256_storeu_pd (out + 4 * p, acc[p]);
    if constexpr (Pair2)
        _mm_storeu_pd (out + 4 * NQ, last);
}

// The remaining rows of a product below 48 as one sweep: `pairs` row pairs
// (0 to 23) as quads and a last pair.
template <bool Subtract, int... Pairs>
__attribute__ ((target ("avx"))) inline void sweepRemaining (int pairs, std::integer_sequence<int, Pairs...>,
                                                            const double* d, std::ptrdiff_t at, std::ptrdiff_t stride,
                                                            int c1, const double* x1, int c2, const double* x2,
                                                            const double* base, double* out)
{
    using Sweep = void (*) (const double*, std::ptrdiff_t, std::ptrdiff_t, int, const double*, int, const double*,
                            const double*, double*);
    static constexpr Sweep sweeps[] = { &sweepQuads<(Pairs + 1) / 2, ((Pairs + 1) & 1) != 0, Subtract>... };
    sweeps[pairs - 1] (d, at, stride, c1, x1, c2, x2, base, out);
}

// The product over row quads: blocks of 48 rows (twelve quads, as many as keep
// their running values in registers), then the remaining quads with the
// remaining pair in one sweep (up to 14 rows inlined here, more through a
// table), then a last row.
template <bool Subtract>
__attribute__ ((target ("avx"))) inline void productAvx (const double* d, std::ptrdiff_t stride, int row0, int rows,
                                                        int c1, const double* x1, int c2, const double* x2,
                                                        const double* base, double* out)
{
    int i = 0;
    for (; i + 48 <= rows; i += 48)
        sweepQuads<12, false, Subtract> (d, row0 + i, stride, c1, x1, c2, x2, base + i, out + i);
    const int pairs = (rows - i) >> 1;
    const std::ptrdiff_t at = row0 + i;
    switch (pairs)
    {
        case 0: break;
        case 1: sweepQuads<0, true, Subtract> (d, at, stride, c1, x1, c2, x2, base + i, out + i); break;
        case 2: sweepQuads<1, false, Subtract> (d, at, stride, c1, x1, c2, x2, base + i, out + i); break;
        case 3: sweepQuads<1, true, Subtract> (d, at, stride, c1, x1, c2, x2, base + i, out + i); break;
        case 4: sweepQuads<2, false, Subtract> (d, at, stride, c1, x1, c2, x2, base + i, out + i); break;
        case 5: sweepQuads<2, true, Subtract> (d, at, stride, c1, x1, c2, x2, base + i, out + i); break;
        case 6: sweepQuads<3, false, Subtract> (d, at, stride, c1, x1, c2, x2, base + i, out + i); break;
        case 7: sweepQuads<3, true, Subtract> (d, at, stride, c1, x1, c2, x2, base + i, out + i); break;
        default:
            sweepRemaining<Subtract> (pairs, std::make_integer_sequence<int, 23> {}, d, at, stride, c1, x1, c2, x2,
                                      base + i, out + i);
            break;
    }
    i += 2 * pairs;
    if (i < rows)
        sweepRow<Subtract> (d, row0 + i, stride, c1, x1, c2, x2, base + i, out + i);
}

// Whether the processor has AVX, asked once at start-up, so that a call costs
// a load and no guard. A circuit stepped before then (during another file's
// static start-up) takes the two-double sweeps, which form the same sums.
inline const bool kHasAvx = [] {
    __builtin_cpu_init ();
    return __builtin_cpu_supports ("avx") != 0;
}();

inline bool hasAvx()
{
    return kHasAvx;
}
#endif

template <bool Accumulate, bool Subtract>
inline void product (const ColMat& m, int row0, int rows, int c1, const double* x1,
                     int c2, const double* x2, const double* y, double* out)
{
    if (rows <= 0)
        return;
#if defined(DO909_COLMAT_AVX)
    if (rows >= 8 && hasAvx())  // fewer rows take no quad sweep worth the call
    {
        productAvx<Subtract> (m.data.data(), m.stride, row0, rows, c1, x1, c2, x2, Accumulate ? out : y, out);
        return;
    }
#endif
    const double* d = m.data.data();
    const std::ptrdiff_t stride = m.stride;
    const double* base = Accumulate ? out : y;

    int i = 0;
    for (; i + 16 <= rows; i += 16)
        sweepPairs<8, Subtract> (d, row0 + i, stride, c1, x1, c2, x2, base + i, out + i);

    switch ((rows - i) >> 1)
    {
        case 1: sweepPairs<1, Subtract> (d, row0 + i, stride, c1, x1, c2, x2, base + i, out + i); i += 2; break;
        case 2: sweepPairs<2, Subtract> (d, row0 + i, stride, c1, x1, c2, x2, base + i, out + i); i += 4; break;
        case 3: sweepPairs<3, Subtract> (d, row0 + i, stride, c1, x1, c2, x2, base + i, out + i); i += 6; break;
        case 4: sweepPairs<4, Subtract> (d, row0 + i, stride, c1, x1, c2, x2, base + i, out + i); i += 8; break;
        case 5: sweepPairs<5, Subtract> (d, row0 + i, stride, c1, x1, c2, x2, base + i, out + i); i += 10; break;
        case 6: sweepPairs<6, Subtract> (d, row0 + i, stride, c1, x1, c2, x2, base + i, out + i); i += 12; break;
        case 7: sweepPairs<7, Subtract> (d, row0 + i, stride, c1, x1, c2, x2, base + i, out + i); i += 14; break;
        default: break;
    }

    if (i < rows)
        sweepRow<Subtract> (d, row0 + i, stride, c1, x1, c2, x2, base + i, out + i);
}

} // namespace colmat_detail

// Rows row0 .. row0+rows-1 of m times x (cols entries), combined with a base:
//   colMatVec<false, true>: out[i] = y[i] - sum_j M(row0+i, j) x[j]
//   colMatVec<true, false>: out[i] = out[i] + sum_j M(row0+i, j) x[j]  (y unread)
// out must not overlap x or the matrix.
template <bool Accumulate, bool Subtract>
inline void colMatVec (const ColMat& m, int row0, int rows, int cols,
                       const double* y, const double* x, double* out)
{
    static_assert ((!Accumulate && Subtract) || (Accumulate && !Subtract),
                   "colMatVec comes as <false, true> and <true, false> only");
    colmat_detail::product<Accumulate, Subtract> (m, row0, rows, cols, x, 0, nullptr, y, out);
}

// Rows row0 .. row0+rows-1 of m times the concatenation of x1 (the first c1
// columns) and x2 (the next c2 columns), added to y:
//   out[i] = y[i] + sum_{j<c1} M(row0+i, j) x1[j] + sum_{j<c2} M(row0+i, c1+j) x2[j]
// With c2 = 0, x2 is not read and may be null. out must not overlap x1, x2
// or the matrix.
template <bool Accumulate, bool Subtract>
inline void colMatVec2 (const ColMat& m, int row0, int rows, int c1, const double* x1,
                        int c2, const double* x2, const double* y, double* out)
{
    static_assert (!Accumulate && !Subtract, "colMatVec2 comes as <false, false> only");
    colmat_detail::product<Accumulate, Subtract> (m, row0, rows, c1, x1, c2, x2, y, out);
}

} // namespace do909::circuit
