// One of the host's 128 fixed parameters. A plug-in host expects the
// parameters of an instance never to change, while the host processor can
// replace its machine at any time: each slot forwards to the machine
// parameter at its position while it has one (its target), and otherwise
// keeps a value of its own.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace zorva {

class SlotParameter final : public juce::AudioProcessorParameterWithID
{
public:
    static constexpr int kNumSlots = 128;

    // Slot `number`, 1 to 128: identifier "p001".."p128" (version hint 1),
    // name "Slot 1".."Slot 128".
    explicit SlotParameter (int number);
    ~SlotParameter() override;

    float getValue() const override;
    // With a target: sets this thread's forwarding flag, calls the target's
    // setValueNotifyingHost and puts the flag back as it was (also when the
    // call throws), so the host processor does not report the change back to
    // the host that made it.
    void setValue (float newValue) override;
    float getDefaultValue() const override;
    juce::String getName (int maximumStringLength) const override;
    juce::String getLabel() const override;
    juce::String getText (float normalisedValue, int maximumStringLength) const override;
    float getValueForText (const juce::String& text) const override;

    // Makes `newTarget` (or none) the parameter this slot forwards to and
    // returns the previous one. Called by the host processor's install only.
    // The previous target must stay alive: a call on another thread may still
    // be finishing on it.
    juce::AudioProcessorParameter* setTarget (juce::AudioProcessorParameter* newTarget) noexcept;
    juce::AudioProcessorParameter* getTarget() const noexcept;

    // Whether the calling thread is inside a slot's forwarded setValue: the
    // host processor ignores the machine's parameter-change callbacks while
    // it is set.
    static bool isForwarding() noexcept;

    // The identifier and name of slot `number`.
    static juce::String idFor (int number);
    static juce::String nameFor (int number);

private:
    std::atomic<juce::AudioProcessorParameter*> target { nullptr };
    std::atomic<float> ownValue { 0.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SlotParameter)
};

} // namespace zorva
