// The netlist tool's view of a loaded circuit.
#include "load_dump.h"

#include <string>
#include <vector>

namespace netlist_tool {

namespace {

using do909::circuit::Circuit;
using do909::circuit::Netlist;

// Prints a plain text report of an assembled circuit, reading it without changing it. printLoad
// goes through the circuit's device, port, source and capacitor tables in turn and uses the
// netlist the circuit holds to put names beside bare indexes. The helpers format a node as name
// and index, put a word to a port's limiting code and line devices up with their elements. Ports,
// sources and capacitors carry the circuit's own numbering, so a port range shown for a device can
// be looked up in the port table.
std::string node (const Netlist& n, int index)
{
    const std::string name = index >= 0 && static_cast<size_t> (index) < n.nodes.size () ? n.nodes[index] : "?";
    return name + "(" + std::to_string (index) + ")";
}

// The text must be longer than the suffix: "D1_rs" ends with "_rs", but "_rs" alone does not. The
// size test also keeps the unsigned subtraction from wrapping on short names.
bool endsWith (const std::string& text, const char* suffix)
{
    const std::string s (suffix);
    return text.size () > s.size () && text.compare (text.size () - s.size (), s.size (), s) == 0;
}

const char* rule (double limVt)
{
    // limVt carries either a code or a voltage. The codes 0, -1 and -2 are exact in a double, so
    // plain equality is enough; other values are read as a junction's n Vt.
    if (limVt == 0)
        return "plain";
    if (limVt == -1)
        return "positive";
    if (limVt == -2)
        return "tanh";
    return "junction";
}

// The element of each device: devices follow the B, D, J, M and Q elements in order.
std::vector<const Netlist::Element*> deviceElements (const Netlist& n)
{
    // The pointers lead into n.elements, so they hold only while that vector is left unchanged.
    std::vector<const Netlist::Element*> found;
    for (const auto& e : n.elements)
        if (e.kind == 'B' || e.kind == 'D' || e.kind == 'J' || e.kind == 'M' || e.kind == 'Q')
            found.push_back (&e);
    return found;
}

} // namespace

void printLoad (std::FILE* out, const Circuit& c)
{
    const Netlist& n = c.netlist;
    // firstInput doubles as the number of fixed sources, because the inputs are numbered after
    // them: 5 sources with firstInput 3 are 3 fixed and 2 inputs.
    std::fprintf (out, "circuit: %zu nodes, nodal size %d, %d capacitors, %d ports, %d sources (%d fixed, %d inputs), %d outputs\n",
                  n.nodes.size (), c.nodalSize, c.capCount, c.portCount, c.sourceCount, c.firstInput,
                  c.sourceCount - c.firstInput, c.outputCount);

    const auto elements = deviceElements (n);
    std::fprintf (out, "devices (%zu):\n", c.devices.size ());
    for (size_t d = 0; d < c.devices.size (); ++d)
    {
        const Circuit::Device& dev = c.devices[d];
        // The pairing is by position alone, so a device beyond the list of elements prints "?".
        const char* name = d < elements.size () ? elements[d]->name.c_str () : "?";
        std::fprintf (out, "  %2zu  %-4s %-14s ports %d..%d  polarity %+g\n", d,
                      Netlist::Model::kindName (dev.model.kind), name, dev.port, dev.port + dev.ports - 1, dev.k[0]);
    }

    std::fprintf (out, "ports (%d):\n", c.portCount);
    for (int p = 0; p < c.portCount; ++p)
    {
        const int d = c.portDevice[p];
        const Circuit::Device& dev = c.devices[d];
        // The last number is the port's place within its device: port 5 of device 2, whose first
        // port is 4, ends in "#2.1".
        const std::string tag = std::string (Netlist::Model::kindName (dev.model.kind)) + "#" + std::to_string (d) + "."
                              + std::to_string (p - dev.port);
        std::fprintf (out, "  %2d  %-8s %s - %s  %s", p, tag.c_str (), node (n, c.portPlus[p]).c_str (),
                      node (n, c.portMinus[p]).c_str (), rule (c.limVt[p]));
        // limCrit has two meanings, the critical voltage of a junction or the scale of a tanh
        // port, so the rule decides its label.
        if (c.limVt[p] > 0)
            std::fprintf (out, " nVt %.6g vcrit %.6g", c.limVt[p], c.limCrit[p]);
        else if (c.limVt[p] == -2)
            std::fprintf (out, " scale %.6g", c.limCrit[p]);
        // A sign or weight that is not printed is 1.
        if (c.portSign[p] != 1)
            std::fprintf (out, " sign %+g", c.portSign[p]);
        if (c.portScale[p] != 1)
            std::fprintf (out, " weight %.6g", c.portScale[p]);
        std::fprintf (out, "\n");
    }

    std::fprintf (out, "sources (%d):\n", c.sourceCount);
    {
        // Fixed sources are counted in element order, which has to match the order in which the
        // circuit numbers them.
        int fixed = 0;
        for (const auto& e : n.elements)
            if ((e.kind == 'V' || e.kind == 'I') && e.input < 0)
                std::fprintf (out, "  %2d  %-14s fixed %.12g\n", fixed++, e.name.c_str (), e.value);
        for (size_t k = 0; k < n.inputs.size (); ++k)
            std::fprintf (out, "  %2d  %-14s input\n", c.firstInput + static_cast<int> (k), n.inputs[k].c_str ());
    }

    std::fprintf (out, "capacitors (%d):\n", c.capCount);
    for (int k = 0; k < c.capCount; ++k)
    {
        // capElements leads from the capacitor's index back to its element.
        const auto& e = n.elements[c.capElements[k]];
        std::fprintf (out, "  %2d  %-14s %s - %s  %.6g F  %s\n", k, e.name.c_str (), node (n, e.nodes[0]).c_str (),
                      node (n, e.nodes[1]).c_str (), c.capValues[k], c.capBackward[k] ? "backward Euler" : "trapezoidal");
    }

    std::fprintf (out, "added by the assembly:\n");
    for (const auto& e : n.elements)
        if ((e.kind == 'R' && endsWith (e.name, "_rs")) || (e.kind == 'C' && endsWith (e.name, "_float")))
            std::fprintf (out, "  %c  %-14s %s - %s  %.6g\n", e.kind, e.name.c_str (), node (n, e.nodes[0]).c_str (),
                          node (n, e.nodes[1]).c_str (), e.value);

    std::fprintf (out, "floating nodes (%zu):", c.floatingNodes.size ());
    for (int f : c.floatingNodes)
        std::fprintf (out, " %s", node (n, f).c_str ());
    std::fprintf (out, "\n");

    std::fprintf (out, "op-amps (%zu):\n", c.comps.size ());
    for (const auto& comp : c.comps)
    {
        // Two lookups are needed, since poleCap is a capacitor index and not an element index; a
        // negative one means there is no pole capacitor.
        const std::string pole = comp.poleCap >= 0 ? n.elements[c.capElements[comp.poleCap]].name : "-";
        std::fprintf (out, "  slew port %d (IS %.6g, GM %.6g), limiter ports %d, %d (VSAT %.6g), pole %s\n",
                      comp.slewPort, comp.slewCurrent, comp.slewGm, comp.outPort, comp.outPort + 1, comp.vsat,
                      pole.c_str ());
    }
    if (! c.mos.empty ())
    {
        std::fprintf (out, "MOSFETs (%zu):\n", c.mos.size ());
        for (const auto& m : c.mos)
            std::fprintf (out, "  ports %d, %d  polarity %+g  vto %.6g\n", m.port, m.port + 1, m.polarity, m.vto);
    }

    std::fprintf (out, "outputs (%d):\n", c.outputCount);
    for (size_t o = 0; o < n.outputs.size (); ++o)
        std::fprintf (out, "  %2zu  %-14s %s - %s\n", o, n.outputs[o].name.c_str (), node (n, n.outputs[o].node).c_str (),
                      node (n, n.outputs[o].ref).c_str ());
}

} // namespace netlist_tool
