// Stand-ins the machine processor's tests, the host's end-to-end test and the processor
// bench share: a host play head moved by hand, and synthetic sample ROM images (never
// dumps). Header-only, JUCE only, no test framework.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdint>
#include <optional>

namespace doubles {

// A host's play head the caller sets: playing or not, a quarter-note position and a tempo,
// each optional; `present` false reports no position at all.
struct PlayHead final : juce::AudioPlayHead
{
    bool present = true;
    bool playing = false;
    std::optional<double> ppq = 0.0;
    std::optional<double> bpm = 120.0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! present)
            return {};
        PositionInfo info;
        info.setIsPlaying (playing);
        if (ppq)
            info.setPpqPosition (*ppq);
        if (bpm)
            info.setBpm (*bpm);
        return info;
    }
};

// A 32 KB sample image: a decaying noisy tone around the ROM's middle code.
inline juce::MemoryBlock sampleImage (int seed)
{
    juce::MemoryBlock block (32768);
    auto* bytes = static_cast<uint8_t*> (block.getData());
    uint32_t r = 12345u + (uint32_t) seed;
    for (int i = 0; i < 32768; ++i)
    {
        r = r * 1664525u + 1013904223u;
        const double envelope = std::exp (-i / 6000.0);
        bytes[i] = (uint8_t) juce::jlimit (0, 255, 128 + (int) (envelope * ((int) (r >> 24) - 128)));
    }
    return block;
}

} // namespace doubles
