// In-place relinearisation: one device of K ports moves to the tangent at new
// port voltages, and the linear model follows by a rank-K update.
//
// With A = I - Z J and U the device's columns of A^-1 Z, the change of the
// device's Jacobian block by delta changes A by a rank-K term, and the
// Woodbury identity gives
//     (I - Z J')^-1 = A^-1 + U D (rows of A^-1 at the device's ports),
//     D = (I - delta U_S)^-1 delta,
// so every matrix of the form X = A^-1 B becomes X + U D X_S. The history and
// output rows, which are the port currents mapped through currentMap, follow
// from the change of J X. The last product of the model (stepOut, the rows of
// the linear step's attempt) follows the same change, so that the attempt
// after a repair needs no new product; the device's current offsets
// (currentOffset) follow its new tangent, for the next repair to read.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/colmat.h"
#include "circuit/settings.h"

namespace do909::circuit {

namespace {

constexpr double kPivotFloor = 1e-6;
constexpr double kChannelStep = 0.5;  // volts a MOSFET's port may move between tangents
constexpr double kKeepShare = 0.9;    // how far out in its new window a kept voltage may lie

// out = m times the device's rows a .. a+K-1 of a column, m K x K row-major;
// each sum formed in order from 0. With N < K or Q < K only m's first N rows
// and the column's first Q device rows are taken.
template <int K, int N = K, int Q = K>
[[gnu::always_inline]] inline void deviceProducts (const double* m, const double* column, int a, double* out)
{
    for (int s = 0; s < N; ++s)
    {
        double t = 0;
        for (int q = 0; q < Q; ++q)
            t += m[s * K + q] * column[a + q];
        out[s] = t;
    }
}

// column[r] += u[0][r] w[0] + ... + u[M-1][r] w[M-1], the terms added one at a time in
// that order, for r < rows, over row pairs. Pairs > 0 fixes rows at 2 Pairs, so that
// the small columns most circuits have run without loop tests.
template <int M, int Pairs>
[[gnu::always_inline]] inline void addTerms (double* column, const double* const* u, const double* w, int rows)
{
    using namespace colmat_detail;
    if constexpr (Pairs > 0)
        rows = 2 * Pairs;
    Pair wv[M];
    for (int s = 0; s < M; ++s)
        wv[s] = splat (w[s]);
    int r = 0;
    for (; r + 2 <= rows; r += 2)
    {
        Pair c = load (column + r);
#pragma GCC unroll 3
        for (int s = 0; s < M; ++s)
            c = add (c, mul (load (u[s] + r), wv[s]));
        store (column + r, c);
    }
    if constexpr (Pairs == 0)
        for (; r < rows; ++r)
            for (int s = 0; s < M; ++s)
                column[r] += u[s][r] * w[s];
}

// rows[r] += e[r] x + cm[r] y for r < count, over row pairs: each entry's
// sum formed as the plain loop forms it, the two products added first.
[[gnu::always_inline]] inline void addRowTerms (double* rows, const double* e, double x, const double* cm, double y, int count)
{
    using namespace colmat_detail;
    const Pair xv = splat (x);
    const Pair yv = splat (y);
    int r = 0;
    for (; r + 2 <= count; r += 2)
        store (rows + r, add (load (rows + r), add (mul (load (e + r), xv), mul (load (cm + r), yv))));
    for (; r < count; ++r)
        rows[r] += e[r] * x + cm[r] * y;
}

// column[r] += U_s[r] x[s] for r < rows and every s whose x[s] is not zero, in order of
// s: the same sums, element by element, as one pass over the column per s, in one pass.
template <int K, int Pairs>
[[gnu::always_inline]] inline void addColumns (double* column, const double* U, int rows, const double* x)
{
    static_assert (K >= 1 && K <= 3);
    const double* u[K] = {};
    double w[K] = {};
    int n = 0;
    for (int s = 0; s < K; ++s)
        if (x[s] != 0)
        {
            u[n] = U + static_cast<size_t> (s) * static_cast<size_t> (rows);
            w[n] = x[s];
            ++n;
        }
    // n is at most K: the wider sums exist only where they can happen.
    if (n == 1)
        addTerms<1, Pairs> (column, u, w, rows);
    if constexpr (K >= 2)
        if (n == 2)
            addTerms<2, Pairs> (column, u, w, rows);
    if constexpr (K >= 3)
        if (n == 3)
            addTerms<3, Pairs> (column, u, w, rows);
}

#if defined(DO909_COLMAT_AVX)
// addRowTerms over an even count of rows in four-double vectors.
__attribute__ ((target ("avx"))) inline void addRowTermsAvx (double* rows, const double* e, double x, const double* cm,
                                                            double y, int count)
{
    const __m256d xv = _mm256_set1_pd (x);
    const __m256d yv = _mm256_set1_pd (y);
    int r = 0;
    for (; r + 4 <= count; r += 4)
        _mm256_storeu_pd (rows + r, _mm256_add_pd (_mm256_loadu_pd (rows + r),
                                                   _mm256_add_pd (_mm256_mul_pd (_mm256_loadu_pd (e + r), xv),
                                                                  _mm256_mul_pd (_mm256_loadu_pd (cm + r), yv))));
    if (r < count)
        _mm_storeu_pd (rows + r, _mm_add_pd (_mm_loadu_pd (rows + r),
                                             _mm_add_pd (_mm_mul_pd (_mm_loadu_pd (e + r), _mm256_castpd256_pd128 (xv)),
                                                         _mm_mul_pd (_mm_loadu_pd (cm + r), _mm256_castpd256_pd128 (yv)))));
}

// addRowTermsAvx for all K terms of a column in one pass, each entry's terms
// added in order of s: rows[r] += e_s[r] x[s] + cm_s[r] y[s] for s from 0,
// e_s = E + s eStride, cm_s = cm + s cmStride.
template <int K>
__attribute__ ((target ("avx"))) inline void addAllRowTermsAvx (double* rows, const double* E, size_t eStride, const double* cm,
                                                                size_t cmStride, const double* x, const double* y, int count)
{
    __m256d xv[K], yv[K];
    for (int s = 0; s < K; ++s)
    {
        xv[s] = _mm256_set1_pd (x[s]);
        yv[s] = _mm256_set1_pd (y[s]);
    }
    int r = 0;
    for (; r + 4 <= count; r += 4)
    {
        __m256d c = _mm256_loadu_pd (rows + r);
        for (int s = 0; s < K; ++s)
            c = _mm256_add_pd (c, _mm256_add_pd (_mm256_mul_pd (_mm256_loadu_pd (E + s * eStride + r), xv[s]),
                                                 _mm256_mul_pd (_mm256_loadu_pd (cm + s * cmStride + r), yv[s])));
        _mm256_storeu_pd (rows + r, c);
    }
    if (r < count)
    {
        __m128d c = _mm_loadu_pd (rows + r);
        for (int s = 0; s < K; ++s)
            c = _mm_add_pd (c, _mm_add_pd (_mm_mul_pd (_mm_loadu_pd (E + s * eStride + r), _mm256_castpd256_pd128 (xv[s])),
                                           _mm_mul_pd (_mm_loadu_pd (cm + s * cmStride + r), _mm256_castpd256_pd128 (yv[s]))));
        _mm_storeu_pd (rows + r, c);
    }
}

// relinColumns over four-double vectors for `count` columns `stride` apart:
// each column's products D times its device rows before any change, formed
// in every lane of a vector at once (each lane's sum in order from 0, as
// deviceProducts forms it), its port rows += U times them, all K terms in
// order, then with Rows its history and output rows from the updated device
// rows (as relinColumns forms them). Port-row terms whose product is exactly
// zero are added too: they change no entry (U is finite). With N < K only the
// device rows in `live` are taken, and the device ports but the last: the
// others' rows of D and delta and the last port's columns are zero, so their
// terms would add zeros only.
template <int K, bool Rows, int Pairs, int N = K>
__attribute__ ((target ("avx"))) void columnsAvx (double* data, size_t stride, int count, int portRows, int outRows, int a,
                                                 const double* D, const double* delta, const double* U, const double* E,
                                                 const double* cm, size_t cmStride, const int* live = nullptr)
{
    static_assert (K >= 1 && K <= 3 && N >= 1 && N <= K);
    constexpr int Q = N < K ? K - 1 : K;  // the device ports read
    int row[N];
    for (int s = 0; s < N; ++s)
        row[s] = N < K ? live[s] : s;
    __m256d d[N * K];
    double dl[N * K];
    for (int s = 0; s < N; ++s)
        for (int q = 0; q < K; ++q)
        {
            d[s * K + q] = _mm256_set1_pd (D[row[s] * K + q]);
            dl[s * K + q] = delta[row[s] * K + q];
        }
    const double* u[N];
    for (int s = 0; s < N; ++s)
        u[s] = U + static_cast<size_t> (row[s]) * static_cast<size_t> (portRows);
    const int rows = Pairs > 0 ? 2 * Pairs : portRows;
    for (int i = 0; i < count; ++i)
    {
        double* column = data + static_cast<size_t> (i) * stride;
        __m256d x[K], p[N];
        for (int q = 0; q < Q; ++q)
            x[q] = _mm256_broadcast_sd (column + a + q);
        for (int s = 0; s < N; ++s)
        {
            __m256d t = _mm256_setzero_pd ();
            for (int q = 0; q < Q; ++q)
                t = _mm256_add_pd (t, _mm256_mul_pd (d[s * K + q], x[q]));
            p[s] = t;
        }
        int r = 0;
#pragma GCC unroll 4
        for (; r + 4 <= rows; r += 4)
        {
            __m256d c = _mm256_loadu_pd (column + r);
#pragma GCC unroll 3
            for (int s = 0; s < N; ++s)
                c = _mm256_add_pd (c, _mm256_mul_pd (_mm256_loadu_pd (u[s] + r), p[s]));
            _mm256_storeu_pd (column + r, c);
        }
        if (r < rows)
        {
            __m128d c = _mm_loadu_pd (column + r);
#pragma GCC unroll 3
            for (int s = 0; s < N; ++s)
                c = _mm_add_pd (c, _mm_mul_pd (_mm_loadu_pd (u[s] + r), _mm256_castpd256_pd128 (p[s])));
            _mm_storeu_pd (column + r, c);
        }
        if constexpr (Rows)
        {
            // Where every term is there (the usual case), all K in one pass;
            // else only the terms whose products are not both zero, one by one.
            // With N < K a term is missing, which the full sweep would have
            // found zero: the terms go one by one, as they would have there.
            double w[N], ps[N];
            deviceProducts<K, N, Q> (dl, column, a, w);
            bool every = N == K;
            for (int s = 0; s < N; ++s)
            {
                ps[s] = _mm_cvtsd_f64 (_mm256_castpd256_pd128 (p[s]));
                every = every && (ps[s] != 0 || w[s] != 0);
            }
            if (K > 1 && every)
                addAllRowTermsAvx<K> (column + portRows, E, static_cast<size_t> (outRows),
                                      cm + static_cast<size_t> (a) * cmStride, cmStride, ps, w, outRows);
            else
                for (int s = 0; s < N; ++s)
                    if (ps[s] != 0 || w[s] != 0)
                        addRowTermsAvx (column + portRows, E + static_cast<size_t> (row[s]) * static_cast<size_t> (outRows),
                                        ps[s], cm + static_cast<size_t> (a + row[s]) * cmStride, w[s], outRows);
        }
    }
}
#endif

// The column update of the model's matrices for a device of K ports starting
// at port a: the port rows (the first portRows rows) of every column of
// stepMap and of linearZ, and with Rows also the outRows history and output
// rows of stepMap that follow them. D and delta are K x K row-major; U holds
// K columns of portRows entries; E K columns of outRows entries. Pairs > 0
// says portRows is 2 Pairs. Every column is taken whole: its device rows
// through D before any change, its port rows, then its history and output
// rows from the updated device rows; no column reads another. With N < K the
// vector sweeps take only the N device rows in `live` and the ports but the
// last (the others' rows of D and delta and the last port's columns being
// zero); the plain loops take all K.
template <int K, bool Rows, int Pairs, int N = K>
void relinColumns (ColMat& stepMap, int portRows, int outRows, const ColMat& currentMap, ColMat& linearZ, int cols, int a,
                   const double* D, const double* delta, const double* U, const double* E, [[maybe_unused]] const int* live = nullptr)
{
    const int nP = linearZ.cols;
    const auto mapStride = static_cast<size_t> (stepMap.stride);
    const auto zStride = static_cast<size_t> (linearZ.stride);

    // D times the device's rows of a column, before any change; D is held in
    // locals, which no store to a column can change.
    double d[K * K];
    for (int s = 0; s < K * K; ++s)
        d[s] = D[s];
    auto products = [&] (const double* column, double* out) { deviceProducts<K> (d, column, a, out); };

#if defined(DO909_COLMAT_AVX)
    // Where the processor has AVX, columns of more than two port rows take
    // four-double vectors.
    if (portRows > 2 && colmat_detail::hasAvx ())
    {
        const auto cmStride = static_cast<size_t> (currentMap.stride);
        columnsAvx<K, Rows, Pairs, N> (stepMap.data.data (), mapStride, cols, portRows, outRows, a, D, delta, U, E,
                                       currentMap.data.data (), cmStride, live);
        columnsAvx<K, false, Pairs, N> (linearZ.data.data (), zStride, nP, portRows, outRows, a, D, delta, U, E,
                                        currentMap.data.data (), cmStride, live);
        return;
    }
#endif

    for (int i = 0; i < cols; ++i)
    {
        double* column = stepMap.data.data () + static_cast<size_t> (i) * mapStride;
        double p[K];
        products (column, p);
        addColumns<K, Pairs> (column, U, portRows, p);

        // The history and output rows: currentMap times the change of the
        // port currents, J U D X_S plus delta X'_S at the device's ports.
        if constexpr (Rows)
        {
            const auto cmStride = static_cast<size_t> (currentMap.stride);
            double w[K];
            deviceProducts<K> (delta, column, a, w);
            double* rows = column + portRows;
            for (int s = 0; s < K; ++s)
            {
                const double* e = E + static_cast<size_t> (s) * static_cast<size_t> (outRows);
                const double* cm = currentMap.data.data () + static_cast<size_t> (a + s) * cmStride;
                const double x = p[s];
                const double y = w[s];
                if (x == 0 && y == 0)
                    continue;
                addRowTerms (rows, e, x, cm, y, outRows);
            }
        }
    }
    for (int i = 0; i < nP; ++i)
    {
        double* column = linearZ.data.data () + static_cast<size_t> (i) * zStride;
        double t[K];
        products (column, t);
        addColumns<K, Pairs> (column, U, portRows, t);
    }
}

// relinColumns with the port rows fixed where they are few (up to 18), else counted.
template <int K, bool Rows, int N = K>
void relinColumnsSized (ColMat& stepMap, int portRows, int outRows, const ColMat& currentMap, ColMat& linearZ, int cols,
                        int a, const double* D, const double* delta, const double* U, const double* E,
                        const int* live = nullptr)
{
    switch (portRows)
    {
        case 2: relinColumns<K, Rows, 1, N> (stepMap, portRows, outRows, currentMap, linearZ, cols, a, D, delta, U, E, live); break;
        case 4: relinColumns<K, Rows, 2, N> (stepMap, portRows, outRows, currentMap, linearZ, cols, a, D, delta, U, E, live); break;
        case 6: relinColumns<K, Rows, 3, N> (stepMap, portRows, outRows, currentMap, linearZ, cols, a, D, delta, U, E, live); break;
        case 8: relinColumns<K, Rows, 4, N> (stepMap, portRows, outRows, currentMap, linearZ, cols, a, D, delta, U, E, live); break;
        case 10: relinColumns<K, Rows, 5, N> (stepMap, portRows, outRows, currentMap, linearZ, cols, a, D, delta, U, E, live); break;
        case 12: relinColumns<K, Rows, 6, N> (stepMap, portRows, outRows, currentMap, linearZ, cols, a, D, delta, U, E, live); break;
        case 14: relinColumns<K, Rows, 7, N> (stepMap, portRows, outRows, currentMap, linearZ, cols, a, D, delta, U, E, live); break;
        case 16: relinColumns<K, Rows, 8, N> (stepMap, portRows, outRows, currentMap, linearZ, cols, a, D, delta, U, E, live); break;
        case 18: relinColumns<K, Rows, 9, N> (stepMap, portRows, outRows, currentMap, linearZ, cols, a, D, delta, U, E, live); break;
        default: relinColumns<K, Rows, 0, N> (stepMap, portRows, outRows, currentMap, linearZ, cols, a, D, delta, U, E, live); break;
    }
}

// relinColumnsSized over only the device rows whose rows of D and of delta
// are not all zero, where some are and the last port's columns are zero: a
// three-port device whose change is of lower rank (an OTA, whose input draws
// no current and whose output drives nothing back) updates the columns with
// one or two terms in place of three, the same sums without their zero terms.
template <int K, bool Rows>
void relinColumnsLive (ColMat& stepMap, int portRows, int outRows, const ColMat& currentMap, ColMat& linearZ, int cols,
                       int a, const double* D, const double* delta, const double* U, const double* E)
{
    if constexpr (K == 3)
    {
        int live[K];
        int N = 0;
        for (int s = 0; s < K; ++s)
        {
            bool zero = true;
            for (int t = 0; t < K; ++t)
                zero = zero && D[s * K + t] == 0 && delta[s * K + t] == 0;
            if (! zero)
                live[N++] = s;
        }
        bool lastZero = true;
        for (int s = 0; s < K; ++s)
            lastZero = lastZero && D[s * K + K - 1] == 0 && delta[s * K + K - 1] == 0;
        if (! lastZero)
            N = K;
        if (N == 2)
        {
            relinColumnsSized<K, Rows, 2> (stepMap, portRows, outRows, currentMap, linearZ, cols, a, D, delta, U, E, live);
            return;
        }
        if (N == 1)
        {
            relinColumnsSized<K, Rows, 1> (stepMap, portRows, outRows, currentMap, linearZ, cols, a, D, delta, U, E, live);
            return;
        }
    }
    relinColumnsSized<K, Rows> (stepMap, portRows, outRows, currentMap, linearZ, cols, a, D, delta, U, E);
}

// For every s < K, the largest over ports i < nP of abs (sum over t of
// U(i, t) c[t K + s]) times scale[i], into out[s]; U with K columns of
// `stride` entries: each port's sum formed in order of t from 0, all K of
// them in one sweep over pairs of ports (quads where the processor has AVX
// and there are eight ports or more); the largest is the same whatever the
// order in which the ports are compared (none is a NaN).
#if defined(DO909_COLMAT_AVX)
// newSensitivities over four ports at a time, then a pair, then a last port.
template <int K>
__attribute__ ((target ("avx"))) void newSensitivitiesAvx (const double* U, int stride, const double* c, const double* scale,
                                                          int nP, double* out)
{
    const __m256d magnitude = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffff));
    __m256d most[K];
    __m256d weight[K * K];
    for (int s = 0; s < K; ++s)
        most[s] = _mm256_setzero_pd ();
    for (int t = 0; t < K * K; ++t)
        weight[t] = _mm256_set1_pd (c[t]);
    int i = 0;
    for (; i + 4 <= nP; i += 4)
    {
        __m256d u[K];
        for (int t = 0; t < K; ++t)
            u[t] = _mm256_loadu_pd (U + static_cast<size_t> (t) * static_cast<size_t> (stride) + i);
        const __m256d sc = _mm256_loadu_pd (scale + i);
        for (int s = 0; s < K; ++s)
        {
            __m256d x = _mm256_setzero_pd ();
            for (int t = 0; t < K; ++t)
                x = _mm256_add_pd (x, _mm256_mul_pd (u[t], weight[t * K + s]));
            most[s] = _mm256_max_pd (_mm256_mul_pd (_mm256_and_pd (x, magnitude), sc), most[s]);
        }
    }
    double largest[K];
    for (int s = 0; s < K; ++s)
    {
        __m128d m = _mm_max_pd (_mm256_castpd256_pd128 (most[s]), _mm256_extractf128_pd (most[s], 1));
        if (i + 2 <= nP)
        {
            __m128d x = _mm_setzero_pd ();
            for (int t = 0; t < K; ++t)
                x = _mm_add_pd (x, _mm_mul_pd (_mm_loadu_pd (U + static_cast<size_t> (t) * static_cast<size_t> (stride) + i),
                                               _mm256_castpd256_pd128 (weight[t * K + s])));
            m = _mm_max_pd (_mm_mul_pd (_mm_and_pd (x, _mm256_castpd256_pd128 (magnitude)), _mm_loadu_pd (scale + i)), m);
        }
        double lanes[2];
        _mm_storeu_pd (lanes, m);
        largest[s] = std::max (lanes[0], lanes[1]);
    }
    i += (i + 2 <= nP) ? 2 : 0;
    if (i < nP)
        for (int s = 0; s < K; ++s)
        {
            double x = 0;
            for (int t = 0; t < K; ++t)
                x += U[static_cast<size_t> (t) * static_cast<size_t> (stride) + static_cast<size_t> (i)] * c[t * K + s];
            largest[s] = std::max (largest[s], std::abs (x) * scale[i]);
        }
    for (int s = 0; s < K; ++s)
        out[s] = largest[s];
}
#endif

template <int K>
void newSensitivities (const double* U, int stride, const double* c, const double* scale, int nP, double* out)
{
#if defined(DO909_COLMAT_AVX)
    if (nP >= 8 && colmat_detail::hasAvx ())
    {
        newSensitivitiesAvx<K> (U, stride, c, scale, nP, out);
        return;
    }
#endif
    double largest[K] = {};
    int i = 0;
#if defined(DO909_COLMAT_SSE2)
    const __m128d magnitude = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffff));
    __m128d most[K];
    __m128d weight[K * K];
    for (int s = 0; s < K; ++s)
        most[s] = _mm_setzero_pd ();
    for (int t = 0; t < K * K; ++t)
        weight[t] = _mm_set1_pd (c[t]);
    for (; i + 2 <= nP; i += 2)
    {
        __m128d u[K];
        for (int t = 0; t < K; ++t)
            u[t] = _mm_loadu_pd (U + static_cast<size_t> (t) * static_cast<size_t> (stride) + i);
        const __m128d sc = _mm_loadu_pd (scale + i);
        for (int s = 0; s < K; ++s)
        {
            __m128d x = _mm_setzero_pd ();
            for (int t = 0; t < K; ++t)
                x = _mm_add_pd (x, _mm_mul_pd (u[t], weight[t * K + s]));
            most[s] = _mm_max_pd (_mm_mul_pd (_mm_and_pd (x, magnitude), sc), most[s]);
        }
    }
    for (int s = 0; s < K; ++s)
    {
        double lanes[2];
        _mm_storeu_pd (lanes, most[s]);
        largest[s] = std::max (lanes[0], lanes[1]);
    }
#endif
    for (; i < nP; ++i)
        for (int s = 0; s < K; ++s)
        {
            double x = 0;
            for (int t = 0; t < K; ++t)
                x += U[static_cast<size_t> (t) * static_cast<size_t> (stride) + static_cast<size_t> (i)] * c[t * K + s];
            largest[s] = std::max (largest[s], std::abs (x) * scale[i]);
        }
    for (int s = 0; s < K; ++s)
        out[s] = largest[s];
}

#if defined(DO909_COLMAT_AVX)
// addPortSums over four-double vectors, then a pair, then a last port: the
// same terms in the same order for every port.
template <int K>
__attribute__ ((target ("avx"))) void addPortSumsAvx (double* constants, double* w, const double* U, int stride, const double* h,
                                                     const double* q, int nP)
{
    const double* u[K];
    __m256d hv[K], qv[K];
    for (int s = 0; s < K; ++s)
    {
        u[s] = U + static_cast<size_t> (s) * static_cast<size_t> (stride);
        hv[s] = _mm256_set1_pd (h[s]);
        qv[s] = _mm256_set1_pd (q[s]);
    }
    int i = 0;
    for (; i + 4 <= nP; i += 4)
    {
        __m256d x = _mm256_setzero_pd ();
        __m256d y = _mm256_setzero_pd ();
        for (int s = 0; s < K; ++s)
        {
            const __m256d c = _mm256_loadu_pd (u[s] + i);
            x = _mm256_add_pd (x, _mm256_mul_pd (c, hv[s]));
            y = _mm256_add_pd (y, _mm256_mul_pd (c, qv[s]));
        }
        _mm256_storeu_pd (constants + i, _mm256_add_pd (_mm256_loadu_pd (constants + i), x));
        _mm256_storeu_pd (w + i, _mm256_add_pd (_mm256_loadu_pd (w + i), y));
    }
    if (i + 2 <= nP)
    {
        __m128d x = _mm_setzero_pd ();
        __m128d y = _mm_setzero_pd ();
        for (int s = 0; s < K; ++s)
        {
            const __m128d c = _mm_loadu_pd (u[s] + i);
            x = _mm_add_pd (x, _mm_mul_pd (c, _mm256_castpd256_pd128 (hv[s])));
            y = _mm_add_pd (y, _mm_mul_pd (c, _mm256_castpd256_pd128 (qv[s])));
        }
        _mm_storeu_pd (constants + i, _mm_add_pd (_mm_loadu_pd (constants + i), x));
        _mm_storeu_pd (w + i, _mm_add_pd (_mm_loadu_pd (w + i), y));
        i += 2;
    }
    if (i < nP)
    {
        double x = 0;
        double y = 0;
        for (int s = 0; s < K; ++s)
        {
            x += u[s][i] * h[s];
            y += u[s][i] * q[s];
        }
        constants[i] += x;
        w[i] += y;
    }
}
#endif

// The port rows of the constants and of the last product at once: for i < nP,
// constants[i] += sum over s of U_s[i] h[s] and w[i] += sum over s of
// U_s[i] q[s], U with K columns of `stride` entries; each sum formed in order
// of s from 0, over quads of ports where the processor has AVX (four ports
// or more), else over pairs where two-double vectors are at hand.
template <int K>
[[gnu::always_inline]] inline void addPortSums (double* constants, double* w, const double* U, int stride, const double* h,
                                                const double* q, int nP)
{
#if defined(DO909_COLMAT_AVX)
    if (nP >= 4 && colmat_detail::hasAvx ())
    {
        addPortSumsAvx<K> (constants, w, U, stride, h, q, nP);
        return;
    }
#endif
    int i = 0;
#if defined(DO909_COLMAT_SSE2)
    __m128d hv[K], qv[K];
    for (int s = 0; s < K; ++s)
    {
        hv[s] = _mm_set1_pd (h[s]);
        qv[s] = _mm_set1_pd (q[s]);
    }
    for (; i + 2 <= nP; i += 2)
    {
        __m128d x = _mm_setzero_pd ();
        __m128d y = _mm_setzero_pd ();
        for (int s = 0; s < K; ++s)
        {
            const __m128d u = _mm_loadu_pd (U + static_cast<size_t> (s) * static_cast<size_t> (stride) + i);
            x = _mm_add_pd (x, _mm_mul_pd (u, hv[s]));
            y = _mm_add_pd (y, _mm_mul_pd (u, qv[s]));
        }
        _mm_storeu_pd (constants + i, _mm_add_pd (_mm_loadu_pd (constants + i), x));
        _mm_storeu_pd (w + i, _mm_add_pd (_mm_loadu_pd (w + i), y));
    }
#endif
    for (; i < nP; ++i)
    {
        double x = 0;
        double y = 0;
        for (int s = 0; s < K; ++s)
        {
            const double u = U[static_cast<size_t> (s) * static_cast<size_t> (stride) + static_cast<size_t> (i)];
            x += u * h[s];
            y += u * q[s];
        }
        constants[i] += x;
        w[i] += y;
    }
}

// The history and output rows: for r < count, rows[r] += sum over s of
// (E_s[r] x[s] + cm_s[r] y[s]), E_s column s of E (eStride apart) and cm_s
// column a+s of currentMap; each sum formed in order of s from 0, each term's
// two products added first, over quads of rows where the processor has AVX
// (four rows or more), else over pairs where two-double vectors are at hand.
#if defined(DO909_COLMAT_AVX)
// addRowSums over four-double vectors, then a pair, then a last row: the same
// terms in the same order for every row.
template <int K>
__attribute__ ((target ("avx"))) void addRowSumsAvx (double* rows, const double* const* e, const double* const* c, const double* x,
                                                    const double* y, int count)
{
    __m256d xv[K], yv[K];
    for (int s = 0; s < K; ++s)
    {
        xv[s] = _mm256_set1_pd (x[s]);
        yv[s] = _mm256_set1_pd (y[s]);
    }
    int r = 0;
    for (; r + 4 <= count; r += 4)
    {
        __m256d t = _mm256_setzero_pd ();
        for (int s = 0; s < K; ++s)
            t = _mm256_add_pd (t, _mm256_add_pd (_mm256_mul_pd (_mm256_loadu_pd (e[s] + r), xv[s]),
                                                 _mm256_mul_pd (_mm256_loadu_pd (c[s] + r), yv[s])));
        _mm256_storeu_pd (rows + r, _mm256_add_pd (_mm256_loadu_pd (rows + r), t));
    }
    if (r + 2 <= count)
    {
        __m128d t = _mm_setzero_pd ();
        for (int s = 0; s < K; ++s)
            t = _mm_add_pd (t, _mm_add_pd (_mm_mul_pd (_mm_loadu_pd (e[s] + r), _mm256_castpd256_pd128 (xv[s])),
                                           _mm_mul_pd (_mm_loadu_pd (c[s] + r), _mm256_castpd256_pd128 (yv[s]))));
        _mm_storeu_pd (rows + r, _mm_add_pd (_mm_loadu_pd (rows + r), t));
        r += 2;
    }
    if (r < count)
    {
        double t = 0;
        for (int s = 0; s < K; ++s)
            t += e[s][r] * x[s] + c[s][r] * y[s];
        rows[r] += t;
    }
}
#endif

template <int K>
[[gnu::always_inline]] inline void addRowSums (double* rows, const double* E, size_t eStride, const double* cm, size_t cmStride,
                                               int a, const double* x, const double* y, int count)
{
    const double* e[K];
    const double* c[K];
    for (int s = 0; s < K; ++s)
    {
        e[s] = E + static_cast<size_t> (s) * eStride;
        c[s] = cm + static_cast<size_t> (a + s) * cmStride;
    }
#if defined(DO909_COLMAT_AVX)
    if (count >= 4 && colmat_detail::hasAvx ())
    {
        addRowSumsAvx<K> (rows, e, c, x, y, count);
        return;
    }
#endif
    int r = 0;
#if defined(DO909_COLMAT_SSE2)
    __m128d xv[K], yv[K];
    for (int s = 0; s < K; ++s)
    {
        xv[s] = _mm_set1_pd (x[s]);
        yv[s] = _mm_set1_pd (y[s]);
    }
    for (; r + 2 <= count; r += 2)
    {
        __m128d t = _mm_setzero_pd ();
        for (int s = 0; s < K; ++s)
            t = _mm_add_pd (t, _mm_add_pd (_mm_mul_pd (_mm_loadu_pd (e[s] + r), xv[s]), _mm_mul_pd (_mm_loadu_pd (c[s] + r), yv[s])));
        _mm_storeu_pd (rows + r, _mm_add_pd (_mm_loadu_pd (rows + r), t));
    }
#endif
    for (; r < count; ++r)
    {
        double t = 0;
        for (int s = 0; s < K; ++s)
            t += e[s][r] * x[s] + c[s][r] * y[s];
        rows[r] += t;
    }
}

// Copies a column of n values, the sizes most circuits have without a call.
inline void copyColumn (const double* from, double* to, int n)
{
    colmat_detail::copyShort (from, to, n, [] (const double* f, int count, double* t) { std::copy_n (f, count, t); });
}

// Whether keep's voltages at ports a .. a+K-1 lie within kKeepShare of each
// side of their new windows from the tangent point v.
[[gnu::noinline]] bool keptInside (const Circuit::Linear& m, int a, int K, const double* v, const double* keep)
{
    for (int s = 0; s < K; ++s)
    {
        const auto j = static_cast<size_t> (a + s);
        const double x = keep[j];
        if (! (x >= v[j] - kKeepShare * (v[j] - m.lo[j]) && x <= v[j] + kKeepShare * (m.hi[j] - v[j])))
            return false;
    }
    return true;
}

} // namespace

template <int K>
bool Circuit::relinearizeT (const Device& device, const double* v, const char*& reason, const double* keep)
{
    Linear& m = linear;
    const int nP = portCount;
    const int nC = capCount;
    const int nO = outputCount;
    const int nI = sourceCount - firstInput;
    const int cols = nC + nI;
    const int R = nC + nO;
    const int Re = R + (R & 1);
    const int nE = nP + (nP & 1);
    const auto n = static_cast<size_t> (nP);
    const int a = device.port;
    if (device.ports != K || a < 0 || a + K > nP)
        return false;
    const double* op = m.opVoltages.data ();
    double* J = m.jacobian.data ();
    auto jac = [&] (int i, int j) -> double& { return J[static_cast<size_t> (i) * n + static_cast<size_t> (j)]; };

    // 1. A junction far past its critical voltage: its new tangent is no
    // better than the old one.
    for (int s = 0; s < K; ++s)
    {
        const auto j = static_cast<size_t> (a + s);
        if (limVt[j] > 0 && portSign[j] * v[j] > limCrit[j] && portSign[j] * (v[j] - op[j]) > 2 * limVt[j])
        {
            reason = "past vcrit";
            return false;
        }
    }

    // 2. A MOSFET channel that moved too far.
    for (const Mos& rec : mos)
        if (rec.port == a
            && (std::abs (v[a] - op[a]) > kChannelStep || std::abs (v[a + 1] - op[a + 1]) > kChannelStep))
        {
            reason = "channel step";
            return false;
        }

    // 3. The device at v.
    double* iNew = m.devCurrents.data ();
    double* jNew = m.devJacobian.data ();
    JunctionExps taken;
    deviceEval (device, v, iNew, jNew, taken);
    auto jacNew = [&] (int i, int j) { return jNew[static_cast<size_t> (i) * n + static_cast<size_t> (j)]; };

    // 4. U, delta, the change of the current offsets, and M = I - delta U_S.
    double* U = m.columns.data ();
    for (int s = 0; s < K; ++s)
    {
        const double* column = m.linearZ.data.data () + static_cast<size_t> (a + s) * static_cast<size_t> (m.linearZ.stride);
        copyColumn (column, U + static_cast<size_t> (s) * static_cast<size_t> (nE), nE);
    }
    auto u = [&] (int row, int s) { return U[static_cast<size_t> (s) * static_cast<size_t> (nE) + static_cast<size_t> (row)]; };
    // The old offsets are currentOffset's, which linearMatrices forms and each
    // relinearisation keeps (step 11) as opCurrents - J opVoltages at the
    // device's ports, each sum formed as here.
    double delta[K * K], dc[K], offsets[K], M[K * K], inv[K * K], D[K * K];
    for (int s = 0; s < K; ++s)
    {
        double cNew = iNew[a + s];
        for (int t = 0; t < K; ++t)
        {
            delta[s * K + t] = jacNew (a + s, a + t) - jac (a + s, a + t);
            cNew -= jacNew (a + s, a + t) * v[a + t];
        }
        offsets[s] = cNew;
        dc[s] = cNew - m.currentOffset[static_cast<size_t> (a + s)];
    }
    for (int s = 0; s < K; ++s)
        for (int t = 0; t < K; ++t)
        {
            double x = s == t ? 1.0 : 0.0;
            for (int q = 0; q < K; ++q)
                x -= delta[s * K + q] * u (a + q, t);
            M[s * K + t] = x;
        }

    // 5. inv = M^-1 by Gauss-Jordan elimination with partial pivoting, in
    // locals (written out for two ports): the same operations in the same
    // order as on the arrays, without their loads and stores.
    if constexpr (K == 2)
    {
        double m00 = M[0], m01 = M[1], m10 = M[2], m11 = M[3];
        double i00 = 1, i01 = 0, i10 = 0, i11 = 1;
        if (std::abs (m10) > std::abs (m00))
        {
            std::swap (m00, m10);
            std::swap (m01, m11);
            std::swap (i00, i10);
            std::swap (i01, i11);
        }
        if (! (std::abs (m00) >= kPivotFloor))
        {
            reason = "singular";
            return false;
        }
        double scale = 1 / m00;
        m01 *= scale;
        i00 *= scale;
        i01 *= scale;
        if (m10 != 0)
        {
            const double f = m10;
            m11 -= f * m01;
            i10 -= f * i00;
            i11 -= f * i01;
        }
        if (! (std::abs (m11) >= kPivotFloor))
        {
            reason = "singular";
            return false;
        }
        scale = 1 / m11;
        i10 *= scale;
        i11 *= scale;
        if (m01 != 0)
        {
            const double f = m01;
            i00 -= f * i10;
            i01 -= f * i11;
        }
        inv[0] = i00;
        inv[1] = i01;
        inv[2] = i10;
        inv[3] = i11;
    }
    else
    {
        // Every index known when compiled: the exchange tests each row below
        // c against the pivot.
        double A[K][K], B[K][K];
        for (int s = 0; s < K; ++s)
            for (int t = 0; t < K; ++t)
            {
                A[s][t] = M[s * K + t];
                B[s][t] = s == t ? 1.0 : 0.0;
            }
#pragma GCC unroll 3
        for (int c = 0; c < K; ++c)
        {
            int pivot = c;
            double best = std::abs (A[c][c]);
#pragma GCC unroll 3
            for (int r = c + 1; r < K; ++r)
                if (std::abs (A[r][c]) > best)
                {
                    pivot = r;
                    best = std::abs (A[r][c]);
                }
            if (! (best >= kPivotFloor))
            {
                reason = "singular";
                return false;
            }
#pragma GCC unroll 3
            for (int r = c + 1; r < K; ++r)
                if (r == pivot)
#pragma GCC unroll 3
                    for (int t = 0; t < K; ++t)
                    {
                        std::swap (A[r][t], A[c][t]);
                        std::swap (B[r][t], B[c][t]);
                    }
            const double scale = 1 / A[c][c];
#pragma GCC unroll 3
            for (int t = 0; t < K; ++t)
            {
                A[c][t] *= scale;
                B[c][t] *= scale;
            }
#pragma GCC unroll 3
            for (int r = 0; r < K; ++r)
            {
                if (r == c)
                    continue;
                const double f = A[r][c];
                if (f == 0)
                    continue;
#pragma GCC unroll 3
                for (int t = 0; t < K; ++t)
                {
                    A[r][t] -= f * A[c][t];
                    B[r][t] -= f * B[c][t];
                }
            }
        }
        for (int s = 0; s < K; ++s)
            for (int t = 0; t < K; ++t)
                inv[s * K + t] = B[s][t];
    }
    for (int s = 0; s < K; ++s)
        for (int t = 0; t < K; ++t)
        {
            double x = 0;
            for (int q = 0; q < K; ++q)
                x += inv[s * K + q] * delta[q * K + t];
            D[s * K + t] = x;
        }

    // 6. The device's windows at v, sized with the new sensitivities of its
    // ports (the columns U inv of the new linearZ).
    double oldSensitivity[K], sensitivities[K];
    newSensitivities<K> (U, nE, inv, portScale.data (), nP, sensitivities);
    for (int s = 0; s < K; ++s)
    {
        oldSensitivity[s] = m.sensitivity[static_cast<size_t> (a + s)];
        m.sensitivity[static_cast<size_t> (a + s)] = sensitivities[s];
    }
    bool refused = deviceWindow (device, v, reason, &taken) != 0;

    // With a voltage to keep: it must lie within kKeepShare of each window side
    // from the new tangent point, so that the repaired step lands inside.
    if (! refused && keep != nullptr && ! keptInside (m, a, K, v, keep))
    {
        reason = "ahead";
        refused = true;
    }
    if (refused)
    {
        for (int s = 0; s < K; ++s)
            m.sensitivity[static_cast<size_t> (a + s)] = oldSensitivity[s];
        return false;
    }

    // 7. The change of the port constants, in the device's coordinates.
    double h[K];
    {
        double b[K];
        for (int s = 0; s < K; ++s)
        {
            double x = dc[s];
            for (int t = 0; t < K; ++t)
                x += delta[s * K + t] * m.stepConst[static_cast<size_t> (a + t)];
            b[s] = x;
        }
        for (int s = 0; s < K; ++s)
        {
            double x = 0;
            for (int t = 0; t < K; ++t)
                x += inv[s * K + t] * b[t];
            h[s] = x;
        }
    }

    // 8. With fresh rows: E = currentMap J U, the effect of the columns on the
    // history and output rows.
    double* E = m.rowEffect.data ();
    if (! m.staleRows)
    {
        double* ju = m.jColumns.data ();
        for (int s = 0; s < K; ++s)
        {
            double* column = ju + static_cast<size_t> (s) * n;
            devicePortProducts (J, U + static_cast<size_t> (s) * static_cast<size_t> (nE), nullptr, column);
            double* e = E + static_cast<size_t> (s) * static_cast<size_t> (Re);
            colMatVec2<false, false> (m.currentMap, 0, R, nP, column, 0, nullptr, m.zeros.data (), e);
            if (R & 1)
                e[R] = 0;
        }
    }

    // The change of the last product (stepOut) in the device's coordinates:
    // with w its port rows, X_S x = w_S - stepConst_S before the update.
    double* w = m.stepOut.data ();
    double q[K];
    for (int s = 0; s < K; ++s)
    {
        double x = h[s];
        for (int t = 0; t < K; ++t)
            x += D[s * K + t] * (w[a + t] - m.stepConst[static_cast<size_t> (a + t)]);
        q[s] = x;
    }

    // 9. The port constants, and the port rows of the last product (w += U q).
    addPortSums<K> (m.stepConst.data (), w, U, nE, h, q, nP);

    // 10. The columns, and with fresh rows the history and output constants.
    if (m.staleRows)
        relinColumnsLive<K, false> (m.stepMap, nE, Re, m.currentMap, m.linearZ, cols, a, D, delta, U, E);
    else
    {
        double dcUpdated[K];
        for (int s = 0; s < K; ++s)
        {
            double x = dc[s];
            for (int t = 0; t < K; ++t)
                x += delta[s * K + t] * m.stepConst[static_cast<size_t> (a + t)];
            dcUpdated[s] = x;
        }
        relinColumnsLive<K, true> (m.stepMap, nE, Re, m.currentMap, m.linearZ, cols, a, D, delta, U, E);
        addRowSums<K> (m.stepConst.data () + m.historyRow, E, static_cast<size_t> (Re), m.currentMap.data.data (),
                       static_cast<size_t> (m.currentMap.stride), a, h, dcUpdated, R);
    }

    // 10b. With fresh rows, the last product's history and output rows
    // follow the update (its port rows did in 9), so that the caller need not
    // form it again: += E q + currentMap_S (delta w_S + dc), w_S updated.
    if (! m.staleRows)
    {
        double g[K];
        for (int s = 0; s < K; ++s)
        {
            double x = dc[s];
            for (int t = 0; t < K; ++t)
                x += delta[s * K + t] * w[a + t];
            g[s] = x;
        }
        addRowSums<K> (w + m.historyRow, E, static_cast<size_t> (Re), m.currentMap.data.data (),
                       static_cast<size_t> (m.currentMap.stride), a, q, g, R);
    }

    // 11. The device's new tangent.
    for (int s = 0; s < K; ++s)
    {
        const auto j = static_cast<size_t> (a + s);
        m.opCurrents[j] = iNew[j];
        m.opVoltages[j] = v[j];
        m.currentOffset[j] = offsets[s];
        for (int t = 0; t < K; ++t)
            jac (a + s, a + t) = jacNew (a + s, a + t);
    }
    m.updates += 1;
    return true;
}

namespace {

// devicePortProducts with or without a base: the devices of one port, then
// those of two, then the wider ones, each device's sums as the plain loop
// forms them (from 0 without a base); no device reads another's entries.
// With Moved, x's entries are taken as x[q] - from[q], formed where read.
template <bool Base, bool Moved = false>
[[gnu::always_inline]] inline void portProducts (const double* J, size_t n, const double* x, const double* base, double* out,
                                                 const std::vector<int>& one, const std::vector<int>& two,
                                                 const std::vector<int>& wide, const double* from = nullptr)
{
    auto start = [base] (size_t port) { return Base ? base[port] : 0.0; };
    auto entry = [x, from] (size_t port) { return Moved ? x[port] - from[port] : x[port]; };
    const size_t diagonal = n + 1;
    for (const int p : one)
    {
        const auto a = static_cast<size_t> (p);
        out[a] = start (a) + J[a * diagonal] * entry (a);
    }
    for (const int p : two)
    {
        const auto a = static_cast<size_t> (p);
        const double* row = J + a * diagonal;
        const double y0 = entry (a);
        const double y1 = entry (a + 1);
        double c0 = start (a);
        c0 += row[0] * y0;
        c0 += row[1] * y1;
        double c1 = start (a + 1);
        c1 += row[n] * y0;
        c1 += row[n + 1] * y1;
        out[a] = c0;
        out[a + 1] = c1;
    }
    for (size_t w = 0; w + 1 < wide.size (); w += 2)
    {
        const auto a = static_cast<size_t> (wide[w]);
        const int k = wide[w + 1];
        const double* row = J + a * diagonal;
        for (int s = 0; s < k; ++s)
        {
            double c = start (a + static_cast<size_t> (s));
            for (int q = 0; q < k; ++q)
                c += row[static_cast<size_t> (s) * n + static_cast<size_t> (q)] * entry (a + static_cast<size_t> (q));
            out[a + static_cast<size_t> (s)] = c;
        }
    }
}

} // namespace

void Circuit::devicePortProducts (const double* J, const double* x, const double* base, double* out) const
{
    const auto n = static_cast<size_t> (portCount);
    if (base != nullptr)
        portProducts<true> (J, n, x, base, out, onePortDevices, twoPortDevices, widePortDevices);
    else
        portProducts<false> (J, n, x, base, out, onePortDevices, twoPortDevices, widePortDevices);
}

void Circuit::tangentCurrents (const double* v, double* out) const
{
    const Linear& m = linear;
    portProducts<true, true> (m.jacobian.data (), static_cast<size_t> (portCount), v, m.opCurrents.data (), out, onePortDevices,
                              twoPortDevices, widePortDevices, m.opVoltages.data ());
}

template bool Circuit::relinearizeT<1> (const Device&, const double*, const char*&, const double*);
template bool Circuit::relinearizeT<2> (const Device&, const double*, const char*&, const double*);
template bool Circuit::relinearizeT<3> (const Device&, const double*, const char*&, const double*);

} // namespace do909::circuit
