// Loads the built plug-in through JUCE's VST3 hosting code and checks what a
// host sees: names and version, the 128 slot parameters carrying the TR-909's
// parameters, the buses, MIDI in and out, a block through the machine, the
// named program, a state round trip through the host's envelope and every
// slot's value through a save and a restore.
// Usage: pulvex_vst3_host <path of pulvex.vst3>. Exit status 0 when all hold.
#include "../support/temp_folder.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace {

int failures = 0;

void check (bool ok, const juce::String& what)
{
    std::cout << (ok ? "ok    " : "FAIL  ") << what << std::endl;
    if (! ok)
        ++failures;
}

// The plug-in's settings file and ROM folder go to a temporary folder.
juce::String isolateSettings()
{
    const auto folder = testsupport::freshTempPath ("pulvex-vst3-host");
    if (folder.empty())
        return {};
    ::setenv ("XDG_CONFIG_HOME", folder.c_str(), 1);
    return folder;
}

int run (const juce::String& path)
{
    juce::ScopedJuceInitialiser_GUI init;
    juce::VST3PluginFormat format;

    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, path);
    check (found.size() == 1, "one plug-in in " + path + " (found " + juce::String (found.size()) + ")");
    if (found.isEmpty())
        return 1;

    const auto& d = *found[0];
    check (d.name == "pulvex", "name: " + d.name);
    check (d.manufacturerName == "Zorva", "vendor: " + d.manufacturerName);
    check (d.version == "0.2.2", "version: " + d.version);
    check (d.isInstrument, "an instrument");
    check (d.category == "Instrument|Synth", "category: " + d.category);

    juce::String error;
    auto plugin = format.createInstanceFromDescription (d, 48000.0, 512, error);
    check (plugin != nullptr, "instance created " + error);
    if (plugin == nullptr)
        return 1;

    // Parameters: the 128 slots, in order (a host-side bypass may follow). The
    // TR-909 is installed, so the first 31 carry its parameters' names and the
    // rest their own.
    const juce::StringArray machineNames {
        "BD Tune", "BD Level", "BD Attack", "BD Decay", "SD Tune", "SD Level", "SD Tone", "SD Snappy",
        "LT Tune", "LT Level", "LT Decay", "MT Tune", "MT Level", "MT Decay", "HT Tune", "HT Level",
        "HT Decay", "RS Level", "HC Level", "HH Level", "CH Decay", "OH Decay", "Crash Level", "Crash Tune",
        "Ride Level", "Ride Tune", "Total Accent", "Master Volume", "Tempo", "Sync to Host", "Clap Trim (TM)"
    };
    const auto& params = plugin->getParameters();
    int slots = 0;
    for (int i = 0; i < params.size() && i < 128; ++i)
    {
        const auto expected = i < machineNames.size() ? machineNames[i] : "Slot " + juce::String (i + 1);
        if (params[i]->getName (100) == expected)
            ++slots;
        else
            std::cout << "      parameter " << i << ": " << params[i]->getName (100) << ", not " << expected << std::endl;
    }
    check (slots == 128, "parameters: the TR-909's 31, then Slot 32..Slot 128 (" + juce::String (slots) + " of "
                             + juce::String (params.size()) + ")");
    check (params.size() > 28 && params[28]->getText (params[28]->getDefaultValue(), 100) == "120.6 BPM",
           "the tempo slot shows the machine's text");

    // Beyond them only what JUCE's VST3 client adds itself: its bypass and
    // the parameters by which it passes MIDI controllers through.
    int foreign = 0;
    for (int i = 128; i < params.size(); ++i)
    {
        const auto name = params[i]->getName (100);
        if (! name.containsIgnoreCase ("bypass") && ! name.startsWith ("MIDI CC "))
        {
            std::cout << "      unexpected parameter " << i << ": " << name << std::endl;
            ++foreign;
        }
    }
    check (foreign == 0, "no parameters beyond the slots but the client's bypass and MIDI CC ones");

    // Buses: stereo "Output" on, ten voice outputs off, no input.
    const juce::StringArray voices { "BD", "SD", "LT", "MT", "HT", "RS", "HC", "HH", "Crash", "Ride" };
    check (plugin->getBusCount (true) == 0, "no audio input bus");
    check (plugin->getBusCount (false) == 11, "eleven output buses (" + juce::String (plugin->getBusCount (false)) + ")");
    if (plugin->getBusCount (false) == 11)
    {
        auto* main = plugin->getBus (false, 0);
        check (main->getName() == "Output" && main->isEnabled()
                   && main->getCurrentLayout() == juce::AudioChannelSet::stereo(),
               "bus 0: \"" + main->getName() + "\" stereo, enabled");
        for (int i = 0; i < 10; ++i)
        {
            auto* bus = plugin->getBus (false, i + 1);
            check (bus->getName() == voices[i] && ! bus->isEnabled(),
                   "bus " + juce::String (i + 1) + ": \"" + bus->getName() + "\" off until enabled");
        }
    }
    check (plugin->acceptsMidi(), "MIDI in");
    check (plugin->producesMidi(), "MIDI out");

    // A block of noise comes out with the machine's output: finite samples and,
    // in voice mode (no ROMs here), no MIDI out, the incoming note consumed.
    plugin->setRateAndBufferSizeDetails (48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);
    const int channels = juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    check (channels == 2, "two channels while the voice outputs are off (" + juce::String (channels) + ")");
    juce::AudioBuffer<float> audio (juce::jmax (1, channels), 512);
    juce::Random random (1);
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int s = 0; s < audio.getNumSamples(); ++s)
            audio.setSample (c, s, random.nextFloat() * 2.0f - 1.0f);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 10);
    midi.addEvent (juce::MidiMessage::noteOff (1, 36), 300);
    plugin->processBlock (audio, midi);

    bool finite = true;
    float noise = 0.0f;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int s = 0; s < audio.getNumSamples(); ++s)
        {
            finite &= std::isfinite (audio.getSample (c, s));
            if (s < 10)
                noise = juce::jmax (noise, std::abs (audio.getSample (c, s)));
        }
    check (finite && noise < 0.01f, "the block is the machine's: finite, the noise gone before the note");
    check (midi.isEmpty(), "no MIDI out in voice mode (" + juce::String (midi.getNumEvents()) + " events)");

    // The state the plug-in saves comes back: loaded and saved again, the same bytes.
    juce::MemoryBlock state, again;
    plugin->getStateInformation (state);
    check (state.getSize() > 0, "state saved (" + juce::String ((int) state.getSize()) + " bytes)");
    plugin->setStateInformation (state.getData(), (int) state.getSize());
    plugin->getStateInformation (again);
    check (again == state, "state loaded and saved again unchanged (" + juce::String ((int) again.getSize()) + " bytes)");

    // A note played through the plug-in sounds on its bus: the bass drum in the main
    // output, while the BD bus, switched on without a cable, stays silent.
    plugin->releaseResources();
    auto layout = plugin->getBusesLayout();
    if (layout.outputBuses.size() == 11)
        layout.outputBuses.getReference (1) = juce::AudioChannelSet::mono();
    check (plugin->setBusesLayout (layout), "the BD bus switched on");
    plugin->prepareToPlay (48000.0, 512);
    const int bd = plugin->getChannelIndexInProcessBlockBuffer (false, 1, 0);
    juce::AudioBuffer<float> played (juce::jmax (3, plugin->getTotalNumOutputChannels()), 512);
    float mix = 0.0f, bdBus = 0.0f;
    for (int b = 0; b < 20; ++b)
    {
        midi.clear();
        if (b == 1)
            midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 120), 100);
        plugin->processBlock (played, midi);
        mix = juce::jmax (mix, played.getMagnitude (0, 0, 512), played.getMagnitude (1, 0, 512));
        if (bd >= 0 && bd < played.getNumChannels())
            bdBus = juce::jmax (bdBus, played.getMagnitude (bd, 0, 512));
    }
    check (mix > 0.02f, "a note sounds in the main output (peak " + juce::String (mix) + ")");
    check (bd >= 2 && bdBus == 0.0f, "the BD bus without a cable is silent (peak " + juce::String (bdBus) + ")");

    // Programs: whatever the host lists has a name. (JUCE's hosting code sees
    // a program list only through a program-change parameter, which a plug-in
    // with a single program does not have; the processor's own answer,
    // "Default", is checked by the envelope tests.)
    bool named = true;
    for (int i = 0; i < plugin->getNumPrograms(); ++i)
        named = named && plugin->getProgramName (i).isNotEmpty();
    check (named, "every program listed has a name (" + juce::String (plugin->getNumPrograms()) + " listed)");

    // Every slot set, in a random order, to a value of its own; saved; set to
    // other values; restored: each slot reads back what was saved, in this
    // instance and in a fresh one. Several seeds, each its own order. A slot on
    // a switch (the machine's "sync") keeps what the switch means: its text.
    struct Slot
    {
        float value;
        juce::String text;
    };
    const auto slotValues = [] (juce::AudioPluginInstance& p) {
        std::vector<Slot> v;
        for (int i = 0; i < 128 && i < p.getParameters().size(); ++i)
        {
            auto* parameter = p.getParameters()[i];
            v.push_back ({ parameter->getValue(), parameter->getText (parameter->getValue(), 100) });
        }
        return v;
    };
    const auto setAll = [] (juce::AudioPluginInstance& p, juce::Random& r, float offset) {
        juce::Array<int> order;
        for (int i = 0; i < 128 && i < p.getParameters().size(); ++i)
            order.add (i);
        for (int i = order.size() - 1; i > 0; --i)
            order.swap (i, r.nextInt (i + 1));
        for (const int i : order)
            p.getParameters()[i]->setValueNotifyingHost (offset + (float) i / 512.0f + r.nextFloat() / 1024.0f);
    };
    const auto sameValues = [] (const std::vector<Slot>& a, const std::vector<Slot>& b) {
        if (a.size() != b.size() || a.size() != 128)
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::abs (a[i].value - b[i].value) > 1.0e-6f && ! (a[i].text == b[i].text && (a[i].text == "On" || a[i].text == "Off")))
            {
                std::cout << "      slot " << (i + 1) << ": " << b[i].value << " (" << b[i].text << ") saved, "
                          << a[i].value << " (" << a[i].text << ") restored" << std::endl;
                return false;
            }
        return true;
    };
    for (const juce::int64 seed : { 1, 22, 333, 4444 })
    {
        juce::Random random (seed);
        setAll (*plugin, random, 0.25f);
        const auto wanted = slotValues (*plugin);
        juce::MemoryBlock saved;
        plugin->getStateInformation (saved);
        setAll (*plugin, random, 0.5f);
        plugin->setStateInformation (saved.getData(), (int) saved.getSize());
        check (sameValues (slotValues (*plugin), wanted), "seed " + juce::String (seed) + ": every slot restored in the same instance");

        auto fresh = format.createInstanceFromDescription (d, 48000.0, 512, error);
        if (fresh == nullptr)
        {
            check (false, "fresh instance " + error);
            continue;
        }
        fresh->setStateInformation (saved.getData(), (int) saved.getSize());
        check (sameValues (slotValues (*fresh), wanted), "seed " + juce::String (seed) + ": every slot restored in a fresh instance");
    }

    plugin->releaseResources();
    plugin.reset();
    return failures == 0 ? 0 : 1;
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: pulvex_vst3_host <pulvex.vst3>\n";
        return 2;
    }
    const auto folder = isolateSettings();
    const int result = run (juce::String::fromUTF8 (argv[1]));
    if (folder.isNotEmpty())
        juce::File (folder).deleteRecursively();
    std::cout << (result == 0 ? "all checks passed" : "checks failed") << std::endl;
    return result;
}
