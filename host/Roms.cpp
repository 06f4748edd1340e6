// The ROM folder: SHA-1, the choice of folder, the walk and ROM matching.
#include "Roms.h"
#include "Checked.h"
#include "Settings.h"

#include <algorithm>
#include <set>
#include <utility>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace zorva {

//==============================================================================
// SHA-1 as FIPS 180-4 gives it: 512-bit blocks, 80 rounds, big-endian words.
namespace {

// Holds only the five running words. Padding and the length are the caller's work, and blocks must
// be fed in message order.
struct Sha1
{
    uint32_t h[5] { 0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u };

    // n must lie between 1 and 31, as a shift by 32 is undefined; the rounds use 1, 5 and 30.
    static uint32_t rotl (uint32_t x, int n) noexcept { return (x << n) | (x >> (32 - n)); }

    // Reads exactly 64 bytes from p, which needs no alignment because the words are put together
    // byte by byte; this also makes the result the same on any byte order.
    void block (const uint8_t* p) noexcept
    {
        uint32_t w[80];
        for (int t = 0; t < 16; ++t)
            w[t] = (uint32_t (p[4 * t]) << 24) | (uint32_t (p[4 * t + 1]) << 16)
                 | (uint32_t (p[4 * t + 2]) << 8) | uint32_t (p[4 * t + 3]);
        // Each later word mixes four earlier ones, so the first 16 must be filled before this
        // loop.
        for (int t = 16; t < 80; ++t)
            w[t] = rotl (w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int t = 0; t < 80; ++t)
        {
            uint32_t f, k;
            if (t < 20)      { f = (b & c) | (~b & d);           k = 0x5A827999u; }
            else if (t < 40) { f = b ^ c ^ d;                    k = 0x6ED9EBA1u; }
            else if (t < 60) { f = (b & c) | (b & d) | (c & d);  k = 0x8F1BBCDCu; }
            else             { f = b ^ c ^ d;                    k = 0xCA62C1D6u; }
            const uint32_t temp = rotl (a, 5) + f + e + k + w[t];
            e = d; d = c; c = rotl (b, 30); b = a; a = temp;
        }
        // Adding to the old state, not replacing it, chains each block to those before it.
        h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e;
    }
};

} // namespace

// Hashes the whole 64-byte blocks in place, then a padded copy of the rest. With size 0 the data
// pointer is never read, so it may be null. The digits are lower case, as RomSpec::sha1 requires,
// because offer compares the two texts exactly.
juce::String sha1Hex (const void* data, size_t size)
{
    Sha1 sha;
    auto* bytes = static_cast<const uint8_t*> (data);
    size_t whole = size - size % 64;
    for (size_t i = 0; i < whole; i += 64)
        sha.block (bytes + i);

    // The tail: the remaining bytes, a one bit, zeros, and the length in bits
    // as a 64-bit big-endian number, in one or two blocks.
    uint8_t tail[128] = {};
    const size_t rest = size - whole;
    if (rest > 0)
        std::memcpy (tail, bytes + whole, rest);
    tail[rest] = 0x80;
    // The rest needs 9 more bytes, one for the marker and eight for the length: 55 + 9 = 64 just
    // fits one block, while 56 + 9 = 65 takes a second.
    const size_t tailSize = rest < 56 ? 64 : 128;
    const uint64_t bits = uint64_t (size) * 8;
    for (int i = 0; i < 8; ++i)
        tail[tailSize - 1 - size_t (i)] = uint8_t (bits >> (8 * i));
    sha.block (tail);
    if (tailSize == 128)
        sha.block (tail + 64);

    static const char digits[] = "0123456789abcdef";
    char text[41];
    for (int i = 0; i < 20; ++i)
    {
        // Takes the highest byte of each word first: for i = 5 that is h[1] shifted right by 16,
        // its second byte.
        const auto byte = uint8_t (sha.h[i / 4] >> (24 - 8 * (i % 4)));
        text[2 * i] = digits[byte >> 4];
        text[2 * i + 1] = digits[byte & 15];
    }
    text[40] = 0;
    return juce::String (text);
}

namespace romfolder {

//==============================================================================
// Choosing and remembering the folder.

bool isAbsolutePath (const juce::String& path)
{
    // The framework's rule is the platform's: "/" or "~" first on macOS and
    // Linux, a backslash first or ":" second on Windows.
    return juce::File::isAbsolutePath (path);
}

// Only names the folder and does not create it; a folder that is not there is simply walked as
// empty.
juce::File defaultLocation()
{
   #if JUCE_MAC
    return juce::File ("~/Library").getChildFile ("Application Support").getChildFile ("Zorva").getChildFile ("ROMs");
   #elif JUCE_WINDOWS
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
               .getChildFile ("Zorva").getChildFile ("ROMs");
   #else
    // Beside the settings file: $XDG_CONFIG_HOME/Zorva/ROMs, ~/.config/Zorva/ROMs
    // when that is not set.
    return settingsFolder().getChildFile ("ROMs");
   #endif
}

// A missing or relative value falls back to the default, since juce::File expects an absolute
// path.
juce::File lastChosen (const juce::PropertiesFile& file)
{
    const auto value = file.getValue (settingsKeys::romFolder);
    return isAbsolutePath (value) ? juce::File (value) : defaultLocation();
}

// Looks in three places in turn: the machine's own key, the folder chosen last for any machine,
// then the default.
juce::File location (const juce::String& machineId)
{
    auto file = settings();
    const auto value = file->getValue (romFolderKey (machineId));
    if (isAbsolutePath (value))
        return juce::File (value);
    return lastChosen (*file);
}

// Writes both keys, so a machine without a folder of its own follows this choice too.
void setLocation (const juce::String& machineId, const juce::File& folder)
{
    auto file = settings();
    file->setValue (settingsKeys::romFolder, folder.getFullPathName());
    file->setValue (romFolderKey (machineId), folder.getFullPathName());
    file->saveIfNeeded();
}

// Pins a folder to the machine only if it has no entry yet, and leaves the shared last choice
// alone.
void keepLocation (const juce::String& machineId, const juce::File& folder)
{
    auto file = settings();
    if (file->containsKey (romFolderKey (machineId)))
        return;
    file->setValue (romFolderKey (machineId), folder.getFullPathName());
    file->saveIfNeeded();
}

//==============================================================================
// The walk.

namespace {

// The identity of a folder, so that a folder reached again through a link is
// not entered twice.
#if JUCE_WINDOWS
using FolderId = juce::String;
// Here the link target's path is the identity, in lower case so that spellings differing only in
// case count as one folder.
bool folderId (const juce::File& folder, FolderId& id)
{
    id = folder.getLinkedTarget().getFullPathName().toLowerCase();
    return true;
}
#else
using FolderId = std::pair<dev_t, ino_t>;
// stat follows links, so a link and its target give the same device and inode pair.
bool folderId (const juce::File& folder, FolderId& id)
{
    struct stat info;
    if (::stat (folder.getFullPathName().toRawUTF8(), &info) != 0)
        return false;
    id = { info.st_dev, info.st_ino };
    return true;
}
#endif

// False means only that visit asked to stop, and it is passed up through every level. A folder
// that cannot be identified or was entered before returns true, so its siblings are still walked;
// this is also what ends a loop of links.
bool walk (const juce::File& folder, std::set<FolderId>& entered,
           const std::function<bool (const juce::File&, juce::int64)>& visit)
{
    FolderId id;
    if (! folderId (folder, id) || ! entered.insert (id).second)
        return true;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*",
                                                            juce::File::findFilesAndDirectories))
    {
        const auto file = entry.getFile();
        // Skipping a folder here leaves out everything below it as well.
        if (! checked::isUtf8 (file.getFullPathName().toRawUTF8()))
            continue;
        // Besides folders only regular files are visited, as opening a pipe, for example, could
        // block.
        if (entry.isDirectory())
        {
            if (! walk (file, entered, visit))
                return false;
        }
        else if (isRegularFile (file) && ! visit (file, entry.getFileSize()))
            return false;
    }
    return true;
}

// Reads exactly `size` bytes from the stream: false when it holds fewer or more
// (at most size + 1 bytes are ever read, whatever the stream claims).
bool readExactly (juce::InputStream& in, juce::int64 size, juce::MemoryBlock& out)
{
    if (size < 0)
        return false;
    // The spare byte reveals a stream that is too long: for size 8192 the loop asks for up to 8193
    // bytes, and getting the last one makes the count differ.
    out.setSize (size_t (size) + 1);
    auto* dest = static_cast<char*> (out.getData());
    juce::int64 got = 0;
    while (got <= size)
    {
        // Pieces of at most 1 MiB keep the count within the int that read takes.
        const auto want = (int) std::min<juce::int64> (size + 1 - got, 1 << 20);
        const int n = in.read (dest + got, want);
        if (n <= 0)
            break;
        got += n;
    }
    if (got != size)
    {
        out.reset();
        return false;
    }
    out.setSize (size_t (size));
    return true;
}

// The ROM matcher's state during one load.
struct Matcher
{
    // Both are references to the caller's objects, which must outlive the matcher. Its only record
    // of progress is roms.images, so storing an image at once changes what isMissing, anyMissing
    // and wants answer.
    const std::vector<RomSpec>& specs;
    RomSet& roms;

    bool isMissing (const RomSpec& spec) const { return roms.images.count (spec.file) == 0; }

    // Optional ROMs count too, so a search goes on until these are found as well.
    bool anyMissing() const
    {
        return std::any_of (specs.begin(), specs.end(), [this] (const RomSpec& spec) { return isMissing (spec); });
    }

    // A cheap test by size alone that spares reading and hashing files that cannot match.
    bool wants (juce::int64 size) const
    {
        for (const auto& spec : specs)
            if (spec.size == size && isMissing (spec))
                return true;
        return false;
    }

    // The hash is worked out at most once, and only if a missing ROM has this size. The loop does
    // not stop at a match, so one file can serve several specs with the same content. The first
    // match stays, since a spec already filled is passed over.
    void offer (const juce::MemoryBlock& bytes, const juce::File& from)
    {
        juce::String sha1;
        for (const auto& spec : specs)
        {
            if (spec.size != (juce::int64) bytes.getSize() || ! isMissing (spec))
                continue;
            if (sha1.isEmpty())
                sha1 = sha1Hex (bytes.getData(), bytes.getSize());
            if (sha1 != spec.sha1)
                continue;
            roms.images[spec.file] = bytes;
            roms.files[spec.file] = from;
        }
    }
};

} // namespace

// A link to a regular file counts as one, because stat follows it.
bool isRegularFile (const juce::File& file)
{
   #if JUCE_WINDOWS
    return file.existsAsFile();
   #else
    struct stat info;
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
   #endif
}

bool hasValidName (const juce::ZipFile::ZipEntry& entry)
{
    return checked::isUtf8 (entry.filename.toRawUTF8());
}

// visit returns false to end the whole walk, not just the current folder. The set of entered
// folders lasts for one call.
void forEachFile (const juce::File& folder,
                  const std::function<bool (const juce::File&, juce::int64)>& visit)
{
    if (folder.getFullPathName().isEmpty() || ! folder.isDirectory())
        return;
    std::set<FolderId> entered;
    walk (folder, entered, visit);
}

// Builds a path that only tells where an image came from; it lies below the archive's own path.
// Empty, "." and ".." parts are dropped, so "a/../b.bin" in "/x/roms.zip" becomes
// "/x/roms.zip/a/b.bin".
juce::File entryFile (const juce::File& archive, const juce::String& storedName)
{
    juce::StringArray parts;
    parts.addTokens (storedName, "/\\", {});
    juce::File file = archive;
    for (const auto& part : parts)
        if (part.isNotEmpty() && part != "." && part != "..")
            file = juce::File::createFileWithoutCheckingPath (file.getFullPathName()
                                                              + juce::File::getSeparatorString() + part);
    return file;
}

//==============================================================================
// ROM matching.

RomSet load (const juce::File& folder, const std::vector<RomSpec>& specs, std::vector<RomSpec>* missing)
{
    RomSet roms;
    Matcher matcher { specs, roms };

    if (! specs.empty() && folder.getFullPathName().isNotEmpty() && folder.isDirectory())
    {
        // Loose files first: a file is read only when its size fits a ROM still
        // missing; archives are listed and opened after the walk.
        std::vector<juce::File> archives;
        // The size test is repeated for each file because the wanted sizes shrink as images are
        // found. Returning anyMissing ends the walk once nothing is left to find.
        forEachFile (folder, [&] (const juce::File& file, juce::int64 size) {
            if (matcher.wants (size))
            {
                juce::FileInputStream in (file);
                juce::MemoryBlock bytes;
                if (in.openedOk() && readExactly (in, size, bytes))
                    matcher.offer (bytes, file);
            }
            else if (file.getFileExtension().equalsIgnoreCase (".zip") && size < kMaxArchiveBytes)
            {
                archives.push_back (file);
            }
            return matcher.anyMissing();
        });

        // Then the archives, in walk order. Entries are read into memory only
        // and only when their stated size fits a ROM still missing; their names
        // never become paths on disk.
        for (const auto& archive : archives)
        {
            if (! matcher.anyMissing())
                break;
            juce::ZipFile zip (archive);
            for (int i = 0; i < zip.getNumEntries() && matcher.anyMissing(); ++i)
            {
                const auto* entry = zip.getEntry (i);
                // The stated size is only the archive's claim; readExactly rejects an entry that
                // unpacks to more or less.
                if (entry == nullptr || ! hasValidName (*entry) || ! matcher.wants (entry->uncompressedSize))
                    continue;
                std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (i));
                juce::MemoryBlock bytes;
                if (in != nullptr && readExactly (*in, entry->uncompressedSize, bytes))
                    matcher.offer (bytes, entryFile (archive, entry->filename));
            }
        }
    }

    // Appends in the order of specs, optional ones included, without clearing the list first; the
    // caller sorts out which matter.
    if (missing != nullptr)
        for (const auto& spec : specs)
            if (matcher.isMissing (spec))
                missing->push_back (spec);
    return roms;
}

} // namespace romfolder
} // namespace zorva
