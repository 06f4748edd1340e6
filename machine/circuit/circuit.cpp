// The circuit object: construction, the snapshot of its dynamic state, and the
// taking over of another circuit's whole stepping history.
#include "circuit/circuit.h"

#include <algorithm>
#include <utility>

namespace do909::circuit {

Circuit::Circuit () = default;

Circuit::Circuit (const Netlist& source) { load (source); }

Circuit::State Circuit::state () const
{
    syncCaps ();
    return State { capVoltages, capCurrents, portVoltages, sources };
}

void Circuit::setState (const State& s)
{
    // The next step is a Newton step; the wait and back-off stay as they are.
    linear.active = false;
    currentsValid = false;
    historyValid = false;
    capsStale = false;

    // Each vector is taken only when its length matches; the copies reuse the
    // circuit's storage.
    if (s.capVoltages.size () == capVoltages.size ())
        std::copy (s.capVoltages.begin (), s.capVoltages.end (), capVoltages.begin ());
    if (s.capCurrents.size () == capCurrents.size ())
        std::copy (s.capCurrents.begin (), s.capCurrents.end (), capCurrents.begin ());
    if (s.portVoltages.size () == portVoltages.size ())
        std::copy (s.portVoltages.begin (), s.portVoltages.end (), portVoltages.begin ());
    if (s.sources.size () == sources.size () && prevSources.size () == sources.size ())
    {
        std::copy (s.sources.begin (), s.sources.end (), sources.begin ());
        std::copy (s.sources.begin (), s.sources.end (), prevSources.begin ());
    }

    for (auto& rule : levels)
        for (Level& level : rule)
            level.factored = false;
}

void Circuit::takeHistory (Circuit&& from, int shared)
{
    // 1. What can throw comes first: this circuit's matrices, built wherever
    // from's are, give the rows of its own outputs. A circuit that is to be
    // rebuilt rebuilds every level at its next step anyway.
    if (! from.dirty)
    {
        if (dirty)
            build ();
        for (size_t rule = 0; rule < levels.size (); ++rule)
            for (size_t depth = 0; depth < levels[rule].size (); ++depth)
                if (from.levels[rule][depth].built && ! levels[rule][depth].built)
                    buildLevel (levels[rule][depth], rule == 1);
    }

    // 2. The shared outputs' values and, in the linear model, the port,
    // history and shared output rows go to this circuit's storage; the
    // watching rows are derived below.
    const auto shareOutputs = [shared] (const std::vector<double>& source, std::vector<double>& target) {
        const auto n = std::min (static_cast<size_t> (shared), std::min (source.size (), target.size ()));
        std::copy (source.begin (), source.begin () + static_cast<std::ptrdiff_t> (n), target.begin ());
    };
    shareOutputs (from.outputs, outputs);
    shareOutputs (from.saved.outputs, saved.outputs);
    const auto shareRows = [] (const ColMat& source, ColMat& target, int rows) {
        rows = std::min (rows, std::min (source.rows, target.rows));
        for (int j = 0; j < std::min (source.cols, target.cols); ++j)
            std::copy (source.data.begin () + static_cast<std::ptrdiff_t> (j) * source.stride,
                       source.data.begin () + static_cast<std::ptrdiff_t> (j) * source.stride + rows,
                       target.data.begin () + static_cast<std::ptrdiff_t> (j) * target.stride);
    };
    const Linear& old = from.linear;
    Linear& own = linear;
    {
        const int rows = std::min (old.historyRow + capCount + shared, std::min (old.stepMap.rows, own.stepMap.rows));
        shareRows (old.stepMap, own.stepMap, rows);
        std::copy (old.stepConst.begin (), old.stepConst.begin () + rows, own.stepConst.begin ());
        std::copy (old.stepOut.begin (), old.stepOut.begin () + rows, own.stepOut.begin ());
        shareRows (old.currentMap, own.currentMap, capCount + shared);
    }

    // 3. Everything shaped by the outputs changes places with from's, so that
    // taking over from's members keeps this circuit's shapes and allocates nothing.
    std::swap (netlist, from.netlist);
    std::swap (outputs, from.outputs);
    std::swap (outAndHistory, from.outAndHistory);
    std::swap (saved.outputs, from.saved.outputs);
    std::swap (quarterSaved.outputs, from.quarterSaved.outputs);
    for (size_t d = 0; d < locateSaved.size (); ++d)
        std::swap (locateSaved[d].outputs, from.locateSaved[d].outputs);
    for (size_t rule = 0; rule < levels.size (); ++rule)
        for (size_t depth = 0; depth < levels[rule].size (); ++depth)
        {
            Level& mine = levels[rule][depth];
            Level& theirs = from.levels[rule][depth];
            std::swap (mine.outFromHist, theirs.outFromHist);
            std::swap (mine.outFromSource, theirs.outFromSource);
            std::swap (mine.outFromPort, theirs.outFromPort);
            std::swap (mine.outRows, theirs.outRows);
            std::swap (mine.outConst, theirs.outConst);
            std::swap (mine.outMap, theirs.outMap);
            std::swap (mine.outputConst, theirs.outputConst);
        }
    Linear& spent = from.linear;
    std::swap (own.stepMap, spent.stepMap);
    std::swap (own.currentMap, spent.currentMap);
    std::swap (own.stepConst, spent.stepConst);
    std::swap (own.stepOut, spent.stepOut);
    std::swap (own.columns, spent.columns);
    std::swap (own.rowEffect, spent.rowEffect);
    std::swap (own.zeros, spent.zeros);
    std::swap (own.verifyRows, spent.verifyRows);
    const int ownOutputs = outputCount;

    // 4. The rest is from's, as it stands.
    *this = std::move (from);
    outputCount = ownOutputs;
    watchOutputs = ownOutputs - shared;

    // 5. A linear model in use gets the rows of the watching outputs.
    if (linear.active && shared < outputCount)
        stepRows (capCount + shared);
}

} // namespace do909::circuit
