// voice: one voice unit of the board, loaded and stepped as the board does (its
// partitions, their oversampling, sleep, the careful steps after a trigger edge), with a
// trigger pulse at a chosen accent and the board's noise, and its outputs written to a WAV
// or CSV file.
//
//   voice NAME|FILE [--accent VOLTS] [--ms T | --samples N] [--at MS] [--width MS] [--rate HZ]
//                   [--control NAME=VALUE ...] [--param NAME=VALUE ...]
//                   [--signal NAME=VOLTS ...] [--input NAME=SPEC ...] [--only-inputs]
//                   --out FILE.wav|FILE.csv
//
// NAME is a text of the netlist library (DO909_NETLISTS honoured); FILE a netlist file
// (a path with a '/' or ending in ".cir"), loaded under its base name. The unit's inputs
// are the board's signals: the trigger line (5 V for --width ms, 2 by default, from --at
// ms, 1 by default), the accent DAC at --accent volts (0..5, 5 by default), "noise" from
// the board's noise generator (14 V square wave, 320 kHz shift clock) with its four
// quarter-sample values, and any --signal given as a constant. --input drives a netlist
// input by name with a waveform SPEC of "netlist run" (dc:V, step:T,V0,V1,
// pulse:V0,V1,DELAY,WIDTH,PERIOD, sine:OFFSET,AMPL,FREQ, file:PATH), sampled at
// k / rate for the k-th sample (k = 0: the operating point); with --only-inputs every input
// not given so is 0 V (no trigger, accent or noise of its own). The rate is the board's
// inner rate (96000 Hz by default); every block runs at its partition's multiple of it.
// The outputs are the netlist's outputs (not the partition boundaries): CSV in volts with
// a time column, or a 32-bit float WAV at the inner rate with one channel per output in
// volts / 10 (the board's scale). The unit sleeps as on the board (its tolerances, 0.1 s of
// stillness at the voice's jack). A summary goes to standard error.
#include "board/noise.h"
#include "board/units.h"
#include "run_command.h"
#include "tool_common.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "usage: voice NAME|FILE [--accent VOLTS] [--ms T | --samples N] [--at MS] [--width MS] [--rate HZ]\n"
    "                       [--control NAME=VALUE ...] [--param NAME=VALUE ...] [--signal NAME=VOLTS ...]\n"
    "                       [--input NAME=SPEC ...] [--only-inputs] --out FILE.wav|FILE.csv\n";

using netlist_tool::finiteNumber;
using netlist_tool::namedNumber;

bool endsWith (const std::string& s, const char* suffix)
{
    const size_t n = std::strlen (suffix);
    return s.size() >= n && s.compare (s.size() - n, n, suffix) == 0;
}

struct Options
{
    std::string voice;
    double accent = 5.0;
    double ms = 200.0;
    double at = 1.0;
    double width = 2.0;
    double rate = 96000.0;
    std::vector<std::pair<std::string, double>> controls;
    std::map<std::string, double> params;
    std::vector<std::pair<std::string, double>> signals;
    std::vector<std::pair<std::string, std::string>> inputs;
    bool onlyInputs = false;
    long long samples = -1;
    std::string out;
};

Options parse (int argc, char** argv)
{
    Options o;
    for (int a = 1; a < argc; ++a)
    {
        const std::string arg = argv[a];
        auto value = [&] { return netlist_tool::optionValue (argc, argv, a); };
        if (arg == "--accent")
            o.accent = finiteNumber (value(), arg);
        else if (arg == "--ms")
            o.ms = finiteNumber (value(), arg);
        else if (arg == "--at")
            o.at = finiteNumber (value(), arg);
        else if (arg == "--width")
            o.width = finiteNumber (value(), arg);
        else if (arg == "--rate")
            o.rate = finiteNumber (value(), arg);
        else if (arg == "--control")
            o.controls.push_back (namedNumber (arg, value()));
        else if (arg == "--param")
            o.params.insert (namedNumber (arg, value()));
        else if (arg == "--signal")
            o.signals.push_back (namedNumber (arg, value()));
        else if (arg == "--out")
            o.out = value();
        else if (arg == "--input")
            o.inputs.push_back (netlist_tool::splitAssignment (arg, value(), "SPEC"));
        else if (arg == "--only-inputs")
            o.onlyInputs = true;
        else if (arg == "--samples")
        {
            const double n = finiteNumber (value(), arg);
            if (! (n >= 1 && n <= 1e9) || n != std::floor (n))
                throw std::invalid_argument ("--samples needs a count of samples");
            o.samples = (long long) n;
        }
        else if (arg.size() > 1 && arg[0] == '-')
            throw std::invalid_argument ("unknown option " + arg);
        else if (o.voice.empty())
            o.voice = arg;
        else
            throw std::invalid_argument ("more than one voice: " + arg);
    }
    if (o.voice.empty() || o.out.empty())
        throw std::invalid_argument ("a voice and --out are needed");
    if (! endsWith (o.out, ".wav") && ! endsWith (o.out, ".csv"))
        throw std::invalid_argument ("--out must name a .wav or .csv file: " + o.out);
    if (! (o.rate >= 1000 && o.rate <= 1e7))
        throw std::invalid_argument ("--rate must be between 1000 and 1e7 Hz");
    if (! (o.ms > 0 && o.ms <= 600000))
        throw std::invalid_argument ("--ms must be above 0 and at most 600000");
    if (! (o.width >= 0) || ! (o.at >= 0))
        throw std::invalid_argument ("--at and --width must not be negative");
    return o;
}

int run (const Options& o)
{
    std::string label = o.voice, text;
    const bool isFile = o.voice.find ('/') != std::string::npos || endsWith (o.voice, ".cir");
    if (isFile)
    {
        std::string why;
        if (! netlist_tool::readFile (o.voice, text, why))
        {
            std::fprintf (stderr, "voice: cannot read %s: %s\n", o.voice.c_str(), why.c_str());
            return 1;
        }
        const size_t slash = label.find_last_of ('/');
        if (slash != std::string::npos)
            label = label.substr (slash + 1);
        if (endsWith (label, ".cir"))
            label.resize (label.size() - 4);
    }
    else
    {
        const char* found = do909::netlistText (o.voice.c_str());
        if (found == nullptr)
        {
            std::fprintf (stderr, "voice: no netlist called %s\n", o.voice.c_str());
            return 1;
        }
        text = found;
    }

    do909::Signals signals;
    do909::Unit unit;
    std::map<std::string, double> params { { "rdac", 2691.0 } };  // the board's accent DAC resistance
    for (const auto& [k, v] : o.params)
        params[k] = v;
    if (! unit.loadText (o.voice.c_str(), text.c_str(), label, signals, params))
        return 1;  // the reason is printed

    // The outputs: every netlist output that is not a partition boundary, by signal.
    std::vector<std::pair<std::string, int32_t>> outputs;
    for (const auto& block : unit.blocks)
        for (size_t k = 0; k < block.outputs.size(); ++k)
        {
            const std::string& name = block.circuit.netlist.outputs[size_t (block.outputs[k].first)].name;
            if (! name.empty() && name[0] != '@')
                outputs.emplace_back (name, block.outputs[k].second);
        }
    // The unit's sleep watches what the board watches: the voice's jack (the output "out"),
    // the tom noise, the mixer's stereo pair; a unit without those, every output.
    std::vector<std::string> exportNames;
    for (const auto& [name, signal] : outputs)
        if (name == "out" || (label == "tomnoise" && name == "tn") || (label == "mix" && (name == "l" || name == "r")))
            exportNames.push_back (do909::signalName (name, label));
    if (exportNames.empty())
        for (const auto& [name, signal] : outputs)
            exportNames.push_back (do909::signalName (name, label));
    do909::setBoardSleepTolerances (unit, label);
    unit.finish (signals, exportNames);
    for (auto& block : unit.blocks)
        block.circuit.setRate (o.rate * block.over);

    for (const auto& [name, v] : o.controls)
    {
        bool known = false;
        for (const auto& block : unit.blocks)
            known = known || block.controls.count (name) != 0;
        if (! known)
        {
            std::fprintf (stderr, "voice: %s has no control \"%s\"\n", label.c_str(), name.c_str());
            return 1;
        }
        unit.set (name, v);
    }

    // Inputs driven by waveforms, by netlist input name.
    struct Drive
    {
        int32_t signal;
        netlist_tool::Waveform wave;
    };
    std::vector<Drive> drives;
    for (const auto& [name, spec] : o.inputs)
    {
        bool known = false;
        for (const auto& block : unit.blocks)
            known = known || block.circuit.netlist.input (name) >= 0;
        if (! known || name[0] == '@')
        {
            std::fprintf (stderr, "voice: %s has no input \"%s\"\n", label.c_str(), name.c_str());
            return 1;
        }
        drives.push_back (Drive { signals.index (do909::signalName (name, label)), netlist_tool::parseWaveform (spec) });
    }
    auto driven = [&] (int32_t signal) {
        for (const Drive& d : drives)
            if (d.signal == signal)
                return true;
        return false;
    };
    const int32_t none = -1;
    const int32_t trigSignal = signals.index (do909::signalName ("trig", label));
    const int32_t accSignal = signals.index (do909::signalName ("acc", label));
    const int32_t noiseSignal = signals.index ("noise");
    const int32_t trig = o.onlyInputs || driven (trigSignal) ? none : trigSignal;
    const int32_t acc = o.onlyInputs || driven (accSignal) ? none : accSignal;
    const int32_t noise = o.onlyInputs || driven (noiseSignal) ? none : noiseSignal;
    for (const auto& [name, v] : o.signals)
    {
        if (signals.names.count (name) == 0)
        {
            std::fprintf (stderr, "voice: %s reads no signal \"%s\"\n", label.c_str(), name.c_str());
            return 1;
        }
        signals.values[size_t (signals.index (name))] = v;
    }
    if (acc != none)
        signals.values[size_t (acc)] = o.accent;

    do909::NoiseGenerator generator;
    generator.setRate (o.rate);
    generator.level = 14.0;
    generator.reset();
    double noise4[4] = {};
    if (noise != none)
        signals.values[size_t (noise)] = generator.next (4, noise4);
    auto drive = [&] (long long k) {
        for (const Drive& d : drives)
            signals.values[size_t (d.signal)] = d.wave.at (double (k) / o.rate, k);
    };
    drive (0);

    unit.settle (signals.values.data(), int32_t (o.rate));

    const long long samples = o.samples > 0 ? o.samples : std::llround (o.ms * 1e-3 * o.rate);
    const long long start = std::llround (o.at * 1e-3 * o.rate);
    const long long end = start + std::llround (o.width * 1e-3 * o.rate);
    const int32_t quietNeeded = int32_t (0.1 * o.rate);
    std::vector<double> peak (outputs.size(), 0.0), rest (outputs.size(), 0.0);
    for (size_t k = 0; k < outputs.size(); ++k)
        rest[k] = signals.values[size_t (outputs[k].second)];

    std::vector<float> frames;
    std::string csv;
    const bool wav = endsWith (o.out, ".wav");
    if (wav)
        frames.reserve (size_t (samples) * outputs.size());
    else
    {
        csv = "t";
        for (const auto& out : outputs)
            csv += "," + out.first;
        csv += "\n";
    }
    long long sleptAt = -1;
    char buffer[40];
    // The signals whose jumps wake the unit, and their values before each sample.
    std::vector<int32_t> watched;
    if (trigSignal >= 0)
        watched.push_back (trigSignal);
    for (const Drive& d : drives)
        watched.push_back (d.signal);
    std::vector<double> before (watched.size());
    for (long long k = 1; k <= samples; ++k)
    {
        // Sample k takes the inputs at k / rate, as "netlist run" does.
        for (size_t w = 0; w < watched.size(); ++w)
            before[w] = signals.values[size_t (watched[w])];
        if (trig != none)
            signals.values[size_t (trig)] = k >= start && k < end ? 5.0 : 0.0;
        if (noise != none)
            signals.values[size_t (noise)] = generator.next (4, noise4);
        drive (k);
        // The board wakes a unit at every change of its trigger latch; here any driven
        // input that jumps by more than 0.02 V does.
        for (size_t w = 0; w < watched.size(); ++w)
            if (std::abs (signals.values[size_t (watched[w])] - before[w]) > 0.02)
            {
                unit.wake();
                // Every change of the trigger line, the tool's own latch pulse or a
                // waveform driven by --input (as the ngspice comparisons drive it), is
                // stepped as the board steps a latch edge.
                if (watched[w] == trigSignal)
                    do909::edgeUnit (unit, 1);
            }
        const bool was = unit.awake;
        unit.step (signals.values.data(), quietNeeded, noise != none ? noise4 : nullptr);
        if (was && ! unit.awake)
            sleptAt = k;
        if (wav)
            for (const auto& out : outputs)
                frames.push_back (float (signals.values[size_t (out.second)] / 10.0));
        else
        {
            std::snprintf (buffer, sizeof buffer, "%.12g", double (k) / o.rate);
            csv += buffer;
            for (const auto& out : outputs)
            {
                std::snprintf (buffer, sizeof buffer, ",%.12g", signals.values[size_t (out.second)]);
                csv += buffer;
            }
            csv += "\n";
        }
        for (size_t j = 0; j < outputs.size(); ++j)
            peak[j] = std::max (peak[j], std::abs (signals.values[size_t (outputs[j].second)] - rest[j]));
    }

    bool ok = true;
    if (wav)
        ok = netlist_tool::writeWav (o.out, o.rate, outputs.size(), frames);
    else
    {
        std::ofstream f (o.out, std::ios::binary);
        f << csv;
        f.close();
        ok = bool (f);
    }
    if (! ok)
    {
        std::fprintf (stderr, "voice: cannot write %s\n", o.out.c_str());
        return 1;
    }
    std::fprintf (stderr, "voice %s: %zu blocks, %lld samples at %g Hz", label.c_str(), unit.blocks.size(), samples, o.rate);
    if (acc != none)
        std::fprintf (stderr, ", accent %g V", o.accent);
    std::fprintf (stderr, "\n");
    for (size_t k = 0; k < outputs.size(); ++k)
        std::fprintf (stderr, "  %-10s rest %+.6f V  largest change %.6f V\n", outputs[k].first.c_str(), rest[k], peak[k]);
    if (sleptAt >= 0 && ! unit.awake)
        std::fprintf (stderr, "  asleep from %.1f ms\n", 1e3 * double (sleptAt) / o.rate);
    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    Options o;
    try
    {
        o = parse (argc, argv);
    }
    catch (const std::invalid_argument& e)
    {
        std::fprintf (stderr, "voice: %s\n%s", e.what(), kUsage);
        return 2;
    }
    try
    {
        return run (o);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "voice: %s\n", e.what());
        return 1;
    }
}
