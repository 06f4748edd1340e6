// The board's parts list: each naming rule on a small fixture netlist, and the list read
// from the real netlists (every part once, every designator of the voices present).
#include "board/voiceboard_impl.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Part = do909::VoiceBoard::Part;
using Pins = std::vector<std::pair<std::string, std::string>>;

// Starts from an empty list on each call, so a result holds only what addParts made of this text
// and nothing carries over between cases.
std::vector<Part> partsOf (const std::string& unit, const std::string& text)
{
    std::vector<Part> list;
    do909::addParts (unit, text.c_str(), list);
    return list;
}

// Each row is parsed on its own, so no row can join another into a gate. The rows also pin the
// letter case: "c121" gives C121, "X52B" gives IC52b, and node "C" in unit bd gives net "bd.c".
TEST (BoardParts, EachNamingRule)
{
    struct Case
    {
        const char* what;
        const char* unit;
        const char* line;
        const char* designator;  // null: no part
        const char* text;
        // Compared as an ordered list, so label order counts. It need not follow the netlist: the
        // trimmer line "0 tmw nb15" lists its third node, nb15, first.
        Pins pins;
    };
    const Case cases[] = {
        { "resistor", "cr", "R432 ea n52b 270k", "R432", "270k", { { "1", "cr.ea" }, { "2", "cr.n52b" } } },
        { "op-amp", "cr", "X52B v5 n52b o52b opamp {gbw}", "IC52b", "op-amp",
          { { "+", "cr.v5" }, { "-", "cr.n52b" }, { "out", "cr.o52b" } } },
        { "comparator", "hc", "BC29A m10 n4 oa nb15 comparator vg={cmpvg} vcm=-1.5 vos=-2m", "IC29a", "comparator",
          { { "+", "hc.m10" }, { "-", "hc.n4" }, { "out", "hc.oa" } } },
        { "OTA", "hc", "B30 abc nb15 ota_p ota_n o30 ota rs=450", "IC30", "OTA",
          { { "I abc", "hc.abc" }, { "+", "hc.ota_p" }, { "-", "hc.ota_n" }, { "out", "hc.o30" } } },
        { "potentiometer", "cr", "P24 out out n65a 50k level", "VR24", "50k",
          { { "1", "cr.out" }, { "wiper", "cr.out" }, { "3", "cr.n65a" } } },
        { "potentiometer by parameter", "bd", "P16 a b c {vr16} tune", "VR16", "{vr16}",
          { { "1", "bd.a" }, { "wiper", "bd.b" }, { "3", "bd.c" } } },
        { "trimmer", "hc", "PTM 0 tmw nb15 10k tm", "TM", "10k",
          { { "-15 V end", "hc.nb15" }, { "wiper", "hc.tmw" }, { "ground end", "hc.0" } } },
        { "transistor", "bd", "Q12 C B E 2SA798", "Q12", "2SA798", { { "C", "bd.c" }, { "B", "bd.b" }, { "E", "bd.e" } } },
        { "diode", "sd", "D4 a k 1S2473", "D4", "1S2473", { { "A", "sd.a" }, { "K", "sd.k" } } },
        { "diode without model", "sd", "D5 a k", "D5", "", { { "A", "sd.a" }, { "K", "sd.k" } } },
        { "capacitor", "rs", "c121 x 0 10u", "C121", "10u", { { "1", "rs.x" }, { "2", "rs.0" } } },
        { "letter after a transistor's number", "cr", "Q70A c b e 2SC945", nullptr, "", {} },
        { "letter after a capacitor's number", "cr", "C59G g 0 5p", nullptr, "", {} },
        { "no digit", "cr", "DRST a k model", nullptr, "", {} },
        { "P-channel half", "cr", "M59CP1 d g s s 4011UB_P", nullptr, "", {} },
        { "in-voice copy of a jack-board part", "bd", "RJACK out jack 1k", nullptr, "", {} },
        { "too few words for a resistor", "bd", "R1 a 1k", nullptr, "", {} },
        { "comment", "bd", "* R1 a b 1k", nullptr, "", {} },
        { "directive", "bd", ".param r1=1k x=2", nullptr, "", {} },
        { "continuation", "bd", "+ R1 a b", nullptr, "", {} },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto list = partsOf (c.unit, c.line);
        // Rows without a part must leave the list empty, and have to skip the checks below, which
        // read list[0].
        if (c.designator == nullptr)
        {
            EXPECT_TRUE (list.empty());
            continue;
        }
        // Stops the test here on a wrong count, because list[0] would be out of range on an empty
        // list.
        ASSERT_EQ (list.size(), 1u);
        EXPECT_EQ (list[0].designator, c.designator);
        EXPECT_EQ (list[0].unit, c.unit);
        EXPECT_EQ (list[0].text, c.text);
        EXPECT_EQ (list[0].pins, c.pins);
    }
}

// Six lines give four parts: the three M59C transistors become one gate, placed between R1 and the
// gate after it, while the P-channel line adds no part of its own.
TEST (BoardParts, GatesJoinTheirTransistorsInLineOrder)
{
    const auto list = partsOf ("cr", "R1 a b 1k\n"
                                     "M59CN1 o a m m 4011UB_N\n"
                                     "M59CP1 o a v v 4011UB_P\n"
                                     "M59CN2 m b 0 0 4011UB_N\n"
                                     "M44AN y x 0 0 4011UB_N\n"
                                     "R2 c d 2k\n");
    ASSERT_EQ (list.size(), 4u);
    EXPECT_EQ (list[0].designator, "R1");
    EXPECT_EQ (list[1].designator, "IC59c");
    EXPECT_EQ (list[1].text, "CMOS gate");
    // Traced from the N-channel lines (drain, gate, source): CN1 is o, a, m and CN2 is m, b, 0.
    // The output is o, the inputs are a and b in line order, and the shared node m is not a pin.
    EXPECT_EQ (list[1].pins, (Pins { { "in 1", "cr.a" }, { "in 2", "cr.b" }, { "out", "cr.o" } }));
    EXPECT_EQ (list[2].designator, "IC44a");
    // A gate with a single input labels it "in", without a number.
    EXPECT_EQ (list[2].pins, (Pins { { "in", "cr.x" }, { "out", "cr.y" } }));
    EXPECT_EQ (list[3].designator, "R2");
    // The same gate name in another unit is another gate.
    auto more = list;
    // Appends to a list that already holds IC59c of cr. Matching on the designator alone would
    // merge the two and leave the size at 4.
    do909::addParts ("rd", "M59CN1 o a m m 4011UB_N\n", more);
    EXPECT_EQ (more.size(), 5u);
}

TEST (BoardParts, TheBoardListsEveryPartOnce)
{
    // First callers on two threads wait for one build.
    const std::vector<Part>* seen = nullptr;
    std::thread t ([&seen] { seen = &do909::VoiceBoard::parts(); });
    const auto& all = do909::VoiceBoard::parts();
    // The join must come before seen is read, since the other thread writes it.
    t.join();
    EXPECT_EQ (seen, &all);

    std::map<std::string, std::string> where;
    for (const Part& p : all)
    {
        // emplace keeps the first entry when the designator is already there, so the failure
        // message can name both units.
        const auto [it, fresh] = where.emplace (p.designator, p.unit);
        EXPECT_TRUE (fresh) << p.designator << " in " << p.unit << " and " << it->second;
        EXPECT_FALSE (p.pins.empty()) << p.designator;
        // rfind with start position 0 tests for a prefix: each net must begin with the part's own
        // unit and a dot.
        for (const auto& [label, net] : p.pins)
            EXPECT_EQ (net.rfind (p.unit + ".", 0), 0u) << p.designator << " pin " << label;
    }

    // Every element of a voice whose name is a printed designator gives its part.
    const std::regex plain ("^([RCDQ])([0-9]+)$"), opamp ("^X([0-9]+)([A-Z])$"), pot ("^P([0-9]+)([A-Z]?)$");
    for (const char* unit : { "bd", "sd", "lt", "mt", "ht", "rs", "hc", "hh", "cr", "rd", "tomnoise", "mix" })
    {
        std::istringstream lines (do909::netlistText (unit));
        for (std::string line; std::getline (lines, line);)
        {
            // Only the first word of the line matters. A blank line leaves name empty, which
            // matches none of the patterns and is skipped.
            std::istringstream in (line);
            std::string name;
            in >> name;
            for (char& ch : name)
                ch = char (std::toupper (static_cast<unsigned char> (ch)));
            // The match refers into name, so name must not change while m is in use.
            std::smatch m;
            std::string designator;
            // The patterns cover the whole name, so Q70A is passed over, as are comments and
            // directives. X52B is looked up as IC52b and P24 as VR24.
            if (std::regex_match (name, m, plain))
                designator = name;
            else if (std::regex_match (name, m, opamp))
                designator = "IC" + m[1].str() + char (std::tolower (m[2].str()[0]));
            else if (std::regex_match (name, m, pot))
                designator = "VR" + m[1].str() + (m[2].length() ? std::string (1, char (std::tolower (m[2].str()[0]))) : "");
            else
                continue;
            // Looks the designator up without inserting it, so a missing part is reported and not
            // created by the search.
            const auto found = where.find (designator);
            ASSERT_NE (found, where.end()) << designator << " of " << unit;
            EXPECT_EQ (found->second, unit) << designator;
        }
    }
    // PTM has no digits and escapes the patterns above, so the trimmer is checked by name. The
    // count comes first because indexing with [] would insert a missing TM.
    EXPECT_EQ (where.count ("TM"), 1u);
    EXPECT_EQ (where["TM"], "hc");
}

} // namespace
