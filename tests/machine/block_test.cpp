// Block processing of the processor in voice mode: routing of the voices between the mix and
// their buses, mono and stereo outputs, a buffer without the main output's channels, the
// controller map, blocks of 0 samples, POWER and the probes.
#include "support/block_rig.h"

#include <gtest/gtest.h>

using namespace blockrig;

// Drives the processor through a Rig: timed MIDI events go in with a block, and the test then
// looks at the rendered channels or straight at the processor's queues, board registers, controls
// and snapshot. Routing is mostly judged by giving two rigs of different layouts the same events
// and comparing their output. Notes, parameters and queues live on from block to block within a
// rig, so the order of blocks in a test matters.
TEST (Routing, ACableMovesItsVoiceFromTheMixToItsBus)
{
    // Bus 1 (BD) is on in both; only the second has its cable.
    Rig open ({ .busesWithoutCable = { 0 } });
    // Cables count voices from 0, while bus 0 is the main output: cable 0 belongs to bus 1.
    Rig plugged ({ .cables = { 0 } });
    const std::vector<Event> hit { { 64, note (36, 127) } };
    const auto a = open.render (9600, 512, hit);
    const auto b = plugged.render (9600, 512, hit);
    EXPECT_EQ (peak (a[(size_t) open.channel (1)]), 0.0f) << "a bus without a cable is silent";
    const float inMix = peak (a[(size_t) open.channel (0)]);
    const float onBus = peak (b[(size_t) plugged.channel (1)]);
    EXPECT_GT (inMix, 0.02f);
    EXPECT_GT (onBus, 0.02f);
    // The limit is relative to the open rig's peak: if that is 0.05, less than 0.0005 may remain
    // in the mix.
    EXPECT_LT (peak (b[(size_t) plugged.channel (0)]), 0.01f * inMix) << "plugged out of the mix";
}

TEST (Routing, MonoMainIsTheMeanAndAStereoVoiceBusHasBothChannels)
{
    // Note 38 plays the voice on cable 1 and leaves through bus 2. The other two stay in the mix,
    // so there is something to compare there.
    const std::vector<Event> hits { { 10, note (38) }, { 2000, note (39) }, { 3000, note (36) } };
    Rig stereo ({ .cables = { 1 }, .stereoVoices = true });
    Rig mono ({ .cables = { 1 }, .stereoVoices = true, .monoMain = true });
    const auto s = stereo.render (6000, 512, hits);
    const auto m = mono.render (6000, 512, hits);
    const auto& left = s[(size_t) stereo.channel (0, 0)];
    const auto& right = s[(size_t) stereo.channel (0, 1)];
    const auto& mean = m[(size_t) mono.channel (0, 0)];
    // Two silent outputs would pass the comparison below.
    ASSERT_GT (peak (left), 0.01f);
    // Compared exactly, sample by sample, so both rigs must run identically from the same events.
    for (size_t i = 0; i < mean.size(); ++i)
        ASSERT_EQ (mean[i], (left[i] + right[i]) * 0.5f) << i;
    EXPECT_EQ (s[(size_t) stereo.channel (2, 0)], s[(size_t) stereo.channel (2, 1)]);
    EXPECT_GT (peak (s[(size_t) stereo.channel (2, 1)]), 0.02f);
    // A mono main output leaves the stereo voice bus as it was.
    EXPECT_EQ (m[(size_t) mono.channel (2, 1)], s[(size_t) stereo.channel (2, 1)]);
}

TEST (Routing, ABufferWithoutTheMainChannelsIsGuarded)
{
    // A host that hands fewer channels than the layout has: nothing is read or written
    // past them, the board still runs, and what is there comes back silent.
    Rig rig ({ .cables = { 0 } });
    for (int channels : { 0, 1 })
    {
        juce::AudioBuffer<float> small (channels, 512);
        // Filled with 0.5 so that silence proves the block cleared the channel and did not merely
        // leave it alone.
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (small.getWritePointer (c), 0.5f, 512);
        juce::MidiBuffer midi;
        midi.addEvent (note (36), 0);
        rig.p->processBlock (small, midi);
        // With 0 channels there is nothing to compare; that pass shows only that the block gets
        // through.
        for (int c = 0; c < channels; ++c)
            EXPECT_EQ (small.getMagnitude (c, 0, 512), 0.0f);
    }
    EXPECT_FALSE (rig.p->asleep) << "the note still played";
}

TEST (Controllers, MappedOnesSetParametersOthersAreDropped)
{
    Rig rig ({});
    auto value = [&] (const char* id) { return rig.p->parameters.getRawParameterValue (id)->load(); };
    // Controllers 7 and 63 arrive on channels 3 and 16 and both take effect, so the mapping does
    // not depend on the channel.
    rig.block (512, { { 0, juce::MidiMessage::controllerEvent (3, 7, 127) },
                      { 1, juce::MidiMessage::controllerEvent (16, 63, 0) } });
    EXPECT_EQ (value ("volume"), 1.0f);
    EXPECT_EQ (value ("hh_level"), 0.0f);
    // A second controller, 82, sets the same parameter as 63.
    rig.block (512, { { 0, juce::MidiMessage::controllerEvent (1, 82, 127) } });
    EXPECT_EQ (value ("hh_level"), 1.0f);
    EXPECT_EQ (rig.p->controls.volume, 1.0) << "the next block hands the new values to the board";

    // Comparing all parameters, not just a few, shows that controllers 10 and 22 change nothing
    // anywhere.
    std::vector<float> before;
    for (auto* p : rig.p->getParameters())
        before.push_back (p->getValue());
    rig.block (512, { { 0, juce::MidiMessage::controllerEvent (1, 10, 5) },
                      { 0, juce::MidiMessage::controllerEvent (1, 22, 5) } });
    std::vector<float> after;
    for (auto* p : rig.p->getParameters())
        after.push_back (p->getValue());
    EXPECT_EQ (before, after);
}

TEST (ZeroLengthBlocks, LoseNothing)
{
    Rig rig ({});
    ASSERT_TRUE (rig.settle());
    {
        // editorMidi is shared with the audio thread and may only be touched under this lock.
        const juce::SpinLock::ScopedLockType sl (rig.p->queueLock);
        // Raw MIDI bytes: note on, channel 10, note 38, velocity 100.
        const uint8_t hit[] = { 0x99, 38, 100 };
        rig.p->editorMidi.insert (rig.p->editorMidi.end(), hit, hit + 3);
    }
    for (int i = 0; i < 3; ++i)
        rig.block (0, { { 0, note (36, 64) } });
    EXPECT_EQ (rig.p->editorMidi.size(), 3u) << "a block of 0 samples takes nothing";
    // None of the three host notes has reached the board yet.
    EXPECT_EQ (rig.p->board.registers[1], 0);
    EXPECT_TRUE (rig.midi.isEmpty());
    rig.block (512);
    EXPECT_TRUE (rig.p->editorMidi.empty());
    EXPECT_EQ (rig.p->board.registers[2], 74) << "the editor's snare at velocity 100";
    EXPECT_EQ (rig.p->board.registers[1], 28) << "a host note of a 0-sample block, in the next";
    // Host notes from empty blocks wait in heldMidi. The first block with samples has to empty it,
    // or they would play again.
    EXPECT_EQ (rig.p->heldMidi.getNumEvents(), 0);
}

TEST (Power, OffIsDarkAndDropsTheQueuesOnPlaysAgain)
{
    Rig rig ({ .cables = { 0 } });
    // The drum is still sounding when the power goes, so the silence below is not just that of an
    // idle machine.
    rig.block (512, { { 0, note (36) } });
    rig.p->powered = false;
    // Together with the MIDI bytes below, this fills both queues while the power is off.
    rig.p->setKey (3, true);
    {
        const juce::SpinLock::ScopedLockType sl (rig.p->queueLock);
        rig.p->editorMidi.insert (rig.p->editorMidi.end(), { 0x99, 36, 100 });
    }
    rig.block (512, { { 0, note (38) } });
    EXPECT_EQ (rig.buffer.getMagnitude (0, 512), 0.0f);
    EXPECT_TRUE (rig.midi.isEmpty());
    // Both queues are emptied in the dark, so nothing entered meanwhile plays once the power
    // returns.
    EXPECT_TRUE (rig.p->keyQueue.empty());
    EXPECT_TRUE (rig.p->editorMidi.empty());
    const auto dark = rig.p->snapshot;
    EXPECT_FALSE (dark.powered);
    EXPECT_EQ (dark.digits, (std::array<int, 3> { 15, 15, 15 }));
    EXPECT_EQ (dark.levels, (std::array<float, 10> {}));

    rig.p->powerRequest = true;
    rig.p->powered = true;
    rig.block (512, { { 0, note (36, 127) } });
    EXPECT_FALSE (rig.p->powerRequest.load()) << "taken by the block";
    EXPECT_TRUE (rig.p->snapshot.powered);
    EXPECT_EQ (rig.p->board.registers[1], 126);
    const auto out = rig.render (2400, 512);
    EXPECT_GT (peak (out[(size_t) rig.channel (1)]), 0.0f);
}

TEST (Probes, RingsFillWhileNamedAndKeepTheirContents)
{
    Rig rig ({});
    // Starts at 1 so that the zeros read back are known to have been written by readProbe.
    std::vector<float> got (64, 1.0f);
    rig.p->readProbe (0, got.data(), 64, 64);
    EXPECT_EQ (got, std::vector<float> (64, 0.0f)) << "no probe named yet";
    ASSERT_TRUE (rig.settle());

    rig.p->setProbe (0, "out.l");
    rig.block (512, { { 0, note (39) } });
    EXPECT_TRUE (rig.p->probing);
    const uint32_t end = rig.p->probeRings.position();
    // The rings run at the board's oversampled rate: at a factor of 4, a block of 512 would
    // advance them by 2048. The blocks run by settle() do not count, as no probe was named then.
    EXPECT_EQ (end, 512u * (uint32_t) rig.p->board.oversampling);
    rig.p->readProbe (0, got.data(), 64, end);
    EXPECT_GT (peak (got), 0.0f);

    // An empty name switches the probe off. The position stops and the old contents can still be
    // read at the same end.
    rig.p->setProbe (0, {});
    rig.block (512);
    EXPECT_FALSE (rig.p->probing);
    EXPECT_EQ (rig.p->probeRings.position(), end) << "not fed without a probe";
    std::vector<float> again (64);
    rig.p->readProbe (0, again.data(), 64, end);
    EXPECT_EQ (again, got);
}

TEST (Snapshot, LevelsAndFlagsAfterABlock)
{
    Rig rig ({});
    rig.block (512, { { 0, note (36, 127) } });
    const auto s = rig.p->snapshot;
    EXPECT_TRUE (s.powered);
    // Level 0 belongs to the bass drum, the voice that note 36 plays.
    EXPECT_GT (s.levels[0], 0.0f);
    EXPECT_EQ (s.syncMode, 0);
    EXPECT_EQ (s.tempoCode, -1) << "voice mode";
    EXPECT_FALSE (s.running);
}
