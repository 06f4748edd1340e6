// Pieces shared by the netlist tool's commands.
#pragma once

#include "circuit/netlist.h"

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace netlist_tool {

// Reads a whole file; false when it cannot be read.
bool readFile (const std::string& path, std::string& text);

// The frame of a command that takes one netlist file: checks that there is exactly one
// argument (else prints usage, status 2), reads the file (status 1 when it can't), and
// runs body on its text; an exception becomes its message on stderr and status 1.
int withNetlistFile (int argc, char** argv, const char* usage,
                     const std::function<int (const char* path, const std::string& text)>& body);

// A finite number in the netlist's notation (engineering suffixes allowed); otherwise
// throws Error naming `what` and the text.
template <class Error = std::invalid_argument>
double finiteNumber (const std::string& text, const std::string& what)
{
    double v = 0;
    try
    {
        v = do909::circuit::parseValue (text);
    }
    catch (const std::exception&)
    {
        throw Error (what + ": not a number: \"" + text + "\"");
    }
    if (! std::isfinite (v))
        throw Error (what + ": not a finite number: \"" + text + "\"");
    return v;
}

// The value after the option at argv[a]; advances a past it. Throws when the option is last.
inline std::string optionValue (int argc, char** argv, int& a)
{
    if (a + 1 >= argc)
        throw std::invalid_argument (std::string (argv[a]) + " needs a value");
    return argv[++a];
}

// "NAME=REST" split at the first '='; throws "OPTION needs NAME=<rest>: TEXT" when there is
// no '=' or no name.
inline std::pair<std::string, std::string> splitAssignment (const std::string& option, const std::string& text,
                                                            const char* rest = "VALUE")
{
    const size_t eq = text.find ('=');
    if (eq == std::string::npos || eq == 0)
        throw std::invalid_argument (option + " needs NAME=" + rest + ": " + text);
    return { text.substr (0, eq), text.substr (eq + 1) };
}

// "NAME=NUMBER" of an option such as --param: the name and the finite number, or throws
// naming "OPTION NAME" (or, without a name, the option).
inline std::pair<std::string, double> namedNumber (const std::string& option, const std::string& text)
{
    const auto [name, value] = splitAssignment (option, text);
    return { name, finiteNumber (value, option + " " + name) };
}

// Writes interleaved 32-bit float frames of `channels` channels at `rate` Hz as a WAV
// file; false when it cannot be written or is too long for the format.
bool writeWav (const std::string& path, double rate, size_t channels, const std::vector<float>& frames);

// A --samples count: a non-negative decimal integer.
long long sampleCount (const std::string& text);

} // namespace netlist_tool
