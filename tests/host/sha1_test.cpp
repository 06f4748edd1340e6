// SHA-1 against the FIPS 180 test vectors and against sha1sum on generated files.
#include "support/rom_folders.h"

#include <cstdio>
#include <string>

namespace {

juce::String sha1OfText (const std::string& text) { return zorva::sha1Hex (text.data(), text.size()); }

TEST (Sha1, FipsVectors)
{
    EXPECT_EQ (sha1OfText (""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ (sha1OfText ("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // 448 bits: the padding no longer fits the block, so a second block follows.
    EXPECT_EQ (sha1OfText ("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
               "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ (sha1OfText ("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmn"
                           "hijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
               "a49b2446a02c645bf419f995b67091253a04a259");
    EXPECT_EQ (sha1OfText (std::string (1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

std::string sha1sum (const juce::File& file)
{
    const auto command = "sha1sum '" + file.getFullPathName() + "'";
    std::FILE* pipe = ::popen (command.toRawUTF8(), "r");
    if (pipe == nullptr)
        return {};
    char line[128] = {};
    const bool got = std::fgets (line, sizeof line, pipe) != nullptr;
    ::pclose (pipe);
    return got ? std::string (line, 40) : std::string();
}

// Lengths around the 55/56-byte padding edge and the block size, and ROM sizes.
TEST (Sha1, AgreesWithSha1sumAroundBlockEdges)
{
    folders::TempFolder folder;
    for (size_t size : { 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u, 1000u, 8192u, 32768u, 100003u })
    {
        const auto bytes = folders::randomBytes (size, uint32_t (size));
        const auto file = folder.write ("f" + juce::String ((int) size), bytes);
        EXPECT_EQ (folders::sha1Of (bytes).toStdString(), sha1sum (file)) << size << " bytes";
    }
}

} // namespace
