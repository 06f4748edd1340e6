// Timing both cymbal clocks as a board's preparation does (crash, then ride: 41 tune
// positions each at 100 MHz), bypassing the process-wide cache, with the work spread over
// 1, 3 or 4 threads (the caller and up to three extra threads).
#include "board/clock_timing.h"
#include "board/netlists.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

std::string clockText (const char* name)
{
    return std::string (do909::netlists::find ("models")) + "\n" + do909::netlists::find (name);
}

void BM_TimeBothClocks (benchmark::State& state)
{
    const std::string crash = clockText ("crclk");
    const std::string ride = clockText ("rdclk");
    const auto threads = unsigned (state.range (0));
    std::vector<do909::Cymbal::Timing> timings;
    for (auto _ : state)
    {
        bool ok = do909::clocktiming::timeClockPositions (crash, {}, threads, timings);
        ok = do909::clocktiming::timeClockPositions (ride, {}, threads, timings) && ok;
        if (! ok)
            state.SkipWithError ("a clock could not be timed");
        benchmark::DoNotOptimize (timings.data());
    }
    state.counters["threads"] = double (do909::clocktiming::extraThreads (threads) + 1);
}

BENCHMARK (BM_TimeBothClocks)->Arg (1)->Arg (3)->Arg (4)->Unit (benchmark::kMillisecond)
    ->Iterations (3)->UseRealTime();

} // namespace
