// The cost of a trigger's edge in one voice unit: the edge sample and the careful
// samples after it (edgeUnit's quarter steps), as the board steps them at a 48 kHz host
// rate (inner rate 96 kHz, the board's noise and sleep tolerances). The unit is loaded
// and settled once; each iteration is one hit at full accent: the rising edge of the
// trigger is stepped as the board steps a latch edge, and only its edge sample and the
// careful samples that follow it are timed. The rest of the hit (its 2 ms trigger, the
// falling edge and 60 ms of decay) runs between iterations, untimed, so every hit meets
// the unit as the dense pattern does. Counters, per hit, from wall time: "edge_us" (the
// edge sample) and "quarters_us" (the careful samples after it). For instruction counts,
// run it under callgrind with --toggle-collect='*stepCarefully*': that counts the edge
// samples alone, both passes of a unit without a joined edge circuit.
#include "bench_unit.h"

#include "board/noise.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace {

using bench_unit::kInnerRate;

void edgeSample (benchmark::State& state, const std::string& name)
{
    bench_unit::Loaded loaded;
    if (! bench_unit::load (state, name, loaded))
        return;
    do909::Signals& signals = loaded.signals;
    do909::Unit& unit = loaded.unit;
    const int32_t trig = loaded.trig, acc = loaded.acc, noise = loaded.noise;
    signals.values[size_t (acc)] = do909::dacVolts (0x7e);
    unit.settle (signals.values.data(), int32_t (kInnerRate));

    do909::NoiseGenerator generator;
    bench_unit::startNoise (generator);
    double noise4[4] = {};
    const int32_t quietNeeded = int32_t (0.1 * kInnerRate);
    const int width = int (0.002 * kInnerRate);
    const int decay = int (0.06 * kInnerRate);
    auto sample = [&] {
        signals.values[size_t (noise)] = generator.next (4, noise4);
        unit.step (signals.values.data(), quietNeeded, noise4);
    };
    auto setTrigger = [&] (double level) {
        signals.values[size_t (trig)] = level;
        unit.wake();
        do909::edgeUnit (unit, 1);
    };
    auto careful = [&] {
        for (const auto& block : unit.blocks)
            if (block.circuit.quarterSteps > 0 || block.circuit.edgeSteps > 0)
                return true;
        return false;
    };

    using Clock = std::chrono::steady_clock;
    double edgeSeconds = 0, quarterSeconds = 0;
    for (auto _ : state)
    {
        setTrigger (5.0);
        const auto begin = Clock::now();
        sample();
        const auto edge = Clock::now();
        int taken = 1;
        while (careful() && taken < width)
        {
            sample();
            ++taken;
        }
        const auto end = Clock::now();
        edgeSeconds += std::chrono::duration<double> (edge - begin).count();
        quarterSeconds += std::chrono::duration<double> (end - edge).count();
        state.SetIterationTime (std::chrono::duration<double> (end - begin).count());

        for (; taken < width; ++taken)
            sample();
        setTrigger (0.0);
        for (int n = 0; n < decay; ++n)
            sample();
    }
    const double hits = double (state.iterations());
    state.counters["edge_us"] = 1e6 * edgeSeconds / hits;
    state.counters["quarters_us"] = 1e6 * quarterSeconds / hits;
}

const bool registered = [] {
    for (const char* name : { "bd", "sd", "lt", "mt", "ht", "rs", "hc" })
        benchmark::RegisterBenchmark ((std::string ("EdgeSample/") + name).c_str(),
                                      [n = std::string (name)] (benchmark::State& s) { edgeSample (s, n); })
            ->Unit (benchmark::kMicrosecond)
            ->UseManualTime()
            ->Iterations (40);
    return true;
}();

} // namespace
