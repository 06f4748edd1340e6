// A machine processor for the host processor's tests: a few parameters, a
// state of its own bytes, and a record of what the host did to it. With
// helpers for a temporary ROM folder, a registry of fake machines and a
// message loop the test can pump.
#pragma once

#include "support/rom_folders.h"
#include "support/stub_processor.h"
#include "host/Artwork.h"
#include "host/Machines.h"
#include "host/Roms.h"
#include "host/Settings.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace juce {
// JUCE's Linux message loop step (not in its public headers).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace fake {

// The framework's message manager on the test's thread for the whole run:
// made when the tests start (after the test support has pointed the settings
// at a temporary folder) and shut down when they end, before the program's
// static objects go.
struct JuceEnvironment final : ::testing::Environment
{
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;
    void SetUp() override { init = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { init.reset(); }
};
inline ::testing::Environment* const juceEnvironment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment);

// Runs the message loop of the test's thread until `done` returns true, or
// until about `ms` milliseconds have passed and no message is waiting. Every
// message posted before the call is delivered whatever the time, so a test
// that waits for one does not fail when a busy machine holds it up.
template <typename Done>
inline bool pumpUntil (Done done, int ms = 2000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    while (! done())
    {
        if (juce::dispatchNextMessageOnSystemQueue (true))
            continue;
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        juce::Thread::sleep (2);
    }
    return true;
}

inline void pump (int ms)
{
    pumpUntil ([] { return false; }, ms);
}

// What the fake machines were asked to do, shared by every fake of a test.
struct Record
{
    int built = 0;
    int destroyed = 0;
    int released = 0;
    int prepared = 0;
    double preparedRate = 0;
    int preparedBlock = 0;
    int blocks = 0;
    int artworkSet = 0;
    std::vector<juce::MemoryBlock> statesGiven;
    std::vector<juce::String> romsGiven;   // file names of the images the factory got
};

class FakeMachine final : public StubProcessor,
                          public zorva::ArtworkUser
{
public:
    FakeMachine (Record& r, int numParameters, juce::MemoryBlock initialState, const juce::StringArray& outputs,
                 bool acceptLayouts = true)
        : StubProcessor (busesFor (outputs)), record (r), state (std::move (initialState)), accept (acceptLayouts)
    {
        ++record.built;
        for (int i = 0; i < numParameters; ++i)
            addParameter (new juce::AudioParameterFloat (juce::ParameterID ("k" + juce::String (i), 1),
                                                         "Knob " + juce::String (i), 0.0f, 1.0f, 0.25f));
    }

    ~FakeMachine() override { ++record.destroyed; }

    const juce::String getName() const override { return "fake"; }
    void prepareToPlay (double rate, int block) override
    {
        ++record.prepared;
        record.preparedRate = rate;
        record.preparedBlock = block;
    }
    void releaseResources() override { ++record.released; }
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override
    {
        ++record.blocks;
        for (int c = 0; c < audio.getNumChannels(); ++c)
            audio.clear (c, 0, audio.getNumSamples());
        if (audio.getNumChannels() > 0 && audio.getNumSamples() > 0)
            audio.setSample (0, 0, 0.5f);
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    }
    using StubProcessor::processBlock;
    double getTailLengthSeconds() const override { return 2.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    void getStateInformation (juce::MemoryBlock& dest) override { dest = state; }
    void setStateInformation (const void* data, int size) override
    {
        state = juce::MemoryBlock (data, (size_t) juce::jmax (0, size));
        record.statesGiven.push_back (state);
    }
    bool isBusesLayoutSupported (const BusesLayout&) const override { return accept; }
    void setArtwork (zorva::Artwork) override { ++record.artworkSet; }

    Record& record;
    juce::MemoryBlock state;
    bool accept;

private:
    static BusesProperties busesFor (const juce::StringArray& outputs)
    {
        auto buses = BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true);
        for (const auto& name : outputs)
            buses = buses.withOutput (name, juce::AudioChannelSet::mono(), false);
        return buses;
    }
};

// A ROM table entry for bytes made by the test, with an effect and a label.
inline zorva::RomSpec romSpec (const juce::String& file, const juce::MemoryBlock& bytes, bool optional)
{
    auto spec = folders::specFor (file, bytes);
    spec.optional = optional;
    spec.effect = "no " + file;
    spec.label = file;
    return spec;
}

// A fresh ROM folder made the chosen folder of the given machines.
struct RomFolder
{
    folders::TempFolder temp;
    const juce::File folder = temp.root;

    explicit RomFolder (const juce::StringArray& machineIds)
    {
        for (const auto& id : machineIds)
            zorva::romfolder::setLocation (id, folder);
    }

    void put (const juce::String& name, const juce::MemoryBlock& bytes) const { temp.write (name, bytes); }
    void remove (const juce::String& name) const { folder.getChildFile (name).deleteFile(); }
};

// A description of a fake machine whose factory records into `record`.
inline zorva::MachineInfo fakeInfo (Record& record, const juce::String& id, std::vector<zorva::RomSpec> roms,
                                    int numParameters = 4, const juce::StringArray& outputs = {},
                                    juce::MemoryBlock initialState = {})
{
    zorva::MachineInfo info;
    info.id = id;
    info.name = "Fake " + id;
    info.description = "a machine of the tests";
    info.roms = std::move (roms);
    info.outputs = outputs;
    info.factory = [&record, numParameters, outputs, initialState] (const zorva::RomSet& set)
        -> std::unique_ptr<juce::AudioProcessor>
    {
        for (const auto& [name, image] : set.images)
            record.romsGiven.push_back (name);
        return std::make_unique<FakeMachine> (record, numParameters, initialState, outputs);
    };
    return info;
}

// Counts what a parameter tells its host.
struct HostListener final : juce::AudioProcessorParameter::Listener
{
    std::atomic<int> values { 0 }, gestureBegins { 0 }, gestureEnds { 0 };
    std::atomic<float> lastValue { -1.0f };
    void parameterValueChanged (int, float v) override { ++values; lastValue = v; }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? gestureBegins : gestureEnds); }
};

} // namespace fake
