// The panel's brand marks, drawn from the user's artwork only: each mark is an
// outline from the artwork pack (an SVG document whose elements with an id
// are the marks), filled by the panel view in its panel element's colour, or
// a picture (an SVG or PNG file for one place) drawn fitted into its place.
// Made and drawn on the message thread.
#pragma once

#include "host/Machines.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace zorva {

// One place's picture; it never changes after load, so copies of an Artwork
// share it freely.
class Picture
{
public:
    // The picture in the bytes of an SVG or PNG file, or null when they are
    // not a usable picture: a PNG must have sides of 1 to 8192 pixels (read
    // from its header before decoding), decode and show some pixel; an SVG
    // must be at most romfolder::kMaxSvgBytes, have an "svg" root and paint
    // something.
    static std::shared_ptr<Picture> load (const juce::MemoryBlock& bytes);

    // Draws the visible area, its proportions kept, as large as it fits and
    // centred in `target`. A PNG draws the smallest of its halved copies that
    // is still at least as wide as the drawing in device pixels.
    void drawWithin (juce::Graphics& g, juce::Rectangle<float> target) const;

    // The smallest rectangle, in the drawable's coordinates, that holds every
    // pixel the drawable paints inside `region`, measured by drawing the
    // region with `size` pixels on its longer side. Empty when nothing shows.
    static juce::Rectangle<float> visibleArea (const juce::Drawable& drawable,
                                               juce::Rectangle<float> region, int size);

    // The smallest rectangle that holds every visible pixel: alpha not 0 for
    // ARGB, value not 0 for one channel, every pixel of RGB. Empty when none.
    static juce::Rectangle<int> visiblePixels (const juce::Image& image);

    // The copy of a PNG drawn when the drawing is `deviceWidth` device pixels
    // wide: from the full image, step to the next smaller copy while that one
    // is still at least that wide. An invalid image for an SVG.
    const juce::Image& imageFor (float deviceWidth) const;

    const juce::Drawable* getDrawable() const noexcept { return drawable.get(); }
    const std::vector<juce::Image>& getImages() const noexcept { return images; }
    juce::Rectangle<float> getArea() const noexcept { return area; }

    Picture (const Picture&) = delete;
    Picture& operator= (const Picture&) = delete;

private:
    Picture() = default;

    static std::shared_ptr<Picture> loadPng (const juce::MemoryBlock& bytes);
    static std::shared_ptr<Picture> loadSvg (const juce::MemoryBlock& bytes);

    std::unique_ptr<juce::Drawable> drawable;   // an SVG picture's drawable tree; null for a PNG
    std::vector<juce::Image> images;            // a PNG cropped to its visible pixels, then halved copies
    juce::Rectangle<float> area;                // the visible part (for a PNG: 0, 0, cropped size)
};

// One brand mark.
struct Mark
{
    juce::String id;                    // the SVG element's id, or the place's slot for a picture
    juce::Path outline;                 // in the pack's user units, with its winding rule; empty for a picture
    std::shared_ptr<Picture> picture;   // the place's picture; null for an outline
};

// A machine's brand marks, in the order they were made. Copies share pictures.
struct Artwork
{
    std::vector<Mark> marks;

    // The machine's artwork from what the artwork search put into the set:
    // the pack under spec.file, each place's picture under "artwork/" + its
    // id. A picture that loads replaces the pack's marks of the place's slot
    // and goes after the other marks.
    static Artwork load (const RomSet& set, const ArtworkSpec& spec);

    // The outline marks of a pack (null or empty: none). The root's width,
    // height and viewBox are dropped first, so outlines come out in the
    // document's own user units.
    static Artwork parse (const juce::MemoryBlock* pack);

    // Appends a mark for every drawable below `parent` (document order,
    // parents before children) that has an id and whose outline has a line
    // or curve.
    static void collect (const juce::Component& parent, std::vector<Mark>& marks);

    // A drawable's outline with its transform: a group joins its children's
    // outlines (non-zero winding when all of them are, else even-odd).
    static juce::Path outlineOf (const juce::Drawable& drawable);
};

// A machine processor that takes new artwork while it runs.
class ArtworkUser
{
public:
    virtual ~ArtworkUser() = default;
    virtual void setArtwork (Artwork artwork) = 0;
};

} // namespace zorva
