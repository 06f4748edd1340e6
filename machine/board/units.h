// Voice units: each voice (and the tom noise and the mixer) is a netlist loaded as a
// Unit, cut along its ".part" lines into Blocks, each block a small circuit stepped on
// its own. Blocks and units talk only through the board-wide array of named node
// voltages (Signals): a block reads its inputs from it before each step and writes its
// outputs and partition-boundary nodes to it after. A unit, and a block whose partition
// is marked "sleep", stops being stepped when its outputs and large capacitors have been
// still long enough, and is woken by whatever can change it.
//
// Developer switches (environment, read once): DO909_NETLISTS (a directory of
// replacement NAME.cir files), DO909_FULL (load every unit whole, one block),
// DO909_NOEDGEJOIN (no joined edge circuit: edges taken block by block),
// DO909_JOINQUARTERS (the joined circuit also takes the careful samples after an edge),
// DO909_NOPARTSLEEP (no block sleeps on its own), DO909_SLEEPDEBUG (say which capacitor
// keeps a block awake), DO909_PROFILE (time the steps), DO909_RECORD (a directory that
// receives one ".rec" file per block with the block's inputs, step by step) and
// DO909_RECORDNAMES (a comma-separated list of the block names that record).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "circuit/circuit.h"

namespace do909 {

// The ten voices in voice order, and the accent DAC (1..8) each one listens to.
inline constexpr const char* kVoiceNames[10] = { "bd", "sd", "lt", "mt", "ht", "rs", "hc", "hh", "cr", "rd" };
inline constexpr int kVoiceDac[10] = { 1, 2, 3, 4, 5, 6, 6, 7, 8, 8 };

// 0..9 for the ten voice names (exact two-letter match), else -1.
int voiceOf (const std::string& name);

// The board-wide name of a netlist input or output `name` of the unit labelled `label`:
// "@node" -> label.node; a name with a point as it is; "noise", "ohsel" as they are; in
// "mix" a voice name -> jack.NAME, "l"/"r" -> out.l/out.r, others mix.NAME; in a voice
// unit "trig" -> trig.LABEL, "acc" -> acc.DAC, "out" -> jack.LABEL; else label.name.
std::string signalName (const std::string& name, const std::string& label);

// The text of a netlist: the embedded one, or the file NAME.cir of the directory named by
// DO909_NETLISTS when it opens. Null when neither exists. Texts found are cached for the
// rest of the process. Not for the audio thread (it may read a file).
const char* netlistText (const char* name);

// The board's named node voltages.
struct Signals
{
    std::map<std::string, int32_t> names;
    std::vector<double> values;

    // The index of `name`, created (value 0.0) when absent; indices never change.
    int32_t index (const std::string& name);
};

// A block's recording file, moved with its block. A recording runs until the process
// ends: dropping the handle flushes what was written and leaves the file open.
struct RecordFile
{
    std::FILE* file = nullptr;

    RecordFile() = default;
    RecordFile (RecordFile&& o) noexcept : file (std::exchange (o.file, nullptr)) {}
    RecordFile& operator= (RecordFile&& o) noexcept
    {
        if (this != &o)
        {
            flush();
            file = std::exchange (o.file, nullptr);
        }
        return *this;
    }
    RecordFile (const RecordFile&) = delete;
    RecordFile& operator= (const RecordFile&) = delete;
    ~RecordFile() { flush(); }

    void flush()
    {
        if (file != nullptr)
            std::fflush (file);
    }
};

// One partition of a unit: a circuit and its bindings to the signal array.
struct Block
{
    circuit::Circuit circuit;
    // The partition's netlist as parsed, before `load` completed it into `circuit`:
    // what a probe rebuild starts from (board).
    circuit::Netlist parsed;
    std::vector<std::pair<int32_t, int32_t>> inputs;   // (circuit input, signal)
    std::vector<std::pair<int32_t, int32_t>> outputs;  // (circuit output, signal)
    std::map<std::string, int32_t> controls;           // control name -> control index
    bool awake = true;
    bool canSleep = true;
    bool sleepOption = false;
    int32_t over = 1;
    int32_t noiseInput = -1;
    std::vector<double> previousInputs;
    std::vector<int32_t> wakeSignals;
    std::vector<bool> boundaryOutputs;
    std::vector<bool> backwardOutputs;
    std::vector<double> wakeSnapshot;
    double outTolerance = 1e-5;
    double capTolerance = 0.005;
    int32_t quietCount = 0;
    std::vector<double> capSnapshot;
    std::vector<double> outputSnapshot;
    double profileSeconds = 0;
    std::string recordText;
    std::map<std::string, double> recordParameters;
    RecordFile recordFile;
    bool recordOpened = false;
    int32_t pendingEdgeSteps = 0;
    int32_t pendingQuarterSteps = 0;
    bool pendingEdge = false;
    std::vector<int32_t> probeNodes;
    // Where the block stood before the first pass over a trigger's edge (Unit::step),
    // sized by Unit::finish so that taking it allocates nothing.
    struct EdgeStart
    {
        circuit::Circuit::Saved step;
        std::vector<double> prevSources;
        std::vector<double> previousInputs;
        int32_t quarterSteps = 0;
        int32_t edgeSteps = 0;
        int64_t stepCount = 0;
        bool edge = false;
        bool flipHandled = false;
    } edgeStart;

    Block() = default;
    Block (Block&&) noexcept = default;
    Block& operator= (Block&&) noexcept = default;
    Block (const Block&) = delete;
    Block& operator= (const Block&) = delete;

    // Loads "models", a newline and `text`, with `parameters` as .param overrides, and
    // binds its inputs and outputs to signals. Throws what the netlist layer throws.
    void load (const std::string& text, const std::string& label, Signals& signals,
               const std::map<std::string, double>& parameters);

    // One inner sample (over circuit steps), then the block's own sleep test.
    // noise4: the four quarter-sample noise values of this sample, or null. A rehearsal
    // (see Unit::step) is neither recorded nor profiled.
    void step (double* signals, int32_t quietNeeded, const double* noise4, bool rehearsal = false);

    // Keeps where the block stands, and goes back there: the circuit's state and step
    // control, the oversampling's previous inputs. Neither allocates once sizeEdgeStart
    // ran for the circuit as it stands (Unit::finish, a probe rebuild).
    void sizeEdgeStart();
    void keepEdgeStart();
    void backToEdgeStart();

    void wake()
    {
        awake = true;
        quietCount = 0;
    }

    // With DO909_RECORD, records the inputs as the circuit's sources hold them: a sample
    // that the joined edge circuit took for the block (edge_join.h). Nothing otherwise.
    void recordSources();

private:
    friend struct Unit;
    // Block::step itself, taken in line by Unit::step's common loop (units.cpp): a call
    // per block and sample costs the small blocks much.
    [[gnu::always_inline]] inline void stepInLine (double* signals, int32_t quietNeeded, const double* noise4,
                                                   bool rehearsal);
    void record (const double* applied);
    // Block::step's less common parts, kept out of its straight line: the wake test of
    // a sleeping block (true once it woke), a sample that is oversampled, recorded or
    // profiled, and the sleep test.
    bool wakes (const double* signals);
    void stepSpecial (double* signals, const double* noise4, bool rehearsal);
    void sleepTest (double* signals, int32_t quietNeeded);
    // Neither DO909_RECORD nor DO909_PROFILE was set when the block was loaded.
    bool plainStep = true;
};

struct EdgeJoin;

struct Unit
{
    std::vector<Block> blocks;
    // The blocks that step at the unit's rate joined into one circuit, which takes the
    // sample of a trigger's edge (edge_join.h); null for a single block, when fewer
    // than two blocks step at the unit's rate, when the joined circuit has more than
    // kJoinPorts ports, or with DO909_NOEDGEJOIN.
    std::unique_ptr<EdgeJoin> join;
    // The largest joined circuit that takes an edge. Its factorisation grows with the
    // cube of its ports: the bass drum's, snare's and toms' joined circuits (43 to 74
    // ports) took up to 30 M instructions for one edge sample, more than a whole block
    // of the board, and their cuts meet the edge within their bounds of the whole
    // circuit without it; the rim shot, hand clap, hi-hat and cymbals (16 to 37 ports)
    // cost a few blocks' steps at most.
    static constexpr int32_t kJoinPorts = 40;
    std::vector<int32_t> exports;
    double outTolerance = 1e-5;
    double capTolerance = 0.005;
    int32_t quietCount = 0;
    std::vector<double> exportSnapshot;
    std::vector<double> capSnapshot;
    bool awake = true;
    double profileSeconds = 0;

    Unit();
    Unit (Unit&&) noexcept;
    Unit& operator= (Unit&&) noexcept;
    ~Unit();

    // Loads the netlist `name` (see netlistText) under `label`: one block per partition
    // (one block for a text without partitions, or with DO909_FULL). False, with no blocks,
    // when the text is missing (nothing printed) or fails to load (the reason printed to
    // standard error as "do909: netlist NAME: REASON").
    bool load (const char* name, const std::string& label, Signals& signals,
               const std::map<std::string, double>& parameters);
    // The same for a text given directly (`name` only names it in the message).
    bool loadText (const char* name, const char* text, const std::string& label, Signals& signals,
                   const std::map<std::string, double>& parameters);

    // Binds the exports, finds the boundary outputs that feed only earlier partitions and
    // sets the blocks' sleep options.
    void finish (Signals& signals, const std::vector<std::string>& exportNames);

    // Sets a control in every block that has it; a changed value wakes the unit.
    void set (const std::string& control, double value);

    // The DC operating point (8 sweeps across partitions, one for a single block); when it
    // did not converge, `extraSteps` rounds of steps let it settle in time. Wakes the unit,
    // and brings the joined edge circuit to the blocks' rate, pole rule and controls with
    // its matrices built (it allocates: not for the audio thread).
    void settle (double* signals, int32_t extraSteps);

    // One inner sample of every block, then the unit's sleep test; nothing while asleep.
    // The sample of a trigger's edge (a block's edge flag set) in a unit with a joined
    // edge circuit is taken by that circuit for the blocks it joins (the others step on
    // their own, before or after it), which hands the result back to them. Without one,
    // or when the joined sample does not converge, that sample is taken twice when the
    // unit has several blocks: a first pass from which every block goes back to where it
    // stood, then the sample itself, in which the boundary nodes that a block reads from
    // blocks after it hold what the first pass left, this sample's values, instead of the
    // last sample's: a loop through a cut then meets the edge as the whole circuit does.
    // Each edge sub-step of the sample starts its Newton solve where the first pass's
    // move over that sub-step takes it (Circuit::edgeStarts), a few iterations from
    // where it ends.
    void step (double* signals, int32_t quietNeeded, const double* noise4);

    void wake();

private:
    void loadOrThrow (const char* text, const std::string& label, Signals& signals,
                      const std::map<std::string, double>& parameters);
};

// A jump of a unit's trigger line (or of the mixer's rail): every block takes its next
// steps carefully, at least 8 x m quarter-sample steps and DO909_EDGEBE (8 by default,
// read once) x m backward-Euler quarters, the first sample as sixteen sub-steps; the
// recording's pending values follow. Used by the board and by the voice tool.
void edgeUnit (Unit& unit, int32_t m);

// The board's sleep tolerances for the voices whose circuits need other ones than the
// defaults: capacitors never keep bd, sd and the toms awake; the drums and the rim shot
// sleep once their jack is still within about 90 dB of a hit's peak; sd and hc, whose
// noise floor and reverb tail lie higher, listen to their output more loosely. Each one set goes to the unit and to every block it has (a block
// with its own sleep option keeps at least its output floor, as in `finish`), so
// it may come before or after `finish`.
void setBoardSleepTolerances (Unit& unit, const std::string& voice);

} // namespace do909
