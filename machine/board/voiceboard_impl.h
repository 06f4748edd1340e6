// The voicing board's private part, shared by its source files: voiceboard.cpp (the
// lifecycle, registers and controls), voiceboard_render.cpp (rendering, jobs and probes)
// and voiceboard_parts.cpp (the parts list). Included by nothing else.
#pragma once

#include "board/cymbals.h"
#include "board/noise.h"
#include "board/units.h"
#include "board/voiceboard.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace do909 {

class Parallel;

// Developer switches read once at start-up (DO909_EDGEBE is read by edgeUnit).
struct BoardSwitches
{
    bool groupBackwardEuler = false;  // DO909_GROUP_BE
};
const BoardSwitches& boardSwitches();

struct VoiceBoard::Impl
{
    static constexpr std::array<int32_t, 3> kGroup { 7, 8, 9 };
    static constexpr int32_t kTomNoise = 10;
    static constexpr int32_t kMix = 11;
    static constexpr int32_t kUnitCount = 12;
    static constexpr int32_t kJobs = 7;
    // The batch's items beyond the seven jobs: the mixer, which helps the tom job first,
    // and one more helper of the tom job.
    static constexpr int32_t kMixItem = kJobs;
    static constexpr int32_t kTomHelper = kJobs + 1;
    static constexpr int32_t kItems = kJobs + 2;

    struct Probe
    {
        int32_t unit = -1, block = -1, output = -1, signal = -1;
    };

    Signals signals;
    std::array<Unit, kVoiceCount> units;
    Unit tomNoiseUnit;
    Unit mixUnit;
    NoiseGenerator noise;
    std::array<Cymbal, 2> cymbals;
    std::array<bool, 2> clockTimed {};
    std::array<std::array<int32_t, 13>, 2> cymbalSignals {};
    HiHat hiHat;
    bool hatRomPresent = false;
    std::array<int32_t, 7> hatSignals {};
    std::array<std::array<double, 32>, 3> lateRings {};
    int32_t ringPosition = 0;
    int32_t hatLatency = 8;
    int32_t hatTrigSignal = -1, ohselSignal = -1, acc7Signal = -1;
    int32_t hatTrigLate = -1, ohselLate = -1, accLate = -1;
    bool lastOhsel = true;
    int32_t group = 1;
    std::array<Decimator, 3> groupDecimators;
    std::array<int32_t, kVoiceCount> noiseSignals {};
    std::vector<double> noiseBuffer;
    std::vector<double> noise4Buffer;
    std::array<std::vector<double>, kVoiceCount> jobOutputs;
    int32_t innerCount = 0;
    Parallel* pool = nullptr;
    std::array<int32_t, kJobs> jobOrder { 0, 1, 2, 3, 4, 5, 6 };
    std::array<int64_t, kJobs> jobTimes {};
    int32_t sleepAfter = 9600;
    std::array<std::vector<uint8_t>, 3> sampleRoms;
    int32_t noiseSignal = -1, ponSignal = -1;
    std::array<int32_t, 8> accSignals {};
    std::array<int32_t, kVoiceCount> trigSignals {}, jackSignals {}, mixOutSignals {};
    std::array<int32_t, 2> outSignals {};
    std::array<bool, kVoiceCount> latch {};
    std::array<bool, kVoiceCount> lastLatch {};
    std::array<Probe, 2> probes;
    std::array<std::string, 2> probeNames;
    std::array<std::vector<float>, 2> probeBuffers;
    bool probesActive = false;

    // The inner samples each job has finished, published with release stores for the
    // mixer, which may step sample j once every job has finished it; each counter on its
    // own cache line, reset by the audio thread before the batch.
    struct alignas (64) Progress
    {
        std::atomic<int32_t> samples { 0 };
    };
    std::array<Progress, kJobs> progress;
    // The tom job's lanes for mt and ht. Job 0 steps lt and the tom noise, and each of
    // mt and ht until a helper item asks for it; the job hands the tom over at the start
    // of a sample, and the helper steps it from there in step with the job: a tom at
    // sample j reads the tom noise of j - 1, which the job publishes in `tomNoiseDone`,
    // and the job steps the tom noise at j, which reads the three toms' gates, once the
    // helper has published the tom's sample j in `done`. Reset by startBatch.
    struct alignas (64) TomLane
    {
        bool awake = false;                   // the tom was awake when the batch began
        std::atomic<bool> claimed { false };  // a helper has taken the lane and waits for the tom
        std::atomic<int32_t> from { -1 };     // the sample it takes over at (the call's length: none)
        std::atomic<int32_t> done { 0 };      // the samples the helper has finished
    };
    std::array<TomLane, 2> tomLanes;
    Progress tomNoiseDone;
    // Whether this batch's mixer runs inside the batch (on `mixSignals`, a private copy
    // of the signal array, since the jobs still write the board's), or after it.
    bool mixInBatch = false;
    bool mixVoices = false;  // the call wants the voice outputs
    bool mixWoke = false;    // the mixer is woken at every inner sample
    std::vector<double> mixSignals;
    // The mix at the inner rate: left, right and the ten voice outputs (voice v at
    // v x the chunk's inner length), as the decimators take them.
    std::vector<float> mixLeft, mixRight, mixVoiceInner;
    // The call's outputs and the first output sample of the chunk, for whichever thread
    // decimates (the mixer inside the batch, or the calling thread after it).
    VoiceBoard* board = nullptr;
    float* outLeft = nullptr;
    float* outRight = nullptr;
    float* const* outVoices = nullptr;
    int32_t outAt = 0;

    // Beyond the record: whether `prepare` has run; the units whose step threw during
    // `render` (silent until the next `prepare`); the states `powerOn` puts back without
    // allocating (the mixer's muted operating point, and a discharged copy for every block
    // of hh, cr and rd), sized at `prepare`.
    bool prepared = false;
    std::array<bool, kUnitCount> broken {};
    std::vector<circuit::Circuit::State> mutedMix;
    std::vector<double> mutedMixSignals;  // the mixer's output signals at that point
    std::array<std::vector<circuit::Circuit::State>, 3> dischargeStates;

    Unit& unitAt (int32_t u) { return u < kVoiceCount ? units[size_t (u)] : u == kTomNoise ? tomNoiseUnit : mixUnit; }
    const Unit& unitAt (int32_t u) const { return const_cast<Impl*> (this)->unitAt (u); }
    // The unit has blocks and has not failed.
    bool live (int32_t u) const { return ! broken[size_t (u)] && ! unitAt (u).blocks.empty(); }
    bool liveAwake (int32_t u) const { return live (u) && unitAt (u).awake; }

    // The map of .param overrides for unit `name` from the calibration.
    static std::map<std::string, double> unitParameters (const Calibration& c, const std::string& name);

    // Unit::step that never throws: an exception silences the unit for good (until the
    // next prepare) and is printed once.
    void stepUnit (int32_t u, double* sig, int32_t quiet, const double* noise4) noexcept;
    void fail (int32_t u, const char* what) noexcept;
    // A trigger or rail edge on every block of unit u: quarter steps, backward Euler and
    // the edge flag, each raised to at least the given multiple.
    void edgeUnit (Unit& unit, int32_t m);
    void captureUnit (int32_t u, int32_t j);

    void runJob (int32_t job);
    // Batch item `item`: jobs 0..6 (item k of runOrdered is job jobOrder[k]), the tom
    // job's helpers and the mixer (kMixItem).
    void runItem (int32_t item);
    // The mixer's place in the call: the next inner sample to mix, and the samples every
    // job had finished when it last looked.
    struct MixCursor
    {
        int32_t next = 0, ready = 0;
    };
    // Job 0, and a helper that takes one of its toms (none when both are taken, asleep
    // or the job is over); the mixer's helper mixes what is ready after each sample.
    void runToms();
    void helpToms (MixCursor* mix);
    // One inner sample j of voice v in its job, with its job output and probes.
    void stepVoice (int32_t v, int32_t j, const double* noise4);
    static void runJob (void* context, int32_t index);
    static void runOrdered (void* context, int32_t index);
    // Resets the jobs' progress for a batch (audio thread, before the batch).
    void startBatch();
    // The tom noise at inner sample j, after the three toms' steps.
    void tomNoiseStep (int32_t j);
    // The samples every job has finished.
    int32_t finishedSamples() const;
    // The mixer over the whole call, stepping what the jobs have finished; mixReady steps
    // only what they have finished so far.
    void mixInside();
    void mixReady (MixCursor& c);
    // One inner sample of the mixing, on the signal array `sig`.
    void mixSample (int32_t j, double* sig);
    // Output sample i of the chunk from the mix's inner samples: the stereo mix and the
    // voices the call asked for, each through its decimator.
    void outputSample (int32_t i);
    void stepGrouped (int32_t slot, double* sig, float* pair, int32_t g);

    // Resolves both probes from their names and rebuilds the blocks whose probe nodes
    // changed; sets `lastResolved` (bit p: probe p was understood and placed).
    void resolveProbes();
    int32_t lastResolved = 0;
    bool rebuildFailed = false;  // a block's rebuild failed in the last resolveProbes
};

// The parts of the netlist text of unit `unit`, appended to `all` in line order (the
// naming rules of the parts list).
void addParts (const std::string& unit, const char* text, std::vector<VoiceBoard::Part>& all);

// The netlist unit names in unit number order (voices, then tomnoise, then mix).
const char* unitName (int32_t u);

} // namespace do909
