// A fresh folder below the system's temporary folder whose name no other
// process can be given at the same time: the host tests run as many
// programs at once, and a name chosen by looking for one not yet taken
// can be chosen by two of them, one then deleting the other's files.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace testsupport {

inline juce::File freshTempFolder (const juce::String& prefix)
{
    const char* tmp = std::getenv ("TMPDIR");
    std::string pattern = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/" + prefix.toStdString() + "-XXXXXX";
    if (::mkdtemp (pattern.data()) == nullptr)
        return {};
    return juce::File (juce::String (pattern));
}

} // namespace testsupport
