// The real-time factor of each voice unit of the netlist library stepped alone, as the
// board steps it at a 48 kHz host rate: inner rate 96 kHz, every block at its partition's
// multiple of it, the board's noise, sleep allowed (0.1 s of stillness, the board's
// tolerances), and a 2 ms trigger at full accent once per second. The digital halves of
// hh, cr and rd do not run here (their latch and RUN lines stay at 0 V). One iteration is one second of sound; the counter
// "realtime" is seconds of sound per second of computing (above 1: faster than real time).
#include "board/noise.h"
#include "board/netlists.h"
#include "board/units.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr double kInnerRate = 96000.0;

void stepVoice (benchmark::State& state, const std::string& name)
{
    do909::Signals signals;
    do909::Unit unit;
    if (! unit.load (name.c_str(), name, signals, { { "rdac", 2691.0 } }))
    {
        state.SkipWithError ("the netlist does not load");
        return;
    }
    do909::setBoardSleepTolerances (unit, name);
    unit.finish (signals, { do909::signalName ("out", name) });
    for (auto& block : unit.blocks)
        block.circuit.setRate (kInnerRate * block.over);
    const int32_t trig = signals.index (do909::signalName ("trig", name));
    const int32_t acc = signals.index (do909::signalName ("acc", name));
    const int32_t noise = signals.index ("noise");
    signals.values[size_t (acc)] = 5.0;
    unit.settle (signals.values.data(), int32_t (kInnerRate));

    do909::NoiseGenerator generator;
    generator.setRate (kInnerRate);
    generator.level = 14.0;
    generator.reset();
    double noise4[4] = {};
    const int samples = int (kInnerRate);
    const int width = int (0.002 * kInnerRate);
    const int32_t quietNeeded = int32_t (0.1 * kInnerRate);
    long long awakeSamples = 0;
    for (auto _ : state)
    {
        for (int n = 0; n < samples; ++n)
        {
            const double level = n < width ? 5.0 : 0.0;
            if (level != signals.values[size_t (trig)])
                unit.wake();
            signals.values[size_t (trig)] = level;
            signals.values[size_t (noise)] = generator.next (4, noise4);
            awakeSamples += unit.awake ? 1 : 0;
            unit.step (signals.values.data(), quietNeeded, noise4);
        }
        benchmark::DoNotOptimize (signals.values.data());
    }
    state.counters["realtime"] = benchmark::Counter (double (state.iterations()), benchmark::Counter::kIsRate);
    state.counters["awake"] = double (awakeSamples) / (double (state.iterations()) * samples);
    state.counters["blocks"] = double (unit.blocks.size());
}

const bool registered = [] {
    for (const char* name : do909::kVoiceNames)
        if (do909::netlists::find (name) != nullptr)
            benchmark::RegisterBenchmark ((std::string ("VoiceUnit/") + name).c_str(),
                                          [n = std::string (name)] (benchmark::State& s) { stepVoice (s, n); })
                ->Unit (benchmark::kMillisecond)
                ->MinTime (1.0);
    return true;
}();

} // namespace
