// A voice unit loaded for a benchmark as the board loads it: the netlist of the library
// under its own name, the board's sleep tolerances, its jack exported, every block at its
// partition's multiple of the inner rate. Header only; allocates while loading.
#pragma once

#include "board/noise.h"
#include "board/units.h"
#include "board/voiceboard.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace bench_unit {

// The board's inner rate at a 48 kHz host rate.
constexpr double kInnerRate = 96000.0;

struct Loaded
{
    do909::Signals signals;
    do909::Unit unit;
    int32_t trig = -1, acc = -1, noise = -1;  // the unit's trigger, accent and noise signals
};

// Loads `name` into `u`; false, with the benchmark skipped, when the netlist does not load.
inline bool load (benchmark::State& state, const std::string& name, Loaded& u)
{
    if (! u.unit.load (name.c_str(), name, u.signals, { { "rdac", 2691.0 } }))
    {
        state.SkipWithError ("the netlist does not load");
        return false;
    }
    do909::setBoardSleepTolerances (u.unit, name);
    u.unit.finish (u.signals, { do909::signalName ("out", name) });
    for (auto& block : u.unit.blocks)
        block.circuit.setRate (kInnerRate * block.over);
    u.trig = u.signals.index (do909::signalName ("trig", name));
    u.acc = u.signals.index (do909::signalName ("acc", name));
    u.noise = u.signals.index ("noise");
    return true;
}

// The board's noise at the inner rate and level, from its start.
inline void startNoise (do909::NoiseGenerator& generator)
{
    generator.setRate (kInnerRate);
    generator.level = 14.0;
    generator.reset();
}

} // namespace bench_unit
