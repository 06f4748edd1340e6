/*
 * Turns a netlist text into one or more circuit blocks and advances them sample by sample over a
 * shared array of signal values. Loading gives each circuit input and output a slot through
 * signalName, so equal names are the whole wiring. The order is load, Unit::finish, Unit::settle
 * for the DC state, then Unit::step. A step runs the blocks in order, each reading and writing the
 * array, and two nested sleep tests, per block and per unit, stop work that no longer moves. A
 * trigger edge leaves this path for the joined circuit or a two-pass sample.
 */
#include "units.h"

#include "edge_join.h"
#include "netlists.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace do909 {

namespace {

using circuit::Circuit;
using circuit::Netlist;

// A block with its own sleep option never counts outputs closer than this as moving:
// its partitions carry tails whose last microvolts are inaudible.
constexpr double kOwnFloor = 3e-4;
// A sleeping block wakes when a boundary input moved further than this.
constexpr double kWakeThreshold = 0.02;
// Capacitors below this are fast nodes that never settle exactly: not tested.
constexpr double kLargeCap = 1e-7;

// The output tolerance a block of a unit with output tolerance `unitTolerance` works to.
double blockOutTolerance (const Block& block, double unitTolerance)
{
    // The floor matters only below 0.3 mV: a unit at 1.2e-4 gives a block with the sleep option
    // 3e-4, while one at 8e-4 keeps 8e-4.
    return block.sleepOption ? std::max (unitTolerance, kOwnFloor) : unitTolerance;
}

// Only the variable's presence counts, so a value of 0 switches the option on just as 1 does.
bool envSet (const char* name) { return std::getenv (name) != nullptr; }

struct Switches
{
    bool full = envSet ("DO909_FULL");
    bool noJoin = envSet ("DO909_NOEDGEJOIN");
    bool joinQuarters = envSet ("DO909_JOINQUARTERS");
    bool noOwnSleep = envSet ("DO909_NOPARTSLEEP");
    bool sleepDebug = envSet ("DO909_SLEEPDEBUG");
    bool profile = envSet ("DO909_PROFILE");
    // These two pointers lead into the environment itself and are read again when a recording
    // opens, so the environment must not be changed after the first use.
    const char* record = std::getenv ("DO909_RECORD");
    const char* recordNames = std::getenv ("DO909_RECORDNAMES");
};

const Switches& switches()
{
    // Read once, at the first call. Loading a unit makes that call, so a later step finds the
    // values ready and a change of the environment during the run has no effect.
    static const Switches s;
    return s;
}

bool startsWith (const std::string& s, const char* prefix)
{
    // A string shorter than the prefix compares unequal, so an empty name is simply no match.
    return s.compare (0, std::strlen (prefix), prefix) == 0;
}

void syncedCaps (const Circuit& c, std::vector<double>& out)
{
    // Appends instead of replacing, so that Unit::step can lay the voltages of its blocks end to
    // end in one snapshot; clearing it first is the caller's task.
    c.syncCaps();
    out.insert (out.end(), c.capVoltages.begin(), c.capVoltages.end());
}

// The drift test of the large capacitors: the index of the first one that moved further
// than `tolerance` from `snapshot` (from `offset` on), or -1.
int driftedCap (const Circuit& c, const std::vector<double>& snapshot, size_t offset, double tolerance, double& drift)
{
    // Here offset is where this circuit's voltages begin in a snapshot that may hold several
    // circuits. Capacitors beyond the end of the snapshot are skipped.
    c.syncCaps();
    const size_t n = std::min (c.capValues.size(), c.capVoltages.size());
    for (size_t k = 0; k < n; ++k)
    {
        if (! (c.capValues[k] >= kLargeCap) || offset + k >= snapshot.size())
            continue;
        const double d = c.capVoltages[k] - snapshot[offset + k];
        // Written as a negated comparison so that a voltage that is not a number counts as moved
        // and keeps the circuit awake. The argument drift is set only when an index is returned.
        if (! (std::abs (d) <= tolerance))
        {
            drift = d;
            return int (k);
        }
    }
    return -1;
}

// The recording uses the machine's own byte order. Texts and vectors carry a 64-bit count in
// front, so a reader needs no terminators.
void writeU64 (std::FILE* f, uint64_t v) { std::fwrite (&v, sizeof v, 1, f); }
void writeF64 (std::FILE* f, double v) { std::fwrite (&v, sizeof v, 1, f); }
void writeU32 (std::FILE* f, uint32_t v) { std::fwrite (&v, sizeof v, 1, f); }
void writeText (std::FILE* f, const std::string& s)
{
    writeU64 (f, s.size());
    std::fwrite (s.data(), 1, s.size(), f);
}
void writeVector (std::FILE* f, const std::vector<double>& v)
{
    writeU64 (f, v.size());
    for (double x : v)
        writeF64 (f, x);
}

} // namespace

//==============================================================================
int voiceOf (const std::string& name)
{
    // The index found here also selects the voice's entry in kVoiceDac, so the two tables must
    // keep the same order.
    for (int v = 0; v < 10; ++v)
        if (name == kVoiceNames[v])
            return v;
    return -1;
}

std::string signalName (const std::string& name, const std::string& label)
{
    // The rules are tried from here down and the first match wins. A boundary node is private to
    // its unit: @n3 under the label sd becomes sd.n3, the same slot for each partition of that
    // unit.
    if (! name.empty() && name[0] == '@')
        return label + "." + name.substr (1);
    // A name that already has a dot is taken as a full signal name, which lets a netlist reach a
    // signal of another unit.
    if (name.find ('.') != std::string::npos)
        return name;
    // These two have no label in front, so the units that use them share one slot.
    if (name == "noise" || name == "ohsel")
        return name;
    if (label == "mix")
    {
        // The mixer's input named after a voice gets the same slot as that voice's own output
        // below: out under the label sd and sd under mix both become jack.sd.
        if (voiceOf (name) >= 0)
            return "jack." + name;
        if (name == "l" || name == "r")
            return "out." + name;
        return "mix." + name;
    }
    const int voice = voiceOf (label);
    if (voice >= 0)
    {
        if (name == "trig")
            return "trig." + label;
        // The number comes from kVoiceDac, so voices with the same entry there share one accent
        // signal.
        if (name == "acc")
            return "acc." + std::to_string (kVoiceDac[voice]);
        if (name == "out")
            return "jack." + label;
    }
    return label + "." + name;
}

const char* netlistText (const char* name)
{
    if (name == nullptr)
        return nullptr;
    static const char* const directory = std::getenv ("DO909_NETLISTS");
    if (directory == nullptr)
        return netlists::find (name);

    // The texts are kept for the life of the process. Map nodes do not move and no entry is erased
    // or changed, so a pointer returned earlier stays valid while other texts are added; the lock
    // covers only the lookup and the insertion.
    static std::mutex lock;
    static std::map<std::string, std::string> loaded;
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = loaded.find (name);
    if (found != loaded.end())
        return found->second.c_str();

    std::string text;
    bool have = false;
    {
        std::ifstream in (std::string (directory) + "/" + name + ".cir", std::ios::binary);
        if (in)
        {
            std::ostringstream s;
            s << in.rdbuf();
            if (! in.bad())
            {
                text = s.str();
                have = true;
            }
        }
    }
    // Without a readable file in the directory the compiled-in text is used, and it is cached as
    // well. A name found in neither place is not cached, so the next call looks for it again.
    if (! have)
    {
        const char* embedded = netlists::find (name);
        if (embedded == nullptr)
            return nullptr;
        text = embedded;
    }
    return loaded.emplace (name, std::move (text)).first->second.c_str();
}

int32_t Signals::index (const std::string& name)
{
    const auto found = names.find (name);
    if (found != names.end())
        return found->second;
    // An unknown name is not an error: it gets a new slot at 0 V. Growing the array can move it,
    // so a raw pointer to the values must be taken after the last name is added, whereas indices
    // stay valid.
    const auto i = int32_t (values.size());
    names.emplace (name, i);
    values.push_back (0.0);
    return i;
}

//==============================================================================
void Block::load (const std::string& text, const std::string& label, Signals& signals,
                  const std::map<std::string, double>& parameters)
{
    // The shared models go in front of the circuit's own text, parted by a newline in case they do
    // not end in one. Without a models text the circuit is parsed alone.
    const char* models = netlistText ("models");
    std::string full = models != nullptr ? models : "";
    full += "\n";
    full += text;
    if (switches().record != nullptr)
    {
        recordText = full;
        recordParameters = parameters;
    }

    parsed = Netlist::parse (full, parameters);
    circuit.load (parsed);
    circuit.name = label;
    const Netlist& net = circuit.netlist;

    inputs.clear();
    wakeSignals.clear();
    noiseInput = -1;
    for (size_t i = 0; i < net.inputs.size(); ++i)
    {
        const std::string& name = net.inputs[i];
        // stepSpecial feeds this input from the four noise averages of the sample instead of
        // interpolating it.
        if (name == "noise")
            noiseInput = int32_t (i);
        const int32_t s = signals.index (signalName (name, label));
        // Each pair is the position among the circuit's inputs and the slot in the signal array.
        // The names that start with @ also go to the wake list, which is what can end the block's
        // sleep.
        inputs.emplace_back (int32_t (i), s);
        if (startsWith (name, "@"))
            wakeSignals.push_back (s);
    }
    outputs.clear();
    boundaryOutputs.clear();
    for (size_t o = 0; o < net.outputs.size(); ++o)
    {
        const std::string& name = net.outputs[o].name;
        outputs.emplace_back (int32_t (o), signals.index (signalName (name, label)));
        boundaryOutputs.push_back (startsWith (name, "@"));
    }
    // Until Unit::finish knows the order of the blocks, each boundary output counts as backward;
    // finish then clears the flag for those that a later block reads.
    backwardOutputs = boundaryOutputs;
    controls.clear();
    for (size_t c = 0; c < net.controls.size(); ++c)
        controls.emplace (net.controls[c], int32_t (c));

    // Every buffer a step touches gets its size here: stepping never allocates.
    previousInputs.assign (inputs.size(), 0.0);
    wakeSnapshot.assign (wakeSignals.size(), 0.0);
    outputSnapshot.assign (outputs.size(), 0.0);
    capSnapshot.clear();
    capSnapshot.reserve (size_t (circuit.capCount));

    outTolerance = 1e-5;
    awake = true;
    quietCount = 0;
    // Recording or profiling sends the block through stepSpecial; otherwise stepInLine needs just
    // this one flag to take the short way.
    plainStep = switches().record == nullptr && ! switches().profile;
}

void Block::record (const double* applied)
{
    // The file is opened at the first recorded sample, so its header holds the state just before
    // that sample's step. The flag is set before the attempt, so a file that cannot be opened is
    // not tried again.
    if (! recordOpened)
    {
        recordOpened = true;
        const Switches& s = switches();
        bool wanted = true;
        if (s.recordNames != nullptr)
        {
            wanted = false;
            std::string list = s.recordNames;
            size_t start = 0;
            for (;;)
            {
                const size_t comma = list.find (',', start);
                // The comparison is exact and spaces are not trimmed. A partition must be given by
                // its full name, label, colon and partition name.
                if (list.substr (start, comma == std::string::npos ? std::string::npos : comma - start) == circuit.name)
                    wanted = true;
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
        }
        if (wanted)
        {
            std::string file = circuit.name;
            // The colon between label and partition is not allowed in file names on some
            // platforms.
            for (char& ch : file)
                if (ch == ':')
                    ch = '_';
            recordFile.file = std::fopen ((std::string (s.record) + "/" + file + ".rec").c_str(), "wb");
        }
        if (recordFile.file != nullptr)
        {
            std::FILE* f = recordFile.file;
            writeText (f, circuit.name);
            writeText (f, recordText);
            writeU64 (f, recordParameters.size());
            for (const auto& [key, value] : recordParameters)
            {
                writeText (f, key);
                writeF64 (f, value);
            }
            writeF64 (f, circuit.rate);
            writeVector (f, circuit.controls);
            const Circuit::State st = circuit.state();
            writeVector (f, st.capVoltages);
            writeVector (f, st.capCurrents);
            writeVector (f, st.portVoltages);
            writeVector (f, st.sources);
            writeU64 (f, inputs.size());
        }
    }
    if (recordFile.file == nullptr)
        return;
    // One entry per sample: the two step counts, the edge flag, then the inputs in order. The
    // pending values are cleared afterwards, so an edge appears only in the sample that takes it.
    writeU32 (recordFile.file, uint32_t (pendingEdgeSteps));
    writeU32 (recordFile.file, uint32_t (pendingQuarterSteps));
    writeU32 (recordFile.file, pendingEdge ? 1u : 0u);
    for (size_t i = 0; i < inputs.size(); ++i)
        writeF64 (recordFile.file, applied[i]);
    pendingEdgeSteps = 0;
    pendingQuarterSteps = 0;
    pendingEdge = false;
}

void Block::recordSources()
{
    // Records what already stands in the circuit's sources, so the inputs of the sample must have
    // been written there before the call.
    if (switches().record != nullptr)
        record (circuit.sources.data() + circuit.firstInput);
}

void Block::sizeEdgeStart()
{
    // keepEdgeStart copies into these vectors without resizing them, so this must run after the
    // circuit is loaded and before the first edge. Unit::finish does it.
    circuit.saveStep (edgeStart.step);
    edgeStart.prevSources.assign (circuit.prevSources.size(), 0.0);
    edgeStart.previousInputs.assign (previousInputs.size(), 0.0);
}

void Block::keepEdgeStart()
{
    // What is saved here and what backToEdgeStart restores must stay the same set. A value the
    // edge sample changes but these two leave out would be advanced twice.
    EdgeStart& e = edgeStart;
    circuit.saveStep (e.step);
    std::copy (circuit.prevSources.begin(), circuit.prevSources.end(), e.prevSources.begin());
    std::copy (previousInputs.begin(), previousInputs.end(), e.previousInputs.begin());
    e.quarterSteps = circuit.quarterSteps;
    e.edgeSteps = circuit.edgeSteps;
    e.stepCount = circuit.stepCount;
    e.edge = circuit.edge;
    e.flipHandled = circuit.flipHandled;
}

void Block::backToEdgeStart()
{
    const EdgeStart& e = edgeStart;
    circuit.restoreStep (e.step, true);
    // The first pass has worked with these levels. Clearing the flags keeps what it left there
    // from passing as factored when the sample is taken again.
    for (auto& level : circuit.levels[1])
        level.factored = false;
    std::copy (e.prevSources.begin(), e.prevSources.end(), circuit.prevSources.begin());
    std::copy (e.previousInputs.begin(), e.previousInputs.end(), previousInputs.begin());
    circuit.quarterSteps = e.quarterSteps;
    circuit.edgeSteps = e.edgeSteps;
    circuit.stepCount = e.stepCount;
    circuit.edge = e.edge;
    circuit.flipHandled = e.flipHandled;
}

void Block::step (double* signals, int32_t quietNeeded, const double* noise4, bool rehearsal)
{
    // The out-of-line entry for the rarer callers; Unit::step uses stepInLine directly in its
    // common loop.
    stepInLine (signals, quietNeeded, noise4, rehearsal);
}

[[gnu::always_inline]] inline void Block::stepInLine (double* signals, int32_t quietNeeded, const double* noise4, bool rehearsal)
{
    // The common sample straight through: an awake block at the unit's rate, neither
    // recorded nor profiled.
    if (! awake && ! wakes (signals))
        return;
    if (over < 2 && plainStep)
    {
        double* sources = circuit.sources.data() + circuit.firstInput;
        for (const auto& [input, signal] : inputs)
            sources[input] = signals[signal];
        circuit.step();
    }
    else
        stepSpecial (signals, noise4, rehearsal);

    // The outputs go to the shared array at once, so a later block in the unit reads this sample's
    // value and an earlier one reads it a sample late. A sleeping block returned above and leaves
    // its signals at their last values.
    const double* out = circuit.outputs.data();
    for (const auto& [output, signal] : outputs)
        signals[signal] = out[output];
    if (canSleep)
        sleepTest (signals, quietNeeded);
}

[[gnu::noinline]] bool Block::wakes (const double* signals)
{
    // A block without boundary inputs cannot wake by itself; it waits for a call of wake, such as
    // the one a changed control makes.
    if (wakeSignals.empty())
        return false;
    bool moved = false;
    // The reference is the input at the moment the block fell asleep, not the last sample, so a
    // slow drift adds up. From 1.000 V an input at 1.015 V lets it sleep on and one at 1.021 V
    // wakes it. A value that is not a number wakes it too.
    for (size_t w = 0; w < wakeSignals.size(); ++w)
        if (! (std::abs (signals[wakeSignals[w]] - wakeSnapshot[w]) <= kWakeThreshold))
            moved = true;
    if (! moved)
        return false;
    wake();
    return true;
}

[[gnu::noinline]] void Block::stepSpecial (double* signals, const double* noise4, bool rehearsal)
{
    const Switches& sw = switches();
    double* sources = circuit.sources.data() + circuit.firstInput;
    if (over < 2)
    {
        for (const auto& [input, signal] : inputs)
            sources[input] = signals[signal];
        // The first pass of an edge is a rehearsal: recording it would put the same sample into
        // the file twice.
        if (sw.record != nullptr && ! rehearsal)
        {
            // The applied values are the sources themselves, in input order.
            record (sources);
        }
        if (sw.profile && ! rehearsal)
        {
            const auto start = std::chrono::steady_clock::now();
            circuit.step();
            profileSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        }
        else
            circuit.step();
        return;
    }

    // Timed as a whole, the interpolation with it, so that the profile sees the
    // oversampled blocks too.
    const auto start = sw.profile ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    // The number of noise quarters averaged for each sub-step. With over at 2 it is 2, so the
    // first sub-step takes noise4[0] and [1] and the second [2] and [3]; with over at 4 each takes
    // one.
    const int m = 4 / over;
    for (int k = 1; k <= over; ++k)
    {
        // The other inputs move in a straight line from the last sample's value to this one's:
        // from 1 V to 2 V with over at 4 they are 1.25, 1.5, 1.75 and 2 V. The noise is
        // interpolated too when no noise4 is given.
        for (size_t i = 0; i < inputs.size(); ++i)
        {
            const auto [input, signal] = inputs[i];
            if (input == noiseInput && noise4 != nullptr && m > 0)
            {
                double sum = 0;
                for (int j = (k - 1) * m; j < k * m; ++j)
                    sum += noise4[j];
                sources[input] = sum / m;
            }
            else
                sources[input] = previousInputs[i] + (signals[signal] - previousInputs[i]) * k / over;
        }
        circuit.step();
    }
    if (sw.profile && ! rehearsal)
        profileSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    // Done only after the last sub-step, as each of them interpolates from the old values.
    for (size_t i = 0; i < inputs.size(); ++i)
        previousInputs[i] = signals[inputs[i].second];
}

[[gnu::noinline]] void Block::sleepTest (double* signals, int32_t quietNeeded)
{
    // A count of 0 means that no quiet stretch is running, so this sample becomes the reference.
    // Later samples are compared with it and not with their neighbour, which also catches a slow
    // drift.
    if (quietCount == 0)
        for (size_t o = 0; o < outputs.size(); ++o)
            outputSnapshot[o] = circuit.outputs[size_t (outputs[o].first)];
    for (size_t o = 0; o < outputs.size(); ++o)
    {
        // A boundary output that no later block wakes on does not hold up the sleep of a block
        // with the sleep option.
        if (sleepOption && backwardOutputs[o])
            continue;
        if (! (std::abs (circuit.outputs[size_t (outputs[o].first)] - outputSnapshot[o]) <= outTolerance))
        {
            quietCount = 0;
            return;
        }
    }
    // The capacitor snapshot is taken once per stretch, at its first sample, because copying the
    // voltages each sample would cost far more than the output test.
    if (quietCount == 0)
    {
        capSnapshot.clear();
        syncedCaps (circuit, capSnapshot);
    }
    quietCount += 1;
    if (quietCount < quietNeeded)
        return;

    // Outputs can rest while a large capacitor still charges towards a later change. The test runs
    // only once the count is reached, and a failure starts a whole new stretch.
    double drift = 0;
    const int moved = driftedCap (circuit, capSnapshot, 0, capTolerance, drift);
    if (moved >= 0)
    {
        quietCount = 0;
        if (switches().sleepDebug)
            std::fprintf (stderr, "%s: capacitor %d moved %.3g V\n", circuit.name.c_str(), moved, drift);
        return;
    }
    // These are the values that wakes compares with, so they must be stored at the sample that
    // puts the block to sleep.
    for (size_t w = 0; w < wakeSignals.size(); ++w)
        wakeSnapshot[w] = signals[wakeSignals[w]];
    awake = false;
}

//==============================================================================
Unit::Unit() = default;
// These members are defined here because destroying or moving the join pointer needs the complete
// EdgeJoin type, and edge_join.h itself includes the header of Unit.
Unit::Unit (Unit&&) noexcept = default;
Unit& Unit::operator= (Unit&&) noexcept = default;
Unit::~Unit() = default;

bool Unit::load (const char* name, const std::string& label, Signals& signals,
                 const std::map<std::string, double>& parameters)
{
    blocks.clear();
    const char* text = netlistText (name);
    if (text == nullptr)
        return false;
    return loadText (name, text, label, signals, parameters);
}

bool Unit::loadText (const char* name, const char* text, const std::string& label, Signals& signals,
                     const std::map<std::string, double>& parameters)
{
    blocks.clear();
    // The join refers to blocks by index, so it may not outlive the blocks it was built for.
    join.reset();
    try
    {
        loadOrThrow (text, label, signals, parameters);
    }
    catch (const std::exception& e)
    {
        // A bad netlist does not reach the caller as an exception: the reason goes to the error
        // stream and the unit is left without blocks.
        std::fprintf (stderr, "do909: netlist %s: %s\n", name, e.what());
        blocks.clear();
        join.reset();
        return false;
    }
    return true;
}

void Unit::loadOrThrow (const char* text, const std::string& label, Signals& signals,
                        const std::map<std::string, double>& parameters)
{
    std::vector<Netlist::Partition> parts;
    if (! switches().full)
        parts = Netlist::partitions (text);
    if (parts.empty())
    {
        // A new block is whole already: named after the label, over 1, no sleep option.
        blocks.emplace_back();
        blocks.back().load (text, label, signals, parameters);
        return;
    }
    blocks.reserve (parts.size());
    for (const auto& p : parts)
    {
        blocks.emplace_back();
        Block& b = blocks.back();
        // Each partition is loaded under the unit's label, not its own name; that is what makes a
        // boundary node of two partitions one signal. The longer name is set afterwards because
        // load overwrites it.
        b.load (p.text, label, signals, parameters);
        // A partition's own linear bound ("lin=" on its .part line). The library gives ten
        // times the layer's to the stages that carry noise or a decaying wave to the jack (the
        // toms' shapers and VCAs, the tom noise's VCA, the snare's snappy stage, the hi-hat's
        // and cymbals' VCAs and output stages): their transistors and diodes follow the noise
        // and repair their models much less often in the wider windows, while what they pass
        // on moves by about a thousandth or less. Oscillators and trigger blocks keep the
        // layer's bound (in the toms a looser one shifts the pitch), and so do the snare's
        // output stage (looser beside its snappy stage, it keeps the snare awake past three
        // seconds) and the hand clap's (looser, it moves a sample of a pulse by more than its
        // partitions may).
        b.circuit.setLinTolerance (p.linFactor * circuit::kLinTolerance);
        b.circuit.name = label + ":" + p.name;
        b.sleepOption = p.sleep;
        b.over = p.over < 2 ? 1 : p.over;
        // The sample has four noise averages, so over must divide 4. A value of 3 would leave one
        // out, and 8 would leave none for a sub-step.
        if (b.over > 1 && b.noiseInput >= 0 && 4 % b.over != 0)
            throw std::runtime_error ("partition " + p.name + ": a partition that takes the noise runs at over=2 or 4");
    }
    if (switches().noJoin)
        return;
    std::vector<std::string> names;
    for (const auto& p : parts)
        names.push_back (p.name);
    auto joined = std::make_unique<EdgeJoin>();
    // A joined circuit with more than kJoinPorts device ports is dropped. The unit then still
    // works, with its edges taken by the two passes in stepCarefully.
    if (joined->build (text, names, blocks, label, signals, parameters) && joined->whole.circuit.portCount <= kJoinPorts)
        join = std::move (joined);
}

void Unit::finish (Signals& signals, const std::vector<std::string>& exportNames)
{
    exports.clear();
    for (const auto& name : exportNames)
        exports.push_back (signals.index (name));

    // Sorts the boundary outputs by who reads them, given the order in which the blocks run. If
    // the first block's output wakes the second, it is forward and must be quiet before the first
    // may sleep; an output of the second that only the first reads is backward.
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        Block& block = blocks[b];
        for (size_t o = 0; o < block.outputs.size(); ++o)
        {
            if (! block.boundaryOutputs[o])
                continue;
            const int32_t signal = block.outputs[o].second;
            bool readLater = false;
            for (size_t later = b + 1; later < blocks.size() && ! readLater; ++later)
                for (int32_t w : blocks[later].wakeSignals)
                    if (w == signal)
                        readLater = true;
            block.backwardOutputs[o] = ! readLater;
        }
    }

    size_t caps = 0;
    for (Block& block : blocks)
    {
        block.canSleep = block.sleepOption && ! switches().noOwnSleep;
        block.sizeEdgeStart();
        block.outTolerance = blockOutTolerance (block, outTolerance);
        // The sum reserves room for the voltages of the whole unit, so that taking the snapshot in
        // step does not allocate.
        caps += size_t (block.circuit.capCount);
    }
    exportSnapshot.assign (exports.size(), 0.0);
    capSnapshot.clear();
    capSnapshot.reserve (caps);
    awake = true;
    quietCount = 0;
}

void Unit::set (const std::string& control, double value)
{
    bool changed = false;
    for (Block& block : blocks)
    {
        const auto found = block.controls.find (control);
        if (found == block.controls.end())
            continue;
        const int32_t index = found->second;
        // An index without a stored value reads as not a number, which the test below treats as a
        // change. Setting a value that is already there does nothing and lets a sleeping unit
        // sleep on.
        const double present = size_t (index) < block.circuit.controls.size() ? block.circuit.controls[size_t (index)]
                                                                              : std::nan ("");
        if (present != value || std::isnan (present) || std::isnan (value))
        {
            block.circuit.setControl (index, value);
            block.wake();
            changed = true;
        }
    }
    // The joined circuit gets the value even when no block changed, so that the next edge is
    // solved with the same settings as the partitions.
    if (join != nullptr)
    {
        const auto found = join->whole.controls.find (control);
        if (found != join->whole.controls.end())
            join->whole.circuit.setControl (found->second, value);
    }
    if (changed)
        wake();
}

void Unit::settle (double* signals, int32_t extraSteps)
{
    bool converged = true;
    // A block reads what the earlier blocks have just solved but only old values of the later
    // ones, so several sweeps are needed to bring the boundary voltages to agreement. A single
    // block has no partner and needs one.
    const int sweeps = blocks.size() >= 2 ? 8 : 1;
    for (int sweep = 0; sweep < sweeps; ++sweep)
    {
        for (Block& block : blocks)
        {
            double* sources = block.circuit.sources.data() + block.circuit.firstInput;
            for (size_t i = 0; i < block.inputs.size(); ++i)
            {
                const auto [input, signal] = block.inputs[i];
                sources[input] = signals[signal];
                // An oversampled block interpolates from these values; without this its first
                // sample would ramp from stale inputs.
                if (block.over > 1)
                    block.previousInputs[i] = signals[signal];
            }
            if (! block.circuit.solveDc())
                converged = false;
            for (const auto& [output, signal] : block.outputs)
                signals[signal] = block.circuit.outputs[size_t (output)];
            block.wake();
        }
    }
    // Steps towards rest in time when a DC solve failed in any sweep, even if a later one
    // succeeded. The huge quiet count keeps the blocks from falling asleep meanwhile.
    if (extraSteps > 0 && ! converged)
        for (int32_t k = 0; k < extraSteps; ++k)
            for (Block& block : blocks)
                block.step (signals, int32_t (1) << 30, nullptr);
    if (join != nullptr)
        join->prepare (blocks);
    wake();
}

namespace {

// A sample of a unit in which a block's trigger edge or DO909_JOINQUARTERS may take the
// joined circuit or a first pass: Unit::step's careful path.
[[gnu::noinline]] void stepCarefully (Unit& unit, double* signals, int32_t quietNeeded, const double* noise4, bool edge)
{
    std::vector<Block>& blocks = unit.blocks;
    const std::unique_ptr<EdgeJoin>& join = unit.join;
    auto stepBlock = [&] (Block& block) {
        // A block with the sleep option needs a quarter of the unit's quiet time: with 4800
        // samples for the unit it is 1200.
        block.step (signals, block.sleepOption ? quietNeeded / 4 : quietNeeded, noise4);
    };
    // With DO909_JOINQUARTERS the careful samples after an edge (quarter steps) go
    // through the joined circuit too.
    bool careful = edge;
    if (join != nullptr && ! edge && switches().joinQuarters)
        for (const int32_t b : join->members)
            careful = careful || blocks[size_t (b)].circuit.quarterSteps > 0 || blocks[size_t (b)].circuit.edgeSteps > 0;
    bool joined = false;
    if (careful && join != nullptr)
    {
        // Through the joined circuit; should it fail, the blocks it joins are as they
        // were and take the sample on their own below.
        const Circuit& first = blocks[size_t (join->members[0])].circuit;
        if (join->whole.circuit.rate != first.rate || join->whole.circuit.poleTrap != first.poleTrap)
            join->prepare (blocks);
        // These blocks read nothing from the joined ones, and the joined circuit needs their
        // outputs of this sample. They have taken the sample even if the join then fails, which is
        // why pending leaves them out below.
        for (const int32_t b : join->before)
            stepBlock (blocks[size_t (b)]);
        joined = join->step (blocks, signals, edge);
        if (joined)
            for (const int32_t b : join->after)
                stepBlock (blocks[size_t (b)]);
    }
    if (! joined)
    {
        // The blocks not yet stepped in this sample.
        const auto pending = [&] (size_t b) {
            if (join == nullptr || ! careful)
                return true;
            return std::find (join->before.begin(), join->before.end(), int32_t (b)) == join->before.end();
        };
        // A block that reads a later one would see that block's voltage from before the edge. The
        // first pass leaves the new voltages in the signal array, and they stay there when the
        // circuits go back, so the second pass starts with boundary values that already know the
        // edge.
        if (edge && blocks.size() >= 2)
        {
            // A trigger's edge: a first pass, from which every block goes back to where it stood.
            for (size_t b = 0; b < blocks.size(); ++b)
            {
                if (! pending (b))
                    continue;
                Block& block = blocks[b];
                block.keepEdgeStart();
                const bool awakeBefore = block.awake;
                const int32_t quietBefore = block.quietCount;
                block.circuit.edgeEndsKept = 0;
                block.circuit.edgeStarts = Circuit::EdgeStarts::keep;
                block.step (signals, int32_t (1) << 30, noise4, true);
                block.circuit.edgeStarts = Circuit::EdgeStarts::none;
                // Sleep state is put back as well: the rehearsal may have woken the block or
                // broken its quiet stretch, and the sample itself must decide that anew.
                block.awake = awakeBefore;
                block.quietCount = quietBefore;
            }
            // A separate loop, since the circuits may go back only after the last block has
            // finished the first pass.
            for (size_t b = 0; b < blocks.size(); ++b)
                if (pending (b))
                    blocks[b].backToEdgeStart();
            // The sample itself: each edge sub-step's solve starts where the first
            // pass ended it, a few iterations from where this one ends.
            for (size_t b = 0; b < blocks.size(); ++b)
                if (pending (b))
                {
                    Block& block = blocks[b];
                    block.circuit.edgeStarts = Circuit::EdgeStarts::use;
                    stepBlock (block);
                    block.circuit.edgeStarts = Circuit::EdgeStarts::none;
                    // The kept ends belong to this edge alone; a later edge begins with none.
                    block.circuit.edgeEndsKept = 0;
                }
            return;
        }
        for (size_t b = 0; b < blocks.size(); ++b)
            if (pending (b))
                stepBlock (blocks[b]);
    }
}

} // namespace

void Unit::step (double* signals, int32_t quietNeeded, const double* noise4)
{
    // A sleeping unit does not look at its inputs at all, so whoever changes one must call wake.
    if (! awake)
        return;
    const Switches& sw = switches();
    const bool profile = sw.profile;
    const auto start = profile ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    // Looked up before any block steps. One block with the flag sends the whole unit down the
    // careful path.
    bool edge = false;
    for (const Block& block : blocks)
        edge = edge || block.circuit.edge;
    if (edge || sw.joinQuarters)
        stepCarefully (*this, signals, quietNeeded, noise4, edge);
    else
        for (Block& block : blocks)
            block.stepInLine (signals, block.sleepOption ? quietNeeded / 4 : quietNeeded, noise4, false);
    if (profile)
        profileSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    // The unit's own sleep test works like that of a block but looks at the exported signals. A
    // count of 0 forces a new reference, and the sample that sets it already counts as the first.
    bool moved = quietCount == 0;
    for (size_t e = 0; e < exports.size() && ! moved; ++e)
        if (! (std::abs (signals[exports[e]] - exportSnapshot[e]) <= outTolerance))
            moved = true;
    if (moved)
    {
        for (size_t e = 0; e < exports.size(); ++e)
            exportSnapshot[e] = signals[exports[e]];
        quietCount = 1;
        capSnapshot.clear();
        return;
    }
    // With quietNeeded at 3, the first sample sets the export reference, the second takes this
    // snapshot, and the third tests the capacitors and may put the unit to sleep.
    if (capSnapshot.empty() && ! blocks.empty())
        for (const Block& block : blocks)
            syncedCaps (block.circuit, capSnapshot);
    quietCount += 1;
    if (quietCount < quietNeeded)
        return;

    size_t offset = 0;
    for (const Block& block : blocks)
    {
        double drift = 0;
        if (driftedCap (block.circuit, capSnapshot, offset, capTolerance, drift) >= 0)
        {
            quietCount = 0;
            return;
        }
        // The snapshot holds the blocks' voltages in block order, so the offset must grow by the
        // same length that syncedCaps appended.
        offset += block.circuit.capVoltages.size();
    }
    awake = false;
}

void Unit::wake()
{
    awake = true;
    quietCount = 0;
    for (Block& block : blocks)
        block.wake();
}

void edgeUnit (Unit& unit, int32_t m)
{
    static const int32_t edgeBackwardEuler = [] {
        const char* v = std::getenv ("DO909_EDGEBE");
        // Text that is not a number gives 0, and the maximum below then leaves the step count as
        // it was.
        return v != nullptr ? int32_t (std::atoi (v)) : 8;
    }();
    const int32_t quarter = 8 * m;
    const int32_t backward = edgeBackwardEuler * m;
    for (Block& b : unit.blocks)
    {
        // The longer of the two runs wins, so a second edge soon after the first does not shorten
        // one in progress. With m at 2 and the default of 8, both counts become at least 16.
        // Nothing here wakes the unit: a sleeping one does not take the edge until wake is called.
        b.circuit.quarterSteps = std::max (b.circuit.quarterSteps, quarter);
        b.circuit.edgeSteps = std::max (b.circuit.edgeSteps, backward);
        b.circuit.edge = true;
        b.pendingQuarterSteps = std::max (b.pendingQuarterSteps, quarter);
        b.pendingEdgeSteps = std::max (b.pendingEdgeSteps, backward);
        b.pendingEdge = true;
    }
}

void setBoardSleepTolerances (Unit& unit, const std::string& voice)
{
    // Unit::finish copies the output tolerance to the blocks but not this one, so the blocks must
    // already be loaded when the tolerances are set.
    auto capacitors = [&unit] (double tolerance) {
        unit.capTolerance = tolerance;
        for (Block& block : unit.blocks)
            block.capTolerance = tolerance;
    };
    auto output = [&unit] (double tolerance) {
        unit.outTolerance = tolerance;
        for (Block& block : unit.blocks)
            block.outTolerance = blockOutTolerance (block, tolerance);
    };
    // A hit at default controls peaks at about 4 V at the jack: 0.12 mV is 90 dB below
    // it. The snare's noise leaks to its jack at about 85 dB below its peak even at rest,
    // so it needs more; the hand clap's reverb gate (C61) discharges only through Q37's
    // base and D53's leakage and closes at about 5 dB a second, so that tail reaches
    // -90 dB only after five seconds: it sleeps about 80 dB down, within 3 s at every
    // setting of its controls.
    constexpr double kInaudible = 1.2e-4;
    if (voice == "bd" || voice == "lt" || voice == "mt" || voice == "ht")
    {
        // At a thousand million volts the capacitor test no longer holds back sleep, except for a
        // voltage that is not a number; the outputs alone decide.
        capacitors (1e9);
        output (kInaudible);
    }
    else if (voice == "rs")
        output (kInaudible);
    else if (voice == "sd")
    {
        capacitors (1e9);
        output (8e-4);
    }
    else if (voice == "hc")
    {
        // Both limits are wide here: the jack may move 1.5 mV and each large capacitor 2 V within
        // the quiet stretch. Voices not named in this chain keep the tolerances they have.
        output (0.0015);
        capacitors (2.0);
    }
}

} // namespace do909
