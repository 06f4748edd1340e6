// The voicing board's small parts: the decimator per output sample, the noise
// generator per inner sample, and the worker pool's cost per batch.
//
//   Decimator/<stages>/<taps>   one process() call (one output sample);
//                               items_per_second counts inner samples
//   Decimators12/<stages>       the board's twelve output decimators for one
//                               output sample (32 taps in the last stage)
//   Noise/<parts>               one next() call at 96 kHz with a 320 kHz clock
//   ParallelEmpty/<workers>     a batch of 7 empty items: the pool's own cost
//   ParallelWork/<workers>      a batch of 7 items of about 20 us each
#include "board/decimator.h"
#include "board/noise.h"
#include "board/parallel.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

std::vector<float> signal (size_t length)
{
    std::vector<float> x (length);
    for (size_t i = 0; i < length; ++i)
        x[i] = float (0.5 * std::sin (0.001 * double (i)) + 0.25 * std::sin (1.3 * double (i)));
    return x;
}

void decimator (benchmark::State& state)
{
    do909::Decimator dec;
    dec.setStages (int32_t (state.range (0)), int32_t (state.range (1)));
    const size_t factor = size_t (1) << dec.stages;
    const auto input = signal (factor * 4096);
    size_t at = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (dec.process (input.data() + at));
        at += factor;
        if (at == input.size())
            at = 0;
    }
    state.SetItemsProcessed (int64_t (state.iterations()) * int64_t (factor));  // inner samples
}
BENCHMARK (decimator)->Name ("Decimator")->Args ({ 1, 32 })->Args ({ 2, 32 })->Args ({ 3, 32 })->Args ({ 1, 8 });

void decimators12 (benchmark::State& state)
{
    std::array<do909::Decimator, 12> decs;
    for (auto& dec : decs)
        dec.setStages (int32_t (state.range (0)), 32);
    const size_t factor = size_t (1) << decs[0].stages;
    const auto input = signal (factor * 4096);
    size_t at = 0;
    for (auto _ : state)
    {
        for (auto& dec : decs)
            benchmark::DoNotOptimize (dec.process (input.data() + at));
        at += factor;
        if (at == input.size())
            at = 0;
    }
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (decimators12)->Name ("Decimators12")->Arg (1)->Arg (2)->Arg (3);

void noise (benchmark::State& state)
{
    do909::NoiseGenerator gen;
    gen.setRate (96000.0);
    gen.setClock (320000.0);
    gen.level = 14.0;
    const auto parts = int32_t (state.range (0));
    double out[8];
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (gen.next (parts, out));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (noise)->Name ("Noise")->Arg (1)->Arg (4);

void emptyItem (void*, int32_t) {}

void spinItem (void* context, int32_t item)
{
    // About 20 us of arithmetic.
    double x = 1.0 + item;
    for (int i = 0; i < 20000; ++i)
        x = x * 0.999999 + 1e-7;
    static_cast<double*> (context)[item] = x;
}

void parallelEmpty (benchmark::State& state)
{
    do909::Parallel pool (int (state.range (0)));
    for (auto _ : state)
        pool.run (7, &emptyItem, nullptr);
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (parallelEmpty)->Name ("ParallelEmpty")->DenseRange (0, 6)->UseRealTime();

void parallelWork (benchmark::State& state)
{
    do909::Parallel pool (int (state.range (0)));
    double results[7] = {};
    for (auto _ : state)
    {
        pool.run (7, &spinItem, results);
        benchmark::DoNotOptimize (results);
    }
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (parallelWork)->Name ("ParallelWork")->DenseRange (0, 6)->UseRealTime();

} // namespace
