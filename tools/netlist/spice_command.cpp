// "netlist spice" and "netlist solve": one netlist, one set of options, two solvers.
//
// The deck is written from the circuit's own completed netlist (Circuit::netlist after
// load): the op-amp macros, the dielectric-absorption branches, the junction series
// resistors and the 10 pF capacitors of the nodes that only junctions reach are already
// elements there, so ngspice sees the very network our solver stamps. What is left to
// translate is the device equations:
//   R C V I E    the same elements (inputs become PWL sources, below)
//   D Q J        SPICE diode, Gummel-Poon and Shichman-Hodges cards with the same IS, N,
//                BF, BR, NF, NR, VAF, ISE, NE, ISC, NC, VTO, BETA, LAMBDA; series
//                resistance 0 on the card (ours is an explicit resistor already)
//   M            level-1 MOSFET with the bulk tied to the source, KP, VTO, LAMBDA on the
//                card and W, L on the instance, junction currents off (IS=0)
//   P            two resistors at the wiper position the control gives, through the taper
//   S            a resistor, ron or roff by the control
//   X (ideal)    a zero-volt source holding the inputs equal and two current-controlled
//                sources that take its current out of the inputs and into the output
//   B            B-sources of our own equations: the comparator's logistic with the soft
//                input clamp, the OTA's exponential bias junction and tanh, the op-amp
//                limiter (its 1-ohm output and the input leak) and the slew tanh
// Junctions in ngspice differ from ours in two small ways, both far below any tolerance
// a voice comparison uses: below -3 n Vt ngspice writes the reverse current of a junction
// with its cubic approximation, and our exponentials are straight lines above an exponent
// of 80 (no circuit operates there). The temperature is set so that ngspice's thermal
// voltage is ours (0.025864186 V).
//
// An input SPEC is sampled exactly as "netlist run" samples it (k / rate, k = 0 the
// operating point); between samples ngspice sees it change linearly, as our stepper does.
#include "spice_command.h"
#include "run_command.h"
#include "tool_common.h"

#include "circuit/circuit.h"
#include "circuit/netlist.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace netlist_tool {

namespace {

using do909::circuit::Circuit;
using do909::circuit::Netlist;
using Model = Netlist::Model;

// Two commands share one set of options and then part: writeDeck translates the circuit into an
// ngspice deck, and solve runs our own solver on it. withOptions parses the arguments, reads the
// file and calls one of the two. bind turns control, input and node names into indexes and SPEC
// texts into waveforms, so both sides take identical values from Bound. Deck walks the circuit's
// completed netlist and collects the models it meets, then writes their cards. solve builds one
// circuit to read every node at the operating point and a second one for the transient.
const char* const kUsage =
    "usage: netlist spice FILE [--param NAME=VALUE ...] [--control NAME=VALUE ...]\n"
    "                          [--input NAME=SPEC ...] [--rate HZ --samples N] [--probe NODE ...]\n"
    "                          [--maxstep SECONDS] [--options TEXT] [--wrdata PATH] [--ic FILE] [--out DECK]\n"
    "       netlist solve FILE (the same options)\n"
    "       SPEC: dc:V | step:T,V0,V1 | pulse:V0,V1,DELAY,WIDTH,PERIOD | sine:OFFSET,AMPL,FREQ | file:PATH\n";

// ngspice's temperature for our thermal voltage of 0.025864186 V.
const char* const kTemperature = "26.991517011314954";
// --options replaces this text as a whole, and an empty one leaves the line out of the deck.
const char* const kDefaultOptions = "method=gear reltol=1e-6 vntol=1e-9 abstol=1e-13 chgtol=1e-20 itl1=1000 itl4=200";

// Holds the command line as given. Names are not checked against the netlist until bind.
struct Options
{
    std::string file;
    // A repeated --param keeps its last value. The parser itself needs these, so they cannot be
    // applied later as controls are.
    std::map<std::string, double> params;
    std::vector<std::pair<std::string, double>> controls;
    std::vector<std::pair<std::string, std::string>> inputs;
    std::vector<std::string> probes;
    double rate = 0;
    // A negative count means that only the operating point is wanted; the deck writer and solve
    // both test for it.
    long long samples = -1;
    // Zero leaves the choice to Deck::text, which takes an eighth of the sample period.
    double maxstep = 0;
    std::string options = kDefaultOptions;
    std::string wrdata = "tran.out";
    // When empty, the deck goes to stdout.
    std::string out;
    std::string ic;  // a file of "node NAME VOLTS" lines: the transient starts there
};

// What this throws should be std::invalid_argument, since withOptions catches nothing else around
// the call.
Options parseOptions (int argc, char** argv)
{
    Options o;
    for (int a = 0; a < argc; ++a)
    {
        const std::string arg = argv[a];
        auto value = [&] { return optionValue (argc, argv, a); };
        if (arg == "--param")
        {
            const auto [n, v] = namedNumber (arg, value());
            o.params[n] = v;
        }
        else if (arg == "--control")
            o.controls.push_back (namedNumber (arg, value()));
        else if (arg == "--input")
            o.inputs.push_back (splitAssignment (arg, value(), "SPEC"));
        else if (arg == "--probe")
            o.probes.push_back (value());
        else if (arg == "--rate")
        {
            o.rate = finiteNumber (value(), "--rate");
            if (! (o.rate > 0))
                throw std::invalid_argument ("--rate must be positive");
        }
        else if (arg == "--samples")
        {
            o.samples = sampleCount (value());
        }
        else if (arg == "--maxstep")
        {
            o.maxstep = finiteNumber (value(), "--maxstep");
            if (! (o.maxstep > 0))
                throw std::invalid_argument ("--maxstep must be positive");
        }
        else if (arg == "--options")
            o.options = value();
        else if (arg == "--wrdata")
            o.wrdata = value();
        else if (arg == "--out")
            o.out = value();
        else if (arg == "--ic")
            o.ic = value();
        else if (arg.size() > 1 && arg[0] == '-')
            throw std::invalid_argument ("unknown option " + arg);
        else if (o.file.empty())
            o.file = arg;
        else
            throw std::invalid_argument ("more than one netlist file: " + arg);
    }
    if (o.file.empty())
        throw std::invalid_argument ("a netlist file is needed");
    // Each side is true when its option was given, so the test fails if just one of them was.
    // Neither is fine and means the operating point alone.
    if ((o.rate > 0) != (o.samples >= 0))
        throw std::invalid_argument ("--rate and --samples go together");
    return o;
}

// The parsed netlist with the options bound to it: control values, input waveforms.
struct Bound
{
    Netlist net;
    std::vector<double> controls;                  // every control's value
    std::vector<int> waves;                        // per input, index into storage; -1 = 0 V
    // Has entries only for inputs that were given a SPEC, in command-line order; waves leads to
    // them.
    std::vector<Waveform> storage;
    std::vector<int32_t> probeNodes;

    // An input without a SPEC is at 0 V. A rate of 0 means no transient, and time is then taken as
    // 0 instead of dividing by it.
    double inputAt (size_t input, long long k, double rate) const
    {
        if (waves[input] < 0)
            return 0.0;
        return storage[size_t (waves[input])].at (rate > 0 ? double (k) / rate : 0.0, k);
    }
};

Bound bind (const Options& o, const std::string& text)
{
    Bound b;
    b.net = Netlist::parse (text, o.params);
    // Starting from the defaults gives every control a value and the vector its full length. A
    // control named twice keeps the later value.
    b.controls = b.net.controlDefaults;
    for (const auto& [name, v] : o.controls)
    {
        const int32_t index = b.net.control (name);
        if (index < 0)
            throw std::runtime_error ("the netlist has no control \"" + name + "\"");
        b.controls[size_t (index)] = v;
    }
    // The -1 has two uses: it makes an input read as 0 V, and it shows below that the input has
    // not been given yet.
    b.waves.assign (b.net.inputs.size(), -1);
    for (const auto& [name, spec] : o.inputs)
    {
        const int32_t index = b.net.input (name);
        if (index < 0)
            throw std::runtime_error ("the netlist has no input \"" + name + "\"");
        if (b.waves[size_t (index)] >= 0)
            throw std::runtime_error ("input \"" + name + "\" is given twice");
        // The size before the push is the index the new waveform will have, so this line has to
        // come first.
        b.waves[size_t (index)] = int (b.storage.size());
        b.storage.push_back (parseWaveform (spec));
    }
    for (const std::string& name : o.probes)
    {
        const int32_t node = b.net.node (name);
        if (node < 0)
            throw std::runtime_error ("the netlist has no node \"" + name + "\"");
        b.probeNodes.push_back (node);
    }
    return b;
}

// The shortest of 15, 16 or 17 digits that reads back as the same double.
std::string num (double v)
{
    char buffer[40];
    // Seventeen digits are enough for any finite double, so the last pass needs no check. 0.1
    // stops at 15 digits, while 1.0/3 needs 16.
    for (int digits = 15; digits <= 17; ++digits)
    {
        std::snprintf (buffer, sizeof buffer, "%.*g", digits, v);
        if (std::strtod (buffer, nullptr) == v)
            break;
    }
    return buffer;
}

// ngspice names: lower case letters, digits and '_'.
std::string clean (const std::string& name)
{
    // "Out.A" becomes "out_a". Different names can end up the same, so the node and element names
    // built from this are made unique by their callers.
    std::string s;
    for (char ch : name)
    {
        // Characters are handled byte by byte, so a letter of two UTF-8 bytes turns into two
        // underscores.
        const auto c = static_cast<unsigned char> (ch);
        const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        s += keep ? char (c) : (c >= 'A' && c <= 'Z') ? char (c - 'A' + 'a') : '_';
    }
    return s.empty() ? std::string ("_") : s;
}

// Writes one deck for one circuit. It keeps references to the circuit, the bound options and the
// command line, so these must outlive it. text() adds to the stream and uses up element names, so
// it is meant to be called once per object.
class Deck
{
public:
    Deck (const Circuit& circuit, const Bound& bound, const Options& options)
        : c (circuit), b (bound), o (options), net (circuit.netlist)
    {
        // Names are given out in index order, so nodes[k] is the ngspice name of net.nodes[k].
        // Index 0 is ground and has to be "0" in the deck.
        std::set<std::string> taken;
        for (size_t k = 0; k < net.nodes.size(); ++k)
        {
            std::string name = k == 0 ? std::string ("0") : clean (net.nodes[k]);
            // ngspice takes "gnd" as ground too, so another node of that name would be shorted to
            // it; it becomes "n_gnd".
            if (k != 0 && (name == "0" || name == "gnd"))
                name = "n_" + name;
            const std::string base = name;
            // The insert is the test itself: it fails while the name is taken. Nodes "out" and
            // "OUT" become "out" and "out_2".
            for (int n = 2; ! taken.insert (name).second; ++n)
                name = base + "_" + std::to_string (n);
            nodes.push_back (name);
        }
    }

    std::string text()
    {
        // SPICE takes the first line of a deck as its title and does not parse it, so nothing may
        // be written before this.
        out << "pulvex export of " << o.file << "\n";
        out << "* Written by \"netlist spice\" from the circuit our solver builds; every node is\n"
               "* listed below as \"pulvex-node OURS SPICE\", every output as\n"
               "* \"pulvex-output NAME NODE REF\" and every probe as \"pulvex-probe NODE\".\n";
        for (size_t k = 0; k < net.nodes.size(); ++k)
            out << "* pulvex-node " << net.nodes[k] << " " << nodes[k] << "\n";
        // An output whose name starts with "#probe" is passed over. rfind with position 0 looks
        // only at the start of the name.
        for (const auto& out_ : net.outputs)
            if (out_.name.rfind ("#probe", 0) != 0)
                out << "* pulvex-output " << out_.name << " " << node (out_.node) << " " << node (out_.ref) << "\n";
        // Probe nodes were looked up in the parsed netlist but are named here through the
        // circuit's, so loading has to keep the existing node indexes.
        for (int32_t p : b.probeNodes)
            out << "* pulvex-probe " << node (p) << "\n";
        // With both temperatures equal, ngspice does not rescale model parameters from the nominal
        // to the working temperature.
        out << ".options temp=" << kTemperature << " tnom=" << kTemperature << "\n";
        if (! o.options.empty())
            out << ".options " << o.options << "\n";
        // The outer branches keep exp from overflowing and meet the middle ones closely. In limexp
        // the factor x - 79 is 1 at x = 80, so the line starts with the value and slope of the
        // exponential. clampc is a smooth minimum of x and vcm, rounded over about 0.05 V. shape
        // has slope 1 on both sides of zero but levels off only for positive r. limout follows u
        // up to the knee and then adds at most 1.5 V. These have to stay in step with the solver's
        // own equations.
        out << ".func limexp(x) {x > 80 ? 5.54062238439351e34*(x - 79) : (x < -40 ? 0 : exp(x))}\n"
               ".func ib(vj, is) {is*(limexp(vj/0.025864186) - 1) + 1e-12*vj}\n"
               ".func clampc(x, vcm) {(vcm - x)/0.05 > 40 ? x : ((vcm - x)/0.05 < -40 ? vcm : vcm - 0.05*ln(1 + exp((vcm - x)/0.05)))}\n"
               ".func logistic(y) {y < -60 ? 1 : (y > 60 ? 8.75651076269652e-27 : 1/(1 + exp(y)))}\n"
               ".func shape(r) {r > 0 ? tanh(r) : r}\n"
               ".func limout(u, knee) {abs(u) > knee ? sgn(u)*(knee + 1.5*tanh(min(40, (abs(u) - knee)/1.5))) : u}\n"
               ".func softplus(z) {z > 40 ? 0.05*z : (z > -40 ? 0.05*ln(1 + exp(z)) : 0)}\n"
               ".func limleak(u, sat) {(u > 0 ? 1e-5 : -1e-5)*softplus((abs(u) - sat - 2.5)/0.05)}\n";

        for (const auto& e : net.elements)
            element (e);
        // The elements have to be written first, because writing them fills usedModels. SPICE
        // accepts a card after the devices that refer to it.
        for (const auto& [name, m] : usedModels)
            modelCard (name, m);
        // An --ic file has an effect only when a transient is asked for.
        const bool uic = o.samples >= 0 && ! o.ic.empty();
        if (uic)
            initialConditions();

        out << ".control\nset numdgt=15\nop\nprint all\n";
        if (o.samples >= 0)
        {
            const double h = 1.0 / o.rate;
            // The step limit is finer than the sample period so that ngspice resolves changes
            // within a sample: at 48000 Hz, h is about 20.8 us and the limit about 2.6 us.
            const double tmax = o.maxstep > 0 ? o.maxstep : h / 8;
            // The transient lasts at least one sample, even for a count of 0, since its stop time
            // has to be above zero. The 0 is the time from which data is kept.
            out << "tran " << num (h) << " " << num (double (std::max (1LL, o.samples)) * h) << " 0 " << num (tmax) << (uic ? " uic" : "") << "\n";
            // The file gets a single time column and a header line with the vector names.
            out << "set wr_singlescale\nset wr_vecnames\n";
            std::set<std::string> written;
            std::string vectors;
            // Outputs often share a node, so each is written once, and ground is left out. The
            // columns are therefore node voltages, and a reader has to subtract an output's
            // reference itself.
            auto add = [&] (int32_t n) {
                if (n != 0 && written.insert (node (n)).second)
                    vectors += " v(" + node (n) + ")";
            };
            for (const auto& out_ : net.outputs)
            {
                add (out_.node);
                add (out_.ref);
            }
            for (int32_t p : b.probeNodes)
                add (p);
            // A wrdata command needs at least one vector, so time stands in when there is no node
            // to record.
            if (vectors.empty())
                vectors = " time";
            out << "wrdata " << o.wrdata << vectors << "\n";
        }
        out << "quit 0\n.endc\n.end\n";
        return out.str();
    }

private:
    const Circuit& c;
    const Bound& b;
    const Options& o;
    const Netlist& net;
    std::vector<std::string> nodes;
    // The element names handed out so far by name().
    std::set<std::string> names;
    // Filled by modelName while the elements are written; the key is the name used in the deck, so
    // devices that share a model share one card.
    std::map<std::string, Model> usedModels;
    std::ostringstream out;

    // There is no range check, so n has to be a node index of the circuit's netlist.
    const std::string& node (int32_t n) const { return nodes[size_t (n)]; }

    // The transient starts from the given node voltages (for instance our own operating
    // point, where a circuit has more than one) instead of ngspice's.
    void initialConditions()
    {
        // Reads the "node NAME VOLTS" lines that solve prints, so its output can be saved and
        // given as --ic.
        std::string text;
        std::string why;
        if (! readFile (o.ic, text, why))
            throw std::runtime_error ("cannot read " + o.ic + ": " + why);
        std::istringstream lines (text);
        std::string line;
        int count = 0;
        while (std::getline (lines, line))
        {
            std::istringstream f (line);
            std::string word, name, value;
            // Lines of another form are passed over, such as the CSV rows solve prints after the
            // nodes.
            if (! (f >> word >> name >> value) || word != "node")
                continue;
            const int32_t n = net.node (name);
            if (n < 0)
                throw std::runtime_error (o.ic + ": the netlist has no node \"" + name + "\"");
            // Ground is fixed at 0 V, so a line for it is accepted but sets nothing.
            if (n == 0)
                continue;
            // Four voltages go on a line: the first opens with ".ic", and the fifth and ninth
            // start a continuation line with "+".
            out << (count % 4 == 0 ? (count == 0 ? ".ic" : "\n+") : "") << " v(" << node (n) << ")="
                << num (finiteNumber (value, o.ic + ": node " + name));
            count += 1;
        }
        // Without any voltage no ".ic" was begun, so there is no line to end.
        if (count > 0)
            out << "\n";
    }

    // SPICE takes an element's type from its first letter, so the letter is put in front even if
    // the name has one: R1 becomes "Rr1", and a second clash "Rr1_2". Each call uses up a name, so
    // a caller that needs the name again has to keep the result.
    std::string name (char letter, const std::string& ours)
    {
        std::string base = std::string (1, letter) + clean (ours);
        std::string n = base;
        for (int k = 2; ! names.insert (n).second; ++k)
            n = base + "_" + std::to_string (k);
        return n;
    }

    std::string two (const Netlist::Element& e, size_t a = 0, size_t b_ = 1) const
    {
        return node (e.nodes[a]) + " " + node (e.nodes[b_]);
    }

    // The reference leads into the circuit's netlist and stays good as long as the circuit does.
    // An unknown model stops the export.
    const Model& model (const Netlist::Element& e) const
    {
        const auto found = net.models.find (e.model);
        if (found == net.models.end())
            throw std::runtime_error ("no model " + e.model + " for " + e.name);
        return found->second;
    }

    // Asking for the name also registers the card, so a device line cannot refer to a model that
    // text() then leaves out. emplace keeps the first entry when the name is already there.
    std::string modelName (const Netlist::Element& e)
    {
        const std::string n = "m_" + clean (e.model);
        usedModels.emplace (n, model (e));
        return n;
    }

    // Writes one of two forms: a constant for fixed sources, undriven inputs and decks without a
    // transient, or a piecewise linear list that follows the samples.
    void source (const Netlist::Element& e)
    {
        const std::string n = name (e.kind, e.name);
        out << n << " " << two (e) << " ";
        if (e.input < 0)
        {
            out << "DC " << num (e.value) << "\n";
            return;
        }
        const size_t input = size_t (e.input);
        // This has to be tested before the list is built: an undriven input has no waveform, and
        // inputAt gives 0 for it.
        if (o.samples < 0 || b.waves[input] < 0)
        {
            out << "DC " << num (b.inputAt (input, 0, o.rate)) << "\n";
            return;
        }
        // The sample values, with a point at each end of every change.
        std::vector<std::pair<double, double>> points;
        // Matches the minimum of one sample in the tran line, so the list reaches the stop time.
        const long long last = std::max (1LL, o.samples);
        double previous = b.inputAt (input, 0, o.rate);
        points.emplace_back (0.0, previous);
        for (long long k = 1; k <= last; ++k)
        {
            const double v = b.inputAt (input, k, o.rate);
            // Flat stretches add no points. At rate 1, the values 0, 0, 0, 1, 1 for k = 0 to 4
            // give (0, 0), (2, 0), (3, 1) and, from the end step, (4, 1). The point at 2 holds the
            // old value; without it the line would ramp up all the way from 0.
            if (v != previous)
            {
                const double t0 = double (k - 1) / o.rate;
                // If the sample before also changed, its point is already there, and a PWL list
                // must not repeat a time. Exact comparison works because both times come from the
                // same division.
                if (points.back().first != t0)
                    points.emplace_back (t0, previous);
                points.emplace_back (double (k) / o.rate, v);
                previous = v;
            }
        }
        const double end = double (last) / o.rate;
        // Carries the last value to the stop time, unless a change already ended there.
        if (points.back().first != end)
            points.emplace_back (end, previous);
        // The DC value is the k = 0 sample and equals the first point, so the operating point and
        // the start of the transient agree.
        out << "DC " << num (points.front().second) << " PWL(";
        for (size_t p = 0; p < points.size(); ++p)
        {
            if (p % 4 == 0 && p != 0)
                out << "\n+";
            out << " " << num (points[p].first) << " " << num (points[p].second);
        }
        out << " )\n";
    }

    // Writes one element as one or more deck lines. Some kinds need helper elements, whose names
    // get a suffix such as "_a" or "_leak".
    void element (const Netlist::Element& e)
    {
        const auto& nd = e.nodes;
        switch (e.kind)
        {
            case 'R':
                out << name ('R', e.name) << " " << two (e) << " " << num (e.value) << "\n";
                break;
            case 'C':
                out << name ('C', e.name) << " " << two (e) << " " << num (e.value) << "\n";
                break;
            case 'V':
            case 'I':
                source (e);
                break;
            case 'E':
                // The first pair of nodes is the output, the second the pair whose voltage is
                // sensed.
                out << name ('E', e.name) << " " << two (e) << " " << two (e, 2, 3) << " " << num (e.value) << "\n";
                break;
            case 'S':
            {
                // The switch conducts when the control is on and not inverted, or off and
                // inverted. A control of 1 without invert gives true == false, so it is closed;
                // with invert it is open.
                const bool open = (b.controls[size_t (e.control)] >= 0.5) == e.invert;
                out << "* " << e.name << ": switch " << (open ? "open" : "closed") << "\n";
                out << name ('R', e.name) << " " << two (e) << " " << num (open ? e.roff : e.ron) << "\n";
                break;
            }
            case 'P':
            {
                // A control outside 0 to 1 is held at the nearer end; the comment line in the deck
                // still shows the value as given.
                double x = std::clamp (b.controls[size_t (e.control)], 0.0, 1.0);
                const double t = e.taper;
                // The taper is the wiper position at half control, with a straight line on either
                // side. For t = 0.1, a control of 0.25 gives 0.05 and one of 0.75 gives 0.1 + 2 *
                // 0.25 * 0.9 = 0.55. At t = 0.5 the formula would return x itself.
                if (t != 0.5)
                    x = x < 0.5 ? 2 * x * t : t + 2 * (x - 0.5) * (1 - t);
                out << "* " << e.name << ": " << num (e.value) << " ohms, control "
                    << net.controls[size_t (e.control)] << " = " << num (b.controls[size_t (e.control)])
                    << ", wiper at " << num (x) << "\n";
                // A wiper at 0.55 on 100k leaves 45k on this side and 55k on the other. The floor
                // of 0.1 ohm keeps either part from becoming zero at the ends of travel.
                out << name ('R', e.name + "_a") << " " << two (e, 0, 1) << " " << num (std::max (0.1, e.value * (1 - x))) << "\n";
                out << name ('R', e.name + "_b") << " " << two (e, 1, 2) << " " << num (std::max (0.1, e.value * x)) << "\n";
                break;
            }
            case 'X':
            {
                // Kept in a variable because both F sources refer to this voltage source for the
                // current they copy.
                const std::string v = name ('V', e.name);
                out << "* " << e.name << ": ideal op-amp\n";
                out << v << " " << two (e) << " 0\n";
                // The current through the zero-volt source runs from the first input to the
                // second; this source carries it back, so the inputs draw nothing from the
                // circuit.
                out << name ('F', e.name + "_in") << " " << node (nd[1]) << " " << node (nd[0]) << " " << v << " 1\n";
                // Feeds the same current from ground into the output, so the output receives
                // whatever current it takes to hold the inputs equal.
                out << name ('F', e.name + "_out") << " 0 " << node (nd[2]) << " " << v << " 1\n";
                break;
            }
            case 'D':
                out << name ('D', e.name) << " " << two (e) << " " << modelName (e) << "\n";
                break;
            case 'Q':
            case 'J':
                // ngspice expects the same letters, Q and J, and the three nodes go out in the
                // netlist's own order.
                out << name (e.kind, e.name) << " " << node (nd[0]) << " " << node (nd[1]) << " " << node (nd[2]) << " "
                    << modelName (e) << "\n";
                break;
            case 'M':
            {
                const Model& m = model (e);
                // W and L have to go on the instance because modelCard divides them out of kp.
                // With BETA 1e-3, W 10 and L 1 the card gets kp 2e-4, and kp W / 2L is 1e-3 again.
                out << name ('M', e.name) << " " << node (nd[0]) << " " << node (nd[1]) << " " << node (nd[2]) << " "
                    << node (nd[2]) << " " << modelName (e) << " w=" << num (m.W) << " l=" << num (m.L) << "\n";
                break;
            }
            case 'B':
                behavioural (e);
                break;
            default:
                // An unknown kind stops the export, since a deck that lacks an element would
                // simulate a different circuit.
                throw std::runtime_error (std::string ("no ngspice form for element ") + e.name);
        }
    }

    // Each line is a current source whose expression gives the current from its first node through
    // the source to its second. A positive value thus takes current out of the first node.
    void behavioural (const Netlist::Element& e)
    {
        const Model& m = model (e);
        const auto& nd = e.nodes;
        // A second node at ground is left out, as v(a) already means the voltage against ground.
        auto v = [&] (size_t a, size_t b_) {
            return nd[b_] == 0 ? "v(" + node (nd[a]) + ")" : "v(" + node (nd[a]) + ", " + node (nd[b_]) + ")";
        };
        auto v1 = [&] (size_t a) { return "v(" + node (nd[a]) + ")"; };
        switch (m.kind)
        {
            case Model::CMP:
                out << "* " << e.name << ": comparator, isink " << num (m.ISINK) << ", vsat " << num (m.VSAT) << ", vg "
                    << num (m.VG) << ", vcm " << num (m.VCM) << ", vos " << num (m.VOS) << "\n";
                // Both inputs are clamped before they are compared. When the first is well below
                // the second, logistic goes to 1 and ISINK flows from the third node to the
                // fourth; the other way round it goes to nearly 0. shape lets the current fade as
                // the voltage across the output falls. The softening comes from the circuit, so
                // the deck follows its present setting.
                out << name ('B', e.name) << " " << two (e, 2, 3) << " I = " << num (m.ISINK) << "*logistic((clampc("
                    << v1 (0) << ", " << num (m.VCM) << ") - clampc(" << v1 (1) << ", " << num (m.VCM) << ") + ("
                    << num (m.VOS) << "))/" << num (m.VG * c.softening) << ")*shape(" << v (2, 3) << "/" << num (m.VSAT)
                    << ")\n";
                break;
            case Model::OTA:
            {
                // The same text is used for the bias junction and inside the output, so the output
                // current is scaled by exactly the current the junction draws.
                const std::string bias = "ib(" + v (0, 1) + ", " + num (m.IS) + ")";
                out << "* " << e.name << ": OTA, is " << num (m.IS) << ", gm " << num (m.GM) << "\n";
                out << name ('B', e.name + "_bias") << " " << two (e, 0, 1) << " I = " << bias << "\n";
                // The minus sign pushes current into the output node when the input difference is
                // positive. max keeps a reverse-biased junction from turning the output's sign
                // around. The divisor is twice the thermal voltage, 2 * 0.025864186.
                out << name ('B', e.name + "_out") << " " << node (nd[4]) << " 0 I = -" << num (m.GM) << "*max(" << bias
                    << ", 0)*tanh(" << v (2, 3) << "/0.051728372)\n";
                break;
            }
            case Model::LIM:
            {
                // gainScale is read from the circuit, so the deck has the gain the circuit uses at
                // this moment.
                const double g = m.GM * c.gainScale;
                const std::string u = num (g) + "*" + v1 (0);
                out << "* " << e.name << ": op-amp output stage, gain " << num (g) << ", saturation " << num (m.VSAT) << "\n";
                // The current v - target is that of a 1 ohm resistor to the target voltage. The
                // knee lies 1.5 V below VSAT and limout adds up to 1.5 V, so the output tends to
                // VSAT: with VSAT 13.5 it bends from 12 on.
                out << name ('B', e.name) << " " << node (nd[1]) << " 0 I = " << v1 (1) << " - limout(" << u << ", "
                    << num (m.VSAT - 1.5) << ")\n";
                // Loads the input node once the wanted output is some 2.5 V beyond saturation,
                // with the sign of u, which holds the node back from running further away.
                out << name ('B', e.name + "_leak") << " " << node (nd[0]) << " 0 I = limleak(" << u << ", " << num (m.VSAT)
                    << ")\n";
                break;
            }
            case Model::SLEW:
                out << "* " << e.name << ": op-amp slew limit\n";
                // For small voltages this is GM times the voltage, and for large ones it levels
                // off at plus or minus IS.
                out << name ('B', e.name) << " " << two (e) << " I = " << num (m.IS) << "*tanh(" << num (m.GM) << "*"
                    << v (0, 1) << "/" << num (m.IS) << ")\n";
                // Where the limit saturates, the pole node keeps only its capacitor, and
                // ngspice's operating point finds the matrix singular; 1e12 ohms against the
                // 1k of the pole section changes nothing measurable.
                out << name ('R', e.name + "_shunt") << " " << node (nd[1]) << " 0 1e12\n";
                break;
            default:
                throw std::runtime_error ("no ngspice form for the behavioural element " + e.name);
        }
    }

    // Writes one card per name in usedModels, in the sorted order of that map.
    void modelCard (const std::string& n, const Model& m)
    {
        switch (m.kind)
        {
            case Model::D:
                // The series resistance is an element of the completed netlist already.
                out << ".model " << n << " d is=" << num (m.IS) << " n=" << num (m.N) << "\n";
                break;
            case Model::NPN:
            case Model::PNP:
                out << ".model " << n << (m.kind == Model::NPN ? " npn" : " pnp") << " is=" << num (m.IS)
                    << " bf=" << num (m.BF) << " br=" << num (m.BR) << " nf=" << num (m.NF) << " nr=" << num (m.NR);
                // The term is written only for a positive VAF. Without it ngspice takes the Early
                // voltage as infinite.
                if (m.VAF > 0)
                    out << " vaf=" << num (m.VAF);
                out << " ise=" << num (m.ISE) << " ne=" << num (m.NE) << " isc=" << num (m.ISC) << " nc=" << num (m.NC)
                    << "\n";
                break;
            case Model::NJF:
            case Model::PJF:
                out << ".model " << n << (m.kind == Model::NJF ? " njf" : " pjf") << " vto=" << num (m.VTO)
                    << " beta=" << num (m.BETA) << " lambda=" << num (m.LAMBDA) << " is=" << num (m.IS);
                // Written only when it departs from 1, the value of an ideal junction.
                if (m.N != 1)
                    out << " n=" << num (m.N);
                out << "\n";
                break;
            case Model::NMOS:
            case Model::PMOS:
                // KP on the card gives BETA = KP W / 2L, as ours.
                out << ".model " << n << (m.kind == Model::NMOS ? " nmos" : " pmos") << " level=1 vto=" << num (m.VTO)
                    << " kp=" << num (2 * m.BETA * m.L / m.W) << " lambda=" << num (m.LAMBDA) << " is=0\n";
                break;
            default:
                // The elements of kind B never register a model, since their equations are written
                // in full, so they need no card.
                break;
        }
    }
};

// The common frame of both commands. body gets valid options and the file's text and returns the
// exit status. A fault in the options gives 2 with the usage text; an unreadable file or an
// exception from body gives 1.
int withOptions (int argc, char** argv, const char* command, int (*body) (const Options&, const std::string&))
{
    Options o;
    try
    {
        o = parseOptions (argc, argv);
    }
    catch (const std::invalid_argument& e)
    {
        std::fprintf (stderr, "netlist %s: %s\n%s", command, e.what(), kUsage);
        return 2;
    }
    std::string text;
    std::string why;
    if (! readFile (o.file, text, why))
    {
        std::fprintf (stderr, "netlist: cannot read %s: %s\n", o.file.c_str(), why.c_str());
        return 1;
    }
    try
    {
        return body (o, text);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "%s\n", e.what());
        return 1;
    }
}

int writeDeck (const Options& o, const std::string& text)
{
    const Bound b = bind (o, text);
    // The circuit's own controls are not set here, because Deck takes switch and wiper positions
    // from b.controls.
    const Circuit circuit (b.net);
    Deck deck (circuit, b, o);
    // The whole deck is built before any output is opened, so a failed translation does not leave
    // a partial file behind.
    const std::string s = deck.text();
    if (o.out.empty())
    {
        std::fwrite (s.data(), 1, s.size(), stdout);
        return 0;
    }
    // Binary mode keeps the line ends as plain newlines on every platform.
    std::ofstream file (o.out, std::ios::binary);
    file << s;
    // Closing first flushes what is still buffered, so the test below also catches a write that
    // fails at the end.
    file.close();
    if (! file)
    {
        std::fprintf (stderr, "netlist: cannot write %s\n", o.out.c_str());
        return 1;
    }
    return 0;
}

// Sets every control, including those left at their default, so the circuit does not depend on its
// own starting values.
void applyControls (Circuit& circuit, const Bound& b)
{
    for (size_t k = 0; k < b.controls.size(); ++k)
        circuit.setControl (int (k), b.controls[k]);
}

// Every input at sample k (k = 0: the operating point).
void applyInputs (Circuit& circuit, const Bound& b, long long k, double rate)
{
    // An input without a SPEC is set to 0 explicitly, which matches the constant the deck gets for
    // it.
    for (size_t i = 0; i < b.net.inputs.size(); ++i)
        circuit.sources[size_t (circuit.firstInput) + i] = b.inputAt (i, k, rate);
}

int solve (const Options& o, const std::string& text)
{
    Bound b = bind (o, text);
    // Controls and inputs at time 0 applied, the operating point solved.
    const auto settled = [&] (Circuit& circuit) {
        // Both circuits below go through this, so the printed operating point and the start of the
        // transient come from the same settings.
        applyControls (circuit, b);
        applyInputs (circuit, b, 0, o.rate);
        if (circuit.solveDc())
            return true;
        std::fprintf (stderr, "netlist: %s has no DC operating point\n", o.file.c_str());
        return false;
    };

    // The operating point, every node of the parsed netlist read through an output.
    {
        // A copy whose outputs are replaced by one per node against ground. Ground is skipped, so
        // node k is read from output k - 1.
        Netlist all = b.net;
        all.outputs.clear();
        for (size_t k = 1; k < all.nodes.size(); ++k)
            all.outputs.push_back (Netlist::Output { "#node", int32_t (k), 0 });
        Circuit circuit (all);
        if (o.rate > 0)
            circuit.setRate (o.rate);
        if (! settled (circuit))
            return 1;
        // Ground has no output of its own and is printed by hand, which makes the list complete.
        std::printf ("node 0 0\n");
        for (size_t k = 1; k < all.nodes.size(); ++k)
            std::printf ("node %s %.12g\n", all.nodes[k].c_str(), circuit.outputs[k - 1]);
    }
    if (o.samples < 0)
        return 0;

    // The probes are added behind the declared outputs, so circuit.outputs holds both in the order
    // of the header.
    Netlist net = b.net;
    // Taken before the probes are added, so the header can name the declared outputs from the
    // netlist and the probes by their node.
    const size_t declared = net.outputs.size();
    for (int32_t p : b.probeNodes)
        net.outputs.push_back (Netlist::Output { "#probe", p, 0 });
    // A second circuit is needed for the different set of outputs, and it is settled anew. If that
    // fails, the node lines are already printed.
    Circuit circuit (net);
    circuit.name = o.file;
    circuit.setRate (o.rate);
    if (! settled (circuit))
        return 1;
    std::string line = "t";
    for (size_t k = 0; k < declared; ++k)
        line += "," + net.outputs[k].name;
    for (int32_t p : b.probeNodes)
        line += ",v(" + net.nodes[size_t (p)] + ")";
    std::printf ("%s\n", line.c_str());
    long long failed = 0, firstFailed = 0;
    char buffer[48];
    // The operating point is not a row of the table: the first row is sample 1 at time 1 / rate.
    for (long long k = 1; k <= o.samples; ++k)
    {
        applyInputs (circuit, b, k, o.rate);
        // As in the run command, a failed step is counted and its row still printed, so the table
        // keeps one row per sample.
        if (! circuit.step())
        {
            if (failed == 0)
                firstFailed = k;
            failed += 1;
        }
        std::snprintf (buffer, sizeof buffer, "%.12g", double (k) / o.rate);
        line = buffer;
        // Takes declared outputs and probes in one pass, so the row has exactly the header's
        // columns.
        for (double v : circuit.outputs)
        {
            std::snprintf (buffer, sizeof buffer, ",%.12g", v);
            line += buffer;
        }
        line += '\n';
        std::fputs (line.c_str(), stdout);
    }
    std::fflush (stdout);
    // The rows are complete by now, yet one failed sample is enough for status 1, so a script can
    // tell that the table is not fully converged.
    if (failed != 0)
    {
        std::fprintf (stderr, "netlist: %lld of %lld samples did not converge (the first at sample %lld)\n", failed,
                      o.samples, firstFailed);
        return 1;
    }
    return 0;
}

} // namespace

// Differs from solveCommand only in the name shown in messages and in the function that receives
// the bound work.
int spiceCommand (int argc, char** argv)
{
    return withOptions (argc, argv, "spice", writeDeck);
}

int solveCommand (int argc, char** argv)
{
    return withOptions (argc, argv, "solve", solve);
}

} // namespace netlist_tool
