// Decimation from the board's oversampled rate to the output rate: a cascade
// of up to three linear-phase half-band FIR stages, each halving the rate,
// each designed with a Kaiser window.
//
// A half-band stage with n side coefficients has 4n - 1 taps: 0.5 at the
// centre, h(k) at offsets +-(2k + 1), zeros at the other even offsets. It
// splits its input into even and odd phases; the odd phase only meets the
// centre tap, the even phase meets the 2n side taps. Each stage delays its
// input by 2n samples of its input rate.
#pragma once

#include <cstdint>
#include <vector>

namespace do909 {

class Decimator
{
public:
    struct HalfBand
    {
        std::vector<double> coefficients;  // h(0) .. h(n-1), at offsets 1, 3, .., 2n-1
        std::vector<double> taps;          // h(n-1) .. h(0), h(0) .. h(n-1)
        std::vector<double> even;          // last L even-phase inputs, each at p and p + L
        std::vector<double> odd;           // last L odd-phase inputs, stored the same way
        int32_t position = 0;              // write position p, 0 .. L-1
        int32_t length = 0;                // L = 2n

        // Designs the stage for n side coefficients and a stop-band
        // attenuation in dB, and clears its history. n must be a positive
        // multiple of 4 (the inner sum takes eight taps at a time); otherwise
        // throws std::invalid_argument and leaves the stage as it was.
        void design (int32_t n, double attenuationDb);
    };

    int32_t stages = 0;           // halvings, 0 .. 3; the factor is 2^stages
    std::vector<HalfBand> bands;  // first = the stage fed at the highest rate
    std::vector<double> work;     // 2^stages doubles, decimated in place

    // Clamps the number of stages to 0..3 and designs them afresh: the last
    // stage with `lastTaps` side coefficients (110 dB when 32 or more, else
    // 100 dB), the earlier ones with 12 (100 dB). With at least one stage,
    // `lastTaps` must be a positive multiple of 4; otherwise throws
    // std::invalid_argument and leaves the decimator as it was.
    void setStages (int32_t count, int32_t lastTaps);

    // Consumes 2^stages input samples and returns one output sample. With no
    // stages it returns input[0]. Allocates nothing.
    float process (const float* input);

    // Clears every stage's history; the design is kept.
    void reset();
};

} // namespace do909
