// Step control and linear stepping: the capacitor state derived from the
// history, and leaving linear mode.
#include "circuit/circuit.h"
#include "circuit/solver_detail.h"
#include "circuit/settings.h"

namespace do909::circuit {

void Circuit::syncCaps () const
{
    if (! capsStale)
        return;
    capsStale = false;
    // The history form of the full-size trapezoidal level: a backward-Euler
    // capacitor keeps g*u, a trapezoidal one 2*g*u - z.
    const Level& level = levels[0][0];
    if (level.backward.size () < static_cast<size_t> (capCount) || level.capFactor.size () < static_cast<size_t> (capCount))
        return;
    for (int k = 0; k < capCount; ++k)
        solver::capFromHistory (level.backward[k], level.capFactor[k], capHistory[k], capHistoryPrev[k],
                                capVoltages[k], capCurrents[k]);
}

void Circuit::leaveLinear ()
{
    Linear& m = linear;
    lastClean = false;

    // The port state of the last accepted linear step: the voltages it left
    // and the tangent currents at them.
    const size_t n = static_cast<size_t> (portCount);
    if (m.voltages.size () == n && m.opVoltages.size () == n && m.opCurrents.size () == n
        && m.jacobian.size () == n * n)
    {
        for (size_t i = 0; i < n; ++i)
            portVoltages[i] = m.voltages[i];
        for (size_t i = 0; i < n; ++i)
        {
            double current = m.opCurrents[i];
            const double* row = m.jacobian.data () + i * n;
            for (size_t j = 0; j < n; ++j)
                current += row[j] * (m.voltages[j] - m.opVoltages[j]);
            portCurrents[i] = current;
        }
    }
    currentsValid = false;
    m.active = false;

    bool fromComparator = false;
    for (const Comp& c : comps)
        if (c.comparator && (c.slewPort == m.exitPort || c.outPort == m.exitPort))
        {
            fromComparator = true;
            break;
        }
    m.exitPort = -1;

    if (fromComparator)
    {
        m.wait = 4;
        m.backoff = 8;
    }
    else if (m.steps > kLinPays)
    {
        // Linear mode paid off: try again at once and forget earlier failures.
        m.wait = 1;
        m.backoff = 8;
    }
    else
    {
        m.wait = m.backoff;
        m.backoff = 2 * m.backoff < 4096 ? 2 * m.backoff : 4096;
    }
}

} // namespace do909::circuit
