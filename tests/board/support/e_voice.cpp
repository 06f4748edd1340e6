/*
 * Loads voice netlists for tests in two ways, as one circuit or as a chain of partition circuits,
 * and offers text and tone measurements beside them. Bench writes straight into its circuit's
 * sources, whereas PartBench keeps a map of named signals that each block reads before it is
 * solved and updates afterwards. Inputs and controls are looked up by name, and a name that is not
 * found throws. The text helpers work on logical lines and on the library's own partitioning, so
 * tests can check a netlist's structure without solving it.
 */
#include "e_voice.h"

#include "board/netlists.h"

#include <cctype>
#include <cmath>
#include <stdexcept>

namespace e_voice {

using do909::circuit::Netlist;

std::string ownText (const char* name)
{
    const char* text = do909::netlists::find (name);
    if (text == nullptr)
        throw std::runtime_error (std::string ("no netlist ") + name);
    return text;
}

std::string fullText (const char* name)
{
    return ownText ("models") + "\n" + ownText (name);
}

namespace {

std::string upper (std::string s)
{
    for (auto& c : s)
        c = char (std::toupper ((unsigned char) c));
    return s;
}

std::vector<std::string> elementLines (const std::string& text)
{
    std::vector<std::string> out;
    for (const auto& line : do909::circuit::logicalLines (text))
        if (line[0] != '.')
            out.push_back (line);
    return out;
}

} // namespace

std::map<char, int> elementCounts (const std::string& text)
{
    std::map<char, int> counts;
    for (const auto& line : elementLines (text))
        counts[char (std::toupper ((unsigned char) line[0]))] += 1;
    return counts;
}

std::vector<std::string> elementNames (const std::string& text)
{
    std::vector<std::string> names;
    for (const auto& line : elementLines (text))
        names.push_back (upper (do909::circuit::split (line)[0]));
    return names;
}

std::vector<Part> partsOf (const char* name)
{
    std::vector<Part> parts;
    for (const auto& p : Netlist::partitions (ownText (name)))
    {
        Part part { p.name, {}, p.sleep, p.over };
        // The partitions are cut from the unit's own text, so the models have to be put in front
        // of each one before it is parsed.
        const Netlist n = Netlist::parse (ownText ("models") + "\n" + p.text);
        for (const auto& input : n.inputs)
            if (! input.empty() && input[0] == '@')
                part.in.push_back (input.substr (1));
        parts.push_back (part);
    }
    return parts;
}

Bench::Bench (const char* name, double rate, const std::map<std::string, double>& params)
    : netlist (Netlist::parse (fullText (name), params))
{
    circuit.load (netlist);
    circuit.setRate (rate);
}

void Bench::input (const std::string& name, double value)
{
    const int index = netlist.input (name);
    if (index < 0)
        throw std::runtime_error ("no input " + name);
    // The circuit's sources hold the inputs as a run starting at firstInput, in netlist order, so
    // the netlist's index is an offset into that run.
    circuit.sources[size_t (circuit.firstInput + index)] = value;
}

void Bench::control (const std::string& name, double value)
{
    const int index = netlist.control (name);
    if (index < 0)
        throw std::runtime_error ("no control " + name);
    circuit.setControl (index, value);
}

double Bench::out (const std::string& name) const
{
    const int index = netlist.output (name);
    if (index < 0)
        throw std::runtime_error ("no output " + name);
    return circuit.outputs[size_t (index)];
}

PartBench::PartBench (const char* name, double rate, const std::map<std::string, double>& params)
{
    for (const auto& p : Netlist::partitions (ownText (name)))
    {
        Block b;
        b.netlist = Netlist::parse (ownText ("models") + "\n" + p.text, params);
        b.circuit.load (b.netlist);
        b.over = p.over;
        b.circuit.setRate (rate * p.over);
        for (const auto& i : b.netlist.inputs)
            signals[i] = 0;
        blocks.push_back (std::move (b));
    }
}

void PartBench::input (const std::string& name, double value)
{
    if (signals.count (name) == 0)
        throw std::runtime_error ("no input " + name);
    // A value written to a node that some block drives lasts only until that block is pushed
    // again.
    signals[name] = value;
}

void PartBench::control (const std::string& name, double value)
{
    bool found = false;
    // The loop does not stop at the first match, since several partitions may carry the same
    // control and all of them must get the value.
    for (auto& b : blocks)
        if (const int index = b.netlist.control (name); index >= 0)
        {
            b.circuit.setControl (index, value);
            found = true;
        }
    if (! found)
        throw std::runtime_error ("no control " + name);
}

double PartBench::out (const std::string& name) const
{
    // Reads the circuit itself and not the signal map; if several blocks output the name, the
    // first in partition order wins.
    for (const auto& b : blocks)
        if (const int index = b.netlist.output (name); index >= 0)
            return b.circuit.outputs[size_t (index)];
    throw std::runtime_error ("no output " + name);
}

void PartBench::pull (Block& b)
{
    for (size_t i = 0; i < b.netlist.inputs.size(); ++i)
        b.circuit.sources[size_t (b.circuit.firstInput) + i] = signals[b.netlist.inputs[i]];
}

void PartBench::push (const Block& b)
{
    for (size_t i = 0; i < b.netlist.outputs.size(); ++i)
        signals[b.netlist.outputs[i].name] = b.circuit.outputs[i];
}

bool PartBench::dc ()
{
    bool ok = true;
    // Each sweep carries a later block's boundary values back to the earlier ones, which saw the
    // previous sweep's values. One failed solve in any sweep makes the result false.
    for (int sweep = 0; sweep < 8; ++sweep)
        for (auto& b : blocks)
        {
            pull (b);
            ok = b.circuit.solveDc() && ok;
            push (b);
        }
    return ok;
}

void PartBench::step ()
{
    for (auto& b : blocks)
    {
        pull (b);
        // Inputs are pulled once and held for all of a block's sub-steps. With over = 4 the
        // circuit advances four times at four times the rate, which together make one sample.
        for (int k = 0; k < b.over; ++k)
            b.circuit.step();
        push (b);
    }
}

double toneAt (const std::vector<double>& x, double rate, double f)
{
    double re = 0, im = 0;
    const double w = 2 * 3.14159265358979323846 * f / rate;
    for (size_t i = 0; i < x.size(); ++i)
    {
        re += x[i] * std::cos (w * double (i));
        im -= x[i] * std::sin (w * double (i));
    }
    // Dividing by the length gives a constant 1 at f = 0 a magnitude of 1, while a sine of
    // amplitude 1 over whole periods gives 0.5 at its own frequency between 0 and half the rate.
    // The vector must not be empty.
    return std::hypot (re, im) / double (x.size());
}

} // namespace e_voice
