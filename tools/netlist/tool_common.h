// Pieces shared by the netlist tool's commands.
#pragma once

#include "circuit/netlist.h"

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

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

} // namespace netlist_tool
