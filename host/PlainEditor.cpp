/*
 * Shows what the host is doing as a title and a read-only block of text. refresh rebuilds both
 * from the host's current fields, once on construction and again on each change message, so the
 * editor keeps no copy of the state that could go stale. The wording comes from statusText, which
 * picks between a loaded machine, a pending one and none, then adds the host's ROM and artwork
 * messages.
 */
#include "PlainEditor.h"

#include "ZorvaProcessor.h"

PlainEditor::PlainEditor (ZorvaProcessor& owner)
    : juce::AudioProcessorEditor (owner), host (owner)
{
    title.setFont (juce::Font (20.0f, juce::Font::bold));
    addAndMakeVisible (title);

    status.setMultiLine (true);
    status.setReadOnly (true);
    status.setCaretVisible (false);
    status.setScrollbarsShown (true);
    addAndMakeVisible (status);

    // Listening starts before the first refresh, so a change made from here on brings another one.
    host.addChangeListener (this);
    refresh();
    // setSize calls resized, which lays out the two children.
    setSize (640, 300);
}

PlainEditor::~PlainEditor()
{
    // The broadcaster holds a plain pointer to this editor, so it must be gone before the editor
    // is.
    host.removeChangeListener (this);
}

juce::String PlainEditor::statusText() const
{
    juce::StringArray lines;
    if (host.info != nullptr)
        lines.add (host.info->name + (host.info->description.isNotEmpty() ? ": " + host.info->description : juce::String()));
    else if (host.pendingId.isNotEmpty())
    {
        // An id the registry does not know gives null: the id itself then stands in for the name,
        // and the list of required ROMs stays empty.
        const auto* pending = zorva::findMachine (host.getRegistry(), host.pendingId);
        const auto name = pending != nullptr ? pending->name : host.pendingId;
        std::vector<zorva::RomSpec> required;
        if (pending != nullptr)
            for (const auto& spec : ZorvaProcessor::missingRoms (*pending))
                if (! spec.optional)
                    required.push_back (spec);

        // A machine whose required ROMs are all there, or that needs none,
        // is pending only because this build cannot make it.
        if (required.empty())
            lines.add (name + " is not available in this build.");
        else
            lines.add (name + " cannot be built: ROMs it needs are not in your ROM folder.");
        for (const auto& spec : required)
            lines.add ("Missing: " + spec.file + (spec.label.isNotEmpty() ? " (" + spec.label + ")" : juce::String()) + ".");
        lines.add ("ROM folder: " + zorva::romfolder::location (host.pendingId).getFullPathName());
    }
    else
        lines.add ("No machine is loaded.");

    // This text may hold several lines, hence addLines.
    if (host.romText.isNotEmpty())
        lines.addLines (host.romText);
    if (host.artworkText.isNotEmpty())
        lines.add (host.artworkText);
    return lines.joinIntoString ("\n");
}

void PlainEditor::refresh()
{
    title.setText (host.info != nullptr ? host.info->name : host.getName(), juce::dontSendNotification);
    status.setText (statusText(), false);
}

void PlainEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refresh();
}

void PlainEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void PlainEditor::resized()
{
    auto area = getLocalBounds().reduced (12);
    title.setBounds (area.removeFromTop (32));
    area.removeFromTop (6);
    status.setBounds (area);
}
