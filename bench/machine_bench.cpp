// The main board's speed: making the factory RAM image (8,000,000 states) with the warm
// start that follows it (4,000,000 states), and the cost of running in many short
// segments compared with a few long ones.
//
// The program is a synthetic one that keeps the board busy: it scans the keys and drives
// the lamps in its main loop, writes two voicing registers from a timer interrupt every
// 400 states and echoes MIDI. For the factory image its CRC is forced to the version-1
// value.
#include "cpu/machine.h"
#include "../tests/cpu/support/machine_programs.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using do909::Machine;

const std::vector<uint8_t>& version1Image()
{
    static const std::vector<uint8_t> image = [] {
        auto v = machinetest::busyProgram();
        machinetest::forceCrc(v, machinetest::kVersion1Crc);
        return v;
    }();
    return image;
}

const std::vector<uint8_t>& programImage()
{
    static const std::vector<uint8_t> image = machinetest::busyProgram();
    return image;
}

void warmStart(Machine& m, const std::array<uint8_t, 8192>& ram)
{
    m.setRom(programImage().data(), Machine::kRomSize);
    m.setRam(ram.data(), Machine::kRamSize);
    m.powerOn();
    m.analogInputs[0] = 0x80;
    m.analogInputs[3] = 0xFF;
    m.run(4000000);
    m.takeMidiOutTimed();
}

void BM_FactoryRamAndWarmStart(benchmark::State& state)
{
    std::array<uint8_t, 8192> ram{};
    for (auto _ : state) {
        if (!do909::factoryRam(version1Image().data(), Machine::kRomSize, ram))
            state.SkipWithError("image not recognised");
        auto m = std::make_unique<Machine>();
        warmStart(*m, ram);
        benchmark::DoNotOptimize(m->stateCount);
    }
    state.counters["Mstates/s"] =
        benchmark::Counter(12e6 * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FactoryRamAndWarmStart)->Unit(benchmark::kMillisecond);

void BM_FactoryRam(benchmark::State& state)
{
    std::array<uint8_t, 8192> ram{};
    for (auto _ : state)
        benchmark::DoNotOptimize(do909::factoryRam(version1Image().data(), Machine::kRomSize, ram));
}
BENCHMARK(BM_FactoryRam)->Unit(benchmark::kMillisecond);

// Ten emulated seconds at 48 kHz in segments of the given number of samples, with a MIDI
// clock byte queued every 20 ms, the voice writes read and the MIDI output taken after
// every segment, as the machine processor does.
void runSegments(benchmark::State& state, int samplesPerSegment)
{
    constexpr int64_t kRate = 48000, kStatesPerSecond = 4000000, kSeconds = 10;
    constexpr int64_t kSamples = kRate * kSeconds;
    std::vector<Machine::MidiOutByte> out;
    out.reserve(Machine::kMidiOutCapacity);
    for (auto _ : state) {
        state.PauseTiming();
        auto m = std::make_unique<Machine>();
        m->setRom(programImage().data(), Machine::kRomSize);
        m->powerOn();
        state.ResumeTiming();

        uint64_t writes = 0;
        int64_t nextClock = 0;
        for (int64_t sample = 0; sample < kSamples; sample += samplesPerSegment) {
            const int64_t end = std::min(sample + samplesPerSegment, kSamples);
            for (; nextClock < end; nextClock += kRate / 50) {
                const uint8_t clock = 0xF8;
                m->midiIn(&clock, 1);
            }
            const int states = int(end * kStatesPerSecond / kRate - sample * kStatesPerSecond / kRate);
            m->run(states);
            writes += m->voiceWrites.size();
            m->takeMidiOutTimed(out);
        }
        benchmark::DoNotOptimize(writes);
    }
    state.counters["segments"] = double((kSamples + samplesPerSegment - 1) / samplesPerSegment);
    state.counters["Mstates/s"] = benchmark::Counter(double(kStatesPerSecond * kSeconds) *
                                                         double(state.iterations()) / 1e6,
                                                     benchmark::Counter::kIsRate);
}

void BM_TenSeconds(benchmark::State& state) { runSegments(state, int(state.range(0))); }
BENCHMARK(BM_TenSeconds)->Arg(32)->Arg(512)->Arg(48000)->Unit(benchmark::kMillisecond);

}  // namespace
