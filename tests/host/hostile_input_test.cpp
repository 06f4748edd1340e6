// Hostile inputs from outside, each at its bound and one past it: the checks
// of outside XML and JSON, artwork read from a chosen file and found by the
// folder walk, the settings file, update replies, ZIP entry names, FIFOs in
// the ROM folder and links. A refusal is clean (the reader returns, nothing
// else is lost); a hang would show as the test's time-out.
#include "support/rom_folders.h"

#include "host/Artwork.h"
#include "host/Checked.h"
#include "host/Links.h"
#include "host/Settings.h"
#include "host/Updates.h"
#include "machine/do909.h"

#include <sys/stat.h>

namespace {

using folders::bytesOf;
namespace checked = zorva::checked;

// The text `times` over (built as a std::string: the framework's own
// repetition grows its buffer a few bytes at a time).
juce::String repeated (const juce::String& text, int times)
{
    std::string s;
    const auto piece = text.toStdString();
    s.reserve (piece.size() * (size_t) times);
    for (int i = 0; i < times; ++i)
        s += piece;
    return juce::String::fromUTF8 (s.data(), (int) s.size());
}

// An SVG document whose root holds `groups` nested <g> around one path: the
// document is groups + 2 elements deep.
juce::String nestedSvg (int groups)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\">" + repeated ("<g>", groups)
           + "<path id=\"m\" d=\"M0 0L10 0L10 10Z\"/>" + repeated ("</g>", groups) + "</svg>";
}

juce::MemoryBlock raw (const char* bytes)
{
    return { bytes, std::strlen (bytes) };
}

bool xmlPasses (const juce::MemoryBlock& b) { return checked::xmlProblem (b.getData(), b.getSize()).isEmpty(); }
bool jsonPasses (const juce::MemoryBlock& b) { return checked::jsonProblem (b.getData(), b.getSize()).isEmpty(); }

struct Hostile : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juceInit;
};

//==============================================================================
TEST_F (Hostile, TheCheckOfOutsideXml)
{
    struct Case { const char* what; juce::MemoryBlock bytes; bool passes; };
    const Case cases[] {
        { "plain document", bytesOf ("<a x=\"1\">t&amp;&#x41;<![CDATA[<c>]]><!-- n --></a>"), true },
        { "declaration first", bytesOf ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>"), true },
        { "256 deep", bytesOf (repeated ("<a>", 256) + repeated ("</a>", 256)), true },
        { "257 deep", bytesOf (repeated ("<a>", 257) + repeated ("</a>", 257)), false },
        { "processing instruction then text", bytesOf ("<svg><?x?>a</svg>"), false },
        { "processing instruction after the declaration", bytesOf ("<?xml version=\"1.0\"?><?x?><a/>"), false },
        { "document type", bytesOf ("<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>"), false },
        { "unknown entity", bytesOf ("<a>&e;</a>"), false },
        { "not well formed", bytesOf ("<a><b></a>"), false },
        { "empty", {}, false },
        { "zero byte", juce::MemoryBlock ("<a>\0</a>", 8), false },
        { "four-byte character", raw ("<a>\xf0\x9f\x8e\xb9</a>"), true },
        { "invalid UTF-8", raw ("<a>\xc3(</a>"), false },
        { "truncated sequence at the end", raw ("<a/>\xe2\x82"), false },
        { "overlong", raw ("<a>\xc0\xaf</a>"), false },
        { "surrogate", raw ("<a>\xed\xa0\x80</a>"), false },
        { "above U+10FFFF", raw ("<a>\xf4\x90\x80\x80</a>"), false },
        { "Latin-1 declared", raw ("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe9</a>"), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (xmlPasses (c.bytes), c.passes) << c.what << ": " << checked::xmlProblem (c.bytes.getData(), c.bytes.getSize());

    // Only what passes reaches the framework's parser.
    EXPECT_EQ (checked::parseXml (bytesOf ("<svg><?x?>a</svg>")), nullptr);
    ASSERT_NE (checked::parseXml (bytesOf ("<a b=\"c\"/>")), nullptr);
}

TEST_F (Hostile, TheCheckOfOutsideJson)
{
    struct Case { const char* what; juce::MemoryBlock bytes; bool passes; };
    const Case cases[] {
        { "object", bytesOf (" {\"a\": [1, -2.5e3, true, false, null, \"\\u00e9\\n\"], \"b\": {}} "), true },
        { "byte-order mark", raw ("\xef\xbb\xbf{}"), true },
        { "64 deep", bytesOf (repeated ("[", 64) + repeated ("]", 64)), true },
        { "65 deep", bytesOf (repeated ("[", 65) + repeated ("]", 65)), false },
        { "65,536 [", bytesOf (repeated ("[", 65536)), false },
        { "18-digit integer", bytesOf ("[123456789012345678]"), true },
        { "19-digit integer", bytesOf ("[1234567890123456789]"), false },
        { "19 digits before a fraction", bytesOf ("[1234567890123456789.5]"), false },
        { "4-digit exponent", bytesOf ("[9.4e4000, 1E-0308]"), true },
        { "5-digit exponent", bytesOf ("[9.4e40000]"), false },
        { "16-digit exponent", bytesOf ("[9.4e4000004000000]"), false },
        { "single quotes", bytesOf ("{'a': 1}"), false },
        { "trailing comma", bytesOf ("[1,]"), false },
        { "text after the value", bytesOf ("{} x"), false },
        { "unfinished string", bytesOf ("[\"abc"), false },
        { "control character in a string", juce::MemoryBlock ("[\"a\tb\"]", 7), false },
        { "bad escape", bytesOf ("[\"\\q\"]"), false },
        { "invalid UTF-8 in a string", raw ("[\"\xc3(\"]"), false },
        { "leading zero", bytesOf ("[01]"), false },
        { "empty", {}, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (jsonPasses (c.bytes), c.passes) << c.what << ": " << checked::jsonProblem (c.bytes.getData(), c.bytes.getSize());

    EXPECT_TRUE (checked::jsonProblem ("[1]", 3, true).isNotEmpty()) << "an object was asked for";
    EXPECT_TRUE (checked::parseJson (juce::String (repeated ("[", 65536))).isVoid());
    EXPECT_EQ ((int) checked::parseJson (juce::String ("{\"a\": 3}"))["a"], 3);
}

//==============================================================================
// Artwork from a chosen file: the pack reader and the picture reader.

TEST_F (Hostile, ArtworkDocumentsAtTheirBounds)
{
    // 254 groups: 256 elements deep with the root and the path.
    EXPECT_EQ (zorva::Artwork::parse (std::make_unique<juce::MemoryBlock> (bytesOf (nestedSvg (254))).get()).marks.size(), 1u);
    EXPECT_NE (zorva::Picture::load (bytesOf (nestedSvg (254))), nullptr);

    for (const auto& text : { nestedSvg (255), nestedSvg (40000), juce::String ("<svg><?x?>a</svg>") })
    {
        const auto bytes = bytesOf (text);
        EXPECT_TRUE (zorva::Artwork::parse (&bytes).marks.empty()) << text.length();
        EXPECT_EQ (zorva::Picture::load (bytes), nullptr) << text.length();
        EXPECT_FALSE (zorva::romfolder::hasMarks (bytes)) << text.length();
    }

    // Path data ending where the framework's reader steps past the end (the
    // sanitizer build sees the over-read); the path itself is unchanged.
    for (const char* d : { "M0 0L10 0L10 10h", "M0 0L10 0L10 10v ", "M0 0L10 0L10 10Zh  " })
    {
        const auto bytes = bytesOf ("<svg><path id=\"m\" d=\"" + juce::String (d) + "\"/></svg>");
        const auto marks = zorva::Artwork::parse (&bytes).marks;
        ASSERT_EQ (marks.size(), 1u) << d;
        EXPECT_EQ (marks[0].outline.getBounds(), juce::Rectangle<float> (0, 0, 10, 10)) << d;
    }

    // A number whose exponent the framework's reader would overflow.
    EXPECT_NE (zorva::Picture::load (bytesOf ("<svg><path d=\"M0 0L1e1 0L1e-0038 9E+0001Z\"/></svg>")), nullptr);
    EXPECT_EQ (zorva::Picture::load (bytesOf ("<svg><path d=\"M0 0L1 0L1 1e99999999999Z\"/></svg>")), nullptr);

    // Coordinates past the range of floats once transformed: nothing to measure.
    EXPECT_EQ (zorva::Picture::load (bytesOf ("<svg><g transform=\"scale(1e30)\"><path d=\"M0 0L3e38 0L3e38 3e38Z\"/></g></svg>")), nullptr);

    const auto invalid = raw ("<svg><path id=\"\xc3(\" d=\"M0 0L1 1\"/></svg>");
    EXPECT_TRUE (zorva::Artwork::parse (&invalid).marks.empty());
}

// A w × h red PNG as a data link; `damageEnd` spoils the checksum of its last
// chunk, after the pixels.
juce::String pngDataLink (int w, int h, bool damageEnd = false)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    image.clear (image.getBounds(), juce::Colours::red);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    juce::MemoryBlock png (out.getData(), out.getDataSize());
    if (damageEnd)
        png[png.getSize() - 1] ^= 1;
    return "data:image/png;base64," + juce::Base64::toBase64 (png.getData(), png.getSize());
}

// Whether the picture of an SVG holding one embedded 2 × 2 PNG, declared w × h,
// keeps the image.
bool keepsImage (const juce::String& width, const juce::String& height)
{
    const auto svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
                     "<image width=\"" + width + "\" height=\"" + height + "\" xlink:href=\"" + pngDataLink (2, 2) + "\"/></svg>";
    return zorva::Picture::load (bytesOf (svg)) != nullptr;
}

TEST_F (Hostile, DeclaredImageSizesStayWithinThePngLimits)
{
    EXPECT_TRUE (keepsImage ("8192", "1"));
    EXPECT_TRUE (keepsImage ("1", "8192"));
    EXPECT_FALSE (keepsImage ("8193", "1"));
    EXPECT_FALSE (keepsImage ("1", "8193"));
    EXPECT_FALSE (keepsImage ("30000", "30000"));
    EXPECT_FALSE (keepsImage ("0.5", "4"));
    EXPECT_FALSE (keepsImage ("-4", "4"));
    EXPECT_FALSE (keepsImage ("1e39", "4"));
}

TEST_F (Hostile, AnEmbeddedPngDamagedAfterItsPixelsNeverReachesTheFrameworksDecoder)
{
    // The framework's decoder crashes on it; ours reads the pixels.
    const auto svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
                     "<image width=\"20\" height=\"10\" xlink:href=\"" + pngDataLink (2, 2, true) + "\"/></svg>";
    const auto picture = zorva::Picture::load (bytesOf (svg));
    ASSERT_NE (picture, nullptr);
    EXPECT_NEAR (picture->getArea().getWidth(), 20.0f, 0.5f);
}

TEST_F (Hostile, ReferencesThatLoopOrMultiplyAreDropped)
{
    const juce::String head = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">";
    const juce::String box = "<path id=\"p\" d=\"M0 0L10 0L10 10Z\"/>";
    const juce::StringArray loops {
        head + "<g id=\"a\">" + box + "<use xlink:href=\"#a\"/></g></svg>",
        head + "<g id=\"a\">" + box + "<use xlink:href=\"#b\"/></g><g id=\"b\"><use xlink:href=\"#a\"/></g></svg>",
        head + "<defs id=\"a\"/><g id=\"a\">" + box + "<use xlink:href=\"#a\"/></g></svg>",
        head + "<clipPath id=\"c\"><rect width=\"5\" height=\"5\" clip-path=\"url(#c)\"/></clipPath>"
             + "<g clip-path=\"url(#c)\">" + box + "</g></svg>",
        // Each level copies the one below ten times: 10^6 copies of the box.
        head + "<g id=\"l0\">" + box + "</g>"
             + [] { juce::String s; for (int l = 1; l <= 6; ++l) { s << "<g id=\"l" << l << "\">"; for (int k = 0; k < 10; ++k) s << "<use xlink:href=\"#l" << (l - 1) << "\"/>"; s << "</g>"; } return s; }()
             + "</svg>",
    };
    for (const auto& svg : loops)
    {
        const auto bytes = bytesOf (svg);
        EXPECT_NE (zorva::Picture::load (bytes), nullptr) << svg;
        EXPECT_FALSE (zorva::Artwork::parse (&bytes).marks.empty()) << svg;
    }

    // A plain reference to a shape still draws it.
    const auto used = bytesOf (head + "<defs>" + box + "</defs><use id=\"u\" xlink:href=\"#p\"/></svg>");
    EXPECT_FALSE (zorva::Artwork::parse (&used).marks.empty());
}

//==============================================================================
// The folder walk: artwork and ROMs found in the ROM folder.

zorva::ArtworkSpec tr909Artwork()
{
    auto spec = zorva::drivers::do909().artwork;
    spec.prefix = "pulvex";
    return spec;
}

TEST_F (Hostile, TheFolderWalkPassesOverWhatItMustNotOpen)
{
    folders::TempFolder folder;
    const auto spec = tr909Artwork();

    // FIFOs named like the pack, a place picture, a prefixed picture, an
    // archive and the settings-free ROM table's sizes: opening any would block.
    for (const char* name : { "do909.svg", "artwork/do909/maker.svg", "pulvex-model.png", "do909.zip",
                              "artwork/do909.zip", "sub/x.zip" })
    {
        folder.file (name).getParentDirectory().createDirectory();
        ASSERT_EQ (::mkfifo (folder.file (name).getFullPathName().toRawUTF8(), 0600), 0) << name;
    }
    // A deep document and a hanging one beside them, where the pack search looks.
    folder.write ("a/do909.svg", nestedSvg (40000));
    folder.write ("b/do909.svg", juce::String ("<svg><?x?>a</svg>"));
    folder.write ("c/do909.svg", nestedSvg (254));

    const auto found = zorva::romfolder::findAllArtwork (folder.root, spec);
    EXPECT_EQ (found.path, "c/do909.svg");
    EXPECT_TRUE (found.places.empty());

    const auto rom = folders::randomBytes (64, 7);
    folder.write ("roms/r.bin", rom);
    std::vector<zorva::RomSpec> missing;
    const auto roms = zorva::romfolder::load (folder.root, { folders::specFor ("r.bin", rom), folders::specFor ("gone", folders::randomBytes (0, 1)) }, &missing);
    EXPECT_EQ (roms.images.count ("r.bin"), 1u);
    EXPECT_EQ (missing.size(), 1u);
    zorva::romfolder::removeBlankArtwork (folder.root, spec);   // the FIFO at the top is no template
    EXPECT_TRUE (folder.file ("do909.svg").exists());
}

TEST_F (Hostile, ArchiveEntriesWithInvalidNamesArePassedOver)
{
    folders::TempFolder folder;
    const auto pack = bytesOf ("<svg><path id=\"m\" d=\"M0 0L1 1\"/></svg>");
    const auto rom = folders::randomBytes (96, 3);

    folders::ZipEntry badPack { {}, pack }, goodPack { juce::String::fromUTF8 ("marks/\xf0\x9f\x8e\xb9.svg"), pack };
    badPack.rawName = "\xc3(.svg";
    folders::ZipEntry badRom { {}, rom }, truncated { {}, rom };
    badRom.rawName = "roms/\xff\xfe";
    truncated.rawName = "roms/x\xe2\x82";

    // One SVG entry with a valid name: it is offered, the invalid one never looked at.
    folders::writeZip (folder.file ("do909.zip"), { badPack, goodPack });
    const auto found = zorva::romfolder::findAllArtwork (folder.root, tr909Artwork());
    EXPECT_TRUE (found.path.endsWith (".svg")) << found.path;
    EXPECT_TRUE (found.path.startsWith ("do909.zip/marks/"));

    // A ROM inside an entry whose name is not UTF-8 is not found.
    folders::writeZip (folder.file ("set.zip"), { badRom, truncated });
    std::vector<zorva::RomSpec> missing;
    zorva::romfolder::load (folder.root, { folders::specFor ("r.bin", rom) }, &missing);
    EXPECT_EQ (missing.size(), 1u);

    // The same bytes under a valid name are.
    folders::ZipEntry goodRom { juce::String::fromUTF8 ("roms/\xc3\xa9.bin"), rom };
    folders::writeZip (folder.file ("set.zip"), { badRom, goodRom });
    missing.clear();
    const auto roms = zorva::romfolder::load (folder.root, { folders::specFor ("r.bin", rom) }, &missing);
    EXPECT_TRUE (missing.empty());
    EXPECT_TRUE (roms.files.at ("r.bin").getFullPathName().endsWith (juce::String::fromUTF8 ("set.zip/roms/\xc3\xa9.bin")));
}

//==============================================================================
// The settings file.

struct HostileSettings : Hostile
{
    void SetUp() override { zorva::settingsFolder().deleteRecursively(); }
    void TearDown() override { zorva::settingsFolder().deleteRecursively(); }

    static void write (const juce::MemoryBlock& bytes)
    {
        ASSERT_TRUE (zorva::settingsFolder().createDirectory());
        ASSERT_TRUE (zorva::settingsFile().replaceWithData (bytes.getData(), bytes.getSize()));
    }

    static juce::File aside() { return zorva::settingsFile().getSiblingFile ("Zorva.settings.refused"); }
};

juce::MemoryBlock propertiesNested (int depth)
{
    // PROPERTIES, VALUE and depth - 2 elements inside the value.
    return bytesOf ("<PROPERTIES><VALUE name=\"romFolder\" val=\"/roms\"/><VALUE name=\"x\">"
                    + repeated ("<a>", depth - 2) + repeated ("</a>", depth - 2) + "</VALUE></PROPERTIES>");
}

TEST_F (HostileSettings, AFileAtTheBoundIsRead)
{
    write (propertiesNested (256));
    EXPECT_EQ (zorva::settings()->getValue ("romFolder"), "/roms");
    EXPECT_FALSE (aside().exists());

    // A value that is XML passing the checks is kept, and saved again.
    write (bytesOf ("<PROPERTIES><VALUE name=\"x\" val=\"&lt;a b=&quot;1&quot;/&gt;\"/></PROPERTIES>"));
    {
        auto s = zorva::settings();
        EXPECT_TRUE (s->getValue ("x").contains ("<a"));
        s->setValue ("y", "1");
    }
    EXPECT_FALSE (aside().exists());
    EXPECT_EQ (zorva::settings()->getValue ("y"), "1");
}

TEST_F (HostileSettings, ARefusedFileIsKeptAsideAndAFreshOneStarted)
{
    struct Case { const char* what; juce::MemoryBlock bytes; };
    const Case cases[] {
        { "257 deep", propertiesNested (257) },
        { "200,000 deep", bytesOf ("<PROPERTIES>" + repeated ("<a>", 200000) + "</PROPERTIES>") },
        { "processing instruction", bytesOf ("<PROPERTIES><?x?>a</PROPERTIES>") },
        { "invalid UTF-8", raw ("<PROPERTIES><VALUE name=\"romFolder\" val=\"/r\xc3(\"/></PROPERTIES>") },
        { "the framework's binary form", raw ("PROP\x01\x00\x00\x00") },
        { "a value beginning with 19 digits", bytesOf ("<PROPERTIES><VALUE name=\"updateCheck\" val=\"1234567890123456789\"/></PROPERTIES>") },
        // Parsed again as XML when the file is saved.
        { "a value that is refused XML", bytesOf ("<PROPERTIES><VALUE name=\"romFolder\" val=\"/r\"/>"
                                                  "<VALUE name=\"x\" val=\" &lt;a&gt;&lt;?x?&gt;b&lt;/a&gt;\"/></PROPERTIES>") },
        { "one byte over the size limit", bytesOf ("<PROPERTIES>" + repeated (" ", (int) zorva::kMaxSettingsBytes - 24) + "</PROPERTIES>") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        zorva::settingsFolder().deleteRecursively();
        write (c.bytes);
        ::testing::internal::CaptureStderr();
        {
            auto s = zorva::settings();
            EXPECT_FALSE (s->containsKey ("romFolder"));
            s->setValue ("stateFile", "/new");
        }
        const auto message = ::testing::internal::GetCapturedStderr();
        EXPECT_NE (message.find ("Zorva.settings.refused"), std::string::npos) << message;
        EXPECT_NE (message.find ("ROM folders you chose"), std::string::npos) << message;

        // Kept aside unchanged; the fresh file holds the new key only.
        juce::MemoryBlock kept;
        ASSERT_TRUE (aside().loadFileAsData (kept));
        EXPECT_EQ (kept, c.bytes);
        EXPECT_EQ (zorva::settings()->getValue ("stateFile"), "/new");
    }

    // At the size limit the file is read.
    zorva::settingsFolder().deleteRecursively();
    const auto atLimit = bytesOf ("<PROPERTIES>" + repeated (" ", (int) zorva::kMaxSettingsBytes - 25)
                                  + "</PROPERTIES>");
    ASSERT_EQ ((juce::int64) atLimit.getSize(), zorva::kMaxSettingsBytes);
    write (atLimit);
    EXPECT_TRUE (zorva::settings()->getAllProperties().size() == 0);
    EXPECT_FALSE (aside().exists());
}

TEST_F (HostileSettings, AFifoInPlaceOfTheFileIsMovedAsideUnopened)
{
    ASSERT_TRUE (zorva::settingsFolder().createDirectory());
    ASSERT_EQ (::mkfifo (zorva::settingsFile().getFullPathName().toRawUTF8(), 0600), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE (zorva::romPromptAnswered ("do909"));
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE (aside().exists());
    zorva::setRomPromptAnswered ("do909", true);
    EXPECT_TRUE (zorva::romPromptAnswered ("do909"));
}

//==============================================================================
// Update replies kept in the settings file.

TEST_F (HostileSettings, StoredRepliesAtTheirBounds)
{
    const juce::String deep64 = "{\"version\": \"0.3.0\", \"x\": " + repeated ("[", 63) + repeated ("]", 63) + "}";
    const juce::String deep65 = "{\"version\": \"0.3.0\", \"x\": " + repeated ("[", 64) + repeated ("]", 64) + "}";
    EXPECT_EQ (zorva::updates::releaseOf (deep64, "", "").version, "0.3.0");
    EXPECT_TRUE (zorva::updates::releaseOf (deep65, "", "").version.isEmpty());
    EXPECT_TRUE (zorva::updates::releaseOf (repeated ("[", 65536), "", "").version.isEmpty());

    zorva::updates::Checker::store (repeated ("[", 65536));
    EXPECT_TRUE (zorva::updates::newer().version.isEmpty());
    zorva::updates::Checker::store (deep65.replace ("0.3.0", "9.0"));
    EXPECT_TRUE (zorva::updates::newer().version.isEmpty());
    zorva::updates::Checker::store (deep64.replace ("0.3.0", "9.0"));
    EXPECT_EQ (zorva::updates::newer().version, "9.0");
}

//==============================================================================
TEST_F (Hostile, LinksAreAsciiOnly)
{
    const juce::String base = "https://example.org/";
    EXPECT_TRUE (zorva::isSafeLink (base + "~a-b_c.d"));
    EXPECT_FALSE (zorva::isSafeLink (base + juce::String::charToString (0x202e) + juce::String::charToString (0x2028)));
    EXPECT_FALSE (zorva::isSafeLink (base + juce::String::charToString (0x7f)));
    EXPECT_FALSE (zorva::isSafeLink (base + juce::String::charToString (0x12e)));   // low byte "."
    EXPECT_FALSE (zorva::isSafeLink (base + juce::String::charToString (0x10f2f)));  // low byte "/"
    EXPECT_TRUE (zorva::isSafeLink ("https://example.org/" + juce::String::repeatedString ("a", 2048 - 20)));
    EXPECT_FALSE (zorva::isSafeLink ("https://example.org/" + juce::String::repeatedString ("a", 2048 - 19)));
}

} // namespace
