// The timing of the cymbal clocks.
//
// Each cymbal's clock is a two-gate CMOS astable whose edges take nanoseconds and whose
// period must be right to a small fraction of a percent, so it is not stepped with the
// voice circuits: its netlist is simulated at 100 MHz once per tune position (41 of them,
// k / 40), from the trigger until eight edges have passed, and the edge times are kept as
// a Cymbal::Timing. The positions are timed in parallel on up to four threads (the caller
// and at most three extra threads, joined before returning) and kept in a process-wide
// cache keyed by the netlist text and its parameter values, under one mutex; entries are
// never removed. The tune knob then picks a timing by cubic interpolation
// (Cymbal::setTune).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "board/cymbals.h"

namespace do909::clocktiming {

inline constexpr int32_t kPositions = 41;      // tune positions k / 40, k = 0..40
inline constexpr double kSimulationRate = 1e8;  // Hz

// The cache key: the text, then for every parameter in name order a newline, the name,
// "=" and the value with 17 significant digits (general format).
std::string cacheKey (const std::string& text, const std::map<std::string, double>& parameters);

// The number of extra threads for a system that reports `hardwareThreads`:
// min(hardwareThreads, 4) - 1, none below two.
int32_t extraThreads (unsigned hardwareThreads);

// Calls timeOne (k, timings[k]) for k = 0..40, on the calling thread and extraThreads
// (hardwareThreads) extra threads that take the positions one by one; returns once all
// are done and the threads joined. True when every call returned true. A call that throws
// counts as a failure: the exception is caught on its thread and reported on standard
// error as "do909: clock timing: WHAT". When an extra thread cannot be started, the
// threads already running and the caller share the work. `timings` is resized to 41
// Timings (zero, firstIsA true) before the calls.
bool timePositions (const std::function<bool (int32_t, Cymbal::Timing&)>& timeOne,
                    unsigned hardwareThreads, std::vector<Cymbal::Timing>& timings);

// The 41 timings of a clock netlist at kSimulationRate, without the cache.
bool timeClockPositions (const std::string& text, const std::map<std::string, double>& parameters,
                         unsigned hardwareThreads, std::vector<Cymbal::Timing>& timings);

// The 41 timings from the cache, or timed (with the system's hardware thread count) and
// stored in it. False, with nothing stored, when any position fails.
bool clockTimings (const std::string& text, const std::map<std::string, double>& parameters,
                   std::vector<Cymbal::Timing>& timings);

// The cached timings under `key`, if any.
bool cached (const std::string& key, std::vector<Cymbal::Timing>& timings);

} // namespace do909::clocktiming
