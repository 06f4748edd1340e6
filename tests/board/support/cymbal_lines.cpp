/*
 * Computes reference values for tests: a smooth step obtained by integrating a windowed sinc, and
 * a ROM image whose bytes follow from their addresses. The integral is tabulated once, on the
 * first call that needs it, and later calls interpolate in that table. The image and its expected
 * latch data both come from markerByte, so they cannot drift apart.
 */
#include "cymbal_lines.h"

#include <cmath>
#include <cstddef>

namespace lines {

namespace {

double kernel (double x)
{
    const double pi = 3.141592653589793;
    const double r = x / 8.0;
    const double w = std::cyl_bessel_i (0.0, 9.0 * std::sqrt (std::fmax (0.0, 1.0 - r * r)))
                     / std::cyl_bessel_i (0.0, 9.0);
    // At x = 0 the quotient would be 0 / 0, so its limit, 0.9, is used instead.
    const double a = 0.9 * pi * x;
    return w * (a == 0.0 ? 0.9 : 0.9 * std::sin (a) / a);
}

// The running integral of the kernel from -8, on a grid of 4096 points per sample, each
// interval by Simpson's rule.
struct Cumulative
{
    static constexpr int kPerSample = 4096;
    std::vector<double> values;

    Cumulative() : values (16 * kPerSample + 1, 0.0)
    {
        const double h = 1.0 / kPerSample;
        double left = kernel (-8.0);
        for (size_t i = 1; i < values.size(); ++i)
        {
            const double x = -8.0 + double (i) * h;
            const double right = kernel (x);
            values[i] = values[i - 1] + h / 6.0 * (left + 4.0 * kernel (x - h / 2.0) + right);
            // Each interval's right end is the next one's left end, which saves one kernel
            // evaluation per point.
            left = right;
        }
    }
};

} // namespace

double referenceStep (double u)
{
    if (u <= 0.0)
        return 0.0;
    if (u >= 16.0)
        return 1.0;
    static const Cumulative cumulative;
    const auto& v = cumulative.values;
    const double x = u * Cumulative::kPerSample;
    const size_t i = size_t (x);
    // The early returns keep u below 16, so i is at most 65535 and v[i + 1] stays inside the 65537
    // entries. For u = 0.5, x is 2048.
    const double at = v[i] + (x - double (i)) * (v[i + 1] - v[i]);
    return at / v.back();
}

uint8_t markerByte (uint32_t address)
{
    const uint32_t a = address & 0x7fff;
    // Address 1 gives 5 in the top six bits and 1 below, so the byte is 21 and its data 5; address
    // 4096 gives 3 and the byte 13.
    return uint8_t ((((a * 5u) + (a >> 6) + (a >> 12) * 3u) & 0x3fu) << 2 | (a & 3u) | 1u);
}

std::vector<uint8_t> markerRom()
{
    std::vector<uint8_t> rom (32768);
    for (uint32_t a = 0; a < rom.size(); ++a)
        rom[a] = markerByte (a);
    return rom;
}

uint32_t markerData (uint32_t address)
{
    return uint32_t (markerByte (address)) >> 2;
}

} // namespace lines
