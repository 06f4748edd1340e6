// Netlist numbers, lines, parameters, directives, model cards and the model check.
#include "support/netlist_helpers.h"
#include "circuit/netlist.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

using do909::circuit::Netlist;
using do909::circuit::parseValue;
using do909::circuit::split;

namespace {

// The message a parse fails with, or "" when it succeeds.
std::string parseError (const std::string& text, const std::map<std::string, double>& overrides = {})
{
    // The parsed netlist is thrown away because callers look at the message alone. Overrides go in
    // as doubles, so a test can plant a value that no short .param text spells exactly, such as
    // 1.0 / 3.
    return test_netlist::errorOf ([&] { Netlist::parse (text, overrides); });
}

std::string valueError (const std::string& text)
{
    return test_netlist::errorOf ([&] { parseValue (text); });
}

using test_netlist::element;

} // namespace

//==============================================================================
TEST (ParseValue, ReadsNumbersWithSuffixes)
{
    // Expected values are written as number times factor because the comparison is exact: 0.033 *
    // 1e-6 and the literal 3.3e-8 may differ in the last bit. "meg" is 1e6 while "M" alone is
    // milli. Letters that are no suffix are ignored, so "5x" is 5, and "1e", an exponent without
    // digits, is 1. "0x1p4k" is 1 * 2^4 = 16, which k turns into 16000.
    const struct { const char* text; double expected; } cases[] = {
        { "4.7k", 4.7 * 1e3 },    { "1meg", 1e6 },           { "1M", 1e-3 },
        { "10uF", 10 * 1e-6 },    { "2mil", 2 * 2.54e-5 },   { "1e3", 1000 },
        { "1e3k", 1e6 },          { "-2m", -2 * 1e-3 },      { "0.033u", 0.033 * 1e-6 },
        { "5x", 5 },              { "5 ohms", 5 },           { " 7", 7 },
        { "1MEGOHM", 1e6 },       { "3f", 3 * 1e-15 },       { "3p", 3 * 1e-12 },
        { "3n", 3 * 1e-9 },       { "3g", 3 * 1e9 },         { "3t", 3 * 1e12 },
        { "4.7kohm", 4.7 * 1e3 }, { "+2", 2 },               { "0x10", 16 },
        { "0x1p4k", 16000 },      { "1e", 1 },               { ".5", 0.5 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseValue (c.text), c.expected) << c.text;

    // Infinity and NaN do parse at this level; they are refused later, by the checks on element
    // and model values. NaN needs isnan because it compares unequal even to itself.
    EXPECT_EQ (parseValue ("inf"), std::numeric_limits<double>::infinity());
    EXPECT_EQ (parseValue ("-Infinity"), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE (std::isnan (parseValue ("NaN")));
}

TEST (ParseValue, FailuresQuoteTheTextAsPassed)
{
    // Both ends of the range fail: 1e999 overflows and 1E-999 underflows, instead of turning into
    // infinity or zero. A suffix without digits is no number either. Leading blanks are skipped
    // before a number, yet the message must keep them, as "  x" shows.
    for (const char* text : { "abc", "k", "", "1e999", "1E-999", "-1e999", "  x", "Meg" })
        EXPECT_EQ (valueError (text), std::string ("not a number: ") + text);
    EXPECT_THROW (parseValue ("?"), std::runtime_error);
}


// Substitution writes the value as "%.12g" does; a failing lookup after it
// shows the substituted line.
TEST (Substitution, WritesValuesAsPrintfG12)
{
    // The values cover both notations of "%.12g", which uses an exponent below 1e-4 and from 1e12
    // up: 4700 stays 4700, while 1e15 becomes 1e+15. 99999999999.95 lies next to a tie at the
    // twelfth digit, so its text depends on the exact binary value.
    const double values[] = { 1e-7, 4700, 0.1, 1.0 / 3, -2.5, 0, -0.0, 1e21, 123456789012345.0, 5e-324,
                              1.7976931348623157e308, 0.000123456789012345, 1e15, 1e16, 99999999999.95,
                              std::numeric_limits<double>::infinity() };
    // snprintf follows the process locale, so a decimal comma would spoil the expected strings
    // themselves. The null argument only queries the locale.
    ASSERT_STREQ (std::setlocale (LC_NUMERIC, nullptr), "C");
    for (double v : values)
    {
        // The longest possible text has 19 characters: sign, digit, point, eleven digits, and an
        // exponent with its sign and three digits.
        char expected[64];
        std::snprintf (expected, sizeof expected, "%.12g", v);
        // The undefined {zz} stops the parse after {p} has been replaced, which exposes the
        // written text: 1.0 / 3 gives "R1 a b 0.333333333333 {zz}". Infinity can be tested this
        // way too, as the failure comes before the value is checked.
        EXPECT_EQ (parseError ("R1 a b {p} {zz}", { { "p", v } }), std::string ("no parameter zz: R1 a b ") + expected + " {zz}") << v;
    }
    EXPECT_EQ (parseError ("R1 a b {P} {zz}", { { "p", 1e-7 } }), "no parameter zz: R1 a b 1e-07 {zz}");
}

// A host may set a locale whose decimal mark is a comma; netlists must read
// the same under it.
class CommaLocale : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The returned pointer refers to storage that a later setlocale call may overwrite, so the
        // name is copied before the locale changes.
        saved = std::setlocale (LC_ALL, nullptr);
        // A skip in SetUp keeps the test body from running, but TearDown still runs and sets the
        // unchanged locale again.
        if (std::setlocale (LC_ALL, "de_DE.UTF-8") == nullptr)
            GTEST_SKIP() << "de_DE.UTF-8 is not installed";
        // If the installed locale printed a point after all, the test would pass without proving
        // anything. The fatal assertion keeps the body from running in that case.
        char check[16];
        std::snprintf (check, sizeof check, "%.1f", 0.5);
        ASSERT_STREQ (check, "0,5");
    }
    // The locale belongs to the whole process. Left in place, the comma would reach later tests,
    // such as the one that asserts "C" before it uses snprintf.
    void TearDown() override { std::setlocale (LC_ALL, saved.c_str()); }
    std::string saved;
};

TEST_F (CommaLocale, ValuesAndSubstitutionAreUnchanged)
{
    EXPECT_EQ (parseValue ("4.7k"), 4.7 * 1e3);
    // Reading stops at the comma and the rest counts as trailing text; a reader that followed the
    // locale would return 4.7.
    EXPECT_EQ (parseValue ("4,7"), 4);
    // Hexadecimal 1.8 is 1.5, and p1 doubles it to 3.
    EXPECT_EQ (parseValue ("0x1.8p1"), 3);
    EXPECT_EQ (valueError ("1e999"), "not a number: 1e999");
    EXPECT_EQ (split ("R1 a b 4,7"), (std::vector<std::string> { "R1", "a", "b", "4", "7" }));

    // {x}k becomes "0.0047k", which reads as 4.7. Written with a decimal comma, the value would be
    // cut into two fields, because split separates at commas.
    const Netlist net = Netlist::parse (".param x=0.0047 c=2.2e-7\nR1 a b {x}k\nC1 b 0 {c}\n");
    EXPECT_EQ (element (net, "r1").value, 4.7);
    EXPECT_EQ (element (net, "c1").value, 2.2e-7);
    EXPECT_EQ (parseError ("R1 a b {p} {zz}", { { "p", 0.0047 } }), "no parameter zz: R1 a b 0.0047 {zz}");
}

//==============================================================================
TEST (Split, CutsAtBlanksParenthesesAndCommas)
{
    // A run of separators makes one cut and no empty field. The equals sign does not separate, so
    // "is=1e-14" stays one field.
    EXPECT_EQ (split ("R1 a(b),c  1k"), (std::vector<std::string> { "R1", "a", "b", "c", "1k" }));
    EXPECT_EQ (split ("NPN(is=1e-14, bf=200)"), (std::vector<std::string> { "NPN", "is=1e-14", "bf=200" }));
    EXPECT_TRUE (split (" ( ) ,\t,\r\f\v").empty());
}

TEST (Lookups, NamesCompareCaseInsensitively)
{
    // Even an empty netlist holds ground as node 0, so -1 is free to mean an unknown name.
    const Netlist empty;
    EXPECT_EQ (empty.nodes, std::vector<std::string> { "0" });
    EXPECT_EQ (empty.node ("gnd"), 0);
    EXPECT_EQ (empty.node ("a"), -1);

    const Netlist net = Netlist::parse ("R1 A b 1k\nP1 b c 0 10k Tune\n.input Trig\n.output Out c\n");
    for (const char* ground : { "GND", "Gnd", "0" })
        EXPECT_EQ (net.node (ground), 0) << ground;
    EXPECT_EQ (net.node ("a"), 1);
    EXPECT_EQ (net.node ("B"), 2);
    EXPECT_EQ (net.node ("never"), -1);
    EXPECT_EQ (net.control ("TUNE"), 0);
    EXPECT_EQ (net.input ("trig"), 0);
    EXPECT_EQ (net.output ("OUT"), 0);
    // Nodes, inputs and outputs are looked up apart: "gnd" and "c" exist as nodes only.
    EXPECT_EQ (net.input ("gnd"), -1);
    EXPECT_EQ (net.output ("c"), -1);

    // The copy owns its lists. The entry is pushed without any registration, so the lookup must
    // search the list itself and not an index made while parsing.
    Netlist copy = net;
    copy.outputs.push_back ({ "extra", 1, 0 });
    EXPECT_EQ (net.outputs.size(), 1u);
    EXPECT_EQ (copy.output ("extra"), 1);
}

TEST (Parse, NodesAreNumberedByFirstMention)
{
    // "gnd" maps to node 0 and takes no new number. "A" is the "a" already seen, so R2 connects
    // nodes 2 and 1.
    const Netlist net = Netlist::parse ("R1 gnd a 1k\nR2 b A 1k\n");
    EXPECT_EQ (net.nodes, (std::vector<std::string> { "0", "a", "b" }));
    EXPECT_EQ (element (net, "r1").nodes, (std::vector<int32_t> { 0, 1 }));
    EXPECT_EQ (element (net, "r2").nodes, (std::vector<int32_t> { 2, 1 }));
}

//==============================================================================
TEST (Parse, LogicalLines)
{
    // Continuation across a comment line, ';' comments, '*' only at the start.
    const Netlist net = Netlist::parse ("R1 a\n* comment\n  + b 1k ; trailing\nR2 b c 2k;c 3\nR3 c d 3*1\n ( ) ,\n");
    // Three elements remain because the last line holds only separators and yields no fields. The
    // ';' in "2k;c 3" starts a comment without a blank before it, while the '*' in "3*1" is
    // trailing text after the number 3.
    ASSERT_EQ (net.elements.size(), 3u);
    EXPECT_EQ (element (net, "r1").nodes, (std::vector<int32_t> { 1, 2 }));
    EXPECT_EQ (element (net, "r2").value, 2000);
    EXPECT_EQ (element (net, "r3").value, 3);

    // A first line beginning with '+' has nothing to continue, so it is read as an element, sign
    // included.
    EXPECT_EQ (parseError ("+ R1 a b 1k\n"), "unknown element: + R1 a b 1k");
    // .end does not stop the parse: the faulty R2 after it is still reported.
    EXPECT_EQ (parseError ("R1 a b 1k\n.end\nR2 a b\n"), "too few fields: R2 a b");
    EXPECT_EQ (parseError ("R1 a b 1k\n.foo bar\n"), "unknown directive: .foo bar");
    EXPECT_EQ (parseError ("R1 a b 1k\r\nR2 a b 1k"), "");
}

TEST (Parse, Parameters)
{
    // Elements use parameters that are defined further down, so the .param lines have to be
    // gathered before any substitution. {R1}k becomes "4.7k", hence 4700. For r2 the later
    // definition wins.
    const std::string text = "R1 a b {R1}k\nR2 a b {r2}\n.PARAM r1=4.7 R2=1\n.param r2=2\n";
    const Netlist net = Netlist::parse (text);
    EXPECT_EQ (element (net, "r1").value, 4700);
    EXPECT_EQ (element (net, "r2").value, 2);

    // An override beats every .param line, so R2 is 5 and not 2, and it can supply a name the text
    // never defines.
    const Netlist over = Netlist::parse (text + "R3 a b {new}\n", { { "R2", 5 }, { "new", 7 } });
    EXPECT_EQ (element (over, "r2").value, 5);
    EXPECT_EQ (element (over, "r3").value, 7);

    EXPECT_EQ (parseError (".param a=1 b\n"), "bad .param: .param a=1 b");
    // A .param value is read as a plain number, so a reference inside it is not substituted.
    EXPECT_EQ (parseError (".param a={b}\n"), "not a number: {b}");
    EXPECT_EQ (parseError (".param a=1\nR1 x y {a} {b\n"), "unclosed {: R1 x y 1 {b");
    EXPECT_EQ (parseError (".param a=1\nR1 x y {a} {B}\n"), "no parameter b: R1 x y 1 {B}");
    // A name runs from the first '{' to the next '}', which makes it "a{b" here. Braces do not
    // nest.
    EXPECT_EQ (parseError (".param a=1\nR1 x y {a{b}}\n"), "no parameter a{b: R1 x y {a{b}}");
    EXPECT_EQ (parseError ("R1 x y {}\n", { { "", 3 } }), "");
}

TEST (Parse, Directives)
{
    // A control exists from its first mention, either in .control or on a potentiometer, and that
    // sets its index. The last .control line decides the default, so tone ends at 0.2. A repeated
    // .input is merged, but a repeated .output is kept as an entry of its own.
    const Netlist net = Netlist::parse (".control vol 0.8\nP1 a b 0 10k vol\nP2 a b 0 10k tone\n.control TONE 0.1\n"
                                        ".control tone 0.2\n.input trig\n.input trig\n.input acc\n"
                                        ".output diff a b\n.output single b extra\n.output single a\n");
    EXPECT_EQ (net.controls, (std::vector<std::string> { "vol", "tone" }));
    EXPECT_EQ (net.controlDefaults, (std::vector<double> { 0.8, 0.2 }));
    EXPECT_EQ (net.inputs, (std::vector<std::string> { "trig", "acc" }));
    ASSERT_EQ (net.outputs.size(), 3u);
    EXPECT_EQ (net.outputs[0].node, net.node ("a"));
    EXPECT_EQ (net.outputs[0].ref, net.node ("b"));
    EXPECT_EQ (net.outputs[1].ref, net.node ("extra"));
    // An output without a second node is measured against ground.
    EXPECT_EQ (net.outputs[2].ref, 0);
    // Of two outputs with the same name the lookup returns the first, at index 1.
    EXPECT_EQ (net.output ("single"), 1);

    for (const char* line : { ".control vol", ".input", ".output o", ".model x" })
        EXPECT_EQ (parseError (std::string (line) + "\n"), std::string ("too few fields: ") + line);
    EXPECT_EQ (parseError (".control vol x\n"), "not a number: x");
}

//==============================================================================
TEST (ModelCard, SlotsStartFromTheDefaults)
{
    const Netlist net = Netlist::parse (".MODEL Q1 NPN(IS=1E-15 BF=200)\n.model dd d foo=1 va=50 rs=0 vaf=60\n"
                                        ".model m1 nmos kp=2e-5 w=10u l=1u beta=1 level=1\n"
                                        ".model dd2 D\n.model dd2 d n=2\n");
    const Netlist::Model defaults;
    // Models are stored under lower-case names.
    const auto& q = net.models.at ("q1");
    EXPECT_EQ (q.kind, Netlist::Model::NPN);
    for (int s = 0; s < Netlist::Model::kSlots; ++s)
    {
        // Going through every slot shows that the card changed IS and BF and left the rest at the
        // defaults.
        const std::string name = Netlist::Model::slotName (s);
        const double expected = name == "IS" ? 1e-15 : name == "BF" ? 200 : defaults.slot (s);
        EXPECT_EQ (q.slot (s), expected) << name;
    }
    // The unknown foo=1 on this card is accepted without an error.
    EXPECT_EQ (net.models.at ("dd").VAF, 60);
    EXPECT_EQ (net.models.at ("dd").VTO, -2);
    EXPECT_EQ (net.models.at ("dd2").N, 2);

    const auto& m = net.models.at ("m1");
    EXPECT_EQ (m.kind, Netlist::Model::NMOS);
    EXPECT_EQ (m.VTO, 0);
    // BETA comes from KP * W / L / 2 = 2e-5 * 10 / 2 = 1e-4, and the explicit beta=1 on the card
    // does not replace it.
    EXPECT_EQ (m.BETA, 2e-5 * 0.5 * (10 * 1e-6) / (1 * 1e-6));
    EXPECT_EQ (Netlist::Model::kindName (m.kind), std::string ("NMOS"));
}

TEST (ModelCard, Errors)
{
    // With blanks around '=', "is", "=" and "1" are separate fields and none is a full assignment.
    // NaN must be caught by the finiteness check, whose message differs from the one about sign.
    // The level is checked on a diode card too.
    const struct { const char* line; const char* message; } cases[] = {
        { ".model x bjt", "unknown model type: " },
        { ".model x d foo", "bad model parameter: " },
        { ".model x d is = 1", "bad model parameter: " },
        { ".model x d level=3", "only level-1 MOSFETs: " },
        { ".model x nmos kp=0", "KP, W and L must be positive: " },
        { ".model x pmos l=-1u", "KP, W and L must be positive: " },
        { ".model x nmos w=nan", "values must be finite: " },
        // Values the junction equations divide by or take the logarithm of.
        { ".model x d is=0", "IS and N must be positive: " },
        { ".model x d n=-1", "IS and N must be positive: " },
        { ".model x njf n=0", "IS and N must be positive: " },
        { ".model x pjf is=nan", "values must be finite: " },
        { ".model x npn nf=0", "IS, NF, NR, NE, NC, BF and BR must be positive: " },
        { ".model x pnp nr=0", "IS, NF, NR, NE, NC, BF and BR must be positive: " },
        { ".model x npn ne=0", "IS, NF, NR, NE, NC, BF and BR must be positive: " },
        { ".model x npn nc=-2", "IS, NF, NR, NE, NC, BF and BR must be positive: " },
        { ".model x npn bf=0", "IS, NF, NR, NE, NC, BF and BR must be positive: " },
        { ".model x npn br=0", "IS, NF, NR, NE, NC, BF and BR must be positive: " },
        { ".model x npn is=-1e-14", "IS, NF, NR, NE, NC, BF and BR must be positive: " },
        // Models named with '#' belong to the B devices and op-amps.
        { ".model #bx1_out d", "model names beginning with # are reserved: " },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseError (std::string (c.line) + "\n"), std::string (c.message) + c.line);

    // Zero where the equations allow it: no Early effect, no recombination, no RS.
    EXPECT_EQ (parseError (".model x npn vaf=0 ise=0 isc=0 rs=0 lambda=0\n.model y nmos is=0 n=0\n"), "");
}

TEST (ModelCheck, ModelKindMustFitTheElement)
{
    // The comparator B1 creates a model of its own named #b1, which lets the cases below name a
    // model that exists but fits neither a diode nor a JFET.
    const std::string models = ".model dm d\n.model qn npn\n.model qp pnp\n.model jn njf\n.model mn nmos\n"
                               "B1 a b c d comparator\n";
    // The models stand after their users, so the check has to wait until the whole text is read.
    EXPECT_EQ (parseError ("D1 a b dm\nQ1 c b e qn\nQ2 c b e QP\nJ1 d g s jn\nM1 d g s mn\n" + models), "");

    const struct { const char* line; const char* message; } cases[] = {
        { "D1 a b absent", "no model absent for d1" },
        { "M1 d g s qn", "m1: not a MOSFET model" },
        { "Q1 c b e mn", "q1: a MOSFET model on another element" },
        { "D1 a b mn", "d1: a MOSFET model on another element" },
        { "D1 a b qn", "d1: not a diode model" },
        { "D1 a b #b1", "d1: not a diode model" },
        { "Q1 c b e dm", "q1: not a bipolar transistor model" },
        { "Q1 c b e jn", "q1: not a bipolar transistor model" },
        { "J1 d g s qp", "j1: not a JFET model" },
        { "J1 d g s #b1", "j1: not a JFET model" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseError (models + c.line + "\n"), c.message) << c.line;

    // Only the first failing element is reported.
    EXPECT_EQ (parseError ("D1 a b x\nD2 a b y\n"), "no model x for d1");
}

TEST (Values, EveryElementAndModelValueIsFinite)
{
    const std::string finite = "values must be finite: ";
    // 1e308meg holds a readable number and overflows only when the suffix is applied. The .param
    // line with infinity is accepted, and the error appears where the value is used, quoting the
    // substituted line. The absorption case overflows in 1e300 * 1e10, so its message names a
    // generated element instead of a line.
    const struct { const char* text; std::string message; } cases[] = {
        { "C1 b 0 inf", finite + "C1 b 0 inf" },
        { "R1 b 0 1e308meg", finite + "R1 b 0 1e308meg" },
        { "V1 a 0 nan", finite + "V1 a 0 nan" },
        { "V1 a 0 dc -inf", finite + "V1 a 0 dc -inf" },
        { "I1 a 0 infinity", finite + "I1 a 0 infinity" },
        { "E1 a 0 b 0 nan", finite + "E1 a 0 b 0 nan" },
        { "X1 p m o opamp 1meg 1e5 inf", finite + "X1 p m o opamp 1meg 1e5 inf" },
        { "S1 a b c 1 inf", finite + "S1 a b c 1 inf" },
        { "P1 a b c 1k vol ainf", finite + "P1 a b c 1k vol ainf" },
        { ".control vol nan", finite + ".control vol nan" },
        { ".model q npn vaf=inf", finite + ".model q npn vaf=inf" },
        { "B1 a b c d e ota gm=inf", finite + "B1 a b c d e ota gm=inf" },
        { ".param x=inf\nC1 a 0 {x}", finite + "C1 a 0 inf" },
        // A derived value: dielectric absorption of a huge capacitor.
        { "C1 a 0 1e300 da=1e10", "cc1#da0: values must be finite" },
        // The OTA's critical voltage divides by IS.
        { "B1 a b c d e ota is=0", "IS must be positive: B1 a b c d e ota is=0" },
        { "B1 a b c d e ota is=-1f", "IS must be positive: B1 a b c d e ota is=-1f" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseError (std::string (c.text) + "\n"), c.message) << c.text;

    EXPECT_EQ (parseError ("C1 a 0 {x}\n", { { "x", std::numeric_limits<double>::infinity() } }), finite + "C1 a 0 inf");
    EXPECT_EQ (parseError ("B1 a b c d e ota is=1f\nC1 a 0 1u da=0.01\n"), "");
}

TEST (Values, TheNodeCountIsBounded)
{
    // Ground and kMaxNodes - 1 more nodes, then one past.
    std::string text;
    // Each resistor runs to ground and adds one node, so the loop ends with exactly kMaxNodes,
    // ground included.
    for (int n = 1; n < Netlist::kMaxNodes; ++n)
        text += "R" + std::to_string (n) + " n" + std::to_string (n) + " 0 1k\n";
    EXPECT_EQ (parseError (text), "");
    EXPECT_EQ (parseError (text + "R0 extra 0 1k\n"), "more than " + std::to_string (Netlist::kMaxNodes) + " nodes: extra");
}
