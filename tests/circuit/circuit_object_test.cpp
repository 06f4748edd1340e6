// The circuit object: defaults, copies and moves, the state snapshot, the
// capacitor state derived from the history, and leaving linear mode.
#include "circuit/circuit.h"
#include "circuit/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

using do909::circuit::Circuit;
using do909::circuit::Netlist;

namespace {

// A diode clipper behind an op-amp buffer stage, with capacitors of both
// rules (a trapezoidal one and a "_float" one between two diodes).
const char* const kClipper = ".model dm D (IS=1e-14 RS=5)\n"
                             "V1 in 0 input in\nR1 in a 10k\nC1 a 0 10n\nD1 a m dm\nD2 m 0 dm\n"
                             "X1 a o o opamp 1meg 1e5 13 0.5\nR2 o 0 10k\n.output out o\n";

// Each call builds the same circuit from scratch, so two calls give equal circuits and a test can
// hold one back as an untouched reference. The source is indexed through firstInput, which is
// known once the netlist has been parsed. setRate comes before build, so the matrices belong to
// 48000.
Circuit prepared ()
{
    Circuit c (Netlist::parse (kClipper));
    c.name = "clip";
    c.setRate (48000);
    c.sources[c.firstInput] = 0.8;
    c.build ();
    return c;
}

// The lengths are compared first because memcmp reads a.size() doubles from both sides. The empty
// case is split off since data() of an empty vector may be null, which memcmp does not accept even
// for zero bytes. Unlike ==, this tells 0.0 from -0.0 and accepts a NaN with equal bits.
bool sameBits (const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size () == b.size () && (a.empty () || std::memcmp (a.data (), b.data (), a.size () * sizeof (double)) == 0);
}

// Everything build() derives, compared bit for bit.
void expectSameBuild (const Circuit& a, const Circuit& b)
{
    EXPECT_TRUE (sameBits (a.nodal, b.nodal));
    // Both rules and their four levels are visited whether built or not, so a level built in one
    // circuit and missing in the other shows up in the built flag.
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 4; ++k)
        {
            const Circuit::Level& x = a.levels[r][k];
            const Circuit::Level& y = b.levels[r][k];
            EXPECT_EQ (x.built, y.built);
            EXPECT_EQ (x.h, y.h);
            EXPECT_TRUE (sameBits (x.outRows, y.outRows));
            EXPECT_TRUE (sameBits (x.openMap.data, y.openMap.data));
            EXPECT_TRUE (sameBits (x.zRows, y.zRows));
            EXPECT_TRUE (sameBits (x.outConst, y.outConst));
        }
}

// One Newton solve of a full-size step from rest: the port voltages and
// currents it ends with.
struct Solve
{
    bool ok;
    std::vector<double> v, i;
};

// Prepares the port voltages of the open network and hands them to newton, starting from zero port
// voltages and currents. The circuit must have been built, since the level's matrices are used as
// they are. Its counters and flags change, so circuits under comparison should each be solved
// equally often.
Solve solveStep (Circuit& c)
{
    Circuit::Level& l = c.levels[0][0];
    const size_t cols = static_cast<size_t> (l.openMap.cols);
    // The columns hold the capacitors first, then the inputs. The capacitor entries stay zero,
    // which is the state of rest. With three capacitors the first input lands in x[3]; sources
    // below firstInput get no column here.
    std::vector<double> x (cols, 0.0);
    for (int k = c.firstInput; k < c.sourceCount; ++k)
        x[static_cast<size_t> (c.capCount + k - c.firstInput)] = c.sources[static_cast<size_t> (k)];
    // openConst is the part that does not depend on x; the row-major product openRows * x is added
    // to it.
    std::vector<double> open (l.openConst);
    for (size_t p = 0; p < open.size (); ++p)
        for (size_t j = 0; j < cols; ++j)
            open[p] += l.openRows[p * cols + j] * x[j];
    Solve s { false, std::vector<double> (open.size (), 0.0), std::vector<double> (open.size (), 0.0) };
    // Cleared so that the solve cannot take currents left from an earlier one as belonging to its
    // starting voltages.
    c.currentsValid = false;
    s.ok = c.newton (l, open.data (), s.v.data (), s.i.data (), 40);
    return s;
}

} // namespace

TEST (CircuitObject, DefaultConstruction)
{
    const Circuit c;
    EXPECT_EQ (c.rate, 96000);
    EXPECT_TRUE (c.dirty);
    EXPECT_FALSE (c.poleTrap);
    EXPECT_EQ (c.newtonCap, 40);
    EXPECT_EQ (c.predictorBaseline, 1e9);
    EXPECT_EQ (c.softening, 1);
    EXPECT_EQ (c.gmin, 0);
    EXPECT_EQ (c.gainScale, 1);
    EXPECT_EQ (c.tolerance, Circuit::defaultTolerance ());
    // Node 0 is the reference node and exists even without a netlist.
    EXPECT_EQ (c.netlist.nodes, std::vector<std::string> { "0" });
    // None of these counts can sensibly be negative, so a zero sum means that each of them is
    // zero.
    EXPECT_EQ (c.nodalSize + c.capCount + c.portCount + c.sourceCount + c.outputCount + c.firstInput, 0);
    EXPECT_EQ (c.stepCount + c.newtonIterations + c.predictorSteps + c.predictorIterations, 0);
    EXPECT_TRUE (c.controls.empty () && c.sources.empty () && c.outputs.empty () && c.devices.empty ());
    EXPECT_FALSE (c.linear.active);
    EXPECT_EQ (c.linear.wait, 0);
    EXPECT_EQ (c.linear.backoff, 8);
    // -1 stands for no port, as 0 is a valid port index.
    EXPECT_EQ (c.linear.exitPort, -1);
    EXPECT_FALSE (c.levels[0][0].built);
    EXPECT_FALSE (c.compsClassified || c.shuntsChecked || c.edge || c.historyValid || c.capsStale);
}

TEST (CircuitObject, CopyIsIndependentOfItsOriginal)
{
    // Held by pointer so that it can be destroyed before the copies are used. A copy that still
    // shared storage with it could not pass the rebuild and the solve below.
    auto original = std::make_unique<Circuit> (prepared ());
    Circuit twin = prepared ();
    Circuit copy (*original);
    Circuit assigned;
    assigned = *original;
    original.reset ();

    for (Circuit* c : { &copy, &assigned, &twin })
    {
        // The devices carry their models; rebuilding reads the copy's own netlist.
        ASSERT_EQ (c->devices.size (), 4u);
        // The copies arrive with matrices for 48000. Another rate makes build derive new ones, so
        // the comparison covers more than copied results.
        c->setRate (44100);
        c->build ();
    }
    expectSameBuild (copy, twin);
    expectSameBuild (assigned, twin);
    const Solve expected = solveStep (twin);
    ASSERT_TRUE (expected.ok);
    for (Circuit* c : { &copy, &assigned })
    {
        const Solve s = solveStep (*c);
        EXPECT_TRUE (s.ok);
        EXPECT_TRUE (sameBits (s.v, expected.v));
        EXPECT_TRUE (sameBits (s.i, expected.i));
        // Equal iteration counts show that the solves took equally long paths, beyond ending at
        // the same bits.
        EXPECT_EQ (c->newtonIterations, twin.newtonIterations);
    }
}

TEST (CircuitObject, MovedCircuitSolvesAsItsSource)
{
    Circuit twin = prepared ();
    // The target already holds a smaller circuit without diodes or capacitors, so the move
    // assignment has to replace contents of other sizes.
    Circuit target (Netlist::parse ("V1 a 0 1\nR1 a 0 1k\n"));
    {
        // The inner scope ends the source's life before the target is used, so nothing in the
        // target may refer back to it.
        Circuit source = prepared ();
        target = std::move (source);
    }
    Circuit constructed (prepared ());
    expectSameBuild (target, twin);
    expectSameBuild (constructed, twin);
    const Solve expected = solveStep (twin);
    for (Circuit* c : { &target, &constructed })
    {
        const Solve s = solveStep (*c);
        EXPECT_TRUE (s.ok);
        EXPECT_TRUE (sameBits (s.v, expected.v));
        EXPECT_TRUE (sameBits (s.i, expected.i));
    }
}

TEST (CircuitObject, StateRoundTripChangesNoValue)
{
    Circuit c = prepared ();
    // Each capacitor gets its own value, 0.1, 0.2, 0.3 V and so on, so mixed-up entries would not
    // go unnoticed.
    for (int k = 0; k < c.capCount; ++k)
    {
        c.capVoltages[k] = 0.1 * (k + 1);
        c.capCurrents[k] = -1e-6 * (k + 1);
    }
    for (int p = 0; p < c.portCount; ++p)
        c.portVoltages[p] = 0.01 * p;
    // Differs from the source's 0.8, so the later check that prevSources equals sources proves
    // that setState wrote it.
    c.prevSources[c.firstInput] = -3;
    c.linear.active = true;
    c.linear.wait = 5;
    // One level of each rule is marked, so clearing a single rule or the first level alone would
    // not be enough.
    c.levels[0][0].factored = true;
    c.levels[1][2].factored = true;
    c.historyValid = c.currentsValid = true;

    const Circuit::State s = c.state ();
    c.setState (s);
    EXPECT_EQ (c.capVoltages, s.capVoltages);
    EXPECT_EQ (c.capCurrents, s.capCurrents);
    EXPECT_EQ (c.portVoltages, s.portVoltages);
    EXPECT_EQ (c.sources, s.sources);
    EXPECT_EQ (c.prevSources, c.sources);
    EXPECT_FALSE (c.linear.active);
    // setState leaves linear mode but keeps the waiting count that was running.
    EXPECT_EQ (c.linear.wait, 5);
    EXPECT_FALSE (c.historyValid || c.currentsValid || c.capsStale);
    for (const auto& rule : c.levels)
        for (const auto& level : rule)
            EXPECT_FALSE (level.factored);
    EXPECT_TRUE (c.levels[0][0].built); // the matrices stay
}

TEST (CircuitObject, SetStateSkipsVectorsOfAnotherLength)
{
    Circuit c = prepared ();
    const std::vector<double> caps = c.capVoltages;
    const std::vector<double> currents = c.capCurrents;

    // The capacitor vectors become one entry too short while ports and sources keep their lengths.
    // A mismatch must block just the vectors concerned, and the rest of the state is still
    // applied.
    Circuit::State shortCaps = c.state ();
    shortCaps.capVoltages.pop_back ();
    shortCaps.capCurrents.pop_back ();
    for (double& v : shortCaps.portVoltages)
        v = 0.3;
    shortCaps.sources[c.firstInput] = 2.5;
    c.setState (shortCaps);
    EXPECT_EQ (c.capVoltages, caps);
    EXPECT_EQ (c.capCurrents, currents);
    EXPECT_EQ (c.portVoltages, shortCaps.portVoltages);
    EXPECT_EQ (c.sources[c.firstInput], 2.5);
    // Accepted sources are also copied to prevSources, so the next step sees no jump from the old
    // value.
    EXPECT_EQ (c.prevSources[c.firstInput], 2.5);

    Circuit::State otherSources = c.state ();
    otherSources.sources.push_back (9);
    // Set apart from the source's 2.5: if the sources are refused for their length, prevSources
    // must stay at 1 as well.
    c.prevSources[c.firstInput] = 1;
    c.setState (otherSources);
    EXPECT_EQ (c.sources[c.firstInput], 2.5);
    EXPECT_EQ (c.prevSources[c.firstInput], 1);
}

TEST (CircuitObject, StateBringsStaleCapacitorsUpToDate)
{
    Circuit c = prepared ();
    const Circuit::Level& l = c.levels[0][0];
    ASSERT_EQ (c.capCount, 3); // C1, the pole capacitor and the float capacitor
    // Flag 0 marks the trapezoidal rule and 1 the backward one; the two derive voltage and current
    // from the history differently.
    ASSERT_EQ (l.backward, (std::vector<char> { 0, 1, 1 }));
    c.capHistory = { 2e-3, 5e-4, -1e-4 };
    c.capHistoryPrev = { 1e-3, 3e-4, 2e-4 };
    c.capsStale = true;

    const Circuit::State s = c.state ();
    EXPECT_FALSE (c.capsStale);
    // The trapezoidal capacitor uses the sum of both histories, 3e-3 times its factor, and the
    // backward ones use the newest alone.
    const std::vector<double> voltages { l.capFactor[0] * (2e-3 + 1e-3), l.capFactor[1] * 5e-4, l.capFactor[2] * -1e-4 };
    // The trapezoidal current is half the difference, (2e-3 - 1e-3) / 2 = 5e-4. The backward
    // currents are the whole difference, 2e-4 and -3e-4. The comparison is exact, so the order of
    // operations matters too.
    const std::vector<double> currents { (2e-3 - 1e-3) / 2, 5e-4 - 3e-4, -1e-4 - 2e-4 };
    EXPECT_EQ (s.capVoltages, voltages);
    EXPECT_EQ (s.capCurrents, currents);
    EXPECT_EQ (c.capVoltages, voltages);

    // Not stale: nothing is recomputed.
    c.capHistory = { 1, 1, 1 };
    // The history has changed but the flag is down, and it is the flag that decides whether
    // syncCaps recomputes.
    c.syncCaps ();
    EXPECT_EQ (c.capVoltages, voltages);
}

TEST (CircuitObject, LeavingLinearModeRestoresPortsAndBacksOff)
{
    // An open-loop op-amp: ports 0 (slew), 1 and 2 (limiter input and output).
    Circuit c (Netlist::parse ("V1 in 0 input in\nR1 in p 1k\nX1 p 0 o opamp 1meg 1e5 13 0.5\nR2 o 0 10k\n"));
    c.build ();
    ASSERT_EQ (c.portCount, 3);
    ASSERT_EQ (c.comps.size (), 1u);
    // Set by hand, so the comparator cases do not depend on how the op-amp was classified.
    c.comps[0].comparator = true;
    Circuit::Linear& m = c.linear;
    m.voltages = { 0.1, 0.2, 0.3 };
    // The last linear voltages lie 0.1, 0.1 and -0.2 V from this operating point. With the
    // row-major jacobian the expected currents are 1.3, 1.7 and 2.2.
    m.opVoltages = { 0.0, 0.1, 0.5 };
    m.opCurrents = { 1, 2, 3 };
    m.jacobian = { 1, 2, 0, 3, 4, 5, 0, 6, 7 };

    // The first three fields go in and the last two are expected. Normally wait takes the current
    // backoff, which then doubles up to 4096: 16 gives wait 16 and backoff 32. A comparator exit
    // or a long enough run resets the backoff to 8 and waits briefly.
    struct Case
    {
        int exitPort;
        int64_t steps;
        int backoff;
        int wait, backoffAfter;
    };
    const int64_t pays = do909::circuit::kLinPays;
    for (const Case& k : { Case { 0, 0, 16, 4, 8 },          // the comparator's slew port
                           Case { 1, 0, 16, 4, 8 },          // its limiter input
                           Case { 2, 0, 16, 16, 32 },        // its limiter output is no comparator exit
                           Case { -1, pays, 16, 16, 32 },    // exactly kLinPays steps: back off
                           Case { -1, pays + 1, 16, 1, 8 },  // more: try again at once
                           Case { -1, 0, 2048, 2048, 4096 }, Case { -1, 0, 4096, 4096, 4096 } })
    {
        SCOPED_TRACE (std::to_string (k.exitPort) + " " + std::to_string (k.steps) + " " + std::to_string (k.backoff));
        // leaveLinear clears these fields, so each case sets them anew. The linear voltages are
        // left alone, which is why the same port values are expected each time.
        m.active = true;
        m.exitPort = k.exitPort;
        m.steps = k.steps;
        m.backoff = k.backoff;
        c.lastClean = c.currentsValid = true;
        c.leaveLinear ();
        EXPECT_FALSE (m.active);
        EXPECT_EQ (m.exitPort, -1);
        EXPECT_EQ (m.wait, k.wait);
        EXPECT_EQ (m.backoff, k.backoffAfter);
        EXPECT_FALSE (c.lastClean || c.currentsValid);
        EXPECT_EQ (c.portVoltages, m.voltages);
        // The tangent currents at the last linear voltages.
        EXPECT_NEAR (c.portCurrents[0], 1 + 1 * 0.1 + 2 * 0.1, 1e-12);
        EXPECT_NEAR (c.portCurrents[1], 2 + 3 * 0.1 + 4 * 0.1 + 5 * -0.2, 1e-12);
        EXPECT_NEAR (c.portCurrents[2], 3 + 6 * 0.1 + 7 * -0.2, 1e-12);
    }
}

TEST (CircuitObject, TakenHistoryStepsOnBitForBit)
{
    // The clipper driven by a sine that swings it in and out of linear mode, taken
    // over at points of every kind by a circuit with one more output (a watching one),
    // and back again by one without it: the shared output and the state go on bit for
    // bit as in a circuit that was never taken over, and the watching output follows
    // its node as in a circuit that watched from the start.
    const std::string watched = std::string (kClipper) + ".output watch m\n";
    // The amplitude jumps at n = 400 while the phase runs on: the input goes from about 0.07 to
    // about 0.94 V in one step. One period is about 314 steps.
    const auto input = [] (int n) { return 0.05 + (n < 400 ? 0.02 : 0.9) * std::sin (0.02 * n); };
    const auto load = [] (const std::string& text) {
        Circuit c (Netlist::parse (text));
        c.name = "clip";
        c.setRate (48000);
        return c;
    };
    Circuit watcher = load (watched);
    // The watching reference takes over a circuit that has not stepped yet. watchOutputs comes out
    // as the output count less the second argument: 2 - 1 here, and 1 - 1 for the circuit named
    // back below.
    watcher.takeHistory (load (kClipper), 1);
    EXPECT_EQ (watcher.watchOutputs, 1);

    bool sawLinear = false, sawNewton = false;
    // 0 takes over before any step, the run from 300 crosses the amplitude jump, and 450 and 600
    // start in the loud part.
    for (int at : { 0, 150, 300, 450, 600 })
    {
        SCOPED_TRACE (at);
        Circuit plain = load (kClipper), watching = watcher;
        for (int n = 0; n < at; ++n)
        {
            plain.sources[static_cast<size_t> (plain.firstInput)] = input (n);
            watching.sources[static_cast<size_t> (watching.firstInput)] = input (n);
            ASSERT_TRUE (plain.step ());
            ASSERT_TRUE (watching.step ());
        }
        (plain.linear.active ? sawLinear : sawNewton) = true;
        Circuit taken = load (watched);
        // A copy is handed over, because plain itself must run on as the reference.
        taken.takeHistory (Circuit (plain), 1);
        EXPECT_EQ (taken.outputCount, 2);
        for (int n = at; n < at + 300; ++n)
        {
            if (n == at + 150)
            {
                // And back to the outputs it had.
                Circuit back = load (kClipper);
                back.takeHistory (std::move (taken), 1);
                EXPECT_EQ (back.watchOutputs, 0);
                // taken was moved from, so it gets a newly loaded circuit before it takes the
                // history back.
                taken = load (watched);
                taken.takeHistory (std::move (back), 1);
            }
            for (Circuit* c : { &plain, &taken, &watching })
            {
                c->sources[static_cast<size_t> (c->firstInput)] = input (n);
                ASSERT_TRUE (c->step ());
            }
            // ASSERT stops at the first differing step, since later steps build on it and would
            // differ as well.
            ASSERT_EQ (taken.outputs[0], plain.outputs[0]) << n;
            ASSERT_EQ (watching.outputs[0], plain.outputs[0]) << n;
            ASSERT_TRUE (sameBits (taken.portVoltages, plain.portVoltages)) << n;
            ASSERT_NEAR (taken.outputs[1], watching.outputs[1], 1e-9) << n;
        }
    }
    // Guards the test itself: the chosen points must include takeovers in linear mode and outside
    // it.
    EXPECT_TRUE (sawLinear);
    EXPECT_TRUE (sawNewton);
}
