// Linear mode under its DO909_ switches, each case a process of its own (the
// variables are read at start-up; tests/CMakeLists.txt gives each case its
// environment and PULVEX_ENV_CASE, and in the ordinary run they skip):
//
//   reference    DO909_NOLINEAR: the scenarios below stepped by Newton alone,
//                written to files;
//   compare      the same scenarios in linear mode with DO909_LINVERIFY set
//                for every circuit: they enter and leave linear mode, agree
//                with the reference within a bound tied to DO909_LINTOL, and
//                the verification reports nothing beyond steps on a window's
//                edge;
//   compare-tight  the same at a tenth of the tolerance, where the linear
//                error dominates;
//   norelin, nostalerows, relinrefresh, lindebug, hist, verify: one switch each.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "circuit/settings.h"
#include "support/linear_fixtures.h"

namespace {

using do909::circuit::Circuit;
namespace dc = do909::circuit;

bool envCase (const char* name)
{
    const char* value = std::getenv ("PULVEX_ENV_CASE");
    return value != nullptr && std::string (value) == name;
}

#define ENV_CASE(name)                                                 \
    if (! envCase (name))                                              \
    GTEST_SKIP () << "runs as its own process (PULVEX_ENV_CASE=" name ")"

struct Scenario
{
    const char* name;
    const char* text;
    int samples;
    std::function<double (int)> input;
    // The largest output difference from the Newton reference allowed, in
    // units of DO909_LINTOL (see kScenarios).
    double bound;
    bool leaves;  // linear mode ends at least once
    bool scales;  // the linear error dominates: checked again at a tenth of DO909_LINTOL
};

constexpr double kRate = 96000;

double burst (int n, int from, int to, double quiet, double loud, double frequency)
{
    const double a = n >= from && n < to ? loud : quiet;
    return linfix::sine (a, frequency, n, kRate);
}

// Circuits that enter and leave linear mode. A window bounds the error of its
// device's tangent to DO909_LINTOL (port volts) through the impedance the
// port sees within one sample; the tangent of a junction under-estimates its
// current on both sides of the operating point, so that error has one sign
// and the capacitors integrate it over the circuit's time constant until the
// device leaves its window and is relinearised. Hence the output differences
// are a multiple of DO909_LINTOL set by the circuit. Measured at the default
// DO909_LINTOL (1e-4): BJT stage 0.84, op-amp stage 2.8 (its limiter near
// the rail), clipper at 0.1 V 0.09, clipper at 5 V 24 (its 1 ms time constant
// is 100 samples); the bounds leave a factor of about two. The clipper at 5 V
// also gives 26 at a DO909_LINTOL of 1e-5, so its difference falls with the
// tolerance. A model off in one entry, or a repair that misses a row, moves
// the outputs by millivolts to volts (the BJT stage has a gain of 37).
const Scenario kScenarios[] = {
    { "bjt", linfix::kBjtAmp, 9600, [] (int n) { return burst (n, 3200, 6400, 0.01, 0.4, 1000); }, 2, true, false },
    { "opamp", linfix::kOpAmpFilter, 9600, [] (int n) { return burst (n, 3200, 6400, 0.2, 6, 2000); }, 6, true, false },
    { "clipper-low", linfix::kClipper, 3840, [] (int n) { return linfix::sine (0.1, 200, n, kRate); }, 1, false, false },
    { "clipper-high", linfix::kClipper, 3840, [] (int n) { return linfix::sine (5, 200, n, kRate); }, 50, false, true },
};

struct Outcome
{
    std::vector<double> outputs;  // sample by sample, all outputs
    int linearSamples = 0;        // samples that began in linear mode and stayed in it
    int exits = 0;                // times linear mode ended
    int64_t updates = 0;          // in-place relinearisations
};

Outcome run (const Scenario& s, const std::function<void (Circuit&)>& beforeStep = nullptr)
{
    Circuit c = linfix::make (s.text, kRate);
    c.name = s.name;
    c.sources[static_cast<size_t> (c.firstInput)] = s.input (0);
    EXPECT_TRUE (c.solveDc ()) << s.name;
    Outcome r;
    for (int n = 1; n <= s.samples; ++n)
    {
        c.sources[static_cast<size_t> (c.firstInput)] = s.input (n);
        const bool wasLinear = c.linear.active;
        const int64_t updates = c.linear.updates;
        if (beforeStep)
            beforeStep (c);
        EXPECT_TRUE (c.step ()) << s.name << " sample " << n;
        if (wasLinear && c.linear.active)
            r.linearSamples += 1;
        if (wasLinear && ! c.linear.active)
            r.exits += 1;
        if (c.linear.active && c.linear.updates > updates)
            r.updates += c.linear.updates - updates;
        r.outputs.insert (r.outputs.end (), c.outputs.begin (), c.outputs.end ());
    }
    return r;
}

std::string referencePath (const Scenario& s) { return std::string (PULVEX_BINARY_DIR) + "/linear_env_" + s.name + ".txt"; }

TEST (LinearEnv, WriteReference)
{
    ENV_CASE ("reference");
    ASSERT_TRUE (dc::kLinOff);
    for (const Scenario& s : kScenarios)
    {
        const Outcome r = run (s);
        EXPECT_EQ (r.linearSamples, 0) << s.name;
        std::FILE* f = std::fopen (referencePath (s).c_str (), "w");
        ASSERT_NE (f, nullptr) << referencePath (s);
        for (double x : r.outputs)
            std::fprintf (f, "%.17g\n", x);
        std::fclose (f);
    }
}

std::vector<double> readReference (const Scenario& s)
{
    std::vector<double> reference;
    std::ifstream in (referencePath (s));
    double x;
    while (in >> x)
        reference.push_back (x);
    return reference;
}

double largestDifference (const std::vector<double>& a, const std::vector<double>& b)
{
    double worst = 0;
    for (size_t k = 0; k < a.size () && k < b.size (); ++k)
        worst = std::max (worst, std::abs (a[k] - b[k]));
    return worst;
}

// What DO909_LINVERIFY printed that is more than a step on a window's edge.
// A window bounds its device's tangent error to DO909_LINTOL through the
// tangent circuit's impedance; below the operating point the true circuit
// (whose junction conducts less than its tangent says) passes a few percent
// more of that error to the capacitors, so a step at the lower edge of a
// junction window can be reported at just over DO909_LINTOL (measured: 2 %).
std::string verificationFaults (const std::string& text)
{
    std::string faults;
    const std::regex report (R"(^\S+ step \d+: linear step's capacitor \S+ off by (\S+) V(.*); worst port .*$)");
    const std::regex device (R"(^    \S+: current off by \S+ A \(v \S+, v0 \S+\)$)");
    size_t at = 0;
    while (at < text.size ())
    {
        size_t end = text.find ('\n', at);
        if (end == std::string::npos)
            end = text.size ();
        const std::string line = text.substr (at, end - at);
        at = end + 1;
        std::smatch m;
        if (std::regex_match (line, m, report) && m[2].str ().empty () && std::stod (m[1].str ()) <= 1.05 * dc::kLinTolerance)
            continue;
        if (std::regex_match (line, device))
            continue;
        faults += line + "\n";
    }
    return faults;
}

TEST (LinearEnv, AgreesWithNewtonAndVerifiesQuietly)
{
    ENV_CASE ("compare");
    ASSERT_FALSE (dc::kLinOff);
    ASSERT_EQ (dc::kLinTolerance, 1e-4);
    for (const Scenario& s : kScenarios)
    {
        SCOPED_TRACE (s.name);
        const std::vector<double> reference = readReference (s);
        ASSERT_FALSE (reference.empty ()) << "no reference (the case \"reference\" writes it): " << referencePath (s);
        testing::internal::CaptureStderr ();
        const Outcome r = run (s);
        const std::string verification = testing::internal::GetCapturedStderr ();
        EXPECT_EQ (verificationFaults (verification), "") << "DO909_LINVERIFY reported";
        ASSERT_EQ (r.outputs.size (), reference.size ());
        const double worst = largestDifference (r.outputs, reference);
        std::printf ("%-14s linear %5.1f %%  exits %3d  updates %5lld  largest difference %.3g V (%.3g x DO909_LINTOL)\n", s.name,
                     100.0 * r.linearSamples / s.samples, r.exits, static_cast<long long> (r.updates), worst,
                     worst / dc::kLinTolerance);
        EXPECT_LE (worst, s.bound * dc::kLinTolerance);
        // Linear mode is used, and where the scenario drives the circuit
        // hard, it ends and starts again.
        EXPECT_GT (r.linearSamples, s.samples / 4);
        if (s.leaves)
        {
            EXPECT_GE (r.exits, 1);
        }
    }
}

TEST (LinearEnv, TheDifferenceFallsWithTheTolerance)
{
    ENV_CASE ("compare-tight");
    ASSERT_EQ (dc::kLinTolerance, 1e-5);
    for (const Scenario& s : kScenarios)
    {
        if (! s.scales)
            continue;
        SCOPED_TRACE (s.name);
        const std::vector<double> reference = readReference (s);
        ASSERT_FALSE (reference.empty ()) << referencePath (s);
        const double worst = largestDifference (run (s).outputs, reference);
        std::printf ("%-14s largest difference %.3g V (%.3g x DO909_LINTOL)\n", s.name, worst, worst / dc::kLinTolerance);
        EXPECT_LE (worst, s.bound * dc::kLinTolerance);
    }
}

TEST (LinearEnv, NoRelinearisation)
{
    ENV_CASE ("norelin");
    ASSERT_FALSE (dc::kRelin);
    const Outcome r = run (kScenarios[0], [] (Circuit& c) { EXPECT_EQ (c.linear.updates, 0); });
    EXPECT_EQ (r.updates, 0);
    EXPECT_GT (r.linearSamples, 0);
    EXPECT_GE (r.exits, 1);
}

TEST (LinearEnv, NoStaleRows)
{
    ENV_CASE ("nostalerows");
    ASSERT_FALSE (dc::kRowsStale);
    // Activity far above the break-even would make the rows stale.
    const Outcome r = run (kScenarios[0], [] (Circuit& c) {
        EXPECT_FALSE (c.linear.staleRows);
        if (c.linear.active)
            c.linear.activity = 10;
    });
    EXPECT_GT (r.linearSamples, 0);
}

TEST (LinearEnv, RefreshAfterEveryRepair)
{
    ENV_CASE ("relinrefresh");
    ASSERT_EQ (dc::kRelinRefresh, 1);
    int refreshed = 0;
    const Outcome r = run (kScenarios[0], [&refreshed] (Circuit& c) {
        // A repair is followed by a fresh model at once (or, when that is
        // refused, by the end of linear mode).
        if (c.linear.active)
        {
            EXPECT_EQ (c.linear.updates, 0);
        }
        if (c.linear.active && c.linear.steps == 0)
            refreshed += 1;
    });
    EXPECT_GT (refreshed, 0);
    EXPECT_GT (r.linearSamples, 0);
}

TEST (LinearEnv, DebugLines)
{
    ENV_CASE ("lindebug");
    ASSERT_TRUE (dc::kLinDebug);
    testing::internal::CaptureStderr ();
    run (kScenarios[1]);
    const std::string text = testing::internal::GetCapturedStderr ();
    // Why linear mode ended, and why it was refused.
    EXPECT_TRUE (std::regex_search (text, std::regex (R"(linear opamp: port \d+ at \S+ left \[\S+, \S+\] \(v0 \S+\) after \d+\n)")))
        << text.substr (0, 2000);
    EXPECT_TRUE (std::regex_search (text, std::regex (R"(linear opamp: (limiter at port 1 clipping|op-amp at port 0 slewing)\n)")))
        << text.substr (0, 2000);
}

TEST (LinearEnv, Statistics)
{
    ENV_CASE ("hist");
    ASSERT_TRUE (dc::kHist);
    run (kScenarios[0]);
    run (kScenarios[1]);
    const auto table = dc::histTable ();
    ASSERT_EQ (table.count ("bjt"), 1u);
    const dc::HistEntry& bjt = table.at ("bjt");
    EXPECT_GT (bjt.samples[dc::kPathLinear], 1000);
    EXPECT_GT (bjt.relinearised.at ("(linearize)"), 0);
    EXPECT_GT (bjt.relinearised.at ("(linearize ok)"), 0);
    EXPECT_GT (bjt.relinearised.at ("(relin calls)"), 0);
    EXPECT_GT (bjt.relinearised.at ("(relin ns)"), 0);
    EXPECT_GT (bjt.relinearised.count ("NPN#0.0"), 0u);
    bool exitNamed = false;
    for (const auto& [text, count] : bjt.exits)
        exitNamed |= std::regex_match (text, std::regex (R"(NPN#0\.[01] (low|high))"));
    EXPECT_TRUE (exitNamed);
    const dc::HistEntry& opamp = table.at ("opamp");
    EXPECT_GT (opamp.noLinear.count ("limiter knee") + opamp.noLinear.count ("op-amp slewing"), 0u);
}

TEST (LinearEnv, VerificationReportsAWrongModel)
{
    ENV_CASE ("verify");
    // DO909_LINVERIFY=clip: only circuits whose name contains "clip".
    for (const char* name : { "clipper", "other" })
    {
        Circuit c = linfix::settled (linfix::kClipper, 0.0);
        c.name = name;
        ASSERT_TRUE (c.linearize ());
        // The history row of the capacitor made wrong.
        const int row = c.linear.historyRow;
        for (int col = 0; col < c.linear.stepMap.cols; ++col)
            c.linear.stepMap.data[static_cast<size_t> (row) + static_cast<size_t> (col) * static_cast<size_t> (c.linear.stepMap.stride)] *= 1.01;
        c.linear.stepConst[static_cast<size_t> (row)] += 1e3;
        c.sources[static_cast<size_t> (c.firstInput)] = 0.01;
        const std::vector<double> lo = c.linear.lo;
        testing::internal::CaptureStderr ();
        ASSERT_TRUE (c.step ());
        const std::string text = testing::internal::GetCapturedStderr ();
        if (std::string (name) == "other")
        {
            EXPECT_EQ (text, "");
            continue;
        }
        EXPECT_TRUE (std::regex_search (
            text, std::regex (R"(clipper step 1: linear step's capacitor c1 off by \S+ V; worst port D#[01]\.0 \S+ \(Newton \S+, window \[\S+ \S+\], v0 \S+\), updates 0\n)")))
            << text;
        EXPECT_EQ (c.linear.lo, lo);
    }
}

} // namespace
