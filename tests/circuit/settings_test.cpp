// The DO909_ tunables and the DO909_HIST step statistics.
//
// The tunables are read once at start-up, so the cases that need variables
// set run as processes of their own (tests/CMakeLists.txt gives each its
// environment and PULVEX_ENV_CASE); in the ordinary run they skip.
#include "circuit/circuit.h"
#include "circuit/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace dc = do909::circuit;
using dc::Circuit;

namespace {

// PULVEX_ENV_CASE may be unset, and a std::string must not be built from null, so the pointer is
// tested before the comparison.
bool envCase (const char* name)
{
    const char* value = std::getenv ("PULVEX_ENV_CASE");
    return value != nullptr && std::string (value) == name;
}

// Records one step of c as step control would: a guard around its body.
void recordStep (const Circuit& c, int path = -1, Circuit* mutate = nullptr, int64_t iterations = 0,
                 bool linearAfter = false)
{
    // The guard needs a name: an unnamed temporary would end on this line, before the changes
    // below. As it stands, it is built on the state before the step and destroyed on the state
    // after. The callers pass -1 to leave the path to be worked out from the circuit.
    dc::HistGuard guard (c, &path);
    if (mutate != nullptr)
    {
        mutate->newtonIterations += iterations;
        mutate->linear.active = linearAfter;
    }
}

std::string report ()
{
    std::FILE* f = std::tmpfile ();
    dc::histReport (f);
    std::string text;
    // Going from writing to reading on one stream needs a repositioning in between, and the text
    // has to be read from its start.
    std::rewind (f);
    char buffer[512];
    size_t n;
    while ((n = std::fread (buffer, 1, sizeof buffer, f)) > 0)
        text.append (buffer, n);
    std::fclose (f);
    return text;
}

} // namespace

TEST (Settings, DefaultsWithoutVariables)
{
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // Even a DO909_ variable set to an empty text skips the case.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string (*e).rfind ("DO909_", 0) == 0)
            GTEST_SKIP () << "a DO909_ variable is set: " << *e;
    EXPECT_EQ (dc::kLinWindow, 0.002);
    EXPECT_EQ (dc::kLinTolerance, 1e-4);
    EXPECT_FALSE (dc::kLinOff);
    EXPECT_TRUE (dc::kMosWindows);
    EXPECT_TRUE (dc::kSlewWindows);
    EXPECT_TRUE (dc::kRowsStale);
    EXPECT_FALSE (dc::kCheckJac);
    EXPECT_EQ (dc::kTrace, -1);
    EXPECT_FALSE (dc::kFailDebug || dc::kLinDebug || dc::kNoJump || dc::kNoFetLim || dc::kDcDebug || dc::kNoFlips
                  || dc::kNoAhead);
    EXPECT_FALSE (dc::kFlipFixed);
    EXPECT_EQ (dc::kAheadZone, 1);
    EXPECT_EQ (dc::kFlipSteps, 16);
    EXPECT_EQ (dc::kTrialIterations, 8);
    EXPECT_EQ (dc::kLinPays, 16);
    EXPECT_TRUE (dc::kRelin);
    EXPECT_EQ (dc::kRelinRefresh, 256);
    EXPECT_EQ (dc::kPlainPorts, 6);
    EXPECT_EQ (dc::kChordRatio, 0.1);
    EXPECT_FALSE (dc::kHist);
    EXPECT_EQ (Circuit::defaultTolerance (), 1e-5);
}

TEST (Settings, GuardDoesNothingWithoutHist)
{
    if (dc::kHist)
        GTEST_SKIP () << "DO909_HIST is set";
    Circuit c;
    c.name = "quiet";
    recordStep (c);
    // count looks the name up without creating an entry, so the check cannot cause what it tests
    // for.
    EXPECT_EQ (dc::histTable ().count ("quiet"), 0u);
}

TEST (SettingsEnv, VariablesAreReadAsTheirTypes)
{
    if (! envCase ("hist"))
        GTEST_SKIP () << "runs with its own environment";
    EXPECT_EQ (dc::kLinWindow, 0.01);
    EXPECT_FALSE (dc::kMosWindows); // set to an empty text
    EXPECT_TRUE (dc::kSlewWindows);
    EXPECT_EQ (dc::kFlipSteps, 0);  // "x" is no number
    // The value is beyond 32 bits (the largest signed one is 2147483647), so it shows that the
    // text is read as a 64-bit integer.
    EXPECT_EQ (dc::kLinPays, int64_t { 123456789012 });
    EXPECT_EQ (dc::kTrace, 3);
    EXPECT_TRUE (dc::kHist);
    EXPECT_EQ (Circuit::defaultTolerance (), 1e-6);
    // The default has already been asked for above. Changing the variable now must affect neither
    // a later call nor a newly constructed circuit.
    setenv ("DO909_TOL", "1", 1);
    EXPECT_EQ (Circuit::defaultTolerance (), 1e-6);
    EXPECT_EQ (Circuit ().tolerance, 1e-6);
}

TEST (SettingsEnv, ToleranceThatIsNoNumberIsZero)
{
    if (! envCase ("tolerance"))
        GTEST_SKIP () << "runs with its own environment";
    // Text that is no number gives 0 and does not fall back to the built-in 1e-5.
    EXPECT_EQ (Circuit::defaultTolerance (), 0);
}

TEST (SettingsEnv, StepsAreClassifiedByTheirStart)
{
    if (! envCase ("hist"))
        GTEST_SKIP () << "runs with its own environment";
    Circuit c (dc::Netlist::parse ("V1 a 0 input in\nR1 a b 1k\nC1 b 0 1n\n.output out b\n"));
    c.name = "classify";

    // No step is really taken in this test, so nothing counts these requests down: each flag stays
    // as set until a line here or recordStep changes it.
    c.edge = true;
    c.quarterSteps = 3;
    recordStep (c);                      // jump, even with quarters pending
    c.edge = false;
    recordStep (c);                      // quarters
    c.quarterSteps = 0;
    c.edgeSteps = 2;
    recordStep (c, 5);                   // a code set by the step wins: flip redo
    c.edgeSteps = 0;
    c.linear.active = true;
    recordStep (c, -1, &c, 0, true);     // linear: no iteration, linear before and after
    recordStep (c, -1, &c, 0, false);    // linear mode ended: full
    // The record before left linear mode off, so it is switched on again to make the iteration
    // count the only thing that rules out the linear path.
    c.linear.active = true;
    recordStep (c, -1, &c, 3, true);     // iterations counted: full
    c.linear.active = false;
    c.linear.wait = 2;
    recordStep (c, -1, &c, 2, false);    // full while waiting to linearise
    recordStep (c, 2, &c, 4, false);     // full failed is not "waiting"

    const dc::HistEntry e = dc::histTable ().at ("classify");
    EXPECT_EQ (e.samples[dc::kPathJump], 1);
    EXPECT_EQ (e.samples[dc::kPathQuarters], 1);
    EXPECT_EQ (e.samples[dc::kPathFlipRedo], 1);
    EXPECT_EQ (e.samples[dc::kPathLinear], 1);
    // The three are the step that ended linear mode, the one with 3 iterations and the waiting
    // one, so the iterations below add up to 0 + 3 + 2 = 5. The failed step keeps its 4 apart.
    EXPECT_EQ (e.samples[dc::kPathFull], 3);
    EXPECT_EQ (e.samples[dc::kPathFullFailed], 1);
    EXPECT_EQ (e.iterations[dc::kPathFull], 5);
    EXPECT_EQ (e.iterations[dc::kPathFullFailed], 4);
    EXPECT_EQ (e.waitingFull, 1);
    // A guard around so little work may measure no time at all, so zero is allowed.
    EXPECT_GE (e.nanoseconds[dc::kPathFull], 0);
    EXPECT_EQ (e.n, c.nodalSize);
    EXPECT_EQ (e.x, 1);
    EXPECT_EQ (e.p, 0);
    EXPECT_EQ (e.u, 1);
    EXPECT_EQ (e.y, 1);
}

TEST (SettingsEnv, NamesShareEntriesAcrossCircuitsAndThreads)
{
    if (! envCase ("hist"))
        GTEST_SKIP () << "runs with its own environment";
    Circuit a, b, unnamed;
    a.name = b.name = "shared";
    recordStep (a);
    recordStep (b);
    recordStep (unnamed);
    EXPECT_EQ (dc::histOf ("").samples[dc::kPathFull], 1); // the thread's scratch entry

    // Four threads stepping circuits of one name at once, each recording
    // into its own table, merged when they end.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([] {
            // Each thread steps a circuit of its own; the threads have only the name in common.
            Circuit c;
            c.name = "shared";
            for (int k = 0; k < 5000; ++k)
                recordStep (c);
            dc::histOf ("shared").exits["port high"] += 1;
        });
    // The joins must come before the table is read, because a thread's counts are merged only when
    // it ends.
    for (auto& t : threads)
        t.join ();

    const auto table = dc::histTable ();
    EXPECT_EQ (table.count (""), 0u);
    const dc::HistEntry& e = table.at ("shared");
    // Two samples come from this thread, which is still running, and 4 * 5000 from the others:
    // 20002 in all.
    EXPECT_EQ (e.samples[dc::kPathFull], 2 + 4 * 5000);
    EXPECT_EQ (e.exits.at ("port high"), 4);
}

TEST (SettingsEnv, ReportFormat)
{
    if (! envCase ("hist"))
        GTEST_SKIP () << "runs with its own environment";
    dc::HistEntry& e = dc::histOf ("fmt:one");
    e.samples[dc::kPathLinear] = 3;
    e.samples[dc::kPathFlipAhead] = 1;
    e.iterations[dc::kPathFlipAhead] = 5000000000; // past 32 bits
    e.nanoseconds[dc::kPathLinear] = 300;
    e.nanoseconds[dc::kPathFlipAhead] = 2.5e6;
    e.waitingFull = 2;
    e.exits["NPN#3.1 high"] = 7;
    e.noLinear["lu"] = 1;
    e.relinearised["(linearize)"] = 9;
    e.n = 5;
    e.x = 2;
    e.p = 3;
    e.u = 1;
    e.y = 1;
    // Asking for the entry is enough to create it. Made second but expected first, it shows that
    // the report is ordered by name, and with no samples its mean must print as 0.00.
    dc::histOf ("fmt:a-first");

    const std::string text = report ();
    // For fmt:one, 3 + 1 samples share 5000000000 iterations, which gives 1250000000.00 each. The
    // linear path's 300 ns over 3 samples are 100 ns each and round to 0.0 ms. Paths without
    // samples get no line, though the waiting count is still printed.
    const std::string expected = "fmt:a-first         0 samples        0 its (0.00/sample) 0.0 ms  [n 0 x 0 p 0 u 0 y 0]\n"
                                 "fmt:one             4 samples 5000000000 its (1250000000.00/sample) 2.5 ms  [n 5 x 2 p 3 u 1 y 1]\n"
                                 "    linear              3 samples        0 its (0.00)      0.0 ms    100 ns/sample\n"
                                 "    flip ahead          1 samples 5000000000 its (5000000000.00)      2.5 ms 2500000 ns/sample\n"
                                 "    full while waiting to linearise: 2\n"
                                 "    exit NPN#3.1 high                   7\n"
                                 "    no linear: lu                        1\n"
                                 "    relinearised (linearize)             9\n";
    const size_t at = text.find ("fmt:a-first");
    ASSERT_NE (at, std::string::npos) << text;
    // Other tests in the same process may have left entries before or after these, so only the
    // stretch of the expected length is compared.
    EXPECT_EQ (text.substr (at, expected.size ()), expected);
}

TEST (SettingsEnv, ReportAtExit)
{
    if (! envCase ("exit"))
        GTEST_SKIP () << "runs with its own environment";
    Circuit c;
    c.name = "at-exit";
    // The circuit is destroyed when the test returns, so a report at exit has to come from what
    // was recorded under its name.
    for (int k = 0; k < 3; ++k)
        recordStep (c);
    // The report on standard error is checked by the test's pass pattern.
}
