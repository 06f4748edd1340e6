// "netlist dc FILE": the DC operating point of a netlist.
#pragma once

// Prints one line "node <name> <volts>" per node of the loaded circuit (the
// nodes the assembly generated included), then "port <index> <volts>" per
// port. argv holds the arguments after the command's name. Exit status 0;
// 1 with the reason on standard error when the file cannot be read or
// parsed, or when the circuit has no DC solution; 2 on a usage error.
int dcCommand (int argc, char** argv);
