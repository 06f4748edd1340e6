// netlist: a developer tool that reads a netlist file and prints what the
// circuit layer makes of it.
//
//   netlist FILE          same as "netlist print FILE"
//   netlist print FILE    the parsed netlist and its partitions
//   netlist load FILE     what loading the netlist into a circuit makes of it
//   netlist dc FILE       the DC operating point: node and port voltages
//   netlist run FILE --rate HZ --samples N [--input NAME=SPEC ...] [--output NAME ...]
//                         a transient from the DC operating point, as CSV
//
// Commands live in the table below; a command takes the arguments after its
// name and returns the exit status.
#include "circuit/netlist.h"
#include "circuit/circuit.h"
#include "dc_command.h"
#include "load_dump.h"
#include "tool_common.h"
#include "run_command.h"
#include "spice_command.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using do909::circuit::Netlist;

// Picks a command by the first argument, passes it the remaining arguments and returns its exit
// status. main looks the word up in kCommands, and a lone word that matches no row is taken as a
// netlist file to print. print and load both go through withNetlistFile, which hands the file's
// text to a lambda that parses it and writes to stdout. The help text is built from the same
// table, so one row gives a command both its dispatch and its usage line. A call that fits no form
// ends with status 2.
std::string number (double v)
{
    char buffer[64];
    std::snprintf (buffer, sizeof buffer, "%.12g", v);
    return buffer;
}

// An index outside the list still gives readable text: -1 prints as "?(-1)", so a bad reference
// shows up in the dump.
std::string nodeName (const Netlist& net, int32_t node)
{
    const std::string name = (node >= 0 && size_t (node) < net.nodes.size()) ? net.nodes[size_t (node)] : "?";
    return name + "(" + std::to_string (node) + ")";
}

// Works as nodeName does, for the lists of input and control names: index 5 in a list of three
// prints "?(5)".
std::string listName (const std::vector<std::string>& names, int32_t index)
{
    const std::string name = (index >= 0 && size_t (index) < names.size()) ? names[size_t (index)] : "?";
    return name + "(" + std::to_string (index) + ")";
}

// Each element and model is gathered into one string first, because which fields appear depends on
// its kind and on what is set.
void printNetlist (const Netlist& net)
{
    std::printf ("nodes (%zu):\n", net.nodes.size());
    for (size_t i = 0; i < net.nodes.size(); ++i)
        std::printf ("  %3zu  %s\n", i, net.nodes[i].c_str());

    std::printf ("elements (%zu):\n", net.elements.size());
    for (const auto& e : net.elements)
    {
        std::string line = "  " + std::string (1, e.kind) + "  " + e.name + "  nodes";
        for (auto n : e.nodes)
            line += " " + nodeName (net, n);
        switch (e.kind)
        {
            // Only these kinds print the value field here; a kind without a case still gets its
            // model, control or switch resistances further down.
            case 'R': case 'C': case 'E': case 'P': line += "  value " + number (e.value); break;
            case 'V': case 'I':
                // A source tied to an input shows the input's name in place of a value, as its
                // voltage or current comes from outside.
                if (e.input >= 0)
                    line += "  input " + listName (net.inputs, e.input);
                else
                    line += "  value " + number (e.value);
                break;
            default: break;
        }
        if (! e.model.empty())
            line += "  model " + e.model;
        // A negative index means the element has no control. The "!" marks one that acts on the
        // control inverted.
        if (e.control >= 0)
            line += std::string ("  control ") + (e.invert ? "!" : "") + listName (net.controls, e.control);
        if (e.kind == 'P')
            line += "  taper " + number (e.taper);
        if (e.kind == 'S')
            line += "  ron " + number (e.ron) + "  roff " + number (e.roff);
        std::printf ("%s\n", line.c_str());
    }

    std::printf ("models (%zu):\n", net.models.size());
    // A default model is the baseline, so a card lists only the slots that differ from it and an
    // unchanged model prints just its name and kind.
    const Netlist::Model defaults;
    for (const auto& [name, m] : net.models)
    {
        std::string line = "  " + name + "  " + Netlist::Model::kindName (m.kind);
        for (int s = 0; s < Netlist::Model::kSlots; ++s)
        {
            const double v = m.slot (s), d = defaults.slot (s);
            // A NaN compares unequal even to itself, so such a slot is printed whatever the
            // default is.
            if (! (v == d))
                line += std::string ("  ") + Netlist::Model::slotName (s) + "=" + number (v);
        }
        std::printf ("%s\n", line.c_str());
    }

    std::printf ("inputs (%zu):\n", net.inputs.size());
    for (size_t i = 0; i < net.inputs.size(); ++i)
        std::printf ("  %3zu  %s\n", i, net.inputs[i].c_str());

    std::printf ("controls (%zu):\n", net.controls.size());
    // controlDefaults runs parallel to controls, so one index serves both.
    for (size_t i = 0; i < net.controls.size(); ++i)
        std::printf ("  %3zu  %s  default %s\n", i, net.controls[i].c_str(), number (net.controlDefaults[i]).c_str());

    std::printf ("outputs (%zu):\n", net.outputs.size());
    for (const auto& o : net.outputs)
        std::printf ("  %s  node %s  ref %s\n", o.name.c_str(), nodeName (net, o.node).c_str(), nodeName (net, o.ref).c_str());
}

void printPartitions (const std::vector<Netlist::Partition>& parts)
{
    std::printf ("partitions (%zu):\n", parts.size());
    for (const auto& p : parts)
    {
        std::printf ("  %s  over %d  lin %d  sleep %s\n", p.name.c_str(), p.over, p.linFactor, p.sleep ? "yes" : "no");
        size_t start = 0;
        // Splits the partition's text into lines so each gets the "|" margin. Blank lines inside
        // are kept: "a\n\nb" prints three lines. A final newline adds no empty line, because start
        // then equals the size and the loop ends.
        while (start < p.text.size())
        {
            size_t end = p.text.find ('\n', start);
            // The last line may lack a newline; it then runs to the end of the text, and start
            // moves past the size.
            if (end == std::string::npos)
                end = p.text.size();
            std::printf ("    | %s\n", p.text.substr (start, end - start).c_str());
            start = end + 1;
        }
    }
}

int print (int argc, char** argv)
{
    return netlist_tool::withNetlistFile (argc, argv, "netlist print FILE", [] (const char*, const std::string& text) {
        const Netlist net = Netlist::parse (text);
        // Both readings of the text come before the first print, so an exception from either
        // leaves no half-written listing on stdout.
        const auto parts = Netlist::partitions (text);
        printNetlist (net);
        printPartitions (parts);
        return 0;
    });
}

int load (int argc, char** argv)
{
    return netlist_tool::withNetlistFile (argc, argv, "netlist load FILE", [] (const char*, const std::string& text) {
        // The circuit is only assembled here: no rate is set and nothing is solved, so the listing
        // shows structure, not voltages.
        const do909::circuit::Circuit circuit (Netlist::parse (text));
        netlist_tool::printLoad (stdout, circuit);
        return 0;
    });
}

struct Command
{
    const char* name;
    int (*run) (int argc, char** argv);  // the arguments after the command's name
    // Printed straight after "netlist ", so it begins with the command's own name, and further
    // lines carry their own indentation.
    const char* usage;
};

const Command kCommands[] = {
    { "print", print, "print FILE    the parsed netlist and its partitions" },
    { "load", load, "load FILE     the circuit's assembly: ports, devices, sources, capacitors" },
    { "dc", dcCommand, "dc FILE       the DC operating point: node and port voltages" },
    { "run", netlist_tool::runCommand,
      "run FILE --rate HZ --samples N [--input NAME=SPEC ...] [--output NAME ...]\n"
      "                      a transient from the DC operating point, outputs as CSV; SPEC is\n"
      "                      dc:V, step:T,V0,V1, pulse:V0,V1,DELAY,WIDTH,PERIOD,\n"
      "                      sine:OFFSET,AMPL,FREQ or file:PATH (one value per sample)" },
    { "spice", netlist_tool::spiceCommand,
      "spice FILE [--param NAME=VALUE ...] [--control NAME=VALUE ...] [--input NAME=SPEC ...]\n"
      "                      [--rate HZ --samples N] [--probe NODE ...] [--maxstep S] [--options TEXT]\n"
      "                      [--wrdata PATH] [--ic FILE] [--out DECK]\n"
      "                      an ngspice deck of the same circuit: the operating point and, with\n"
      "                      --rate and --samples, the transient with the inputs as PWL sources" },
    { "solve", netlist_tool::solveCommand,
      "solve FILE (the options of spice)\n"
      "                      our operating point (\"node NAME VOLTS\") and, with --rate and --samples,\n"
      "                      the transient of the outputs and probes as CSV" },
};

void usage()
{
    // Goes to stderr, which keeps stdout for a command's results. The bare form has no row in the
    // table and is written out here.
    std::fprintf (stderr, "usage: netlist FILE\n");
    for (const auto& c : kCommands)
        std::fprintf (stderr, "       netlist %s\n", c.usage);
}

} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        usage();
        return 2;
    }
    // Command names are tried before file names, so a netlist file called "run" has to be given as
    // "netlist print run". The program name and the command are both dropped from what the command
    // receives.
    for (const auto& c : kCommands)
        if (std::strcmp (argv[1], c.name) == 0)
            return c.run (argc - 2, argv + 2);
    // argv + 1 starts at the file name, so print sees the same single argument as after "netlist
    // print". An unknown word with more arguments behind it falls through to the usage text.
    if (argc == 2)
        return print (1, argv + 1);
    usage();
    return 2;
}
