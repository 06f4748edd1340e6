// Program mode with a small hand-assembled program (support/processor_programs.h): CPU time
// per block, host MIDI reaching the CPU at its sample and the CPU's writes and MIDI coming
// back, host sync from the play head and the sync key sequence, and the panel keys and
// editor MIDI across blocks of 0 samples.
#include "support/block_rig.h"
#include "support/processor_programs.h"

#include <gtest/gtest.h>

using namespace blockrig;

namespace {

juce::MemoryBlock programImage (uint8_t syncMode)
{
    const auto image = processortest::echoClockProgram (syncMode);
    return juce::MemoryBlock (image.data(), image.size());
}

juce::MidiMessage byte (uint8_t b)
{
    return juce::MidiMessage (b);
}

} // namespace

TEST (CpuTime, StatesPerBlockCarryTheFractionExactly)
{
    const auto program = programImage (0);
    Rig rig ({ .rate = 44100, .maxBlock = 512, .program = &program });
    ASSERT_TRUE (rig.p->hasProgram);
    const uint64_t start = rig.p->machine.stateCount;
    for (int b = 0; b < 441; ++b)
    {
        const uint64_t before = rig.p->machine.stateCount;
        rig.block (512);
        const uint64_t states = rig.p->machine.stateCount - before;
        ASSERT_TRUE (states == 46439 || states == 46440) << states << " in block " << b;
    }
    EXPECT_EQ (rig.p->machine.stateCount - start, 20480000u) << "4,000,000 a second over 5.12 s";
}

TEST (Program, HostMidiReachesTheCpuAndItsAnswerReplacesTheBlocksMidi)
{
    const auto program = programImage (0);
    Rig rig ({ .rate = 48000, .maxBlock = 512, .program = &program });
    // Three clocks: three writes of the count; a note is echoed, a controller is not.
    rig.block (512, { { 0, byte (0xF8) }, { 128, byte (0xF8) }, { 300, byte (0xF8) },
                      { 301, juce::MidiMessage::controllerEvent (1, 7, 100) },
                      { 400, juce::MidiMessage::noteOn (10, 36, (juce::uint8) 100) } });
    std::vector<juce::MidiMessage> out;
    for (int b = 0; b < 4; ++b)
    {
        for (const auto meta : rig.midi)
            out.push_back (meta.getMessage());
        rig.block (512);
    }
    EXPECT_EQ (rig.p->board.registers[1], 3);
    EXPECT_EQ (rig.p->board.registers[2], 0x55);
    ASSERT_EQ (out.size(), 1u) << "the echoed note, nothing of the clocks or the controller";
    EXPECT_TRUE (out[0].isNoteOn());
    EXPECT_EQ (out[0].getChannel(), 10);
    EXPECT_EQ (out[0].getNoteNumber(), 36);
    EXPECT_NEAR (rig.p->parameters.getRawParameterValue ("volume")->load(), 100.0f / 127, 1e-6);

    // Start, Continue and Stop from the CPU mark the sequencer running or stopped.
    rig.block (512, { { 0, byte (0xFA) } });
    rig.block (512);
    EXPECT_TRUE (rig.p->snapshot.running);
    rig.block (512, { { 0, byte (0xFC) } });
    rig.block (512);
    EXPECT_FALSE (rig.p->snapshot.running);
    EXPECT_EQ (rig.p->snapshot.tempoCode, (int) rig.p->machine.cpu.internal_ram[0x30]);
}

TEST (Program, HostSyncStartsAndClocksTheSequencer)
{
    const auto program = programImage (1);
    Rig rig ({ .rate = 48000, .maxBlock = 4800, .program = &program });
    rig.p->parameters.getParameter ("sync")->setValueNotifyingHost (1.0f);
    rig.head.playing = true;
    for (int b = 0; b < 10; ++b)
    {
        rig.head.ppq = b * 4800 / 24000.0;
        rig.block (4800);
    }
    // 48 clocks went out in one second; the last one's write may fall in the next block.
    EXPECT_GE (rig.p->board.registers[1], 47);
    EXPECT_LE (rig.p->board.registers[1], 48);
    EXPECT_TRUE (rig.p->snapshot.hostSyncPlaying);
    EXPECT_TRUE (rig.p->snapshot.running) << "the echoed Start";
    EXPECT_EQ (rig.p->snapshot.syncMode, 1);

    // The host loops back to the start: the position goes again and the clocks go on.
    const int before = rig.p->board.registers[1];
    for (int b = 0; b < 5; ++b)
    {
        rig.head.ppq = b * 4800 / 24000.0;
        rig.block (4800);
    }
    EXPECT_GE (rig.p->board.registers[1] - before, 23);
    EXPECT_TRUE (rig.p->snapshot.running) << "Stop, then Start again";

    rig.head.playing = false;
    rig.block (4800);
    rig.block (4800);
    EXPECT_FALSE (rig.p->snapshot.hostSyncPlaying);
    EXPECT_FALSE (rig.p->snapshot.running) << "the echoed Stop";
}

TEST (Program, TheSyncKeySequencePressesShiftFirst)
{
    const auto program = programImage (0);
    Rig rig ({ .rate = 48000, .maxBlock = 512, .program = &program });
    rig.p->parameters.getParameter ("sync")->setValueNotifyingHost (1.0f);
    rig.block (512);
    EXPECT_TRUE (rig.p->machine.keys[16]) << "Shift";
    for (int b = 0; b < 4; ++b)
        rig.block (512);
    EXPECT_TRUE (rig.p->machine.keys[33]) << "Tape Sync in the fifth block";
}

TEST (Program, BlocksOfZeroSamplesLoseNoKeysStartOrEditorMidi)
{
    const auto program = programImage (0);
    Rig rig ({ .rate = 48000, .maxBlock = 512, .program = &program });
    // Step 1 pressed and released at once, an editor note, and a Start in a 0-sample block.
    rig.p->setKey (0, true);
    rig.p->setKey (0, false);
    {
        const juce::SpinLock::ScopedLockType sl (rig.p->queueLock);
        rig.p->editorMidi.insert (rig.p->editorMidi.end(), { 0x99, 38, 90 });
    }
    rig.block (0, { { 0, byte (0xFA) } });
    rig.block (0);
    EXPECT_EQ (rig.p->keyQueue.size(), 2u);

    float lamp = 0;
    bool echoed = false;
    for (int b = 0; b < 20; ++b)
    {
        rig.block (512);
        for (const auto meta : rig.midi)
            echoed = echoed || meta.getMessage().isNoteOn();
        rig.block (0);
        lamp = std::max (lamp, rig.p->snapshot.leds[0]);
    }
    EXPECT_GT (lamp, 0.1f) << "the program's key scan saw the press";
    EXPECT_FALSE (rig.p->machine.keys[0]) << "and the release";
    EXPECT_TRUE (echoed);
    EXPECT_TRUE (rig.p->snapshot.running);
}
