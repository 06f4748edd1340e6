// Artwork discovery in the ROM folder: the artwork pack (one SVG document of
// marks, loose or in an archive named after it) and the pictures per place
// (place folder, place archive, or prefixed files anywhere below the folder).
#include "Checked.h"
#include "Roms.h"

#include <algorithm>

namespace zorva::romfolder {

namespace {

juce::String baseName (const ArtworkSpec& spec)
{
    return spec.file.containsChar ('.') ? spec.file.upToLastOccurrenceOf (".", false, false) : spec.file;
}

juce::String lastPart (const juce::String& storedName)
{
    return storedName.fromLastOccurrenceOf ("/", false, false);
}

juce::String relativePath (const juce::File& file, const juce::File& romFolder)
{
    return file.getRelativePathFrom (romFolder);
}

// The most bytes read of one artwork file, by its kind.
juce::int64 limitFor (const juce::String& name)
{
    return name.endsWithIgnoreCase (".png") ? kMaxPngBytes : kMaxSvgBytes;
}

// Reads the whole stream unless it holds more than `limit` bytes (at most one
// byte past the limit is read); a longer one is noted in `found` under `where`
// and nothing is kept.
bool readWithin (juce::InputStream& in, juce::int64 limit, const juce::String& where, ArtworkFound& found,
                 juce::MemoryBlock& out)
{
    out.reset();
    if (in.readIntoMemoryBlock (out, limit + 1) > (size_t) limit)
    {
        found.tooLarge.addIfNotAlreadyThere (where);
        out.reset();
        return false;
    }
    return true;
}

// Reads a whole artwork file unless it is unreadable or larger than its limit;
// a file over the limit is noted in `found` and not read.
bool readArtworkFile (const juce::File& file, const juce::File& romFolder, ArtworkFound& found,
                      juce::MemoryBlock& out)
{
    if (! isRegularFile (file))
        return false;
    const auto limit = limitFor (file.getFileName());
    const auto where = relativePath (file, romFolder);
    if (file.getSize() > limit)
    {
        found.tooLarge.addIfNotAlreadyThere (where);
        return false;
    }
    juce::FileInputStream in (file);
    // The file may have grown since its size was read: the read is bounded too.
    return in.openedOk() && readWithin (in, limit, where, found, out);
}

// Decompresses one archive entry into memory, within the limit for its kind; a
// stated or actual size over the limit is noted in `found` and nothing is kept.
bool readArtworkEntry (juce::ZipFile& zip, int index, const juce::String& where, ArtworkFound& found,
                       juce::MemoryBlock& out)
{
    const auto* entry = zip.getEntry (index);
    if (entry == nullptr || ! hasValidName (*entry))
        return false;
    const auto limit = limitFor (entry->filename);
    if (entry->uncompressedSize > limit)
    {
        found.tooLarge.addIfNotAlreadyThere (where);
        return false;
    }
    std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (index));
    return in != nullptr && readWithin (*in, limit, where, found, out);
}

// The tag in any case, or the tag after a namespace prefix.
bool isTag (const juce::XmlElement& element, const char* tag)
{
    return element.getTagName().equalsIgnoreCase (tag) || element.getTagNameWithoutNamespace() == tag;
}

bool holdsMark (const juce::XmlElement& element)
{
    for (auto* child : element.getChildIterator())
    {
        if (child->isTextElement())
            continue;
        const bool group = isTag (*child, "g");
        if (child->getStringAttribute ("id").isNotEmpty() && (! group || child->getNumChildElements() > 0))
            return true;
        if (holdsMark (*child))
            return true;
    }
    return false;
}

// The place archive: the place folder's path with ".zip" appended.
juce::File placeArchiveOf (const juce::File& placeFolder)
{
    return placeFolder.getSiblingFile (placeFolder.getFileName() + ".zip");
}

bool insideFolder (const juce::File& file, const juce::File& folder)
{
    const auto prefix = folder.getFullPathName() + juce::File::getSeparatorString();
    return file.getFullPathName().startsWithIgnoreCase (prefix);
}

} // namespace

juce::File placeFolder (const juce::File& romFolder, const ArtworkSpec& spec)
{
    return romFolder.getChildFile ("artwork").getChildFile (baseName (spec));
}

juce::String placeFileName (const ArtworkSpec& spec, const juce::String& placeId)
{
    return spec.prefix.isEmpty() ? placeId : spec.prefix + "-" + placeId;
}

bool hasMarks (const juce::MemoryBlock& document)
{
    if (document.isEmpty())
        return false;
    const auto root = checked::parseXml (document);
    return root != nullptr && isTag (*root, "svg") && holdsMark (*root);
}

void findArtwork (const juce::File& romFolder, const ArtworkSpec& spec, ArtworkFound& found)
{
    if (spec.file.isEmpty() || ! romFolder.isDirectory())
        return;

    const auto base = baseName (spec);
    const auto places = placeFolder (romFolder, spec);
    const auto placeArchive = placeArchiveOf (places);
    std::vector<ArtworkFile> candidates;

    forEachFile (romFolder, [&] (const juce::File& file, juce::int64 size) {
        if (! spec.places.empty()
            && (insideFolder (file, places)
                || file.getFullPathName().equalsIgnoreCase (placeArchive.getFullPathName())))
            return true;

        const auto name = file.getFileName();
        if (name.equalsIgnoreCase (spec.file))
        {
            ArtworkFile candidate;
            if (readArtworkFile (file, romFolder, found, candidate.data) && hasMarks (candidate.data))
            {
                candidate.path = relativePath (file, romFolder);
                candidates.push_back (std::move (candidate));
            }
        }
        else if (file.getFileExtension().equalsIgnoreCase (".zip")
                 && file.getFileNameWithoutExtension().equalsIgnoreCase (base))
        {
            // Opening an archive reads its whole directory into memory: archives
            // as large as those never opened for ROMs are passed over here too.
            if (size >= kMaxArchiveBytes)
            {
                found.tooLarge.addIfNotAlreadyThere (relativePath (file, romFolder));
                return true;
            }
            juce::ZipFile zip (file);
            int chosen = -1, svgCount = 0, firstSvg = -1;
            for (int i = 0; i < zip.getNumEntries(); ++i)
            {
                if (! hasValidName (*zip.getEntry (i)))
                    continue;
                const auto last = lastPart (zip.getEntry (i)->filename);
                if (last.equalsIgnoreCase (spec.file))
                {
                    chosen = i;
                    break;
                }
                if (last.endsWithIgnoreCase (".svg") && svgCount++ == 0)
                    firstSvg = i;
            }
            if (chosen < 0 && svgCount == 1)
                chosen = firstSvg;
            if (chosen >= 0)
            {
                ArtworkFile candidate;
                candidate.path = relativePath (file, romFolder) + "/" + zip.getEntry (chosen)->filename;
                if (readArtworkEntry (zip, chosen, candidate.path, found, candidate.data)
                    && hasMarks (candidate.data))
                    candidates.push_back (std::move (candidate));
            }
        }
        return true;
    });

    if (candidates.empty())
        return;
    // The first by path, code point by code point.
    auto best = std::min_element (candidates.begin(), candidates.end(),
                                  [] (const ArtworkFile& a, const ArtworkFile& b) { return a.path.compare (b.path) < 0; });
    found.svg = std::move (best->data);
    found.path = best->path;
}

void findPlaceFiles (const juce::File& romFolder, const ArtworkSpec& spec, ArtworkFound& found)
{
    if (spec.places.empty() || ! romFolder.isDirectory())
        return;

    const auto folder = placeFolder (romFolder, spec);
    std::vector<juce::File> listed;
    if (folder.isDirectory())
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
            if (checked::isUtf8 (entry.getFile().getFullPathName().toRawUTF8()))
                listed.push_back (entry.getFile());

    const auto archiveFile = placeArchiveOf (folder);
    std::unique_ptr<juce::ZipFile> archive;
    if (isRegularFile (archiveFile))
    {
        if (archiveFile.getSize() < kMaxArchiveBytes)
            archive = std::make_unique<juce::ZipFile> (archiveFile);
        else
            found.tooLarge.addIfNotAlreadyThere (relativePath (archiveFile, romFolder));
    }

    bool prefixedListed = false;
    std::vector<juce::File> prefixed;

    // The first readable file of `files` named `name`, ignoring case.
    auto fromFiles = [&] (const std::vector<juce::File>& files, const juce::String& name, PlaceFile& place) {
        for (const auto& file : files)
            if (file.getFileName().equalsIgnoreCase (name)
                && readArtworkFile (file, romFolder, found, place.data) && ! place.data.isEmpty())
            {
                place.path = relativePath (file, romFolder);
                place.file = file;
                return true;
            }
        return false;
    };

    // The first entry of the place archive whose last part is `name` and that
    // decompresses to at least one byte.
    auto fromArchive = [&] (const juce::String& name, PlaceFile& place) {
        if (archive == nullptr)
            return false;
        for (int i = 0; i < archive->getNumEntries(); ++i)
        {
            if (! hasValidName (*archive->getEntry (i)))
                continue;
            const auto stored = archive->getEntry (i)->filename;
            if (! lastPart (stored).equalsIgnoreCase (name))
                continue;
            const auto where = relativePath (archiveFile, romFolder) + "/" + stored;
            if (readArtworkEntry (*archive, i, where, found, place.data) && ! place.data.isEmpty())
            {
                place.path = where;
                place.file = juce::File();
                return true;
            }
        }
        return false;
    };

    for (const auto& spot : spec.places)
    {
        PlaceFile place;
        place.id = spot.id;
        bool got = fromFiles (listed, spot.id + ".svg", place) || fromFiles (listed, spot.id + ".png", place)
                || fromArchive (spot.id + ".svg", place) || fromArchive (spot.id + ".png", place);

        if (! got && spec.prefix.isNotEmpty())
        {
            if (! prefixedListed)
            {
                prefixedListed = true;
                const auto start = spec.prefix + "-";
                forEachFile (romFolder, [&] (const juce::File& file, juce::int64) {
                    if (file.getFileName().startsWithIgnoreCase (start))
                        prefixed.push_back (file);
                    return true;
                });
                std::stable_sort (prefixed.begin(), prefixed.end(), [] (const juce::File& a, const juce::File& b) {
                    return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0;
                });
            }
            const auto name = placeFileName (spec, spot.id);
            got = fromFiles (prefixed, name + ".svg", place) || fromFiles (prefixed, name + ".png", place);
        }

        if (got)
            found.places.push_back (std::move (place));
    }
}

ArtworkFound findAllArtwork (const juce::File& romFolder, const ArtworkSpec& spec)
{
    ArtworkFound found;
    findArtwork (romFolder, spec, found);
    findPlaceFiles (romFolder, spec, found);
    return found;
}

void addArtwork (RomSet& roms, const ArtworkSpec& spec, const ArtworkFound& found)
{
    if (! found.svg.isEmpty())
    {
        roms.images[spec.file] = found.svg;
        roms.files[spec.file] = juce::File();
    }
    for (const auto& place : found.places)
    {
        const auto key = "artwork/" + place.id;
        roms.images[key] = place.data;
        roms.files[key] = juce::File();
    }
}

void removeBlankArtwork (const juce::File& romFolder, const ArtworkSpec& spec)
{
    if (spec.file.isEmpty() || spec.templateText == nullptr)
        return;
    const auto file = romFolder.getChildFile (spec.file);
    if (! isRegularFile (file))
        return;
    // A file far larger than any template is a user's own; it is never read whole.
    if (file.getSize() > kMaxSvgBytes)
        return;
    const auto text = file.loadFileAsString();
    const auto blank = juce::String::fromUTF8 (spec.templateText).replace ("\r\n", "\n");
    if (text == blank)
        file.deleteFile();
}

} // namespace zorva::romfolder
