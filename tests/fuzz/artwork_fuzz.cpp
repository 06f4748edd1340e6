// Fuzzes the artwork readers with one document's bytes: the pack's marks, a
// place's picture (SVG or PNG) and the folder search's document test.
#include "host/Artwork.h"
#include "host/Roms.h"

#include <cstddef>
#include <cstdint>

// The entry points libFuzzer calls.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize (int*, char***);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Never shut down: the framework's own statics go before a static
    // initialiser would at exit.
    juce::initialiseJuce_GUI();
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
