// The audio thread allocates nothing in steady state: blocks with notes on every voice in
// voice mode, and blocks with clocks, notes and the CPU's echo in program mode, counted by
// the replaced global operator new around processBlock alone.
#include "../circuit/support/allocation_counter.h"
#include "support/block_rig.h"
#include "support/processor_programs.h"

#include <gtest/gtest.h>

using namespace blockrig;

namespace {

// Allocations made by `blocks` blocks of the rig after `warm` blocks, with `fill` putting
// the block's MIDI into the buffer (outside the count).
template <typename Fill>
long allocationsOver (Rig& rig, int warm, int blocks, Fill&& fill)
{
    long counted = 0;
    for (int b = 0; b < warm + blocks; ++b)
    {
        rig.midi.clear();
        fill (b, rig.midi);
        test_alloc::allocations = 0;
        test_alloc::counting = b >= warm;
        rig.p->processBlock (rig.buffer, rig.midi);
        test_alloc::counting = false;
        counted += test_alloc::allocations.load();
    }
    return counted;
}

} // namespace

TEST (Allocation, NoneInSteadyStateInVoiceMode)
{
    Rig rig ({ .rate = 48000, .maxBlock = 256, .cables = { 0, 1, 5, 7 }, .stereoVoices = true });
    rig.p->setProbe (0, "out.l");
    const long counted = allocationsOver (rig, 40, 200, [] (int b, juce::MidiBuffer& midi) {
        for (int v = 0; v < 10; ++v)
            if ((b + v) % 3 == 0)
                midi.addEvent (note (DO909Processor::noteFor ((do909::Voice) v), 40 + 8 * v), 7 * v);
    });
    EXPECT_EQ (counted, 0);
}

TEST (Allocation, NoneInSteadyStateInProgramMode)
{
    const auto image = processortest::echoClockProgram (1);
    const juce::MemoryBlock program (image.data(), image.size());
    Rig rig ({ .rate = 44100, .maxBlock = 512, .program = &program });
    rig.p->parameters.getParameter ("sync")->setValueNotifyingHost (1.0f);
    rig.head.playing = true;
    int done = 0;
    const long counted = allocationsOver (rig, 40, 200, [&] (int, juce::MidiBuffer& midi) {
        rig.head.ppq = done / 22050.0;
        done += 512;
        midi.addEvent (juce::MidiMessage::noteOn (10, 38, (juce::uint8) 90), 100);
        midi.addEvent (juce::MidiMessage::noteOff (10, 38), 300);
    });
    EXPECT_EQ (counted, 0);
    EXPECT_GT (rig.p->board.registers[1], 0) << "the clocks reached the program";
}
