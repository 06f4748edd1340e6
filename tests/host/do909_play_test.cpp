// End to end through the host processor: the build's registry installs the TR-909 (no ROMs
// in the test's ROM folder: voice mode), and the host's MIDI and play head reach it, which
// plays the voices into the host's buffer: the mix, and a voice on its own bus when its
// cable is plugged.
#include "host/ZorvaProcessor.h"
#include "support/fake_machine.h"
#include "machine/PluginProcessor.h"
#include "../machine/support/doubles.h"

#include <gtest/gtest.h>

TEST (Do909Play, HostMidiAndPlayHeadReachTheMachineWhichPlaysItsVoices)
{
    ZorvaProcessor host;
    auto* machine = dynamic_cast<DO909Processor*> (host.machine.get());
    ASSERT_NE (machine, nullptr) << "the TR-909 is installed";
    EXPECT_FALSE (machine->hasProgram);

    auto layout = host.getBusesLayout();
    ASSERT_GE (layout.outputBuses.size(), 3);
    layout.outputBuses.getReference (2) = juce::AudioChannelSet::mono();   // SD
    ASSERT_TRUE (host.setBusesLayout (layout));
    machine->cables[1] = true;

    doubles::PlayHead head;
    head.playing = true;
    host.setPlayHead (&head);
    host.setRateAndBufferSizeDetails (48000.0, 512);
    host.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> audio (host.getTotalNumOutputChannels(), 512);
    juce::MidiBuffer midi;
    float mix = 0, snare = 0;
    const int sdChannel = host.getChannelIndexInProcessBlockBuffer (false, 2, 0);
    for (int b = 0; b < 40; ++b)
    {
        midi.clear();
        if (b == 2)
        {
            midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 110), 17);
            midi.addEvent (juce::MidiMessage::noteOn (1, 38, (juce::uint8) 110), 17);
        }
        head.ppq = b * 512 / 24000.0;
        host.processBlock (audio, midi);
        mix = std::max (mix, audio.getMagnitude (0, 0, 512));
        snare = std::max (snare, audio.getMagnitude (sdChannel, 0, 512));
        EXPECT_TRUE (midi.isEmpty()) << "no MIDI out in voice mode";
    }
    EXPECT_GT (mix, 0.02f) << "the bass drum in the mix";
    EXPECT_GT (snare, 0.02f) << "the snare drum on its own bus";
}
