// Linear stepping: one state-space product per sample while every port stays
// inside its validity window, in-place repair of up to four devices that left
// theirs, history and output rows that go stale while repairs are frequent,
// the periodic full refresh, and the check of linear steps against a Newton
// solution (DO909_LINVERIFY). Also the sample's entry point, Circuit::step,
// which takes the linear step in line and hands every other sample to
// stepWithNewton (step.cpp).
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/colmat.h"
#include "circuit/settings.h"

namespace do909::circuit {

namespace {

constexpr double kRunaway = 10000;        // volts: a port this far out ends linear mode at once
constexpr double kActivityStep = 0.03125; // added per relinearised device
constexpr double kActivityDecay = 0.96875;
constexpr int kMaxRelinDevices = 4;
constexpr int kRelinAttempts = 2;
// A repair in a circuit without comparators (neither comparator devices nor
// op-amps classified as comparators) whose devices leave their windows
// often (more than kAheadActivity repairs per sample) takes its device's
// tangent ahead of the voltages it left its window with, in the direction of
// the device's last step (tangentAhead), and falls back to the voltages
// themselves when v would not lie well inside the window there. Where repairs
// are rare, and wherever a comparator's timing could follow the rounding of
// a sample, the tangent stays at v.
constexpr double kAheadSamples = 8;
constexpr double kAheadShare = 0.7;
constexpr double kAheadActivity = 0.1;  // repairs per sample, as `activity` counts them
// Whether that pays is measured per circuit (aheadTest): after a wait of
// linear samples a test of 2 kAheadTry samples takes the standing setting
// and the other one in turn, kAheadSlice samples each (so that both meet the
// same drive, however it rises or falls), and the other setting stands from
// then on when its relinearisations fall below kAheadGain of the standing
// one's. The wait starts at kAheadWait and doubles after each test that
// changes nothing, up to kAheadWaitMost.
constexpr int64_t kAheadWait = Circuit::Linear::aheadFirstWait;
constexpr int64_t kAheadWaitMost = 32768;
constexpr int64_t kAheadTry = 256;
constexpr int64_t kAheadSlice = 32;
constexpr double kAheadGain = 0.95;

// DO909_LINVERIFY: the circuits whose names contain it check every linear
// step against Newton (verifyStep). Read once, before any circuit steps.
const char* const kLinVerify = std::getenv ("DO909_LINVERIFY");


// Compares the linear step just taken (port voltages v) with a Newton solve of
// the same sample and prints what disagrees. Leaves every member that later
// samples read as it found it.
void verifyStep (Circuit& c, const double* inputs, const double* v)
{
    Circuit::Linear& m = c.linear;
    Circuit::Level& level = c.levels[0][0];
    const int nP = c.portCount;
    const int nC = c.capCount;
    const int nO = c.outputCount;
    const int nI = c.sourceCount - c.firstInput;
    const int K = nC + nI;
    const auto n = static_cast<size_t> (nP);

    // The Newton solve must not disturb the level's standing factorisation or
    // the iteration count of the step.
    const std::vector<double> lu = level.lu, luColumns = level.luColumns, zj = level.zj;
    const std::vector<int> pivots = level.pivots, active = level.active, activePos = level.activePos;
    const std::vector<int> inactive = level.inactive;
    const int activeCount = level.activeCount, inactiveCount = level.inactiveCount;
    const bool factored = level.factored;
    const int64_t iterations = c.newtonIterations;

    // 1. The open-circuit voltages of the sample and the Newton solution from v.
    for (int k = 0; k < nC; ++k)
        c.excitation[static_cast<size_t> (k)] = c.capHistory[static_cast<size_t> (k)];
    for (int k = 0; k < nI; ++k)
        c.excitation[static_cast<size_t> (nC + k)] = inputs[k];
    std::vector<double> vOpen (n, 0.0);
    colMatVec2<false, false> (level.openMap, 0, nP, K, c.excitation.data (), 0, nullptr, level.openConst.data (), vOpen.data ());
    std::vector<double> vN (v, v + nP), iN (n, 0.0);
    c.currentsValid = false;
    const bool ok = c.newton (level, vOpen.data (), vN.data (), iN.data (), 60);
    c.currentsValid = false;

    level.lu = lu;
    level.luColumns = luColumns;
    level.zj = zj;
    level.pivots = pivots;
    level.active = active;
    level.activePos = activePos;
    level.activeCount = activeCount;
    level.inactive = inactive;
    level.inactiveCount = inactiveCount;
    level.factored = factored;
    c.newtonIterations = iterations;

    // 2. The linear step's new history.
    c.linearRows (c.capHistory.data (), inputs, v, m.verifyRows.data (), m.verifyRows.data () + nC);

    // 3. The history Newton gives, and the worst capacitor.
    const size_t outCols = static_cast<size_t> (K + nP);
    int worstCap = -1;
    double largest = 0;
    for (int k = 0; k < nC; ++k)
    {
        const auto row = static_cast<size_t> (nO + k);
        const double* r = level.outRows.data () + row * outCols;
        double hN = level.outConst[row];
        for (int j = 0; j < K; ++j)
            hN += r[j] * c.excitation[static_cast<size_t> (j)];
        for (int j = 0; j < nP; ++j)
            hN += r[K + j] * iN[static_cast<size_t> (j)];
        const double error = std::abs (m.verifyRows[static_cast<size_t> (k)] - hN) * level.capFactor[static_cast<size_t> (k)];
        if (worstCap < 0 || ! (error <= largest))
        {
            worstCap = k;
            largest = error;
        }
    }

    // 4. Quiet when Newton agrees within the tolerance.
    if (ok && largest <= c.linTolerance)
        return;
    int worst = -1;
    double worstError = -1;
    for (int p = 0; p < nP; ++p)
    {
        const double e = c.portScale[static_cast<size_t> (p)] * std::abs (v[p] - vN[static_cast<size_t> (p)]);
        if (! (e <= worstError))
        {
            worst = p;
            worstError = e;
        }
    }
    const auto at = static_cast<size_t> (worst < 0 ? 0 : worst);
    auto pick = [&] (const std::vector<double>& x) { return worst < 0 ? 0.0 : x[at]; };
    const char* capName = worstCap >= 0 ? c.netlist.elements[static_cast<size_t> (c.capElements[static_cast<size_t> (worstCap)])].name.c_str () : "-";
    std::fprintf (stderr,
                  "%s step %" PRId64 ": linear step's capacitor %s off by %.3g V%s; worst port %s %.6g (Newton %.6g, window [%.6g %.6g], v0 %.6g), updates %" PRId64 "\n",
                  c.name.c_str (), c.stepCount, capName, largest, ok ? "" : " (Newton failed)", c.portName (worst).c_str (),
                  worst < 0 ? 0.0 : v[at], pick (vN), pick (m.lo), pick (m.hi), pick (m.opVoltages), m.updates);

    // 5. Which devices' tangents are off at v.
    if (worstCap < 0)
        return;
    std::vector<double> i (n, 0.0), J (n * n, 0.0);
    c.deviceCurrents (v, i.data (), J.data ());
    for (const Circuit::Device& d : c.devices)
    {
        double off = 0;
        for (int p = d.port; p < d.port + d.ports; ++p)
        {
            double tangent = m.opCurrents[static_cast<size_t> (p)];
            for (int q = d.port; q < d.port + d.ports; ++q)
                tangent += m.jacobian[static_cast<size_t> (p) * n + static_cast<size_t> (q)] * (v[q] - m.opVoltages[static_cast<size_t> (q)]);
            off = std::max (off, std::abs (i[static_cast<size_t> (p)] - tangent));
        }
        if (off > 1e-12)
            std::fprintf (stderr, "    %s: current off by %.3g A (v %.6g, v0 %.6g)\n", c.portName (d.port).c_str (), off,
                          v[d.port], m.opVoltages[static_cast<size_t> (d.port)]);
    }
}

// The window test of one port: inside its window and short of a runaway.
// The three comparisons are combined without branches.
inline bool insideWindow (double v, double lo, double hi)
{
    return static_cast<bool> (static_cast<int> (! (v < lo)) & static_cast<int> (std::abs (v) < kRunaway)
                              & static_cast<int> (! (v > hi)));
}

#if defined(DO909_COLMAT_AVX)
// The window test of copyAndTest over whole quads of ports where the
// processor has AVX: ports 0 .. j-1 (j the largest multiple of four up to n)
// copied, each with the same three comparisons (a NaN is not short of a
// runaway); the lanes that failed one are set in the returned mask.
[[gnu::always_inline]] __attribute__ ((target ("avx"))) inline __m256d outsideQuads (const double* from, double* to,
                                                                                  const double* lo, const double* hi,
                                                                                  int n, int& j)
{
    const __m256d limit = _mm256_set1_pd (kRunaway);
    const __m256d magnitude = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffff));
    __m256d outside = _mm256_setzero_pd ();
    for (j = 0; j + 4 <= n; j += 4)
    {
        const __m256d x = _mm256_loadu_pd (from + j);
        _mm256_storeu_pd (to + j, x);
        outside = _mm256_or_pd (outside, _mm256_cmp_pd (x, _mm256_loadu_pd (lo + j), _CMP_LT_OQ));
        outside = _mm256_or_pd (outside, _mm256_cmp_pd (x, _mm256_loadu_pd (hi + j), _CMP_GT_OQ));
        outside = _mm256_or_pd (outside, _mm256_cmp_pd (_mm256_and_pd (x, magnitude), limit, _CMP_NLT_UQ));
    }
    return outside;
}

// As copyAndTest, four ports at a time, so the same outcome. The ports after
// the last quad are left to the caller, from the returned index on.
__attribute__ ((target ("avx"))) int copyAndTestQuads (const double* from, double* to, const double* lo,
                                                       const double* hi, int n, bool& inside)
{
    int j = 0;
    inside = _mm256_movemask_pd (outsideQuads (from, to, lo, hi, n, j)) == 0;
    return j;
}
#endif

// Copies the port voltages from `from` to `to` (the same buffer is allowed)
// and tells whether every port passes the window test; quads of ports are
// tested together where the processor has AVX and there are eight ports or
// more (fewer pay less for the pairs than for the call), then pairs where
// two-double vectors are at hand.
[[gnu::always_inline]] inline bool copyAndTest (const double* from, double* to, const double* lo, const double* hi, int n)
{
    int j = 0;
    bool inside = true;
#if defined(DO909_COLMAT_AVX)
    if (n >= 8 && colmat_detail::hasAvx ())
        j = copyAndTestQuads (from, to, lo, hi, n, inside);
#endif
#if defined(DO909_COLMAT_SSE2)
    const __m128d limit = _mm_set1_pd (kRunaway);
    const __m128d magnitude = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffff));
    __m128d outside = _mm_setzero_pd ();
    for (; j + 2 <= n; j += 2)
    {
        const __m128d x = _mm_loadu_pd (from + j);
        _mm_storeu_pd (to + j, x);
        // below lo, above hi, or not short of a runaway (a NaN is not)
        outside = _mm_or_pd (outside, _mm_cmplt_pd (x, _mm_loadu_pd (lo + j)));
        outside = _mm_or_pd (outside, _mm_cmpgt_pd (x, _mm_loadu_pd (hi + j)));
        outside = _mm_or_pd (outside, _mm_cmpnlt_pd (_mm_and_pd (x, magnitude), limit));
    }
    inside &= _mm_movemask_pd (outside) == 0;
#endif
    for (; j < n; ++j)
    {
        const double x = from[j];
        to[j] = x;
        inside &= insideWindow (x, lo[j], hi[j]);
    }
    return inside;
}

#if defined(DO909_COLMAT_SSE2)
// Whether both ports of a pair pass the window test.
inline bool pairInside (const double* v, const double* lo, const double* hi)
{
    const __m128d limit = _mm_set1_pd (kRunaway);
    const __m128d magnitude = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffff));
    const __m128d x = _mm_loadu_pd (v);
    __m128d outside = _mm_cmplt_pd (x, _mm_loadu_pd (lo));
    outside = _mm_or_pd (outside, _mm_cmpgt_pd (x, _mm_loadu_pd (hi)));
    outside = _mm_or_pd (outside, _mm_cmpnlt_pd (_mm_and_pd (x, magnitude), limit));
    return _mm_movemask_pd (outside) == 0;
}
#endif

// Rows 0 .. rows-1 of the model times [x1; x2] plus y, into out. Where the
// processor has AVX, models of 8 rows or more take its quad sweeps (blocks of
// 48, then the remaining quads and pair in one sweep, then the odd row).
// Otherwise models of up to 17 rows, which most circuits have, take the
// kernel's column sweeps directly (one sweep over the row pairs, then the odd
// row), without its call and its tests for 16-row blocks; larger ones take
// the whole kernel. Either way every row sums its terms in the same order.
// With Padded, an odd count of rows takes the zero row below its last one
// along as a pair (the padding at the foot of an odd-sized model, or the
// zero row between the port and the history rows when the ports are odd),
// with its entry of y and out: the same sums for every row, and no sweep of
// a single row; y and out must have that entry.
template <bool Padded = false>
[[gnu::always_inline]] inline void modelRows (const ColMat& map, int rows, int c1, const double* x1, int c2,
                                              const double* x2, const double* y, double* out)
{
    using colmat_detail::sweepPairs;
    const double* d = map.data.data ();
    const std::ptrdiff_t stride = map.stride;
    if constexpr (Padded)
        rows += rows & 1;
#if defined(DO909_COLMAT_AVX)
    if (rows >= 8 && colmat_detail::hasAvx ())
    {
        colmat_detail::productAvx<false> (d, stride, 0, rows, c1, x1, c2, x2, y, out);
        return;
    }
#endif
    switch (rows >> 1)
    {
        case 0: break;
        case 1: sweepPairs<1, false> (d, 0, stride, c1, x1, c2, x2, y, out); break;
        case 2: sweepPairs<2, false> (d, 0, stride, c1, x1, c2, x2, y, out); break;
        case 3: sweepPairs<3, false> (d, 0, stride, c1, x1, c2, x2, y, out); break;
        case 4: sweepPairs<4, false> (d, 0, stride, c1, x1, c2, x2, y, out); break;
        case 5: sweepPairs<5, false> (d, 0, stride, c1, x1, c2, x2, y, out); break;
        case 6: sweepPairs<6, false> (d, 0, stride, c1, x1, c2, x2, y, out); break;
        case 7: sweepPairs<7, false> (d, 0, stride, c1, x1, c2, x2, y, out); break;
        case 8: sweepPairs<8, false> (d, 0, stride, c1, x1, c2, x2, y, out); break;
        default: colmat_detail::product<false, false> (map, 0, rows, c1, x1, c2, x2, y, out); return;
    }
    if ((rows & 1) != 0)
        colmat_detail::sweepRow<false> (d, rows - 1, stride, c1, x1, c2, x2, y + rows - 1, out + rows - 1);
}

// Copies n values from `from` to `to` (apart), a pair at a time.
inline void copyValues (const double* from, double* to, int n)
{
    int k = 0;
#pragma GCC unroll 1
    for (; k + 2 <= n; k += 2)
        colmat_detail::store (to + k, colmat_detail::load (from + k));
    if (k < n)
        to[k] = from[k];
}

// As copyValues, with up to 18 values unrolled.
inline void copyShort (const double* from, double* to, int n)
{
    colmat_detail::copyShort (from, to, n, [] (const double* f, int count, double* t) { copyValues (f, t, count); });
}

// Whether every one of n values is finite: a value times zero is zero when it
// is finite and NaN when it is not, and a NaN stays in a sum, so one test for
// all of them, a pair at a time. With Copy, the values are copied to `to`
// (apart from `from`) as they pass.
template <bool Copy>
[[gnu::always_inline]] inline bool allFinite (const double* from, double* to, int n)
{
    int k = 0;
#if defined(DO909_COLMAT_SSE2)
    __m128d sum = _mm_setzero_pd ();
    for (; k + 2 <= n; k += 2)
    {
        const __m128d x = _mm_loadu_pd (from + k);
        if constexpr (Copy)
            _mm_storeu_pd (to + k, x);
        sum = _mm_add_pd (sum, _mm_mul_pd (x, _mm_setzero_pd ()));
    }
    if (k < n)
    {
        const __m128d x = _mm_load_sd (from + k);
        if constexpr (Copy)
            _mm_store_sd (to + k, x);
        sum = _mm_add_sd (sum, _mm_mul_sd (x, _mm_setzero_pd ()));
    }
    return _mm_movemask_pd (_mm_cmpunord_pd (sum, sum)) == 0;
#else
    double sum = 0;
    for (; k < n; ++k)
    {
        if constexpr (Copy)
            to[k] = from[k];
        sum += from[k] * 0.0;
    }
    return sum == sum;
#endif
}

#if defined(DO909_COLMAT_AVX)
// Pairs row pairs of a product as one sweep: the quads, then the pair left over.
template <int Pairs>
[[gnu::always_inline]] __attribute__ ((target ("avx"))) inline void sweepTail (const double* d, std::ptrdiff_t at,
                                                                              std::ptrdiff_t stride, int c1,
                                                                              const double* x1, int c2,
                                                                              const double* x2, const double* y,
                                                                              double* out)
{
    colmat_detail::sweepQuads<Pairs / 2, (Pairs & 1) != 0, false> (d, at, stride, c1, x1, c2, x2, y, out);
}

// Rows 0 .. rows-1 of the model times [x1; x2] plus y, into out, as
// productAvx takes them: blocks of 48 rows, then the remaining rows in one
// sweep, then a last odd row; here with every count of remaining pairs in
// line, as the models are small and a call per sample costs them much.
[[gnu::always_inline]] __attribute__ ((target ("avx"))) inline void productInline (const ColMat& map, int rows, int c1,
                                                                                  const double* x1, int c2,
                                                                                  const double* x2, const double* y,
                                                                                  double* out)
{
    const double* d = map.data.data ();
    const std::ptrdiff_t stride = map.stride;
    int i = 0;
    for (; i + 48 <= rows; i += 48)
        colmat_detail::sweepQuads<12, false, false> (d, i, stride, c1, x1, c2, x2, y + i, out + i);
    const std::ptrdiff_t at = i;
    switch ((rows - i) >> 1)
    {
        case 1: sweepTail<1> (d, at, stride, c1, x1, c2, x2, y + i, out + i); break;
        case 2: sweepTail<2> (d, at, stride, c1, x1, c2, x2, y + i, out + i); break;
        case 3: sweepTail<3> (d, at, stride, c1, x1, c2, x2, y + i, out + i); break;
        case 4: sweepTail<4> (d, at, stride, c1, x1, c2, x2, y + i, out + i); break;
        case 5: sweepTail<5> (d, at, stride, c1, x1, c2, x2, y + i, out + i); break;
        case 6: sweepTail<6> (d, at, stride, c1, x1, c2, x2, y + i, out + i); break;
        case 7: sweepTail<7> (d, at, stride, c1, x1, c2, x2, y + i, out + i); break;
        case 8: sweepTail<8> (d, at, stride, c1, x1, c2, x2, y + i, out + i); break;
        case 9: sweepTail<9> (d, at, stride, c1, x1, c2, x2, y + i, out + i); break;
        case 10: sweepTail<10> (d, at, stride, c1, x1, c2, x2, y + i, out + i); break;
        case 11: sweepTail<11> (d, at, stride, c1, x1, c2, x2, y + i, out + i); break;
        case 12: sweepTail<12> (d, at, stride, c1, x1, c2, x2, y + i, out + i); break;
        case 13: sweepTail<13> (d, at, stride, c1, x1, c2, x2, y + i, out + i); break;
        case 14: sweepTail<14> (d, at, stride, c1, x1, c2, x2, y + i, out + i); break;
        case 15: sweepTail<15> (d, at, stride, c1, x1, c2, x2, y + i, out + i); break;
        case 16: sweepTail<16> (d, at, stride, c1, x1, c2, x2, y + i, out + i); break;
        case 17: sweepTail<17> (d, at, stride, c1, x1, c2, x2, y + i, out + i); break;
        case 18: sweepTail<18> (d, at, stride, c1, x1, c2, x2, y + i, out + i); break;
        case 19: sweepTail<19> (d, at, stride, c1, x1, c2, x2, y + i, out + i); break;
        case 20: sweepTail<20> (d, at, stride, c1, x1, c2, x2, y + i, out + i); break;
        case 21: sweepTail<21> (d, at, stride, c1, x1, c2, x2, y + i, out + i); break;
        case 22: sweepTail<22> (d, at, stride, c1, x1, c2, x2, y + i, out + i); break;
        case 23: sweepTail<23> (d, at, stride, c1, x1, c2, x2, y + i, out + i); break;
        default: break;
    }
    i = rows & ~1;
    if (i < rows)
        colmat_detail::sweepRow<false> (d, i, stride, c1, x1, c2, x2, y + i, out + i);
}

// productInline out of line, for linearRows' stale rows.
[[gnu::noinline, gnu::flatten]] __attribute__ ((target ("avx"))) void productRowsAvx (const ColMat& map, int rows, int c1,
                                                                                     const double* x1, int c2,
                                                                                     const double* x2, const double* y,
                                                                                     double* out)
{
    productInline (map, rows, c1, x1, c2, x2, y, out);
}

// The first attempt where the model has 8 rows or more and the processor has
// AVX: the product of its first `rows` rows (productInline) into stepOut,
// then the window test of the port rows, copied to v, four ports at a time,
// then a pair and a last port. The same sums and the same comparisons as
// modelRows and copyAndTest.
[[gnu::noinline, gnu::flatten]] __attribute__ ((target ("avx"))) bool attemptAvx (Circuit::Linear& m, int rows, int nP,
                                                                                 int c1, const double* x1, int c2,
                                                                                 const double* x2, double* v)
{
    double* out = m.stepOut.data ();
    const double* lo = m.lo.data ();
    const double* hi = m.hi.data ();
    productInline (m.stepMap, rows, c1, x1, c2, x2, m.stepConst.data (), out);
    int j = 0;
    const __m256d outside = outsideQuads (out, v, lo, hi, nP, j);
    const __m256d limit = _mm256_set1_pd (kRunaway);
    const __m256d magnitude = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffff));
    __m128d low = _mm_or_pd (_mm256_castpd256_pd128 (outside), _mm256_extractf128_pd (outside, 1));
    if (j + 2 <= nP)
    {
        const __m128d x = _mm_loadu_pd (out + j);
        _mm_storeu_pd (v + j, x);
        low = _mm_or_pd (low, _mm_cmp_pd (x, _mm_loadu_pd (lo + j), _CMP_LT_OQ));
        low = _mm_or_pd (low, _mm_cmp_pd (x, _mm_loadu_pd (hi + j), _CMP_GT_OQ));
        low = _mm_or_pd (low, _mm_cmp_pd (_mm_and_pd (x, _mm256_castpd256_pd128 (magnitude)),
                                          _mm256_castpd256_pd128 (limit), _CMP_NLT_UQ));
        j += 2;
    }
    bool inside = _mm_movemask_pd (low) == 0;
    if (j < nP)
    {
        const double x = out[j];
        v[j] = x;
        inside &= insideWindow (x, lo[j], hi[j]);
    }
    return inside;
}
#endif

// The first attempt: rows 0 .. rows-1 of the model into stepOut (with fresh
// rows every row of it; else the port rows only, which repairs carry along
// there, and no later read of stepOut needs its other rows: with stale rows
// the history and output rows of this sample are formed afresh by
// linearRows), then the port rows copied to v and tested against their
// windows. An odd count of rows takes the zero row below its last one along
// (modelRows<true>): stepOut has room for it.
[[gnu::always_inline]] inline bool firstAttempt (Circuit::Linear& m, int rows, int nP, int nC, const double* history,
                                                 int nI, const double* inputs, double* v)
{
    double* out = m.stepOut.data ();
#if defined(DO909_COLMAT_AVX)
    if (rows + (rows & 1) >= 8 && colmat_detail::hasAvx ())
        return attemptAvx (m, rows + (rows & 1), nP, nC, history, nI, inputs, v);
#endif
    modelRows<true> (m.stepMap, rows, nC, history, nI, inputs, m.stepConst.data (), out);
    return copyAndTest (out, v, m.lo.data (), m.hi.data (), nP);
}

// The in-place relinearisation of a device of 1, 2 or 3 ports at the port
// voltages at, keeping `keep` inside its new windows when given.
inline bool relinearizeAt (Circuit& c, const Circuit::Device& device, const double* at, const char*& reason, const double* keep)
{
    if (device.ports == 2)
        return c.relinearizeT<2> (device, at, reason, keep);
    if (device.ports == 1)
        return c.relinearizeT<1> (device, at, reason, keep);
    return c.relinearizeT<3> (device, at, reason, keep);
}

// A tangent point ahead of the port voltages v of a failed attempt, for a
// device that left its window: each of its ports moved on from the last
// accepted step's voltage by d, and its tangent is taken up to kAheadSamples
// such steps further, at most kAheadShare of the side of its old window it
// left by; the device's new window then reaches further in the direction it
// moves, and v must still lie well inside it (relinearizeT's `keep`). Returns
// the point (all nP ports; the others as in v), or null when no port moved.
const double* tangentAhead (Circuit::Linear& m, const Circuit::Device& device, const double* v)
{
    const int nP = static_cast<int> (m.ahead.size ());
    double* at = m.ahead.data ();
    copyShort (v, at, nP);
    const double* last = m.voltages.data ();
    bool moved = false;
    for (int j = device.port; j < device.port + device.ports; ++j)
    {
        const auto q = static_cast<size_t> (j);
        const double d = v[j] - last[q];
        const double side = d > 0 ? m.hi[q] - m.opVoltages[q] : m.opVoltages[q] - m.lo[q];
        double shift = kAheadSamples * d;
        if (std::abs (shift) > kAheadShare * side)
            shift = d > 0 ? kAheadShare * side : -kAheadShare * side;
        if (! std::isfinite (shift))
            shift = 0;
        at[j] = v[j] + shift;
        moved |= shift != 0;
    }
    return moved ? at : nullptr;
}

// The attempts after a first one whose port voltages v left a window: which
// devices left, their in-place repair (at most two rounds, each followed by
// the port rows at the repaired model, which each repair keeps up to date in
// stepOut with the rows of the product, see relinearizeT; a third round when
// the one device that escaped the second escapes again alone, as a hard
// conducting junction with its narrow window does while the drive sweeps
// it) and, when that cannot help, the end of linear mode. Returns true when
// an attempt lands every port inside.
[[gnu::noinline]] bool repairAttempts (Circuit& c, double* v)
{
    Circuit::Linear& m = c.linear;
    const int nP = c.portCount;
    int lastDevice = -1;
    for (int attempt = 0;; ++attempt)
    {
        const double* lo = m.lo.data ();
        const double* hi = m.hi.data ();
        if (attempt > 0 && copyAndTest (m.stepOut.data (), v, lo, hi, nP))
            return true;

        // Which devices left their windows; a runaway port ends at once.
        // Ports that pass the window test are passed over a pair at a time.
        m.relinDevices.clear ();
        int first = -1;
        auto visit = [&] (int j) {
            if (! (std::abs (v[j]) < kRunaway))
            {
                m.exitPort = j;
                return false;
            }
            if (v[j] < lo[j] || v[j] > hi[j])
            {
                if (first < 0)
                    first = j;
                const int d = c.portDevice[static_cast<size_t> (j)];
                if (m.relinDevices.empty () || m.relinDevices.back () != d)
                    m.relinDevices.push_back (d);
            }
            return true;
        };
        int j = 0;
#if defined(DO909_COLMAT_SSE2)
        for (; j + 2 <= nP; j += 2)
            if (! pairInside (v + j, lo + j, hi + j) && ! (visit (j) && visit (j + 1)))
                return false;
#endif
        for (; j < nP; ++j)
            if (! visit (j))
                return false;

        bool repaired = false;
        const auto listed = static_cast<int> (m.relinDevices.size ());
        const bool again = attempt == kRelinAttempts && listed == 1 && m.relinDevices[0] == lastDevice;
        lastDevice = listed == 1 ? m.relinDevices[0] : -1;
        if ((attempt < kRelinAttempts || again) && kRelin && listed >= 1 && listed <= kMaxRelinDevices)
        {
            repaired = true;
            for (int d : m.relinDevices)
            {
                const Circuit::Device& device = c.devices[static_cast<size_t> (d)];
                const int a = device.port;
                for (int s = 0; s < device.ports; ++s)
                {
                    m.loSaved[static_cast<size_t> (s)] = m.lo[static_cast<size_t> (a + s)];
                    m.hiSaved[static_cast<size_t> (s)] = m.hi[static_cast<size_t> (a + s)];
                }
                std::chrono::steady_clock::time_point start;
                if (kHist)
                    start = std::chrono::steady_clock::now ();
                const char* reason = "";
                bool ok = false;
                if (m.aheadNow && m.activity > kAheadActivity && c.comparatorCount == 0)
                {
                    const double* at = tangentAhead (m, device, v);
                    if (at != nullptr)
                    {
                        ok = relinearizeAt (c, device, at, reason, v);
                        m.aheadRelins += 1;
                    }
                }
                if (! ok)
                {
                    ok = relinearizeAt (c, device, v, reason, nullptr);
                    m.aheadRelins += 1;
                }
                if (kHist)
                {
                    HistEntry& entry = histOf (c.name);
                    const auto spent = std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now () - start);
                    entry.relinearised["(relin ns)"] += static_cast<int64_t> (spent.count ());
                    entry.relinearised["(relin calls)"] += 1;
                }
                if (! ok)
                {
                    for (int s = 0; s < device.ports; ++s)
                    {
                        m.lo[static_cast<size_t> (a + s)] = m.loSaved[static_cast<size_t> (s)];
                        m.hi[static_cast<size_t> (a + s)] = m.hiSaved[static_cast<size_t> (s)];
                    }
                    repaired = false;
                    break;
                }
                m.activity += kActivityStep;
                if (kHist)
                    histOf (c.name).relinearised[c.portName (a)] += 1;
            }
        }
        if (repaired)
            continue;

        // Linear mode ends with the first port outside.
        const auto p = static_cast<size_t> (first);
        m.exitPort = first;
        if (kHist)
            histOf (c.name).exits[c.portName (first) + (m.lo[p] > v[p] ? " low" : " high")] += 1;
        if (kLinDebug)
            std::fprintf (stderr, "linear %s: port %d at %.6g left [%.6g, %.6g] (v0 %.6g) after %" PRId64 "\n", c.name.c_str (),
                          first, v[p], m.lo[p], m.hi[p], m.opVoltages[p], m.steps);
        return false;
    }
}

// The A/B test of the tangent ahead (see kAheadTry) at the end of a count
// of linear samples (aheadLeft): a wait ends in a test, a slice of a test
// in the next, the last slice in the decision, which keeps the setting that
// relinearised less and starts the next wait. A circuit that may not take
// the tangent ahead, or has comparators for now, only waits on. Only counts
// and compares; the repairs read aheadNow.
[[gnu::noinline]] void aheadTest (Circuit& c)
{
    Circuit::Linear& m = c.linear;
    if (! m.aheadAllowed || c.comparatorCount != 0)
    {
        m.aheadLeft = kAheadWaitMost;
        m.aheadNow = false;
        return;
    }
    m.aheadLeft = kAheadSlice;
    if (! m.aheadTesting)
    {
        m.aheadTesting = true;
        m.aheadSlices = 0;
        m.aheadRelins = 0;
        m.aheadStanding = 0;
        m.aheadTried = 0;
        return;
    }
    (m.aheadTrying ? m.aheadTried : m.aheadStanding) += m.aheadRelins;
    m.aheadRelins = 0;
    m.aheadTrying = ! m.aheadTrying;
    m.aheadNow = m.aheadOn != m.aheadTrying;
    m.aheadSlices += 1;
    if (m.aheadSlices < 2 * kAheadTry / kAheadSlice)
        return;
    if (static_cast<double> (m.aheadTried) < kAheadGain * static_cast<double> (m.aheadStanding))
    {
        m.aheadOn = ! m.aheadOn;
        m.aheadWait = kAheadWait;
    }
    else
        m.aheadWait = std::min (2 * m.aheadWait, kAheadWaitMost);
    m.aheadTesting = false;
    m.aheadTrying = false;
    m.aheadNow = m.aheadOn;
    m.aheadLeft = m.aheadWait;
}

// The refresh of the whole model at the port voltages of the step just taken.
[[gnu::noinline]] void refresh (Circuit& c)
{
    Circuit::Linear& m = c.linear;
    std::copy (m.voltages.begin (), m.voltages.end (), c.portVoltages.begin ());
    const int wait = m.wait;
    const int backoff = m.backoff;
    if (! c.linearize ())
    {
        c.leaveLinear ();
        m.wait = wait;
        m.backoff = backoff;
    }
}

} // namespace

namespace {

// One linear sample (Circuit::linearStep), in line in Circuit::step; once
// accepted, `finite` tells whether every output is finite (finiteOutputs).
[[gnu::always_inline]] inline bool linearSample (Circuit& c, const std::vector<double>& sources, bool& finite)
{
    Circuit::Linear& m = c.linear;
    const int nP = c.portCount;
    const int nC = c.capCount;
    const int nO = c.outputCount;
    const int nI = c.sourceCount - c.firstInput;
    const double* inputs = sources.data () + c.firstInput;
    if (--m.aheadLeft == 0)
        aheadTest (c);

    // 1. The history of the full-size trapezoidal level from the capacitor
    // state, when the last step left it in another form.
    if (! c.historyValid)
    {
        const Circuit::Level& level = c.levels[0][0];
        c.syncCaps ();
        for (int k = 0; k < nC; ++k)
        {
            const auto q = static_cast<size_t> (k);
            c.capHistory[q] = level.capGain[q] * c.capVoltages[q] + (level.backward[q] ? 0.0 : c.capCurrents[q]);
        }
    }

    // 2. The first attempt: with fresh rows every row of the model at once,
    // else the port rows only; then the window test. Later attempts, after
    // repairs, test the rows the repairs carried along in stepOut, which with
    // fresh rows also give the history and outputs.
    double* v = c.residual.data ();
    const bool allRows = ! m.staleRows;
    const bool inside = firstAttempt (m, allRows ? m.historyRow + nC + nO : nP, nP, nC, c.capHistory.data (), nI, inputs, v);
    if (! inside && ! repairAttempts (c, v))
        return false;
    const bool fromAllRows = allRows;

    // 3. Accepted: the new port voltages change places with the old ones.
    std::swap (c.residual, m.voltages);
    v = m.voltages.data ();

    // 4. The check against Newton.
    if (kLinVerify != nullptr && c.name.find (kLinVerify) != std::string::npos)
        verifyStep (c, inputs, v);

    // 5. History and outputs.
    if (fromAllRows)
    {
        const double* out = m.stepOut.data () + m.historyRow;
        copyShort (out, c.capHistoryNext.data (), nC);
        finite = allFinite<true> (out + nC, c.outputs.data (), nO);
    }
    else
    {
        c.linearRows (c.capHistory.data (), inputs, v, c.capHistoryNext.data (), c.outputs.data ());
        finite = c.finiteOutputs ();
    }

    // 6. The history moves on by exchanging buffers.
    std::swap (c.capHistoryPrev, c.capHistory);
    std::swap (c.capHistory, c.capHistoryNext);
    c.historyValid = true;
    c.capsStale = true;
    m.steps += 1;

    // 7. Rows go stale while repairs are frequent and fresh once they are rare.
    // A quiet circuit has no activity and fresh rows: decaying nothing and
    // testing the thresholds would change nothing (the activity is never
    // negative, nor is the break-even point), so that is skipped.
    if (m.activity != 0 || m.staleRows)
    {
        double activity = m.activity * kActivityDecay;
        // A decayed activity would otherwise sink into the subnormal range and
        // stay there (the product rounds back to the same value), costing every
        // later step subnormal arithmetic wherever denormals are not flushed.
        if (activity < std::numeric_limits<double>::min ())
            activity = 0;
        m.activity = activity;
        if (kRowsStale)
        {
            if (m.staleRows)
            {
                if (activity < 0.5 * m.breakEven)
                {
                    c.stepRows ();
                    m.staleRows = false;
                }
            }
            else if (activity > 1.25 * m.breakEven)
                m.staleRows = true;
        }
    }

    // 8. After many repairs the whole model is taken afresh.
    if (m.updates >= kRelinRefresh)
        refresh (c);
    return true;
}

} // namespace

bool Circuit::linearStep (const std::vector<double>& sources)
{
    bool finite = true;
    return linearSample (*this, sources, finite);
}

// The sample's entry point is here, so that its linear step, by far the most
// frequent, is taken in line; every other sample goes to stepWithNewton
// (step.cpp).
bool Circuit::step ()
{
    if (dirty)
        build ();
    stepCount += 1;

    // A comparator device heading through its threshold in linear mode: the
    // sample taken by Newton, where its switch is located.
    if (linear.active && ! comparatorDevices.empty () && switchAhead ())
        leaveLinear ();

    // Linear mode: one state-space product, nothing else.
    if (linear.active && ! kHist && ! edge && (quarterSteps | edgeSteps) == 0)
    {
        bool finite = true;
        if (linearSample (*this, sources, finite))
        {
            // The inputs kept for the next step: a few, copied in line.
            const int first = firstInput;
            colmat_detail::copyShort (sources.data () + first, prevSources.data () + first, sourceCount - first,
                                      [] (const double* from, int count, double* to) { std::copy (from, from + count, to); });
            return finite;
        }
        leaveLinear ();
    }
    return stepWithNewton ();
}

bool Circuit::finiteOutputs () const
{
    return allFinite<false> (outputs.data (), nullptr, static_cast<int> (outputs.size ()));
}

void Circuit::linearRows (const double* history, const double* inputs, const double* v, double* historyOut,
                          double* outputsOut)
{
    Linear& m = linear;
    const Level& level = levels[0][0];
    const int nP = portCount;
    const int nC = capCount;
    const int nO = outputCount;
    const int nI = sourceCount - firstInput;

    // Both kinds of rows are formed in one product into the model's rows of
    // stepOut, then copied out: the same sums, row by row, as a product per
    // kind. (A first attempt with fresh rows left the same values there.)
    double* rows = m.stepOut.data () + m.historyRow;
    if (! m.staleRows)
    {
        colMatVec2<false, false> (m.stepMap, m.historyRow, nC + nO, nC, history, nI, inputs,
                                  m.stepConst.data () + m.historyRow, rows);
        std::copy (rows, rows + nC, historyOut);
        std::copy (rows + nC, rows + nC + nO, outputsOut);
        return;
    }

    // The excitation of the level's output map: the history, the inputs, then
    // the port currents of the tangent model at v. The map's current columns
    // are those of currentMap, so one sweep over all of its columns sums every
    // row's terms in the order the map of the excitation followed by
    // currentMap times the currents would. The history is read where it is,
    // as the sweep's first vector; the inputs and currents follow one another
    // in the excitation after the history's place, as its second.
    double* x = excitation.data () + nC;
    copyShort (inputs, x, nI);
    tangentCurrents (v, x + nI);

    // The constants go first into the rows, which are the product's base in
    // place; an odd count of rows takes the map's zero row at its foot along
    // as a pair, with a zero base (stepOut has that entry).
    const int R = nO + nC;
    copyShort (level.outConst.data (), rows, R);
    int count = R;
    if ((R & 1) != 0)
    {
        rows[R] = 0;
        count = R + 1;
    }
#if defined(DO909_COLMAT_AVX)
    if (count >= 8 && colmat_detail::hasAvx ())
        productRowsAvx (level.outMap, count, nC, history, nI + nP, x, rows, rows);
    else
#endif
        colmat_detail::product<false, false> (level.outMap, 0, count, nC, history, nI + nP, x, rows, rows);
    copyShort (rows, outputsOut, nO);
    copyShort (rows + nO, historyOut, nC);
}

} // namespace do909::circuit
