// The circuit solver on a set of fixture circuits: what a step costs by the
// way it is taken, how much of a run is linear, the worst sample of a burst
// of trigger edges, a control change, heap allocations per step, and our
// transient against ngspice's on the same netlist and step.
//
//   Paths/<fixture>        a run with its trigger edges: per path (linear,
//                          full, quarter, edge, flip) the share of steps and
//                          the mean and largest cost; allocations per step
//   Quiet/<fixture>        a linear step of a quiet circuit, with the cost of
//                          a Newton step of the same circuit and their ratio
//                          (also with both as the best of three equal runs)
//   EdgeBurst/<fixture>    the worst single sample of bursts of trigger edges
//   SetControl/<fixture>   one control change: the rebuild and the seven
//                          levels built later on first use
//   VsNgspice/<fixture>    our transient and ngspice's ("Transient analysis
//                          time" of its batch run) at the same step, and the
//                          ratios ours / ngspice and ngspice / ours
//   VoiceVsNgspice/<voice> the same for a voice netlist solved whole, driven
//                          as its ngspice comparison case drives it
//                          (tests/board/spice/<voice>.case: parameters,
//                          controls, inputs, rate and length; its env lines
//                          are not applied); ngspice's deck is written by
//                          "netlist spice" at a largest step of one sample
//
// Per-step costs inside a run are read from a monotonic clock around each
// step, less the clock's own cost measured beforehand.
#include "circuit/circuit.h"
#include "circuit/netlist.h"
#include "circuit/settings.h"
#ifdef PULVEX_NETLIST_TOOL
#include "run_command.h"
#endif

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <new>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// ---- Heap allocations, counted while `counting` is set ----------------------------

namespace {
std::atomic<bool> counting { false };
std::atomic<long> allocations { 0 };
} // namespace

void* operator new (std::size_t size)
{
    if (counting.load (std::memory_order_relaxed))
        allocations.fetch_add (1, std::memory_order_relaxed);
    if (void* p = std::malloc (size != 0 ? size : 1))
        return p;
    throw std::bad_alloc ();
}
void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }

namespace {

using do909::circuit::Circuit;
using do909::circuit::Netlist;
using Clock = std::chrono::steady_clock;

constexpr double kPi = 3.14159265358979323846;

std::string sourceDir ()
{
    std::string file = __FILE__;
    const size_t slash = file.rfind ("/bench/");
    return slash == std::string::npos ? std::string (".") : file.substr (0, slash);
}

std::string readFile (const std::string& path)
{
    std::ifstream in (path);
    std::ostringstream s;
    s << in.rdbuf ();
    return s.str ();
}

// ---- Fixtures ------------------------------------------------------------------------

const char* const kBjt = R"(
.input in
VCC vcc 0 12
VIN src 0 input in
RS src s 1k
C1 s b 10u
R1 vcc b 100k
R2 b 0 22k
RC vcc c 4.7k
RE1 e e2 100
RE2 e2 0 1k
CE e2 0 47u
Q1 c b e qn
C2 c out 1u
RL out 0 10k
.model qn npn is=1e-14 bf=200 br=5 vaf=100
.output out out
)";

// The inverting low-pass with its gain set by a pot (47k at its middle).
const char* const kOpAmp = R"(
.input in
VIN src 0 input in
R1 src m 10k
P1 m out out 94k gain
C1 m out 1n
X1 0 m out opamp 1meg 1e5 13.5 0.5
RL out 0 10k
.control gain 0.5
.output out out
)";

const char* const kClipper = R"(
.input in
VIN src 0 input in
R1 src out 4.7k
C1 out 0 220n
D1 out 0 dsi
D2 0 out dsi
.model dsi d is=2.52n n=1.752
.output out out
)";

// An open-loop op-amp: a comparator that flips twice per period of its input.
const char* const kComparator = R"(
.input in
VIN src 0 input in
X1 src 0 out opamp 1meg 1e5 13.5 0.5
RL out 0 10k
.output out out
)";

// The ngspice decks of the same circuits, without their analysis.
const char* const kBjtSpice = R"(bjt stage
VCC vcc 0 12
VIN src 0 SIN(0 0.01 1000)
RS src s 1k
C1 s b 10u
R1 vcc b 100k
R2 b 0 22k
RC vcc c 4.7k
RE1 e e2 100
RE2 e2 0 1k
CE e2 0 47u
Q1 c b e qn
C2 c out 1u
RL out 0 10k
.model qn npn is=1e-14 bf=200 br=5 vaf=100
)";

const char* const kClipperSpice = R"(diode clipper
VIN src 0 SIN(0 1 200)
R1 src out 4.7k
C1 out 0 220n
D1 out 0 dsi
D2 0 out dsi
.model dsi d is=2.52n n=1.752
)";

struct Fixture
{
    const char* name;
    std::string text;
    double rate;
    double level;      // amplitude of the sine at the input in a run
    double quiet;      // amplitude of the sine of a quiet stretch
    double frequency;  // of the sine
    double jump;       // how far a trigger edge raises the input
    int samples;       // of a run
    int edgeEvery;     // samples between rising trigger edges in a run
    std::string spice; // the ngspice deck without its analysis, or empty
    bool clock = false;  // the crash clock: trigger and run lines instead of a sine

    // The drive at sample n: a sine of the given amplitude, raised when up.
    void drive (Circuit& c, int n, double amplitude, bool up = false) const
    {
        if (clock)
        {
            c.sources[static_cast<size_t> (c.firstInput)] = up ? 0.0 : 5.0;  // the trigger line, low while "up"
            c.sources[static_cast<size_t> (c.firstInput + 1)] = 5.0;        // the run line
            return;
        }
        c.sources[static_cast<size_t> (c.firstInput)] = (up ? jump : 0.0) + amplitude * std::sin (2 * kPi * frequency * n / rate);
    }
};

// A trigger edge as the voice board marks it.
void markEdge (Circuit& c)
{
    c.edge = true;
    c.quarterSteps = std::max (c.quarterSteps, 8);
    c.edgeSteps = std::max (c.edgeSteps, 8);
}

std::string crclkSpice ()
{
    // The reference deck with its analysis and tolerances taken out.
    std::istringstream in (readFile (sourceDir () + "/tests/circuit/reference/crclk.sp"));
    std::string out, line;
    bool control = false;
    while (std::getline (in, line))
    {
        if (line.rfind (".control", 0) == 0)
            control = true;
        const bool skip = control || line.rfind (".tran", 0) == 0 || line.rfind (".end", 0) == 0
                          || line.rfind (".options method", 0) == 0;
        if (line.rfind (".endc", 0) == 0)
            control = false;
        if (! skip)
            out += line + "\n";
    }
    return out;
}

const std::vector<Fixture>& fixtures ()
{
    static const std::vector<Fixture> all = [] {
        std::vector<Fixture> f;
        f.push_back ({ "bjt", kBjt, 96000, 0.01, 1e-4, 1000, 0.05, 96000, 4800, kBjtSpice });
        f.push_back ({ "opamp", kOpAmp, 96000, 0.2, 2e-3, 1000, 0.5, 96000, 4800, "" });
        Fixture clock { "crclk", readFile (sourceDir () + "/tests/circuit/reference/crclk.cir"), 1e8, 0, 0, 0, 0, 100000, 20000,
                        crclkSpice () };
        clock.clock = true;
        f.push_back (clock);
        f.push_back ({ "clipper", kClipper, 96000, 1.0, 0.01, 200, 0.5, 96000, 4800, kClipperSpice });
        f.push_back ({ "comparator", kComparator, 96000, 1.0, 1.0, 1000, 0.5, 96000, 4800, "" });
        return f;
    }();
    return all;
}

// A fixture's circuit at its DC point with its drive at sample 0.
Circuit settled (const Fixture& f)
{
    Circuit c (Netlist::parse (f.text));
    c.name = f.name;
    c.setRate (f.rate);
    f.drive (c, 0, f.level);
    if (! c.solveDc ())
        std::fprintf (stderr, "%s: no DC point\n", f.name);
    return c;
}

// The cost of reading the clock twice, the median of many tries (ns).
double clockCost ()
{
    static const double cost = [] {
        std::vector<double> t;
        for (int k = 0; k < 20001; ++k)
        {
            const auto a = Clock::now ();
            const auto b = Clock::now ();
            t.push_back (std::chrono::duration<double, std::nano> (b - a).count ());
        }
        std::nth_element (t.begin (), t.begin () + 10000, t.end ());
        return t[10000];
    }();
    return cost;
}

// ---- Per-path costs of a run ---------------------------------------------------------

enum Path { kLinear, kFull, kQuarter, kEdge, kFlip, kPaths };
const char* const kPathNames[kPaths] = { "linear", "full", "quarter", "edge", "flip" };

struct PathStats
{
    long steps[kPaths] = {};
    double total[kPaths] = {};
    double worst[kPaths] = {};
};

// One run of a fixture: its input raised and lowered by a trigger edge every
// edgeEvery / 2 samples, each step classified and timed.
void runPaths (const Fixture& f, Circuit& c, PathStats& s)
{
    const double overhead = clockCost ();
    for (int n = 1; n <= f.samples; ++n)
    {
        // Raised for the first half of each period, lowered for the second.
        const int phase = n % f.edgeEvery;
        f.drive (c, n, f.level, phase < f.edgeEvery / 2);
        if (phase == 0 || phase == f.edgeEvery / 2)
            markEdge (c);

        const bool wasLinear = c.linear.active;
        const bool wasEdge = c.edge;
        const bool wasQuarter = c.quarterSteps > 0 || c.edgeSteps > 0;
        const int64_t iterations = c.newtonIterations;
        const auto t0 = Clock::now ();
        c.step ();
        const auto t1 = Clock::now ();
        const double ns = std::max (0.0, std::chrono::duration<double, std::nano> (t1 - t0).count () - overhead);
        Path p = kFull;
        if (wasEdge)
            p = kEdge;
        else if (wasQuarter)
            p = kQuarter;
        else if (c.flipHandled)
            p = kFlip;
        else if (wasLinear && c.linear.active && c.newtonIterations == iterations)
            p = kLinear;
        s.steps[p] += 1;
        s.total[p] += ns;
        s.worst[p] = std::max (s.worst[p], ns);
    }
}

void Paths (benchmark::State& state)
{
    const Fixture& f = fixtures ()[static_cast<size_t> (state.range (0))];
    PathStats s;
    long allocated = 0, steps = 0;
    for (auto _ : state)
    {
        Circuit c = settled (f);
        PathStats warm;
        runPaths (f, c, warm);  // every level built, every buffer sized
        s = PathStats ();
        allocations = 0;
        counting = true;
        runPaths (f, c, s);
        counting = false;
        allocated += allocations.load ();
        steps += f.samples;
    }
    long total = 0;
    for (long n : s.steps)
        total += n;
    std::printf ("%-11s %7ld steps, %5.1f %% linear, %.3g allocations per step\n", f.name, total,
                 100.0 * s.steps[kLinear] / std::max (1L, total), static_cast<double> (allocated) / std::max (1L, steps));
    for (int p = 0; p < kPaths; ++p)
        if (s.steps[p] > 0)
            std::printf ("    %-8s %7ld steps (%5.1f %%)  mean %9.0f ns  largest %10.0f ns\n", kPathNames[p], s.steps[p],
                         100.0 * s.steps[p] / total, s.total[p] / s.steps[p], s.worst[p]);
    state.counters["linear_share"] = static_cast<double> (s.steps[kLinear]) / std::max (1L, total);
    state.counters["allocs_per_step"] = static_cast<double> (allocated) / std::max (1L, steps);
    for (int p = 0; p < kPaths; ++p)
        if (s.steps[p] > 0)
            state.counters[std::string (kPathNames[p]) + "_ns"] = s.total[p] / s.steps[p];
}

// ---- A quiet circuit: linear step against Newton step ----------------------------------

// The quiet drive of a fixture, one value per sample of a second.
std::vector<double> quietInputs (const Fixture& f)
{
    std::vector<double> x (static_cast<size_t> (f.rate));
    for (size_t n = 0; n < x.size (); ++n)
        x[n] = f.quiet * std::sin (2 * kPi * f.frequency * static_cast<double> (n) / f.rate);
    return x;
}

// Steps through a table of input values, wrapping round without a division.
struct Cursor
{
    const std::vector<double>& x;
    size_t at = 0;
    double next ()
    {
        const double v = x[at];
        if (++at == x.size ())
            at = 0;
        return v;
    }
};

// The mean cost of a Newton step of the fixture's circuit on its quiet
// drive, linear mode held off: the best of three runs.
double newtonStepCost (const Fixture& f, const std::vector<double>& x, int samples)
{
    Circuit c = settled (f);
    double& input = c.sources[static_cast<size_t> (c.firstInput)];
    Cursor cursor { x };
    c.linear.wait = 1 << 30;
    for (int n = 1; n <= 2000; ++n)
    {
        input = cursor.next ();
        c.step ();
    }
    double best = 1e30;
    for (int run = 0; run < 3; ++run)
    {
        const auto t0 = Clock::now ();
        for (int n = 0; n < samples; ++n)
        {
            input = cursor.next ();
            c.step ();
            benchmark::DoNotOptimize (c.outputs.data ());
        }
        const auto t1 = Clock::now ();
        best = std::min (best, std::chrono::duration<double, std::nano> (t1 - t0).count () / samples);
    }
    return best;
}

void Quiet (benchmark::State& state)
{
    const Fixture& f = fixtures ()[static_cast<size_t> (state.range (0))];
    const std::vector<double> x = quietInputs (f);
    Circuit c = settled (f);
    double& input = c.sources[static_cast<size_t> (c.firstInput)];
    Cursor cursor { x };
    for (int n = 1; ! c.linear.active && n < 100000; ++n)
    {
        input = cursor.next ();
        c.step ();
    }
    if (! c.linear.active)
    {
        state.SkipWithError ("never linear");
        return;
    }
    long linear = 0, steps = 0;
    const auto t0 = Clock::now ();
    for (auto _ : state)
    {
        input = cursor.next ();
        c.step ();
        benchmark::DoNotOptimize (c.outputs.data ());
        linear += c.linear.active;
        steps += 1;
    }
    const double linearNs = std::chrono::duration<double, std::nano> (Clock::now () - t0).count () / std::max (1L, steps);
    // The same figure taken the way the Newton step's is: the best of three
    // runs of equal length, so that the ratio compares like with like.
    double linearBest = 1e30;
    bool allLinear = true;
    for (int run = 0; run < 3; ++run)
    {
        const auto r0 = Clock::now ();
        for (int n = 0; n < 200000; ++n)
        {
            input = cursor.next ();
            c.step ();
            benchmark::DoNotOptimize (c.outputs.data ());
            allLinear &= c.linear.active;
        }
        linearBest = std::min (linearBest, std::chrono::duration<double, std::nano> (Clock::now () - r0).count () / 200000);
    }
    if (! allLinear)
        linearBest = 0;  // not all of those steps were linear: no figure
    const double newton = newtonStepCost (f, x, 200000);
    state.counters["linear_share"] = static_cast<double> (linear) / std::max (1L, steps);
    state.counters["linear_ns"] = linearNs;
    state.counters["newton_ns"] = newton;
    state.counters["linear_per_newton"] = linearNs / newton;
    state.counters["best_linear_ns"] = linearBest;
    state.counters["best_linear_per_newton"] = linearBest / newton;
}

// ---- Bursts of trigger edges -----------------------------------------------------------

void EdgeBurst (benchmark::State& state)
{
    const Fixture& f = fixtures ()[static_cast<size_t> (state.range (0))];
    const double overhead = clockCost ();
    std::vector<double> burstWorst;
    double worst = 0;
    for (auto _ : state)
    {
        Circuit c = settled (f);
        int n = 1;
        for (int burst = 0; burst < 40; ++burst)
        {
            // Quiet for a while (linear mode, where the circuit allows it) ...
            for (int k = 0; k < 2000; ++k)
            {
                f.drive (c, n++, f.level);
                c.step ();
            }
            // ... then 16 trigger edges three samples apart, rising and falling.
            double w = 0;
            for (int k = 0; k < 48; ++k)
            {
                f.drive (c, n, f.level, (k / 3) % 2 == 0);
                if (k % 3 == 0)
                    markEdge (c);
                const auto t0 = Clock::now ();
                c.step ();
                const auto t1 = Clock::now ();
                ++n;
                w = std::max (w, std::chrono::duration<double, std::nano> (t1 - t0).count () - overhead);
            }
            if (burst > 0)  // the first burst builds the levels
            {
                burstWorst.push_back (w);
                worst = std::max (worst, w);
            }
        }
    }
    std::sort (burstWorst.begin (), burstWorst.end ());
    state.counters["worst_sample_ns"] = worst;
    state.counters["median_burst_worst_ns"] = burstWorst.empty () ? 0.0 : burstWorst[burstWorst.size () / 2];
}

// ---- A control change ------------------------------------------------------------------

void SetControl (benchmark::State& state)
{
    const Fixture& f = fixtures ()[static_cast<size_t> (state.range (0))];
    Circuit c = settled (f);
    if (c.controls.empty ())
    {
        state.SkipWithError ("no control");
        return;
    }
    for (int n = 1; n < 100; ++n)
    {
        f.drive (c, n, f.level);
        c.step ();
    }
    bool flip = false;
    for (auto _ : state)
    {
        flip = ! flip;
        c.setControl (0, flip ? 0.55 : 0.5);
        c.build ();
        for (int rule = 0; rule < 2; ++rule)
            for (int depth = 0; depth < 4; ++depth)
                if (rule != 0 || depth != 0)
                    c.buildLevel (c.levels[static_cast<size_t> (rule)][static_cast<size_t> (depth)], rule == 1);
        benchmark::DoNotOptimize (c.levels[1][3].outMap.data.data ());
    }
}

// ---- Against ngspice -------------------------------------------------------------------

// Runs ngspice in batch mode on deck (written to a file of its own) without a
// shell and returns its "Transient analysis time" in seconds, or -1.
double ngspiceSeconds (const std::string& deck, std::string& error)
{
    char dir[] = "/tmp/circuit_bench.XXXXXX";
    if (mkdtemp (dir) == nullptr)
    {
        error = "no temporary directory";
        return -1;
    }
    const std::string deckPath = std::string (dir) + "/deck.sp";
    const std::string outPath = std::string (dir) + "/out.txt";
    {
        std::ofstream out (deckPath);
        out << deck;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, outPath.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp (*e, "LC_", 3) != 0 && std::strncmp (*e, "LANG=", 5) != 0)
            env.emplace_back (*e);
    env.emplace_back ("LC_ALL=C");
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back (e.data ());
    envp.push_back (nullptr);
    std::string a0 = "ngspice", a1 = "-b", a2 = deckPath;
    char* argv[] = { a0.data (), a1.data (), a2.data (), nullptr };
    pid_t pid = 0;
    const int spawned = posix_spawnp (&pid, "ngspice", &actions, nullptr, argv, envp.data ());
    posix_spawn_file_actions_destroy (&actions);
    double seconds = -1;
    if (spawned != 0)
        error = "ngspice could not be started";
    else
    {
        int status = 0;
        waitpid (pid, &status, 0);
        const std::string text = readFile (outPath);
        const size_t at = text.find ("Transient analysis time = ");
        if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
            error = "ngspice failed";
        else if (at == std::string::npos)
            error = "ngspice printed no transient analysis time";
        else
            seconds = std::atof (text.c_str () + at + std::strlen ("Transient analysis time = "));
    }
    std::remove (outPath.c_str ());
    std::remove (deckPath.c_str ());
    rmdir (dir);
    return seconds;
}

// The counters of a comparison with ngspice: both times and their ratios.
void reportVsNgspice (benchmark::State& state, double ours, double ngspice)
{
    state.counters["ours_ms"] = ours * 1e3;
    state.counters["ngspice_ms"] = ngspice * 1e3;
    state.counters["ours_per_ngspice"] = ngspice > 0 ? ours / ngspice : 0.0;
    state.counters["ngspice_per_ours"] = ours > 0 ? ngspice / ours : 0.0;
}

void VsNgspice (benchmark::State& state)
{
    const Fixture& f = fixtures ()[static_cast<size_t> (state.range (0))];
    if (f.spice.empty ())
    {
        state.SkipWithError ("no ngspice deck");
        return;
    }
    const double h = 1 / f.rate;
    const int samples = f.samples;
    char analysis[256];
    std::snprintf (analysis, sizeof analysis,
                   ".options temp=26.991517011314954 tnom=26.991517011314954 method=trap\n"
                   ".tran %.17g %.17g 0 %.17g\n.control\nrun\nrusage all\nquit 0\n.endc\n.end\n",
                   h, samples * h, h);
    double ngspice = 0, ours = 0;
    for (auto _ : state)
    {
        std::string error;
        ngspice = ngspiceSeconds (f.spice + analysis, error);
        if (ngspice < 0)
        {
            state.SkipWithError (error.c_str ());
            return;
        }
        // Ours: the DC point and the same number of steps, best of three.
        ours = 1e30;
        for (int k = 0; k < 3; ++k)
        {
            const auto t0 = Clock::now ();
            Circuit c = settled (f);
            for (int n = 1; n <= samples; ++n)
            {
                f.drive (c, n, f.level);
                c.step ();
            }
            benchmark::DoNotOptimize (c.outputs.data ());
            ours = std::min (ours, std::chrono::duration<double> (Clock::now () - t0).count ());
        }
    }
    reportVsNgspice (state, ours, ngspice);
}

#ifdef PULVEX_NETLIST_TOOL
// ---- Whole voice netlists against ngspice ---------------------------------------------

// A voice's comparison case: the drive of its transient.
struct VoiceCase
{
    std::string netlist;
    std::map<std::string, double> params;
    std::vector<std::pair<std::string, double>> controls;
    std::vector<std::pair<std::string, std::string>> inputs;
    double rate = 96000;
    int samples = 0;
};

std::string trim (const std::string& t)
{
    const size_t a = t.find_first_not_of (" \t\r");
    const size_t b = t.find_last_not_of (" \t\r");
    return a == std::string::npos ? std::string () : t.substr (a, b - a + 1);
}

bool readCase (const std::string& path, VoiceCase& c)
{
    std::istringstream in (readFile (path));
    std::string line;
    while (std::getline (in, line))
    {
        line = trim (line.substr (0, line.find ('#')));
        const size_t eq = line.find ('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = trim (line.substr (0, eq)), value = trim (line.substr (eq + 1));
        const size_t inner = value.find ('=');
        const std::string name = trim (value.substr (0, inner));
        const std::string rest = inner == std::string::npos ? std::string () : trim (value.substr (inner + 1));
        if (key == "netlist")
            c.netlist = value;
        else if (key == "param")
            c.params[name] = std::atof (rest.c_str ());
        else if (key == "control")
            c.controls.emplace_back (name, std::atof (rest.c_str ()));
        else if (key == "input")
            c.inputs.emplace_back (name, rest);
        else if (key == "rate")
            c.rate = std::atof (value.c_str ());
        else if (key == "samples")
            c.samples = std::atoi (value.c_str ());
    }
    return ! c.netlist.empty () && c.samples > 0 && c.rate > 0;
}

// Runs a program with its arguments, its output discarded; true when it exited with 0.
bool runQuietly (std::vector<std::string> args)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back (a.data ());
    argv.push_back (nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data (), environ);
    posix_spawn_file_actions_destroy (&actions);
    int status = 0;
    return spawned == 0 && waitpid (pid, &status, 0) == pid && WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

// The deck "netlist spice" writes, with its operating-point listing and data file
// taken out and ngspice's timing report put in.
std::string voiceDeck (const VoiceCase& vc, const std::string& text, std::string& error)
{
    char dir[] = "/tmp/circuit_bench_voice.XXXXXX";
    if (mkdtemp (dir) == nullptr)
    {
        error = "no temporary directory";
        return {};
    }
    const std::string cir = std::string (dir) + "/voice.cir", deck = std::string (dir) + "/voice.sp";
    {
        std::ofstream out (cir);
        out << text;
    }
    char number[64];
    std::vector<std::string> args { PULVEX_NETLIST_TOOL, "spice", cir };
    for (const auto& [name, value] : vc.params)
    {
        std::snprintf (number, sizeof number, "%.17g", value);
        args.insert (args.end (), { "--param", name + "=" + number });
    }
    for (const auto& [name, value] : vc.controls)
    {
        std::snprintf (number, sizeof number, "%.17g", value);
        args.insert (args.end (), { "--control", name + "=" + number });
    }
    for (const auto& [name, spec] : vc.inputs)
        args.insert (args.end (), { "--input", name + "=" + spec });
    std::snprintf (number, sizeof number, "%.17g", vc.rate);
    args.insert (args.end (), { "--rate", number, "--samples", std::to_string (vc.samples) });
    std::snprintf (number, sizeof number, "%.17g", 1 / vc.rate);
    args.insert (args.end (), { "--maxstep", number, "--options", "method=trap", "--out", deck });
    std::string out;
    if (! runQuietly (args))
        error = "netlist spice failed";
    else
    {
        std::istringstream in (readFile (deck));
        std::string line;
        while (std::getline (in, line))
        {
            if (line == "op" || line == "print all" || line.rfind ("wrdata", 0) == 0)
                continue;
            if (line == "quit 0")
                out += "rusage all\n";
            out += line + "\n";
        }
    }
    std::remove (cir.c_str ());
    std::remove (deck.c_str ());
    rmdir (dir);
    return out;
}

void VoiceVsNgspice (benchmark::State& state, const std::string& voice)
{
    VoiceCase vc;
    if (! readCase (sourceDir () + "/tests/board/spice/" + voice + ".case", vc))
    {
        state.SkipWithError ("no comparison case");
        return;
    }
    const std::string text = readFile (sourceDir () + "/machine/board/netlists/models.cir") + "\n"
                             + readFile (sourceDir () + "/machine/board/netlists/" + vc.netlist + ".cir");
    const Netlist netlist = Netlist::parse (text, vc.params);
    std::vector<std::pair<int, netlist_tool::Waveform>> drives;
    for (const auto& [name, spec] : vc.inputs)
        drives.emplace_back (netlist.input (name), netlist_tool::parseWaveform (spec));
    double ngspice = 0, ours = 1e30;
    for (auto _ : state)
    {
        std::string error;
        const std::string deck = voiceDeck (vc, text, error);
        ngspice = deck.empty () ? -1 : ngspiceSeconds (deck, error);
        if (ngspice < 0)
        {
            state.SkipWithError (error.c_str ());
            return;
        }
        // Ours: the DC point and the same number of steps, best of three.
        for (int k = 0; k < 3; ++k)
        {
            const auto t0 = Clock::now ();
            Circuit c (netlist);
            c.setRate (vc.rate);
            for (const auto& [name, value] : vc.controls)
                c.setControl (netlist.control (name), value);
            auto drive = [&] (long long n) {
                for (const auto& [input, wave] : drives)
                    if (input >= 0)
                        c.sources[static_cast<size_t> (c.firstInput + input)] = wave.at (double (n) / vc.rate, n);
            };
            drive (0);
            c.solveDc ();
            for (int n = 1; n <= vc.samples; ++n)
            {
                drive (n);
                c.step ();
            }
            benchmark::DoNotOptimize (c.outputs.data ());
            ours = std::min (ours, std::chrono::duration<double> (Clock::now () - t0).count ());
        }
    }
    reportVsNgspice (state, ours, ngspice);
}
#endif

// Names the runs after the fixtures.
struct Registration
{
    Registration ()
    {
        for (size_t k = 0; k < fixtures ().size (); ++k)
        {
            const std::string name = fixtures ()[k].name;
            const auto arg = static_cast<int64_t> (k);
            benchmark::RegisterBenchmark (("Paths/" + name).c_str (), Paths)->Arg (arg)->Iterations (1)->Unit (benchmark::kMillisecond);
            if (name != "crclk" && name != "comparator")
                benchmark::RegisterBenchmark (("Quiet/" + name).c_str (), Quiet)->Arg (arg)->Unit (benchmark::kNanosecond);
            benchmark::RegisterBenchmark (("EdgeBurst/" + name).c_str (), EdgeBurst)->Arg (arg)->Iterations (1)->Unit (benchmark::kMillisecond);
            if (name == "crclk" || name == "opamp")
                benchmark::RegisterBenchmark (("SetControl/" + name).c_str (), SetControl)->Arg (arg)->Unit (benchmark::kMicrosecond);
            if (! fixtures ()[k].spice.empty ())
                benchmark::RegisterBenchmark (("VsNgspice/" + name).c_str (), VsNgspice)->Arg (arg)->Iterations (1)->Unit (benchmark::kMillisecond);
        }
#ifdef PULVEX_NETLIST_TOOL
        for (const char* voice : { "bd", "sd", "lt", "mt", "ht", "rs", "hc", "hh", "cr", "rd", "tomnoise", "mix" })
            benchmark::RegisterBenchmark (("VoiceVsNgspice/" + std::string (voice)).c_str (),
                                          [v = std::string (voice)] (benchmark::State& s) { VoiceVsNgspice (s, v); })
                ->Iterations (1)
                ->Unit (benchmark::kMillisecond);
#endif
    }
} registration;

} // namespace
