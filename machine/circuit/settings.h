// Solver tunables, technique switches and diagnostics of the circuit layer,
// and the per-circuit step statistics turned on by DO909_HIST.
//
// The tunables are read from DO909_ environment variables once, by the
// layer's static initialiser, before any circuit exists; unset, every variable
// leaves the solver in its normal configuration. Nothing writes them later,
// so any thread may read them.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

namespace do909::circuit {

class Circuit;

extern const double kLinWindow;       // DO909_LINWINDOW: half-width scale of a linear window (V)
extern const double kLinTolerance;    // DO909_LINTOL: accuracy bound of the linear model, each circuit's unless its owner sets its own
extern const bool kLinOff;            // DO909_NOLINEAR: never linearise
extern const bool kMosWindows;        // DO909_NOMOSWINDOWS clears it
extern const bool kSlewWindows;       // DO909_NOSLEWWINDOWS clears it
extern const bool kRowsStale;         // DO909_NOSTALEROWS clears it
extern const bool kCheckJac;          // DO909_CHECKJAC: compare the Jacobian with a numeric one
extern const int kTrace;              // DO909_TRACE: Newton trace for that port count (0: all)
extern const bool kFailDebug;         // DO909_FAILDEBUG: a line per failed step
extern const bool kLinDebug;          // DO909_LINDEBUG: why linear mode ends or is refused
extern const bool kNoJump;            // DO909_NOJUMP: ignore Circuit::edge
extern const bool kNoFetLim;          // DO909_NOFETLIM: no MOSFET step limiter
extern const bool kLimiterFollow;     // DO909_NOLIMFOLLOW clears it: a limiter's output steps as a plain port
extern const bool kDcDebug;           // DO909_DEBUG: op-amp classification and DC progress
extern const bool kNoFlips;           // DO909_NOFLIPS: no op-amp is a comparator
extern const bool kNoAhead;           // DO909_NOAHEAD: repairs never take their tangent ahead of the motion
extern const double kAheadZone;       // DO909_AHEADZONE: zone factor of the flip-ahead test
extern const int kFlipSteps;          // DO909_FLIPSTEPS: sub-steps across a flip (4, 16, 64)
extern const bool kFlipFixed;         // DO909_FLIPFIXED: all 16 fine sub-steps of h/16, none adaptive
extern const int kTrialIterations;    // DO909_TRIALIT: Newton cap of the trial step
extern const int64_t kLinPays;        // DO909_LINPAYS: linear run length that pays (samples)
extern const bool kRelin;             // DO909_NORELIN clears it
extern const int64_t kRelinRefresh;   // DO909_RELINREFRESH: full relinearisation period
extern const int kPlainPorts;         // DO909_PLAIN: refactor every iteration up to this size
extern const double kChordRatio;      // DO909_CHORD: residual ratio that keeps a factorisation
extern const bool kHist;              // DO909_HIST: gather step statistics, report at exit

// ---- Step statistics ---------------------------------------------------------

// Step paths, in report order.
enum HistPath : int
{
    kPathLinear = 0,
    kPathFull,
    kPathFullFailed,
    kPathQuarters,
    kPathJump,
    kPathFlipRedo,
    kPathFlipAhead,
    kHistPaths
};

// The printed name of a step path ("linear", "full", ...).
const char* histPathName (int path);

// The statistics of one circuit name.
struct HistEntry
{
    int64_t samples[kHistPaths] = {};
    int64_t iterations[kHistPaths] = {};
    double nanoseconds[kHistPaths] = {};
    std::map<std::string, int64_t> exits;
    std::map<std::string, int64_t> noLinear;
    std::map<std::string, int64_t> relinearised;
    int64_t waitingFull = 0;
    int32_t n = 0, x = 0, p = 0, u = 0, y = 0;

    // Adds the counts of another entry; its sizes replace these when it saw a circuit.
    void merge (const HistEntry& other);
};

// The entry of a circuit name. Each thread records into a table of its own,
// so that circuits stepped on several threads at once never touch the same
// entry; the tables are merged when their thread ends and when the report is
// printed. An empty name gets a per-thread scratch entry that is never
// reported. The returned reference belongs to the calling thread.
HistEntry& histOf (const std::string& name);

// All recorded entries, merged over the threads (those that ended and those
// still running). Threads still stepping circuits while this runs may be
// caught between two updates of an entry.
std::map<std::string, HistEntry> histTable ();

// Prints the merged table in the report format; the exit report calls it
// with standard error.
void histReport (std::FILE* out);

// Records one step in the statistics when kHist is set: created at the start
// of Circuit::step (after its fast linear path), it classifies the step by
// what held at its start and by the path code the step set, and records it
// when destroyed, whichever way the step ends. With kHist clear it costs one
// test and reads no clock.
class HistGuard
{
public:
    // path: the step's path code, -1 until the step sets 2, 5 or 6.
    HistGuard (const Circuit& circuit, const int* path);
    ~HistGuard ();
    HistGuard (const HistGuard&) = delete;
    HistGuard& operator= (const HistGuard&) = delete;

private:
    const Circuit& circuit;
    const int* path;
    int64_t startIterations = 0;
    bool wasLinear = false;
    bool wasEdge = false;
    bool wasQuarter = false;
    bool wasWaiting = false;
    std::chrono::steady_clock::time_point start;
};

} // namespace do909::circuit
