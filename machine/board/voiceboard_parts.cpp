// The board's parts list: every physical part the voice netlists model, read from the
// netlist texts by their element names, built once per process on first use (a
// function-local static, so concurrent first callers wait for one build) and read-only
// afterwards. Elements that stand for no part (pin capacitances, output resistances,
// sources, the P-channel halves of CMOS gates, the in-voice copies of jack-board parts)
// have names no rule takes.
#include "board/voiceboard_impl.h"

#include <cctype>
#include <map>
#include <sstream>

namespace do909 {

namespace {

std::string lower (std::string s)
{
    for (char& c : s)
        c = char (std::tolower (static_cast<unsigned char> (c)));
    return s;
}

std::string upper (std::string s)
{
    for (char& c : s)
        c = char (std::toupper (static_cast<unsigned char> (c)));
    return s;
}

} // namespace

// The parts of one unit's netlist text, appended to `all` (also used by the tests
// through the board's list; kept outside the anonymous namespace for them).
void addParts (const std::string& unit, const char* text, std::vector<VoiceBoard::Part>& all)
{
    std::map<std::string, size_t> gates;
    std::istringstream lines (text);
    std::string line;
    while (std::getline (lines, line))
    {
        std::istringstream in (line);
        std::vector<std::string> w;
        for (std::string word; in >> word;)
            w.push_back (word);
        if (w.size() < 3 || w[0][0] == '*' || w[0][0] == '+' || w[0][0] == '.')
            continue;
        const std::string name = upper (w[0]);
        auto net = [&] (size_t k) { return unit + "." + lower (w[k]); };
        const size_t words = w.size();
        if (name == "PTM" && words >= 5)
        {
            all.push_back ({ "TM", unit, w[4], { { "-15 V end", net (3) }, { "wiper", net (2) }, { "ground end", net (1) } } });
            continue;
        }
        const size_t digit = name.find_first_of ("0123456789");
        if (digit == std::string::npos)
            continue;
        const std::string prefix = name.substr (0, digit);
        size_t end = digit;
        while (end < name.size() && std::isdigit (static_cast<unsigned char> (name[end])))
            ++end;
        const std::string number = name.substr (digit, end - digit);
        const std::string suffix = name.substr (end);

        if ((prefix == "R" || prefix == "C") && suffix.empty() && words >= 4)
            all.push_back ({ name, unit, w[3], { { "1", net (1) }, { "2", net (2) } } });
        else if (prefix == "D" && suffix.empty() && words >= 3)
            all.push_back ({ name, unit, words > 3 ? w[3] : std::string(), { { "A", net (1) }, { "K", net (2) } } });
        else if (prefix == "Q" && suffix.empty() && words >= 5)
            all.push_back ({ name, unit, w[4], { { "C", net (1) }, { "B", net (2) }, { "E", net (3) } } });
        else if (prefix == "X" && suffix.size() == 1 && words >= 4)
            all.push_back ({ "IC" + number + lower (suffix), unit, "op-amp",
                             { { "+", net (1) }, { "-", net (2) }, { "out", net (3) } } });
        else if (prefix == "BC" && suffix.size() == 1 && words >= 5)
            all.push_back ({ "IC" + number + lower (suffix), unit, "comparator",
                             { { "+", net (1) }, { "-", net (2) }, { "out", net (3) } } });
        else if (prefix == "B" && suffix.empty() && words >= 6)
            all.push_back ({ "IC" + number, unit, "OTA",
                             { { "I abc", net (1) }, { "+", net (3) }, { "-", net (4) }, { "out", net (5) } } });
        else if (prefix == "M" && (suffix.size() == 2 || suffix.size() == 3) && suffix[1] == 'N' && words >= 3)
        {
            const std::string designator = "IC" + number + lower (suffix.substr (0, 1));
            const std::string key = unit + " " + designator;
            const auto found = gates.find (key);
            if (found == gates.end())
            {
                gates.emplace (key, all.size());
                all.push_back ({ designator, unit, "CMOS gate", { { "in", net (2) }, { "out", net (1) } } });
            }
            else
            {
                auto& pins = all[found->second].pins;
                pins[0].first = "in 1";
                pins.insert (pins.begin() + 1, { "in 2", net (2) });
            }
        }
        else if (prefix == "P" && words >= 5)
            all.push_back ({ "VR" + number + lower (suffix), unit, w[4],
                             { { "1", net (1) }, { "wiper", net (2) }, { "3", net (3) } } });
    }
}

const std::vector<VoiceBoard::Part>& VoiceBoard::parts()
{
    static const std::vector<Part> all = [] {
        std::vector<Part> list;
        for (int32_t u = 0; u < Impl::kUnitCount; ++u)
            if (const char* text = netlistText (unitName (u)))
                addParts (unitName (u), text, list);
        return list;
    }();
    return all;
}

} // namespace do909
