// The ROM folder: where a machine's ROM dumps and panel artwork live, how the
// folder is chosen and remembered, how the dumps are recognised (exact size and
// SHA-1, loose or inside ZIP archives), and how the artwork files are found.
#pragma once

#include "Machines.h"

#include <functional>
#include <vector>

namespace zorva {

// SHA-1 (FIPS 180-4) of the bytes, as 40 lower-case hexadecimal digits.
juce::String sha1Hex (const void* data, size_t size);

// One candidate for a machine's artwork pack, while searching.
struct ArtworkFile
{
    juce::MemoryBlock data;      // the whole document
    juce::String path;           // relative to the ROM folder; inside an archive:
                                 // the archive's relative path, "/", the entry's stored name
};

// One place's picture (SVG or PNG), found in the ROM folder.
struct PlaceFile
{
    juce::String id;             // the place's id
    juce::MemoryBlock data;      // the whole file
    juce::String path;           // relative to the ROM folder, as in ArtworkFile
    juce::File file;             // the file found; empty for an archive entry
};

namespace romfolder {

// What the artwork search found in a ROM folder.
struct ArtworkFound
{
    juce::MemoryBlock svg;               // the chosen pack; empty when none
    juce::String path;                   // the pack's path as in ArtworkFile; empty when none
    std::vector<PlaceFile> places;       // one per place with a picture, in place order
    juce::StringArray tooLarge;          // relative paths of artwork files passed over
                                         // because they are larger than the limits below
};

// Archives of this size or more are never opened (ROM sets and artwork archives).
constexpr juce::int64 kMaxArchiveBytes = 268435456;
// Artwork files (and archive entries) larger than these are not read.
constexpr juce::int64 kMaxSvgBytes = 4 * 1024 * 1024;
constexpr juce::int64 kMaxPngBytes = 32 * 1024 * 1024;

// --- Choosing and remembering the folder (settings keys "romFolder" and
// "romFolder." + machine id).

// Whether a remembered folder's text counts as an absolute path on this platform.
bool isAbsolutePath (const juce::String& path);

// The default ROM folder (neither tested nor created).
juce::File defaultLocation();

// The folder last chosen for any machine, else the default.
juce::File lastChosen (const juce::PropertiesFile& settings);

// The machine's ROM folder: its own setting, else the last chosen, else the default.
juce::File location (const juce::String& machineId);

// The user chose a folder: stored for this machine and as the last chosen one.
void setLocation (const juce::String& machineId, const juce::File& folder);

// Remembers the folder for this machine unless it already has a setting of its own.
void keepLocation (const juce::String& machineId, const juce::File& folder);

// --- Walking a folder.

// Whether the file is a regular file (a link to one counts): only these are
// ever opened, since opening a FIFO or a device can block for ever.
bool isRegularFile (const juce::File& file);

// Whether an archive entry's stored name is valid UTF-8. The framework keeps
// the name's bytes unchecked, and its text operations read past the end of
// invalid UTF-8: an entry with an invalid name is passed over before its name
// is used at all.
bool hasValidName (const juce::ZipFile::ZipEntry& entry);

// Calls `visit` for every regular file below `folder` (hidden files too), depth
// first in the order the system lists each folder, following links to folders
// but never entering a folder twice (so a cycle of links ends). Entries whose
// path is not valid UTF-8, and FIFOs, devices and sockets, are passed over.
// `visit` gets the file and its size and returns false to stop the walk.
void forEachFile (const juce::File& folder,
                  const std::function<bool (const juce::File& file, juce::int64 size)>& visit);

// --- ROM matching.

// Finds the machine's ROM images below `folder` by exact size and SHA-1. ROMs not
// found are appended to `missing` (when given) in the order of `specs`.
RomSet load (const juce::File& folder, const std::vector<RomSpec>& specs,
             std::vector<RomSpec>* missing = nullptr);

// Where an archive entry's image came from: the archive's path with the entry's
// stored name appended as if the archive were a folder. Empty, "." and ".."
// parts of the stored name are dropped, so the result always lies below the
// archive's own path.
juce::File entryFile (const juce::File& archive, const juce::String& storedName);

// --- Artwork discovery.

// ROM folder / "artwork" / the artwork file name up to its last ".".
juce::File placeFolder (const juce::File& romFolder, const ArtworkSpec& spec);

// The prefix, "-" and the id; the id alone with an empty prefix. No extension.
juce::String placeFileName (const ArtworkSpec& spec, const juce::String& placeId);

// Whether the bytes are an SVG document with at least one mark (an element with
// an id that is not an empty group).
bool hasMarks (const juce::MemoryBlock& document);

// The artwork pack search followed by the search per place.
ArtworkFound findAllArtwork (const juce::File& romFolder, const ArtworkSpec& spec);

// The two halves of findAllArtwork: the pack (svg, path) and the place pictures.
void findArtwork (const juce::File& romFolder, const ArtworkSpec& spec, ArtworkFound& found);
void findPlaceFiles (const juce::File& romFolder, const ArtworkSpec& spec, ArtworkFound& found);

// Adds the found artwork to a machine's images: the pack under ArtworkSpec::file,
// each place picture under "artwork/" + place id (files recorded empty).
void addArtwork (RomSet& roms, const ArtworkSpec& spec, const ArtworkFound& found);

// Deletes an untouched blank artwork template at the top of the ROM folder.
void removeBlankArtwork (const juce::File& romFolder, const ArtworkSpec& spec);

} // namespace romfolder
} // namespace zorva
