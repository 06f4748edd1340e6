// ROM matching in a ROM folder (loose files and ZIP archives, by exact size and
// SHA-1 alone) and the choice of the ROM folder in the settings file.
#include "support/rom_folders.h"
#include "host/Settings.h"

#include <unistd.h>

namespace {

const juce::File kHome = folders::isolatedHome();

using zorva::RomSpec;
using zorva::romfolder::load;

// Five images of a machine, made for the test: two of 8 KB, three of 32 KB.
struct Images
{
    std::vector<juce::MemoryBlock> bytes;
    std::vector<RomSpec> specs;

    Images()
    {
        const char* names[] = { "prog.ic1", "hat.ic2", "crash.ic3", "ride.ic4", "old.ic5" };
        const size_t sizes[] = { 8192, 32768, 32768, 32768, 8192 };
        for (int i = 0; i < 5; ++i)
        {
            bytes.push_back (folders::randomBytes (sizes[i], uint32_t (100 + i)));
            specs.push_back (folders::specFor (names[i], bytes.back()));
        }
    }
};

juce::String names (const std::vector<RomSpec>& specs)
{
    juce::StringArray list;
    for (const auto& s : specs)
        list.add (s.file);
    return list.joinIntoString (",");
}

class RomFolder : public ::testing::Test
{
protected:
    folders::TempFolder folder;
    Images images;

    juce::String recorded (const zorva::RomSet& roms, const juce::String& key) const
    {
        auto it = roms.files.find (key);
        return it == roms.files.end() ? juce::String ("(none)")
                                      : it->second.getFullPathName().fromFirstOccurrenceOf (
                                            folder.root.getFullPathName() + "/", false, false);
    }
};

TEST_F (RomFolder, LooseDumpsAreFoundByContentsWhateverTheirNamesAndDepth)
{
    folder.write ("a/b/c/deep name.bin", images.bytes[0]);
    folder.write (".hidden", images.bytes[1]);
    folder.write ("x/.dir/ride", images.bytes[3]);
    // Right name, wrong contents; right contents, one byte short.
    folder.write ("crash.ic3", folders::randomBytes (32768, 7));
    juce::MemoryBlock shortOld (images.bytes[4].getData(), 8191);
    folder.write ("old.ic5", shortOld);

    std::vector<RomSpec> missing;
    const auto roms = load (folder.root, images.specs, &missing);

    EXPECT_EQ (names (missing), "crash.ic3,old.ic5");
    ASSERT_EQ (roms.images.size(), 3u);
    EXPECT_EQ (roms.images.at ("prog.ic1"), images.bytes[0]);
    EXPECT_EQ (roms.images.at ("hat.ic2"), images.bytes[1]);
    EXPECT_EQ (roms.images.at ("ride.ic4"), images.bytes[3]);
    EXPECT_EQ (recorded (roms, "prog.ic1"), "a/b/c/deep name.bin");
    EXPECT_EQ (recorded (roms, "hat.ic2"), ".hidden");
    EXPECT_EQ (recorded (roms, "ride.ic4"), "x/.dir/ride");
    EXPECT_EQ (roms.files.size(), roms.images.size());
}

// One file satisfies every spec with its size and SHA-1; specs sharing a size
// but not the contents stay missing.
TEST_F (RomFolder, OneFileCanSatisfySeveralSpecs)
{
    auto specs = images.specs;
    specs[4].sha1 = specs[0].sha1;
    folder.write ("p", images.bytes[0]);
    std::vector<RomSpec> missing;
    const auto roms = load (folder.root, specs, &missing);
    EXPECT_EQ (names (missing), "hat.ic2,crash.ic3,ride.ic4");
    EXPECT_EQ (recorded (roms, "prog.ic1"), "p");
    EXPECT_EQ (recorded (roms, "old.ic5"), "p");
}

// An archive of a whole ROM set, as a user may keep one: stored and deflated
// entries, nested folders, an upper-case extension; each image recorded as
// the archive's path plus the entry's name.
TEST_F (RomFolder, ArchivesYieldTheirEntriesRecordedBelowTheArchive)
{
    folder.write ("stage/prog.ic1", images.bytes[0]);
    folder.write ("stage/sub/dir/h", images.bytes[1]);
    folder.write ("stage/c", images.bytes[2]);
    folder.write ("stage/r", images.bytes[3]);
    folder.write ("stage/o", images.bytes[4]);
    folder.zip ("roms/set.ZIP", "prog.ic1 sub/dir/h", "-0", "stage");
    folder.zip ("roms/more/other.zip", "c r o", "-9", "stage");
    folder.file ("stage").deleteRecursively();

    std::vector<RomSpec> missing;
    const auto roms = load (folder.root, images.specs, &missing);
    EXPECT_TRUE (missing.empty()) << names (missing);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (roms.images.at (images.specs[size_t (i)].file), images.bytes[size_t (i)]) << i;
    EXPECT_EQ (recorded (roms, "prog.ic1"), "roms/set.ZIP/prog.ic1");
    EXPECT_EQ (recorded (roms, "hat.ic2"), "roms/set.ZIP/sub/dir/h");
    EXPECT_EQ (recorded (roms, "old.ic5"), "roms/more/other.zip/o");
}

// Archives are opened after the whole walk, so a loose copy always wins, even
// one deeper in the tree than the archive.
TEST_F (RomFolder, LooseFilesWinOverArchives)
{
    folder.write ("stage/a", images.bytes[0]);
    folder.write ("stage/b", images.bytes[1]);
    folder.zip ("set.zip", "a b", "-9", "stage");
    folder.file ("stage").deleteRecursively();
    folder.write ("z/y/x/loose", images.bytes[0]);

    const auto roms = load (folder.root, images.specs);
    EXPECT_EQ (recorded (roms, "prog.ic1"), "z/y/x/loose");
    EXPECT_EQ (recorded (roms, "hat.ic2"), "set.zip/b");
}

// A ".zip" whose size is that of a missing ROM is hashed as a ROM, never opened.
TEST_F (RomFolder, AZipOfARomsSizeIsHashedAsARom)
{
    folder.write ("dump.zip", images.bytes[0]);
    const auto roms = load (folder.root, images.specs);
    EXPECT_EQ (recorded (roms, "prog.ic1"), "dump.zip");
}

// Archives of 256 MiB or more are never opened; one byte less is. (Sparse files:
// the padding is a hole before the central directory.)
TEST_F (RomFolder, ArchivesOf256MiBOrMoreAreNotOpened)
{
    const std::vector<folders::ZipEntry> entries { { "p", images.bytes[0] } };
    folders::writeZip (folder.file ("a/below.zip"), entries, zorva::romfolder::kMaxArchiveBytes - 1);
    folders::writeZip (folder.file ("b/limit.zip"), { { "h", images.bytes[1] } }, zorva::romfolder::kMaxArchiveBytes);
    ASSERT_EQ (folder.file ("a/below.zip").getSize(), zorva::romfolder::kMaxArchiveBytes - 1);
    ASSERT_EQ (folder.file ("b/limit.zip").getSize(), zorva::romfolder::kMaxArchiveBytes);

    std::vector<RomSpec> missing;
    const auto roms = load (folder.root, images.specs, &missing);
    EXPECT_EQ (recorded (roms, "prog.ic1"), "a/below.zip/p");
    EXPECT_EQ (names (missing), "hat.ic2,crash.ic3,ride.ic4,old.ic5");
}

// Entry names never become paths: "../x" is read into memory and recorded below
// the archive; an entry whose stated size is a lie does not match.
TEST_F (RomFolder, HostileEntriesAreReadInMemoryOnly)
{
    juce::MemoryBlock longer (images.bytes[1]);
    longer.append ("tail", 4);
    folders::writeZip (folder.file ("in/evil.zip"), {
        { "../x", images.bytes[0] },
        { "../../../tmp/y", images.bytes[4] },
        { "longer", longer, 32768 },                       // says 32768, holds 32772
        { "shorter", images.bytes[2], 32769 },             // holds 32768, says 32769
    });

    std::vector<RomSpec> missing;
    const auto roms = load (folder.root, images.specs, &missing);
    EXPECT_EQ (names (missing), "hat.ic2,crash.ic3,ride.ic4");
    EXPECT_EQ (recorded (roms, "prog.ic1"), "in/evil.zip/x");
    EXPECT_EQ (recorded (roms, "old.ic5"), "in/evil.zip/tmp/y");
    EXPECT_FALSE (folder.file ("in/x").exists());
    EXPECT_FALSE (folder.file ("x").exists());
}

TEST (RomFolderEntryFile, StoredNamesStayBelowTheArchive)
{
    const juce::File archive ("/r/set.zip");
    const std::pair<const char*, const char*> cases[] = {
        { "a/b.bin", "/r/set.zip/a/b.bin" },
        { "../x", "/r/set.zip/x" },
        { "/abs/y", "/r/set.zip/abs/y" },
        { "a\\..\\..\\z", "/r/set.zip/a/z" },
        { "./a//b/", "/r/set.zip/a/b" },
        { "..", "/r/set.zip" },
    };
    for (const auto& [stored, expected] : cases)
        EXPECT_EQ (zorva::romfolder::entryFile (archive, stored).getFullPathName(), expected) << stored;
}

// A link back up the tree is followed once and the walk ends.
TEST_F (RomFolder, ACycleOfLinksEnds)
{
    folder.write ("a/b/rom", images.bytes[0]);
    ASSERT_EQ (::symlink ("..", folder.file ("a/b/up").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink (".", folder.file ("a/self").getFullPathName().toRawUTF8()), 0);
    folder.write ("linked/hat", images.bytes[1]);
    ASSERT_EQ (::symlink (folder.file ("linked").getFullPathName().toRawUTF8(),
                          folder.file ("a/b/elsewhere").getFullPathName().toRawUTF8()), 0);

    int visits = 0;
    zorva::romfolder::forEachFile (folder.root, [&] (const juce::File&, juce::int64) { ++visits; return true; });
    EXPECT_EQ (visits, 2);

    std::vector<RomSpec> missing;
    const auto roms = load (folder.root, images.specs, &missing);
    EXPECT_EQ (names (missing), "crash.ic3,ride.ic4,old.ic5");
}

TEST_F (RomFolder, NothingToScan)
{
    folder.write ("p", images.bytes[0]);

    // No specs: nothing scanned, nothing reported.
    std::vector<RomSpec> none;
    EXPECT_TRUE (load (folder.root, {}, &none).images.empty());
    EXPECT_TRUE (none.empty());

    // No folder, a missing folder, a file: every spec missing, appended after
    // what the list already held.
    for (const auto& where : { juce::File(), folder.file ("absent"), folder.file ("p") })
    {
        std::vector<RomSpec> missing (1);
        missing[0].file = "earlier";
        EXPECT_TRUE (load (where, images.specs, &missing).images.empty());
        EXPECT_EQ (names (missing), "earlier,prog.ic1,hat.ic2,crash.ic3,ride.ic4,old.ic5");
    }

    // A link to the folder is a folder.
    ASSERT_EQ (::symlink (folder.root.getFullPathName().toRawUTF8(),
                          folder.root.getSiblingFile (folder.root.getFileName() + "-link").getFullPathName().toRawUTF8()), 0);
    const auto link = folder.root.getSiblingFile (folder.root.getFileName() + "-link");
    EXPECT_EQ (load (link, images.specs).images.count ("prog.ic1"), 1u);
    link.deleteFile();
}

//==============================================================================
// The folder's place in the settings file.

class RomFolderLocation : public ::testing::Test
{
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }

    static void clear()
    {
        auto file = zorva::settings();
        file->clear();
        file->saveIfNeeded();
    }
    static void put (const juce::String& key, const juce::String& value)
    {
        auto file = zorva::settings();
        file->setValue (key, value);
        file->saveIfNeeded();
    }
    static juce::String get (const juce::String& key) { return zorva::settings()->getValue (key, "(absent)"); }
};

// $XDG_CONFIG_HOME/Zorva/ROMs; ~/.config/Zorva/ROMs when it is unset or relative.
TEST_F (RomFolderLocation, DefaultFolderIsInTheUsersConfigurationFolder)
{
    const char* given = std::getenv ("XDG_CONFIG_HOME");
    const std::string saved = given != nullptr ? given : "";
    ::setenv ("XDG_CONFIG_HOME", (kHome.getFullPathName() + "/conf").toRawUTF8(), 1);
    EXPECT_EQ (zorva::romfolder::defaultLocation().getFullPathName(), kHome.getFullPathName() + "/conf/Zorva/ROMs");
    EXPECT_FALSE (zorva::romfolder::defaultLocation().exists());   // neither tested nor created
    ::setenv ("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ (zorva::romfolder::defaultLocation().getFullPathName(), kHome.getFullPathName() + "/.config/Zorva/ROMs");
    ::unsetenv ("XDG_CONFIG_HOME");
    EXPECT_EQ (zorva::romfolder::defaultLocation().getFullPathName(), kHome.getFullPathName() + "/.config/Zorva/ROMs");
    if (given != nullptr)
        ::setenv ("XDG_CONFIG_HOME", saved.c_str(), 1);
}

TEST_F (RomFolderLocation, AbsolutePaths)
{
    const std::pair<const char*, bool> cases[] = {
        { "/roms", true }, { "~/roms", true }, { "~", true },
        { "roms", false }, { "./roms", false }, { "", false }, { "C:\\roms", false }, { " /roms", false },
    };
    for (const auto& [text, absolute] : cases)
        EXPECT_EQ (zorva::romfolder::isAbsolutePath (text), absolute) << text;
}

TEST_F (RomFolderLocation, MachineSettingThenLastChosenThenDefault)
{
    using zorva::romfolder::location;
    const auto fallback = zorva::romfolder::defaultLocation();
    EXPECT_EQ (location ("m1"), fallback);

    put ("romFolder.m1", "relative/roms");
    EXPECT_EQ (location ("m1"), fallback);
    put ("romFolder", "/last/chosen");
    EXPECT_EQ (location ("m1"), juce::File ("/last/chosen"));
    put ("romFolder.m1", "~/mine");
    EXPECT_EQ (location ("m1"), kHome.getChildFile ("mine"));
    put ("romFolder", "not/absolute");
    EXPECT_EQ (location ("m2"), fallback);
    EXPECT_EQ (zorva::romfolder::lastChosen (*zorva::settings()), fallback);
}

TEST_F (RomFolderLocation, SetAlwaysOverwritesKeepNever)
{
    using namespace zorva::romfolder;
    keepLocation ("m1", juce::File ("/first"));
    keepLocation ("m1", juce::File ("/second"));
    EXPECT_EQ (get ("romFolder.m1"), "/first");
    EXPECT_EQ (get ("romFolder"), "(absent)");

    put ("romFolder.m2", "relative");
    keepLocation ("m2", juce::File ("/other"));
    EXPECT_EQ (get ("romFolder.m2"), "relative");

    setLocation ("m2", juce::File ("/chosen"));
    EXPECT_EQ (get ("romFolder.m2"), "/chosen");
    EXPECT_EQ (get ("romFolder"), "/chosen");
    // m1 keeps its own folder; a machine without one follows the last choice.
    EXPECT_EQ (location ("m1"), juce::File ("/first"));
    EXPECT_EQ (location ("m3"), juce::File ("/chosen"));
}

} // namespace
