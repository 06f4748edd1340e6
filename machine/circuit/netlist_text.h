// Text helpers shared by the netlist reader and the partition cutter. ASCII only:
// the host's locale must not change how names compare or where fields end.
#pragma once

#include <string>
#include <vector>

namespace do909::circuit::text {

inline char lowerChar (char c) { return (c >= 'A' && c <= 'Z') ? char (c - 'A' + 'a') : c; }
inline char upperChar (char c) { return (c >= 'a' && c <= 'z') ? char (c - 'a' + 'A') : c; }

inline std::string lower (std::string s)
{
    for (auto& c : s)
        c = lowerChar (c);
    return s;
}

inline bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The maximal runs of characters for which isSeparator is false, in order.
template <typename Separator>
std::vector<std::string> runs (const std::string& line, Separator isSeparator)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size())
    {
        while (i < line.size() && isSeparator (line[i]))
            ++i;
        const size_t start = i;
        while (i < line.size() && ! isSeparator (line[i]))
            ++i;
        if (i > start)
            out.push_back (line.substr (start, i - start));
    }
    return out;
}

} // namespace do909::circuit::text
