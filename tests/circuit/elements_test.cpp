// Element lines and the parser's expansions: capacitor options, B devices, op-amps.
#include "support/netlist_helpers.h"
#include "circuit/netlist.h"

#include <gtest/gtest.h>

#include <string>

using do909::circuit::Netlist;

namespace {

// Returns the message of the error that parsing raises. The tests below rely on an accepted
// netlist giving an empty string, so comparing with "" means "parses without complaint".
std::string parseError (const std::string& text)
{
    return test_netlist::errorOf ([&] { Netlist::parse (text); });
}

using test_netlist::element;

// Keeps the order of net.elements, so a comparison with this list pins the sequence in which an
// expansion emits its parts, not just which parts exist.
std::vector<std::string> names (const Netlist& net)
{
    std::vector<std::string> out;
    for (const auto& e : net.elements)
        out.push_back (e.name);
    return out;
}

// Looks the terminals up by name, so expectations don't depend on how the parser numbers nodes.
// The order of the result matters, because an element's terminals are told apart by position.
std::vector<int32_t> nodes (const Netlist& net, std::initializer_list<const char*> names)
{
    std::vector<int32_t> out;
    for (const char* n : names)
        out.push_back (net.node (n));
    return out;
}

} // namespace

//==============================================================================
TEST (Elements, PlainLetters)
{
    // D1 and Q1 name models whose .model lines come later, so a reference may precede its
    // definition. Mixed case is deliberate too: the lookups below use lower case.
    const Netlist net = Netlist::parse ("R1 a b 4.7k\nC1 b 0 10n\nD1 a b DMOD\nE1 o 0 p m 2.5\nQ1 c b e QMOD\n"
                                        ".model dmod d\n.model qmod npn\nV1 a 0 5\nV2 a 0 DC 6\nI1 a b input Trig\n"
                                        "V3 b 0 input acc\nV4 a 0 input trig\n");
    const auto& r = element (net, "r1");
    EXPECT_EQ (r.kind, 'R');
    EXPECT_EQ (r.nodes, nodes (net, { "a", "b" }));
    // Values are compared exactly, so the expectation is written as mantissa times suffix factor.
    // A rounded literal such as 1e-8 for 10n could differ in the last bit.
    EXPECT_EQ (r.value, 4.7 * 1e3);
    // -1 marks "none" for input and control, since 0 is a valid index: I1 below gets input 0.
    EXPECT_EQ (r.input, -1);
    EXPECT_EQ (r.control, -1);
    EXPECT_EQ (element (net, "c1").value, 10 * 1e-9);
    EXPECT_EQ (element (net, "d1").model, "dmod");
    EXPECT_EQ (element (net, "e1").nodes, nodes (net, { "o", "0", "p", "m" }));
    EXPECT_EQ (element (net, "e1").value, 2.5);
    EXPECT_EQ (element (net, "q1").nodes, nodes (net, { "c", "b", "e" }));
    EXPECT_EQ (element (net, "q1").model, "qmod");
    EXPECT_EQ (element (net, "v1").value, 5);
    EXPECT_EQ (element (net, "v2").value, 6);
    EXPECT_EQ (element (net, "i1").kind, 'I');
    EXPECT_EQ (element (net, "i1").value, 0);
    // Input indices follow first use: "Trig" on I1 becomes 0, "acc" on V3 becomes 1, and "trig" on
    // V4 finds 0 again because case is ignored.
    EXPECT_EQ (element (net, "i1").input, 0);
    EXPECT_EQ (element (net, "v3").input, 1);
    EXPECT_EQ (element (net, "v4").input, 0);
    EXPECT_EQ (net.inputs, (std::vector<std::string> { "trig", "acc" }));
}

TEST (Elements, PotsAndSwitches)
{
    const Netlist net = Netlist::parse ("P1 a w b 10k vol\nP2 a w b 0 vol lin\nP3 a w b 1k t B\nP4 a w b 1k t a0.1\n"
                                        "P5 a w b 1k t C0.1\nS1 a b !Plug\nS2 a b mute 1 1meg\nS3 a b mute 2\n");
    EXPECT_EQ (element (net, "p1").nodes, nodes (net, { "a", "w", "b" }));
    EXPECT_EQ (element (net, "p1").value, 10000);
    EXPECT_EQ (element (net, "p1").control, 0);
    // A pot without a taper is linear, 0.5, the same as "lin" on P2 and a bare "B" on P3.
    EXPECT_EQ (element (net, "p1").taper, 0.5);
    EXPECT_EQ (element (net, "p2").value, 0);
    EXPECT_EQ (element (net, "p2").taper, 0.5);
    EXPECT_EQ (element (net, "p3").taper, 0.5);
    EXPECT_EQ (element (net, "p4").taper, 0.1);
    // A number after C is mirrored: C0.1 gives 1 - 0.1 = 0.9, where a0.1 on P4 gives 0.1 itself.
    EXPECT_EQ (element (net, "p5").taper, 1 - 0.1);

    const auto& s1 = element (net, "s1");
    EXPECT_TRUE (s1.invert);
    // The "!" only sets invert. It is not part of the control's name, so !Plug and plug would be
    // one control.
    EXPECT_EQ (s1.control, net.control ("plug"));
    EXPECT_EQ (s1.ron, 0.1);
    EXPECT_EQ (s1.roff, 1e9);
    EXPECT_FALSE (element (net, "s2").invert);
    EXPECT_EQ (element (net, "s2").ron, 1);
    EXPECT_EQ (element (net, "s2").roff, 1e6);
    EXPECT_EQ (element (net, "s3").ron, 2);
    // S3 gives a single resistance. That one is ron, and roff keeps the 1e9 seen on S1.
    EXPECT_EQ (element (net, "s3").roff, 1e9);
    // Eight elements share four controls, listed by first appearance: P1 and P2 use vol, P3 to P5
    // use t. Controls start at 0.5, which is why four equal defaults are expected next.
    EXPECT_EQ (net.controls, (std::vector<std::string> { "vol", "t", "plug", "mute" }));
    EXPECT_EQ (net.controlDefaults, (std::vector<double> (4, 0.5)));
}

TEST (Elements, Errors)
{
    // The messages here are prefixes. The parser appends the offending line as it was written, and
    // the loop below adds it to the expected text.
    const struct { const char* line; const char* message; } cases[] = {
        { "R1 a b 0", "value must be positive: " },
        { "R1 a b -1", "value must be positive: " },
        { "C1 a b nan", "values must be finite: " },
        { "R1 a b", "too few fields: " },
        { "E1 a b c d", "too few fields: " },
        { "Q1 a b c", "too few fields: " },
        { "P1 a b c 1k", "too few fields: " },
        { "V1 a b input", "too few fields: " },
        { "X1 a b c", "too few fields: " },
        { "P1 a b c 1k vol log", "unknown taper: " },
        { "P1 a b c 1k vol bx", "unknown taper: " },
        { "L1 a b 1m", "unknown element: " },
        { "1R a b 1k", "unknown element: " },
        { "X1 a b c comp", "only op-amps (X ... opamp [gbw [gain]]): " },
        { "B1 a b c d", "B elements are ota or comparator: " },
        { "B1 a b c d e f", "B elements are ota or comparator: " },
        { "B1 a b c d comparator gain", "bad parameter: " },
        // The switch is stamped as 1/ron or 1/roff.
        { "S1 a b c 0", "switch resistances must be positive: " },
        { "S1 a b c 1 -5", "switch resistances must be positive: " },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseError (std::string (c.line) + "\n"), std::string (c.message) + c.line);

    // A malformed number is reported by its token alone, without the line. Here nothing follows
    // dc, so dc itself is read as the value.
    EXPECT_EQ (parseError ("V1 a b dc\n"), "not a number: dc");
    // The taper letter a needs a number after it. Nothing is left after the letter, so the token
    // reported is empty.
    EXPECT_EQ (parseError ("P1 a b c 1k vol a\n"), "not a number: ");
    EXPECT_EQ (parseError ("B1 a b c d comparator gain=3\n"), "unknown parameter gain: B1 a b c d comparator gain=3");
}

//==============================================================================
TEST (CapacitorOptions, DielectricAbsorptionAndLeakage)
{
    const Netlist net = Netlist::parse ("C1 a b 1u da=0.02 leak=1g\n");
    // The absorption and leakage parts come before the capacitor itself, which keeps its own name
    // and stands last.
    EXPECT_EQ (names (net), (std::vector<std::string> { "rc1#da0", "cc1#da0", "rc1#da1", "cc1#da1", "rc1#da2", "cc1#da2",
                                                         "rc1#da3", "cc1#da3", "rc1#leak", "c1" }));
    EXPECT_EQ (net.nodes, (std::vector<std::string> { "0", "a", "b", "c1#da0", "c1#da1", "c1#da2", "c1#da3" }));
    // Four branches share the absorption equally: 1u x 0.02 x 0.25 = 5 nF each. The factors are
    // multiplied in an order that must reproduce the parser's result to the bit.
    const double cd = 1e-6 * 0.02 * 0.25;
    // Time constants in seconds. With the branch capacitance fixed, they set the resistors: 0.01 /
    // 5 nF = 2 megohms for the first, 10 / 5 nF = 2 gigohms for the last.
    const double taus[] = { 0.01, 0.1, 1, 10 };
    for (int i = 0; i < 4; ++i)
    {
        const std::string n = "c1#da" + std::to_string (i);
        EXPECT_EQ (element (net, "r" + n).nodes, nodes (net, { "a", n.c_str() }));
        EXPECT_EQ (element (net, "r" + n).value, taus[i] / cd);
        EXPECT_EQ (element (net, "c" + n).nodes, nodes (net, { n.c_str(), "b" }));
        EXPECT_EQ (element (net, "c" + n).value, cd);
    }
    // An independent number, so that a mistake shared by cd and the parser would still show. It
    // needs a tolerance because 2e6 isn't computed the same way.
    EXPECT_NEAR (element (net, "rc1#da0").value, 2e6, 1e-3);
    EXPECT_EQ (element (net, "rc1#leak").nodes, nodes (net, { "a", "b" }));
    EXPECT_EQ (element (net, "rc1#leak").value, 1e9);

    // Zero, negative and bare options add no parts and raise no error, unlike an option name the
    // parser doesn't know.
    EXPECT_EQ (names (Netlist::parse ("C1 a b 1u leak=0 da=-1 da LEAK\n")), std::vector<std::string> { "c1" });
    EXPECT_EQ (parseError ("C1 a b 1u esr=1\n"), "unknown capacitor option esr=1: C1 a b 1u esr=1");
}

//==============================================================================
TEST (BElements, OtaAndComparator)
{
    const Netlist net = Netlist::parse ("B1 ib 0 p m out OTA gm=2\nB2 p m o 0 COMPARATOR vos=-2m isink=1m\n"
                                        "B3 i1 i2 i3 i4 i5 ota is=1e-15 rs=10 vg=1 isink=2 vsat=3 vcm=4 vos=5\n");
    const auto& b1 = element (net, "b1");
    EXPECT_EQ (b1.nodes, nodes (net, { "ib", "0", "p", "m", "out" }));
    // A B element's parameters live in a model of its own, stored under "#" plus the element's
    // name.
    EXPECT_EQ (b1.model, "#b1");
    const auto& ota = net.models.at ("#b1");
    EXPECT_EQ (ota.kind, Netlist::Model::OTA);
    // IS wasn't given, and its default depends on the kind: 5e-16 for an OTA, 1e-14 for the
    // comparator below.
    EXPECT_EQ (ota.IS, 5e-16);
    EXPECT_EQ (ota.GM, 2);

    EXPECT_EQ (element (net, "b2").nodes, nodes (net, { "p", "m", "o", "0" }));
    const auto& cmp = net.models.at ("#b2");
    EXPECT_EQ (cmp.kind, Netlist::Model::CMP);
    EXPECT_EQ (cmp.IS, 1e-14);
    EXPECT_EQ (cmp.VOS, -0.002);
    EXPECT_EQ (cmp.ISINK, 0.001);

    const Netlist::Model defaults;
    const auto& b3 = net.models.at ("#b3");
    const double expected[] = { 1e-15, 10, 1, 2, 3, 4, 5 };
    const char* slots[] = { "IS", "RS", "VG", "ISINK", "VSAT", "VCM", "VOS" };
    // Walks all slots rather than just the seven set on B3, so a parameter written to the wrong
    // slot shows up, and so does one that disturbs a slot left at its default.
    for (int s = 0; s < Netlist::Model::kSlots; ++s)
    {
        double want = defaults.slot (s);
        for (int k = 0; k < 7; ++k)
            if (Netlist::Model::slotName (s) == std::string (slots[k]))
                want = expected[k];
        EXPECT_EQ (b3.slot (s), want) << Netlist::Model::slotName (s);
    }
}

TEST (BElements, RefusesWhatTheDeviceCannotUse)
{
    const struct { const char* text; const char* message; } cases[] = {
        // The comparator divides by VG (its switching width) and by VSAT.
        { "B1 p m o 0 comparator vg=0", "VG and VSAT must be positive: B1 p m o 0 comparator vg=0" },
        { "B1 p m o 0 comparator vsat=-1", "VG and VSAT must be positive: B1 p m o 0 comparator vsat=-1" },
        // A second B of one name would take over the first one's model.
        { "B1 p m o 0 comparator\nb1 a b c d e ota", "duplicate B element b1: b1 a b c d e ota" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseError (std::string (c.text) + "\n"), c.message);
    // The check on VG and VSAT applies to comparators. An OTA with both at zero is accepted.
    EXPECT_EQ (parseError ("B1 a b c d e ota vg=0 vsat=0\n"), "");
}

//==============================================================================
TEST (OpAmps, IdealAndMacroModels)
{
    const Netlist ideal = Netlist::parse ("X1 p m o opamp\n");
    // Stops the test here if the size is wrong, since the next lines index elements[0]. Without a
    // gain-bandwidth the op-amp stays a single X element.
    ASSERT_EQ (ideal.elements.size(), 1u);
    EXPECT_EQ (ideal.elements[0].kind, 'X');
    EXPECT_EQ (ideal.elements[0].nodes, nodes (ideal, { "p", "m", "o" }));

    const Netlist plain = Netlist::parse ("X1 p m o OPAMP 1meg\n");
    EXPECT_EQ (names (plain), (std::vector<std::string> { "ex1_in", "rx1_pole", "cx1_pole", "ex1_out" }));
    // Fixes the numbering the literals below use: p is 1, m is 2, o is 3, and the internal nodes
    // follow the terminals.
    EXPECT_EQ (plain.nodes, (std::vector<std::string> { "0", "p", "m", "o", "x1#a", "x1#b" }));
    const int a = plain.node ("x1#a"), b = plain.node ("x1#b");
    EXPECT_EQ (element (plain, "ex1_in").nodes, (std::vector<int32_t> { a, 0, 1, 2 }));
    EXPECT_EQ (element (plain, "ex1_in").value, 1);
    EXPECT_EQ (element (plain, "rx1_pole").nodes, (std::vector<int32_t> { a, b }));
    EXPECT_EQ (element (plain, "rx1_pole").value, 1000);
    EXPECT_EQ (element (plain, "cx1_pole").nodes, (std::vector<int32_t> { b, 0 }));
    // gain / (gbw x 2 pi x R) with the default gain of 1e5 is about 15.9 uF. With 1k that puts the
    // pole at 1 MHz / 1e5 = 10 Hz.
    EXPECT_EQ (element (plain, "cx1_pole").value, 1e5 / (1e6 * 6.28318530717958 * 1000));
    EXPECT_EQ (element (plain, "ex1_out").nodes, (std::vector<int32_t> { 3, 0, b, 0 }));
    EXPECT_EQ (element (plain, "ex1_out").value, 1e5);

    const Netlist full = Netlist::parse ("X1 p m o opamp 1meg 2e5 13.5 0.5\n");
    // With saturation and slew given, the slew part takes the place of rx1_pole and the limiter
    // that of ex1_out.
    EXPECT_EQ (names (full), (std::vector<std::string> { "ex1_in", "bx1_slew", "cx1_pole", "bx1_out" }));
    const double cap = 2e5 / (1e6 * 6.28318530717958 * 1000);
    const auto& slew = element (full, "bx1_slew");
    EXPECT_EQ (slew.kind, 'B');
    EXPECT_EQ (slew.value, 1000);
    EXPECT_EQ (slew.model, "#bx1_slew");
    EXPECT_EQ (full.models.at ("#bx1_slew").kind, Netlist::Model::SLEW);
    // The current that charges the pole capacitor just fast enough: the output moves at gain x IS
    // / cap = 0.5e6 V/s, which is 0.5 V/us. Here IS is about 80 uA.
    EXPECT_EQ (full.models.at ("#bx1_slew").IS, (cap * 0.5 * 1e6) / 2e5);
    // For small signals the slew part conducts like the 1k resistor it replaces, so the pole stays
    // where it was.
    EXPECT_EQ (full.models.at ("#bx1_slew").GM, 1.0 / 1000);
    const auto& out = element (full, "bx1_out");
    EXPECT_EQ (out.nodes, (std::vector<int32_t> { full.node ("x1#b"), full.node ("o") }));
    EXPECT_EQ (out.value, 0);
    EXPECT_EQ (full.models.at ("#bx1_out").kind, Netlist::Model::LIM);
    EXPECT_EQ (full.models.at ("#bx1_out").GM, 2e5);
    EXPECT_EQ (full.models.at ("#bx1_out").VSAT, 13.5);

    // Saturation alone swaps in the limiter but keeps the resistor. A slew rate of 0, as in the
    // next case, counts as not given.
    EXPECT_EQ (names (Netlist::parse ("X1 p m o opamp 1meg 2e5 13.5\n")),
               (std::vector<std::string> { "ex1_in", "rx1_pole", "cx1_pole", "bx1_out" }));
    EXPECT_EQ (names (Netlist::parse ("X1 p m o opamp 1meg 2e5 13.5 0\n")),
               (std::vector<std::string> { "ex1_in", "rx1_pole", "cx1_pole", "bx1_out" }));
}

TEST (OpAmps, RefusesValuesTheMacroModelCannotUse)
{
    const char* range = "op-amp gain-bandwidth and gain must be positive and finite: ";
    // Two rows fail by overflow, not by sign: 1e10 / (1e-305 x 2 pi x 1000) exceeds a double, and
    // so does a slew rate of 1e308 once scaled by 1e6.
    const struct { const char* line; std::string message; } cases[] = {
        { "X1 p m o opamp 0", range },
        { "X1 p m o opamp -1meg", range },
        { "X1 p m o opamp 1meg 0", range },
        { "X1 p m o opamp nan", "values must be finite: " },
        { "X1 p m o opamp inf", "values must be finite: " },
        { "X1 p m o opamp 1meg inf", "values must be finite: " },
        { "X1 p m o opamp 1e-305 1e10", range },
        // Below 1.5 V the limiter's curve folds back on itself.
        { "X1 p m o opamp 1meg 1e5 1.4", "op-amp saturation must be at least 1.5 V: " },
        { "X1 p m o opamp 1meg 1e5 -12", "op-amp saturation must be at least 1.5 V: " },
        { "X1 p m o opamp 1meg 1e5 inf 1e308", "op-amp slew rate out of range: " },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseError (std::string (c.line) + "\n"), c.message + c.line);
    // The limit of 1.5 V itself is allowed.
    EXPECT_EQ (parseError ("X1 p m o opamp 1meg 1e5 1.5\n"), "");

    // One op-amp name, one set of parts and internal nodes.
    EXPECT_EQ (parseError ("X1 p m o opamp\nx1 a b c opamp 1meg\n"), "duplicate op-amp x1: x1 a b c opamp 1meg");
    // Expanded parts share the B names with elements written by hand. The clash is found in either
    // order, and the message quotes whichever line comes second.
    EXPECT_EQ (parseError ("Bx1_out p m o 0 comparator\nX1 a b c opamp 1meg 1e5 12\n"),
               "duplicate B element bx1_out: X1 a b c opamp 1meg 1e5 12");
    EXPECT_EQ (parseError ("X1 a b c opamp 1meg 1e5 12 1\nBX1_SLEW p m o 0 comparator\n"),
               "duplicate B element bx1_slew: BX1_SLEW p m o 0 comparator");
    // Without a saturation value the output part is ex1_out, so bx1_out is free for use.
    EXPECT_EQ (parseError ("Bx1_out p m o 0 comparator\nX1 a b c opamp 1meg\n"), "");
}
