// The DC operating point: every capacitor open, the linear network reduced to
// the device ports once per op-amp gain factor, and a Newton solve over the
// ports, with gmin, gain, source and comparator-softening continuation when
// plain Newton does not converge.
//
// Nothing of the circuit's state is written until a solution has been found,
// so a failed call leaves the port, capacitor and output state as it was.
// gmin, gainScale, softening and the limiter scales in limCrit are back at
// their normal values whichever way the call ends.
#include "circuit/circuit.h"
#include "circuit/lu.h"
#include "circuit/settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace do909::circuit {

namespace {

constexpr int kDcIterations = 200;

constexpr double kGminFirst = 0.01;
constexpr double kGminDivisor = 10;
constexpr double kGminGiveUp = 1.2;     // divisor at or below which a failure ends gmin stepping
constexpr double kGminFloor = 1e-13;    // a smaller gmin becomes 0

constexpr double kGainFirst = 1e-5;
constexpr double kGainGiveUp = 1.05;    // multiplier at or below which a failure ends gain stepping

constexpr int kSourceSteps = 200;
constexpr double kSofteningFirst = 10000;
constexpr int kSofteningSourceSteps = 50;

// The DC problem of one circuit: the reduction of the nodal network with its
// capacitors open, and the temporary level Newton works in.
struct DcProblem
{
    Circuit& c;
    int n;   // nodal variables
    int nS;  // sources
    int nP;  // ports

    std::vector<double> matrix;      // n x n, factored in place
    std::vector<double> columns;     // the factors column-major (luKeepColumns)
    std::vector<int> pivots;         // n
    std::vector<double> column;      // n
    std::vector<double> sourceResp;  // n x nS: nodal variables per unit source
    std::vector<double> portResp;    // n x nP: nodal variables per unit port current
    std::vector<double> sourceMap;   // nP x nS: open-circuit port voltage per unit source
    Circuit::Level level;

    std::vector<double> v, i, w, good;

    explicit DcProblem (Circuit& circuit)
        : c (circuit), n (circuit.nodalSize), nS (circuit.sourceCount), nP (circuit.portCount)
    {
        const auto nN = static_cast<size_t> (n);
        const auto p = static_cast<size_t> (nP);
        matrix.assign (nN * nN, 0.0);
        columns.assign (luColumnsRoom (n), 0.0);
        pivots.assign (nN, 0);
        column.assign (nN, 0.0);
        sourceResp.assign (nN * static_cast<size_t> (nS), 0.0);
        portResp.assign (nN * p, 0.0);
        sourceMap.assign (p * static_cast<size_t> (nS), 0.0);

        level.h = 0;
        level.built = true;
        level.zRows.assign (p * p, 0.0);
        level.lu.assign (p * p, 0.0);
        level.luColumns.assign (luColumnsRoom (nP), 0.0);
        level.zj.assign (p * p, 0.0);
        level.zColsPacked.assign (p * p, 0.0);
        level.pivots.assign (p, 0);
        level.active.assign (p, 0);
        level.activePos.assign (p, -1);
        level.activeCount = 0;
        level.inactive.assign (p, 0);
        level.inactiveCount = 0;
        level.zColMax.assign (p, 1e12);
        level.zCols.resize (nP, nP);
        level.factored = false;

        v.assign (p, 0.0);
        i.assign (p, 0.0);
        w.assign (p, 0.0);
        good.assign (p, 0.0);
    }

    // Solves the factored DC matrix for each column of a row-major incidence
    // matrix (n x cols) into a row-major response of the same shape.
    void responses (const std::vector<double>& incidence, int cols, std::vector<double>& out)
    {
        const auto nN = static_cast<size_t> (n);
        const auto nc = static_cast<size_t> (cols);
        for (size_t j = 0; j < nc; ++j)
        {
            for (size_t r = 0; r < nN; ++r)
                column[r] = incidence[r * nc + j];
            luSolveKept (matrix.data (), columns.data (), n, pivots.data (), column.data ());
            for (size_t r = 0; r < nN; ++r)
                out[r * nc + j] = column[r];
        }
    }

    // The network with every op-amp output source at gain factor g, reduced
    // to the ports: the source map and Z. False when the matrix is singular.
    bool reduce (double g)
    {
        std::copy (c.nodal.begin (), c.nodal.end (), matrix.begin ());
        if (g != 1)
            for (const Circuit::OpOut& o : c.opOuts)
                matrix[static_cast<size_t> (o.branch) * static_cast<size_t> (n) + static_cast<size_t> (o.node - 1)]
                    = -(o.gain * g);
        if (! luDecompose (matrix.data (), n, pivots.data ()))
            return false;
        luKeepColumns (matrix.data (), n, columns.data ());
        responses (c.sourceIncidence, nS, sourceResp);
        responses (c.portIncidence, nP, portResp);

        const auto s = static_cast<size_t> (nS);
        const auto p = static_cast<size_t> (nP);
        auto at = [] (const std::vector<double>& m, size_t cols, int node, size_t j) {
            return node > 0 ? m[static_cast<size_t> (node - 1) * cols + j] : 0.0;
        };
        for (size_t k = 0; k < p; ++k)
        {
            const int a = c.portPlus[k];
            const int b = c.portMinus[k];
            for (size_t j = 0; j < s; ++j)
                sourceMap[k * s + j] = at (sourceResp, s, a, j) - at (sourceResp, s, b, j);
            for (size_t l = 0; l < p; ++l)
                level.zRows[k * p + l] = at (portResp, p, a, l) - at (portResp, p, b, l);
        }
        for (size_t k = 0; k < p; ++k)
            for (size_t l = 0; l < p; ++l)
            {
                const double z = level.zRows[k * p + l];
                level.zColsPacked[k + l * p] = z;
                level.zCols.data[k + l * static_cast<size_t> (level.zCols.stride)] = z;
            }
        return true;
    }

    // One Newton solve from the present v with the sources scaled by alpha.
    bool solve (double alpha)
    {
        const auto s = static_cast<size_t> (nS);
        for (size_t k = 0; k < static_cast<size_t> (nP); ++k)
        {
            double sum = 0;
            for (size_t j = 0; j < s; ++j)
                sum += sourceMap[k * s + j] * c.sources[j];
            w[k] = alpha * sum;
        }
        level.factored = false;
        c.currentsValid = false;
        return c.newton (level, w.data (), v.data (), i.data (), kDcIterations);
    }

    void zero () { std::fill (v.begin (), v.end (), 0.0); }
};

// Puts gmin, gainScale, softening and the limiter scales back to their normal
// values when solveDc returns, and marks the port currents as not evaluated:
// the DC solves have used the circuit's Jacobian for their own iterates.
struct SettingsGuard
{
    Circuit& c;
    std::vector<double> limCrit;

    explicit SettingsGuard (Circuit& circuit) : c (circuit), limCrit (circuit.limCrit) {}
    ~SettingsGuard ()
    {
        c.gmin = 0;
        c.gainScale = 1;
        c.softening = 1;
        std::copy (limCrit.begin (), limCrit.end (), c.limCrit.begin ());
        c.currentsValid = false;
    }
    SettingsGuard (const SettingsGuard&) = delete;
    SettingsGuard& operator= (const SettingsGuard&) = delete;

    // The op-amp output limiters at gain factor g.
    void setGain (double g)
    {
        c.gainScale = g;
        for (int p : c.limiterPorts)
            c.limCrit[static_cast<size_t> (p)] = limCrit[static_cast<size_t> (p)] * g;
    }
};

bool gminStepping (Circuit& c, DcProblem& dc)
{
    dc.zero ();
    c.gmin = kGminFirst;
    bool converged = false;
    double g = kGminFirst;
    if (dc.solve (1))
    {
        dc.good = dc.v;
        double d = kGminDivisor;
        while (c.gmin > 0)
        {
            c.gmin = g / d < kGminFloor ? 0.0 : g / d;
            if (dc.solve (1))
            {
                dc.good = dc.v;
                g = c.gmin;
                d = std::min (kGminDivisor, 2 * d);
                converged = c.gmin == 0;
            }
            else
            {
                if (d <= kGminGiveUp)
                    break;
                dc.v = dc.good;
                c.gmin = g;
                d = std::sqrt (d);
            }
        }
    }
    if (kDcDebug)
        std::fprintf (stderr, "DC: gmin stepping %s at %g\n", converged ? "converged" : "failed", g);
    c.gmin = 0;
    return converged;
}

bool gainStepping (DcProblem& dc, SettingsGuard& settings)
{
    dc.zero ();
    settings.setGain (kGainFirst);
    bool converged = false;
    double g = kGainFirst;
    if (dc.reduce (kGainFirst) && dc.solve (1))
    {
        dc.good = dc.v;
        double m = std::sqrt (10.0);
        for (;;)
        {
            const double j = std::min (1.0, m * g);
            settings.setGain (j);
            if (dc.reduce (j) && dc.solve (1))
            {
                dc.good = dc.v;
                g = j;
                m = std::min (std::sqrt (10.0), m * m);
                if (j >= 1)
                {
                    converged = true;
                    break;
                }
            }
            else
            {
                if (m <= kGainGiveUp)
                    break;
                dc.v = dc.good;
                m = std::sqrt (m);
            }
        }
    }
    if (kDcDebug)
        std::fprintf (stderr, "DC: gain stepping %s at %g\n", converged ? "converged" : "failed", g);
    settings.setGain (1);
    return converged;
}

bool sourceStepping (DcProblem& dc)
{
    dc.zero ();
    for (int s = 1; s <= kSourceSteps; ++s)
        if (! dc.solve (static_cast<double> (s) / kSourceSteps))
            return false;
    return true;
}

bool softeningStepping (Circuit& c, DcProblem& dc)
{
    dc.zero ();
    for (double f = kSofteningFirst;; f /= 2)
    {
        c.softening = f;
        if (! dc.solve (1))
        {
            // Step the sources up again at this softening, from where the
            // failed solve left the ports.
            for (int t = 1; t <= kSofteningSourceSteps; ++t)
                if (! dc.solve (static_cast<double> (t) / kSofteningSourceSteps))
                {
                    c.softening = 1;
                    return false;
                }
        }
        if (f / 2 < 1)
            break;
    }
    c.softening = 1;
    return dc.solve (1);
}

bool allFinite (const std::vector<double>& x)
{
    for (double e : x)
        if (! std::isfinite (e))
            return false;
    return true;
}

} // namespace

bool Circuit::solveDc ()
{
    if (dirty)
        build ();

    SettingsGuard settings (*this);
    DcProblem dc (*this);
    if (! dc.reduce (1))
        return false;

    bool found = dc.solve (1);
    if (! found)
        found = gminStepping (*this, dc);
    if (! found && (! opOuts.empty () || ! limiterPorts.empty ()))
    {
        // Back at full gain, then once more from the converged ports.
        found = gainStepping (dc, settings);
        if (! dc.reduce (1))
            return false;
        if (found)
            found = dc.solve (1);
    }
    if (! found)
        found = sourceStepping (dc);
    if (! found)
        found = softeningStepping (*this, dc);
    if (! found)
    {
        if (kDcDebug)
            std::fprintf (stderr, "DC: Newton failed\n");
        return false;
    }

    // Every variable of the nodal system at the solution. A solution that is
    // not finite everywhere (a source that is not a number, in a circuit
    // without ports) is no operating point: the state stays as it was.
    const auto nN = static_cast<size_t> (dc.n);
    const auto nS = static_cast<size_t> (sourceCount);
    const auto nP = static_cast<size_t> (portCount);
    std::vector<double> x (nN, 0.0);
    for (size_t r = 0; r < nN; ++r)
    {
        double sum = 0;
        for (size_t j = 0; j < nS; ++j)
            sum += dc.sourceResp[r * nS + j] * sources[j];
        for (size_t k = 0; k < nP; ++k)
            sum += dc.portResp[r * nP + k] * dc.i[k];
        x[r] = sum;
    }
    if (! allFinite (x) || ! allFinite (dc.v) || ! allFinite (dc.i))
        return false;
    auto node = [&x] (int nd) { return nd > 0 ? x[static_cast<size_t> (nd - 1)] : 0.0; };

    historyValid = false;
    capsStale = false;
    for (int k = 0; k < capCount; ++k)
    {
        const auto& nd = netlist.elements[static_cast<size_t> (capElements[static_cast<size_t> (k)])].nodes;
        capVoltages[static_cast<size_t> (k)] = node (nd[0]) - node (nd[1]);
        capCurrents[static_cast<size_t> (k)] = 0;
    }

    std::copy (dc.v.begin (), dc.v.end (), portVoltages.begin ());
    std::copy (dc.i.begin (), dc.i.end (), portCurrents.begin ());
    currentsValid = false;
    linear.active = false;
    linear.wait = 0;
    std::copy (sources.begin (), sources.end (), prevSources.begin ());
    for (Level& level : levels[0])
        level.factored = false;

    for (int o = 0; o < outputCount; ++o)
    {
        const Netlist::Output& out = netlist.outputs[static_cast<size_t> (o)];
        outputs[static_cast<size_t> (o)] = node (out.node) - node (out.ref);
    }
    return true;
}

} // namespace do909::circuit
