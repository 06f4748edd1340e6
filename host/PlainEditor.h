// A plain editor for the host processor: the machine's name and the host's
// status texts (pending machine, missing ROMs, artwork), refreshed whenever
// the processor reports a change.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

class ZorvaProcessor;

class PlainEditor final : public juce::AudioProcessorEditor,
                          private juce::ChangeListener
{
public:
    explicit PlainEditor (ZorvaProcessor& owner);
    ~PlainEditor() override;

    // The text shown, as lines.
    juce::String statusText() const;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void refresh();

    ZorvaProcessor& host;
    juce::Label title;
    juce::TextEditor status;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlainEditor)
};
