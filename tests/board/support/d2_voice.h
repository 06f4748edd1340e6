// A voice netlist stepped the way the board steps it: cut along its ".part" lines
// into circuits that exchange their boundary nodes ("@" names) once per sample, in
// partition order, so a later partition's node reaches an earlier one a sample late.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "circuit/circuit.h"

namespace d2 {

class PartitionedVoice
{
public:
    struct Block
    {
        std::string name;
        do909::circuit::Circuit circuit;
        int over = 1;
        std::vector<std::pair<int, int>> inputs;   // circuit input -> signal
        std::vector<std::pair<int, int>> outputs;  // circuit output -> signal
        std::vector<double> previous;              // the inputs of the last sample (over > 1)
    };

    // Loads "models", a newline and `text`; `whole` ignores the partitions. Throws
    // what the netlist layer throws.
    void load (const std::string& text, double rate, const std::map<std::string, double>& parameters = {},
               bool whole = false);

    // Sets a control in every block that has it.
    void set (const std::string& control, double value);

    // Solves every block's operating point in 8 sweeps (one when whole); true when
    // every solve of every sweep converged.
    bool settle ();

    // One sample: every block in order, boundary values passed on after each; a block
    // that runs `over` steps per sample sees its inputs move linearly across them.
    void step ();

    // An outside input ("trig", "acc", "noise", "tomnoise.tn", ...) or any output.
    double& signal (const std::string& name);

    std::vector<Block> blocks;

private:
    int index (const std::string& name);
    std::map<std::string, int> names;
    std::vector<double> values;
};

// The texts of the board's netlist library with "models" in front.
std::string unitText (const char* name);

} // namespace d2
