#include "tool_common.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>

namespace netlist_tool {

bool readFile (const std::string& path, std::string& text)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad())
        return false;
    text = s.str();
    return true;
}

int withNetlistFile (int argc, char** argv, const char* usage,
                     const std::function<int (const char* path, const std::string& text)>& body)
{
    if (argc != 1)
    {
        std::fprintf (stderr, "usage: %s\n", usage);
        return 2;
    }
    std::string text;
    if (! readFile (argv[0], text))
    {
        std::fprintf (stderr, "netlist: cannot read %s\n", argv[0]);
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
