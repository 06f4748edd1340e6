/*
 * Looks up netlist texts by name, puts the shared models in front and turns the result into parsed
 * netlists, summaries of element lines or runnable circuits. The single-circuit bench writes
 * straight into its circuit's sources and reads its outputs. The partitioned bench routes signals
 * through one table of values indexed by name: inputs land there, each block pulls its sources
 * from it before solving and pushes its outputs back afterwards. Block order therefore decides
 * which values are fresh. Call dc before stepping to start from an operating point.
 */
#include "voice_fixture.h"

#include "board/netlists.h"

#include <cctype>
#include <cmath>
#include <stdexcept>

namespace voicetest {

using do909::circuit::Netlist;

namespace {

std::string ownText (const char* name)
{
    // The lookup reports a missing name as null, which must be caught here because a std::string
    // cannot be built from a null pointer.
    const char* text = do909::netlists::find (name);
    if (text == nullptr)
        throw std::runtime_error (std::string ("no netlist ") + name);
    return text;
}

std::string upper (std::string s)
{
    // The cast to unsigned char matters: std::toupper is undefined for negative values, which a
    // plain char can hold.
    for (auto& c : s)
        c = char (std::toupper ((unsigned char) c));
    return s;
}

std::vector<std::string> elementLines (const char* name)
{
    std::vector<std::string> out;
    // Directive lines such as ".part" and ".output" start with a dot and are dropped, leaving
    // elements only.
    for (const auto& line : do909::circuit::logicalLines (ownText (name)))
        if (line[0] != '.')
            out.push_back (line);
    return out;
}

} // namespace

std::string unitText (const char* name)
{
    return ownText ("models") + "\n" + ownText (name);
}

Netlist parseUnit (const char* name, const Params& params)
{
    return Netlist::parse (unitText (name), params);
}

// The result points into n.elements, so it is valid only while that netlist lives and its element
// list is unchanged; don't pass a temporary and keep the pointer.
const Netlist::Element* element (const Netlist& n, const std::string& name)
{
    for (const auto& e : n.elements)
        if (e.name == name)
            return &e;
    return nullptr;
}

std::map<char, int> elementCounts (const char* name)
{
    std::map<char, int> counts;
    // Folding the case first puts "r1" and "R2" under the same key, giving 'R' a count of 2.
    for (const auto& line : elementLines (name))
        counts[char (std::toupper ((unsigned char) line[0]))] += 1;
    return counts;
}

std::vector<std::string> elementNames (const char* name)
{
    std::vector<std::string> names;
    for (const auto& line : elementLines (name))
        names.push_back (upper (do909::circuit::split (line)[0]));
    return names;
}

std::vector<Part> partsOf (const char* name)
{
    std::vector<Part> parts;
    for (const auto& p : Netlist::partitions (ownText (name)))
    {
        Part part { p.name, {}, p.sleep, p.over };
        // The partitions were cut from the unit's own text alone, so the models have to be added
        // to each before it can parse.
        const Netlist n = Netlist::parse (ownText ("models") + "\n" + p.text);
        for (const auto& input : n.inputs)
            if (! input.empty () && input[0] == '@')
                part.in.push_back (input.substr (1));
        parts.push_back (part);
    }
    return parts;
}

//==============================================================================

Bench::Bench (const char* name, double rate, const Params& params, const std::string& extra)
    : netlist (Netlist::parse (unitText (name) + "\n" + extra, params))
{
    circuit.load (netlist);
    circuit.setRate (rate);
}

bool Bench::has (const std::string& name) const
{
    return netlist.input (name) >= 0 || netlist.output (name) >= 0;
}

void Bench::input (const std::string& name, double value)
{
    const int index = netlist.input (name);
    if (index < 0)
        throw std::runtime_error ("no input " + name);
    // Inputs occupy a run of the source vector starting at firstInput: with firstInput 3, input 1
    // is source 4.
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

//==============================================================================

PartBench::PartBench (const char* name, double rate, const Params& params, const std::string& extra)
{
    const std::string text = unitText (name) + "\n" + extra;
    std::vector<Netlist::Partition> parts = Netlist::partitions (text);
    // An uncut unit becomes a single block holding the whole text at one step per sample, so the
    // loops below need no special case.
    if (parts.empty ())
        parts.push_back ({ name, text, false, 1 });
    for (const auto& p : parts)
    {
        Block b;
        b.name = p.name;
        b.over = p.over;
        // A partition's text starts with the lines every partition shares, the
        // models among them.
        b.netlist = Netlist::parse (p.text, params);
        b.circuit.load (b.netlist);
        b.circuit.setLinTolerance (p.linFactor * do909::circuit::kLinTolerance);
        b.circuit.name = p.name;
        // A block taking several steps per sample needs a proportionally shorter step: at 96000
        // with over 2 it runs at 192000.
        b.circuit.setRate (rate * p.over);
        // Blocks naming the same signal get the same slot, and this sharing is what connects one
        // block's "@" output to another's "@" input.
        for (const auto& i : b.netlist.inputs)
            b.inputs.push_back (index (i));
        for (const auto& o : b.netlist.outputs)
            b.outputs.push_back (index (o.name));
        blocks.push_back (std::move (b));
    }
}

int PartBench::index (const std::string& name)
{
    if (const auto found = names.find (name); found != names.end ())
        return found->second;
    // The new slot is the current size, so it must be read before the push_back; names and values
    // grow together and a slot never moves. New signals start at 0.
    const int i = int (values.size ());
    names[name] = i;
    values.push_back (0.0);
    return i;
}

int PartBench::find (const std::string& name) const
{
    const auto found = names.find (name);
    return found == names.end () ? -1 : found->second;
}

bool PartBench::has (const std::string& name) const
{
    return find (name) >= 0;
}

void PartBench::input (const std::string& name, double value)
{
    for (const auto& b : blocks)
        if (b.netlist.input (name) >= 0)
        {
            // One write serves every block reading the name, since they share the slot. The
            // circuits see it at their next pull, and it holds until overwritten.
            values[size_t (find (name))] = value;
            return;
        }
    throw std::runtime_error ("no input " + name);
}

void PartBench::control (const std::string& name, double value)
{
    bool found = false;
    // Controls live inside each circuit rather than in the shared table, so the loop must not stop
    // at the first match.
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
    for (const auto& b : blocks)
        if (b.netlist.output (name) >= 0)
            return values[size_t (find (name))];
    throw std::runtime_error ("no output " + name);
}

void PartBench::pull (Block& b)
{
    for (size_t i = 0; i < b.inputs.size (); ++i)
        b.circuit.sources[size_t (b.circuit.firstInput) + i] = values[size_t (b.inputs[i])];
}

void PartBench::push (const Block& b)
{
    for (size_t i = 0; i < b.outputs.size (); ++i)
        values[size_t (b.outputs[i])] = b.circuit.outputs[i];
}

bool PartBench::dc ()
{
    bool converged = true;
    // Partitions may feed each other in a loop, so one pass would leave earlier blocks solved
    // against stale boundary values. A lone block has no such boundary.
    const int sweeps = blocks.size () > 1 ? 8 : 1;
    for (int s = 0; s < sweeps; ++s)
        for (auto& b : blocks)
        {
            pull (b);
            // solveDc stands on the left of && so that it still runs after an earlier failure. One
            // failed solve in any sweep makes the final result false.
            converged = b.circuit.solveDc () && converged;
            // Records the inputs this solve used, so the first oversampled step ramps from them.
            // Without a prior dc, step fills the missing entries with 0 and ramps from there.
            b.previous.clear ();
            for (const int sig : b.inputs)
                b.previous.push_back (values[size_t (sig)]);
            push (b);
        }
    return converged;
}

void PartBench::step ()
{
    for (auto& b : blocks)
    {
        if (b.over < 2)
        {
            pull (b);
            b.circuit.step ();
        }
        else
        {
            // The inputs move linearly across the sample's sub-steps.
            b.previous.resize (b.inputs.size (), 0.0);
            // k runs from 1 so the last sub-step lands exactly on the new value: going from 0 to 4
            // with over 2 applies 2, then 4.
            for (int k = 1; k <= b.over; ++k)
            {
                for (size_t i = 0; i < b.inputs.size (); ++i)
                {
                    const double now = values[size_t (b.inputs[i])];
                    b.circuit.sources[size_t (b.circuit.firstInput) + i] =
                        b.previous[i] + (now - b.previous[i]) * k / b.over;
                }
                b.circuit.step ();
            }
            // Updated only after all sub-steps, because each of them interpolates from the same
            // starting point.
            for (size_t i = 0; i < b.inputs.size (); ++i)
                b.previous[i] = values[size_t (b.inputs[i])];
        }
        // Pushing inside the loop lets later blocks read this sample's outputs, while earlier ones
        // see them at the next step.
        push (b);
    }
}

//==============================================================================

double toneAt (const std::vector<double>& x, double rate, double f)
{
    double re = 0, im = 0;
    const double w = 2 * 3.14159265358979323846 * f / rate;
    for (size_t i = 0; i < x.size (); ++i)
    {
        re += x[i] * std::cos (w * double (i));
        im -= x[i] * std::sin (w * double (i));
    }
    // Dividing by the length makes a constant at f = 0 return its own magnitude, while a sine of
    // amplitude 1 over whole cycles, between 0 and half the rate, returns 0.5. x must not be
    // empty, as 0 / 0 gives NaN.
    return std::hypot (re, im) / double (x.size ());
}

} // namespace voicetest
