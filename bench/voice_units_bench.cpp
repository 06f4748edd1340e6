// The real-time factor of each voice unit of the netlist library stepped alone, as the
// board steps it at a 48 kHz host rate: inner rate 96 kHz, every block at its partition's
// multiple of it, the board's noise, sleep allowed (0.1 s of stillness, the board's
// tolerances), and a hit at full accent every 250 ms (a 2 ms trigger). The hi-hat, crash
// and ride run their digital halves too, on a fixed pseudo-random sample image and the
// generators' own clock: the generator is started at each hit and its lines drive the
// analog half, as on the board. One iteration is one second of sound. The counters, all
// from wall time: "realtime", seconds of sound per second of computing (above 1: faster
// than real time); "worst_ms", the slowest 128-sample host block (256 inner samples)
// against its 2.67 ms; "awake", the share of samples the unit was awake.
//
// The dense form (VoiceUnitDense/NAME) plays the board bench's pattern instead: a hit on
// every sixteenth note at 140 BPM, the accent cycling full / 0x40 / 0x1e / 0x40 through the
// accent DAC, and each change of the trigger stepped as the board steps a latch edge
// (edgeUnit; the hi-hat's trigger, as on the board, only wakes it). Its "realtime" is the
// same wall-time figure.
#include "bench_unit.h"
#include "dense_pattern.h"

#include "board/cymbals.h"
#include "board/noise.h"
#include "board/netlists.h"
#include "board/units.h"
#include "board/voiceboard.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace {

using bench_unit::kInnerRate;
constexpr int kHostBlock = 128;  // host samples; two inner samples each

// A 32 KB image of pseudo-random bytes: a stand-in for a cymbal or hi-hat sample.
template <class Generator>
void fillRom (Generator& g)
{
    std::array<uint8_t, 32768> bytes {};
    uint32_t state = 2463534242u;
    for (auto& b : bytes)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = uint8_t (state >> 24);
    }
    g.setRom (bytes.data(), bytes.size());
}

void stepVoice (benchmark::State& state, const std::string& name, bool dense)
{
    bench_unit::Loaded loaded;
    if (! bench_unit::load (state, name, loaded))
        return;
    do909::Signals& signals = loaded.signals;
    do909::Unit& unit = loaded.unit;
    const int32_t trig = loaded.trig, acc = loaded.acc, noise = loaded.noise;
    signals.values[size_t (acc)] = 5.0;

    // The digital half: its lines, by signal, in the generator's line order.
    std::unique_ptr<do909::Cymbal> cymbal;
    std::unique_ptr<do909::HiHat> hihat;
    std::vector<int32_t> lines;
    auto line = [&] (const char* input) { lines.push_back (signals.index (do909::signalName (input, name))); };
    if (name == "cr" || name == "rd")
    {
        cymbal = std::make_unique<do909::Cymbal>();
        fillRom (*cymbal);
        cymbal->setRate (kInnerRate);
        cymbal->reset();
        for (const char* input : { "d0", "d1", "d2", "d3", "d4", "d5", "e0", "e1", "e2", "e3", "e4", "e5", "run" })
            line (input);
    }
    else if (name == "hh")
    {
        hihat = std::make_unique<do909::HiHat>();
        fillRom (*hihat);
        hihat->setRate (kInnerRate);
        hihat->reset();
        for (const char* input : { "d0", "d1", "d2", "d3", "d4", "d5", "run" })
            line (input);
    }
    auto driveLines = [&] {
        const double* v = cymbal ? cymbal->step() : hihat ? hihat->step() : nullptr;
        bool moved = false;
        for (size_t k = 0; k < lines.size(); ++k)
        {
            double& s = signals.values[size_t (lines[k])];
            moved = moved || std::abs (v[k] - s) > 0.02;
            s = v[k];
        }
        return moved;
    };
    if (! lines.empty())
        driveLines();
    unit.settle (signals.values.data(), int32_t (kInnerRate));

    do909::NoiseGenerator generator;
    bench_unit::startNoise (generator);
    double noise4[4] = {};
    const int samples = int (kInnerRate);
    const int hitEvery = int (0.25 * kInnerRate);
    // The dense pattern's sixteenths, as the board bench places them.
    long long sixteenths = 0, nextHit = 0, hitAt = 0, clock = 0;
    const bool edges = dense && name != "hh";
    const int width = int (0.002 * kInnerRate);
    const int32_t quietNeeded = int32_t (0.1 * kInnerRate);
    const int innerBlock = kHostBlock * 2;
    long long awakeSamples = 0;
    double seconds = 0, worst = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state)
    {
        const auto begin = Clock::now();
        auto blockBegin = begin;
        for (int n = 0; n < samples; ++n)
        {
            bool hit;
            int sinceHit;
            if (dense)
            {
                hit = clock == nextHit;
                if (hit)
                {
                    signals.values[size_t (acc)] = do909::dacVolts (dense_pattern::accent (sixteenths));
                    hitAt = clock;
                    nextHit = dense_pattern::sixteenth (++sixteenths, kInnerRate);
                }
                sinceHit = int (clock - hitAt);
                ++clock;
            }
            else
            {
                sinceHit = n % hitEvery;
                hit = sinceHit == 0;
            }
            if (hit)
            {
                if (cymbal)
                    cymbal->start (0.0);
                if (hihat)
                    hihat->start (false, 0.0);
            }
            const double level = sinceHit < width ? 5.0 : 0.0;
            if (level != signals.values[size_t (trig)])
            {
                unit.wake();
                if (edges)
                    do909::edgeUnit (unit, 1);
            }
            signals.values[size_t (trig)] = level;
            if (! lines.empty() && driveLines())
                unit.wake();
            signals.values[size_t (noise)] = generator.next (4, noise4);
            awakeSamples += unit.awake ? 1 : 0;
            unit.step (signals.values.data(), quietNeeded, noise4);
            if ((n + 1) % innerBlock == 0)
            {
                const auto now = Clock::now();
                worst = std::max (worst, std::chrono::duration<double> (now - blockBegin).count());
                blockBegin = now;
            }
        }
        benchmark::DoNotOptimize (signals.values.data());
        seconds += std::chrono::duration<double> (Clock::now() - begin).count();
    }
    const double iterations = double (state.iterations());
    state.counters["realtime"] = iterations / seconds;
    state.counters["worst_ms"] = 1e3 * worst;
    state.counters["awake"] = double (awakeSamples) / (iterations * samples);
    state.counters["blocks"] = double (unit.blocks.size());
}

const bool registered = [] {
    for (const char* name : do909::kVoiceNames)
        if (do909::netlists::find (name) != nullptr)
            for (const bool dense : { false, true })
                benchmark::RegisterBenchmark ((std::string (dense ? "VoiceUnitDense/" : "VoiceUnit/") + name).c_str(),
                                              [n = std::string (name), dense] (benchmark::State& s) { stepVoice (s, n, dense); })
                    ->Unit (benchmark::kMillisecond)
                    ->UseRealTime()
                    ->MinTime (1.0);
    return true;
}();

} // namespace
