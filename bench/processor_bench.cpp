// processor_bench: blocks through the TR-909 machine processor, timed one by one.
//
// Voice mode (no program ROM, synthetic sample ROMs): a dense pattern of all ten voices, an
// idle machine and one voice, at 44.1, 48 and 96 kHz, in blocks of 32 to 2048 samples, with
// 0, 1 and 2 worker threads (DO909_WORKERS, set before each processor is built). Program
// mode: the tests' hand-assembled echo-and-clock program driven by host sync at 120 BPM,
// with the emulated CPU's share of the block time measured on a main board of its own.
//
// For each case: the real-time factor (processing time / audio time), the mean, 99th
// percentile and worst block time as a share of the block's duration, and the heap
// allocations per block after the warm-up. Last, the worst rebuild a probe change makes on
// the audio thread, per voice unit. Prints figures; never fails on time.
//   processor_bench [--seconds S] [--quick]
#include "PluginProcessor.h"
#include "../tests/circuit/support/allocation_counter.h"
#include "../tests/machine/support/doubles.h"
#include "../tests/machine/support/processor_programs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using doubles::PlayHead;
using doubles::sampleImage;

enum class Pattern { dense, idle, one, program };
const char* name (Pattern p)
{
    switch (p)
    {
        case Pattern::dense: return "dense";
        case Pattern::idle: return "idle";
        case Pattern::one: return "one voice";
        case Pattern::program: return "program";
    }
    return "";
}

struct Result
{
    double factor, mean, p99, worst, allocationsPerBlock;
};

// The notes of the pattern that fall in [from, from + n), by sample.
void addNotes (Pattern p, double rate, juce::int64 from, int n, juce::MidiBuffer& midi)
{
    if (p == Pattern::idle || p == Pattern::program)
        return;
    // Sixteenths at 120 BPM: dense plays every voice each sixteenth in turn, staggered;
    // one voice plays the bass drum on the quarters.
    const double sixteenth = rate * 0.125;
    const juce::int64 first = (juce::int64) std::ceil (from / sixteenth);
    for (juce::int64 k = first; k * sixteenth < (double) (from + n); ++k)
    {
        const int at = (int) ((juce::int64) (k * sixteenth) - from);
        if (at < 0 || at >= n)
            continue;
        if (p == Pattern::one)
        {
            if (k % 4 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (10, 36, (juce::uint8) 100), at);
            continue;
        }
        for (int v = 0; v < 10; ++v)
            if ((k + v) % 2 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (10, DO909Processor::noteFor ((do909::Voice) v),
                                                          (juce::uint8) (50 + (k * 7 + v * 13) % 77)), at);
    }
}

Result measure (Pattern pattern, double rate, int block, int workers, double seconds, double* cpuShare)
{
    ::setenv ("DO909_WORKERS", std::to_string (workers).c_str(), 1);
    static const auto hiHat = sampleImage (1), crash = sampleImage (2), ride = sampleImage (3);
    static const auto image = processortest::echoClockProgram (1);
    static const juce::MemoryBlock program (image.data(), image.size());
    const bool withProgram = pattern == Pattern::program;
    DO909Processor p (withProgram ? &program : nullptr, &hiHat, &crash, &ride, {}, nullptr);
    PlayHead head;
    head.playing = withProgram;
    p.setPlayHead (&head);
    if (withProgram)
        p.parameters.getParameter ("sync")->setValueNotifyingHost (1.0f);
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);

    juce::AudioBuffer<float> audio (p.getTotalNumOutputChannels(), block);
    juce::MidiBuffer midi;
    midi.ensureSize (8192);
    const int warm = (int) std::ceil (0.5 * rate / block);
    const int blocks = std::max (8, (int) std::ceil (seconds * rate / block));
    std::vector<double> times;
    times.reserve ((size_t) blocks);
    long counted = 0;
    juce::int64 done = 0;
    for (int b = 0; b < warm + blocks; ++b, done += block)
    {
        midi.clear();
        addNotes (pattern, rate, done, block, midi);
        head.ppq = (double) done / rate * 2.0;
        test_alloc::allocations = 0;
        test_alloc::counting = b >= warm;
        const auto t0 = Clock::now();
        p.processBlock (audio, midi);
        const auto t1 = Clock::now();
        test_alloc::counting = false;
        if (b >= warm)
        {
            times.push_back (std::chrono::duration<double> (t1 - t0).count());
            counted += test_alloc::allocations.load();
        }
    }

    const double duration = block / rate;
    double total = 0;
    for (double t : times)
        total += t;
    std::vector<double> sorted = times;
    std::sort (sorted.begin(), sorted.end());
    Result r;
    r.factor = total / (blocks * duration);
    r.mean = total / blocks / duration;
    r.p99 = sorted[(size_t) std::min<double> ((double) sorted.size() - 1, std::floor (0.99 * (double) sorted.size()))] / duration;
    r.worst = sorted.back() / duration;
    r.allocationsPerBlock = (double) counted / blocks;

    if (cpuShare != nullptr)
    {
        // The CPU alone: a main board with the same program, clocked as host sync clocks
        // it, for the same states.
        do909::Machine m;
        m.setRom (image.data(), (std::ptrdiff_t) image.size());
        m.powerOn();
        m.run (4000000);
        m.takeMidiOutTimed();
        std::vector<do909::Machine::MidiOutByte> out;
        out.reserve (do909::Machine::kMidiOutCapacity);
        const double statesPerBlock = block * 4000000.0 / rate;
        const double clocksPerBlock = block / rate * 48.0;
        double carry = 0, clocks = 0;
        const auto t0 = Clock::now();
        for (int b = 0; b < blocks; ++b)
        {
            for (clocks += clocksPerBlock; clocks >= 1; clocks -= 1)
            {
                const uint8_t clock = 0xF8;
                m.midiIn (&clock, 1);
            }
            const double states = statesPerBlock + carry;
            m.run ((int) states);
            carry = states - (int) states;
            m.takeMidiOutTimed (out);
        }
        const double cpu = std::chrono::duration<double> (Clock::now() - t0).count();
        *cpuShare = cpu / total;
    }
    return r;
}

// The rebuild a probe change makes on the audio thread: for every unit, the worst time of
// naming any of its nets and of clearing the probe again, in ms.
void probeChanges()
{
    DO909Processor p (nullptr, nullptr, nullptr, nullptr, {}, nullptr);
    p.prepareToPlay (48000, 512);
    std::map<std::string, std::vector<std::string>> nets;
    for (const auto& part : do909::VoiceBoard::parts())
        for (const auto& pin : part.pins)
            if (auto& list = nets[part.unit]; std::find (list.begin(), list.end(), pin.second) == list.end())
                list.push_back (pin.second);
    std::vector<float> left (512), right (512);
    std::printf ("\nprobe change on the audio thread, worst rebuild per unit (48 kHz)\n");
    double overall = 0;
    for (const auto& [unit, list] : nets)
    {
        double worst = 0;
        for (const auto& net : list)
            for (const auto& name : { net, std::string() })
            {
                const auto t0 = Clock::now();
                p.board.setProbe (0, name);
                worst = std::max (worst, std::chrono::duration<double, std::milli> (Clock::now() - t0).count());
                p.board.render (left.data(), right.data(), 512, nullptr);
            }
        overall = std::max (overall, worst);
        std::printf ("%-10s %3zu nets  %6.3f ms\n", unit.c_str(), list.size(), worst);
    }
    std::printf ("worst of all: %.3f ms\n", overall);
}

} // namespace

int main (int argc, char** argv)
{
    double seconds = 2.0;
    bool quick = false;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp (argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max (0.1, std::atof (argv[++i]));
        else
        {
            std::fprintf (stderr, "usage: processor_bench [--seconds S] [--quick]\n");
            return 2;
        }
    }
    juce::ScopedJuceInitialiser_GUI init;

    const std::vector<double> rates = quick ? std::vector<double> { 48000 } : std::vector<double> { 44100, 48000, 96000 };
    const std::vector<int> blocks = quick ? std::vector<int> { 32, 512 } : std::vector<int> { 32, 128, 512, 2048 };
    std::printf ("%-9s %6s %5s %3s  %8s %8s %8s %8s %7s\n", "pattern", "rate", "block", "wk",
                 "RTF", "mean", "p99", "worst", "alloc/b");
    std::printf ("%-9s %6s %5s %3s  %8s %8s %8s %8s %7s\n", "", "Hz", "", "", "", "% block", "% block", "% block", "");
    for (Pattern pattern : { Pattern::dense, Pattern::idle, Pattern::one })
        for (double rate : rates)
            for (int block : blocks)
                for (int workers : { 0, 1, 2 })
                {
                    const auto r = measure (pattern, rate, block, workers, seconds, nullptr);
                    std::printf ("%-9s %6.0f %5d %3d  %8.3f %8.1f %8.1f %8.1f %7.2f\n", name (pattern), rate, block,
                                 workers, r.factor, 100 * r.mean, 100 * r.p99, 100 * r.worst, r.allocationsPerBlock);
                    std::fflush (stdout);
                }

    std::printf ("\nprogram mode, host sync at 120 BPM, the test program\n");
    std::printf ("%6s %5s %3s  %8s %8s %8s %8s %7s %9s\n", "rate", "block", "wk", "RTF", "mean", "p99", "worst", "alloc/b", "CPU share");
    for (double rate : rates)
        for (int block : blocks)
        {
            double share = 0;
            const auto r = measure (Pattern::program, rate, block, 2, seconds, &share);
            std::printf ("%6.0f %5d %3d  %8.3f %8.1f %8.1f %8.1f %7.2f %8.1f%%\n", rate, block, 2, r.factor,
                         100 * r.mean, 100 * r.p99, 100 * r.worst, r.allocationsPerBlock, 100 * share);
            std::fflush (stdout);
        }
    probeChanges();
    return 0;
}
