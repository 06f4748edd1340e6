// The circuit object: construction and the snapshot of its dynamic state.
#include "circuit/circuit.h"

#include <algorithm>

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

} // namespace do909::circuit
