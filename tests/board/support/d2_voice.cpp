/*
 * Steps a voice netlist as a chain of circuits that share one array of signal values. Loading cuts
 * the text into blocks and maps each block's inputs and outputs to slots by name, so an output and
 * an input of the same name meet in one slot. Settling and stepping then visit the blocks in
 * order, copying slots into a circuit, solving it and copying its outputs back. Call load first,
 * then settle, so that oversampled blocks start from the solved inputs.
 */
#include "d2_voice.h"

#include <stdexcept>

#include "board/netlists.h"
#include "circuit/netlist.h"

namespace d2 {

using do909::circuit::Circuit;
using do909::circuit::Netlist;

std::string unitText (const char* name)
{
    const char* models = do909::netlists::find ("models");
    const char* text = do909::netlists::find (name);
    if (models == nullptr || text == nullptr)
        throw std::runtime_error (std::string ("no netlist ") + name);
    return std::string (models) + "\n" + text;
}

int PartitionedVoice::index (const std::string& name)
{
    const auto found = names.find (name);
    if (found != names.end ())
        return found->second;
    const int i = static_cast<int> (values.size ());
    names[name] = i;
    // Growing the array may move it, so a reference obtained from signal must not be kept across a
    // call that adds a name.
    values.push_back (0.0);
    return i;
}

double& PartitionedVoice::signal (const std::string& name)
{
    return values[static_cast<size_t> (index (name))];
}

void PartitionedVoice::load (const std::string& text, double rate, const std::map<std::string, double>& parameters,
                             bool whole)
{
    // Only the blocks are dropped: names and values survive, so a signal set before loading keeps
    // its value and its slot.
    blocks.clear ();
    std::vector<Netlist::Partition> parts = whole ? std::vector<Netlist::Partition> {} : Netlist::partitions (text);
    // Without partitions, or when they are ignored, the full text becomes one block with a single
    // step per sample.
    if (parts.empty ())
        parts.push_back ({ "whole", text, false, 1 });
    for (const auto& p : parts)
    {
        Block b;
        b.name = p.name;
        b.over = p.over;
        // A partition's text already starts with the shared lines ("models" included).
        const Netlist n = Netlist::parse (p.text, parameters);
        b.circuit.load (n);
        b.circuit.name = p.name;
        b.circuit.setRate (rate * p.over);
        for (size_t i = 0; i < n.inputs.size (); ++i)
            b.inputs.emplace_back (static_cast<int> (i), index (n.inputs[i]));
        for (size_t i = 0; i < n.outputs.size (); ++i)
            b.outputs.emplace_back (static_cast<int> (i), index (n.outputs[i].name));
        blocks.push_back (std::move (b));
    }
}

void PartitionedVoice::set (const std::string& control, double value)
{
    for (auto& b : blocks)
        b.circuit.setControl (b.circuit.netlist.control (control), value);
}

bool PartitionedVoice::settle ()
{
    bool converged = true;
    // A block early in the order reads a later block's output from the sweep before, so several
    // blocks need repeated sweeps to approach a common solution. A single block has no such loop
    // and is solved once.
    const int sweeps = blocks.size () > 1 ? 8 : 1;
    for (int s = 0; s < sweeps; ++s)
        for (auto& b : blocks)
        {
            for (const auto& [input, sig] : b.inputs)
                b.circuit.sources[static_cast<size_t> (b.circuit.firstInput + input)] = values[static_cast<size_t> (sig)];
            // The solve stands on the left of && so that it still runs after an earlier failure.
            // One failed solve makes the result false, even if later sweeps converge.
            converged = b.circuit.solveDc () && converged;
            // Records the inputs this solve used, so the first oversampled step moves from them
            // and not from zero.
            b.previous.clear ();
            for (const auto& [input, sig] : b.inputs)
                b.previous.push_back (values[static_cast<size_t> (sig)]);
            for (const auto& [output, sig] : b.outputs)
                values[static_cast<size_t> (sig)] = b.circuit.outputs[static_cast<size_t> (output)];
        }
    return converged;
}

void PartitionedVoice::step ()
{
    for (auto& b : blocks)
    {
        if (b.over < 2)
        {
            for (const auto& [input, sig] : b.inputs)
                b.circuit.sources[static_cast<size_t> (b.circuit.firstInput + input)] = values[static_cast<size_t> (sig)];
            b.circuit.step ();
        }
        else
        {
            // The inputs move linearly across the sample's sub-steps.
            b.previous.resize (b.inputs.size (), 0.0);
            for (int k = 1; k <= b.over; ++k)
            {
                for (size_t i = 0; i < b.inputs.size (); ++i)
                {
                    const double now = values[static_cast<size_t> (b.inputs[i].second)];
                    // With over = 4 and an input going from 0 to 1, the sub-steps see 0.25, 0.5,
                    // 0.75 and 1.
                    b.circuit.sources[static_cast<size_t> (b.circuit.firstInput + b.inputs[i].first)] =
                        b.previous[i] + (now - b.previous[i]) * k / b.over;
                }
                b.circuit.step ();
            }
            // Saved before the outputs are written back, so these are the values the last sub-step
            // reached and the next sample continues from there.
            for (size_t i = 0; i < b.inputs.size (); ++i)
                b.previous[i] = values[static_cast<size_t> (b.inputs[i].second)];
        }
        for (const auto& [output, sig] : b.outputs)
            values[static_cast<size_t> (sig)] = b.circuit.outputs[static_cast<size_t> (output)];
    }
}

} // namespace d2
