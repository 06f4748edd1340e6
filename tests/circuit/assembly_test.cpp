// Assembly of a netlist into a circuit: the completed netlist, devices and
// ports, op-amp and MOSFET records, limiting rules, sources and sizes.
#include "circuit/circuit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

using do909::circuit::Circuit;
using do909::circuit::kVt;
using do909::circuit::Netlist;
using Model = Netlist::Model;

namespace {

// Parses the text and lets the constructor load it. The parser folds names to lower case, so an
// element written as D1 is looked up as "d1" in the tests below.
Circuit loaded (const std::string& text) { return Circuit (Netlist::parse (text)); }

// Linear search that gives the first match, or -1 if the name is absent. Callers that use the
// result directly as an index rely on the element being there.
int elementIndex (const Netlist& n, const std::string& name)
{
    for (size_t i = 0; i < n.elements.size (); ++i)
        if (n.elements[i].name == name)
            return static_cast<int> (i);
    return -1;
}

// Needed where a name may occur more than once, since elementIndex stops at the first match.
int countNamed (const Netlist& n, const std::string& name)
{
    int count = 0;
    for (const auto& e : n.elements)
        count += e.name == name;
    return count;
}

// Collects the names of capacitors ending in "_float", in element order. The length test asks for
// at least one character before the suffix and keeps size () - 6 from wrapping below zero on short
// names.
std::vector<std::string> floatCaps (const Circuit& c)
{
    std::vector<std::string> names;
    for (const auto& e : c.netlist.elements)
        if (e.kind == 'C' && e.name.size () > 6 && e.name.compare (e.name.size () - 6, 6, "_float") == 0)
            names.push_back (e.name);
    return names;
}

// Critical voltage of the usual junction limiting rule: nVt * ln (nVt / (sqrt (2) * IS)). With nVt
// = 0.025 and IS = 1e-14 it is 0.025 * 28.2, about 0.705 V. The results are compared for exact
// equality, so an algebraically equal rewrite can fail through rounding alone.
double junctionCrit (double nVt, double is) { return nVt * std::log (nVt / (is * std::sqrt (2.0))); }

} // namespace

TEST (Assembly, LinearNetworkHasNoPortsAndSizedVectors)
{
    const Circuit c = loaded ("V1 in 0 5\nR1 in out 1k\nC1 out 0 1u\n.output out out\n");
    EXPECT_EQ (c.portCount, 0);
    EXPECT_TRUE (c.devices.empty ());
    EXPECT_TRUE (c.comps.empty ());
    EXPECT_TRUE (c.mos.empty ());
    EXPECT_TRUE (c.portVoltages.empty ());
    EXPECT_TRUE (c.jacobian.empty ());
    // One entry more than there are ports, so it is not empty even without ports; the 18-port
    // circuit below has 19.
    EXPECT_EQ (c.portDelta.size (), 1u);
    EXPECT_EQ (c.nodalSize, 3); // two nodes and the source's branch
    EXPECT_EQ (c.capCount, 1);
    EXPECT_EQ (c.capVoltages.size (), 1u);
    EXPECT_EQ (c.outputCount, 1);
    EXPECT_EQ (c.outputs, std::vector<double> { 0.0 });
    EXPECT_EQ (c.excitation.size (), 1u);
    // Load leaves the matrices to be built; the flag drops when a step rebuilds them.
    EXPECT_TRUE (c.dirty);
    EXPECT_TRUE (floatCaps (c).empty ());
    EXPECT_TRUE (c.floatingNodes.empty ());
}

TEST (Assembly, SeriesResistanceGetsNodeAndResistorAtTheEnd)
{
    // Both the diode (RS=10) and the comparator (rs=5) state a series resistance, but only the
    // diode is given an inner node.
    const Netlist source = Netlist::parse (".model dm D (IS=1e-14 RS=10)\nV1 a 0 1\nR1 a b 1k\nD1 b 0 dm\n"
                                           "B1 a b x 0 comparator rs=5\nR2 x 0 1k\n");
    const Circuit c (source);
    const Netlist& n = c.netlist;
    EXPECT_EQ (n.nodes.size (), source.nodes.size () + 1); // the comparator gets none
    EXPECT_EQ (n.nodes.back (), "d1#a");
    // The new node is appended, so the numbers of existing nodes stay valid. Here ground, a, b and
    // x are 0 to 3 and d1#a becomes 4.
    const int anode = static_cast<int> (n.nodes.size ()) - 1;
    const auto& r = n.elements.back ();
    EXPECT_EQ (r.name, "rd1_rs");
    EXPECT_EQ (r.kind, 'R');
    // The resistor runs from the diode's original terminal b to the inner node, and the diode's
    // own anode is moved there. The port must follow the move, or it would measure the drop across
    // the resistor as well.
    EXPECT_EQ (r.nodes, (std::vector<int32_t> { source.node ("b"), anode }));
    EXPECT_EQ (r.value, 10);
    EXPECT_EQ (n.elements[elementIndex (n, "d1")].nodes[0], anode);
    EXPECT_EQ (c.portPlus[0], anode);
    EXPECT_EQ (c.portMinus[0], 0);
    // The caller's netlist is untouched.
    EXPECT_EQ (source.elements.back ().name, "r2");

    // Loading the completed copy again puts a second resistor in series, but
    // no second capacitor.
    Circuit again;
    again.load (c.netlist);
    EXPECT_EQ (countNamed (again.netlist, "rd1_rs"), 2);
    EXPECT_EQ (floatCaps (again), floatCaps (c));
}

TEST (Assembly, NodesReachedOnlyByJunctionsGetOneCapacitorPerGroup)
{
    // n.1 touches only D1 and D2, so it is a group of its own. m1 and m2 are joined by R3 and need
    // just one capacitor, placed on m1. b and c reach ground through resistors and get none.
    const Circuit c = loaded (".model dm D\nV1 a 0 1\nR1 a b 1k\nD1 b n.1 dm\nD2 n.1 c dm\nR2 c 0 1k\n"
                              "D3 b m1 dm\nR3 m1 m2 1k\nD4 m2 0 dm\n");
    // The dot in n.1 becomes an underscore in the capacitor's name.
    ASSERT_EQ (floatCaps (c), (std::vector<std::string> { "cn_1_float", "cm1_float" }));
    const auto& cap = c.netlist.elements[elementIndex (c.netlist, "cm1_float")];
    EXPECT_EQ (cap.nodes, (std::vector<int32_t> { c.netlist.node ("m1"), 0 }));
    EXPECT_EQ (cap.value, 1e-11);
    // The capacitors follow the elements of the netlist and are always backward Euler.
    EXPECT_EQ (elementIndex (c.netlist, "cn_1_float"), 8);
    // The text has eight elements, at indices 0 to 7, so the two added capacitors take 8 and 9.
    EXPECT_EQ (elementIndex (c.netlist, "cm1_float"), 9);
    EXPECT_EQ (c.capCount, 2);
    EXPECT_EQ (c.capBackward, (std::vector<char> { 1, 1 }));
    // A diode gives a DC path: no node floats.
    EXPECT_TRUE (c.floatingNodes.empty ());
}

TEST (Assembly, FloatingNodesAndCurrentSourceNodes)
{
    // x is reached only through capacitors and y only by a current source, so neither has a DC
    // path. Only y is given a capacitor, as x already has two.
    const Circuit c = loaded ("V1 a 0 1\nR1 a 0 1k\nC1 a x 1u\nC2 x 0 1u\nI1 0 y 1m\n");
    const int x = c.netlist.node ("x"), y = c.netlist.node ("y");
    EXPECT_EQ (c.floatingNodes, (std::vector<int> { x, y }));
    EXPECT_EQ (floatCaps (c), std::vector<std::string> { "cy_float" });
}

TEST (Assembly, PoleCapacitorsFollowThePoleRuleAtLoad)
{
    const std::string text = "X1 p m o opamp 1meg\nR1 p 0 1k\nR2 o m 1k\nR3 m 0 1k\n";
    const Circuit backward = loaded (text);
    const int pole = elementIndex (backward.netlist, "cx1_pole");
    ASSERT_GE (pole, 0);
    // capElements maps a capacitor's number to its index in the element list.
    ASSERT_EQ (backward.capElements, std::vector<int> { pole });
    EXPECT_EQ (backward.capBackward, std::vector<char> { 1 });

    Circuit trap;
    // The rule is set before load because load fixes the backward Euler flag of each capacitor;
    // with the trapezoidal rule on, the pole capacitor's flag is 0.
    trap.setPoleTrap (true);
    trap.load (Netlist::parse (text));
    EXPECT_EQ (trap.capBackward, std::vector<char> { 0 });

    // Names that are only the suffix are never flagged.
    Netlist bare = Netlist::parse ("R1 a 0 1k\n");
    // Both capacitors are built by hand across R1, since this case is about names alone. The flag
    // needs a prefix before the suffix.
    for (const char* name : { "_pole", "_float" })
    {
        Netlist::Element cap;
        cap.kind = 'C';
        cap.name = name;
        cap.nodes = { 1, 0 };
        cap.value = 1e-9;
        bare.elements.push_back (cap);
    }
    EXPECT_EQ (Circuit (bare).capBackward, (std::vector<char> { 0, 0 }));
}

TEST (Assembly, OpAmpRecordsNeedBothParts)
{
    // x2 has a slew part and a limiter, x1 only a limiter, x3 only a slew
    // part (its output is a plain E source); x2's record comes first.
    const Circuit c = loaded ("X2 p m o2 opamp 1meg 1e5 13 0.5\nX1 p m o1 opamp 1meg 1e5 13\n"
                              "X3 p m o3 opamp 1meg 1e5\nR1 p 0 1k\nR2 m 0 1k\nR3 o1 0 1k\nR4 o2 0 1k\nR5 o3 0 1k\n");
    // x1 and x3 each lack one of the two parts, so they get no record.
    ASSERT_EQ (c.comps.size (), 1u);
    const Circuit::Comp& comp = c.comps[0];
    const int slew = elementIndex (c.netlist, "bx2_slew");
    const int out = elementIndex (c.netlist, "bx2_out");
    ASSERT_GE (slew, 0);
    ASSERT_GE (out, 0);
    // The model made for a generated element is stored under "#" followed by the element's name.
    const auto& slewModel = c.netlist.models.at ("#bx2_slew");
    EXPECT_EQ (comp.slewPort, 0);
    EXPECT_EQ (comp.outPort, 1);
    EXPECT_EQ (comp.slewCurrent, slewModel.IS);
    EXPECT_EQ (comp.slewGm, slewModel.GM);
    EXPECT_EQ (comp.vsat, 13);
    EXPECT_FALSE (comp.comparator);
    EXPECT_EQ (c.netlist.elements[c.capElements[comp.poleCap]].name, "cx2_pole");
    // Both limiters are listed; ports: slew 0, limiter 1-2, x1's limiter 3-4.
    EXPECT_EQ (c.limiterPorts, (std::vector<int> { 1, 3 }));
    // x2 gives 1 + 2 ports and x1 gives 2, which makes 5; x3 adds none. limiterPorts names just
    // the first port of each limiter pair.
    EXPECT_EQ (c.portCount, 5);
    // Load creates the records but does not sort them into comparators and amplifiers, so the
    // comparator flag and count still hold their starting values.
    EXPECT_FALSE (c.compsClassified);
    EXPECT_EQ (c.comparatorCount, 0);
}

TEST (Assembly, MissingPoleCapacitorGivesMinusOne)
{
    Netlist n = Netlist::parse ("X1 p m o opamp 1meg 1e5 13 0.5\nR1 p 0 1k\nR2 m 0 1k\nR3 o 0 1k\n");
    // The capacitor is removed after parsing, when the op-amp has already been expanded into
    // elements. Its record must survive this, so poleCap has to be checked for -1 before it is
    // used as an index.
    n.elements.erase (n.elements.begin () + elementIndex (n, "cx1_pole"));
    const Circuit c (n);
    ASSERT_EQ (c.comps.size (), 1u);
    EXPECT_EQ (c.comps[0].poleCap, -1);
}

TEST (Assembly, FixedSourcesStayInElementOrderBeforeInputs)
{
    const Circuit c = loaded ("V1 a 0 5\nV2 b 0 input trig\nI1 0 c 1m\nR1 a 0 1k\nR2 b 0 1k\nR3 c 0 1k\n");
    // I1 comes after V2 in the text but moves ahead of it, because V2 is an input. Fixed values
    // fill the indices below firstInput and inputs fill the rest, starting at 0.
    EXPECT_EQ (c.sources, (std::vector<double> { 5, 0.001, 0 }));
    EXPECT_EQ (c.firstInput, 2);
    EXPECT_EQ (c.sourceCount, 3);
    // The source histories start equal to the present values, so the fixed 5 V and 1 mA do not
    // look like a jump from zero.
    EXPECT_EQ (c.prevSources, c.sources);
    EXPECT_EQ (c.quarterTo, c.sources);
    EXPECT_EQ (c.splitFrom[3], c.sources);
    EXPECT_EQ (c.excitation.size (), 1u); // one input
}

TEST (Assembly, PortsConstantsAndLimitingRulesByKind)
{
    const Circuit c = loaded (
        ".model dm D (IS=1e-15 N=2)\n"
        ".model qn NPN (IS=1e-16 NF=1.1 NR=1.3 BF=200 BR=4 VAF=50 NE=1.6 NC=2.2)\n"
        ".model qp PNP (IS=2e-16 VAF=-1)\n"
        ".model jn NJF (IS=1e-14 N=1.5 VTO=-2)\n"
        ".model mp PMOS (VTO=-1 KP=2e-5 W=10u L=1u)\n"
        "V1 s 0 5\nR1 s a 1k\nR2 s b 1k\nR3 s c 1k\nR4 s d 1k\nR5 s e 1k\nR6 s f 1k\n"
        "D1 a 0 dm\n"            // device 0, port 0
        "Q1 b c 0 qn\n"          // device 1, ports 1 (c,0) and 2 (c,b)
        "Q2 b c 0 qp\n"          // device 2, ports 3, 4
        "J1 d e 0 jn\n"          // device 3, ports 5, 6
        "M1 d f 0 mp\n"          // device 4, ports 7, 8
        "B1 a b c d e ota gm=2 is=1e-15\n" // device 5, ports 9 (a,b), 10 (c,d), 11 (e,0)
        "B2 a b c 0 comparator\n"          // device 6, ports 12 (a,0), 13 (b,0), 14 (c,0)
        "X1 a b f opamp 1meg 1e5 13 0.5\n" // slew 15, limiter 16-17
    );
    const Netlist& n = c.netlist;
    // Seven device lines give one device each, and X1 gives two, a slew part and a limiter: nine
    // in all. Their port counts, 1+2+2+2+2+3+3+1+2, add up to 18.
    ASSERT_EQ (c.devices.size (), 9u);
    ASSERT_EQ (c.portCount, 18);
    const int a = n.node ("a"), b = n.node ("b"), cc = n.node ("c"), d = n.node ("d"), e = n.node ("e"), f = n.node ("f");
    // Transistor ports start at the controlling terminal: base-emitter then base-collector, or
    // gate-source then gate-drain. Q1 b c 0 has its base on c, which gives (c,0) and (c,b).
    EXPECT_EQ (c.portPlus, (std::vector<int> { a, cc, cc, cc, cc, e, e, f, f, a, cc, e, a, b, cc, n.node ("x1#a"), n.node ("x1#b"), f }));
    EXPECT_EQ (c.portMinus, (std::vector<int> { 0, 0, b, 0, b, 0, d, 0, d, b, d, 0, 0, 0, 0, n.node ("x1#b"), 0, 0 }));
    EXPECT_EQ (c.portDevice, (std::vector<int> { 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 5, 6, 6, 6, 7, 8, 8 }));
    std::vector<int> ports;
    for (const auto& dev : c.devices)
        ports.push_back (dev.ports);
    EXPECT_EQ (ports, (std::vector<int> { 1, 2, 2, 2, 2, 3, 3, 1, 2 }));

    // Constants: polarity and junction factors.
    const auto& diode = c.devices[0];
    // k[0] is the polarity, and the junction factors are stored as reciprocals of N * kVt, so N=2
    // gives 1 / (2 * kVt).
    EXPECT_EQ (diode.k[0], 1);
    EXPECT_EQ (diode.k[1], 1.0 / (2 * kVt));
    const auto& qn = c.devices[1];
    EXPECT_EQ (qn.k[1], 1.0 / (1.1 * kVt));
    EXPECT_EQ (qn.k[2], 1.0 / (1.3 * kVt));
    EXPECT_EQ (qn.k[3], 1.0 / (1.6 * kVt));
    EXPECT_EQ (qn.k[4], 1.0 / (2.2 * kVt));
    EXPECT_EQ (qn.k[5], 1.0 / 50);
    EXPECT_EQ (qn.k[6], 1.0 / 200);
    EXPECT_EQ (qn.k[7], 1.0 / 4);
    EXPECT_EQ (c.devices[2].k[0], -1);
    // A VAF that is not positive gives a factor of 0, which removes the Early effect; dividing by
    // it would give -1 here.
    EXPECT_EQ (c.devices[2].k[5], 0); // VAF <= 0
    EXPECT_EQ (c.devices[4].k[0], -1);
    EXPECT_EQ (c.devices[4].model.kind, Model::PMOS);
    EXPECT_EQ (c.devices[1].model.BF, 200);

    // Limiting rules.
    const double inf = 0; // no critical voltage
    // limVt also encodes the rule: a positive value is a junction's N * kVt, 0 means a plain port,
    // -1 a positive port and -2 a tanh port. The index lists checked further down must agree with
    // these codes.
    const std::vector<double> limVt { 2 * kVt, 1.1 * kVt, 1.3 * kVt, kVt, kVt, 1.5 * kVt, 1.5 * kVt, 0, 0,
                                      kVt, 0, 0, 0, 0, -1, -2, -2, 0 };
    EXPECT_EQ (c.limVt, limVt);
    const auto& slewModel = n.models.at ("#bx1_slew");
    // On tanh ports this holds a slope divided by its saturation level, not a voltage: for the
    // limiter 1e5 / 13, about 7692 per volt.
    const std::vector<double> limCrit { junctionCrit (2 * kVt, 1e-15), junctionCrit (1.1 * kVt, 1e-16),
                                        junctionCrit (1.3 * kVt, 1e-16), junctionCrit (kVt, 2e-16),
                                        junctionCrit (kVt, 2e-16), junctionCrit (1.5 * kVt, 1e-14),
                                        junctionCrit (1.5 * kVt, 1e-14), inf, inf,
                                        junctionCrit (kVt, 1e-15), inf, inf, inf, inf, inf,
                                        slewModel.GM / slewModel.IS, 1e5 / 13, inf };
    EXPECT_EQ (c.limCrit, limCrit);
    // The sign repeats the device polarity on each of its ports: -1 for the PNP (3, 4) and the
    // PMOS (7, 8).
    EXPECT_EQ (c.portSign, (std::vector<double> { 1, 1, 1, -1, -1, 1, 1, -1, -1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }));
    EXPECT_EQ (c.portScale, (std::vector<double> { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1000, 1e5, 1 }));
    // The plain, positive, tanh and junction lists hold 7 + 1 + 2 + 8 = 18 ports, so each port
    // falls under exactly one rule. limiterPorts is separate and overlaps the tanh list.
    EXPECT_EQ (c.plainPorts, (std::vector<int> { 7, 8, 10, 11, 12, 13, 17 }));
    EXPECT_EQ (c.positivePorts, (std::vector<int> { 14 }));
    EXPECT_EQ (c.tanhPorts, (std::vector<int> { 15, 16 }));
    EXPECT_EQ (c.junctionPorts, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 9 }));
    EXPECT_EQ (c.limiterPorts, (std::vector<int> { 16 }));
    ASSERT_EQ (c.mos.size (), 1u);
    EXPECT_EQ (c.mos[0].port, 7);
    EXPECT_EQ (c.mos[0].polarity, -1);
    EXPECT_EQ (c.mos[0].vto, 1); // -1 * VTO of -1
    // Two entries for the one MOSFET, matching its two ports.
    EXPECT_EQ (c.mosLast.size (), 2u);
    EXPECT_EQ (c.jacobian.size (), 18u * 18u);
    EXPECT_EQ (c.portDelta.size (), 19u);
}

TEST (Assembly, ReloadRebuildsEverything)
{
    // The first netlist fills the devices, op-amp record, control and output that the second
    // lacks, so anything left over from the first load would show.
    Circuit c = loaded (".model dm D (RS=1)\nX1 p m o opamp 1meg 1e5 13 0.5\nD1 o 0 dm\nR1 p 0 1k\nR2 m 0 1k\n"
                        ".control vol 0.3\nP1 o m 0 1k vol\n.output out o\n");
    c.name = "keep";
    c.setRate (48000);
    c.load (Netlist::parse ("V1 a 0 input x\nR1 a b 1k\nC1 b 0 1n\n"));
    // Name and rate are settings of the circuit rather than of the netlist, so they outlive a
    // reload.
    EXPECT_EQ (c.name, "keep");
    EXPECT_EQ (c.rate, 48000);
    EXPECT_EQ (c.portCount, 0);
    EXPECT_TRUE (c.devices.empty ());
    EXPECT_TRUE (c.comps.empty ());
    EXPECT_TRUE (c.limiterPorts.empty ());
    EXPECT_TRUE (c.limVt.empty ());
    EXPECT_TRUE (c.controls.empty ());
    EXPECT_EQ (c.capCount, 1);
    EXPECT_EQ (c.outputCount, 0);
    EXPECT_EQ (c.sources, std::vector<double> { 0 });
    EXPECT_EQ (c.firstInput, 0);
    EXPECT_EQ (c.netlist.nodes.size (), 3u);
}

TEST (Assembly, BadNetlistsAreRefusedAndLoseNothing)
{
    Circuit c = loaded ("V1 a 0 5\nR1 a b 1k\nC1 b 0 1n\n");
    // A copy taken before the failed loads, to show that a load that throws leaves the circuit as
    // it was.
    const Circuit before = c;

    Netlist outOfRange = Netlist::parse ("R1 a 0 1k\n");
    // The resistor's netlist has only nodes 0 and 1, so 7 points past the end.
    outOfRange.elements[0].nodes[1] = 7;
    EXPECT_THROW (c.load (outOfRange), std::runtime_error);

    Netlist fewNodes = Netlist::parse ("R1 a 0 1k\n");
    fewNodes.elements[0].nodes.pop_back ();
    EXPECT_THROW (c.load (fewNodes), std::runtime_error);

    Netlist noModel = Netlist::parse (".model dm D\nD1 a 0 dm\nR1 a 0 1k\n");
    noModel.models.clear ();
    // This failure has another type: std::out_of_range derives from std::logic_error, so a handler
    // for std::runtime_error does not catch it.
    EXPECT_THROW (c.load (noModel), std::out_of_range);

    // The parser lets a transistor carry a diode model; it has no port layout.
    try
    {
        c.load (Netlist::parse (".model dm D\nQ1 a b 0 dm\nR1 a 0 1k\nR2 b 0 1k\n"));
        ADD_FAILURE () << "a transistor with a diode model was loaded";
    }
    catch (const std::runtime_error& e)
    {
        // The message has to name the offending element, in the parser's lower case.
        EXPECT_NE (std::string (e.what ()).find ("q1"), std::string::npos) << e.what ();
    }

    Netlist badControl = Netlist::parse (".control vol 0.5\nP1 a b 0 1k vol\nR1 a 0 1k\n");
    // Only control 0 exists, so index 3 must be refused.
    badControl.elements[0].control = 3;
    EXPECT_THROW (c.load (badControl), std::runtime_error);

    // Checked once after all five refused loads, so a change left by any of them in these fields
    // would show here.
    EXPECT_EQ (c.netlist.elements.size (), before.netlist.elements.size ());
    EXPECT_EQ (c.sources, before.sources);
    EXPECT_EQ (c.capCount, before.capCount);
    EXPECT_EQ (c.nodalSize, before.nodalSize);
}

TEST (Assembly, DefaultToleranceWithoutTheVariable)
{
    // The variable can replace the default, so the fixed value is tested only when it is unset.
    if (std::getenv ("DO909_TOL") != nullptr)
        GTEST_SKIP () << "DO909_TOL is set";
    EXPECT_EQ (Circuit::defaultTolerance (), 1e-5);
    EXPECT_EQ (Circuit ().tolerance, 1e-5);
}
