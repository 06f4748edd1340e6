// Test fixtures for the ROM folder and artwork tests: a temporary folder tree,
// random bytes and the bytes of texts, and ZIP archives built with the
// standard zip tool or by hand.
#pragma once

#include "support/temp_folder.h"
#include "host/Roms.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <random>
#include <vector>

namespace folders {

// Points HOME at a fresh temporary folder, once per process and before anything
// reads it, so that "~" never names the user's own folder. (The host tests'
// support code points XDG_CONFIG_HOME, and with it the settings file, at a
// temporary folder too.) Removed when the process ends.
inline juce::File isolatedHome()
{
    static std::string path;
    static const juce::File home = [] {
        path = testsupport::freshTempPath ("pulvex-a1-home");
        ::setenv ("HOME", path.empty() ? "/nonexistent/pulvex-a1-home" : path.c_str(), 1);
        std::atexit ([] { if (! path.empty()) std::filesystem::remove_all (path); });
        return juce::File (juce::String (path.empty() ? "/nonexistent/pulvex-a1-home" : path));
    }();
    return home;
}

// The UTF-8 bytes of a text.
inline juce::MemoryBlock bytesOf (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

// A fresh folder below the system's temporary folder, deleted with the fixture.
struct TempFolder
{
    juce::File root;

    TempFolder()
    {
        root = testsupport::freshTempFolder ("pulvex-a1");
    }
    ~TempFolder() { root.deleteRecursively (false); }

    juce::File file (const juce::String& relative) const { return root.getChildFile (relative); }

    // Writes `bytes` to the relative path, creating its folders.
    juce::File write (const juce::String& relative, const juce::MemoryBlock& bytes) const
    {
        auto f = file (relative);
        f.getParentDirectory().createDirectory();
        EXPECT_TRUE (f.replaceWithData (bytes.getData(), bytes.getSize())) << relative;
        return f;
    }

    juce::File write (const juce::String& relative, const juce::String& text) const
    {
        return write (relative, bytesOf (text));
    }

    // Runs a shell command inside the folder (or a folder below it).
    void run (const juce::String& command, const juce::String& inside = {}) const
    {
        const auto dir = inside.isEmpty() ? root : file (inside);
        const auto line = "cd '" + dir.getFullPathName() + "' && " + command + " >/dev/null";
        ASSERT_EQ (std::system (line.toRawUTF8()), 0) << line;
    }

    // zip's archive of the named files (relative to `inside`); `level` "-0" stores.
    void zip (const juce::String& archive, const juce::String& files, const juce::String& level = "-9",
              const juce::String& inside = {}) const
    {
        file (archive).getParentDirectory().createDirectory();
        run ("zip -q -X " + level + " '" + file (archive).getFullPathName() + "' " + files, inside);
    }
};

// One entry of a hand-made ZIP archive: stored (not compressed), with a stated
// uncompressed size that may differ from the data (-1: the true size).
struct ZipEntry
{
    juce::String name;
    juce::MemoryBlock data;
    juce::int64 statedSize = -1;
    std::string rawName = {};   // when not empty, the name's bytes as they are (invalid UTF-8 too)

    std::string nameBytes() const { return rawName.empty() ? name.toStdString() : rawName; }
};

inline uint32_t crc32Of (const juce::MemoryBlock& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    auto* p = static_cast<const uint8_t*> (bytes.getData());
    for (size_t i = 0; i < bytes.getSize(); ++i)
    {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Writes a ZIP archive of stored entries by hand: entry names go in unchanged
// (zip itself would clean up "../x"), and a hole before the central directory
// pads the file to `totalSize` bytes when that is larger (a sparse file).
inline void writeZip (const juce::File& file, const std::vector<ZipEntry>& entries, juce::int64 totalSize = 0)
{
    juce::MemoryOutputStream front, central;
    std::vector<uint32_t> offsets;
    auto u16 = [] (juce::MemoryOutputStream& o, int v) { o.writeShort ((short) v); };
    auto u32 = [] (juce::MemoryOutputStream& o, juce::int64 v) { o.writeInt ((int) (uint32_t) v); };
    for (const auto& e : entries)
    {
        offsets.push_back ((uint32_t) front.getPosition());
        const auto stated = e.statedSize < 0 ? (juce::int64) e.data.getSize() : e.statedSize;
        u32 (front, 0x04034b50); u16 (front, 10); u16 (front, 0); u16 (front, 0); u16 (front, 0); u16 (front, 0);
        u32 (front, crc32Of (e.data)); u32 (front, (juce::int64) e.data.getSize()); u32 (front, stated);
        u16 (front, (int) e.nameBytes().size()); u16 (front, 0);
        front.write (e.nameBytes().data(), e.nameBytes().size());
        front.write (e.data.getData(), e.data.getSize());
    }
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto& e = entries[i];
        const auto stated = e.statedSize < 0 ? (juce::int64) e.data.getSize() : e.statedSize;
        u32 (central, 0x02014b50); u16 (central, 20); u16 (central, 10); u16 (central, 0); u16 (central, 0);
        u16 (central, 0); u16 (central, 0);
        u32 (central, crc32Of (e.data)); u32 (central, (juce::int64) e.data.getSize()); u32 (central, stated);
        u16 (central, (int) e.nameBytes().size()); u16 (central, 0); u16 (central, 0); u16 (central, 0);
        u16 (central, 0); u32 (central, 0); u32 (central, offsets[i]);
        central.write (e.nameBytes().data(), e.nameBytes().size());
    }
    const juce::int64 tailSize = (juce::int64) central.getDataSize() + 22;
    const juce::int64 centralAt = std::max ((juce::int64) front.getDataSize(), totalSize - tailSize);
    juce::MemoryOutputStream tail;
    tail.write (central.getData(), central.getDataSize());
    u32 (tail, 0x06054b50); u16 (tail, 0); u16 (tail, 0);
    u16 (tail, (int) entries.size()); u16 (tail, (int) entries.size());
    u32 (tail, (juce::int64) central.getDataSize()); u32 (tail, centralAt); u16 (tail, 0);

    file.getParentDirectory().createDirectory();
    std::FILE* out = std::fopen (file.getFullPathName().toRawUTF8(), "wb");
    ASSERT_NE (out, nullptr);
    std::fwrite (front.getData(), 1, front.getDataSize(), out);
    ::fseeko (out, (off_t) centralAt, SEEK_SET);
    std::fwrite (tail.getData(), 1, tail.getDataSize(), out);
    std::fclose (out);
}

inline juce::MemoryBlock randomBytes (size_t size, uint32_t seed)
{
    std::mt19937 engine (seed);
    juce::MemoryBlock bytes (size);
    auto* p = static_cast<uint8_t*> (bytes.getData());
    for (size_t i = 0; i < size; ++i)
        p[i] = uint8_t (engine() >> 24);
    return bytes;
}

inline juce::String sha1Of (const juce::MemoryBlock& bytes)
{
    return zorva::sha1Hex (bytes.getData(), bytes.getSize());
}

// A ROM table entry for the given image.
inline zorva::RomSpec specFor (const juce::String& file, const juce::MemoryBlock& image)
{
    zorva::RomSpec spec;
    spec.file = file;
    spec.size = (juce::int64) image.getSize();
    spec.sha1 = sha1Of (image);
    spec.optional = true;
    return spec;
}

} // namespace folders
