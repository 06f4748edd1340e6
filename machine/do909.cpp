// The TR-909's description: its five ROM images (all optional), the brand-mark
// places of its panel with the blank artwork template, its ten voice outputs and
// the factory of its machine processor.
#include "do909.h"

#include "PluginProcessor.h"
#include "host/Artwork.h"

namespace zorva::drivers {

namespace {

// The blank artwork file of the panel: the panel's size, with the slots of the
// brand marks commented out, so that it draws nothing.
const char* const kDo909ArtworkTemplate =
R"svg(<?xml version="1.0" encoding="UTF-8"?>
<!--
  Blank artwork for the TR-909 panel. As it stands this file draws nothing.

  Each slot below is wrapped in a comment. Remove a slot's comment markers and
  it draws a solid box where its brand mark goes; replace the box by your own
  shapes (paths, groups, text converted to outlines) inside the group with the
  slot's id.

  Units are panel millimetres, measured from the panel's top-left corner; the
  document is the whole front panel, 486 by 279.49 mm. Shapes are filled in the
  panel's print colour: their own colours and strokes are ignored.
-->
<svg xmlns="http://www.w3.org/2000/svg" width="486mm" height="279.49mm" viewBox="0 0 486 279.49">
  <!-- roland: x 34.72 to 115.22, y 14.22 to 26.85 (80.50 by 12.63) -->
  <!--
  <g id="roland">
    <rect x="34.72" y="14.22" width="80.50" height="12.63"/>
  </g>
  -->
  <!-- do909: x 34.90 to 142.78, y 74.90 to 90.52 (107.88 by 15.62) -->
  <!--
  <g id="do909">
    <rect x="34.90" y="74.90" width="107.88" height="15.62"/>
  </g>
  -->
  <!-- rhythm_composer: x 305.90 to 441.40, y 83.50 to 90.38 (135.50 by 6.88) -->
  <!--
  <g id="rhythm_composer">
    <rect x="305.90" y="83.50" width="135.50" height="6.88"/>
  </g>
  -->
</svg>
)svg";

// Closes the about text of all five ROM entries below. It opens with a space because it is joined
// straight onto a finished sentence. The left side of each join has to be a juce::String, since
// two character pointers cannot be added.
const char* const kNotIncluded = " Roland's copyrighted work, not included: Zorva uses your own dump.";

// Fills the whole record in one go, and do909() calls it as the initialiser of its static. Nothing
// run directly in here may call do909(), because that would enter the same initialisation again;
// the factory may, as it is only stored here and runs later.
MachineInfo describe()
{
    MachineInfo info;
    info.id = "do909";
    info.name = "Roland TR-909";
    info.description = "Rhythm Composer drum machine (1984)";

    // Each file name is also a lookup key: the factory below repeats the same literals to find the
    // images. If one is changed here alone, its lookup misses and the processor gets null, just as
    // for an absent ROM. The two program images have the same size, 8192 bytes, so size cannot
    // tell them apart; name and checksums do. Designated initialisers must stay in the order in
    // which RomSpec declares its fields.
    info.roms = {
        RomSpec { .file = "do909_v4.ic609", .size = 8192,
                  .sha1 = "b94374e2cd6b5a6c405da4fa7793c98c0a6015c4", .crc32 = "a9b45f30",
                  .optional = true,
                  .effect = "voices only, played from MIDI, no sequencer",
                  .label = "Program ROM", .modeTitle = "Voice mode",
                  .about = juce::String ("The sequencer program, version 4.0, in an 8 KB EPROM (IC609).") + kNotIncluded,
                  .stillWorks = { "Sound: the same as with the ROM",
                                  "MIDI: notes; velocity sets the accent",
                                  "Controls: every knob, with automation" },
                  .lost = { "Sequencer: none (pattern and track write and play, tap, the display)",
                            "Panel keys: no response",
                            "Sync: none (host transport, MIDI clock)",
                            "MIDI out: none" } },
        RomSpec { .file = "hn61256p__c43.ic69", .size = 32768,
                  .sha1 = "22a34d603e78673bb096f5e56a8971afe14d8fee", .crc32 = "2aaae11b",
                  .optional = true, .effect = "no hi-hat",
                  .label = "Hi-hat ROM", .modeTitle = "No hi-hat",
                  .about = juce::String ("The hi-hat recording, in a 32 KB mask ROM (IC69).") + kNotIncluded,
                  .stillWorks = { "Sound: every other voice" },
                  .lost = { "Hi-hats: silent (closed and open)" } },
        RomSpec { .file = "hn61256p__c42.ic62", .size = 32768,
                  .sha1 = "bc730107b0c391f4879c9777a3e85f3e57f3aad6", .crc32 = "dc61cf1a",
                  .optional = true, .effect = "no crash",
                  .label = "Crash ROM", .modeTitle = "No crash",
                  .about = juce::String ("The crash cymbal recording, in a 32 KB mask ROM (IC62).") + kNotIncluded,
                  .stillWorks = { "Sound: every other voice" },
                  .lost = { "Crash: silent" } },
        RomSpec { .file = "hn61256p__c44.ic54", .size = 32768,
                  .sha1 = "daa54c58c7e3ae3398f125568537ec82d5bd1dfd", .crc32 = "01a9b435",
                  .optional = true, .effect = "no ride",
                  .label = "Ride ROM", .modeTitle = "No ride",
                  .about = juce::String ("The ride cymbal recording, in a 32 KB mask ROM (IC54).") + kNotIncluded,
                  .stillWorks = { "Sound: every other voice" },
                  .lost = { "Ride: silent" } },
        RomSpec { .file = "do909_v1.ic609", .size = 8192,
                  .sha1 = "bcd754900574d1861034af8056574ffa77db3067", .crc32 = "bfb9682b",
                  .optional = true, .effect = "no factory patterns",
                  .label = "Factory patterns", .modeTitle = "No factory patterns",
                  .about = juce::String ("The sequencer program, version 1.0, in an 8 KB EPROM (IC609). "
                                         "Its loader makes the demonstration patterns a new TR-909 held "
                                         "(Bank I, patterns 1-8, track 1); Zorva plays them on version 4.0.")
                           + kNotIncluded,
                  .stillWorks = { "Sound and sequencer: unchanged (version 4.0)" },
                  .lost = { "Factory patterns: none (a new instance starts with empty memory)" } },
    };

    info.artwork.file = "do909.svg";
    // The literal has static storage, so its text stays valid until the process ends.
    info.artwork.templateText = kDo909ArtworkTemplate;
    // The second string of the first three places is the id of a group in the template, and the
    // two numbers are that slot's width and height in millimetres: roland runs from x 34.72 to
    // 115.22, which gives 80.5. A change to a slot has to be made in both. The rear place has no
    // slot there, as the template covers the front panel.
    info.artwork.places = {
        ArtworkPlace { "maker", "roland", "Roland logo", 80.5f, 12.63f },
        ArtworkPlace { "model", "do909", "TR-909", 107.88f, 15.62f },
        ArtworkPlace { "name", "rhythm_composer", "Rhythm Composer", 135.5f, 6.88f },
        ArtworkPlace { "rear_maker", "rear_roland", "Roland logo, rear panel", 110.0f, 22.0f },
    };
    // At this scale the 80.5 mm wide Roland mark spans 805 pixels.
    info.artwork.pixelsPerMm = 10.0f;
    info.artwork.prefix = {};    // the build's machine list sets it

    // The machine processor, built from the images found under the ROM file
    // names and the artwork loaded from the same set.
    info.factory = [] (const RomSet& set) -> std::unique_ptr<juce::AudioProcessor> {
        // Gives a pointer into the set's own map, not a copy, or null when the set has no such
        // file. The pointer holds only while the set lives and keeps that entry.
        const auto image = [&set] (const char* file) -> const juce::MemoryBlock* {
            const auto found = set.images.find (file);
            return found != set.images.end() ? &found->second : nullptr;
        };
        const auto* program = image ("do909_v4.ic609");
        const auto* hiHat = image ("hn61256p__c43.ic69");
        const auto* crash = image ("hn61256p__c42.ic62");
        const auto* ride = image ("hn61256p__c44.ic54");
        // Reads the description back through do909() because the lambda does not capture info, a
        // local that is gone once describe() has returned. By the time a factory is called through
        // the finished record, the static is complete.
        auto artwork = Artwork::load (set, drivers::do909().artwork);
        const auto* version1 = image ("do909_v1.ic609");
        // The five image pointers have the same type, so the compiler will not notice two that are
        // swapped: version 4.0 goes first and version 1.0 last, after the artwork. Any of them may
        // be null.
        return std::make_unique<DO909Processor> (program, hiHat, crash, ride, std::move (artwork), version1);
    };

    // Ten names in the same order as the bits of ProbeRings::triggerWord, from BD at bit 0 to Ride
    // at bit 9. Closed and open hi-hat share the one HH entry.
    info.outputs = { "BD", "SD", "LT", "MT", "HT", "RS", "HC", "HH", "Crash", "Ride" };
    info.stereoOutputs = false;
    info.inputName = {};
    return info;
}

} // namespace

const MachineInfo& do909()
{
    // The language makes this initialisation thread-safe: callers that arrive together wait for a
    // single describe(). If it throws, the next call tries again.
    static const MachineInfo info = describe();
    return info;
}

} // namespace zorva::drivers
