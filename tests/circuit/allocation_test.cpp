// Nothing is allocated on the audio thread from the very first step after
// load and the DC solution: the first steps, the first linearisation, a
// rebuild that leaves linear mode and linearising again all reuse storage
// that load sized. The same holds for a copy of a loaded circuit, and for a
// circuit that takes over the stepping history of another.
#include "support/allocation_counter.h"
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/netlist.h"

using test_alloc::allocations;
using test_alloc::counting;

namespace {

using do909::circuit::Circuit;
using do909::circuit::Netlist;

constexpr double kPi = 3.14159265358979323846;

std::string reference (const char* name)
{
    std::ifstream in (std::string (PULVEX_SOURCE_DIR) + "/tests/circuit/reference/" + name + ".cir");
    std::ostringstream s;
    s << in.rdbuf ();
    return s.str ();
}

struct Case
{
    const char* name;
    double rate;
    double amplitude;  // of a 200 Hz sine on every input (0: inputs held at 0)
    double loud;       // the amplitude it grows to once linear mode is on
};

// What a run of steps saw of linear mode.
struct Seen
{
    int linearised = 0;    // steps that ended with a fresh linear model
    int linearSteps = 0;   // steps taken in linear mode
    int rebuilds = 0;      // steps that rebuilt the matrices
    long updates = 0;      // in-place relinearisations within linear steps
    int failed = 0;
};

// Steps until linear mode has been entered, then `after` samples more while
// the drive grows from `amplitude` to `loud`; at most `limit` samples.
Seen run (Circuit& c, const Case& t, int& sample, int limit, int after)
{
    Seen seen;
    int left = after;
    for (int k = 0; k < limit && left > 0; ++k, ++sample)
    {
        const double grown = seen.linearised > 0 ? double (after - left) / after : 0.0;
        const double a = t.amplitude + (t.loud - t.amplitude) * grown;
        for (int i = c.firstInput; i < c.sourceCount; ++i)
            c.sources[static_cast<size_t> (i)] = a * std::sin (2 * kPi * 200 * sample / t.rate);
        const bool dirty = c.dirty;
        const bool was = c.linear.active;
        const auto updates = c.linear.updates;
        seen.failed += c.step () ? 0 : 1;
        seen.rebuilds += dirty && ! c.dirty;
        seen.linearised += c.linear.active && c.linear.steps == 0;
        seen.linearSteps += c.linear.active && c.linear.steps > 0;
        if (was && c.linear.active && c.linear.updates > updates)
            seen.updates += c.linear.updates - updates;
        left -= seen.linearised > 0;
    }
    return seen;
}

// The whole path after load and solveDc, counted: the first steps and the
// first linearisation, a rebuild in linear mode (a control change where the
// circuit has a control, a rate change otherwise), then linear mode again.
void checkPath (Circuit& c, const Case& t)
{
    int sample = 1;
    allocations = 0;
    counting = true;
    const Seen first = run (c, t, sample, 20000, 4000);
    const bool activeBeforeRebuild = c.linear.active;
    if (! c.controls.empty ())
        c.setControl (0, c.controls[0] + 0.125);
    else
        c.setRate (t.rate * 2);
    const Seen second = run (c, t, sample, 40000, 4000);
    counting = false;

    EXPECT_EQ (allocations.load (), 0);
    EXPECT_EQ (first.failed + second.failed, 0);
    EXPECT_GT (first.linearised, 0);
    EXPECT_TRUE (activeBeforeRebuild);
    EXPECT_EQ (second.rebuilds, 1);
    EXPECT_GT (second.linearised, 0);
    EXPECT_GE (second.linearSteps, 50);
    // A growing drive moves the devices out of their windows: in-place
    // relinearisation runs too.
    if (t.loud > 0)
        EXPECT_GT (first.updates + second.updates, 0);
}

const Case kCases[] = {
    { "clipper", 96000, 0.2, 3 },
    { "opamp_inv", 96000, 0, 0 },
    { "crclk", 1e6, 0, 0 },
};

TEST (Allocation, NothingFromTheFirstStepThroughLinearisationAndARebuild)
{
    for (const Case& t : kCases)
    {
        SCOPED_TRACE (t.name);
        const std::string text = reference (t.name);
        ASSERT_FALSE (text.empty ());
        Circuit c (Netlist::parse (text));
        c.name = t.name;
        c.setRate (t.rate);
        ASSERT_TRUE (c.solveDc ());
        checkPath (c, t);
    }
}

TEST (Allocation, NothingInACopyOfALoadedCircuit)
{
    for (const Case& t : kCases)
    {
        SCOPED_TRACE (t.name);
        const std::string text = reference (t.name);
        ASSERT_FALSE (text.empty ());
        Circuit original (Netlist::parse (text));
        original.name = t.name;
        original.setRate (t.rate);
        Circuit c = original;
        ASSERT_TRUE (c.solveDc ());
        checkPath (c, t);
    }
}

TEST (Allocation, NothingInTakingOverAHistoryInLinearMode)
{
    // A loaded circuit with one more (watching) output takes over a circuit in
    // linear mode and steps on: nothing is allocated.
    const Case& t = kCases[0];
    const std::string text = reference (t.name);
    ASSERT_FALSE (text.empty ());
    Circuit c (Netlist::parse (text));
    c.name = t.name;
    c.setRate (t.rate);
    ASSERT_TRUE (c.solveDc ());
    int sample = 1;
    run (c, t, sample, 20000, 100);
    ASSERT_TRUE (c.linear.active);
    Netlist watched = Netlist::parse (text);
    ASSERT_FALSE (watched.outputs.empty ());
    watched.outputs.push_back (watched.outputs[0]);
    watched.outputs.back ().name = "watch";
    Circuit taker (watched);
    taker.setRate (t.rate);
    const int shared = c.outputCount;

    allocations = 0;
    counting = true;
    taker.takeHistory (std::move (c), shared);
    const bool active = taker.linear.active;
    const Seen after = run (taker, t, sample, 2000, 2000);
    counting = false;
    EXPECT_EQ (allocations.load (), 0);
    EXPECT_TRUE (active);
    EXPECT_EQ (after.failed, 0);
    EXPECT_GT (after.linearSteps, 0);
}

} // namespace
