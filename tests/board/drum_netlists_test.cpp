// The netlists of the bass drum, snare drum, three toms and tom noise: their
// interfaces (inputs, outputs, controls, parameters, partitions, element counts,
// pots and the designators the rest of the board names), their operating points,
// and what a note sounds like when each unit is stepped partition by partition.
#include "board/netlists.h"
#include "board/units.h"
#include "circuit/circuit.h"
#include "circuit/netlist.h"
#include "support/voice_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

using do909::circuit::Netlist;
using namespace voicetest;

// Partition and element-count tests look these names up with at(), which throws std::out_of_range
// for a missing key. A unit added here therefore needs an entry in partitionSpecs() and in the
// count table too. Names are matched exactly, in lower case.
const char* const kDrums[] = { "bd", "sd", "lt", "mt", "ht", "tomnoise" };

// A partition's in= list, comma-separated.
std::string inList (const voicetest::Part& p)
{
    // Joins in list order, with the comma placed before every node but the first, so { "tri",
    // "q12c" } gives "tri,q12c" and a partition without inputs gives "". A change in the order of
    // the nodes therefore fails the comparison just as a missing node does.
    std::string list;
    for (const auto& node : p.in)
        list += (list.empty () ? "" : ",") + node;
    return list;
}

// ---------------------------------------------------------------------------
// The library and the interfaces

TEST (DrumNetlists, LibraryHoldsEachTextAndParsesWithTheModels)
{
    for (const char* name : kDrums)
    {
        SCOPED_TRACE (name);
        ASSERT_NE (do909::netlists::find (name), nullptr);
        EXPECT_NO_THROW (parseUnit (name));
    }
    // Lookup is exact: another case, a trailing space or an empty name finds nothing and yields a
    // null pointer rather than the nearest text.
    EXPECT_EQ (do909::netlists::find ("BD"), nullptr);
    EXPECT_EQ (do909::netlists::find ("bd "), nullptr);
    EXPECT_EQ (do909::netlists::find (""), nullptr);
}

// The order of each list is part of what is checked, because inputs and controls are compared as
// whole vectors and outputs index by index. An output has a public name and a node that may differ
// from it, as "env3" on node "c9" does.
struct Interface
{
    const char* name;
    std::vector<std::string> inputs;
    std::vector<std::pair<std::string, std::string>> outputs;  // name, node
    std::vector<std::string> controls;
};

const std::vector<Interface>& interfaces ()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid for every test that iterates over it.
    static const std::vector<Interface> all {
        { "bd", { "trig", "acc", "noise" },
          { { "out", "out" }, { "tri", "tri" }, { "env3", "c9" }, { "env1", "c8" }, { "env2", "c12" }, { "atk", "sum" } },
          { "tune", "level", "attack", "decay" } },
        { "sd", { "trig", "acc", "noise" },
          { { "out", "out" }, { "tri1", "tri1" }, { "tri2", "tri2" }, { "vdd", "vdd" }, { "env4", "env4" },
            { "snap", "snap" }, { "pulse", "pulse" } },
          { "tune", "tone", "snappy", "level" } },
        { "lt", { "trig", "acc", "tomnoise.tn" }, { { "out", "out" }, { "g", "g" } }, { "tune", "decay", "level" } },
        { "mt", { "trig", "acc", "tomnoise.tn" }, { { "out", "out" }, { "g", "g" } }, { "tune", "decay", "level" } },
        { "ht", { "trig", "acc", "tomnoise.tn" }, { { "out", "out" }, { "g", "g" } }, { "tune", "decay", "level" } },
        { "tomnoise", { "noise", "trig.lt", "trig.mt", "trig.ht", "lt.g", "mt.g", "ht.g" }, { { "tn", "tn" } }, {} },
    };
    return all;
}

TEST (DrumNetlists, InputsOutputsAndControlsAreTheBoardsSignals)
{
    for (const auto& want : interfaces ())
    {
        SCOPED_TRACE (want.name);
        const Netlist n = parseUnit (want.name);
        EXPECT_EQ (n.inputs, want.inputs);
        // Must stop the test on a mismatch, since the loop below uses the index of the wanted list
        // on the netlist's own outputs.
        ASSERT_EQ (n.outputs.size (), want.outputs.size ());
        for (size_t i = 0; i < want.outputs.size (); ++i)
        {
            EXPECT_EQ (n.outputs[i].name, want.outputs[i].first);
            // Outputs hold node numbers, so the expected name is resolved through the same netlist
            // before comparing. The reference of each output has to be node 0.
            EXPECT_EQ (n.outputs[i].node, n.node (want.outputs[i].second));
            EXPECT_EQ (n.outputs[i].ref, 0);
        }
        EXPECT_EQ (n.controls, want.controls);
        for (double d : n.controlDefaults)
            EXPECT_EQ (d, 0.5);
    }
    // The node the service view's probe names as "bd.c9".
    EXPECT_GT (parseUnit ("bd").node ("c9"), 0);
}

// What one partition must report after loading: its inputs joined as inList() does, the factor by
// which it runs faster than the inner rate, and its sleep flag. In the table below only the snare
// drum's "noise" partition has a factor of 2, and only its "snappy" partition has the flag set.
struct PartitionSpec
{
    const char* name;
    const char* in;
    int over;
    bool sleep;
};

const std::map<std::string, std::vector<PartitionSpec>>& partitionSpecs ()
{
    static const std::map<std::string, std::vector<PartitionSpec>> all {
        { "bd",
          { { "trig", "q7b,q8b,q12b,q6b,i12an", 1, false },
            { "vco", "c9,p1,sh", 1, false },
            { "shaper", "tri,q12c", 1, false },
            { "click", "n2,sum", 1, false },
            { "noise", "sum", 1, false },
            { "vca", "sh,c8,c12,c11p,c13", 1, false } } },
        { "sd",
          { { "trig", "env1,p37a,p38a,q44b,q45b,q46b,q49b,q43b,d58a,c68n", 1, false },
            { "rails", "pulse", 1, false },
            { "acc", "q39c,q48b,env3b,env2b,q47b", 1, false },
            { "vco1", "pulse,vdd,vss,sh1", 1, false },
            { "vco2", "pulse,vdd,vss,sh2", 1, false },
            { "shape1", "tri1,x50", 1, false },
            { "shape2", "tri2,x51", 1, false },
            { "noise", "", 2, false },
            { "snappy", "env4,env5,pulse,sum,lp", 1, true },
            { "out", "sh1,sh2,pulse,env3,env2,c78p", 1, false } } },
        { "lt",
          { { "trig", "o15b,o19b,o17b,q19b,q20b,q21b", 1, false },
            { "vco1", "a,vdd,vss,s1,q18c", 1, false },
            { "vco3", "a,vdd,vss,s3", 1, false },
            { "vco2", "a,vdd,vss,s2", 1, false },
            { "shape1", "o15b,a,x1", 1, false },
            { "shape3", "o19b,x3", 1, false },
            { "shape2", "o17b,x2", 1, false },
            { "vca", "s1,s3,s2,c22,c23,c25", 1, false } } },
        { "mt",
          { { "trig", "o21b,o25b,o24b,q26b,q27b,q28b", 1, false },
            { "vco1", "a,vdd,vss,s1,q23c", 1, false },
            { "vco3", "a,vdd,vss,s3", 1, false },
            { "vco2", "a,vdd,vss,s2", 1, false },
            { "shape1", "o21b,a,x1", 1, false },
            { "shape3", "o25b,x3", 1, false },
            { "shape2", "o24b,x2", 1, false },
            { "vca", "s1,s3,s2,c36,c37,c39", 1, false } } },
        { "ht",
          { { "trig", "o43b,o47b,o46b,q57b,q58b,q59b", 1, false },
            { "vco1", "a,vdd,vss,s1,q56c", 1, false },
            { "vco3", "a,vdd,vss,s3", 1, false },
            { "vco2", "a,vdd,vss,s2", 1, false },
            { "shape1", "o43b,a,x1", 1, false },
            { "shape3", "o47b,x3", 1, false },
            { "shape2", "o46b,x2", 1, false },
            { "vca", "s1,s3,s2,c99,c100,c106", 1, false } } },
        { "tomnoise", { { "filter", "", 1, false }, { "vca", "o27b", 1, false } } },
    };
    return all;
}

TEST (DrumNetlists, PartitionsAndTheirInputs)
{
    for (const char* name : kDrums)
    {
        SCOPED_TRACE (name);
        // Every partition loads on its own, with the models in front.
        std::vector<Part> parts;
        // The vector is declared outside the macro because ASSERT_NO_THROW puts its statement in a
        // scope of its own; a declaration inside would be gone before the comparisons below.
        ASSERT_NO_THROW (parts = partsOf (name));
        const auto& want = partitionSpecs ().at (name);
        ASSERT_EQ (parts.size (), want.size ());
        for (size_t i = 0; i < want.size (); ++i)
        {
            SCOPED_TRACE (want[i].name);
            EXPECT_EQ (parts[i].name, want[i].name);
            EXPECT_EQ (inList (parts[i]), want[i].in);
            EXPECT_EQ (parts[i].over, want[i].over);
            EXPECT_EQ (parts[i].sleep, want[i].sleep);
        }
    }
}

TEST (DrumNetlists, ElementCountsPerKind)
{
    using Counts = std::map<char, int>;
    // The three toms share one table: they differ in part values and designators, not in how many
    // parts of each kind they have. Whole maps are compared, so a kind that appears unexpectedly
    // fails as well as a wrong count.
    const Counts tom { { 'R', 67 }, { 'D', 22 }, { 'C', 11 }, { 'Q', 10 }, { 'X', 10 }, { 'M', 6 }, { 'V', 5 }, { 'P', 3 } };
    const std::map<std::string, Counts> want {
        { "bd", { { 'R', 64 }, { 'C', 15 }, { 'Q', 12 }, { 'D', 9 }, { 'X', 6 }, { 'V', 5 }, { 'P', 4 } } },
        { "sd", { { 'R', 72 }, { 'C', 19 }, { 'D', 18 }, { 'Q', 13 }, { 'X', 12 }, { 'V', 5 }, { 'P', 4 }, { 'M', 4 } } },
        { "lt", tom },
        { "mt", tom },
        { "ht", tom },
        { "tomnoise", { { 'R', 17 }, { 'V', 9 }, { 'D', 6 }, { 'C', 5 }, { 'Q', 2 }, { 'X', 2 } } },
    };
    for (const char* name : kDrums)
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (elementCounts (name), want.at (name));
    }
}

TEST (DrumNetlists, PotsWithTheirResistanceControlAndLaw)
{
    struct Pot
    {
        const char* unit;
        const char* designator;
        double ohms;
        const char* control;
        double taper;
    };
    const Pot pots[] = {
        { "bd", "p2", 100e3, "tune", 0.15 },   { "bd", "p3", 500, "attack", 0.5 },
        { "bd", "p4", 100e3, "level", 0.5 },   { "bd", "p5", 1e6, "decay", 0.15 },
        { "sd", "p6", 10e3, "tune", 0.5 },     { "sd", "p7", 500e3, "tone", 0.5 },
        { "sd", "p8", 50e3, "level", 0.5 },    { "sd", "p9", 10e3, "snappy", 0.5 },
        { "lt", "p10", 10e3, "tune", 0.5 },    { "lt", "p11", 500e3, "decay", 0.5 },
        { "lt", "p12", 50e3, "level", 0.5 },   { "mt", "p13", 10e3, "tune", 0.5 },
        { "mt", "p14", 500e3, "decay", 0.5 },  { "mt", "p15", 50e3, "level", 0.5 },
        { "ht", "p16", 10e3, "tune", 0.5 },    { "ht", "p17", 500e3, "decay", 0.5 },
        { "ht", "p18", 50e3, "level", 0.5 },
    };
    for (const auto& pot : pots)
    {
        SCOPED_TRACE (std::string (pot.unit) + "." + pot.designator);
        const Netlist n = parseUnit (pot.unit);
        const auto* e = element (n, pot.designator);
        ASSERT_NE (e, nullptr);
        EXPECT_EQ (e->kind, 'P');
        EXPECT_DOUBLE_EQ (e->value, pot.ohms);
        // A pot stores the index of its control, not the name, so the name is read back from the
        // netlist's control list. This catches a pot wired to the wrong knob even when its
        // resistance is right.
        EXPECT_EQ (n.controls[static_cast<size_t> (e->control)], pot.control);
        EXPECT_DOUBLE_EQ (e->taper, pot.taper);
    }
    // The calibration reaches the tom knobs through their parameters.
    const Netlist tuned = parseUnit ("mt", { { "vr13", 9750 }, { "vr14", 600e3 } });
    // The overrides differ from the defaults on purpose: 9750 against 10e3 and 600e3 against
    // 500e3. A pot that ignored its parameter would still show the default and fail.
    EXPECT_DOUBLE_EQ (element (tuned, "p13")->value, 9750);
    EXPECT_DOUBLE_EQ (element (tuned, "p14")->value, 600e3);
    EXPECT_DOUBLE_EQ (element (parseUnit ("sd", { { "vr7", 600e3 } }), "p7")->value, 600e3);
}

// Every parameter the calibration or a production revision sets exists with the
// printed default: overriding it with its default changes nothing, overriding it
// with another value changes some element.
TEST (DrumNetlists, ParametersHaveTheirDefaultsAndReachTheCircuit)
{
    const std::map<std::string, std::map<std::string, double>> params {
        { "bd",
          { { "rlatch", 600 }, { "rdac", 2540 }, { "c9", 0.33e-6 }, { "r495", 1e12 }, { "c500", 0.01e-6 },
            { "dat", 0.02 }, { "c14", 0.033e-6 }, { "r27", 1.5e6 }, { "c8", 0.33e-6 }, { "r44", 22e3 },
            { "r15", 100e3 }, { "r52", 10e3 }, { "r53", 2.2e3 }, { "r43", 47 } } },
        { "sd",
          { { "rlatch", 600 }, { "rdac", 2540 }, { "c502", 0.01e-6 }, { "c66", 0.01e-6 }, { "c67", 0.47e-6 },
            { "c69", 0.01e-6 }, { "c71", 0.0068e-6 }, { "vr7", 500e3 }, { "r248", 470e3 }, { "r249", 100e3 } } },
        { "lt",
          { { "rlatch", 600 }, { "rdac", 2540 }, { "dat", 0.02 }, { "c18", 0.022e-6 }, { "c19", 0.033e-6 },
            { "c20", 0.012e-6 }, { "vr10", 10e3 }, { "vr11", 500e3 }, { "c21", 0.68e-6 }, { "c23", 0.68e-6 },
            { "c22", 0.22e-6 }, { "c25", 0.056e-6 } } },
        { "mt",
          { { "rlatch", 600 }, { "rdac", 2540 }, { "dat", 0.02 }, { "c32", 0.018e-6 }, { "c33", 0.027e-6 },
            { "c34", 0.01e-6 }, { "vr13", 10e3 }, { "vr14", 500e3 }, { "c35", 0.47e-6 }, { "c37", 0.47e-6 },
            { "c36", 0.15e-6 }, { "c39", 0.056e-6 } } },
        { "ht",
          { { "rlatch", 600 }, { "rdac", 2540 }, { "dat", 0.02 }, { "c97", 0.015e-6 }, { "c102", 0.022e-6 },
            { "c103", 0.0082e-6 }, { "vr16", 10e3 }, { "vr17", 500e3 }, { "c98", 0.47e-6 }, { "c100", 0.47e-6 },
            { "c99", 0.15e-6 }, { "c106", 0.047e-6 } } },
        { "tomnoise", { { "rlatch", 600 }, { "c54", 0.0047e-6 }, { "r194", 100e3 } } },
    };
    // Flattens a netlist to its element values in order, so that two parses can be compared
    // exactly. No tolerance is needed: an override equal to the default has to reproduce the same
    // doubles.
    auto values = [] (const Netlist& n) {
        std::vector<double> v;
        for (const auto& e : n.elements)
            v.push_back (e.value);
        return v;
    };
    for (const auto& [unit, list] : params)
        for (const auto& [name, value] : list)
        {
            SCOPED_TRACE (unit + "." + name);
            const auto plain = values (parseUnit (unit.c_str ()));
            const auto same = parseUnit (unit.c_str (), { { name, value } });
            // Half as much again is enough to show up in some element: "c9" of the bass drum goes
            // from 0.33e-6 to 0.495e-6. Only the fact of a change is tested, not which element
            // changed or by how much.
            const auto other = parseUnit (unit.c_str (), { { name, value * 1.5 } });
            EXPECT_EQ (values (same), plain);
            EXPECT_TRUE (values (other) != plain || other.elements.size () != same.elements.size ());
        }
}

TEST (DrumNetlists, DesignatorsTheBoardNames)
{
    const std::map<std::string, std::vector<std::string>> named {
        { "bd",
          { "q1", "q2", "x11b", "c8", "c7", "q3", "q4", "c12", "c9", "x12a", "x12b", "x13a", "x13b", "d10", "d11", "q12",
            "q8", "q9", "q6", "x11a", "rjack", "cjack", "r495", "c14", "r27", "r44", "r15", "r52", "r53", "r43" } },
        { "sd",
          { "x35a", "x35b", "q40", "q50", "q51", "q48", "q47", "x39b", "x40b", "cjack", "c66", "c67", "c69", "c71", "r248",
            "r249" } },
        { "lt", { "x18a", "x18b", "q17", "c18", "c19", "c20", "c21", "c22", "c23", "c25" } },
        { "mt", { "x23a", "x23b", "q29", "c32", "c33", "c34", "c35", "c36", "c37", "c39" } },
        { "ht", { "x45a", "x45b", "q62", "c97", "c102", "c103", "c98", "c99", "c100", "c106" } },
        { "tomnoise", { "x27a", "x27b", "q33", "q34", "c54", "r194", "c53", "d45", "d44", "d26" } },
    };
    for (const auto& [unit, names] : named)
    {
        const Netlist n = parseUnit (unit.c_str ());
        for (const auto& name : names)
        {
            SCOPED_TRACE (unit + "." + name);
            // An op-amp with a gain-bandwidth becomes parts named after it.
            EXPECT_TRUE (element (n, name) != nullptr || element (n, "e" + name + "_in") != nullptr);
        }
    }
    // The toms' outputs come from IC18a, IC23a and IC45a.
    for (const auto& [unit, x] : std::map<std::string, std::string> { { "lt", "x18a" }, { "mt", "x23a" }, { "ht", "x45a" } })
    {
        const Netlist n = parseUnit (unit.c_str ());
        // The toms' output stage is looked up in its expanded form: first the part named "e..._in"
        // must exist, then a part named "b..._out" must have its second node on "out". Finding the
        // name alone would not show that this op-amp is the one driving the output.
        const auto* stage = element (n, "e" + x + "_in");
        ASSERT_NE (stage, nullptr);
        const bool drivesOut = std::any_of (n.elements.begin (), n.elements.end (), [&] (const Netlist::Element& e) {
            return e.name == "b" + x + "_out" && e.nodes[1] == n.node ("out");
        });
        EXPECT_TRUE (drivesOut) << unit;
    }
}

// ---------------------------------------------------------------------------
// Operating points

constexpr double kRate = 96000;  // the board's inner rate at 48 kHz

TEST (DrumNetlists, EveryPartitionSettlesWithTheControlsAnywhere)
{
    for (const auto& want : interfaces ())
    {
        SCOPED_TRACE (want.name);
        // The first entry, with an empty name, leaves every knob at its default; after it each
        // control goes to either end while the others stay put. The bass drum with four controls
        // thus gets 1 + 2 * 4 = 9 settings, and the tom noise, which has none, gets one.
        std::vector<std::pair<std::string, double>> settings { { "", 0 } };
        for (const auto& c : want.controls)
        {
            settings.emplace_back (c, 0.0);
            settings.emplace_back (c, 1.0);
        }
        for (const auto& [control, value] : settings)
        {
            SCOPED_TRACE (control + "=" + std::to_string (value));
            // A new bench for each setting, so that no operating point starts from the solution of
            // the previous one.
            PartBench v (want.name, kRate, { { "rdac", 2691 } });
            if (! control.empty ())
                v.control (control, value);
            EXPECT_TRUE (v.dc ());
        }
    }
}

// ---------------------------------------------------------------------------
// Notes

struct Note
{
    std::vector<double> out;   // the unit's "out"
    std::vector<double> tri;   // the first VCO's triangle, where asked for
};

// A note: the latch high (5 V) for 2 ms from 1 ms, the accent DAC at `code` of 63
// behind its Thevenin resistance, `ms` of sound at the inner rate.
Note play (const char* unit, int code, double ms, const std::map<std::string, double>& controls = {},
           const char* triNode = nullptr)
{
    // The extra netlist line makes an internal node readable as output "probe". The toms need it
    // because nodes such as "o15b" are not among their declared outputs. Without triNode nothing
    // is added and note.tri stays empty.
    PartBench v (unit, kRate, { { "rdac", 2691 } }, triNode != nullptr ? std::string (".output probe ") + triNode : "");
    for (const auto& [name, value] : controls)
        v.control (name, value);
    // Code 63 gives the full 5 V, code 40 about 3.17 V and code 12 about 0.95 V. The
    // multiplication by 5.0 comes first, so the division by 63 is not done in integers.
    v.input ("acc", 5.0 * code / 63);
    Noise noise;
    const bool noisy = v.has ("noise");  // the toms take theirs from the tom noise
    if (noisy)
        v.input ("noise", 7);
    // The operating point is solved with the accent and the noise input already at their levels.
    // Starting from other levels would put a settling transient into the silence before the
    // trigger.
    v.dc ();
    Note note;
    const long samples = std::lround (kRate * ms / 1000);
    for (long k = 0; k < samples; ++k)
    {
        const double t = k / kRate;
        // At 96 kHz the latch is high for samples 96 to 287, which is 192 samples or 2 ms. Both
        // the trigger and the noise are written before the step, so the output stored afterwards
        // already reflects them.
        v.input ("trig", t >= 0.001 && t < 0.003 ? 5.0 : 0.0);
        if (noisy)
            v.input ("noise", noise.next ());
        v.step ();
        note.out.push_back (v.out ("out"));
        if (triNode != nullptr)
            note.tri.push_back (v.out ("probe"));
    }
    return note;
}

// The window takes in its start and leaves out its end, so adjoining windows share no sample. The
// defaults cover the whole recording, and a window without samples gives 0.
double peak (const std::vector<double>& x, double fromMs = 0, double toMs = 1e9)
{
    double p = 0;
    for (size_t k = 0; k < x.size (); ++k)
        if (k / kRate * 1000 >= fromMs && k / kRate * 1000 < toMs)
            p = std::max (p, std::abs (x[k]));
    return p;
}

// Any constant offset in the signal counts towards the result, since no mean is removed. A window
// that holds no samples gives 0 instead of dividing by zero.
double rms (const std::vector<double>& x, double fromMs, double toMs)
{
    double s = 0;
    int n = 0;
    for (size_t k = 0; k < x.size (); ++k)
        if (k / kRate * 1000 >= fromMs && k / kRate * 1000 < toMs)
        {
            s += x[k] * x[k];
            n += 1;
        }
    return n > 0 ? std::sqrt (s / n) : 0;
}

// Rising crossings of the window's mean, per second.
double crossingRate (const std::vector<double>& x, double fromMs, double toMs)
{
    // Times become sample indices, so 10 to 60 ms is about 960 to 5760. The end is limited to the
    // recording, but the start is not: the caller must pass a window that begins inside x and
    // holds at least one sample, as the mean is divided by b - a.
    const size_t a = static_cast<size_t> (fromMs / 1000 * kRate), b = std::min (x.size (), static_cast<size_t> (toMs / 1000 * kRate));
    double mean = 0;
    for (size_t k = a; k < b; ++k)
        mean += x[k];
    mean /= static_cast<double> (b - a);
    // Measuring against the mean lets a triangle that sits on an offset be counted. A sample equal
    // to the mean counts as having crossed, so a touch is not counted twice. The result is coarse:
    // over 50 ms each crossing is worth 20 Hz, over 180 ms about 5.6 Hz.
    int n = 0;
    for (size_t k = a + 1; k < b; ++k)
        n += x[k - 1] < mean && x[k] >= mean;
    return n / ((toMs - fromMs) / 1000);
}

// The settings that differ from one voice to the next, so each note test can run the same code for
// all of them. The triangle is given as a node name, because play() probes it.
struct Voice
{
    const char* unit;
    double ms;           // long enough to fall silent at the default knobs
    const char* tri;     // the triangle whose rate TUNE sets
    double tuneFrom, tuneTo;  // the window where the pitch is compared (ms)
    const char* decay;   // the knob that lengthens the note, or null
};

// The snare drum has no decay control, hence the null pointer that DecayLengthensTheNote skips.
// The tom noise is not listed, since it has no "out" and is triggered through one input per tom.
const Voice kVoices[] = {
    { "bd", 400, "tri", 10, 60, "decay" },
    { "sd", 350, "tri1", 10, 100, nullptr },
    { "lt", 500, "o15b", 20, 200, "decay" },
    { "mt", 450, "o21b", 20, 200, "decay" },
    { "ht", 450, "o43b", 20, 200, "decay" },
};

TEST (DrumNotes, ANoteSoundsAndFallsSilent)
{
    for (const auto& voice : kVoices)
    {
        SCOPED_TRACE (voice.unit);
        const Note note = play (voice.unit, 40, voice.ms);
        EXPECT_LT (peak (note.out, 0, 1), 0.01);          // silent before the trigger
        const double loud = peak (note.out, 1, 60);
        EXPECT_GT (loud, 1.0);
        // The last 20 ms must lie below a hundredth of the peak, that is 40 dB down. The limit
        // scales with the note, so it does not depend on how loud a voice is.
        EXPECT_LT (rms (note.out, voice.ms - 20, voice.ms), 0.01 * loud);
    }
}

TEST (DrumNotes, AHigherAccentIsLouder)
{
    for (const auto& voice : kVoices)
    {
        SCOPED_TRACE (voice.unit);
        const double soft = peak (play (voice.unit, 12, 60).out);
        const double hard = peak (play (voice.unit, 63, 60).out);
        // The accent voltage rises by 63 / 12 = 5.25 times between the two notes, but only a
        // factor of 1.4 in peak level is asked for, leaving room for a response that is not
        // proportional.
        EXPECT_GT (hard, 1.4 * soft);
    }
}

TEST (DrumNotes, TuneRaisesThePitch)
{
    for (const auto& voice : kVoices)
    {
        SCOPED_TRACE (voice.unit);
        // One millisecond more than the window needs, so crossingRate() does not have to shorten
        // it while still dividing by its full length.
        const double ms = voice.tuneTo + 1;
        const double low = crossingRate (play (voice.unit, 40, ms, { { "tune", 0 } }, voice.tri).tri, voice.tuneFrom, voice.tuneTo);
        const double high = crossingRate (play (voice.unit, 40, ms, { { "tune", 1 } }, voice.tri).tri, voice.tuneFrom, voice.tuneTo);
        // A ratio rather than a frequency is tested, so one limit serves every voice. It has to be
        // clearly above 1 because the rates are whole crossings over a short window.
        EXPECT_GT (high, 1.2 * low) << low << " Hz -> " << high << " Hz";
    }
}

TEST (DrumNotes, DecayLengthensTheNote)
{
    for (const auto& voice : kVoices)
    {
        if (voice.decay == nullptr)
            continue;
        SCOPED_TRACE (voice.unit);
        // Both notes are compared only from 150 to 250 ms, well after the attack, where the knob's
        // effect on the tail shows. Comparing peaks would mostly measure the start of the note.
        const Note shortNote = play (voice.unit, 40, 250, { { voice.decay, 0 } });
        const Note longNote = play (voice.unit, 40, 250, { { voice.decay, 1 } });
        EXPECT_GT (rms (longNote.out, 150, 250), 2 * rms (shortNote.out, 150, 250));
    }
}

TEST (DrumNotes, TomNoiseBurstFollowsTheTrigger)
{
    // This unit is driven by hand because play() writes "trig" and reads "out", while here the
    // signals are "trig.mt", "mt.g" and "tn".
    PartBench v ("tomnoise", kRate);
    v.input ("noise", 7);
    ASSERT_TRUE (v.dc ());
    Noise noise;
    std::vector<double> tn;
    for (long k = 0; k < std::lround (kRate * 0.012); ++k)
    {
        const double t = k / kRate;
        const bool high = t >= 0.001 && t < 0.003;
        v.input ("trig.mt", high ? 5.0 : 0.0);
        v.input ("mt.g", high ? 9.0 : 0.0);  // the mid tom's gated accent while it is triggered
        v.input ("noise", noise.next ());
        v.step ();
        tn.push_back (v.out ("tn"));
    }
    // The windows keep clear of the edges where it matters: 1.2 to 2.9 ms lies inside the 1 to 3
    // ms trigger, so the switching itself is not measured as sound. The burst is taken from the
    // moment of release, and the last window starts 6 ms after it.
    const double before = rms (tn, 0, 1), during = rms (tn, 1.2, 2.9), burst = rms (tn, 3, 4.5), after = rms (tn, 9, 12);
    EXPECT_GT (burst, 4 * before);
    EXPECT_GT (burst, 4 * during);   // Q34 holds the VCA shut while the trigger is high
    EXPECT_LT (after, 2 * before);   // about a millisecond, then the quiet path alone
}

// ---------------------------------------------------------------------------
// The same voices as the board's units

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test for __has_feature stands in an outer condition of its own, because a compiler that
// lacks it cannot parse the call even when it is guarded by && on the same line.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The sleep time is that of the first sample after which the unit was no longer awake; a later
// wake does not reset it.
struct UnitNote
{
    std::vector<double> out;
    double asleepAt = -1;  // seconds, or -1 while still awake
};

// A note on a voice unit as the board loads it, with the sleep tolerances the board
// gives the drums (capacitors never keep them awake; the snare drum's output may
// move by 1 mV) and its quiet count of 0.1 s.
UnitNote playUnit (const std::string& voice, int code, double seconds)
{
    do909::Signals signals;
    do909::Unit unit;
    EXPECT_TRUE (unit.load (voice.c_str (), voice, signals, { { "rdac", 2691 } }));
    // Each block gets the inner rate times its own factor, so a block with a factor of 2 is solved
    // at 192 kHz while the note is still stepped at 96 kHz.
    for (auto& block : unit.blocks)
        block.circuit.setRate (kRate * block.over);  // as the board prepares them
    do909::setBoardSleepTolerances (unit, voice);
    unit.finish (signals, { "jack." + voice });
    const int trig = signals.index ("trig." + voice);
    const int acc = signals.index ("acc." + std::to_string (do909::kVoiceDac[do909::voiceOf (voice)]));
    const int noise = signals.index ("noise");
    const int out = signals.index ("jack." + voice);
    signals.index ("tomnoise.tn");
    // Every index() call stands above this line, even the one whose result is not used. Should a
    // lookup add a signal and make the values grow, a pointer taken earlier would no longer be
    // valid.
    double* v = signals.values.data ();
    v[acc] = 5.0 * code / 63;
    v[noise] = 7;
    // Comes after the accent and noise levels are written, as in play(), so that both ways of
    // running the voice start from the same operating point.
    unit.settle (v, 0);
    Noise source;
    UnitNote note;
    const long samples = std::lround (kRate * seconds);
    for (long k = 0; k < samples; ++k)
    {
        const double t = k / kRate;
        const double level = t >= 0.001 && t < 0.003 ? 5.0 : 0.0;
        // The comparison needs the previous level, so it has to come before the new one is stored.
        // The levels are exactly 0 or 5, which makes comparing doubles with != sound. Over a note
        // this wakes the unit twice, at the rising and at the falling edge.
        if (level != v[trig])
            unit.wake ();
        v[trig] = level;
        v[noise] = source.next ();
        // The quiet count is in samples: 9600 / 96000 = 0.1 s. It has to change along with kRate
        // if the time is to stay the same.
        unit.step (v, 9600, nullptr);
        note.out.push_back (v[out]);
        if (! unit.awake && note.asleepAt < 0)
            note.asleepAt = t;
    }
    return note;
}

// The partition stepping the tests above use is the units' own: the same note,
// sample for sample.
TEST (DrumUnits, TheBoardsUnitsPlayTheSameNote)
{
    for (const auto& voice : kVoices)
    {
        SCOPED_TRACE (voice.unit);
        // The two helpers take their length in different units: 0.06 s here and 60 ms below both
        // come to 5760 samples. The loop relies on this, since it indexes the unit's samples by
        // the length of the other recording.
        const UnitNote unit = playUnit (voice.unit, 40, 0.06);
        const Note plain = play (voice.unit, 40, 60);
        // Guards the comparison below: two silent recordings would agree perfectly and prove
        // nothing.
        EXPECT_GT (peak (unit.out), 1.0);
        double worst = 0;
        for (size_t k = 0; k < plain.out.size (); ++k)
            worst = std::max (worst, std::abs (unit.out[k] - plain.out[k]));
        EXPECT_LT (worst, 1e-9);
    }
}

// Sleep keeps a silent voice free: after a note each unit falls still and sleeps.
TEST (DrumUnits, AfterTheNoteTheUnitSleeps)
{
    if (kSanitized)
        GTEST_SKIP () << "seconds of sound: too slow under the address sanitizer";
    // Far longer than the notes in kVoices, since a unit has to become still and then stay so for
    // the quiet count before it sleeps, which takes longer than becoming inaudible.
    const std::pair<const char*, double> voices[] = { { "bd", 2.5 }, { "sd", 1.5 }, { "lt", 3.5 }, { "mt", 3.5 }, { "ht", 3.5 } };
    for (const auto& [voice, seconds] : voices)
    {
        SCOPED_TRACE (voice);
        const UnitNote note = playUnit (voice, 40, seconds);
        // The lower limit catches two failures: a unit that dozes off while the note is still
        // sounding, and one that never sleeps, whose time is still -1.
        EXPECT_GT (note.asleepAt, 0.2);
        EXPECT_LT (note.asleepAt, seconds);
    }
}

} // namespace
