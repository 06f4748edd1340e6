// The 128 slot parameters: identity, answers with and without a target, and
// the per-thread forwarding flag that keeps a host change from echoing back.
#include "support/stub_processor.h"
#include "host/SlotParameter.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using zorva::SlotParameter;

// A machine with two parameters: a knob and a switch.
class Machine final : public StubProcessor
{
public:
    Machine()
    {
        addParameter (tune = new juce::AudioParameterFloat (juce::ParameterID { "bd_tune", 1 }, "BD Tune",
                                                            juce::NormalisableRange<float> (0.0f, 1.0f), 0.3f,
                                                            juce::AudioParameterFloatAttributes().withLabel ("%")));
        addParameter (sync = new juce::AudioParameterBool (juce::ParameterID { "sync", 1 }, "Sync", false));
    }

    const juce::String getName() const override { return "machine"; }

    juce::AudioParameterFloat* tune = nullptr;
    juce::AudioParameterBool* sync = nullptr;
};

// What the host processor does with the machine's parameter callbacks: a
// change made through a slot (forwarding flag set) is not reported again; any
// other one makes the matching slot tell its listeners (the host).
struct HostSide final : juce::AudioProcessorListener
{
    explicit HostSide (std::vector<std::unique_ptr<SlotParameter>>& s) : slots (s) {}

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        if (SlotParameter::isForwarding() || index >= (int) slots.size())
            return;
        slots[(size_t) index]->sendValueChangedMessageToListeners (value);
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    std::vector<std::unique_ptr<SlotParameter>>& slots;
};

// The plug-in host: counts the value changes each slot reports.
struct Host final : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float value) override
    {
        ++reports;
        last = value;
    }
    void parameterGestureChanged (int, bool) override {}

    std::atomic<int> reports { 0 };
    std::atomic<float> last { -1.0f };
};

// A target whose setValue runs a hook, to look at the flag inside the call.
struct HookParameter final : juce::AudioProcessorParameter
{
    float getValue() const override { return value; }
    void setValue (float v) override
    {
        value = v;
        if (hook)
            hook();
    }
    float getDefaultValue() const override { return 0.0f; }
    juce::String getName (int) const override { return "hook"; }
    juce::String getLabel() const override { return {}; }
    float getValueForText (const juce::String&) const override { return 0.0f; }

    float value = 0.0f;
    std::function<void()> hook;
};

TEST (SlotParameter, IdentityOfAllSlots)
{
    for (int n = 1; n <= SlotParameter::kNumSlots; ++n)
    {
        SlotParameter slot (n);
        const auto digits = juce::String (n).paddedLeft ('0', 3);
        EXPECT_EQ (slot.getParameterID(), "p" + digits);
        EXPECT_EQ (slot.getVersionHint(), 1);
        EXPECT_EQ (slot.getName (100), "Slot " + juce::String (n));
        EXPECT_TRUE (slot.getLabel().isEmpty());
        EXPECT_EQ (slot.getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_TRUE (slot.isAutomatable());
        EXPECT_FALSE (slot.isMetaParameter());
        EXPECT_FALSE (slot.isOrientationInverted());
        EXPECT_FALSE (slot.isDiscrete());
        EXPECT_FALSE (slot.isBoolean());
        EXPECT_EQ (slot.getNumSteps(), juce::AudioProcessor::getDefaultNumParameterSteps());
    }
    EXPECT_EQ (SlotParameter (1).getParameterID(), "p001");
    EXPECT_EQ (SlotParameter (128).getParameterID(), "p128");
    EXPECT_EQ (SlotParameter (128).getName (1000), "Slot 128");
}

TEST (SlotParameter, WithoutTargetKeepsItsOwnValue)
{
    SlotParameter slot (12);
    EXPECT_EQ (slot.getValue(), 0.0f);
    EXPECT_EQ (slot.getDefaultValue(), 0.0f);
    slot.setValue (0.7f);
    EXPECT_EQ (slot.getValue(), 0.7f);
    EXPECT_EQ (slot.getName (8), "Slot 12");
    EXPECT_EQ (slot.getName (4), "Slot");
    EXPECT_EQ (slot.getName (0), "");
    EXPECT_TRUE (slot.getText (0.5f, 100).isEmpty());

    const struct { const char* text; float value; } cases[] = {
        { "0.25", 0.25f }, { "  -1.5e1dB", -15.0f }, { "abc", 0.0f }, { "", 0.0f }, { "+3", 3.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (slot.getValueForText (c.text), c.value) << c.text;
}

class Forwarding : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int n = 1; n <= 4; ++n)
            slots.push_back (std::make_unique<SlotParameter> (n));
        machine.addListener (&hostSide);
        for (auto& s : slots)
            s->addListener (&host);
        // Install: slot k+1 forwards to the machine's parameter k; slots past
        // the machine's parameters have none.
        const auto& params = machine.getParameters();
        for (size_t k = 0; k < slots.size(); ++k)
            slots[k]->setTarget (k < (size_t) params.size() ? params[(int) k] : nullptr);
    }

    void TearDown() override
    {
        for (auto& s : slots)
            s->removeListener (&host);
        machine.removeListener (&hostSide);
    }

    Machine machine;
    std::vector<std::unique_ptr<SlotParameter>> slots;
    HostSide hostSide { slots };
    Host host;
};

TEST_F (Forwarding, AnswersComeFromTheTarget)
{
    auto& knob = *slots[0];
    EXPECT_EQ (knob.getTarget(), machine.tune);
    EXPECT_EQ (knob.getName (100), "BD Tune");
    EXPECT_EQ (knob.getName (2), machine.tune->getName (2));
    EXPECT_EQ (knob.getLabel(), "%");
    EXPECT_FLOAT_EQ (knob.getDefaultValue(), 0.3f);
    EXPECT_FLOAT_EQ (knob.getValue(), 0.3f);
    const juce::AudioProcessorParameter& target = *machine.tune;
    EXPECT_EQ (knob.getText (0.5f, 100), target.getText (0.5f, 100));
    EXPECT_FALSE (knob.getText (0.5f, 100).isEmpty());
    EXPECT_FLOAT_EQ (knob.getValueForText ("0.75"), target.getValueForText ("0.75"));
    EXPECT_EQ (knob.getCurrentValueAsText(), machine.tune->getCurrentValueAsText());

    // A switch behind a slot is still a continuous host parameter.
    auto& sw = *slots[1];
    EXPECT_EQ (sw.getName (100), "Sync");
    EXPECT_EQ (sw.getNumSteps(), juce::AudioProcessor::getDefaultNumParameterSteps());
    EXPECT_FALSE (sw.isBoolean());
    EXPECT_EQ (sw.getValueForText ("On"), 1.0f);

    // Past the machine's parameters: the slot's own answers.
    EXPECT_EQ (slots[2]->getTarget(), nullptr);
    EXPECT_EQ (slots[2]->getName (100), "Slot 3");
}

TEST_F (Forwarding, HostChangeReachesTheMachineWithoutEcho)
{
    slots[0]->setValue (0.5f);
    EXPECT_FLOAT_EQ (machine.tune->get(), 0.5f);
    EXPECT_FLOAT_EQ (slots[0]->getValue(), 0.5f);
    EXPECT_EQ (host.reports, 0);
    EXPECT_FALSE (SlotParameter::isForwarding());

    // The own value is neither written nor read while there is a target.
    slots[0]->setTarget (nullptr);
    EXPECT_EQ (slots[0]->getValue(), 0.0f);
}

TEST_F (Forwarding, MachineChangeIsReportedToTheHost)
{
    machine.tune->setValueNotifyingHost (0.8f);
    EXPECT_EQ (host.reports, 1);
    EXPECT_FLOAT_EQ (host.last, 0.8f);
    EXPECT_FLOAT_EQ (slots[0]->getValue(), 0.8f);

    *machine.sync = true; // the machine's own assignment notifies the host too
    EXPECT_EQ (host.reports, 2);
    EXPECT_FLOAT_EQ (slots[1]->getValue(), 1.0f);
}

TEST_F (Forwarding, ReplacedTargetTakesOver)
{
    Machine other;
    EXPECT_EQ (slots[0]->setTarget (other.tune), machine.tune);
    slots[0]->setValue (0.9f);
    EXPECT_FLOAT_EQ (other.tune->get(), 0.9f);
    EXPECT_FLOAT_EQ (machine.tune->get(), 0.3f);
}

TEST (SlotForwardingFlag, NestedCallKeepsTheOuterFlag)
{
    HookParameter outer, inner;
    SlotParameter a (1), b (2);
    a.setTarget (&outer);
    b.setTarget (&inner);

    bool insideInner = false, afterInner = false;
    inner.hook = [&] { insideInner = SlotParameter::isForwarding(); };
    outer.hook = [&] {
        b.setValue (0.25f);
        afterInner = SlotParameter::isForwarding();
    };

    a.setValue (0.5f);
    EXPECT_TRUE (insideInner);
    EXPECT_TRUE (afterInner);
    EXPECT_FALSE (SlotParameter::isForwarding());
    EXPECT_FLOAT_EQ (inner.value, 0.25f);
}

TEST (SlotForwardingFlag, ThrowingTargetRestoresTheFlag)
{
    HookParameter target;
    target.hook = [] { throw std::runtime_error ("target failed"); };
    SlotParameter slot (5);
    slot.setTarget (&target);

    EXPECT_THROW (slot.setValue (0.5f), std::runtime_error);
    EXPECT_FALSE (SlotParameter::isForwarding());

    // Inside an outer forwarded call the flag stays set after the throw.
    HookParameter outer;
    bool afterThrow = false;
    outer.hook = [&] {
        try { slot.setValue (0.1f); } catch (const std::runtime_error&) {}
        afterThrow = SlotParameter::isForwarding();
    };
    SlotParameter top (6);
    top.setTarget (&outer);
    top.setValue (0.2f);
    EXPECT_TRUE (afterThrow);
    EXPECT_FALSE (SlotParameter::isForwarding());
}

// While one thread is inside a forwarded call, a machine change on another
// thread is still reported to the host.
TEST_F (Forwarding, FlagBelongsToOneThread)
{
    HookParameter blocking;
    juce::WaitableEvent entered, release;
    blocking.hook = [&] {
        entered.signal();
        release.wait (10000);
    };
    SlotParameter hostSlot (100);
    hostSlot.setTarget (&blocking);

    std::thread hostThread ([&] { hostSlot.setValue (0.4f); });
    ASSERT_TRUE (entered.wait (10000));

    bool flagHere = true;
    std::thread machineThread ([&] {
        flagHere = SlotParameter::isForwarding();
        machine.tune->setValueNotifyingHost (0.6f);
    });
    machineThread.join();
    release.signal();
    hostThread.join();

    EXPECT_FALSE (flagHere);
    EXPECT_EQ (host.reports, 1);
    EXPECT_FLOAT_EQ (host.last, 0.6f);
}

} // namespace
