/*
 * Forwards each parameter call to the slot's current target, held in an atomic pointer, or falls
 * back to the slot's own value or a fixed default. The forwarding methods load that pointer once
 * into a local, so the null test and the call use the same object even if setTarget swaps it on
 * another thread meanwhile. A per-thread flag marks changes that setValue passes on, and
 * isForwarding lets a callback on that thread recognise them.
 */
#include "host/SlotParameter.h"

namespace zorva {

namespace {

// Set while this thread is inside a slot's forwarded setValue.
thread_local bool t_forwarding = false;

// Sets the flag for one forwarded call and puts back what it was, also when
// the call leaves by an exception.
struct ForwardingScope
{
    ForwardingScope() noexcept : before (t_forwarding) { t_forwarding = true; }
    ~ForwardingScope() { t_forwarding = before; }
    ForwardingScope (const ForwardingScope&) = delete;
    ForwardingScope& operator= (const ForwardingScope&) = delete;

    const bool before;
};

} // namespace

juce::String SlotParameter::idFor (int n)
{
    return "p" + juce::String (n).paddedLeft ('0', 3);
}

juce::String SlotParameter::nameFor (int n)
{
    return "Slot " + juce::String (n);
}

SlotParameter::SlotParameter (int n)
    : juce::AudioProcessorParameterWithID (juce::ParameterID { idFor (n), 1 }, nameFor (n))
{
}

SlotParameter::~SlotParameter() = default;

bool SlotParameter::isForwarding() noexcept
{
    return t_forwarding;
}

juce::AudioProcessorParameter* SlotParameter::setTarget (juce::AudioProcessorParameter* newTarget) noexcept
{
    // One atomic step swaps the pointer and hands back the old one, so two callers can never both
    // receive the same previous target.
    return target.exchange (newTarget);
}

juce::AudioProcessorParameter* SlotParameter::getTarget() const noexcept
{
    return target.load();
}

float SlotParameter::getValue() const
{
    if (auto* t = target.load())
        return t->getValue();

    return ownValue.load();
}

void SlotParameter::setValue (float newValue)
{
    if (auto* t = target.load())
    {
        // The flag must be up before the next line, because setValueNotifyingHost runs the
        // target's listeners on this thread before it returns. ownValue is left alone here, so a
        // slot that loses its target shows the value it last held without one.
        const ForwardingScope scope;
        t->setValueNotifyingHost (newValue);
        return;
    }

    ownValue.store (newValue);
}

float SlotParameter::getDefaultValue() const
{
    if (auto* t = target.load())
        return t->getDefaultValue();

    return 0.0f;
}

juce::String SlotParameter::getName (int maximumStringLength) const
{
    if (auto* t = target.load())
        return t->getName (maximumStringLength);

    return name.substring (0, maximumStringLength);
}

juce::String SlotParameter::getLabel() const
{
    if (auto* t = target.load())
        return t->getLabel();

    return {};
}

juce::String SlotParameter::getText (float normalisedValue, int maximumStringLength) const
{
    if (auto* t = target.load())
        return t->getText (normalisedValue, maximumStringLength);

    return {};
}

float SlotParameter::getValueForText (const juce::String& text) const
{
    if (auto* t = target.load())
        return t->getValueForText (text);

    // Without a target the text is read as the normalised value itself: "0.25" gives 0.25, and
    // text with no leading number gives 0.
    return (float) text.getDoubleValue();
}

} // namespace zorva
