// Helpers for the voice and mixer netlist tests: the units' texts as the board
// loads them, their element lines and partitions, a unit solved as one circuit,
// and a unit stepped partition by partition as the board steps it.
#pragma once

#include "circuit/circuit.h"
#include "circuit/netlist.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace voicetest {

using Params = std::map<std::string, double>;

// "models", a newline and the unit's own text from the netlist library: what
// every block of the unit parses. Throws when either text is missing.
std::string unitText (const char* name);

// The unit's text parsed whole (the parser ignores the .part lines).
do909::circuit::Netlist parseUnit (const char* name, const Params& params = {});

// The element called `name` (lower case, as the parser keeps it), or null.
const do909::circuit::Netlist::Element* element (const do909::circuit::Netlist& n, const std::string& name);

// The element lines of the unit's own text (continuations joined, comments
// dropped): their count by upper-case first letter, and their names in upper
// case in line order.
std::map<char, int> elementCounts (const char* name);
std::vector<std::string> elementNames (const char* name);

// A partition of a unit: its name, options and the nodes it reads from the
// others (its inputs whose names begin with "@", without the "@"), in the order
// of its in= list. Throws when a partition does not parse with the models.
struct Part
{
    std::string name;
    std::vector<std::string> in;
    bool sleep = false;
    int over = 1;
};
std::vector<Part> partsOf (const char* name);

// A unit's whole text loaded as one circuit. `extra` is appended to the text
// (".output" lines that probe inner nodes, say).
struct Bench
{
    explicit Bench (const char* name, double rate = 96000, const Params& params = {}, const std::string& extra = {});

    bool has (const std::string& name) const;             // an input or an output of that name
    void input (const std::string& name, double value);   // throws when absent
    void control (const std::string& name, double value); // throws when absent
    double out (const std::string& name) const;           // throws when absent
    bool dc () { return circuit.solveDc (); }
    void step () { circuit.step (); }

    do909::circuit::Netlist netlist;
    do909::circuit::Circuit circuit;
};

// A unit cut along its ".part" lines into circuits of their own that exchange
// their boundary nodes ("@" names) once per sample, one block after the other in
// partition order, as the board steps units: a node a later partition drives
// reaches an earlier one a sample late, and a block that runs `over` steps per
// sample sees its inputs move linearly from the last sample's values across
// them. A unit without partitions is one block.
class PartBench
{
public:
    explicit PartBench (const char* name, double rate = 96000, const Params& params = {},
                        const std::string& extra = {});

    bool has (const std::string& name) const;             // a signal some block reads or writes
    void input (const std::string& name, double value);   // throws when no block reads it
    void control (const std::string& name, double value); // every block that has it; throws when none
    double out (const std::string& name) const;           // throws when no block writes it

    // Solves every block's operating point, in 8 sweeps over the blocks when
    // there are several; true when every solve converged.
    bool dc ();
    void step ();

    struct Block
    {
        std::string name;
        do909::circuit::Netlist netlist;
        do909::circuit::Circuit circuit;
        int over = 1;
        std::vector<int> inputs;      // signal of each circuit input
        std::vector<int> outputs;     // signal of each circuit output
        std::vector<double> previous; // the inputs of the last sample (over > 1)
    };
    std::vector<Block> blocks;

private:
    int index (const std::string& name);
    int find (const std::string& name) const; // -1 when unknown
    void pull (Block& b);
    void push (const Block& b);

    std::map<std::string, int> names;
    std::vector<double> values;
};

// A deterministic stand-in for the board's noise bus: a 0/14 V random square
// wave averaged over four sub-samples.
struct Noise
{
    uint32_t state = 12345;
    double next()
    {
        double sum = 0;
        for (int k = 0; k < 4; ++k)
        {
            state = state * 1664525u + 1013904223u;
            sum += (state >> 31) ? 14.0 : 0.0;
        }
        return sum / 4;
    }
};

// Magnitude of the discrete Fourier transform of x (sampled at rate) at f.
double toneAt (const std::vector<double>& x, double rate, double f);

} // namespace voicetest
