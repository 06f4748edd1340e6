#include "tool_common.h"

#include "../read_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>

namespace netlist_tool {

bool readFile (const std::string& path, std::string& text, std::string& why)
{
    return tools::readFile (path, tools::kMaxInputBytes, text, why);
}

int withNetlistFile (int argc, char** argv, const char* usage,
                     const std::function<int (const char* path, const std::string& text)>& body)
{
    if (argc != 1)
    {
        std::fprintf (stderr, "usage: %s\n", usage);
        return 2;
    }
    std::string text, why;
    if (! readFile (argv[0], text, why))
    {
        std::fprintf (stderr, "netlist: cannot read %s: %s\n", argv[0], why.c_str());
        return 1;
    }
    try
    {
        return body (argv[0], text);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "%s\n", e.what());
        return 1;
    }
}

long long sampleCount (const std::string& text)
{
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll (text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || n < 0)
        throw std::invalid_argument ("--samples needs a count of samples: " + text);
    return n;
}

} // namespace netlist_tool
