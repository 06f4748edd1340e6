// Shared by the cymbal, hi-hat and clock timing tests: the band-limited step worked out
// independently of the generators' table, and synthetic sample ROM images.
#pragma once

#include <cstdint>
#include <vector>

namespace lines {

// The band-limited step's value `u` samples after the step: the Kaiser-windowed
// (beta 9, 16 samples) sinc at 0.9 times the Nyquist frequency, centred 8 samples after
// the step, integrated by Simpson's rule on a fine grid and normalised to end at 1.
// 0 for u <= 0, 1 for u >= 16.
double referenceStep (double u);

// The byte of the marker image at address a: six top bits that differ between
// neighbouring addresses and between the image's regions, and nonzero low bits (which the
// latch must drop).
uint8_t markerByte (uint32_t address);
// The whole 32768-byte marker image.
std::vector<uint8_t> markerRom();
// markerByte (address) shifted right by 2: what the latch holds.
uint32_t markerData (uint32_t address);

} // namespace lines
