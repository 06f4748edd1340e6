// A unit's edge sample solved as one circuit (see edge_join.h): the joined partition's
// text, its map to the member blocks, and the hand-over of state both ways.
#include "board/edge_join.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <stdexcept>

namespace do909 {

namespace {

using circuit::Circuit;
using circuit::Netlist;

// The joined partition's name: a '@' never starts a partition name of a unit's own text.
constexpr const char* kJoinedName = "@joined";

std::string lower (std::string s)
{
    for (char& ch : s)
        if (ch >= 'A' && ch <= 'Z')
            ch = char (ch - 'A' + 'a');
    return s;
}

std::vector<std::string> words (const std::string& line)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size())
    {
        while (i < line.size() && std::isspace ((unsigned char) line[i]))
            ++i;
        const size_t start = i;
        while (i < line.size() && ! std::isspace ((unsigned char) line[i]))
            ++i;
        if (i > start)
            out.push_back (line.substr (start, i - start));
    }
    return out;
}

// The boundary nodes a partition text reads ("Vpart_n n 0 input @n") and drives
// (".output @n n").
void boundaries (const std::string& text, std::set<std::string>& reads, std::set<std::string>& drives)
{
    for (const auto& line : circuit::logicalLines (text))
    {
        const auto f = circuit::split (line);
        if (f.size() >= 2 && lower (f[0]).rfind ("vpart_", 0) == 0)
            reads.insert (lower (f[1]));
        else if (f.size() >= 3 && lower (f[0]) == ".output" && f[1][0] == '@')
            drives.insert (lower (f[2]));
    }
}

// The element name of every device of a circuit, in device order: the devices are its
// B, D, J, M and Q elements in element order (Circuit::load).
std::vector<std::string> deviceNames (const Circuit& c)
{
    std::vector<std::string> names;
    for (const auto& e : c.netlist.elements)
        if (std::strchr ("BDJMQ", e.kind) != nullptr)
            names.push_back (e.name);
    if (names.size() != c.devices.size())
        throw std::runtime_error ("the joined edge circuit: devices out of step with the elements");
    return names;
}

} // namespace

std::string EdgeJoin::joinedText (const std::string& text, const std::vector<std::string>& names)
{
    const std::set<std::string> joined (names.begin(), names.end());

    // What the members read from and drive for each other, from their own texts.
    std::set<std::string> reads, drives;
    for (const auto& p : Netlist::partitions (text))
        if (joined.count (p.name) != 0)
            boundaries (p.text, reads, drives);

    std::string out;
    std::vector<std::string> elements;
    for (const auto& line : circuit::logicalLines (text))
    {
        const auto w = words (line);
        if (w.size() >= 2 && lower (w[0]) == ".part" && joined.count (lower (w[1])) != 0)
        {
            for (size_t i = 2; i < w.size(); ++i)
            {
                const std::string word = lower (w[i]);
                if (word.rfind ("in=", 0) != 0 && word.rfind ("over=", 0) != 0 && word.rfind ("lin=", 0) != 0
                    && word != "sleep")
                    elements.push_back (word);
            }
            continue;
        }
        out += line + "\n";
    }
    std::string part = std::string (".part ") + kJoinedName;
    std::string inputs;
    for (const auto& n : reads)
        if (drives.count (n) == 0)
            inputs += (inputs.empty() ? "" : ",") + n;
    if (! inputs.empty())
        part += " in=" + inputs;
    std::set<std::string> listed;
    for (const auto& e : elements)
        if (listed.insert (e).second)
            part += " " + e;
    out += part + "\n";

    for (auto& p : Netlist::partitions (out))
    {
        if (p.name != kJoinedName)
            continue;
        std::set<std::string> exported, ignored;
        boundaries (p.text, ignored, exported);
        for (const auto& n : drives)
            if (exported.count (n) == 0)
                p.text += ".output @" + n + " " + n + "\n";
        return p.text;
    }
    throw std::runtime_error ("the joined edge partition is missing");
}

bool EdgeJoin::build (const std::string& text, const std::vector<std::string>& partNames, std::vector<Block>& blocks,
                      const std::string& label, Signals& signals, const std::map<std::string, double>& parameters)
{
    members.clear();
    before.clear();
    after.clear();
    caps.clear();
    ports.clear();
    outputs.clear();
    inputs.clear();
    controls.clear();

    std::vector<std::string> names;
    for (size_t b = 0; b < blocks.size() && b < partNames.size(); ++b)
        if (blocks[b].over == 1)
        {
            members.push_back (int32_t (b));
            names.push_back (partNames[b]);
        }
    if (members.size() < 2)
    {
        members.clear();
        return false;
    }

    whole = Block();
    whole.load (joinedText (text, names), label, signals, parameters);
    whole.canSleep = false;
    {
        // An output on every node, after those bound to signals, for the members' probes.
        Netlist net = whole.parsed;
        for (size_t n = 1; n < net.nodes.size(); ++n)
        {
            Netlist::Output o;
            o.name = "#node" + std::to_string (n);
            o.node = int32_t (n);
            o.ref = 0;
            net.outputs.push_back (o);
        }
        whole.circuit.load (net);
    }
    whole.circuit.name = label + ":edge";
    const Circuit& w = whole.circuit;
    const size_t bound = whole.parsed.outputs.size();

    // Capacitors and device ports by element name, outputs and controls by name.
    caps.assign (size_t (w.capCount), {});
    ports.assign (size_t (w.portCount), {});
    outputs.assign (bound, {});
    nodeOutputs.clear();
    shapes.clear();
    controls.assign (w.netlist.controls.size(), { -1, -1 });
    const std::vector<std::string> wholeDevices = deviceNames (w);
    for (const int32_t b : members)
    {
        const Circuit& c = blocks[size_t (b)].circuit;
        for (int k = 0; k < w.capCount; ++k)
            for (int j = 0; j < c.capCount; ++j)
                if (c.netlist.elements[size_t (c.capElements[size_t (j)])].name
                    == w.netlist.elements[size_t (w.capElements[size_t (k)])].name)
                    caps[size_t (k)].push_back ({ b, j });
        const std::vector<std::string> own = deviceNames (c);
        for (size_t d = 0; d < w.devices.size(); ++d)
            for (size_t e = 0; e < c.devices.size(); ++e)
                if (own[e] == wholeDevices[d])
                    for (int p = 0; p < w.devices[d].ports; ++p)
                        ports[size_t (w.devices[d].port + p)].push_back ({ b, c.devices[e].port + p });
        for (size_t o = 0; o < c.netlist.outputs.size(); ++o)
        {
            const int32_t at = w.netlist.output (c.netlist.outputs[o].name);
            if (at < 0 || size_t (at) >= bound)
                throw std::runtime_error ("the joined edge circuit has no output " + c.netlist.outputs[o].name);
            outputs[size_t (at)].push_back ({ b, int32_t (o) });
        }
        std::vector<int32_t> nodes (c.netlist.nodes.size(), -1);
        for (size_t n = 1; n < c.netlist.nodes.size(); ++n)
        {
            const int32_t at = w.netlist.node (c.netlist.nodes[n]);
            if (at > 0)
                nodes[n] = int32_t (bound) + at - 1;
        }
        nodeOutputs.push_back (std::move (nodes));
        shapes.push_back ({ c.capCount, c.portCount, c.outputs.size() });
        for (size_t k = 0; k < w.netlist.controls.size(); ++k)
            if (controls[k].block < 0)
            {
                const int32_t at = c.netlist.control (w.netlist.controls[k]);
                if (at >= 0)
                    controls[k] = { b, at };
            }
    }
    inputs.assign (w.netlist.inputs.size(), {});
    for (size_t i = 0; i < w.netlist.inputs.size(); ++i)
        for (const int32_t b : members)
        {
            const int32_t at = blocks[size_t (b)].circuit.netlist.input (w.netlist.inputs[i]);
            if (at >= 0)
                inputs[i].push_back ({ b, at });
        }
    for (const auto& links : inputs)
        if (links.empty())
            throw std::runtime_error ("the joined edge circuit: an input in no member");
    for (size_t k = 0; k < caps.size(); ++k)
        if (caps[k].empty())
            throw std::runtime_error ("the joined edge circuit: a capacitor in no member");
    for (size_t p = 0; p < ports.size(); ++p)
        if (ports[p].empty())
            throw std::runtime_error ("the joined edge circuit: a device port in no member");

    // The other blocks: before the joined circuit unless they read what its members write.
    std::set<int32_t> written;
    for (const int32_t b : members)
        for (const auto& [output, signal] : blocks[size_t (b)].outputs)
            written.insert (signal);
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        if (blocks[b].over == 1)
            continue;
        bool reads = false;
        for (const auto& [input, signal] : blocks[b].inputs)
            reads = reads || written.count (signal) != 0;
        (reads ? after : before).push_back (int32_t (b));
    }
    return true;
}

void EdgeJoin::prepare (const std::vector<Block>& blocks)
{
    if (members.empty())
        return;
    Circuit& w = whole.circuit;
    const Circuit& first = blocks[size_t (members[0])].circuit;
    w.setPoleTrap (first.poleTrap);
    w.setRate (first.rate);
    for (size_t k = 0; k < controls.size(); ++k)
        if (controls[k].block >= 0)
            w.setControl (int (k), blocks[size_t (controls[k].block)].circuit.controls[size_t (controls[k].index)]);
    if (w.dirty)
        w.build();
    for (size_t rule = 0; rule < w.levels.size(); ++rule)
        for (auto& level : w.levels[rule])
            if (! level.built)
                w.buildLevel (level, rule == 1);
}

void EdgeJoin::handOver (std::vector<Block>& blocks, const double* signals)
{
    Circuit& w = whole.circuit;

    // 1. The members' state to the joined circuit: capacitors and ports from the first
    // member that has them, step control the most careful of theirs.
    w.quarterSteps = 0;
    w.edgeSteps = 0;
    for (const int32_t b : members)
    {
        Circuit& c = blocks[size_t (b)].circuit;
        if (c.linear.active)
            c.leaveLinear();
        c.syncCaps();
        w.quarterSteps = std::max (w.quarterSteps, c.quarterSteps);
        w.edgeSteps = std::max (w.edgeSteps, c.edgeSteps);
    }
    if (w.linear.active)
        w.leaveLinear();
    for (size_t k = 0; k < caps.size(); ++k)
    {
        const Circuit& c = blocks[size_t (caps[k][0].block)].circuit;
        w.capVoltages[k] = c.capVoltages[size_t (caps[k][0].index)];
        w.capCurrents[k] = c.capCurrents[size_t (caps[k][0].index)];
    }
    for (size_t p = 0; p < ports.size(); ++p)
    {
        const Circuit& c = blocks[size_t (ports[p][0].block)].circuit;
        const auto i = size_t (ports[p][0].index);
        w.portVoltages[p] = c.portVoltages[i];
        w.portCurrents[p] = c.portCurrents[i];
        w.prevPortVoltages[p] = c.prevPortVoltages[i];
    }
    w.historyValid = false;
    w.capsStale = false;
    w.currentsValid = false;
    w.lastClean = false;
    w.flipHandled = false;
    for (auto& rule : w.levels)
        for (auto& level : rule)
            level.factored = false;

    // The sample, its inputs as they stand now and as the members last took them.
    double* sources = w.sources.data() + w.firstInput;
    for (const auto& [input, signal] : whole.inputs)
        sources[input] = signals[signal];
    // The last inputs from a member that stepped: a sleeping block keeps the inputs it
    // fell asleep with; without one awake, the input as it stands now.
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        double& previous = w.prevSources[size_t (w.firstInput) + i];
        previous = w.sources[size_t (w.firstInput) + i];
        for (const Link& l : inputs[i])
        {
            const Block& block = blocks[size_t (l.block)];
            if (block.awake)
            {
                previous = block.circuit.prevSources[size_t (block.circuit.firstInput + l.index)];
                break;
            }
        }
    }
}

bool EdgeJoin::step (std::vector<Block>& blocks, double* signals, bool edge)
{
    Circuit& w = whole.circuit;
    for (size_t m = 0; m < members.size(); ++m)
    {
        const Circuit& c = blocks[size_t (members[m])].circuit;
        if (c.capCount != shapes[m].capCount || c.portCount != shapes[m].portCount
            || c.outputs.size() < shapes[m].outputCount || c.netlist.nodes.size() > nodeOutputs[m].size())
            return false;
    }

    // 1. The members' state to the joined circuit, and the sample. An edge sample whose
    // backward-Euler sub-steps do not converge is taken again from the same start with
    // trapezoidal ones (in the hand clap at LEVEL's top end a Newton solve of the output
    // op-amp's slew input can cycle between two iterates in the first).
    handOver (blocks, signals);
    w.edge = edge;
    bool ok = w.step();
    if (! ok && edge)
    {
        handOver (blocks, signals);
        w.edge = true;
        w.edgeSteps = 0;
        ok = w.step();
    }
    if (! ok)
        return false;
    w.syncCaps();

    // 2. The result to the signals and back to every member.
    for (const auto& [output, signal] : whole.outputs)
        signals[signal] = w.outputs[size_t (output)];
    for (const int32_t b : members)
    {
        Block& block = blocks[size_t (b)];
        Circuit& c = block.circuit;
        double* own = c.sources.data() + c.firstInput;
        for (const auto& [input, signal] : block.inputs)
            own[input] = signals[signal];
        std::copy (c.sources.begin() + c.firstInput, c.sources.end(), c.prevSources.begin() + c.firstInput);
        block.recordSources();
        c.historyValid = false;
        c.capsStale = false;
        c.currentsValid = false;
        c.lastClean = false;
        c.flipHandled = w.flipHandled;
        c.edge = false;
        c.backwardEuler = false;
        c.quarterSteps = w.quarterSteps;
        c.edgeSteps = w.edgeSteps;
        c.stepCount += 1;
        for (auto& rule : c.levels)
            for (auto& level : rule)
                level.factored = false;
        block.wake();
    }
    for (size_t k = 0; k < caps.size(); ++k)
        for (const Link& l : caps[k])
        {
            Circuit& c = blocks[size_t (l.block)].circuit;
            c.capVoltages[size_t (l.index)] = w.capVoltages[k];
            c.capCurrents[size_t (l.index)] = w.capCurrents[k];
        }
    for (size_t p = 0; p < ports.size(); ++p)
        for (const Link& l : ports[p])
        {
            Circuit& c = blocks[size_t (l.block)].circuit;
            c.portVoltages[size_t (l.index)] = w.portVoltages[p];
            c.portCurrents[size_t (l.index)] = w.portCurrents[p];
            c.prevPortVoltages[size_t (l.index)] = w.prevPortVoltages[p];
        }
    for (size_t o = 0; o < outputs.size(); ++o)
        for (const Link& l : outputs[o])
            blocks[size_t (l.block)].circuit.outputs[size_t (l.index)] = w.outputs[o];
    for (size_t m = 0; m < members.size(); ++m)
    {
        // The outputs added after joining: probes of a node against a reference.
        Circuit& c = blocks[size_t (members[m])].circuit;
        const std::vector<int32_t>& own = nodeOutputs[m];
        const auto voltage = [&] (int32_t node) { return own[size_t (node)] < 0 ? 0.0 : w.outputs[size_t (own[size_t (node)])]; };
        for (size_t o = shapes[m].outputCount; o < c.outputs.size(); ++o)
        {
            const Netlist::Output& out = c.netlist.outputs[o];
            c.outputs[o] = voltage (out.node) - voltage (out.ref);
        }
    }
    return true;
}

} // namespace do909
