// A processor prepared for block tests: voice buses with cables, a play head the test
// sets, blocks of any length with MIDI at their offsets, and the outputs collected per
// channel; plus synthetic sample ROM images (never dumps).
#pragma once

#include "support/doubles.h"
#include "support/processor_fixture.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <memory>
#include <vector>

// Tests name only the options they change: `Rig rig ({ .rate = 44100, .cables = { 0 } })`.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace blockrig {

using doubles::PlayHead;
using doubles::sampleImage;

struct Event
{
    int sample;                // from the start of the render
    juce::MidiMessage message;
};

struct Options
{
    double rate = 48000;
    int maxBlock = 512;
    std::vector<int> cables;             // voices whose bus is on with a cable
    std::vector<int> busesWithoutCable;  // voices whose bus is on without one
    bool stereoVoices = false;
    bool monoMain = false;
    bool sampleRoms = true;
    const juce::MemoryBlock* program = nullptr;
};

struct Rig
{
    explicit Rig (const Options& o) : options (o)
    {
        hiHat = sampleImage (1);
        crash = sampleImage (2);
        ride = sampleImage (3);
        fixture::Images images;
        images.program = o.program;
        if (o.sampleRoms)
        {
            images.hiHat = &hiHat;
            images.crash = &crash;
            images.ride = &ride;
        }
        p = fixture::processor (images);
        auto layout = p->getBusesLayout();
        if (o.monoMain)
            layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
        const auto voiceSet = o.stereoVoices ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
        for (int v : o.cables)
        {
            layout.outputBuses.getReference (v + 1) = voiceSet;
            p->cables[(size_t) v] = true;
        }
        for (int v : o.busesWithoutCable)
            layout.outputBuses.getReference (v + 1) = voiceSet;
        EXPECT_TRUE (p->setBusesLayout (layout));
        p->setPlayHead (&head);
        p->setRateAndBufferSizeDetails (o.rate, o.maxBlock);
        p->prepareToPlay (o.rate, o.maxBlock);
        buffer.setSize (p->getTotalNumOutputChannels(), o.maxBlock);
        midi.ensureSize (4096);
    }

    // One block of n samples with these events at their offsets; MIDI out in `midi`.
    void block (int n, const std::vector<std::pair<int, juce::MidiMessage>>& events = {})
    {
        buffer.setSize (buffer.getNumChannels(), n, false, false, true);
        midi.clear();
        for (const auto& [offset, m] : events)
            midi.addEvent (m, offset);
        p->processBlock (buffer, midi);
    }

    // `total` samples in blocks of `size`, the events placed in their blocks; every
    // channel collected.
    std::vector<std::vector<float>> render (int total, int size, const std::vector<Event>& events = {})
    {
        std::vector<std::vector<float>> out ((size_t) buffer.getNumChannels());
        size_t next = 0;
        for (int done = 0; done < total; done += size)
        {
            const int n = std::min (size, total - done);
            std::vector<std::pair<int, juce::MidiMessage>> here;
            for (; next < events.size() && events[next].sample < done + n; ++next)
                here.emplace_back (std::max (events[next].sample - done, 0), events[next].message);
            block (n, here);
            for (size_t c = 0; c < out.size(); ++c)
                out[c].insert (out[c].end(), buffer.getReadPointer ((int) c), buffer.getReadPointer ((int) c) + n);
        }
        return out;
    }

    // Silent blocks until the board sleeps (at most `seconds`); whether it does.
    bool settle (double seconds = 2.0)
    {
        for (int done = 0; done < (int) (seconds * options.rate) && ! p->asleep; done += options.maxBlock)
            block (options.maxBlock);
        return p->asleep;
    }

    // The buffer channel of a bus's channel (bus 0 the main output, v + 1 voice v).
    int channel (int bus, int c = 0) const { return p->getChannelIndexInProcessBlockBuffer (false, bus, c); }

    Options options;
    juce::MemoryBlock hiHat, crash, ride;
    std::unique_ptr<DO909Processor> p;
    PlayHead head;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

inline juce::MidiMessage note (int n, int velocity = 100)
{
    return juce::MidiMessage::noteOn (10, n, (juce::uint8) velocity);
}

inline float peak (const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    float m = 0;
    for (size_t i = from; i < std::min (to, x.size()); ++i)
        m = std::max (m, std::abs (x[i]));
    return m;
}

// The first sample whose magnitude exceeds `threshold`, or -1.
inline int onset (const std::vector<float>& x, float threshold)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (std::abs (x[i]) > threshold)
            return (int) i;
    return -1;
}

} // namespace blockrig
