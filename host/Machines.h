// What the host shell knows of a machine: its description records and the
// build's registry of machines.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace zorva {

// One ROM image a machine may use.
struct RomSpec
{
    juce::String file;           // the image's file name; the key in a RomSet
    juce::int64 size = 0;        // exact size in bytes
    juce::String sha1;           // 40 lower-case hex digits: with the size, the identity
    juce::String crc32;          // 8 lower-case hex digits, shown only
    bool optional = false;       // the machine can be built without it
    juce::String effect;         // what is lost without it, a short lower-case phrase
    juce::String label;          // the image's name shown to the user
    juce::String modeTitle;      // the state the machine runs in without it
    juce::String about;          // what the image is and where it comes from
    juce::StringArray stillWorks;
    juce::StringArray lost;
};

// The ROM images found for a machine, by RomSpec::file, with the file each came from.
struct RomSet
{
    std::map<juce::String, juce::MemoryBlock> images;
    std::map<juce::String, juce::File> files;
};

// A place on the panel that takes a picture of the user's own.
struct ArtworkPlace
{
    juce::String id;             // names its picture file ("maker")
    juce::String slot;           // the mark of the artwork pack it stands for ("roland")
    juce::String label;          // shown to the user
    float widthMm = 0;
    float heightMm = 0;
};

// The panel's brand-mark artwork.
struct ArtworkSpec
{
    juce::String file;                       // the artwork pack ("do909.svg"); empty: none
    const char* templateText = nullptr;      // a blank artwork file, or null
    std::vector<ArtworkPlace> places;
    float pixelsPerMm = 0;
    juce::String prefix;                     // prefix of per-place pictures anywhere in the folder
};

// The static description of a machine.
struct MachineInfo
{
    juce::String id;
    juce::String name;
    juce::String description;
    std::vector<RomSpec> roms;
    ArtworkSpec artwork;
    std::function<std::unique_ptr<juce::AudioProcessor> (const RomSet&)> factory;
    juce::StringArray outputs;
    bool stereoOutputs = false;
    juce::String inputName;
};

// The build's registry: built once per process, never changes.
const std::vector<MachineInfo>& machines();

// The first entry whose id equals `id` exactly, or null.
const MachineInfo* findMachine (const juce::String& id);

// The same search in another list of descriptions (a test's own registry).
const MachineInfo* findMachine (const std::vector<MachineInfo>& list, const juce::String& id);

// The description with its artwork prefix replaced by the plug-in's name.
MachineInfo withPluginName (MachineInfo info, const char* pluginName);

} // namespace zorva
