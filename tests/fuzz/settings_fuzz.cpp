// Fuzzes the settings file: the bytes are written as the file, opened through
// zorva::settings() and read back, as every caller does.
#include "host/Settings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

// The entry points libFuzzer calls.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize (int*, char***);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // A settings folder of the run's own, never the user's.
    static std::string home = [] {
        char pattern[] = "/tmp/pulvex-fuzz-settings-XXXXXX";
        const char* made = ::mkdtemp (pattern);
        return std::string (made != nullptr ? made : "/nonexistent/pulvex-fuzz");
    }();
    ::setenv ("XDG_CONFIG_HOME", home.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    zorva::settingsFolder().deleteRecursively();
    zorva::settingsFolder().createDirectory();
    zorva::settingsFile().replaceWithData (data, size);
    {
        auto s = zorva::settings();
        s->getValue (zorva::settingsKeys::romFolder);
        s->getBoolValue (zorva::settingsKeys::updateCheck, true);
        zorva::readMillis (*s, zorva::settingsKeys::updateCheckedAt);
        for (const auto& key : s->getAllProperties().getAllKeys())
        {
            s->getBoolValue (key);
            zorva::readMillis (*s, key);
        }
        s->setValue (zorva::settingsKeys::stateFile, "/x");
    }
    zorva::romPromptAnswered ("do909");
    return 0;
}
