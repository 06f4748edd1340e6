// Block processing of the TR-909 processor: for now a silent block that keeps
// the host's MIDI while long work holds the machine, and stand-ins for the
// MIDI, probe and key operations the block uses.
#include "PluginProcessor.h"

void DO909Processor::prepareBlockProcessing (double, int) {}

void DO909Processor::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    if (! enterBlock())
    {
        // Long work holds the machine: a silent block, its MIDI kept for the next one.
        holdMidi (midi);
        audio.clear();
        midi.clear();
        return;
    }
    audio.clear();
    midi.clear();
    leaveBlock();
}

void DO909Processor::renderBoard (float* left, float* right, int count, int) noexcept
{
    std::fill (left, left + count, 0.0f);
    std::fill (right, right + count, 0.0f);
}

void DO909Processor::handleMidi (const uint8_t*, int) noexcept {}
void DO909Processor::voiceModeNote (int, int) noexcept {}

int DO909Processor::noteFor (do909::Voice voice) noexcept
{
    static constexpr int notes[] { 36, 38, 43, 47, 50, 37, 39, 42, 49, 51 };
    const auto v = (int) voice;
    return v >= 0 && v < 10 ? notes[v] : 0;
}

void DO909Processor::setKey (int key, bool down)
{
    const juce::SpinLock::ScopedLockType sl (queueLock);
    keyQueue.push_back ({ (uint8_t) key, down });
}

void DO909Processor::setProbe (int, const juce::String&) {}

void DO909Processor::readProbe (int, float* destination, int count, uint32_t) const
{
    std::fill (destination, destination + count, 0.0f);
}
