// "netlist spice": an ngspice deck of a netlist, written from the same parsed
// and completed element list that our solver builds; and "netlist solve": our
// solver run with exactly the same options, so that the two can be compared.
#pragma once

namespace netlist_tool {

// netlist spice FILE [--param NAME=VALUE ...] [--control NAME=VALUE ...]
//                    [--input NAME=SPEC ...] [--rate HZ --samples N]
//                    [--probe NODE ...] [--maxstep SECONDS] [--options TEXT]
//                    [--wrdata PATH] [--ic FILE] [--out DECK]
int spiceCommand (int argc, char** argv);

// netlist solve FILE (the same options; --out, --options, --maxstep, --wrdata and --ic are ignored)
int solveCommand (int argc, char** argv);

} // namespace netlist_tool
