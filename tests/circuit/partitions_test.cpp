// Cutting a unit's netlist into partitions.
#include "support/netlist_helpers.h"
#include "circuit/netlist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using do909::circuit::Netlist;

namespace {

// Runs the cut inside a lambda so that errorOf can hand back the error's message, which the Errors
// test compares whole, echoed .part line included.
std::string partitionError (const std::string& text)
{
    return test_netlist::errorOf ([&] { Netlist::partitions (text); });
}

// Node a is where the cut falls: R1 and C1 meet it on one side, R2 on the other. Node b lies
// wholly in back. V1 is on neither .part line, so it has to be placed by the node it feeds.
const std::string kUnit = ".input trig\n"
                          "V1 vcc 0 15\n"
                          "R1 trig a 1k\n"
                          "C1 a 0 1u\n"
                          "R2 a b 10k\n"
                          "R3 vcc b 100k\n"
                          "C2 b 0 10n\n"
                          ".output out b\n"
                          ".part front R1 C1\n"
                          ".part back in=a over=2 sleep R2 R3 C2\n";

} // namespace

TEST (Partitions, FrontAndBack)
{
    const auto parts = Netlist::partitions (kUnit);
    // ASSERT rather than EXPECT, because the lines below index both entries.
    ASSERT_EQ (parts.size(), 2u);

    EXPECT_EQ (parts[0].name, "front");
    EXPECT_EQ (parts[0].over, 1);
    EXPECT_FALSE (parts[0].sleep);
    // V1 and the output at b are absent, since no element of front touches vcc or b. The last line
    // is generated: back names a in its in= list, so front, which has that node, exports it as @a.
    EXPECT_EQ (parts[0].text, "* partition front\n"
                              ".input trig\n"
                              "R1 trig a 1k\n"
                              "C1 a 0 1u\n"
                              ".output @a a\n");

    EXPECT_EQ (parts[1].name, "back");
    EXPECT_EQ (parts[1].over, 2);
    EXPECT_TRUE (parts[1].sleep);
    // R3 touches vcc, which brings V1 along. The generated source at the end drives a from the
    // signal @a, standing in for the elements left in front.
    EXPECT_EQ (parts[1].text, "* partition back\n"
                              ".input trig\n"
                              "V1 vcc 0 15\n"
                              "R2 a b 10k\n"
                              "R3 vcc b 100k\n"
                              "C2 b 0 10n\n"
                              ".output out b\n"
                              "Vpart_a a 0 input @a\n");

    // Each text is a netlist of its own, joined to the other by the signal @a.
    const Netlist front = Netlist::parse (parts[0].text);
    const Netlist back = Netlist::parse (parts[1].text);
    EXPECT_EQ (front.output ("@a"), 0);
    // Inputs count in order of appearance: trig is 0, so the generated @a comes second.
    EXPECT_EQ (back.input ("@a"), 1);
}

TEST (Partitions, PartLineWords)
{
    // Without a .part line the result is an empty list, not one partition holding everything, and
    // the unassigned R1 is no error.
    EXPECT_TRUE (Netlist::partitions ("R1 a b 1k\n.end\n").empty());

    // Keywords, names and nodes are matched without regard to case. Empty entries in an in= list
    // are skipped, and a second in= adds to the first, so p1 reads a, b and c.
    const auto parts = Netlist::partitions ("R1 a b 1k\nR2 b c 1k\n.part P1 SLEEP In=A,,B in= in=C OVER=3 r1\n"
                                            ".part p2 over=0 r2\n.part p3 over=x r1\n.part p4 over=2x r1\n"
                                            ".part p5 over=1 r1\n.part p6 sleep LIN=20\n.part p7 over=16 lin=1000 r2\n");
    ASSERT_EQ (parts.size(), 7u);
    EXPECT_EQ (parts[0].name, "p1");
    EXPECT_TRUE (parts[0].sleep);
    EXPECT_EQ (parts[0].over, 3);
    // An over= of 0 or without a leading number falls back to 1, while 2x counts as 2; 16 is the
    // largest value accepted.
    const int overs[] = { 3, 1, 1, 2, 1, 1, 16 };
    const int lins[] = { 1, 1, 1, 1, 1, 20, 1000 };
    for (size_t i = 0; i < parts.size(); ++i)
    {
        EXPECT_EQ (parts[i].over, overs[i]) << parts[i].name;
        EXPECT_EQ (parts[i].linFactor, lins[i]) << parts[i].name;
    }
    // Node c gets a source although R1 does not touch it: the in= list alone decides.
    EXPECT_EQ (parts[0].text, "* partition p1\nR1 a b 1k\nVpart_a a 0 input @a\nVpart_b b 0 input @b\nVpart_c c 0 input @c\n");
    // p6 has no elements; p2 holds R2 and exports its nodes b and c, which p1 reads.
    EXPECT_EQ (parts[5].text, "* partition p6\n");
    EXPECT_EQ (parts[1].text, "* partition p2\nR2 b c 1k\n.output @b b\n.output @c c\n");
}

TEST (Partitions, Errors)
{
    // A name alone is refused, whereas p6 above, with option words but no elements, is accepted.
    EXPECT_EQ (partitionError (".part solo\n"), "bad .part: .part solo");
    // This text has two faults, R2 unassigned and r3 unknown; the unassigned element is reported
    // first. The next case drops R2, so r3 comes to light.
    EXPECT_EQ (partitionError ("R1 a b 1k\nR2 a b 1k\n.part p R1 r3\n"), "element r2 is in no .part");
    EXPECT_EQ (partitionError ("R1 a b 1k\n.part p R1 r3\n"), ".part p: no element r3");
    // Ground is shared by every partition; it cannot be carried across.
    EXPECT_EQ (partitionError ("R1 a b 1k\n.part p in=a,GND R1\n"), "ground cannot be a .part input: .part p in=a,GND R1");
    EXPECT_EQ (partitionError ("R1 a b 1k\n.part p in=0 R1\n"), "ground cannot be a .part input: .part p in=0 R1");
    EXPECT_EQ (partitionError ("R1 a b 1k\n.part p over=17 R1\n"), "over= is at most 16: .part p over=17 R1");
    // Twenty digits exceed a 64-bit integer, so this must meet the limit like 17 does and not wrap
    // round to a small value.
    EXPECT_EQ (partitionError ("R1 a b 1k\n.part p over=99999999999999999999 R1\n"),
               "over= is at most 16: .part p over=99999999999999999999 R1");
    // Unlike over=, a malformed lin= is an error and does not fall back to 1. The values 0 and
    // 1001 lie just outside the range.
    for (const char* bad : { "lin=0", "lin=1001", "lin=-2", "lin=x", "lin=2.5", "lin=" })
        EXPECT_EQ (partitionError (std::string ("R1 a b 1k\n.part p ") + bad + " R1\n"),
                   std::string ("lin= is a whole number from 1 to 1000: .part p ") + bad + " R1")
            << bad;
}

TEST (Partitions, WhatEachTextCopies)
{
    // Both comment lines, the line of bare separators and Vlone, whose node q no partition uses,
    // appear in neither text. Cutting the trailing comment leaves the space before it, and joining
    // the + line leaves two spaces in r1. The .part lines count even after .end.
    const std::string text = "; header comment\n"
                             "* R9 x y 1\n"
                             ".model dm d ; cut here\n"
                             "Vcc vcc 0 12\n"
                             "Vlone q 0 1\n"
                             "Iin gnd a 1m\n"
                             "Vin a 0 input trig\n"
                             "r1 a b\n"
                             "+ 1k\n"
                             "B1 a b c 0 comparator\n"
                             "B2 d e f g h ota\n"
                             "D1 b vcc dm\n"
                             "( , )\n"
                             ".output o1 b gnd\n"
                             ".output o2 c 0\n"
                             ".output o3\n"
                             ".end\n"
                             ".part one R1 b1 B2\n"
                             ".part two in=b,c D1 r1\n";
    // Elements keep the netlist's order, not that of the .part line: two lists D1 first, yet r1
    // precedes it. Iin and Vin feed a, a node of both, and so are copied twice.
    const auto parts = Netlist::partitions (text);
    ASSERT_EQ (parts.size(), 2u);
    // one: nodes a b c 0 (comparator: four) and d e f g h (OTA: five).
    EXPECT_EQ (parts[0].text, "* partition one\n"
                              ".model dm d \n"
                              "Iin gnd a 1m\n"
                              "Vin a 0 input trig\n"
                              "r1 a b  1k\n"
                              "B1 a b c 0 comparator\n"
                              "B2 d e f g h ota\n"
                              ".output o2 c 0\n"
                              ".output o3\n"
                              ".end\n"
                              ".output @b b\n"
                              ".output @c c\n");
    // two: nodes a, b, vcc, with b and c its own inputs; r1, listed on both .part lines, is in both.
    EXPECT_EQ (parts[1].text, "* partition two\n"
                              ".model dm d \n"
                              "Vcc vcc 0 12\n"
                              "Iin gnd a 1m\n"
                              "Vin a 0 input trig\n"
                              "r1 a b  1k\n"
                              "D1 b vcc dm\n"
                              ".output o3\n"
                              ".end\n"
                              "Vpart_b b 0 input @b\n"
                              "Vpart_c c 0 input @c\n");
}

// The netlist tool's examples stay valid, whole and cut into partitions.
TEST (Partitions, ToolExamplesParse)
{
    int count = 0;
    // Nothing is filtered by extension, so whatever lies in this directory must parse as a
    // netlist.
    for (const auto& entry : std::filesystem::directory_iterator (PULVEX_SOURCE_DIR "/tools/netlist/examples"))
    {
        std::ifstream in (entry.path());
        std::ostringstream text;
        text << in.rdbuf();
        SCOPED_TRACE (entry.path().string());
        EXPECT_NO_THROW (Netlist::parse (text.str()));
        // Not wrapped in EXPECT_NO_THROW: an exception here ends the test, leaving later examples
        // unchecked.
        const auto parts = Netlist::partitions (text.str());
        // An example without a .part line fails here; the loop below would otherwise pass having
        // checked nothing.
        EXPECT_FALSE (parts.empty());
        for (const auto& part : parts)
            EXPECT_NO_THROW (Netlist::parse (part.text)) << part.text;
        ++count;
    }
    // An empty directory would skip the loop and every check in it, so at least one example is
    // required.
    EXPECT_GE (count, 1);
}
