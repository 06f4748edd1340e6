// The DO909_ tunables, read once at start-up, and the DO909_HIST statistics.
#include "circuit/settings.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "circuit/circuit.h"

namespace do909::circuit {

namespace {

// Turns environment variables into constants during static initialisation, and gathers statistics
// about solver steps by circuit name. A HistGuard notes the circuit's state when it is built; its
// destructor picks a path for the step and adds the iterations and time to the entry that histOf
// returns. That entry sits in a table owned by the calling thread. A table is folded into the
// registry when its thread ends, and histTable adds the tables of running threads to that sum for
// histReport. The registry's mutex covers its own members and the insertion of names, while counts
// are updated without it.
bool present (const char* variable) { return std::getenv (variable) != nullptr; }

// The fallback applies only when the variable is unset. Text that does not start with a number
// reads as 0, so DO909_CHORD=abc gives 0.0 and not 0.1.
double readDouble (const char* variable, double fallback)
{
    const char* text = std::getenv (variable);
    return text != nullptr ? std::atof (text) : fallback;
}

int readInt (const char* variable, int fallback)
{
    const char* text = std::getenv (variable);
    return text != nullptr ? std::atoi (text) : fallback;
}

int64_t readLong (const char* variable, int64_t fallback)
{
    const char* text = std::getenv (variable);
    return text != nullptr ? static_cast<int64_t> (std::atol (text)) : fallback;
}

} // namespace

// Read in this order by the static initialiser of this file.
extern const double kLinWindow = readDouble ("DO909_LINWINDOW", 0.002);
extern const double kLinTolerance = readDouble ("DO909_LINTOL", 1e-4);
// Only the presence of a switch counts, never its value: DO909_NOLINEAR=0 sets this just as
// DO909_NOLINEAR=1 does.
extern const bool kLinOff = present ("DO909_NOLINEAR");
extern const bool kMosWindows = ! present ("DO909_NOMOSWINDOWS");
extern const bool kSlewWindows = ! present ("DO909_NOSLEWWINDOWS");
extern const bool kRowsStale = ! present ("DO909_NOSTALEROWS");
extern const bool kCheckJac = present ("DO909_CHECKJAC");
extern const int kTrace = readInt ("DO909_TRACE", -1);
extern const bool kFailDebug = present ("DO909_FAILDEBUG");
extern const bool kLinDebug = present ("DO909_LINDEBUG");
extern const bool kNoJump = present ("DO909_NOJUMP");
extern const bool kNoFetLim = present ("DO909_NOFETLIM");
extern const bool kLimiterFollow = ! present ("DO909_NOLIMFOLLOW");
extern const bool kDcDebug = present ("DO909_DEBUG");
extern const bool kNoFlips = present ("DO909_NOFLIPS");
extern const bool kNoAhead = present ("DO909_NOAHEAD");
extern const double kAheadZone = readDouble ("DO909_AHEADZONE", 1);
extern const int kFlipSteps = readInt ("DO909_FLIPSTEPS", 16);
extern const bool kFlipFixed = present ("DO909_FLIPFIXED");
extern const int kTrialIterations = readInt ("DO909_TRIALIT", 8);
extern const int64_t kLinPays = readLong ("DO909_LINPAYS", 16);
extern const bool kRelin = ! present ("DO909_NORELIN");
extern const int64_t kRelinRefresh = readLong ("DO909_RELINREFRESH", 256);
extern const int kPlainPorts = readInt ("DO909_PLAIN", 6);
extern const double kChordRatio = readDouble ("DO909_CHORD", 0.1);
extern const bool kHist = present ("DO909_HIST");

// ---- Statistics ----------------------------------------------------------------

const char* histPathName (int path)
{
    // Indexed by HistPath, so the names must stay in the order of the enum. A path added there
    // without a name here would leave a null pointer in the array.
    static const char* const names[kHistPaths] = { "linear", "full", "full failed", "quarters",
                                                   "jump", "flip redo", "flip ahead" };
    return path >= 0 && path < kHistPaths ? names[path] : "?";
}

void HistEntry::merge (const HistEntry& other)
{
    for (int k = 0; k < kHistPaths; ++k)
    {
        samples[k] += other.samples[k];
        iterations[k] += other.iterations[k];
        nanoseconds[k] += other.nanoseconds[k];
    }
    // A text not seen before starts at zero, because operator[] value-initialises the new count.
    for (const auto& [text, count] : other.exits)
        exits[text] += count;
    for (const auto& [text, count] : other.noLinear)
        noLinear[text] += count;
    for (const auto& [text, count] : other.relinearised)
        relinearised[text] += count;
    waitingFull += other.waitingFull;
    // Sizes are replaced, not summed, and the last merged entry with any nonzero size wins. An
    // entry whose sizes are all zero leaves the earlier ones standing.
    if (other.n != 0 || other.x != 0 || other.p != 0 || other.u != 0 || other.y != 0)
    {
        n = other.n;
        x = other.x;
        p = other.p;
        u = other.u;
        y = other.y;
    }
}

namespace {

using Table = std::map<std::string, HistEntry>;

struct ThreadTable;

// The process-wide part of the statistics: the tables of threads that have
// ended, merged, and the tables of the threads still running.
struct Registry
{
    std::mutex mutex;
    Table retired;
    std::vector<ThreadTable*> live;
};

void printReport ();

// Created on the first named lookup; its destruction is registered with the
// exit handlers then, and the report right after it, so that the report runs
// first.
Registry& registry ()
{
    // Initialisation of a local static runs once even when several threads arrive together, so the
    // report is registered a single time.
    static Registry* const instance = [] {
        static Registry created;
        std::atexit (printReport);
        return &created;
    }();
    return *instance;
}

// One thread's entries: written by that thread alone, without a lock; merged
// into the registry when the thread ends.
struct ThreadTable
{
    Table entries;
    bool registered = false;

    ~ThreadTable ()
    {
        // A table that was never registered has no entries, since histOf registers before it
        // inserts. Returning here also avoids creating the registry just to end a thread.
        if (! registered)
            return;
        Registry& r = registry ();
        // Merging and leaving the live list happen under one lock, so histTable finds this
        // thread's counts either in retired or through live, never in both or neither.
        std::lock_guard<std::mutex> lock (r.mutex);
        for (const auto& [name, entry] : entries)
            r.retired[name].merge (entry);
        r.live.erase (std::remove (r.live.begin (), r.live.end (), this), r.live.end ());
    }
};

thread_local ThreadTable threadTable;

void printReport () { histReport (stderr); }

} // namespace

HistEntry& histOf (const std::string& name)
{
    // This returns before the thread's table or the registry is touched, so unnamed circuits alone
    // never cause an exit report.
    if (name.empty ())
    {
        thread_local HistEntry scratch;
        return scratch;
    }
    ThreadTable& table = threadTable;
    if (! table.registered)
    {
        Registry& r = registry ();
        // The lock ends with this block. The mutex is not recursive, so holding it on to the
        // second lock below would deadlock.
        std::lock_guard<std::mutex> lock (r.mutex);
        r.live.push_back (&table);
        table.registered = true;
    }
    // No lock is needed to search, because only the owning thread inserts into this map.
    auto found = table.entries.find (name);
    if (found != table.entries.end ())
        return found->second;
    // A new name: the registry's lock keeps the report from walking this map
    // while a node is inserted.
    Registry& r = registry ();
    std::lock_guard<std::mutex> lock (r.mutex);
    // Map nodes do not move, so references handed out earlier stay valid when further names are
    // added.
    return table.entries[name];
}

std::map<std::string, HistEntry> histTable ()
{
    Registry& r = registry ();
    std::lock_guard<std::mutex> lock (r.mutex);
    // Works on a copy, so live counts are not added to retired and repeated calls do not count
    // them twice.
    Table merged = r.retired;
    for (const ThreadTable* table : r.live)
        for (const auto& [name, entry] : table->entries)
            merged[name].merge (entry);
    return merged;
}

void histReport (std::FILE* out)
{
    // The loop keeps the returned copy alive, and the lock is already released, so slow output
    // does not hold up other threads.
    for (const auto& [name, e] : histTable ())
    {
        int64_t samples = 0, iterations = 0;
        double nanoseconds = 0;
        for (int k = 0; k < kHistPaths; ++k)
        {
            samples += e.samples[k];
            iterations += e.iterations[k];
            nanoseconds += e.nanoseconds[k];
        }
        std::fprintf (out, "%-12s %8" PRId64 " samples %8" PRId64 " its (%.2f/sample) %.1f ms  [n %d x %d p %d u %d y %d]\n",
                      name.c_str (), samples, iterations,
                      samples != 0 ? static_cast<double> (iterations) / static_cast<double> (samples) : 0.0,
                      nanoseconds * 1e-6, e.n, e.x, e.p, e.u, e.y);
        for (int k = 0; k < kHistPaths; ++k)
        {
            // Skipping unused paths also protects the divisions below. With 1000 samples and
            // 2000000 ns, the line shows 2.0 ms and 2000 ns/sample.
            const int64_t s = e.samples[k];
            if (s == 0)
                continue;
            std::fprintf (out, "    %-12s %8" PRId64 " samples %8" PRId64 " its (%.2f) %8.1f ms %6.0f ns/sample\n",
                          histPathName (k), s, e.iterations[k],
                          static_cast<double> (e.iterations[k]) / static_cast<double> (s),
                          e.nanoseconds[k] * 1e-6, e.nanoseconds[k] / static_cast<double> (s));
        }
        if (e.waitingFull != 0)
            std::fprintf (out, "    full while waiting to linearise: %" PRId64 "\n", e.waitingFull);
        for (const auto& [text, count] : e.exits)
            std::fprintf (out, "    exit %-30s %" PRId64 "\n", text.c_str (), count);
        for (const auto& [text, count] : e.noLinear)
            std::fprintf (out, "    no linear: %-25s %" PRId64 "\n", text.c_str (), count);
        for (const auto& [text, count] : e.relinearised)
            std::fprintf (out, "    relinearised %-23s %" PRId64 "\n", text.c_str (), count);
    }
    std::fflush (out);
}

// ---- The step guard ----------------------------------------------------------------

HistGuard::HistGuard (const Circuit& c, const int* pathCode)
    : circuit (c), path (pathCode)
{
    if (! kHist)
        return;
    // The step can change all of these, so they are copied now for the destructor to compare or
    // classify with.
    startIterations = c.newtonIterations;
    wasLinear = c.linear.active;
    wasEdge = c.edge;
    wasQuarter = c.quarterSteps > 0 || c.edgeSteps > 0;
    wasWaiting = ! c.linear.active && c.linear.wait >= 2;
    // Read last, so that taking the snapshot is not counted in the step's time.
    start = std::chrono::steady_clock::now ();
}

HistGuard::~HistGuard ()
{
    if (! kHist)
        return;
    // Destructors are noexcept by default, so an exception from histOf, which may allocate, would
    // end the program if it left here.
    try
    {
        const double elapsed = static_cast<double> (
            std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now () - start).count ());
        HistEntry& e = histOf (circuit.name);
        e.n = circuit.nodalSize;
        e.x = circuit.capCount;
        e.p = circuit.portCount;
        e.u = circuit.sourceCount - circuit.firstInput;
        e.y = circuit.outputCount;
        const int64_t spent = circuit.newtonIterations - startIterations;
        int code = path != nullptr ? *path : -1;
        // A valid code set by the step wins. Otherwise the order of the tests decides: edge comes
        // before quarters, and linear requires linear mode at both ends and no iterations. A step
        // that began linear but spent 3 iterations counts as full.
        if (code < 0 || code >= kHistPaths)
        {
            if (wasEdge)
                code = kPathJump;
            else if (wasQuarter)
                code = kPathQuarters;
            else if (spent == 0 && wasLinear && circuit.linear.active)
                code = kPathLinear;
            else
                code = kPathFull;
        }
        // Counted in addition to the full sample below, so waitingFull is a subset of the full
        // steps.
        if (code == kPathFull && wasWaiting)
            e.waitingFull += 1;
        e.samples[code] += 1;
        e.iterations[code] += spent;
        e.nanoseconds[code] += elapsed;
    }
    catch (...)
    {
        // The statistics never fail a step.
    }
}

} // namespace do909::circuit
