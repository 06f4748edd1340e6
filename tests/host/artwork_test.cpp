// Brand marks and pictures: marks from an artwork pack, PNG limits, cropping
// and the chain of halved copies, the visible area of an SVG picture, where
// drawWithin puts the pixels, and how place pictures replace pack marks.
#include "support/rom_folders.h"
#include "host/Artwork.h"

namespace {

using folders::bytesOf;
using zorva::Artwork;
using zorva::Picture;

// A failed write is recorded with EXPECT_TRUE and does not stop the test, so the caller then gets
// whatever was written, possibly an empty block.
juce::MemoryBlock pngOf (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat png;
    EXPECT_TRUE (png.writeImageToStream (image, out));
    return out.getMemoryBlock();
}

// A w × h PNG, transparent but for an opaque block (the whole image by default).
juce::MemoryBlock pngWithBlock (int w, int h, juce::Rectangle<int> block = {})
{
    // The last argument clears the pixels, so whatever lies outside the block has alpha 0 and
    // counts as margin.
    juce::Image image (juce::Image::ARGB, w, h, true);
    // The default rectangle has no size and so stands for the whole image. An empty block can
    // therefore not be used to ask for a fully transparent PNG.
    if (block.isEmpty())
        block = image.getBounds();
    image.clear (block, juce::Colours::red);
    return pngOf (image);
}

// Both strings go into the markup unescaped, so callers must pass well-formed XML. Only the
// default namespace is declared here; a body that uses xlink has to bring that declaration in its
// attributes.
juce::String svgDoc (const juce::String& attributes, const juce::String& body)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" " + attributes + ">" + body + "</svg>";
}

// The ids keep the order of the marks, so comparing the list also checks document order and which
// mark comes last.
juce::StringArray idsOf (const Artwork& a)
{
    juce::StringArray ids;
    for (const auto& m : a.marks)
        ids.add (m.id);
    return ids;
}

// Compares position and size one by one, so a failure shows which of them is off, and prints the
// whole actual rectangle with it.
void expectNear (juce::Rectangle<float> actual, juce::Rectangle<float> expected, float tolerance)
{
    EXPECT_NEAR (actual.getX(), expected.getX(), tolerance) << actual.toString();
    EXPECT_NEAR (actual.getY(), expected.getY(), tolerance) << actual.toString();
    EXPECT_NEAR (actual.getWidth(), expected.getWidth(), tolerance) << actual.toString();
    EXPECT_NEAR (actual.getHeight(), expected.getHeight(), tolerance) << actual.toString();
}

class ArtworkTest : public ::testing::Test
{
protected:
    // JUCE runs for as long as the fixture lives. The test body's locals are destroyed before the
    // fixture, so pictures, images and graphics contexts are gone when JUCE shuts down.
    juce::ScopedJuceInitialiser_GUI juceInit;
};

//==============================================================================
// PNG pictures

TEST_F (ArtworkTest, PngSideLimitsFromTheHeader)
{
    // The side limit is inclusive: 8192 passes and 8193 does not. One pixel of height keeps these
    // images small in memory.
    EXPECT_NE (Picture::load (pngWithBlock (8192, 1)), nullptr);
    EXPECT_EQ (Picture::load (pngWithBlock (8193, 1)), nullptr);

    auto zeroHigh = pngWithBlock (4, 4);
    // A PNG begins with an 8-byte signature, then 4 bytes of chunk length and 4 of chunk type,
    // which puts the width at byte 16 and the height at byte 20, both big-endian. A height of 4
    // sits wholly in the last byte, so clearing byte 23 makes it 0.
    static_cast<char*> (zeroHigh.getData())[20 + 3] = 0; // height 0 in the header chunk
    EXPECT_EQ (Picture::load (zeroHigh), nullptr);

    // A header that promises 65536 × 65536 is refused before decoding.
    auto huge = pngWithBlock (4, 4);
    // Width and height each become the bytes 0, 1, 0, 0, which read big-endian are 1 × 65536.
    for (size_t offset : { (size_t) 16, (size_t) 20 })
    {
        auto* p = static_cast<unsigned char*> (huge.getData()) + offset;
        p[0] = 0; p[1] = 1; p[2] = 0; p[3] = 0;
    }
    EXPECT_EQ (Picture::load (huge), nullptr);

    // Signature but no decodable image.
    auto broken = pngWithBlock (4, 4);
    // Signature and header chunk take 8 + 25 = 33 bytes, so a cut at 40 keeps a valid size of 4 ×
    // 4 and loses the pixel data. The refusal has to come from decoding.
    broken.setSize (40);
    EXPECT_EQ (Picture::load (broken), nullptr);
}

// Damaged files are refused without harm: every truncation and every
// changed byte of a small PNG gives either no picture or a usable one.
TEST_F (ArtworkTest, DamagedPngNeverCrashes)
{
    // Colour and alpha change from pixel to pixel, so the file holds varied data. The products
    // stay within a byte: at most 230, 220 and 253. Row 0 and column 0 are transparent, since
    // alpha is x * y.
    juce::Image image (juce::Image::ARGB, 24, 12, true);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 24; ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 10), (juce::uint8) (y * 20), (juce::uint8) 99, (juce::uint8) (x * y)));
    const auto good = pngOf (image);
    ASSERT_NE (Picture::load (good), nullptr);

    // Cut anywhere inside the pixel data (before the 12-byte closing chunk).
    for (size_t length = 0; length + 12 < good.getSize(); ++length)
        EXPECT_EQ (Picture::load (juce::MemoryBlock (good.getData(), length)), nullptr) << length;

    // Starting at 8 leaves the signature intact, so the damaged data is still taken for a PNG. The
    // masks flip the lowest bit, the highest bit and all bits of one byte.
    for (size_t offset = 8; offset < good.getSize(); ++offset)
        for (unsigned char mask : { 0x01, 0x80, 0xff })
        {
            // A fresh copy for each mask keeps the damage to a single byte at a time.
            auto damaged = good;
            static_cast<unsigned char*> (damaged.getData())[offset] ^= mask;
            auto picture = Picture::load (damaged);
            // Both outcomes are allowed, because some changed bytes still leave a decodable image.
            // What must hold is that a returned picture has a width above zero, as fitting it to a
            // target divides by its size.
            if (picture != nullptr)
            {
                EXPECT_GT (picture->getArea().getWidth(), 0.0f) << offset;
            }
        }
}

TEST_F (ArtworkTest, FullyTransparentPngIsNoPicture)
{
    EXPECT_EQ (Picture::load (pngOf (juce::Image (juce::Image::ARGB, 20, 20, true))), nullptr);
}

TEST_F (ArtworkTest, PngIsCroppedToItsVisiblePixels)
{
    auto picture = Picture::load (pngWithBlock (40, 20, { 10, 5, 20, 10 }));
    ASSERT_NE (picture, nullptr);
    // A PNG is held as a list of images and has no drawable; an SVG picture is the other way
    // round.
    EXPECT_EQ (picture->getDrawable(), nullptr);
    // The area starts at 0, 0 and not at 10, 5: after cropping, the margin is gone from the
    // coordinates too.
    EXPECT_EQ (picture->getArea(), juce::Rectangle<float> (0, 0, 20, 10));
    ASSERT_FALSE (picture->getImages().empty());
    const auto& first = picture->getImages()[0];
    EXPECT_EQ (first.getBounds(), juce::Rectangle<int> (0, 0, 20, 10));
    // Opaque pixels in two opposite corners show that the crop is neither shifted nor a row or
    // column too large.
    EXPECT_EQ (first.getPixelAt (0, 0).getAlpha(), 255);
    EXPECT_EQ (first.getPixelAt (19, 9).getAlpha(), 255);
}

TEST_F (ArtworkTest, HalvingChain)
{
    // The cases fit one rule: halve, rounding down, while the result is at least 16 wide and 4
    // high. 65 × 17 gives 32 × 8, then 16 × 4, and 8 × 2 would be too small. 31 × 100 stops at
    // once because 15 is too narrow, 100 × 7 because 3 is too low.
    const struct { int w, h; std::vector<std::pair<int, int>> chain; } cases[] = {
        { 64, 16, { { 64, 16 }, { 32, 8 }, { 16, 4 } } },
        { 40, 10, { { 40, 10 }, { 20, 5 } } },
        { 31, 100, { { 31, 100 } } },
        { 65, 17, { { 65, 17 }, { 32, 8 }, { 16, 4 } } },
        { 100, 7, { { 100, 7 } } },
    };

    for (const auto& c : cases)
    {
        auto picture = Picture::load (pngWithBlock (c.w, c.h));
        ASSERT_NE (picture, nullptr) << c.w << "x" << c.h;
        std::vector<std::pair<int, int>> sizes;
        for (const auto& image : picture->getImages())
            sizes.emplace_back (image.getWidth(), image.getHeight());
        EXPECT_EQ (sizes, c.chain) << c.w << "x" << c.h;
    }
}

TEST_F (ArtworkTest, DrawnWidthChoosesTheCopy)
{
    auto picture = Picture::load (pngWithBlock (64, 16));
    ASSERT_NE (picture, nullptr);
    // The copies are 64, 32 and 16 wide. The one chosen is the narrowest that is at least as wide
    // as the drawn width, so 20 takes 32 and is scaled down, not up. Below 16 the smallest copy
    // serves, above 64 the largest.
    const struct { float deviceWidth; int chosen; } cases[] = {
        { 20, 32 }, { 40, 64 }, { 10, 16 }, { 32, 32 }, { 16, 16 }, { 1, 16 }, { 500, 64 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (picture->imageFor (c.deviceWidth).getWidth(), c.chosen) << c.deviceWidth;
}

//==============================================================================
// Measuring

TEST_F (ArtworkTest, VisiblePixelsByFormat)
{
    juce::Image argb (juce::Image::ARGB, 10, 8, true);
    EXPECT_TRUE (Picture::visiblePixels (argb).isEmpty());
    // Alpha 1 is the faintest visible value and must count; a higher threshold would lose this
    // corner of the bounds.
    argb.setPixelAt (2, 3, juce::Colours::white.withAlpha ((juce::uint8) 1));
    argb.setPixelAt (7, 5, juce::Colours::black);
    // Both end pixels are included: x from 2 to 7 is 6 columns, y from 3 to 5 is 3 rows.
    EXPECT_EQ (Picture::visiblePixels (argb), juce::Rectangle<int> (2, 3, 6, 3));

    juce::Image mono (juce::Image::SingleChannel, 10, 8, true);
    EXPECT_TRUE (Picture::visiblePixels (mono).isEmpty());
    // The pixel in the last column and row checks that the scan reaches the far edges.
    mono.setPixelAt (9, 7, juce::Colours::white);
    EXPECT_EQ (Picture::visiblePixels (mono), juce::Rectangle<int> (9, 7, 1, 1));

    // RGB has no alpha channel, so the whole image counts as visible even though its pixels are
    // all cleared to black.
    juce::Image rgb (juce::Image::RGB, 10, 8, true);
    EXPECT_EQ (Picture::visiblePixels (rgb), juce::Rectangle<int> (0, 0, 10, 8));

    EXPECT_TRUE (Picture::visiblePixels (juce::Image()).isEmpty());
}

TEST_F (ArtworkTest, SvgPictureAreaIsWhatItPaints)
{
    // The document is 100 × 50 but paints only the square.
    auto picture = Picture::load (bytesOf (svgDoc ("width=\"100\" height=\"50\"",
                                                   "<rect x=\"30\" y=\"10\" width=\"20\" height=\"20\" fill=\"#000\"/>")));
    ASSERT_NE (picture, nullptr);
    // Asserted before the area is read, because the measuring tested here is that of a drawable.
    ASSERT_NE (picture->getDrawable(), nullptr);
    EXPECT_TRUE (picture->getImages().empty());
    expectNear (picture->getArea(), { 30, 10, 20, 20 }, 0.05f);

    // Nothing painted, or not an SVG document: no picture.
    EXPECT_EQ (Picture::load (bytesOf (svgDoc ("width=\"10\" height=\"10\"", "<rect x=\"1\" y=\"1\" width=\"5\" height=\"5\" fill=\"none\"/>"))), nullptr);
    EXPECT_EQ (Picture::load (bytesOf (svgDoc ("width=\"10\" height=\"10\"", ""))), nullptr);
    EXPECT_EQ (Picture::load (bytesOf ("<html><rect width=\"5\" height=\"5\"/></html>")), nullptr);
    EXPECT_EQ (Picture::load (bytesOf ("plain text")), nullptr);
    EXPECT_EQ (Picture::load (juce::MemoryBlock()), nullptr);
}

// An SVG shows only what it holds: an image that links to a file is dropped,
// embedded PNG data is shown when it decodes and dropped when it does not,
// embedded JPEG data is dropped.
TEST_F (ArtworkTest, SvgImagesComeOnlyFromTheDocument)
{
    const auto png = pngWithBlock (10, 10);
    const folders::TempFolder folder;
    // A real, decodable PNG lies behind the link, so the null results below cannot come from a
    // missing file.
    const auto file = folder.write ("linked.png", png);

    // The image is the document's sole content. When it is dropped nothing is painted, and load
    // then returns null, which is how these checks see the drop.
    auto imageSvg = [] (const juce::String& href) {
        return bytesOf (svgDoc ("xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"10\" height=\"10\"",
                                "<image x=\"0\" y=\"0\" width=\"10\" height=\"10\" xlink:href=\"" + href + "\"/>"));
    };

    // The link is tried both as a plain path and as a file URL.
    EXPECT_EQ (Picture::load (imageSvg (file.getFullPathName())), nullptr);
    EXPECT_EQ (Picture::load (imageSvg ("file://" + file.getFullPathName())), nullptr);

    const auto embedded = "data:image/png;base64," + juce::Base64::toBase64 (png.getData(), png.getSize());
    auto shown = Picture::load (imageSvg (embedded));
    ASSERT_NE (shown, nullptr);
    expectNear (shown->getArea(), { 0, 0, 10, 10 }, 0.1f);

    auto damaged = png;
    // Byte 40 lies past the 33 bytes of signature and header, so the data still looks like a 10 ×
    // 10 PNG and fails at decoding.
    static_cast<char*> (damaged.getData())[40] ^= 0x55;
    const auto bad = "data:image/png;base64," + juce::Base64::toBase64 (damaged.getData(), damaged.getSize());
    EXPECT_EQ (Picture::load (imageSvg (bad)), nullptr);

    // Embedded JPEG data is never decoded.
    juce::Image photo (juce::Image::RGB, 10, 10, true);
    photo.clear (photo.getBounds(), juce::Colours::orange);
    juce::MemoryOutputStream jpeg;
    // This must be an assertion: with no JPEG data written, the null result below would prove
    // nothing.
    ASSERT_TRUE (juce::JPEGImageFormat().writeImageToStream (photo, jpeg));
    EXPECT_EQ (Picture::load (imageSvg ("data:image/jpeg;base64," + juce::Base64::toBase64 (jpeg.getData(), jpeg.getDataSize()))), nullptr);

    // In a pack the rest of the document still gives its marks.
    const auto pack = bytesOf (svgDoc ("xmlns:xlink=\"http://www.w3.org/1999/xlink\"",
        "<g id=\"logo\"><image width=\"4\" height=\"4\" xlink:href=\"" + bad + "\"/>"
        "<rect width=\"3\" height=\"3\"/></g>"));
    // The damaged image adds nothing to the group, but the rectangle beside it still gives an
    // outline, so the group stays a mark.
    EXPECT_EQ (idsOf (Artwork::parse (&pack)), juce::StringArray ({ "logo" }));
}

TEST_F (ArtworkTest, OversizedSvgIsNotRead)
{
    // The rectangle would be painted and, given an id, would be a mark, so the shape itself gives
    // no reason for a refusal.
    const auto body = "<rect x=\"0\" y=\"0\" width=\"5\" height=\"5\" fill=\"#000\"/>";
    auto doc = svgDoc ("width=\"10\" height=\"10\"", body + juce::String ("<!--")
                           + juce::String::repeatedString ("x", (int) zorva::romfolder::kMaxSvgBytes) + "-->");
    // The comment alone holds kMaxSvgBytes characters, so with the markup around it the document
    // is over the limit. It is well-formed XML, which leaves its size as the reason to refuse it.
    const auto block = bytesOf (doc);
    EXPECT_EQ (Picture::load (block), nullptr);
    EXPECT_TRUE (Artwork::parse (&block).marks.empty());
    // The same document without the padding is read.
    const auto small = bytesOf (svgDoc ("width=\"10\" height=\"10\"", body));
    EXPECT_NE (Picture::load (small), nullptr);
}

//==============================================================================
// Drawing

// Alpha of the pixel at x, y after drawing the picture into a w × h image.
struct Canvas
{
    Canvas (const Picture& picture, int w, int h, juce::Rectangle<float> target)
        : image (juce::Image::ARGB, w, h, true)
    {
        // The context lives until the constructor ends, so drawing is finished before a test reads
        // a pixel. It has no transform, so target units are pixels of the image.
        juce::Graphics g (image);
        picture.drawWithin (g, target);
    }

    int alpha (int x, int y) const { return image.getPixelAt (x, y).getAlpha(); }

    juce::Image image;
};

TEST_F (ArtworkTest, SvgIsFittedAndCentred)
{
    // Area 20 × 20 at 5, 5 into 100 × 50: scaled by 2.5, moved 12.5 right and
    // 12.5 up, so the square covers x 25 to 75 and the whole height.
    auto picture = Picture::load (bytesOf (svgDoc ("width=\"40\" height=\"40\"",
                                                   "<rect x=\"5\" y=\"5\" width=\"20\" height=\"20\" fill=\"#f00\"/>")));
    ASSERT_NE (picture, nullptr);
    expectNear (picture->getArea(), { 5, 5, 20, 20 }, 0.05f);

    // The scale is the smaller of 100 / 20 = 5 and 50 / 20 = 2.5. The width becomes 50, leaving 25
    // empty on each side.
    Canvas c (*picture, 100, 50, { 0, 0, 100, 50 });
    EXPECT_EQ (Picture::visiblePixels (c.image), juce::Rectangle<int> (25, 0, 50, 50));
    EXPECT_EQ (c.alpha (26, 1), 255);
    EXPECT_EQ (c.alpha (73, 48), 255);
    // Columns 23 and 77 lie just outside the edges at 25 and 75, and the opaque samples above lie
    // just inside.
    EXPECT_EQ (c.alpha (23, 25), 0);
    EXPECT_EQ (c.alpha (77, 25), 0);
}

TEST_F (ArtworkTest, PngMarginsTakeNoRoom)
{
    // 40 × 20 with the opaque part 20 × 10 in the middle; fitted into a
    // 100 × 100 target at 10, 20 it is 100 × 50, centred vertically.
    auto picture = Picture::load (pngWithBlock (40, 20, { 10, 5, 20, 10 }));
    ASSERT_NE (picture, nullptr);

    // The canvas reaches past the target's right and bottom edges at 110 and 120, so drawing
    // beyond them would show. The scale is the smaller of 100 / 20 and 100 / 10, so 5, and the top
    // is 20 + (100 - 50) / 2 = 45.
    Canvas c (*picture, 130, 140, { 10, 20, 100, 100 });
    const auto visible = Picture::visiblePixels (c.image);
    // One pixel of tolerance allows for soft edges from scaling the image up.
    EXPECT_NEAR (visible.getX(), 10, 1);
    EXPECT_NEAR (visible.getRight(), 110, 1);
    EXPECT_NEAR (visible.getY(), 45, 1);
    EXPECT_NEAR (visible.getBottom(), 95, 1);
    EXPECT_EQ (c.alpha (60, 70), 255);
    EXPECT_EQ (c.alpha (11, 46), 255);
}

TEST_F (ArtworkTest, EmptyTargetDrawsNothing)
{
    auto picture = Picture::load (pngWithBlock (8, 8));
    ASSERT_NE (picture, nullptr);
    // One target has zero width, the other a negative height. Both must be caught before a scale
    // is worked out from them.
    for (auto target : { juce::Rectangle<float> (0, 0, 0, 10), juce::Rectangle<float> (0, 0, 10, -1) })
    {
        Canvas c (*picture, 20, 20, target);
        EXPECT_TRUE (Picture::visiblePixels (c.image).isEmpty());
    }
}

//==============================================================================
// Artwork packs

// The marks of a pack whose root has the given attributes and body.
Artwork parsePack (const juce::String& attributes, const juce::String& body)
{
    // The block is gone once this function returns, while the tests go on reading the marks, so an
    // Artwork must not refer back to the pack's bytes.
    const auto pack = bytesOf (svgDoc (attributes, body));
    return Artwork::parse (&pack);
}

TEST_F (ArtworkTest, GroupAndChildAreBothMarks)
{
    const auto artwork = parsePack ("width=\"50\" height=\"50\"",
        "<g id=\"do909\">"
        "  <rect x=\"0\" y=\"0\" width=\"5\" height=\"5\"/>"
        "  <path id=\"inner\" d=\"M 10 10 L 20 10 L 20 20 Z\"/>"
        "</g>");
    // A group comes before the children inside it, in document order.
    EXPECT_EQ (idsOf (artwork), juce::StringArray ({ "do909", "inner" }));
    ASSERT_EQ (artwork.marks.size(), 2u);
    // The group's outline joins those of its children: the square from 0 to 5 and the triangle
    // from 10 to 20 give bounds of 0 to 20. The child's own mark keeps just the triangle.
    expectNear (artwork.marks[0].outline.getBounds(), { 0, 0, 20, 20 }, 1e-3f);
    expectNear (artwork.marks[1].outline.getBounds(), { 10, 10, 10, 10 }, 1e-3f);
    EXPECT_EQ (artwork.marks[0].picture, nullptr);
}

TEST_F (ArtworkTest, ElementsThatDrawNothingAreNoMarks)
{
    const auto artwork = parsePack ("",
        "<path id=\"moves\" d=\"M 1 1 M 5 5\"/>"
        "<g id=\"empty\"></g>"
        "<g>"
        "  <g id=\"wrapper\"><path id=\"deep\" d=\"M 0 0 L 4 0 L 4 4 Z\"/></g>"
        "</g>"
        "<rect width=\"3\" height=\"3\"/>");
    // A mark needs both an id and something drawn. The path of bare moves and the empty group draw
    // nothing, and the outer group and the last rectangle have no id. The wrapper counts through
    // its child.
    EXPECT_EQ (idsOf (artwork), juce::StringArray ({ "wrapper", "deep" }));
}

TEST_F (ArtworkTest, GroupWindingFollowsItsChildren)
{
    const auto artwork = parsePack ("",
        "<g id=\"nonzero\"><path d=\"M0 0 L4 0 L4 4 Z\"/><path d=\"M5 0 L9 0 L9 4 Z\"/></g>"
        "<g id=\"mixed\"><path d=\"M0 0 L4 0 L4 4 Z\"/><path fill-rule=\"evenodd\" d=\"M5 0 L9 0 L9 4 Z\"/></g>");
    ASSERT_EQ (idsOf (artwork), juce::StringArray ({ "nonzero", "mixed" }));
    EXPECT_TRUE (artwork.marks[0].outline.isUsingNonZeroWinding());
    // One even-odd child is enough to make the whole group even-odd, since a joined outline can
    // have just one winding rule.
    EXPECT_FALSE (artwork.marks[1].outline.isUsingNonZeroWinding());
}

TEST_F (ArtworkTest, PackOutlinesAreInUserUnits)
{
    // Millimetre sizes and a view box would scale the drawing; a pack ignores both.
    const auto artwork = parsePack ("width=\"486mm\" height=\"279.49mm\" viewBox=\"0 0 4860 2794.9\"",
        "<rect id=\"plate\" x=\"100\" y=\"50\" width=\"200\" height=\"20\"/>"
        "<g transform=\"translate(10 5)\"><path id=\"moved\" d=\"M0 0 L10 0 L10 10 Z\"/></g>");
    ASSERT_EQ (idsOf (artwork), juce::StringArray ({ "plate", "moved" }));
    expectNear (artwork.marks[0].outline.getBounds(), { 100, 50, 200, 20 }, 1e-3f);
    // Transforms do count, unlike the size and view box: the triangle at 0, 0 moves by 10 and 5.
    // The group that carries the transform has no id and so is no mark itself.
    expectNear (artwork.marks[1].outline.getBounds(), { 10, 5, 10, 10 }, 1e-3f);
}

TEST_F (ArtworkTest, PackThatIsNoSvgDocumentHasNoMarks)
{
    const auto body = juce::String ("<rect id=\"r\" width=\"3\" height=\"3\"/>");
    EXPECT_TRUE (Artwork::parse (nullptr).marks.empty());
    const juce::MemoryBlock empty;
    EXPECT_TRUE (Artwork::parse (&empty).marks.empty());
    // The second text is valid XML with a shape that would be a mark, but its root is not an svg
    // element.
    for (const auto& text : { "<html>" + body + "</html>", body, juce::String ("not xml") })
    {
        const auto block = bytesOf (text);
        EXPECT_TRUE (Artwork::parse (&block).marks.empty()) << text;
    }
    // The root is recognised with a namespace prefix too, and so are the elements inside it.
    const auto prefixed = bytesOf ("<s:svg xmlns:s=\"http://www.w3.org/2000/svg\"><s:rect id=\"r\" width=\"3\" height=\"3\"/></s:svg>");
    EXPECT_EQ (idsOf (Artwork::parse (&prefixed)), juce::StringArray ({ "r" }));
}

//==============================================================================
// Artwork of a machine

zorva::ArtworkSpec spec()
{
    zorva::ArtworkSpec s;
    s.file = "do909.svg";
    // The first field of a place is the slot, looked up among the images as "artwork/" plus that
    // name. The second is the id of the mark that the slot's picture stands in for.
    s.places = { { "maker", "roland", "Roland logo", 80.5f, 12.63f },
                 { "model", "do909", "TR-909", 107.88f, 15.62f } };
    return s;
}

// Built before any test runs, so it must not need the fixture's JUCE setup; joining strings does
// not. Two ids match places of the spec and the third matches none, so it shows what happens to
// the other marks of a pack.
const auto kPack = svgDoc ("",
    "<rect id=\"roland\" width=\"3\" height=\"3\"/>"
    "<rect id=\"do909\" x=\"5\" width=\"3\" height=\"3\"/>"
    "<rect id=\"rhythm_composer\" x=\"10\" width=\"3\" height=\"3\"/>");

TEST_F (ArtworkTest, PlacePictureReplacesItsSlotsMark)
{
    zorva::RomSet set;
    set.images["do909.svg"] = bytesOf (kPack);
    set.images["artwork/maker"] = pngWithBlock (16, 4);
    set.images["artwork/model"] = bytesOf ("not a picture");

    const auto artwork = Artwork::load (set, spec());
    // The replaced mark is taken out and the picture's mark is added at the end under the same id,
    // so the pack's first mark becomes the last.
    EXPECT_EQ (idsOf (artwork), juce::StringArray ({ "do909", "rhythm_composer", "roland" }));
    const auto& picture = artwork.marks.back();
    // A mark has an outline or a picture here, not both; code that draws marks has to look at the
    // picture as well.
    EXPECT_TRUE (picture.outline.isEmpty());
    ASSERT_NE (picture.picture, nullptr);
    EXPECT_EQ (picture.picture->getArea(), juce::Rectangle<float> (0, 0, 16, 4));
    EXPECT_EQ (artwork.marks[0].picture, nullptr); // the unreadable picture left the pack's mark

    const auto copy = artwork;
    // Copying an Artwork shares the picture: both marks hold the same pointer, so the image is not
    // decoded or duplicated again.
    EXPECT_EQ (copy.marks.back().picture, picture.picture);
}

TEST_F (ArtworkTest, PicturesWithoutAPack)
{
    zorva::RomSet set;
    // The id in the result comes from the spec's place, since the circle has none and no pack mark
    // is there to replace.
    set.images["artwork/model"] = bytesOf (svgDoc ("width=\"10\" height=\"10\"", "<circle cx=\"5\" cy=\"5\" r=\"4\"/>"));
    // This pack is stored under a name other than the spec's file, so none of its marks may
    // appear.
    set.images["other.svg"] = bytesOf (kPack);
    EXPECT_EQ (idsOf (Artwork::load (set, spec())), juce::StringArray ({ "do909" }));

    auto noFile = spec();
    noFile.file = {};
    set.images[""] = bytesOf (kPack);
    EXPECT_EQ (idsOf (Artwork::load (set, noFile)), juce::StringArray ({ "do909" }));

    // Places alone make no marks; without a pack or pictures the result is empty.
    EXPECT_TRUE (Artwork::load ({}, spec()).marks.empty());
}

} // namespace
