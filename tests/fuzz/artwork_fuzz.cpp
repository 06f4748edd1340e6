// Fuzzes the artwork readers with one document's bytes: the pack's marks, a
// place's picture (SVG or PNG) and the folder search's document test.
#include "host/Artwork.h"
#include "host/Roms.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static juce::ScopedJuceInitialiser_GUI juce;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const juce::MemoryBlock bytes (data, size);
    zorva::Artwork::parse (&bytes);
    zorva::Picture::load (bytes);
    zorva::romfolder::hasMarks (bytes);
    return 0;
}
