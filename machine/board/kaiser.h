// The Kaiser window's Bessel function, shared by the board's filter designs
// (the decimators' half-band stages and the cymbal lines' step filter).
#pragma once

namespace do909::kaiser {

constexpr double kPi = 3.141592653589793;

// The modified Bessel function of the first kind, order 0, summed from its
// power series until a term no longer counts.
inline double besselI0 (double x)
{
    double sum = 1.0;
    double term = 1.0;
    for (int j = 1; j <= 49; ++j)
    {
        const double ratio = x / (2.0 * j);
        term *= ratio * ratio;
        sum += term;
        if (term < 1e-14 * sum)
            break;
    }
    return sum;
}

} // namespace do909::kaiser
