// Fresh folders below the system's temporary folder whose names no other
// process can be given at the same time: the host tests run as many
// programs at once, and a name chosen by looking for one not yet taken
// can be chosen by two of them, one then deleting the other's files.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace testsupport {

// The new folder's path ("$TMPDIR/prefix-XXXXXX"), or empty when none could be made.
inline std::string freshTempPath (const std::string& prefix)
{
    const char* tmp = std::getenv ("TMPDIR");
    std::string pattern = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    return ::mkdtemp (pattern.data()) != nullptr ? pattern : std::string();
}

inline juce::File freshTempFolder (const juce::String& prefix)
{
    const auto path = freshTempPath (prefix.toStdString());
    return path.empty() ? juce::File() : juce::File (juce::String (path));
}

} // namespace testsupport
