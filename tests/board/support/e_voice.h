// Helpers for the voice netlist tests: the texts as the board loads them, their
// element lines and partitions, and a whole unit solved as one circuit.
#pragma once

#include "circuit/circuit.h"
#include "circuit/netlist.h"

#include <map>
#include <string>
#include <vector>

namespace e_voice {

// The unit's own text from the netlist library; throws when it is missing.
std::string ownText (const char* name);

// "models", a newline and the unit's own text: what every block of the unit parses.
std::string fullText (const char* name);

// Element lines of a text (continuations joined, comments dropped), by their
// upper-case first letter, and their names in upper case in line order.
std::map<char, int> elementCounts (const std::string& text);
std::vector<std::string> elementNames (const std::string& text);

// A partition of a unit: its name, options and the nodes it reads from the
// others (its inputs whose names begin with "@", without the "@").
struct Part
{
    std::string name;
    std::vector<std::string> in;
    bool sleep = false;
    int over = 1;
};
std::vector<Part> partsOf (const char* name);

// A whole unit text loaded as one circuit (the parser ignores the .part lines).
struct Bench
{
    explicit Bench (const char* name, double rate = 96000, const std::map<std::string, double>& params = {});

    void input (const std::string& name, double value);   // throws when absent
    void control (const std::string& name, double value); // throws when absent
    double out (const std::string& name) const;           // throws when absent
    bool dc () { return circuit.solveDc(); }
    void step () { circuit.step(); }

    do909::circuit::Netlist netlist;
    do909::circuit::Circuit circuit;
};

// A unit cut into its partitions, each solved as a circuit of its own, exchanging the
// boundary nodes one block after the other in partition order (a node that a later
// partition drives reaches an earlier one a sample late), as the board steps units.
struct PartBench
{
    explicit PartBench (const char* name, double rate = 96000, const std::map<std::string, double>& params = {});

    void input (const std::string& name, double value); // every block that has it
    void control (const std::string& name, double value);
    double out (const std::string& name) const; // throws when no block outputs it
    bool dc ();                                 // eight sweeps, as the board settles
    void step ();

    struct Block
    {
        do909::circuit::Netlist netlist;
        do909::circuit::Circuit circuit;
        int over = 1;
    };
    std::vector<Block> blocks;
    std::map<std::string, double> signals; // inputs, outputs and "@" boundary nodes

private:
    void pull (Block& b);
    void push (const Block& b);
};

// Magnitude of the discrete Fourier transform of x (sampled at rate) at f.
double toneAt (const std::vector<double>& x, double rate, double f);

} // namespace e_voice
