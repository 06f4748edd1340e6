#include "host/Artwork.h"

#include "host/Checked.h"
#include "host/Roms.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#if JUCE_LINUX || JUCE_BSD
 #include <png.h>
#endif

namespace zorva {

namespace {

// The PNG signature; a PNG's header chunk gives its width and height as
// big-endian 32-bit numbers at offsets 16 and 20.
constexpr unsigned char kPngSignature[8] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
constexpr juce::uint32 kMaxPngSide = 8192;

// "svg" in any case, or "svg" after a namespace prefix ("s:svg").
bool isSvgRoot (const juce::XmlElement& root)
{
    return root.getTagName().equalsIgnoreCase ("svg") || root.getTagNameWithoutNamespace() == "svg";
}

bool isPng (const void* data, size_t size)
{
    return size >= 25 && std::memcmp (data, kPngSignature, sizeof (kPngSignature)) == 0;
}

juce::uint32 bigEndian32 (const void* data, size_t offset)
{
    const auto* p = static_cast<const juce::uint8*> (data) + offset;
    return ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | (juce::uint32) p[3];
}

// Decodes a PNG whose header gives sides of 1 to 8192 pixels; an invalid
// image when it does not decode.
//
// On Linux the framework's decoder goes through the system's libpng with an
// error handler that does not return to the decoder: a damaged file crashes
// the process. There the file is decoded by libpng's own self-contained
// reader instead, which reports every failure as a result.
juce::Image decodePng (const void* data, size_t size)
{
    if (! isPng (data, size))
        return {};

    const auto width = bigEndian32 (data, 16);
    const auto height = bigEndian32 (data, 20);

    // Checked before decoding: a header may promise any size.
    if (width < 1 || width > kMaxPngSide || height < 1 || height > kMaxPngSide)
        return {};

   #if JUCE_LINUX || JUCE_BSD
    png_image png;
    std::memset (&png, 0, sizeof (png));
    png.version = PNG_IMAGE_VERSION;

    if (png_image_begin_read_from_memory (&png, data, size) == 0)
        return {};

    if (png.width != width || png.height != height)
    {
        png_image_free (&png);
        return {};
    }

    png.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> pixels (PNG_IMAGE_SIZE (png));

    if (png_image_finish_read (&png, nullptr, pixels.data(), 0, nullptr) == 0)
    {
        png_image_free (&png);
        return {};
    }

    png_image_free (&png); // nothing left to free after a finished read; kept for safety

    juce::Image image (juce::Image::ARGB, (int) width, (int) height, false);
    const juce::Image::BitmapData out (image, juce::Image::BitmapData::writeOnly);
    const auto* src = pixels.data();

    for (int y = 0; y < (int) height; ++y)
    {
        auto* dest = out.getLinePointer (y);

        for (int x = 0; x < (int) width; ++x, src += 4, dest += out.pixelStride)
        {
            auto* pixel = reinterpret_cast<juce::PixelARGB*> (dest);
            pixel->setARGB (src[3], src[0], src[1], src[2]);
            pixel->premultiply();
        }
    }

    return image;
   #else
    juce::MemoryInputStream in (data, size, false);
    juce::PNGImageFormat png;
    return png.decodeImage (in);
   #endif
}

// The side, in pixels, that the framework's SVG reader rescales an <image>
// to: its declared width or height read as the reader reads it (a leading
// number, 0 when not finite), else the picture's own side.
float declaredSide (const juce::XmlElement& image, const char* attribute, juce::uint32 own)
{
    const auto n = image.getStringAttribute (attribute, juce::String (own)).getFloatValue();
    return std::isfinite (n) ? n : 0.0f;
}

// Whether the image the reader makes of an <image> element lies within the
// PNG limits: the reader truncates each side to a whole number and allocates
// that many pixels.
bool withinPngSides (const juce::XmlElement& image, const void* png, size_t size)
{
    const auto w = declaredSide (image, "width", bigEndian32 (png, 16));
    const auto h = declaredSide (image, "height", bigEndian32 (png, 20));
    return w >= 1.0f && w < (float) kMaxPngSide + 1.0f && h >= 1.0f && h < (float) kMaxPngSide + 1.0f
           && size >= 24;
}

// The framework's SVG reader loads the pictures an <image> element links to:
// any file its path names (or a device that never ends), and embedded PNG
// or JPEG data through decoders that crash on damaged data. A document may
// only show what it holds itself, safely: an image that links outside the
// document is dropped, embedded PNG data is kept only when the decoder above
// reads it and the image's declared size lies within the PNG limits, and
// embedded JPEG data is dropped.
void dropUnsafeImages (juce::XmlElement& parent)
{
    for (auto* child = parent.getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();
        bool keep = true;

        if (child->getTagNameWithoutNamespace() == "image")
        {
            const auto link = child->getStringAttribute ("xlink:href");

            if (link.startsWith ("data:"))
            {
                const auto comma = link.indexOf (",");
                const auto format = link.substring (5, comma).trim();
                const auto mime = format.upToFirstOccurrenceOf (";", false, false).trim();

                if (comma > 0 && mime.equalsIgnoreCase ("image/png"))
                {
                    juce::MemoryOutputStream decoded;
                    keep = juce::Base64::convertFromBase64 (decoded, link.substring (comma + 1).removeCharacters ("\t\n\r "))
                           && withinPngSides (*child, decoded.getData(), decoded.getDataSize());

                    // The reader decodes the data again with the framework's
                    // decoder, which crashes on damage ours passes over (a bad
                    // checksum after the pixels): it gets our decoded pixels,
                    // written anew by the framework's encoder.
                    const auto image = keep ? decodePng (decoded.getData(), decoded.getDataSize()) : juce::Image();
                    juce::MemoryOutputStream clean;
                    keep = image.isValid() && juce::PNGImageFormat().writeImageToStream (image, clean);
                    if (keep)
                        child->setAttribute ("xlink:href", "data:image/png;base64,"
                                                               + juce::Base64::toBase64 (clean.getData(), clean.getDataSize()));
                }
                else if (mime.equalsIgnoreCase ("image/jpeg"))
                {
                    // The framework's JPEG decoder cannot recover from damaged
                    // data (its error handler returns into the decoder).
                    keep = false;
                }
            }
            else if (link.isNotEmpty())
            {
                keep = false;
            }
        }

        if (keep)
            dropUnsafeImages (*child);
        else
            parent.removeChildElement (child, true);

        child = next;
    }
}

// What the framework's SVG reader follows from one element to another: a
// <use> element's "xlink:href" and the "url(#id)" of a clip path or mask. It
// follows them without a limit, so a reference to an ancestor, a cycle of
// references or a chain of <use> that multiplies its target would never end
// or exhaust the memory.
juce::String referenceOf (const juce::XmlElement& e)
{
    if (e.getTagNameWithoutNamespace() == "use")
    {
        const auto link = e.getStringAttribute ("xlink:href");
        return link.startsWithChar ('#') ? link.substring (1) : juce::String();
    }

    for (const auto* attribute : { "clip-path", "mask" })
    {
        const auto value = e.getStringAttribute (attribute).trim();

        if (value.startsWithIgnoreCase ("url"))
            return value.fromFirstOccurrenceOf ("#", false, false).upToLastOccurrenceOf (")", false, false).trim();
    }

    return {};
}

// The most elements that all <use> elements of a document may copy together.
constexpr int kMaxUsedElements = 100000;

// Removes every reference that could make the reader loop or multiply: one
// whose target is the referring element or one of its ancestors, or holds a
// reference or an <image> itself (so references never chain), and <use>
// elements once the elements they copy pass kMaxUsedElements. A target is
// the first element in document order with that id, as the reader finds it.
class ReferenceCheck
{
public:
    explicit ReferenceCheck (juce::XmlElement& root)
    {
        // The reader looks for targets below the root only.
        for (auto* child : root.getChildIterator())
            if (! child->isTextElement())
                index (*child);

        std::vector<const juce::XmlElement*> ancestors;
        prune (root, ancestors);
    }

private:
    struct Target
    {
        const juce::XmlElement* element = nullptr;
        int elements = 0;         // the element and all below it
        bool refers = false;      // it, or something below it, refers or is an <image>
    };

    // Counts the subtree of `e` and records the first element of each id in
    // document order, parents before children; the reader never takes a
    // <defs> element itself for a target.
    Target index (const juce::XmlElement& e)
    {
        const auto id = e.getStringAttribute ("id");
        const bool first = id.isNotEmpty() && ! e.hasTagName ("defs") && targets.count (id) == 0;

        if (first)
            targets[id] = {};

        Target t { &e, 1, referenceOf (e).isNotEmpty() || e.getTagNameWithoutNamespace() == "image" };

        for (auto* child : e.getChildIterator())
        {
            if (child->isTextElement())
                continue;

            const auto sub = index (*child);
            t.elements += sub.elements;
            t.refers = t.refers || sub.refers;
        }

        if (first)
            targets[id] = t;

        return t;
    }

    bool allowed (const juce::XmlElement& e, const std::vector<const juce::XmlElement*>& ancestors)
    {
        const auto id = referenceOf (e);

        if (id.isEmpty())
            return true;

        const auto it = targets.find (id);

        if (it == targets.end())
            return true;   // nothing to follow

        const auto& t = it->second;

        if (t.refers || t.element == &e
            || std::find (ancestors.begin(), ancestors.end(), t.element) != ancestors.end())
            return false;

        if (e.getTagNameWithoutNamespace() == "use")
        {
            used += t.elements;
            return used <= kMaxUsedElements;
        }

        return true;
    }

    void prune (juce::XmlElement& parent, std::vector<const juce::XmlElement*>& ancestors)
    {
        ancestors.push_back (&parent);

        for (auto* child = parent.getFirstChildElement(); child != nullptr;)
        {
            auto* next = child->getNextElement();

            if (child->isTextElement())
            {
            }
            else if (! allowed (*child, ancestors))
            {
                if (child->getTagNameWithoutNamespace() == "use")
                    parent.removeChildElement (child, true);
                else
                {
                    child->removeAttribute ("clip-path");
                    child->removeAttribute ("mask");
                    prune (*child, ancestors);
                }
            }
            else
            {
                prune (*child, ancestors);
            }

            child = next;
        }

        ancestors.pop_back();
    }

    std::map<juce::String, Target> targets;
    juce::int64 used = 0;
};

// Whether the document holds a number whose exponent has more than four
// digits (a digit or point, "e" or "E", an optional sign, then the digits):
// the framework's number reader adds exponent digits up in an int without
// checking for overflow.
bool hasLongExponent (const juce::MemoryBlock& bytes)
{
    const auto* p = static_cast<const unsigned char*> (bytes.getData());
    const auto n = bytes.getSize();

    for (size_t i = 1; i < n; ++i)
    {
        if ((p[i] != 'e' && p[i] != 'E') || ! (std::isdigit (p[i - 1]) || p[i - 1] == '.'))
            continue;

        size_t j = i + 1;
        if (j < n && (p[j] == '+' || p[j] == '-'))
            ++j;
        size_t digits = 0;
        while (j < n && std::isdigit (p[j]))
            ++j, ++digits;
        if (digits > 4)
            return true;
    }

    return false;
}

// The framework's path reader steps one character past a coordinate it
// cannot read after "H" or "V", also when it stands at the end of the text,
// and so reads past it. Every path's data ends in a character that is neither
// a command, a number nor white space: the step lands on it, and the reader
// stops at the end as it should.
void endPathData (juce::XmlElement& element)
{
    if (element.hasAttribute ("d"))
        element.setAttribute ("d", element.getStringAttribute ("d") + "!");

    for (auto* child : element.getChildIterator())
        endPathData (*child);
}

// The SVG document in the bytes, or null: too large, refused by the checks
// of outside text, or not "svg". Unsafe images and references are removed.
std::unique_ptr<juce::XmlElement> parseSvgDocument (const juce::MemoryBlock& bytes)
{
    if (bytes.getSize() == 0 || (juce::int64) bytes.getSize() > romfolder::kMaxSvgBytes)
        return {};

    if (hasLongExponent (bytes))
        return {};

    auto doc = checked::parseXml (bytes);

    if (doc == nullptr || ! isSvgRoot (*doc))
        return {};

    dropUnsafeImages (*doc);
    ReferenceCheck { *doc };
    endPathData (*doc);
    return doc;
}

bool hasSegments (const juce::Path& path)
{
    for (juce::Path::Iterator it (path); it.next();)
        if (it.elementType == juce::Path::Iterator::lineTo
            || it.elementType == juce::Path::Iterator::quadraticTo
            || it.elementType == juce::Path::Iterator::cubicTo)
            return true;

    return false;
}

} // namespace

//==============================================================================
std::shared_ptr<Picture> Picture::load (const juce::MemoryBlock& bytes)
{
    if (isPng (bytes.getData(), bytes.getSize()))
        return loadPng (bytes);

    return loadSvg (bytes);
}

std::shared_ptr<Picture> Picture::loadPng (const juce::MemoryBlock& bytes)
{
    const auto decoded = decodePng (bytes.getData(), bytes.getSize());

    if (! decoded.isValid())
        return {};

    const auto argb = decoded.convertedToFormat (juce::Image::ARGB);
    const auto visible = visiblePixels (argb);

    if (visible.isEmpty())
        return {};

    std::shared_ptr<Picture> picture (new Picture());
    picture->images.push_back (argb.getClippedImage (visible).createCopy());
    picture->area = { 0.0f, 0.0f, (float) visible.getWidth(), (float) visible.getHeight() };

    for (;;)
    {
        const auto& last = picture->images.back();

        if (last.getWidth() < 32 || last.getHeight() < 8)
            break;

        auto half = last.rescaled (last.getWidth() / 2, last.getHeight() / 2, juce::Graphics::highResamplingQuality);
        picture->images.push_back (std::move (half));
    }

    return picture;
}

std::shared_ptr<Picture> Picture::loadSvg (const juce::MemoryBlock& bytes)
{
    auto doc = parseSvgDocument (bytes);

    if (doc == nullptr)
        return {};

    auto drawable = juce::Drawable::createFromSVG (*doc);

    if (drawable == nullptr)
        return {};

    const auto bounds = drawable->getDrawableBounds().transformedBy (drawable->getTransform());

    if (! (bounds.getWidth() > 0.0f && bounds.getHeight() > 0.0f))
        return {};

    // Coarse pass over the bounds with a margin of 5 % on every side, then a
    // fine pass over what it found, grown by two of its pixels.
    const auto region = bounds.expanded (bounds.getWidth() * 0.05f, bounds.getHeight() * 0.05f);
    const auto coarse = visibleArea (*drawable, region, 1024);

    if (coarse.isEmpty())
        return {};

    const auto grow = 2.0f * 1.1f * std::max (bounds.getWidth(), bounds.getHeight()) / 1024.0f;
    const auto fine = visibleArea (*drawable, coarse.expanded (grow), 2048);

    if (fine.isEmpty())
        return {};

    std::shared_ptr<Picture> picture (new Picture());
    picture->drawable = std::move (drawable);
    picture->area = fine;
    return picture;
}

juce::Rectangle<float> Picture::visibleArea (const juce::Drawable& drawable, juce::Rectangle<float> region, int size)
{
    const auto longer = std::max (region.getWidth(), region.getHeight());

    // A region beyond the range of floats (huge coordinates or transforms)
    // has no pixel size.
    if (! (longer > 0.0f) || ! std::isfinite (longer) || ! std::isfinite (region.getX())
        || ! std::isfinite (region.getY()) || size <= 0)
        return {};

    const auto s = (float) size / longer;
    const int w = std::max (1, (int) std::ceil (region.getWidth() * s));
    const int h = std::max (1, (int) std::ceil (region.getHeight() * s));

    juce::Image image (juce::Image::ARGB, w, h, true);
    {
        juce::Graphics g (image);
        drawable.draw (g, 1.0f, juce::AffineTransform::translation (-region.getX(), -region.getY()).scaled (s));
    }

    const auto px = visiblePixels (image);

    if (px.isEmpty())
        return {};

    return { region.getX() + (float) px.getX() / s, region.getY() + (float) px.getY() / s,
             (float) px.getWidth() / s, (float) px.getHeight() / s };
}

juce::Rectangle<int> Picture::visiblePixels (const juce::Image& image)
{
    if (! image.isValid())
        return {};

    if (image.getFormat() == juce::Image::RGB)
        return image.getBounds();

    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    const bool argb = image.getFormat() == juce::Image::ARGB;
    int left = data.width, right = -1, top = data.height, bottom = -1;

    for (int y = 0; y < data.height; ++y)
    {
        const auto* row = data.getLinePointer (y);
        int first = -1, last = -1;

        for (int x = 0; x < data.width; ++x)
        {
            const auto* p = row + x * data.pixelStride;
            const bool visible = argb ? reinterpret_cast<const juce::PixelARGB*> (p)->getAlpha() != 0
                                      : *p != 0;

            if (visible)
            {
                if (first < 0)
                    first = x;
                last = x;
            }
        }

        if (first >= 0)
        {
            left = std::min (left, first);
            right = std::max (right, last);
            top = std::min (top, y);
            bottom = y;
        }
    }

    if (right < 0)
        return {};

    return { left, top, right - left + 1, bottom - top + 1 };
}

const juce::Image& Picture::imageFor (float deviceWidth) const
{
    static const juce::Image none;

    if (images.empty())
        return none;

    size_t i = 0;

    while (i + 1 < images.size() && (float) images[i + 1].getWidth() >= deviceWidth)
        ++i;

    return images[i];
}

void Picture::drawWithin (juce::Graphics& g, juce::Rectangle<float> target) const
{
    if (! (area.getWidth() > 0.0f && area.getHeight() > 0.0f && target.getWidth() > 0.0f && target.getHeight() > 0.0f))
        return;

    const auto s = std::min (target.getWidth() / area.getWidth(), target.getHeight() / area.getHeight());
    const auto tx = target.getX() + (target.getWidth() - area.getWidth() * s) / 2.0f - area.getX() * s;
    const auto ty = target.getY() + (target.getHeight() - area.getHeight() * s) / 2.0f - area.getY() * s;
    const auto fit = juce::AffineTransform::scale (s).translated (tx, ty);

    if (drawable != nullptr)
    {
        drawable->draw (g, 1.0f, fit);
        return;
    }

    if (images.empty())
        return;

    const auto deviceWidth = area.getWidth() * s * g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto& image = imageFor (deviceWidth);

    const juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    if (! g.isClipEmpty())
        g.drawImageTransformed (image,
                                juce::AffineTransform::scale (area.getWidth() / (float) image.getWidth(),
                                                              area.getHeight() / (float) image.getHeight())
                                    .followedBy (fit));
}

//==============================================================================
Artwork Artwork::load (const RomSet& set, const ArtworkSpec& spec)
{
    const juce::MemoryBlock* pack = nullptr;

    if (spec.file.isNotEmpty())
        if (auto it = set.images.find (spec.file); it != set.images.end())
            pack = &it->second;

    auto artwork = parse (pack);

    for (const auto& place : spec.places)
    {
        const auto it = set.images.find ("artwork/" + place.id);

        if (it == set.images.end())
            continue;

        auto picture = Picture::load (it->second);

        if (picture == nullptr)
            continue;

        auto& marks = artwork.marks;
        marks.erase (std::remove_if (marks.begin(), marks.end(),
                                     [&] (const Mark& m) { return m.id == place.slot; }),
                     marks.end());
        marks.push_back ({ place.slot, {}, std::move (picture) });
    }

    return artwork;
}

Artwork Artwork::parse (const juce::MemoryBlock* pack)
{
    Artwork artwork;

    if (pack == nullptr)
        return artwork;

    auto doc = parseSvgDocument (*pack);

    if (doc == nullptr)
        return artwork;

    // Outlines in the document's own user units: no scaling to a size or a view box.
    doc->removeAttribute ("width");
    doc->removeAttribute ("height");
    doc->removeAttribute ("viewBox");

    auto root = juce::Drawable::createFromSVG (*doc);

    if (root != nullptr)
        collect (*root, artwork.marks);

    return artwork;
}

void Artwork::collect (const juce::Component& parent, std::vector<Mark>& marks)
{
    for (auto* child : parent.getChildren())
    {
        const auto* drawable = dynamic_cast<const juce::Drawable*> (child);

        if (drawable == nullptr)
            continue;

        if (const auto id = drawable->getComponentID(); id.isNotEmpty())
        {
            auto outline = outlineOf (*drawable);

            if (hasSegments (outline))
                marks.push_back ({ id, std::move (outline), nullptr });
        }

        collect (*drawable, marks);
    }
}

juce::Path Artwork::outlineOf (const juce::Drawable& drawable)
{
    const auto* group = dynamic_cast<const juce::DrawableComposite*> (&drawable);

    if (group == nullptr)
        return drawable.getOutlineAsPath();

    juce::Path joined;
    bool allNonZero = true;

    for (auto* child : group->getChildren())
    {
        if (const auto* d = dynamic_cast<const juce::Drawable*> (child))
        {
            const auto outline = outlineOf (*d);
            allNonZero = allNonZero && outline.isUsingNonZeroWinding();
            joined.addPath (outline);
        }
    }

    joined.setUsingNonZeroWinding (allNonZero);
    joined.applyTransform (group->getTransform());
    return joined;
}

} // namespace zorva
