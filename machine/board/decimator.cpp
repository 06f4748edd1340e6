/*
 * Turns each block of input samples into one output sample by filtering and halving it in place,
 * stage after stage. setStages has HalfBand::design build every stage, and process then runs a
 * block through them, each stage leaving its results at the front of the buffer the next one
 * reads. The rings and write positions carry history from call to call, so blocks must arrive in
 * stream order, with reset between unrelated streams.
 */
#include "board/decimator.h"
#include "board/kaiser.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace do909 {

namespace {

using kaiser::kPi;
using kaiser::besselI0;

// Kaiser's empirical formula for the window's shape: 100 dB gives 0.1102 * 91.3, about 10.06.
double kaiserBeta (double attenuationDb)
{
    if (attenuationDb > 50.0)
        return 0.1102 * (attenuationDb - 8.7);
    if (attenuationDb > 21.0)
        return 0.5842 * std::pow (attenuationDb - 21.0, 0.4) + 0.07886 * (attenuationDb - 21.0);
    // Beta 0 makes the window 1 everywhere, a plain truncation.
    return 0.0;
}

bool validCount (int32_t n)
{
    // n = 4 gives L = 8, one full pass of sideSum; zero is refused because a ring of length 0
    // would never wrap.
    return n > 0 && n % 4 == 0;
}

// The side taps' sum over L samples (L a multiple of 8) in four running sums, sum k
// taking the products at offsets k and k + 4 of every eight, then (s0 + s1) + (s2 + s3).
// With SSE2 the four sums are the lanes of two registers, added in the same order, so
// the result is the same to the bit.
inline double sideSum (const double* taps, const double* x, int32_t L)
{
#if defined(__SSE2__)
    __m128d s01 = _mm_setzero_pd(), s23 = _mm_setzero_pd();
    for (int32_t j = 0; j < L; j += 8)
    {
        // The loads are unaligned because x starts wherever the ring's write position stands.
        s01 = _mm_add_pd (s01, _mm_mul_pd (_mm_loadu_pd (taps + j), _mm_loadu_pd (x + j)));
        s23 = _mm_add_pd (s23, _mm_mul_pd (_mm_loadu_pd (taps + j + 2), _mm_loadu_pd (x + j + 2)));
        s01 = _mm_add_pd (s01, _mm_mul_pd (_mm_loadu_pd (taps + j + 4), _mm_loadu_pd (x + j + 4)));
        s23 = _mm_add_pd (s23, _mm_mul_pd (_mm_loadu_pd (taps + j + 6), _mm_loadu_pd (x + j + 6)));
    }
    double s[4];
    _mm_storeu_pd (s, s01);
    _mm_storeu_pd (s + 2, s23);
    return (s[0] + s[1]) + (s[2] + s[3]);
#else
    double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    for (int32_t j = 0; j < L; j += 8)
    {
        a0 += taps[j] * x[j];
        a1 += taps[j + 1] * x[j + 1];
        a2 += taps[j + 2] * x[j + 2];
        a3 += taps[j + 3] * x[j + 3];
        a0 += taps[j + 4] * x[j + 4];
        a1 += taps[j + 5] * x[j + 5];
        a2 += taps[j + 6] * x[j + 6];
        a3 += taps[j + 7] * x[j + 7];
    }
    return (a0 + a1) + (a2 + a3);
#endif
}

} // namespace

void Decimator::HalfBand::design (int32_t n, double attenuationDb)
{
    if (! validCount (n))
        throw std::invalid_argument ("half-band stage: the count of side coefficients must be a positive multiple of 4, not "
                                     + std::to_string (n));

    const double beta = kaiserBeta (attenuationDb);
    const double i0Beta = besselI0 (beta);

    std::vector<double> h (static_cast<size_t> (n));
    double sum = 0.0;
    for (int32_t k = 0; k < n; ++k)
    {
        // r peaks at (2n - 1) / 2n, 23/24 for n = 12, so the window never quite reaches its edge.
        const double m = 2.0 * k + 1.0;
        const double r = m / (2.0 * n);
        const double window = besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / i0Beta;
        // The sine alternates between 1 and -1: before windowing, h(0) is 1/pi and h(1) is -1/(3
        // pi).
        h[size_t (k)] = window * std::sin (kPi * m / 2.0) / (kPi * m);
        sum += h[size_t (k)];
    }
    const double s = 0.5 + 2.0 * sum;
    for (auto& value : h)
        value /= s;

    std::vector<double> mirrored (static_cast<size_t> (2 * n));
    for (int32_t k = 0; k < n; ++k)
    {
        // For n = 4, h(0) lands in slots 3 and 4 and h(3) in 0 and 7.
        mirrored[size_t (n - 1 - k)] = h[size_t (k)];
        mirrored[size_t (n + k)] = h[size_t (k)];
    }

    coefficients = std::move (h);
    taps = std::move (mirrored);
    length = 2 * n;
    even.assign (size_t (2 * length), 0.0);
    odd.assign (size_t (2 * length), 0.0);
    position = 0;
}

void Decimator::setStages (int32_t count, int32_t lastTaps)
{
    const int32_t wanted = std::clamp (count, int32_t (0), int32_t (3));
    if (wanted > 0 && ! validCount (lastTaps))
        throw std::invalid_argument ("decimator: the last stage's count of side coefficients must be a positive multiple of 4, not "
                                     + std::to_string (lastTaps));

    // Designed aside, so that a throw from design leaves the present stages running.
    std::vector<HalfBand> designed (static_cast<size_t> (wanted));
    for (int32_t i = 0; i < wanted; ++i)
    {
        // With count 3 and lastTaps 32 the stages get 12, 12 and 32 coefficients at 100, 100 and
        // 110 dB.
        const bool last = i == wanted - 1;
        const int32_t n = last ? lastTaps : 12;
        const double attenuation = last && lastTaps >= 32 ? 110.0 : 100.0;
        designed[size_t (i)].design (n, attenuation);
    }

    stages = wanted;
    bands = std::move (designed);
    work.assign (size_t (1) << wanted, 0.0);
}

float Decimator::process (const float* input)
{
    // The stage count is taken from the stages themselves, which setStages
    // sizes together with `work`.
    const size_t stageCount = bands.size();
    if (stageCount == 0)
        return input[0];

    const size_t factor = size_t (1) << stageCount;
    double* w = work.data();
    for (size_t i = 0; i < factor; ++i)
        w[i] = double (input[i]);

    // Samples still in the buffer: 8, 4, 2, then 1 with three stages.
    size_t c = factor;
    for (auto& band : bands)
    {
        const int32_t L = band.length;
        const int32_t half = L / 2;
        double* even = band.even.data();
        double* odd = band.odd.data();
        const double* taps = band.taps.data();
        int32_t p = band.position;

        for (size_t i = 0; i < c / 2; ++i)
        {
            // Both inputs are read before w[i] is written, and i never passes 2i, so no unread
            // sample is overwritten.
            const double e = w[2 * i];
            const double o = w[2 * i + 1];
            // The second copy keeps the last L samples contiguous from any p, sparing the sum a
            // wrap.
            even[p] = e;
            even[p + L] = e;
            odd[p] = o;
            odd[p + L] = o;
            if (++p == L)
                p = 0;

            // This odd sample is L/2 pairs old, midway in time between the two middle even
            // samples, which keeps the filter symmetric.
            const double centre = odd[p + half - 1];
            const double* x = even + p;  // the last L even samples, oldest first
            w[i] = 0.5 * centre + sideSum (taps, x, L);
        }
        band.position = p;
        c /= 2;
    }
    return float (w[0]);
}

void Decimator::reset()
{
    for (auto& band : bands)
    {
        std::fill (band.even.begin(), band.even.end(), 0.0);
        std::fill (band.odd.begin(), band.odd.end(), 0.0);
        band.position = 0;
    }
}

} // namespace do909
