// The board's white-noise source: a 36-stage shift register clocked at a few
// hundred kilohertz, fed back from stages 13 and 31 (bits 12 and 30), whose
// last stage (bit 35) drives a square wave between 0 V and `level`.
//
// The model works at the level of clock edges: for every sample of the
// board's inner rate it delivers the exact average of the square wave over
// the sample, and over each of n equal parts of it.
#pragma once

#include <cstdint>

namespace do909 {

class NoiseGenerator
{
public:
    static constexpr uint64_t kMask = (uint64_t (1) << 36) - 1;

    uint64_t state = kMask;                       // the register; the output is bit 35
    double clock = 320000.0;                      // shift clock, Hz
    double level = 15.0;                          // output while bit 35 is 1, volts
    double rate = 96000.0;                        // sample rate of next(), Hz
    double clocksPerSample = 320000.0 / 96000.0;  // clock / rate
    double phase = 0.0;    // part of the current clock period elapsed at the next sample's start
    int64_t forced = 0;    // coming clocks whose feedback bit is forced to 1

    // The sample rate of next(). Throws std::invalid_argument for a rate that
    // is not a positive finite number (it would stall next()).
    void setRate (double hz);
    // The shift clock; 0 or less, or not finite, means 320 kHz.
    void setClock (double hz);

    // All ones, phase 0, nothing forced.
    void reset();
    // As reset, but the first 37 ms of clocks shift in ones, as the register
    // does while the board's supply comes up.
    void powerOn();

    // Advances by one sample. Writes the average output over each of the n
    // equal parts of the sample to out[0 .. n-1] and returns the average over
    // the whole sample. With n below 1 nothing is written.
    double next (int32_t n, double* out);

private:
    void shift() noexcept;
};

} // namespace do909
