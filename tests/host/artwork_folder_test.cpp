// Artwork discovery in a ROM folder: which artwork pack and which place
// pictures are taken from small fixture trees, the size limits, and the blank
// template's removal.
#include "support/rom_folders.h"
#include "machine/do909.h"

namespace {

using zorva::ArtworkSpec;
using zorva::romfolder::ArtworkFound;

// The registered TR-909's artwork: four places, the prefix "pulvex".
ArtworkSpec tr909 (bool places = true, const char* prefix = "pulvex")
{
    // A copy, so that the changes below and in the tests leave the registered machine as it is.
    auto spec = zorva::drivers::do909().artwork;
    if (! places)
        spec.places.clear();
    spec.prefix = prefix;
    return spec;
}

// File contents by kind; each names where it lies, so a test can tell which was taken.
juce::String contents (const juce::String& kind, const juce::String& where)
{
    // The path goes into an XML comment, which leaves the document's marks unchanged but lets a
    // test find out from the bytes which file was taken.
    if (kind == "pack")
        return "<svg xmlns=\"http://www.w3.org/2000/svg\"><g><path id=\"m\" d=\"M0 0L1 1\"/></g><!-- " + where + " --></svg>";
    // The groups have ids but hold nothing to draw, at either depth, so the document parses as SVG
    // and still has no marks.
    if (kind == "empty-groups")
        return "<svg><g id=\"a\"/><g id=\"b\"></g><g><g id=\"c\"/></g><!-- " + where + " --></svg>";
    if (kind == "not-svg")
        return "<html><path id=\"m\" d=\"M0 0L1 1\"/><!-- " + where + " --></html>";
    if (kind == "png")
        return "PNG " + where;        // discovery does not look inside pictures
    if (kind == "zero")
        return {};
    // ADD_FAILURE lets the function go on to return a value; the fatal assertions of GoogleTest
    // work only in functions returning void.
    ADD_FAILURE() << "unknown kind " << kind;
    return {};
}

// One folder tree and what the search must take from it. Loose files and archive entries are given
// by kind, and contents() turns the kind into bytes.
struct Case
{
    const char* title;
    std::vector<std::pair<const char*, const char*>> files;                 // path, kind
    std::vector<std::pair<const char*, std::vector<std::pair<const char*, const char*>>>> archives;
    bool places;
    const char* prefix;
    // For a pack inside an archive this is the archive's path, a slash and the entry's name, as in
    // "DO909.ZIP/logos/marks.svg".
    const char* pack;         // the pack's path; empty: none
    const char* pictures;     // "id=path" per place found, joined by " "
};

// Pack paths compare by character code: 'C' (0x43) comes before 'b' (0x62), and '.' (0x2E) before
// '/' (0x2F), so "artwork/do909.zip/..." beats "artwork/do909/...". Pictures go by source first.
// In the case with all three sources, the model comes from the place folder although the archive
// has one too, the maker from the archive although a prefixed file exists, and only the name is
// left to the prefixed files. Among prefixed files the type outranks the path:
// "0/pulvex-maker.png" sorts first but loses to the SVG in "A".
const Case kCases[] = {
    { "a capital A sorts before a small t",
      { { "do909.svg", "pack" }, { "Art/do909.svg", "pack" } }, {}, true, "pulvex", "Art/do909.svg", "" },
    { "paths compare case-sensitively: C before b",
      { { "b/do909.svg", "pack" }, { "C/do909.svg", "pack" } }, {}, true, "pulvex", "C/do909.svg", "" },
    { "a loose pack sorts before the same pack in an archive",
      { { "do909.svg", "pack" } }, { { "do909.zip", { { "do909.svg", "pack" } } } }, true, "pulvex", "do909.svg", "" },
    { "an archive's only SVG entry, in a folder",
      {}, { { "DO909.ZIP", { { "logos/marks.svg", "pack" } } } }, true, "pulvex", "DO909.ZIP/logos/marks.svg", "" },
    { "two SVG entries and no exact name: nothing",
      {}, { { "DO909.ZIP", { { "a.svg", "pack" }, { "b.svg", "pack" } } } }, true, "pulvex", "", "" },
    { "an exact name wins among SVG entries",
      {}, { { "DO909.ZIP", { { "a.svg", "pack" }, { "x/DO909.SVG", "pack" } } } }, true, "pulvex",
      "DO909.ZIP/x/DO909.SVG", "" },
    { "an archive named otherwise is not opened",
      {}, { { "art.zip", { { "do909.svg", "pack" } } } }, true, "pulvex", "", "" },
    { "a document of empty groups is no pack",
      { { "do909.svg", "empty-groups" }, { "b/do909.svg", "pack" } }, {}, true, "pulvex", "b/do909.svg", "" },
    { "a document whose root is not svg is no pack",
      { { "do909.svg", "not-svg" }, { "c/Do909.SVG", "pack" } }, {}, true, "pulvex", "c/Do909.SVG", "" },
    { "with places, neither the place folder nor the place archive holds the pack",
      { { "artwork/do909/do909.svg", "pack" } }, { { "artwork/do909.zip", { { "do909.svg", "pack" } } } },
      true, "pulvex", "", "" },
    { "without places, both do ('.' sorts before '/')",
      { { "artwork/do909/do909.svg", "pack" } }, { { "artwork/do909.zip", { { "do909.svg", "pack" } } } },
      false, "pulvex", "artwork/do909.zip/do909.svg", "" },
    { "a picture in the place folder, any case",
      { { "artwork/do909/MAKER.PNG", "png" } }, {}, true, "pulvex", "", "maker=artwork/do909/MAKER.PNG" },
    { "SVG before PNG in the place folder",
      { { "artwork/do909/MAKER.PNG", "png" }, { "artwork/do909/maker.svg", "pack" } }, {}, true, "pulvex", "",
      "maker=artwork/do909/maker.svg" },
    { "place folder, then place archive, then prefixed files",
      { { "artwork/do909/model.png", "png" }, { "z/pulvex-model.svg", "pack" }, { "z/pulvex-name.png", "png" },
        { "z/pulvex-maker.svg", "pack" }, { "do909.svg", "pack" } },
      { { "artwork/do909.zip", { { "pics/maker.png", "png" }, { "model.svg", "pack" } } } }, true, "pulvex",
      "do909.svg", "maker=artwork/do909.zip/pics/maker.png model=artwork/do909/model.png name=z/pulvex-name.png" },
    { "prefixed files by full path ignoring case, SVG before PNG",
      { { "b/pulvex-maker.svg", "pack" }, { "A/PULVEX-MAKER.svg", "pack" }, { "0/pulvex-maker.png", "png" },
        { "pulvex-rear_maker.png", "png" } },
      {}, true, "pulvex", "", "maker=A/PULVEX-MAKER.svg rear_maker=pulvex-rear_maker.png" },
    { "with an empty prefix, files elsewhere are not looked for",
      { { "x/maker.png", "png" }, { "x/-maker.png", "png" }, { "x/pulvex-maker.png", "png" } }, {}, true, "", "", "" },
    { "only files directly in the place folder",
      { { "artwork/do909/sub/maker.png", "png" } }, {}, true, "", "", "" },
    { "an empty file or entry yields nothing; the next one is taken",
      { { "artwork/do909/maker.svg", "zero" }, { "artwork/do909/maker.png", "png" } },
      { { "artwork/do909.zip", { { "model.svg", "zero" }, { "a/model.svg", "pack" } } } }, true, "pulvex", "",
      "maker=artwork/do909/maker.png model=artwork/do909.zip/a/model.svg" },
    { "a machine without places has no place pictures",
      { { "artwork/do909/maker.svg", "pack" }, { "pulvex-maker.svg", "pack" } }, {}, false, "pulvex", "", "" },
};

// The pictures are joined in the order found, so comparing this text also checks the order: the
// maker is expected before the model even where the model came from an earlier source.
juce::String picturesOf (const ArtworkFound& found)
{
    juce::StringArray list;
    for (const auto& p : found.places)
        list.add (p.id + "=" + p.path);
    return list.joinIntoString (" ");
}

juce::String textOf (const juce::MemoryBlock& bytes) { return bytes.toString(); }

TEST (ArtworkFolder, PrecedenceRules)
{
    for (const auto& c : kCases)
    {
        SCOPED_TRACE (c.title);
        // Each case gets its own folder, since a file left by another case could win the search.
        folders::TempFolder folder;
        for (const auto& [path, kind] : c.files)
            folder.write (path, contents (kind, path));
        for (const auto& [archive, entries] : c.archives)
        {
            juce::String names;
            for (const auto& [name, kind] : entries)
            {
                // The entry is marked with its path inside the archive, not its path under
                // "stage", because that is the path the search must report.
                folder.write ("stage/" + juce::String (name), contents (kind, juce::String (archive) + "/" + name));
                // All names travel to folder.zip in one string, so each is quoted and set apart by
                // a space.
                names << " '" << name << "'";
            }
            folder.zip (archive, names, "-9", "stage");
            // The staged copies must go before the search. Otherwise "stage/do909.svg" would count
            // as a loose pack and, for example, the case of the archive named otherwise would find
            // one.
            folder.file ("stage").deleteRecursively();
        }

        const auto found = zorva::romfolder::findAllArtwork (folder.root, tr909 (c.places, c.prefix));
        EXPECT_EQ (found.path, juce::String (c.pack));
        // Path and bytes go together: no path means no bytes, and a path means the bytes that
        // carry its mark.
        if (juce::String (c.pack).isEmpty())
            EXPECT_TRUE (found.svg.isEmpty());
        else
            EXPECT_TRUE (textOf (found.svg).contains ("<!-- " + juce::String (c.pack) + " -->")) << textOf (found.svg);
        EXPECT_EQ (picturesOf (found), juce::String (c.pictures));
        for (const auto& p : found.places)
        {
            // A PNG fixture ends with its path, while an SVG fixture has it in a comment, so
            // either form proves that the data belongs to the reported path.
            EXPECT_TRUE (textOf (p.data).endsWith (p.path) || textOf (p.data).contains ("<!-- " + p.path + " -->")) << p.id;
            // A loose picture records its file; one from an archive records none.
            if (p.path.containsIgnoreCase (".zip/"))
                EXPECT_EQ (p.file, juce::File());
            else
                EXPECT_EQ (p.file, folder.file (p.path));
        }
        // No fixture here comes near a size limit, so a report would mean that a file was refused
        // wrongly.
        EXPECT_TRUE (found.tooLarge.isEmpty());
    }
}

// Artwork files over their limit are never read whole: they are reported and
// the search goes on as if they could not be read.
TEST (ArtworkFolder, LargeFilesAreReportedNotRead)
{
    folders::TempFolder folder;
    // The padding alone is as long as the limit, so a document with it is always over. Spaces
    // after the root element are legal XML, which leaves the size as the only reason to refuse the
    // file.
    const auto padding = juce::String::repeatedString (" ", (int) zorva::romfolder::kMaxSvgBytes);
    // "A" sorts before "b", so this pack would win if its size were not checked.
    folder.write ("A/do909.svg", contents ("pack", "A") + padding);
    folder.write ("b/do909.svg", contents ("pack", "b/do909.svg"));
    // The SVG would come before the PNG of the same place; being too large, it has to give way to
    // it.
    folder.write ("artwork/do909/maker.svg", contents ("pack", "big") + padding);
    folder.write ("artwork/do909/maker.png", contents ("png", "artwork/do909/maker.png"));
    // PNG files may be larger than SVG documents.
    folder.write ("artwork/do909/model.png", contents ("png", "big png") + padding);
    // The spaces compress to very little, so the archive stays small and it is the inflated size
    // of the entry that breaks the limit. The PNG entry of the same place is then taken instead.
    folder.write ("stage/name.svg", contents ("pack", "big entry") + padding);
    folder.write ("stage/name.png", contents ("png", "artwork/do909.zip/name.png"));
    folder.zip ("artwork/do909.zip", "name.svg name.png", "-9", "stage");
    folder.file ("stage").deleteRecursively();

    const auto found = zorva::romfolder::findAllArtwork (folder.root, tr909());
    EXPECT_EQ (found.path, "b/do909.svg");
    EXPECT_EQ (picturesOf (found), "maker=artwork/do909/maker.png model=artwork/do909/model.png "
                                   "name=artwork/do909.zip/name.png");
    // The reports follow the search: the pack first, then the place folder, then the place
    // archive, where the entry's name is added to the archive's path.
    EXPECT_EQ (found.tooLarge.joinIntoString (","), "A/do909.svg,artwork/do909/maker.svg,artwork/do909.zip/name.svg");
}

// An archive entry that claims to be small but inflates past the limit is cut
// off at the limit and reported.
TEST (ArtworkFolder, AnEntryLyingAboutItsSizeIsCutOff)
{
    folders::TempFolder folder;
    const auto padding = juce::String::repeatedString (" ", (int) zorva::romfolder::kMaxSvgBytes);
    // The 100 is the size the entry claims. It is far below the limit, so a check of the claimed
    // size alone would let the entry through, and the bytes have to be counted while they inflate.
    folders::writeZip (folder.file ("do909.zip"), { { "do909.svg", folders::bytesOf (contents ("pack", "x") + padding), 100 } });

    const auto found = zorva::romfolder::findAllArtwork (folder.root, tr909());
    // The part read up to the cut is dropped, not handed on as a shortened document.
    EXPECT_TRUE (found.svg.isEmpty());
    EXPECT_EQ (found.tooLarge.joinIntoString (","), "do909.zip/do909.svg");
}

// Artwork archives of 256 MiB or more are not opened either (sparse files).
TEST (ArtworkFolder, HugeArchivesAreReportedNotOpened)
{
    folders::TempFolder folder;
    const auto bytes = folders::bytesOf (contents ("pack", "x"));
    const auto pictureBytes = folders::bytesOf (contents ("png", "artwork/do909.zip/maker.png"));
    // The last argument sets the size of the whole archive. At exactly kMaxArchiveBytes it is
    // already refused, so the limit itself is not an allowed size.
    folders::writeZip (folder.file ("do909.zip"), { { "do909.svg", bytes } }, zorva::romfolder::kMaxArchiveBytes);
    folders::writeZip (folder.file ("artwork/do909.zip"), { { "maker.png", pictureBytes } }, zorva::romfolder::kMaxArchiveBytes);

    auto found = zorva::romfolder::findAllArtwork (folder.root, tr909());
    EXPECT_TRUE (found.svg.isEmpty());
    EXPECT_TRUE (found.places.empty());
    // An archive that is not opened is reported by its own path, without an entry, unlike the
    // entry that was cut off in the test above.
    EXPECT_EQ (found.tooLarge.joinIntoString (","), "do909.zip,artwork/do909.zip");

    // One byte less and both are read.
    folders::writeZip (folder.file ("do909.zip"), { { "do909.svg", bytes } }, zorva::romfolder::kMaxArchiveBytes - 1);
    folders::writeZip (folder.file ("artwork/do909.zip"), { { "maker.png", pictureBytes } }, zorva::romfolder::kMaxArchiveBytes - 1);
    found = zorva::romfolder::findAllArtwork (folder.root, tr909());
    EXPECT_EQ (found.path, "do909.zip/do909.svg");
    EXPECT_EQ (picturesOf (found), "maker=artwork/do909.zip/maker.png");
    EXPECT_TRUE (found.tooLarge.isEmpty());
}

TEST (ArtworkFolder, NoFolderNoArtwork)
{
    folders::TempFolder folder;
    folder.write ("file", juce::String ("x"));
    // An empty File, a path that does not exist and a path that is a plain file must each give an
    // empty result and not an error.
    for (const auto& where : { juce::File(), folder.file ("absent"), folder.file ("file") })
    {
        const auto found = zorva::romfolder::findAllArtwork (where, tr909());
        EXPECT_TRUE (found.svg.isEmpty() && found.path.isEmpty() && found.places.empty());
    }
    // A machine without artwork looks for no pack.
    folder.write ("do909.svg", contents ("pack", "do909.svg"));
    auto none = tr909 (false);
    // With the places cleared and no file name there is nothing to look for, even though a valid
    // do909.svg lies in the folder.
    none.file = {};
    EXPECT_TRUE (zorva::romfolder::findAllArtwork (folder.root, none).path.isEmpty());
}

TEST (ArtworkFolder, PlaceNames)
{
    // This folder need not exist, since the functions tested here only put names together.
    const juce::File rom ("/r");
    EXPECT_EQ (zorva::romfolder::placeFolder (rom, tr909()).getFullPathName(), "/r/artwork/do909");
    auto noDot = tr909();
    noDot.file = "panel";
    EXPECT_EQ (zorva::romfolder::placeFolder (rom, noDot).getFullPathName(), "/r/artwork/panel");
    auto dots = tr909();
    dots.file = "my.panel.svg";
    // Only the last extension is dropped: "my.panel.svg" becomes "my.panel", and "panel" above,
    // which has none, stays whole.
    EXPECT_EQ (zorva::romfolder::placeFolder (rom, dots).getFullPathName(), "/r/artwork/my.panel");
    EXPECT_EQ (zorva::romfolder::placeFileName (tr909(), "maker"), "pulvex-maker");
    // Without a prefix the hyphen goes too, giving "maker" and not "-maker".
    EXPECT_EQ (zorva::romfolder::placeFileName (tr909 (true, ""), "maker"), "maker");
}

TEST (ArtworkFolder, HasMarks)
{
    // A mark is an element with a non-empty id that is either a shape, at any depth, or a group
    // with content. Text counts as content, but blanks alone do not, and an id on the root is no
    // mark. The root may be "SVG" in capitals when it has no namespace prefix, but "x:SVG" is
    // refused, and a group written "G" does not count.
    const std::pair<const char*, bool> cases[] = {
        { "<svg><path id=\"a\" d=\"M0 0L1 1\"/></svg>", true },
        { "<SVG><rect id=\"a\"/></SVG>", true },
        { "<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\"><svg:g id=\"a\"><svg:rect/></svg:g></svg:svg>", true },
        { "<x:SVG xmlns:x=\"u\"><rect id=\"a\"/></x:SVG>", false },
        { "<svg><g><g><rect id=\"deep\"/></g></g></svg>", true },
        { "<svg><g id=\"a\">text</g></svg>", true },
        { "<svg id=\"root\"><rect/></svg>", false },
        { "<svg><g id=\"a\"></g><g id=\"b\">  </g><rect id=\"\"/></svg>", false },
        { "<svg><G id=\"a\"/></svg>", false },
        { "<html><rect id=\"a\"/></html>", false },
        { "not xml at all", false },
        { "", false },
    };
    for (const auto& [text, marks] : cases)
    {
        // The length leaves out the terminating zero, so the empty text gives a block of no bytes.
        juce::MemoryBlock bytes (text, std::strlen (text));
        EXPECT_EQ (zorva::romfolder::hasMarks (bytes), marks) << text;
    }
}

TEST (ArtworkFolder, AddArtworkStoresUnderTheFactorysNames)
{
    const auto spec = tr909();
    zorva::RomSet roms;
    roms.images["prog"] = folders::randomBytes (4, 1);
    roms.files["prog"] = juce::File ("/r/prog");

    // An empty result must add no keys, or an empty image would stand where there is no artwork.
    zorva::romfolder::addArtwork (roms, spec, {});
    EXPECT_EQ (roms.images.size(), 1u);
    EXPECT_EQ (roms.files.size(), 1u);

    // An image already stored under a place's key, to show that the found picture replaces it.
    roms.images["artwork/maker"] = folders::randomBytes (4, 2);
    ArtworkFound found;
    found.svg = folders::randomBytes (8, 3);
    found.path = "do909.svg";
    found.places.push_back ({ "maker", folders::randomBytes (8, 4), "artwork/do909/maker.svg", juce::File ("/r/x") });
    found.places.push_back ({ "name", folders::randomBytes (8, 5), "artwork/do909.zip/name.png", {} });
    zorva::romfolder::addArtwork (roms, spec, found);
    // The pack is stored under the file name in the spec and each picture under "artwork/" and its
    // place id, whatever path it was found at: "artwork/do909/maker.svg" becomes "artwork/maker".
    EXPECT_EQ (roms.images.at ("do909.svg"), found.svg);
    EXPECT_EQ (roms.images.at ("artwork/maker"), found.places[0].data);
    EXPECT_EQ (roms.images.at ("artwork/name"), found.places[1].data);
    // The four are "prog", the pack and the two places; the maker's key was there before and is
    // not counted twice.
    EXPECT_EQ (roms.images.size(), 4u);
    // The keys must be present with an empty File, even for the maker, which was found with a file
    // of its own; at() would throw if a key were absent.
    for (const char* key : { "do909.svg", "artwork/maker", "artwork/name" })
        EXPECT_EQ (roms.files.at (key), juce::File()) << key;
    EXPECT_EQ (roms.files.at ("prog"), juce::File ("/r/prog"));
}

TEST (ArtworkFolder, RemoveBlankArtworkDeletesOnlyTheUntouchedTemplateAtTheTop)
{
    const auto spec = tr909();
    const juce::String blank (spec.templateText);
    folders::TempFolder folder;

    // The same blank text one folder down, which must survive because only the top of the folder
    // is cleared.
    folder.write ("sub/do909.svg", blank);
    folder.write ("do909.svg", blank);
    zorva::romfolder::removeBlankArtwork (folder.root, spec);
    EXPECT_FALSE (folder.file ("do909.svg").exists());
    EXPECT_TRUE (folder.file ("sub/do909.svg").exists());

    auto changed = blank;
    // One digit changes, "486mm" to "586mm", and the length stays the same, so comparing sizes
    // would not be enough to notice the edit.
    changed = changed.replaceSection (changed.indexOf ("486mm"), 1, "5");
    // The file is compared byte for byte: other line ends or a single added space already make it
    // the user's own, and it is kept.
    for (const auto& kept : { changed, blank.replace ("\n", "\r\n"), blank + " " })
    {
        folder.write ("do909.svg", kept);
        zorva::romfolder::removeBlankArtwork (folder.root, spec);
        EXPECT_TRUE (folder.file ("do909.svg").exists());
    }

    // A template given with CR-LF line ends still matches a file written with line feeds.
    auto crlf = spec;
    // The text is held in a named variable because toRawUTF8() points into the string's own
    // storage, which has to live until the call below is done.
    const auto crlfText = blank.replace ("\n", "\r\n");
    crlf.templateText = crlfText.toRawUTF8();
    folder.write ("do909.svg", blank);
    zorva::romfolder::removeBlankArtwork (folder.root, crlf);
    EXPECT_FALSE (folder.file ("do909.svg").exists());

    // A folder of that name, or a machine without a template, is left alone.
    folder.file ("do909.svg").createDirectory();
    zorva::romfolder::removeBlankArtwork (folder.root, spec);
    EXPECT_TRUE (folder.file ("do909.svg").isDirectory());
    // The directory has to go first, since a file of the same name is written next.
    folder.file ("do909.svg").deleteRecursively();
    auto noTemplate = spec;
    // With no template there is nothing to compare with, so even a file equal to the blank text
    // stays.
    noTemplate.templateText = nullptr;
    folder.write ("do909.svg", blank);
    zorva::romfolder::removeBlankArtwork (folder.root, noTemplate);
    EXPECT_TRUE (folder.file ("do909.svg").exists());
}

} // namespace
