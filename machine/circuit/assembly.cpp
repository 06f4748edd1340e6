// Assembly of a netlist into a circuit: the completed netlist copy, devices
// and ports, op-amp and MOSFET records, Newton limiting rules, sources and
// the sizes of every work vector.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "circuit/circuit.h"
#include "circuit/lu.h"
#include "circuit/settings.h"
#include "circuit/solver_detail.h"

namespace do909::circuit {

namespace {

using Model = Netlist::Model;
using Element = Netlist::Element;

// Disjoint-set forest over the node numbers, find with path compression.
struct NodeGroups
{
    // Each entry names another node of the same group, and a root names itself. Node 0 is ground,
    // so comparing find (x) with find (0) tells whether x is tied to ground.
    std::vector<int> parent;

    explicit NodeGroups (size_t count) : parent (count) { std::iota (parent.begin (), parent.end (), 0); }

    // A first walk finds the root and a second one hangs every node on the path directly under it,
    // so later lookups are short. Roots do not change here, which lets callers store data per root
    // while they keep calling find.
    int find (int node)
    {
        int root = node;
        while (parent[root] != root)
            root = parent[root];
        while (parent[node] != root)
        {
            const int next = parent[node];
            parent[node] = root;
            node = next;
        }
        return root;
    }

    // The root of a's group stays root. Joining two nodes of one group changes nothing; without
    // that test the result would be the same, but with a needless write.
    void join (int a, int b)
    {
        const int ra = find (a), rb = find (b);
        if (ra != rb)
            parent[rb] = ra;
    }
};

// Length must be the character count of suffix, because compare checks those last characters
// against the whole C string. The strict > refuses a name that is nothing but the suffix: "_pole"
// fails, "c_pole" passes.
bool endsWith (const std::string& text, const char* suffix, size_t length)
{
    return text.size () > length && text.compare (text.size () - length, length, suffix) == 0;
}

// At least one character before "_float" / "_pole".
bool isFloatCap (const std::string& name) { return endsWith (name, "_float", 6); }
bool isPoleCap (const std::string& name) { return endsWith (name, "_pole", 5); }

// Returns a reference into the netlist's own model table, so that netlist has to outlive it and
// keep the entry. A missing model throws here; after validate has passed, the lookups in load
// cannot fail for this reason.
const Model& modelOf (const Netlist& netlist, const Element& e)
{
    auto found = netlist.models.find (e.model);
    if (found == netlist.models.end ())
        throw std::out_of_range ("element " + e.name + ": unknown model " + e.model);
    return found->second;
}

bool isDevice (char kind) { return kind == 'B' || kind == 'D' || kind == 'J' || kind == 'M' || kind == 'Q'; }

// The number of nodes an element of this kind (and model kind) needs.
size_t nodesNeeded (char kind, int32_t modelKind)
{
    // Zero is the mark for an unknown letter, which validate turns into an error. For 'B' the
    // count depends on the model: 5 for OTA, 4 for CMP, and 2 for LIM and SLEW through the
    // default. These counts must cover the highest node index that load reads for the element.
    switch (kind)
    {
        case 'R': case 'C': case 'S': case 'V': case 'I': case 'D': return 2;
        case 'P': case 'X': case 'Q': case 'J': case 'M': return 3;
        case 'E': return 4;
        case 'B':
            switch (modelKind)
            {
                case Model::OTA: return 5;
                case Model::CMP: return 4;
                default: return 2;
            }
        default: return 0;
    }
}

// Which model kinds each device letter accepts: every accepted pairing has a
// port layout and device equations.
bool modelFits (char kind, int32_t modelKind)
{
    // Letters that carry no model fall through to true. For the device letters this check matters
    // because load picks the port layout partly by letter and partly by model kind, and a mixed
    // pair would get ports that do not suit its model.
    switch (kind)
    {
        case 'D': return modelKind == Model::D;
        case 'Q': return modelKind == Model::NPN || modelKind == Model::PNP;
        case 'J': return modelKind == Model::NJF || modelKind == Model::PJF;
        case 'M': return modelKind == Model::NMOS || modelKind == Model::PMOS;
        case 'B':
            return modelKind == Model::OTA || modelKind == Model::CMP || modelKind == Model::LIM
                || modelKind == Model::SLEW;
        default: return true;
    }
}

// A netlist value may be assembled by hand, not only by the parser: refuse
// anything that would make the assembly or the stamps index out of range.
void validate (const Netlist& n)
{
    // Valid node numbers are 0 to nodeCount - 1, with 0 as ground, so an empty node list is
    // refused before anything is compared with it.
    const auto nodeCount = static_cast<int32_t> (n.nodes.size ());
    if (nodeCount < 1)
        throw std::runtime_error ("the netlist has no ground node");
    if (n.controlDefaults.size () != n.controls.size ())
        throw std::runtime_error ("the netlist's controls and their defaults differ in number");
    for (const Element& e : n.elements)
    {
        // Stays -1 for elements without a model; nodesNeeded looks at it for 'B' alone.
        int32_t modelKind = -1;
        if (isDevice (e.kind))
        {
            const Model& m = modelOf (n, e);
            modelKind = m.kind;
            if (! modelFits (e.kind, m.kind))
                throw std::runtime_error ("element " + e.name + ": model " + e.model + " of kind "
                                          + Model::kindName (m.kind) + " does not fit this element");
        }
        const size_t needed = nodesNeeded (e.kind, modelKind);
        if (needed == 0)
            throw std::runtime_error ("element " + e.name + ": unknown element kind");
        // Extra nodes are accepted, but the loop below still range-checks them, because the
        // grouping passes in load walk the whole node list.
        if (e.nodes.size () < needed)
            throw std::runtime_error ("element " + e.name + ": too few nodes");
        for (int32_t node : e.nodes)
            if (node < 0 || node >= nodeCount)
                throw std::runtime_error ("element " + e.name + ": node out of range");
        // Just the upper bound is checked: a negative input is legal and marks a source with a
        // fixed value. A control has no such meaning, so the next check refuses negative numbers
        // too.
        if ((e.kind == 'V' || e.kind == 'I') && e.input >= static_cast<int32_t> (n.inputs.size ()))
            throw std::runtime_error ("element " + e.name + ": input out of range");
        if ((e.kind == 'P' || e.kind == 'S')
            && (e.control < 0 || e.control >= static_cast<int32_t> (n.controls.size ())))
            throw std::runtime_error ("element " + e.name + ": control out of range");
    }
    for (const Netlist::Output& o : n.outputs)
        if (o.node < 0 || o.node >= nodeCount || o.ref < 0 || o.ref >= nodeCount)
            throw std::runtime_error ("output " + o.name + ": node out of range");
}

// Gives a level the shapes buildLevel fills, so that building it later (on
// first use, inside a step) reuses this storage.
void shapeLevel (Circuit::Level& l, size_t nC, size_t nS, size_t nP, size_t nO, size_t nI)
{
    // Clearing built and factored marks the contents as stale; the arrays below get their shape,
    // not their values.
    l.h = 0;
    l.built = false;
    l.factored = false;
    l.backward.assign (nC, 0);
    l.capGain.assign (nC, 0.0);
    l.capFactor.assign (nC, 0.0);
    l.histFromHist.assign (nC * nC, 0.0);
    l.histFromSource.assign (nC * nS, 0.0);
    l.histFromPort.assign (nC * nP, 0.0);
    l.openFromHist.assign (nP * nC, 0.0);
    l.openFromSource.assign (nP * nS, 0.0);
    l.zRows.assign (nP * nP, 0.0);
    l.outFromHist.assign (nO * nC, 0.0);
    l.outFromSource.assign (nO * nS, 0.0);
    l.outFromPort.assign (nO * nP, 0.0);
    // The columns here are capacitors plus inputs, not all sources as in openFromSource. With 3
    // capacitors, 2 fixed sources and 1 input, a row has 4 entries rather than 6.
    l.openRows.assign (nP * (nC + nI), 0.0);
    // Outputs and capacitor histories share one matrix of nO + nC rows, driven by capacitors,
    // inputs and ports. Its column count equals the length of excitation, which load sizes the
    // same way.
    l.outRows.assign ((nO + nC) * (nC + nI + nP), 0.0);
    l.outConst.assign (nO + nC, 0.0);
    l.openMap.resize (static_cast<int> (nP), static_cast<int> (nC + nI));
    l.outMap.resize (static_cast<int> (nO + nC), static_cast<int> (nC + nI + nP));
    l.zCols.resize (static_cast<int> (nP), static_cast<int> (nP));
    l.zColsPacked.assign (nP * nP, 0.0);
    l.openConst.assign (nP, 0.0);
    l.histConst.assign (nC, 0.0);
    l.outputConst.assign (nO, 0.0);
    l.lu.assign (nP * nP, 0.0);
    l.luColumns.assign (luColumnsRoom (static_cast<int> (nP)), 0.0);
    l.pivots.assign (nP, 0);
    l.zj.assign (nP * nP, 0.0);
    l.active.assign (nP, 0);
    // -1 lies outside the port range, so it cannot be mistaken for a position in active.
    l.activePos.assign (nP, -1);
    l.activeCount = 0;
    l.inactive.assign (nP, 0);
    l.inactiveCount = 0;
    l.zColMax.assign (nP, 0.0);
}

} // namespace

void Circuit::setLinTolerance (double tolerance)
{
    // Writing the test as a negated condition also refuses NaN, along with zero, negative and
    // infinite values. An unchanged tolerance returns early, so a running linear model is not
    // dropped for nothing.
    if (! (tolerance > 0 && std::isfinite (tolerance)) || tolerance == linTolerance)
        return;
    linTolerance = tolerance;
    // In a SLEW device k[1] holds a half width computed from the tolerance, not the inverse
    // thermal voltage it holds elsewhere, so it goes out of date here. The expression must stay
    // the same as the one in load.
    for (Device& d : devices)
        if (d.model.kind == Model::SLEW)
            d.k[1] = solver::slewHalfWidth (d.model.IS / d.model.GM, linTolerance);
    // A linear model in force was made under the old tolerance, so it is given up once the devices
    // carry their new widths.
    if (linear.active)
        leaveLinear ();
}

double Circuit::defaultTolerance ()
{
    // The environment is read once, on the first call, and later changes to it have no effect.
    // Without the variable the result is 1e-5; text that atof cannot read gives 0, a value that
    // setLinTolerance ignores.
    static const double tolerance = [] {
        const char* text = std::getenv ("DO909_TOL");
        return text != nullptr ? std::atof (text) : 1e-5;
    }();
    return tolerance;
}

void Circuit::load (const Netlist& source)
{
    // Steps 1 to 6 work on local variables, so an exception from here or from them leaves the
    // present circuit as it was.
    validate (source);

    // 1. The circuit's own copy, completed below.
    Netlist n = source;

    // 2. Series resistances of junctions: a resistor to a new node in front of
    // the element's first node.
    {
        // New resistors wait in a list of their own, since appending to n.elements inside the loop
        // could reallocate it and invalidate the element reference and the iteration.
        std::vector<Element> resistors;
        for (Element& e : n.elements)
        {
            if (e.kind != 'D' && e.kind != 'B')
                continue;
            const Model& m = modelOf (n, e);
            // The negated comparison skips zero, negative and NaN resistances alike. CMP models
            // keep their first node as it is.
            if (! (m.RS > 0) || m.kind == Model::CMP)
                continue;
            // The size before the push is the number of the node about to be added: with nodes 0
            // to 4, the new one is 5. The resistor then runs from the old first node to 5.
            const auto node = static_cast<int32_t> (n.nodes.size ());
            n.nodes.push_back (e.name + "#a");
            Element r;
            r.kind = 'R';
            r.name = "r" + e.name + "_rs";
            r.nodes = { e.nodes[0], node };
            r.value = m.RS;
            resistors.push_back (std::move (r));
            // Must follow the filling of r.nodes, which needs the old first node. From here the
            // device sees the inner node, and step 5 builds its ports on it.
            e.nodes[0] = node;
        }
        for (Element& r : resistors)
            n.elements.push_back (std::move (r));
    }

    // 3. A 10 pF capacitor to ground for every group of nodes that no linear
    // element connects to ground (nodes reached only by junctions).
    {
        NodeGroups groups (n.nodes.size ());
        for (const Element& e : n.elements)
        {
            const char k = e.kind;
            // Capacitors count as connections in this pass, unlike in step 4. Devices and current
            // sources do not, so a node reached by those alone stays in a group apart from ground.
            if (k != 'B' && k != 'D' && k != 'I' && k != 'J' && k != 'M' && k != 'Q')
                for (int32_t node : e.nodes)
                    groups.join (e.nodes[0], node);
            // All nodes of an 'E' are already joined with its first one, so this ties the whole
            // set to ground. For 'X' below, joining node 2 does the same.
            if (k == 'E')
                groups.join (e.nodes[0], 0);
            if (k == 'X')
                groups.join (e.nodes[2], 0);
        }
        // Indexed by group root, so a group gets one capacitor however many nodes it has. Nodes
        // are visited in rising order, which puts the capacitor on the lowest-numbered node of the
        // group.
        std::vector<char> capped (n.nodes.size (), 0);
        const size_t nodeCount = n.nodes.size ();
        for (size_t node = 1; node < nodeCount; ++node)
        {
            const int root = groups.find (static_cast<int> (node));
            if (root == groups.find (0) || capped[root])
                continue;
            capped[root] = 1;
            std::string name = "c" + n.nodes[node] + "_float";
            // Cleans the node name while leaving the leading 'c' and the six characters of
            // "_float" alone. Node "n.3" gives "cn.3_float", of length 10, so c runs from 1 to 3
            // and the result is "cn_3_float". The suffix has to survive, because step 5 recognises
            // these capacitors by it.
            for (size_t c = 1; c + 6 < name.size (); ++c)
            {
                const auto ch = static_cast<unsigned char> (name[c]);
                const bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
                const bool digit = ch >= '0' && ch <= '9';
                if (! letter && ! digit && ch != '_')
                    name[c] = '_';
            }
            Element cap;
            cap.kind = 'C';
            cap.name = std::move (name);
            cap.nodes = { static_cast<int32_t> (node), 0 };
            cap.value = 1e-11;
            n.elements.push_back (std::move (cap));
        }
    }

    // 4. Nodes without a DC path to ground.
    std::vector<int> floating;
    {
        // A fresh forest with stricter rules: capacitors and current sources join nothing here.
        // The capacitors added in step 3 therefore do not hide a node that has no DC path.
        NodeGroups groups (n.nodes.size ());
        for (const Element& e : n.elements)
        {
            switch (e.kind)
            {
                case 'D': case 'J': case 'P': case 'Q': case 'R': case 'S': case 'V':
                    for (int32_t node : e.nodes)
                        groups.join (e.nodes[0], node);
                    break;
                // Ties the first two nodes to each other but not to ground, so the pair can still
                // float together. The other two nodes of an 'E' gain no path from it.
                case 'E': groups.join (e.nodes[0], e.nodes[1]); break;
                // Node 1, from which both MOSFET ports are measured, gets no path through the
                // device.
                case 'M': groups.join (e.nodes[0], e.nodes[2]); break;
                case 'X': groups.join (e.nodes[2], 0); break;
                case 'B':
                {
                    // CMP falls through both tests and joins nothing. LIM grounds its second node,
                    // while OTA and SLEW connect their first two nodes to each other.
                    const int32_t kind = modelOf (n, e).kind;
                    if (kind == Model::OTA || kind == Model::SLEW)
                        groups.join (e.nodes[0], e.nodes[1]);
                    else if (kind == Model::LIM)
                        groups.join (e.nodes[1], 0);
                    break;
                }
                default: break;
            }
        }
        for (size_t node = 1; node < n.nodes.size (); ++node)
            if (groups.find (static_cast<int> (node)) != groups.find (0))
                floating.push_back (static_cast<int> (node));
    }

    // 5. Element pass: capacitors, branch currents, fixed sources, devices and
    // their ports, and the parts of each op-amp.
    std::vector<double> newControls (n.controlDefaults.begin (), n.controlDefaults.end ());
    // Unknowns are the node voltages without ground, plus one branch current for each 'E', 'V' and
    // 'X' met below. Six nodes with one 'V' and one 'X' give 5 + 2 = 7.
    int newNodalSize = static_cast<int> (n.nodes.size ()) - 1;
    int fixedCount = 0;
    std::vector<int> newCapElements;
    std::vector<double> newCapValues;
    std::vector<char> newCapBackward;
    std::vector<Device> newDevices;
    std::vector<int> plus, minus;
    std::vector<std::pair<std::string, Comp>> opamps;
    // Counts the 'E' elements, to reserve room in opOuts in step 10.
    size_t branchSources = 0;

    for (size_t i = 0; i < n.elements.size (); ++i)
    {
        const Element& e = n.elements[i];
        const char k = e.kind;
        if (k == 'C')
        {
            // The three capacitor vectors run in parallel. The stored element index remains valid
            // because no element is added after step 3 and the netlist is installed with its order
            // kept.
            newCapElements.push_back (static_cast<int> (i));
            newCapValues.push_back (e.value);
            // Float capacitors have the backward flag set unconditionally, pole capacitors just
            // while poleTrap is off. The conditional operator applies to the whole || expression.
            newCapBackward.push_back (isFloatCap (e.name) || (isPoleCap (e.name) && ! poleTrap) ? 1 : 0);
        }
        if (k == 'E' || k == 'V' || k == 'X')
            newNodalSize += 1;
        if (k == 'E')
            branchSources += 1;
        if ((k == 'V' || k == 'I') && e.input < 0)
            fixedCount += 1;
        if (! isDevice (k))
            continue;

        const Model& m = modelOf (n, e);
        Device d;
        d.model = m;
        // Has to be read before the device adds its ports: it is the index of the first, and the
        // others follow directly. d.ports must equal the number of port calls made below, or the
        // ranges of later devices would overlap or leave gaps.
        d.port = static_cast<int> (plus.size ());
        const double polarity = (m.kind == Model::PNP || m.kind == Model::PJF || m.kind == Model::PMOS) ? -1.0 : 1.0;
        d.k[0] = polarity;
        if (k == 'D')
            d.ports = 1;
        else if (m.kind == Model::OTA || m.kind == Model::CMP)
            d.ports = 3;
        else if (m.kind == Model::SLEW)
            d.ports = 1;
        else
            d.ports = 2;

        const auto& nd = e.nodes;
        auto port = [&] (int32_t a, int32_t b) {
            plus.push_back (a);
            minus.push_back (b);
        };
        if (k == 'D')
            port (nd[0], nd[1]);
        else if (k == 'Q' || k == 'J' || k == 'M')
        {
            // Both ports of a three-terminal device start at node 1: the first goes to node 2, the
            // second to node 0. Step 8 relies on this order when it picks NF for the first and NR
            // for the second.
            port (nd[1], nd[2]);
            port (nd[1], nd[0]);
        }
        else if (m.kind == Model::OTA)
        {
            port (nd[0], nd[1]);
            port (nd[2], nd[3]);
            port (nd[4], 0);
        }
        else if (m.kind == Model::CMP)
        {
            port (nd[0], 0);
            port (nd[1], 0);
            port (nd[2], nd[3]);
        }
        else if (m.kind == Model::LIM)
        {
            port (nd[0], 0);
            port (nd[1], 0);
        }
        else // SLEW
            port (nd[0], nd[1]);

        d.k[1] = 1.0 / ((m.kind == Model::D ? m.N : m.NF) * kVt);
        d.k[2] = 1.0 / (m.NR * kVt);
        d.k[3] = 1.0 / (m.NE * kVt);
        d.k[4] = 1.0 / (m.NC * kVt);
        // A VAF of zero or less is stored as an inverse of 0, which avoids the division by zero.
        d.k[5] = m.VAF > 0 ? 1.0 / m.VAF : 0.0;
        d.k[6] = 1.0 / m.BF;
        d.k[7] = 1.0 / m.BR;
        // Replaces the inverse thermal voltage just written to k[1], so it has to come after that
        // assignment.
        if (m.kind == Model::SLEW)
            d.k[1] = solver::slewHalfWidth (m.IS / m.GM, linTolerance);

        if (k == 'B' && (m.kind == Model::LIM || m.kind == Model::SLEW))
        {
            // "b" + op-amp name + "_slew" or "_out".
            const size_t suffix = m.kind == Model::SLEW ? 5 : 4;
            // Cuts the leading letter and the suffix from the name: "bU1_slew" has 8 characters, 8
            // - 1 - 5 = 2, giving "U1", and "bU1_out" gives 7 - 1 - 4 = 2, the same key. The size
            // test keeps the unsigned subtraction from wrapping on short names, which get an empty
            // key.
            const size_t length = e.name.size () > 1 + suffix ? e.name.size () - 1 - suffix : 0;
            const std::string opamp = length > 0 ? e.name.substr (1, length) : std::string ();
            auto found = opamps.begin ();
            while (found != opamps.end () && found->first != opamp)
                ++found;
            if (found == opamps.end ())
            {
                Comp fresh;
                // -1 marks a part not yet seen, and step 6 tests for it. The values of 1.0 stand
                // until the matching device supplies its own.
                fresh.slewPort = -1;
                fresh.outPort = -1;
                fresh.poleCap = -1;
                fresh.slewCurrent = 1.0;
                fresh.slewGm = 1.0;
                fresh.vsat = 1.0;
                fresh.gain = 1.0;
                fresh.comparator = false;
                opamps.emplace_back (opamp, fresh);
                // The iterator is taken anew because emplace_back may have moved the storage.
                found = opamps.end () - 1;
            }
            if (m.kind == Model::SLEW)
            {
                found->second.slewPort = d.port;
                found->second.slewCurrent = m.IS;
                found->second.slewGm = m.GM;
            }
            else
            {
                found->second.outPort = d.port;
                found->second.vsat = m.VSAT;
                found->second.gain = m.GM;
            }
        }
        newDevices.push_back (std::move (d));
    }

    // 6. The op-amps with both parts, each with its pole capacitor.
    std::vector<Comp> newComps;
    for (auto& [opamp, c] : opamps)
    {
        // An entry with only a slew or only an output part does not become an op-amp record; its
        // devices still take part as ordinary ones.
        if (c.slewPort < 0 || c.outPort < 0)
            continue;
        const std::string poleName = "c" + opamp + "_pole";
        // poleCap is a position in the capacitor vectors, not an element index. It stays -1 when
        // no capacitor has the name, and the last one wins if several do.
        for (size_t j = 0; j < newCapElements.size (); ++j)
            if (n.elements[newCapElements[j]].name == poleName)
                c.poleCap = static_cast<int> (j);
        newComps.push_back (c);
    }

    // From here on nothing can fail but an allocation: install the structure.
    netlist = std::move (n);
    controls = std::move (newControls);
    nodalSize = newNodalSize;
    capElements = std::move (newCapElements);
    capValues = std::move (newCapValues);
    capBackward = std::move (newCapBackward);
    devices = std::move (newDevices);
    portPlus = std::move (plus);
    portMinus = std::move (minus);
    floatingNodes = std::move (floating);
    comps = std::move (newComps);
    // The records are new, so any earlier classification is void. bendingComps gets room for every
    // op-amp at once.
    compsClassified = false;
    bendingComps.clear ();
    bendingComps.reserve (comps.size ());
    bendingLast.assign (comps.size (), 0.0);
    comparatorCount = 0;

    // 7. Counts.
    capCount = static_cast<int> (capElements.size ());
    portCount = static_cast<int> (portPlus.size ());
    // Fixed sources come first and inputs after them. Two fixed sources and one input give
    // firstInput 2, sourceCount 3 and nI 1, and the input sits at sources[2].
    firstInput = fixedCount;
    sourceCount = fixedCount + static_cast<int> (netlist.inputs.size ());
    outputCount = static_cast<int> (netlist.outputs.size ());

    const auto nP = static_cast<size_t> (portCount);
    const auto nC = static_cast<size_t> (capCount);
    const auto nS = static_cast<size_t> (sourceCount);
    const auto nO = static_cast<size_t> (outputCount);
    const auto nI = static_cast<size_t> (sourceCount - firstInput);
    const auto nN = static_cast<size_t> (nodalSize);

    // 8. Newton limiting rules and convergence weights per port.
    limVt.assign (nP, kVt);
    // limVt doubles as a tag: a positive value is the thermal voltage of a junction, while 0, -1
    // and -2 select other rules. The sorting loop at the end of this step reads it, so every
    // device case must set its ports before then.
    limCrit.assign (nP, 0.0);
    portSign.assign (nP, 1.0);
    portScale.assign (nP, 1.0);
    mos.clear ();
    limiterPorts.clear ();
    const double root2 = std::sqrt (2.0);
    for (const Device& d : devices)
    {
        const Model& m = d.model;
        const int p = d.port;
        switch (m.kind)
        {
            case Model::OTA:
            case Model::CMP:
            case Model::LIM:
                // Clears all ports of the device first, then the branches below overwrite the ones
                // with a rule of their own. What stays 0, such as the second port of LIM, ends up
                // in plainPorts.
                for (int j = 0; j < d.ports; ++j)
                    limVt[p + j] = 0;
                if (m.kind == Model::CMP)
                    limVt[p + 2] = -1;
                else if (m.kind == Model::OTA)
                {
                    limVt[p] = kVt;
                    // The usual critical voltage of a junction, Vt * ln (Vt / (IS * sqrt (2))),
                    // above which Newton steps need limiting. With Vt at 0.0259 V and IS at 1e-14
                    // A it is about 0.73 V.
                    limCrit[p] = kVt * std::log (kVt / (m.IS * root2));
                }
                else
                {
                    limVt[p] = -2;
                    // For tanh ports limCrit is a slope per volt, not a voltage. GM 1000 and VSAT
                    // 10 give 100 per volt. SLEW uses GM / IS in the same role.
                    limCrit[p] = m.GM / m.VSAT;
                    portScale[p] = m.GM;
                    limiterPorts.push_back (p);
                }
                break;
            case Model::SLEW:
                limVt[p] = -2;
                limCrit[p] = m.GM / m.IS;
                portScale[p] = 1000;
                break;
            case Model::NMOS:
            case Model::PMOS:
                for (int j = 0; j < 2; ++j)
                {
                    limVt[p + j] = 0;
                    portSign[p + j] = d.k[0];
                }
                // Multiplying by the polarity brings both types to one form: a PMOS with VTO -1
                // records a threshold of +1, as does an NMOS with VTO +1.
                mos.push_back (Mos { p, d.k[0], d.k[0] * m.VTO });
                break;
            default: // D, NPN, PNP, NJF, PJF
                for (int j = 0; j < d.ports; ++j)
                {
                    const bool bipolar = m.kind == Model::NPN || m.kind == Model::PNP;
                    // The ideality factor follows the port order of step 5: port 0 of a bipolar
                    // transistor uses NF, port 1 uses NR.
                    const double nVt = (bipolar ? (j == 0 ? m.NF : m.NR) : m.N) * kVt;
                    limVt[p + j] = nVt;
                    limCrit[p + j] = nVt * std::log (nVt / (m.IS * root2));
                    portSign[p + j] = d.k[0];
                }
                break;
        }
    }
    plainPorts.clear ();
    positivePorts.clear ();
    tanhPorts.clear ();
    junctionPorts.clear ();
    // Puts each port in exactly one list. Comparing doubles for equality works because the tags
    // were assigned as these same whole numbers, not computed.
    for (int p = 0; p < portCount; ++p)
    {
        if (limVt[p] == 0)
            plainPorts.push_back (p);
        else if (limVt[p] == -1)
            positivePorts.push_back (p);
        else if (limVt[p] == -2)
            tanhPorts.push_back (p);
        else
            junctionPorts.push_back (p);
    }

    // 9. Sources: the fixed sources in element order, then one per input.
    sources.assign (nS, 0.0);
    {
        // Uses the same condition as the count in step 5, so exactly firstInput entries are
        // filled. The input entries behind them stay 0.
        size_t fixed = 0;
        for (const Element& e : netlist.elements)
            if ((e.kind == 'V' || e.kind == 'I') && e.input < 0)
                sources[fixed++] = e.value;
    }
    // Every earlier, start and end copy begins equal to the present sources, so the first step
    // sees no jump in a fixed supply.
    prevSources = sources;
    quarterFrom = sources;
    quarterTo = sources;
    for (int d = 0; d < 4; ++d)
    {
        splitFrom[d] = sources;
        splitTo[d] = sources;
        locateFrom[d] = sources;
        locateTo[d] = sources;
    }
    outputs.assign (nO, 0.0);

    // 10. Work vectors and flags.
    capVoltages.assign (nC, 0.0);
    capCurrents.assign (nC, 0.0);
    capHistory.assign (nC, 0.0);
    capHistoryPrev.assign (nC, 0.0);
    capHistoryNext.assign (nC, 0.0);
    outAndHistory.assign (static_cast<size_t> (outputCount) + nC, 0.0);
    portVoltages.assign (nP, 0.0);
    portCurrents.assign (nP, 0.0);
    openVoltages.assign (nP, 0.0);
    residual.assign (nP, 0.0);
    cycleIterates.assign (4 * static_cast<size_t> (nP), 0.0);
    // NaN compares unequal to everything, itself included, so no first value can pass for an
    // unchanged one. The size comes from tanhPorts, which step 8 has to fill first.
    tanhBefore.assign (tanhPorts.size(), std::numeric_limits<double>::quiet_NaN());
    prevPortVoltages.assign (nP, 0.0);
    startPortVoltages.assign (nP, 0.0);
    startPortCurrents.assign (nP, 0.0);
    activeWork.assign (nP, 0.0);
    portShunt.assign (nP, 0.0);
    activeCurrents.assign (nP, 0);
    portDevice.assign (nP, 0);
    // The reverse of Device::port: for any port it gives the index of the device that owns it.
    for (size_t d = 0; d < devices.size (); ++d)
        for (int j = 0; j < devices[d].ports; ++j)
            portDevice[devices[d].port + j] = static_cast<int> (d);
    devicePorts.clear ();
    for (const Device& d : devices)
        for (int j = 0; j < d.ports; ++j)
            devicePorts.push_back (DevicePort { d.port + j, d.port, d.port + d.ports, d.model.kind == Model::SLEW });
    onePortDevices.clear ();
    twoPortDevices.clear ();
    widePortDevices.clear ();
    for (const Device& d : devices)
    {
        if (d.ports == 1)
            onePortDevices.push_back (d.port);
        else if (d.ports == 2)
            twoPortDevices.push_back (d.port);
        else if (d.ports > 2)
        {
            // This list is flat, with a start and a count for each device, so it must be read two
            // entries at a time. An OTA starting at port 7 adds 7 and 3; the other two lists hold
            // starts alone.
            widePortDevices.push_back (d.port);
            widePortDevices.push_back (d.ports);
        }
    }
    portDelta.assign (nP + 1, 0.0);
    jacobian.assign (nP * nP, 0.0);
    // Two entries per MOSFET record, one for each of its ports, so mos must be complete by now.
    mosLast.assign (2 * mos.size (), 0.0);
    excitation.assign (nC + nI + nP, 0.0);
    shuntPorts.clear ();
    shuntPorts.reserve (nP);
    shuntsChecked = false;
    historyValid = false;
    capsStale = false;
    currentsValid = false;
    quarterSteps = 0;

    // The trial snapshot, sized once so that saving and restoring a step copy
    // into existing storage.
    saved.capHistory.assign (nC, 0.0);
    saved.capHistoryPrev.assign (nC, 0.0);
    saved.capVoltages.assign (nC, 0.0);
    saved.capCurrents.assign (nC, 0.0);
    saved.portVoltages.assign (nP, 0.0);
    saved.portCurrents.assign (nP, 0.0);
    saved.prevPortVoltages.assign (nP, 0.0);
    saved.outputs.assign (nO, 0.0);
    saved.historyValid = false;
    saved.capsStale = false;
    saved.lastClean = false;
    // Copies the snapshot after it is fully shaped, which gives the copy the same sizes and
    // cleared flags. The locateSaved entries below depend on the same order.
    quarterSaved = saved;
    rampCurrents.assign (nC, 0.0);
    rampPorts.assign (nP, 0.0);
    rampStep = -1;
    for (Saved& s : locateSaved)
        s = saved;
    for (std::vector<double>& end : locateEnd)
        end.assign (nP, 0.0);
    edgeEnds.assign (16 * static_cast<size_t> (nP), 0.0);
    edgeStartsWork.assign (nP, 0.0);
    edgeEndsKept = 0;
    newtonStart = nullptr;
    comparatorDevices.clear ();
    // Stores device indices, not ports, and comparatorLast then runs parallel to this list.
    for (size_t d = 0; d < devices.size (); ++d)
        if (devices[d].model.kind == Model::CMP)
            comparatorDevices.push_back (static_cast<int> (d));
    comparatorLast.assign (comparatorDevices.size (), 0.0);

    // The storage of the nodal network and of all eight levels, so that
    // build() and the first use of a level allocate nothing.
    nodal.assign (nN * nN, 0.0);
    capIncidence.assign (nN * nC, 0.0);
    sourceIncidence.assign (nN * nS, 0.0);
    portIncidence.assign (nN * nP, 0.0);
    opOuts.clear ();
    opOuts.reserve (branchSources);
    for (auto& rule : levels)
        for (Level& level : rule)
            shapeLevel (level, nC, nS, nP, nO, nI);
    buildWork.matrix.assign (nN * nN, 0.0);
    buildWork.pivots.assign (nN, 0);
    buildWork.vc.assign (nN * nC, 0.0);
    buildWork.vs.assign (nN * nS, 0.0);
    buildWork.vp.assign (nN * nP, 0.0);
    buildWork.column.assign (nN, 0.0);

    // 11. A fresh linear model, every member at its final shape and zeroed,
    // so that linearising inside a step (the first time as every later time)
    // fills this storage and allocates nothing.
    {
        const size_t K = nC + nI;
        const size_t R = nC + nO;
        // The port count rounded up to an even number: 5 ports take 6 rows, 4 take 4. stepMap has
        // room for these rows plus the R rows of capacitors and outputs.
        const int nE = portCount + (portCount & 1);
        // Discards the former linear model and its state, so all shaping below has to come after
        // it.
        linear = Linear {};
        linear.stepMap.resize (nE + static_cast<int> (R), static_cast<int> (K));
        linear.currentMap.resize (static_cast<int> (R), portCount);
        // Sized by the stride that the resize above has set, not by the bare row count, so the
        // order matters.
        linear.stepConst.assign (static_cast<size_t> (linear.stepMap.stride), 0.0);
        linear.stepOut.assign (static_cast<size_t> (linear.stepMap.stride), 0.0);
        linear.currentGain.assign (nP * K, 0.0);
        linear.currentConst.assign (nP, 0.0);
        linear.lu.assign (nP * nP, 0.0);
        linear.luColumns.assign (luColumnsRoom (portCount), 0.0);
        linear.linearZ.resize (portCount, portCount);
        linear.pivots.assign (nP, 0);
        linear.lo.assign (nP, 0.0);
        linear.hi.assign (nP, 0.0);
        linear.opVoltages.assign (nP, 0.0);
        linear.opCurrents.assign (nP, 0.0);
        linear.jacobian.assign (nP * nP, 0.0);
        linear.sensitivity.assign (nP, 0.0);
        linear.voltages.assign (nP, 0.0);
        linear.currentOffset.assign (nP, 0.0);
        // The larger of the two sizes lets one buffer serve vectors of length nP or K.
        linear.work.assign (std::max (nP, K), 0.0);
        linear.devCurrents.assign (nP, 0.0);
        linear.devJacobian.assign (nP * nP, 0.0);
        linear.columns.assign (6 * std::max (nP, R), 0.0);
        linear.jColumns.assign (3 * nP, 0.0);
        linear.rowEffect.assign (3 * R + 3, 0.0);
        linear.jColumn.assign (nP + 1, 0.0);
        linear.zeros.assign (R + 1, 0.0);
        linear.loSaved.assign (3, 0.0);
        linear.hiSaved.assign (3, 0.0);
        linear.ahead.assign (nP, 0.0);
        // One CMP device is enough to rule this out for the whole circuit. Without any devices
        // none_of is true, and kNoAhead alone decides.
        linear.aheadAllowed = ! kNoAhead && std::none_of (devices.begin (), devices.end (), [] (const Device& d) {
            return d.model.kind == Netlist::Model::CMP;
        });
        linear.aheadOn = false;
        linear.aheadTesting = false;
        linear.aheadTrying = false;
        linear.aheadNow = false;
        // The countdown and the wait length begin at the same value, with the mode itself switched
        // off above.
        linear.aheadLeft = Linear::aheadFirstWait;
        linear.aheadWait = Linear::aheadFirstWait;
        linear.aheadSlices = 0;
        linear.aheadRelins = 0;
        linear.aheadStanding = 0;
        linear.aheadTried = 0;
        linear.currents.assign (nP, 0.0);
        linear.verifyRows.assign (R, 0.0);
        // A list of at most nP devices per linear step: room for all of them.
        linear.relinDevices.clear ();
        linear.relinDevices.reserve (nP);
    }

    // 12. The next step or DC solution builds the matrices.
    dirty = true;
}

} // namespace do909::circuit
