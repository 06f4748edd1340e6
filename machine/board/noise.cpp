#include "board/noise.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace do909 {

namespace {

constexpr double kDefaultClock = 320000.0;

// Splits the spans of constant output of one sample over its n equal parts.
// Time runs in clock periods from the start of the sample.
struct Spans
{
    int32_t n;
    double* out;
    double level;
    double part;          // length of one part
    double t = 0.0;       // time reached
    int32_t k = 0;        // current part
    double high = 0.0;    // high time in the current part
    double total = 0.0;   // high time in the whole sample

    void emit (double d, bool bit)
    {
        if (bit)
            total += d;
        // A part boundary strictly inside the span closes that part.
        while (k < n - 1 && t + d > (k + 1) * part)
        {
            const double boundary = (k + 1) * part;
            const double piece = boundary - t;
            if (bit)
                high += piece;
            out[k] = level * high / part;
            ++k;
            high = 0.0;
            d -= piece;
            t = boundary;
        }
        if (bit)
            high += d;
        t += d;
    }

    void finish()
    {
        // The last part is closed only here, so that every entry is written
        // whatever the rounding of the boundary times.
        const double value = level * high / part;
        for (int32_t i = k; i < n; ++i)
            out[i] = value;
    }
};

} // namespace

void NoiseGenerator::setRate (double hz)
{
    if (! (hz > 0.0) || ! std::isfinite (hz))
        throw std::invalid_argument ("noise generator: the sample rate must be a positive number of hertz, not "
                                     + std::to_string (hz));
    rate = hz;
    clocksPerSample = clock / rate;
}

void NoiseGenerator::setClock (double hz)
{
    clock = hz > 0.0 && std::isfinite (hz) ? hz : kDefaultClock;
    clocksPerSample = clock / rate;
}

void NoiseGenerator::reset()
{
    state = kMask;
    phase = 0.0;
    forced = 0;
}

void NoiseGenerator::powerOn()
{
    reset();
    forced = std::lround (clock * 0.037);
}

void NoiseGenerator::shift() noexcept
{
    uint64_t bit;
    if (forced > 0)
    {
        --forced;
        bit = 1;
    }
    else
    {
        bit = ((state >> 12) ^ (state >> 30)) & 1;
    }
    state = ((state << 1) | bit) & kMask;
}

double NoiseGenerator::next (int32_t n, double* out)
{
    double scratch = 0.0;
    if (n < 1 || out == nullptr)
    {
        n = 1;
        out = &scratch;
    }

    const double P = clocksPerSample;
    Spans spans { n, out, level, P / n };
    const double w = 1.0 - phase;  // time to the next edge
    if (P >= w)
    {
        // An edge falls inside the sample or exactly at its end.
        spans.emit (w, (state >> 35) & 1);
        shift();
        double r = P - w;
        while (r >= 1.0)
        {
            spans.emit (1.0, (state >> 35) & 1);
            shift();
            r -= 1.0;
        }
        spans.emit (r, (state >> 35) & 1);
        phase = r;
    }
    else
    {
        spans.emit (P, (state >> 35) & 1);
        phase += P;
    }
    spans.finish();
    return level * spans.total / P;
}

} // namespace do909
