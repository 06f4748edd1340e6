// The dense pattern the board bench and the voice units bench play: a hit on every
// sixteenth note at 140 BPM, the accent byte cycling full on the beat, 0x40 on the
// eighth between, 0x1e on the sixteenths. Header only; no state.
#pragma once

#include <cmath>
#include <cstdint>

namespace dense_pattern {

// The sample, at `rate`, on which sixteenth k (from 0) falls.
inline long long sixteenth (long long k, double rate) { return std::llround (double (k) * rate * 60.0 / 140.0 / 4.0); }

// The byte written to the accent registers at sixteenth k.
inline uint8_t accent (long long k) { return (k % 4 == 0) ? 0x7e : (k % 2 == 0) ? 0x40 : 0x1e; }

} // namespace dense_pattern
