// Helpers for the machine processor's tests: the framework's message manager
// for the whole run, synthetic ROM images (never dumps) and a processor built
// from them through its constructor.
#pragma once

#include "machine/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <memory>

namespace fixture {

struct JuceEnvironment final : ::testing::Environment
{
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;
    void SetUp() override { init = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { init.reset(); }
};
inline ::testing::Environment* const juceEnvironment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment);

// `size` bytes of `fill`: an all-zero program image runs the CPU's NOP.
inline juce::MemoryBlock image (size_t size, uint8_t fill = 0)
{
    juce::MemoryBlock block (size);
    block.fillWith (fill);
    return block;
}

struct Images
{
    const juce::MemoryBlock* program = nullptr;
    const juce::MemoryBlock* hiHat = nullptr;
    const juce::MemoryBlock* crash = nullptr;
    const juce::MemoryBlock* ride = nullptr;
    const juce::MemoryBlock* version1 = nullptr;
};

inline std::unique_ptr<DO909Processor> processor (const Images& roms = {})
{
    return std::make_unique<DO909Processor> (roms.program, roms.hiHat, roms.crash, roms.ride,
                                             zorva::Artwork {}, roms.version1);
}

} // namespace fixture
