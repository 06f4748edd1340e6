// The whole voicing board under a dense pattern: all ten voices on every sixteenth note
// at 140 BPM with mixed accents, the hat opening and closing, synthetic sample ROMs.
//
//   Dense/<rate>/<block>/<workers>   one second of the pattern (after half a second of
//                                    it), rendered in host blocks; counters: rtf (real
//                                    time over render time), mean_us, p99_us, worst_us and
//                                    block_us (the block's duration), allocs_per_block
//                                    (heap allocations per steady-state block: must be 0)
//                                    and job0_us .. job6_us (each job's mean time per call)
//   RenderLength/<n>                 one render call of n samples at 48 kHz, 2 workers,
//                                    the pattern playing: the pool's overhead per batch
//   Prepare/<warm>                   a board prepared at 48 kHz, cold (the first in the
//                                    process: the cymbal clocks are timed) or warm
//   PowerOn                          the board's power-on, worst of 20 (the mixer's muted
//                                    operating point put back, the cymbals discharged)
#include "dense_pattern.h"

#include "board/parallel.h"
#include "board/voiceboard.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

// Heap allocations, counted while `test_alloc::counting` is set: the tests' counter.
#include "../tests/circuit/support/allocation_counter.cpp"

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<uint8_t>& rom (int k)
{
    static const std::vector<std::vector<uint8_t>> images = [] {
        std::vector<std::vector<uint8_t>> r (3, std::vector<uint8_t> (do909::SampleRoms::kSize));
        for (int i = 0; i < 3; ++i)
            for (size_t a = 0; a < r[size_t (i)].size(); ++a)
                r[size_t (i)][a] = uint8_t (128 + 110 * std::sin (double (a) * (0.07 + 0.05 * i))
                                                      * std::exp (-double (a % 8192) / 2500.0));
        return r;
    }();
    return images[size_t (k)];
}

std::unique_ptr<do909::VoiceBoard> makeBoard (double rate)
{
    auto b = std::make_unique<do909::VoiceBoard>();
    do909::SampleRoms r;
    for (int k = 0; k < 3; ++k)
        r.images[size_t (k)] = { rom (k).data(), rom (k).size() };
    b->setSampleRoms (r);
    b->calibration = do909::unitCalibration();
    b->prepare (rate);
    return b;
}

// The pattern: at every sixteenth, all accents and triggers; the triggers fall 2 ms later.
struct Pattern
{
    double rate;
    long long step = 0;     // sixteenths played
    long long sample = 0;   // the board's position
    long long nextHit = 0;  // sample of the next sixteenth
    long long release = -1;

    explicit Pattern (double r) : rate (r) {}

    // The samples to render before the next event (at most `limit`), writing the events
    // that fall at the present sample first.
    int32_t advance (do909::VoiceBoard& b, int32_t limit)
    {
        if (sample == nextHit)
        {
            const uint8_t accent = dense_pattern::accent (step);
            for (int32_t r = 1; r <= 8; ++r)
                b.write (r, accent);
            b.write (9, 0x3e);
            b.write (10, uint8_t (0x76 | ((step % 4 == 2) ? 0x00 : 0x08)));  // open hat every fourth
            release = sample + std::llround (0.002 * rate);
            ++step;
            nextHit = dense_pattern::sixteenth (step, rate);
        }
        if (sample == release)
        {
            b.write (9, 0);
            b.write (10, 0x08);
            release = -1;
        }
        long long end = std::min (sample + limit, nextHit);
        if (release > sample)
            end = std::min (end, release);
        return int32_t (end - sample);
    }
};

// Each job's time summed over the render calls, and the calls.
struct JobTotals
{
    std::array<double, 7> nanoseconds {};
    long calls = 0;
};

void renderFor (do909::VoiceBoard& b, Pattern& p, long long samples, int32_t block, std::vector<float>& l,
                std::vector<float>& r, float* const* voices, std::vector<double>* blockTimes,
                JobTotals* jobs = nullptr)
{
    const long long end = p.sample + samples;
    while (p.sample < end)
    {
        // One host block, split at the pattern's events as the processor splits it.
        const auto start = Clock::now();
        int32_t done = 0;
        while (done < block)
        {
            const int32_t n = p.advance (b, block - done);
            b.render (l.data() + done, r.data() + done, n, voices);
            if (jobs != nullptr && n > 0)
            {
                const auto t = b.jobTimes();
                for (size_t k = 0; k < 7; ++k)
                    jobs->nanoseconds[k] += double (t[k]);
                ++jobs->calls;
            }
            done += n;
            p.sample += n;
        }
        if (blockTimes != nullptr)
            blockTimes->push_back (std::chrono::duration<double> (Clock::now() - start).count());
    }
}

void Dense (benchmark::State& state)
{
    const double rate = double (state.range (0));
    const auto block = int32_t (state.range (1));
    const auto workers = int (state.range (2));
    auto b = makeBoard (rate);
    std::unique_ptr<do909::Parallel> pool;
    if (workers > 0)
    {
        pool = std::make_unique<do909::Parallel> (workers);
        b->setParallel (pool.get());
    }
    std::vector<float> l (static_cast<size_t> (block)), r (static_cast<size_t> (block)), own (static_cast<size_t> (block) * 10);
    float* voices[10];
    for (int v = 0; v < 10; ++v)
        voices[v] = own.data() + size_t (v) * size_t (block);
    Pattern p (rate);
    renderFor (*b, p, std::llround (0.5 * rate), block, l, r, voices, nullptr);

    std::vector<double> times;
    times.reserve (size_t (rate) / size_t (block) + 16);
    JobTotals jobs;
    long blocks = 0, allocs = 0;
    for (auto _ : state)
    {
        times.clear();
        test_alloc::allocations = 0;
        test_alloc::counting = true;
        renderFor (*b, p, std::llround (rate), block, l, r, voices, &times, &jobs);
        test_alloc::counting = false;
        allocs += test_alloc::allocations.load();
        blocks += long (times.size());
        double total = 0;
        for (double t : times)
            total += t;
        state.SetIterationTime (total);
    }
    std::sort (times.begin(), times.end());
    double total = 0;
    for (double t : times)
        total += t;
    const double blockSeconds = double (block) / rate;
    state.counters["rtf"] = double (times.size()) * blockSeconds / total;
    state.counters["mean_us"] = 1e6 * total / double (times.size());
    state.counters["p99_us"] = 1e6 * times[std::min (times.size() - 1, size_t (0.99 * double (times.size())))];
    state.counters["worst_us"] = 1e6 * times.back();
    state.counters["block_us"] = 1e6 * blockSeconds;
    state.counters["allocs_per_block"] = double (allocs) / double (std::max (blocks, 1L));
    if (workers > 0)
        for (size_t k = 0; k < 7; ++k)
            state.counters["job" + std::to_string (k) + "_us"] =
                jobs.nanoseconds[k] * 1e-3 / double (std::max (jobs.calls, 1L));
}

void RenderLength (benchmark::State& state)
{
    const auto n = int32_t (state.range (0));
    auto b = makeBoard (48000);
    do909::Parallel pool (2);
    b->setParallel (&pool);
    std::vector<float> l (512), r (512);
    Pattern p (48000);
    renderFor (*b, p, 24000, 512, l, r, nullptr, nullptr);
    for (auto _ : state)
    {
        // Keep the voices sounding: the pattern's events come between calls.
        int32_t done = 0;
        while (done < n)
        {
            const int32_t k = p.advance (*b, n - done);
            b->render (l.data() + done, r.data() + done, k, nullptr);
            done += k;
            p.sample += k;
        }
    }
    state.counters["ns_per_sample"] =
        benchmark::Counter (double (state.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Prepare (benchmark::State& state)
{
    for (auto _ : state)
    {
        const auto start = Clock::now();
        auto b = makeBoard (48000);
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - start).count());
        benchmark::DoNotOptimize (b.get());
    }
}

void PowerOn (benchmark::State& state)
{
    auto b = makeBoard (48000);
    std::vector<float> l (512), r (512);
    Pattern p (48000);
    for (auto _ : state)
    {
        double worst = 0;
        for (int k = 0; k < 20; ++k)
        {
            renderFor (*b, p, 2048, 512, l, r, nullptr, nullptr);
            const auto start = Clock::now();
            b->powerOn();
            worst = std::max (worst, std::chrono::duration<double> (Clock::now() - start).count());
        }
        state.SetIterationTime (worst);
        state.counters["worst_us"] = worst * 1e6;
    }
}

} // namespace

BENCHMARK (Prepare)->Name ("Prepare/cold")->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (Prepare)->Name ("Prepare/warm")->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (PowerOn)->Iterations (1)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (Dense)
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 32, 128, 512, 2048 }, { 0, 1, 2, 3 } })
    ->Iterations (1)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);
BENCHMARK (RenderLength)->RangeMultiplier (2)->Range (1, 512)->Unit (benchmark::kMicrosecond);
