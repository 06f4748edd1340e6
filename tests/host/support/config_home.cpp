// Every host test program keeps the user's real settings untouched: before
// anything else runs, XDG_CONFIG_HOME points at a fresh temporary folder,
// which goes when the program ends. The settings file and the default ROM
// folder therefore live below it. A test that starts a copy of its program
// passes its own folder on in PULVEX_TEST_CONFIG_HOME, so both share it.
#include "support/temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace {

struct ConfigHome
{
    std::string folder;

    ConfigHome()
    {
        if (const char* given = std::getenv ("PULVEX_TEST_CONFIG_HOME"); given != nullptr && *given != 0)
        {
            ::setenv ("XDG_CONFIG_HOME", given, 1);
            return;
        }

        folder = testsupport::freshTempPath ("pulvex-config");
        if (! folder.empty())
        {
            ::setenv ("XDG_CONFIG_HOME", folder.c_str(), 1);
        }
        else
        {
            // No temporary folder: point at one that cannot exist rather than
            // at the user's own settings.
            ::setenv ("XDG_CONFIG_HOME", "/nonexistent/pulvex-config", 1);
        }
    }

    ~ConfigHome()
    {
        if (! folder.empty())
        {
            std::error_code ignored;
            std::filesystem::remove_all (folder, ignored);
        }
    }
};

const ConfigHome configHome;

} // namespace
