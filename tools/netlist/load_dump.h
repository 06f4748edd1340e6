// Prints what loading a netlist makes of it: counts, devices and their ports
// with their Newton limiting rules, sources, capacitors, the elements the
// assembly added, floating nodes, op-amps and outputs.
#pragma once

#include <cstdio>

#include "circuit/circuit.h"

namespace netlist_tool {

// Writes the assembly of a loaded circuit (Circuit::load) to out.
void printLoad (std::FILE* out, const do909::circuit::Circuit& circuit);

} // namespace netlist_tool
