// Fuzzes the update reply: the checks a reply passes before it is kept, and
// the release read from a kept reply.
#include "host/Checked.h"
#include "host/Updates.h"

#include <cstddef>
#include <cstdint>

// The entry points libFuzzer calls.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) zorva::updates::kMaxReplyBytes)
        return 0;
    if (zorva::checked::jsonProblem (data, size, true).isEmpty()
        && zorva::checked::parseJson (data, size).getDynamicObject() != nullptr)
    {
        // As the checker keeps it, and as the pop-up reads it back.
        const auto text = juce::String::createStringFromData (data, (int) size);
        zorva::updates::releaseOf (text, "pulvex", "0.2.2");
    }
    return 0;
}
