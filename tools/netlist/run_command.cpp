// "netlist run": a transient of a netlist driven at its inputs.
#include "run_command.h"
#include "tool_common.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/netlist.h"

namespace netlist_tool {

namespace {

using do909::circuit::Circuit;
using do909::circuit::Netlist;

// Drives a circuit with waveforms and prints its outputs as CSV. runCommand reads the options,
// parses the netlist and ties each SPEC to a source index before the circuit is built.
// parseWaveform checks a SPEC once, and Waveform::at then relies on those checks each time it is
// asked for a value. The sources are set for k = 0 before the DC solution and again before each
// step, so a step sees the inputs of its own sample. Option faults give status 2 with the usage
// text; unreadable files, unknown names and failed solutions give 1.
constexpr double kPi = 3.14159265358979323846;

const char* const kUsage =
    "usage: netlist run FILE --rate HZ --samples N [--input NAME=SPEC ...] [--output NAME ...]\n"
    "       SPEC: dc:V | step:T,V0,V1 | pulse:V0,V1,DELAY,WIDTH,PERIOD | sine:OFFSET,AMPL,FREQ | file:PATH\n";

using netlist_tool::readFile;

// Asks for std::runtime_error, not std::invalid_argument, so a malformed number ends runCommand
// with status 1 and without the usage text.
double finiteValue (const std::string& text, const std::string& what)
{
    return netlist_tool::finiteNumber<std::runtime_error> (text, what);
}

// Empty fields are kept: "1,,2" gives three, "1," gives two and an empty text gives one. A missing
// value therefore reaches the count check or the number reader instead of vanishing.
std::vector<std::string> fields (const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;)
    {
        const size_t comma = text.find (',', start);
        out.push_back (text.substr (start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            return out;
        start = comma + 1;
    }
}

std::string trim (const std::string& s)
{
    const char* space = " \t\r\n\f\v";
    const size_t a = s.find_first_not_of (space);
    // A blank text has no first character to keep, and substr would throw on npos.
    if (a == std::string::npos)
        return {};
    const size_t b = s.find_last_not_of (space);
    return s.substr (a, b - a + 1);
}

} // namespace

// Both arguments matter: a file waveform looks only at k, while the others that vary look only at
// t. The meaning of each p slot depends on the kind.
double Waveform::at (double t, long long k) const
{
    switch (kind)
    {
        case Dc: return p[0];
        case Step: return t < p[0] ? p[1] : p[2];
        case Pulse:
        {
            // Before the delay fmod would be negative and so less than the width, which would read
            // as the pulse being on.
            if (t < p[2])
                return p[0];
            // With delay 1, width 0.2 and period 1, t = 2.1 leaves 0.1 and gives V1, and t = 2.5
            // leaves 0.5 and gives V0. A width of a whole period or more stays at V1.
            return std::fmod (t - p[2], p[4]) < p[3] ? p[1] : p[0];
        }
        case Sine: return p[0] + p[1] * std::sin (2 * kPi * p[2] * t);
        case File:
        {
            const long long last = static_cast<long long> (values.size ()) - 1;
            // Samples count from 1 and values from 0. With three values, k = 1 reads the first, k
            // = 0 is raised to the first as well, and k = 7 is held at the third. values must not
            // be empty.
            long long index = k - 1;
            if (index < 0)
                index = 0;
            if (index > last)
                index = last;
            return values[static_cast<size_t> (index)];
        }
    }
    return 0;
}

Waveform parseWaveform (const std::string& spec)
{
    // Only the first colon splits, so a path may contain further colons.
    const size_t colon = spec.find (':');
    if (colon == std::string::npos)
        throw std::runtime_error ("input waveform without a kind: \"" + spec + "\"");
    const std::string kind = spec.substr (0, colon);
    const std::string rest = spec.substr (colon + 1);
    Waveform w;

    if (kind == "file")
    {
        w.kind = Waveform::File;
        std::string text;
        // This reason stands when the path is empty, since readFile is then not called to give its
        // own.
        std::string why = "no file named";
        if (rest.empty () || ! readFile (rest, text, why))
            throw std::runtime_error ("cannot read the input file \"" + rest + "\": " + why);
        std::istringstream lines (text);
        std::string line;
        int number = 0;
        while (std::getline (lines, line))
        {
            // Blank lines are counted here although they yield no sample, so the number in a
            // message matches the line in the file.
            number += 1;
            const std::string value = trim (line);
            if (value.empty ())
                continue;
            w.values.push_back (finiteValue (value, rest + " line " + std::to_string (number)));
        }
        // Waveform::at has no value to hold on to in an empty list, so such a file is refused
        // here.
        if (w.values.empty ())
            throw std::runtime_error ("the input file \"" + rest + "\" holds no values");
        return w;
    }

    size_t count = 0;
    if (kind == "dc")
    {
        w.kind = Waveform::Dc;
        count = 1;
    }
    else if (kind == "step")
    {
        w.kind = Waveform::Step;
        count = 3;
    }
    else if (kind == "pulse")
    {
        w.kind = Waveform::Pulse;
        count = 5;
    }
    else if (kind == "sine")
    {
        w.kind = Waveform::Sine;
        count = 3;
    }
    else
        throw std::runtime_error ("unknown input waveform \"" + kind + "\" in \"" + spec + "\"");

    const std::vector<std::string> f = fields (rest);
    // An exact match also keeps the loop below within the five slots of p.
    if (f.size () != count)
        throw std::runtime_error (kind + " takes " + std::to_string (count) + " value" + (count > 1 ? "s" : "")
                                  + ": \"" + spec + "\"");
    for (size_t i = 0; i < count; ++i)
        w.p[i] = finiteValue (trim (f[i]), "\"" + spec + "\"");
    // The period is the divisor of fmod in Waveform::at, so zero has no meaning there.
    if (w.kind == Waveform::Pulse && ! (w.p[4] > 0))
        throw std::runtime_error ("a pulse's period must be positive: \"" + spec + "\"");
    return w;
}

int runCommand (int argc, char** argv)
{
    std::string file;
    // Zero stands for a rate not given, as -1 does for the sample count. A count of 0 passes the
    // check below and prints only the header.
    double rate = 0;
    long long samples = -1;
    std::vector<std::pair<std::string, std::string>> inputSpecs;
    std::vector<std::string> outputNames;

    try
    {
        for (int a = 0; a < argc; ++a)
        {
            const std::string arg = argv[a];
            // The index is captured by reference, because the option's value has to be stepped
            // over or the loop would read it as the next argument.
            auto value = [&] { return netlist_tool::optionValue (argc, argv, a); };
            if (arg == "--rate")
            {
                const std::string text = value ();
                rate = finiteValue (text, "--rate");
                if (! (rate > 0))
                    throw std::invalid_argument ("--rate must be positive: " + text);
            }
            else if (arg == "--samples")
            {
                samples = netlist_tool::sampleCount (value ());
            }
            else if (arg == "--input")
            {
                inputSpecs.push_back (netlist_tool::splitAssignment (arg, value (), "SPEC"));
            }
            else if (arg == "--output")
                outputNames.push_back (value ());
            else if (arg.size () > 1 && arg[0] == '-')
                throw std::invalid_argument ("unknown option " + arg);
            else if (file.empty ())
                file = arg;
            else
                throw std::invalid_argument ("more than one netlist file: " + arg);
        }
        if (file.empty () || rate == 0 || samples < 0)
            throw std::invalid_argument ("a netlist file, --rate and --samples are needed");
    }
    catch (const std::invalid_argument& e)
    {
        // This handler has to stay ahead of the one for std::exception, which would also catch
        // std::invalid_argument and lose the usage text.
        std::fprintf (stderr, "netlist run: %s\n%s", e.what (), kUsage);
        return 2;
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "netlist run: %s\n", e.what ());
        return 1;
    }

    std::string text;
    std::string why;
    if (! readFile (file, text, why))
    {
        std::fprintf (stderr, "netlist: cannot read %s: %s\n", file.c_str (), why.c_str ());
        return 1;
    }

    try
    {
        const Netlist net = Netlist::parse (text);

        // Every name is bound before anything runs: a name the netlist lacks
        // stops the command here.
        struct Drive
        {
            // Holds the input's index at first; once the circuit exists, firstInput is added and
            // it becomes an index into circuit.sources.
            int source;
            Waveform wave;
        };
        std::vector<Drive> drives;
        for (const auto& [inputName, spec] : inputSpecs)
        {
            const int32_t index = net.input (inputName);
            if (index < 0)
                throw std::runtime_error ("the netlist has no input \"" + inputName + "\"");
            for (const Drive& d : drives)
                if (d.source == index)
                    throw std::runtime_error ("input \"" + inputName + "\" is given twice");
            drives.push_back (Drive { index, parseWaveform (spec) });
        }
        std::vector<int> outputs;
        // Without --output the netlist's outputs are taken in their own order. Otherwise the
        // columns follow the options, repeats included.
        if (outputNames.empty ())
            for (size_t o = 0; o < net.outputs.size (); ++o)
                outputs.push_back (static_cast<int> (o));
        for (const std::string& outputName : outputNames)
        {
            const int32_t index = net.output (outputName);
            if (index < 0)
                throw std::runtime_error ("the netlist has no output \"" + outputName + "\"");
            outputs.push_back (index);
        }

        Circuit circuit (net);
        circuit.name = file;
        circuit.setRate (rate);
        // With firstInput 3, input 1 becomes source 4. This has to come after the duplicate check,
        // which compares plain input indexes.
        for (Drive& d : drives)
            d.source += circuit.firstInput;

        // Only inputs named on the command line are written; the others keep what the circuit
        // holds for them.
        auto drive = [&] (double t, long long k) {
            for (const Drive& d : drives)
                circuit.sources[static_cast<size_t> (d.source)] = d.wave.at (t, k);
        };

        drive (0.0, 0);
        if (! circuit.solveDc ())
        {
            std::fprintf (stderr, "netlist: %s has no DC operating point\n", file.c_str ());
            return 1;
        }

        // The header waits for the DC solution, so a circuit without one leaves stdout empty.
        std::string line = "t";
        for (int o : outputs)
            line += "," + circuit.netlist.outputs[static_cast<size_t> (o)].name;
        std::printf ("%s\n", line.c_str ());

        long long failed = 0, firstFailed = 0;
        char buffer[64];
        for (long long k = 1; k <= samples; ++k)
        {
            // Time is divided out anew for each sample, so no rounding error builds up over a long
            // run.
            const double t = static_cast<double> (k) / rate;
            drive (t, k);
            // A step that does not converge is counted but does not end the run: its row is still
            // printed, and the status becomes 1 at the end.
            if (! circuit.step ())
            {
                if (failed == 0)
                    firstFailed = k;
                failed += 1;
            }
            std::snprintf (buffer, sizeof buffer, "%.12g", t);
            line = buffer;
            for (int o : outputs)
            {
                std::snprintf (buffer, sizeof buffer, ",%.12g", circuit.outputs[static_cast<size_t> (o)]);
                line += buffer;
            }
            std::fputs (line.c_str (), stdout);
            std::fputc ('\n', stdout);
        }
        // Pushes the rows out before the message below, which goes to stderr.
        std::fflush (stdout);
        if (failed != 0)
        {
            std::fprintf (stderr, "netlist: %lld of %lld samples did not converge (the first at sample %lld)\n",
                          failed, samples, firstFailed);
            return 1;
        }
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "%s\n", e.what ());
        return 1;
    }
    return 0;
}

} // namespace netlist_tool
