// The linear network of a circuit: rate, controls and the pole-capacitor rule,
// the stamped nodal matrices, and the level matrices of each step size and
// integration rule reduced to the device ports.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "circuit/circuit.h"
#include "circuit/lu.h"
#include "circuit/settings.h"

namespace do909::circuit {

namespace {

// Thrown by buildLevel when luDecompose rejects the nodal matrix with the capacitor companions
// already stamped in.
const char* const kSingular = "the circuit's matrix is singular (a floating node or a loop of sources?)";

// The length test excludes a name that is nothing but the suffix. A lower-case comparison is
// enough because the netlist stores element names in lower case.
bool isPoleName (const std::string& name) { return name.size () > 5 && name.compare (name.size () - 5, 5, "_pole") == 0; }

// Stamps of a row-major square matrix over node numbers; ground (0) has no row.
struct Stamp
{
    // Borrowed storage: the vector behind it must not be resized while the stamp is in use.
    double* m;
    int n;

    // Takes zero-based matrix indices and does no ground test. Callers must check that a node is
    // above 0 and subtract 1; branch rows are passed as they are.
    void add (int row, int col, double value) const { m[static_cast<size_t> (row) * n + col] += value; }

    // Conductance g between nodes a and b.
    void conductance (int a, int b, double g) const
    {
        // With one end at ground only the other node's diagonal gets g. With a equal to b the four
        // terms cancel, so a part shorted onto one node adds nothing.
        if (a > 0)
            add (a - 1, a - 1, g);
        if (b > 0)
            add (b - 1, b - 1, g);
        if (a > 0 && b > 0)
        {
            add (a - 1, b - 1, -g);
            add (b - 1, a - 1, -g);
        }
    }
};

// Entry (i, j) goes to i + j * stride. The stride is read back from m after the resize instead of
// being taken to equal rows.
void copyToColMat (ColMat& m, const std::vector<double>& rowMajor, int rows, int cols)
{
    m.resize (rows, cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            m.data[static_cast<size_t> (i) + static_cast<size_t> (j) * m.stride] = rowMajor[static_cast<size_t> (i) * cols + j];
}

// Solves with the factors of luDecompose for an n x m block of right-hand
// sides (row-major, in place), skipping factor entries that are exactly 0.
void blockSolve (const double* lu, int n, const int* pivots, double* b, int m)
{
    // With no unknowns or no right-hand sides there is nothing to solve, and the pointers may be
    // those of empty vectors.
    if (n < 1 || m < 1)
        return;
    auto row = [&] (int i) { return b + static_cast<size_t> (i) * m; };
    // The exchanges are replayed in the order of the factorisation, pivots[k] naming the row
    // swapped with row k at step k. All of them must be done before the substitution starts.
    for (int k = 0; k < n; ++k)
        if (pivots[k] != k)
            std::swap_ranges (row (k), row (k) + m, row (pivots[k]));
    // Forward substitution. The lower factor has an implied diagonal of 1, so no division is
    // needed here.
    for (int i = 1; i < n; ++i)
    {
        double* ri = row (i);
        for (int j = 0; j < i; ++j)
        {
            const double l = lu[static_cast<size_t> (i) * n + j];
            if (l == 0)
                continue;
            const double* rj = row (j);
            for (int c = 0; c < m; ++c)
                ri[c] -= l * rj[c];
        }
    }
    // Back substitution from the last row up: row i needs the finished rows below it. The division
    // by the diagonal relies on luDecompose having succeeded.
    for (int i = n - 1; i >= 0; --i)
    {
        double* ri = row (i);
        for (int j = i + 1; j < n; ++j)
        {
            const double u = lu[static_cast<size_t> (i) * n + j];
            if (u == 0)
                continue;
            const double* rj = row (j);
            for (int c = 0; c < m; ++c)
                ri[c] -= u * rj[c];
        }
        const double d = lu[static_cast<size_t> (i) * n + i];
        for (int c = 0; c < m; ++c)
            ri[c] /= d;
    }
}

} // namespace

// Only records the rate and marks the network dirty. The step sizes follow from it in build().
void Circuit::setRate (double newRate)
{
    if (newRate != rate) // a NaN always differs
    {
        rate = newRate;
        dirty = true;
    }
}

void Circuit::setControl (int index, double value)
{
    // An index outside the controls is ignored without an error.
    if (index < 0 || index >= static_cast<int> (controls.size ()))
        return;
    // An unchanged value costs no rebuild. The value is stored as given: build() clamps it to 0..1
    // for a P element and compares it with 0.5 for an S element.
    if (value != controls[index])
    {
        controls[index] = value;
        dirty = true;
    }
}

// Switches the capacitors named as poles between the trapezoidal rule (true) and backward Euler
// (false). Levels hold their own copy of these flags, so the change reaches them only through a
// rebuild.
void Circuit::setPoleTrap (bool trap)
{
    if (trap == poleTrap)
        return;
    poleTrap = trap;
    for (int k = 0; k < capCount; ++k)
        if (isPoleName (netlist.elements[capElements[k]].name))
            capBackward[k] = trap ? 0 : 1;
    if (! trap)
    {
        // The next build sorts the op-amps again and gives the comparators'
        // pole capacitors the trapezoidal rule back.
        compsClassified = false;
        comparatorCount = 0;
    }
    dirty = true;
}

// Stamps the whole network again from the netlist and the present controls, then reduces only
// levels[0][0]; the other levels get their step size and are left unbuilt. An exception from
// buildLevel passes through, and dirty then stays set because it is cleared last.
void Circuit::build ()
{
    // 1. A rebuild ends linear mode without counting as a failure.
    if (linear.active)
    {
        // The backoff is kept across leaveLinear and put back afterwards, and the wait is set to 1
        // whatever that call left there.
        const int backoff = linear.backoff;
        leaveLinear ();
        linear.backoff = backoff;
        linear.wait = 1;
    }

    // 2. Capacitor state from the still unchanged full-step level; the history
    // of the old levels is not reused.
    syncCaps ();
    // A history value is a current scaled by the companion conductance, which depends on step size
    // and rule, so old values do not fit new levels.
    historyValid = false;

    // 3. The four stamped matrices, zeroed in their storage.
    const int n = nodalSize;
    const auto nN = static_cast<size_t> (n);
    const auto nC = static_cast<size_t> (capCount);
    const auto nS = static_cast<size_t> (sourceCount);
    const auto nP = static_cast<size_t> (portCount);
    nodal.assign (nN * nN, 0.0);
    capIncidence.assign (nN * nC, 0.0);
    sourceIncidence.assign (nN * nS, 0.0);
    portIncidence.assign (nN * nP, 0.0);
    // Refilled by the E elements below; without the clear, each rebuild would append the same
    // entries again.
    opOuts.clear ();

    // 4. The elements.
    const Stamp g { nodal.data (), n };
    auto at = [] (std::vector<double>& m, size_t cols, int row, size_t col) -> double& {
        return m[static_cast<size_t> (row) * cols + col];
    };
    // The unknowns are the node voltages without ground, then one branch current for each V, E and
    // X element in netlist order. With nodes 0, 1 and 2, rows 0 and 1 are the nodes and the first
    // branch is row 2.
    int branch = static_cast<int> (netlist.nodes.size ()) - 1;
    // Fixed sources take the columns from 0 up, inputs those from firstInput on. These counters
    // follow netlist order, and the capacitor columns must agree with capElements, because
    // buildLevel pairs column k with the nodes of capElements[k].
    int fixed = 0;
    int cap = 0;
    for (const Netlist::Element& e : netlist.elements)
    {
        const auto& nd = e.nodes;
        switch (e.kind)
        {
            case 'R':
                g.conductance (nd[0], nd[1], 1.0 / e.value);
                break;
            case 'S':
            {
                // Control 1 without invert gives true == false, so the switch is closed and ron
                // applies. Control 1 with invert gives true == true: open, roff.
                const bool open = (controls[e.control] >= 0.5) == e.invert;
                g.conductance (nd[0], nd[1], 1.0 / (open ? e.roff : e.ron));
                break;
            }
            case 'P':
            {
                // x is the share of the resistance between the wiper nd[1] and nd[2]. The taper is
                // the share reached at mid travel, with a straight line on each side: for t = 0.1,
                // x = 0.25 becomes 0.05 and x = 0.75 becomes 0.55.
                double x = std::clamp (controls[e.control], 0.0, 1.0);
                const double t = e.taper;
                if (t != 0.5)
                    x = x < 0.5 ? 2 * x * t : t + 2 * (x - 0.5) * (1 - t);
                // The floor of 0.1 ohm keeps the conductance finite at the end stops. At x = 0 a
                // 10000 ohm pot has 0.1 ohm to nd[2] and 10000 ohm to nd[0].
                g.conductance (nd[1], nd[2], 1.0 / std::max (0.1, e.value * x));
                g.conductance (nd[0], nd[1], 1.0 / std::max (0.1, e.value * (1 - x)));
                break;
            }
            case 'C':
                // Only the unit history current is placed here, flowing into nd[0] and out of
                // nd[1]. The companion conductance depends on the step size and is added in
                // buildLevel, so nodal itself has the capacitors open.
                if (nd[0] > 0)
                    at (capIncidence, nC, nd[0] - 1, cap) += 1;
                if (nd[1] > 0)
                    at (capIncidence, nC, nd[1] - 1, cap) -= 1;
                cap += 1;
                break;
            case 'V':
            {
                const size_t column = e.input >= 0 ? static_cast<size_t> (firstInput + e.input) : static_cast<size_t> (fixed++);
                if (nd[0] > 0)
                {
                    // The column entry puts the branch current into the node's current balance.
                    // The row entry builds the equation V(nd[0]) - V(nd[1]) = source value.
                    g.add (nd[0] - 1, branch, 1);
                    g.add (branch, nd[0] - 1, 1);
                }
                if (nd[1] > 0)
                {
                    g.add (nd[1] - 1, branch, -1);
                    g.add (branch, nd[1] - 1, -1);
                }
                // The source value stands on the right-hand side of the branch row, not in a node
                // row as for a current source.
                at (sourceIncidence, nS, branch, column) = 1;
                branch += 1;
                break;
            }
            case 'I':
            {
                const size_t column = e.input >= 0 ? static_cast<size_t> (firstInput + e.input) : static_cast<size_t> (fixed++);
                // Positive current leaves the network at nd[0], passes through the source and
                // enters at nd[1].
                if (nd[0] > 0)
                    at (sourceIncidence, nS, nd[0] - 1, column) -= 1;
                if (nd[1] > 0)
                    at (sourceIncidence, nS, nd[1] - 1, column) += 1;
                break;
            }
            case 'E':
            {
                if (nd[0] > 0)
                {
                    g.add (nd[0] - 1, branch, 1);
                    g.add (branch, nd[0] - 1, 1);
                }
                if (nd[1] > 0)
                {
                    g.add (nd[1] - 1, branch, -1);
                    g.add (branch, nd[1] - 1, -1);
                }
                // Completes the branch row to V(nd[0]) - V(nd[1]) - value * (V(nd[2]) - V(nd[3]))
                // = 0. The controlling nodes carry no current, so they get no column entries.
                if (nd[2] > 0)
                    g.add (branch, nd[2] - 1, -e.value);
                if (nd[3] > 0)
                    g.add (branch, nd[3] - 1, e.value);
                const std::string& nm = e.name;
                // At least seven characters means the prefix and the suffix cannot overlap and one
                // character lies between them. The entry keeps the branch row, the controlling
                // node and the gain stamped above.
                if (nm.size () >= 7 && nm.compare (0, 2, "ex") == 0 && nm.compare (nm.size () - 4, 4, "_out") == 0
                    && nd[2] != 0)
                    opOuts.push_back (OpOut { branch, nd[2], e.value });
                branch += 1;
                break;
            }
            case 'X':
                // An ideal amplifier: the branch row forces V(nd[0]) = V(nd[1]), and the branch
                // current needed for that flows at nd[2]. The two inputs draw no current.
                if (nd[2] > 0)
                    g.add (nd[2] - 1, branch, 1);
                if (nd[0] > 0)
                    g.add (branch, nd[0] - 1, 1);
                if (nd[1] > 0)
                    g.add (branch, nd[1] - 1, -1);
                branch += 1;
                break;
            case 'Q':
            {
                // A diagonal entry alone is a conductance to ground, here 1e-12 at nd[0] of an NPN
                // device. An unknown model name adds nothing.
                auto found = netlist.models.find (e.model);
                if (found != netlist.models.end () && found->second.kind == Netlist::Model::NPN && nd[0] > 0)
                    g.add (nd[0] - 1, nd[0] - 1, 1e-12);
                break;
            }
            default: // B, D, J, M: reached through their ports
                break;
        }
    }

    // 5. Ports: the current leaves the network at the plus node.
    for (size_t p = 0; p < nP; ++p)
    {
        // With this sign a passive network answers with a negative voltage: a port across 1000 ohm
        // to ground has an impedance entry of -1000. The feedback test in step 11 divides two such
        // entries.
        if (portPlus[p] > 0)
            at (portIncidence, nP, portPlus[p] - 1, p) -= 1;
        if (portMinus[p] > 0)
            at (portIncidence, nP, portMinus[p] - 1, p) += 1;
    }

    // 6. Nodes without a DC path to ground.
    for (int node : floatingNodes)
        g.add (node - 1, node - 1, 1e-9);

    // 7. Once per load: shunt every port that the network (capacitors open)
    // leaves all but unconnected.
    if (portCount > 0 && ! shuntsChecked)
    {
        // Set before the work, so the check is not repeated even if the factorisation below fails.
        // In that case no port gets a shunt.
        shuntsChecked = true;
        std::vector<double>& copy = buildWork.matrix;
        std::vector<int>& pivots = buildWork.pivots;
        std::vector<double>& x = buildWork.column;
        // The factorisation overwrites its matrix, and nodal is still needed for the levels.
        copy.assign (nodal.begin (), nodal.end ());
        pivots.assign (nN, 0);
        x.assign (nN, 0.0);
        const int nodeVariables = static_cast<int> (netlist.nodes.size ()) - 1;
        // A small leak on the node rows lets a network with isolated nodes be factorised. Branch
        // rows are left alone, since a term there would alter the source equations.
        for (int v = 0; v < nodeVariables; ++v)
            copy[static_cast<size_t> (v) * nN + v] += 1e-9;
        if (luDecompose (copy.data (), n, pivots.data ()))
        {
            for (size_t p = 0; p < nP; ++p)
            {
                for (size_t r = 0; r < nN; ++r)
                    x[r] = portIncidence[r * nP + p];
                luSolve (copy.data (), n, pivots.data (), x.data ());
                const double vPlus = portPlus[p] > 0 ? x[portPlus[p] - 1] : 0.0;
                const double vMinus = portMinus[p] > 0 ? x[portMinus[p] - 1] : 0.0;
                // The difference is the port's voltage for unit current, so the limit is 1e8 ohm.
                // A node held only by the 1e-9 leak shows about 1e9 and gets a shunt of 100 kohm;
                // one with 10 Mohm to ground stays below and gets none.
                if (std::fabs (vPlus - vMinus) > 1e8)
                {
                    portShunt[p] = 1e-5;
                    shuntPorts.push_back (static_cast<int> (p));
                }
            }
        }
    }

    // 8. The shunts, at every build; the device models take them off again.
    for (int p : shuntPorts)
        g.conductance (portPlus[p], portMinus[p], portShunt[p]);

    // 9. Step sizes: h0 / 4^k for both rules.
    for (auto& rule : levels)
    {
        // At a rate of 48000 the first step is 1/48000, the next 1/192000. Both rules use the same
        // sequence.
        double h = 1.0 / rate;
        for (Level& level : rule)
        {
            level.h = h;
            level.built = false;
            level.factored = false;
            h *= 0.25;
        }
    }

    // 10. The full-size trapezoidal level.
    buildLevel (levels[0][0], false);

    // 11. Once per load: op-amps without negative feedback are comparators.
    if (! compsClassified)
    {
        compsClassified = true;
        comparatorCount = 0;
        bendingComps.clear ();
        bool rebuild = false;
        const Level& l0 = levels[0][0];
        for (Comp& c : comps)
        {
            // The port after outPort is the one driven for the feedback measurement.
            const int q = c.outPort + 1;
            const double d = l0.zRows[static_cast<size_t> (q) * nP + q];
            // Feedback is the voltage at the slew port relative to that at port q, both caused by
            // current in q. With d = -1000 and 500 at the slew port f is -0.5, negative feedback;
            // f = 0, no feedback at all, passes the -0.01 limit and makes a comparator.
            double f = 0;
            if (d != 0)
                f = l0.zRows[static_cast<size_t> (c.slewPort) * nP + q] / d;
            c.comparator = ! kNoFlips && d != 0 && f > -0.01;
            if (c.comparator)
            {
                comparatorCount += 1;
                if (kLimiterFollow)
                    bendingComps.push_back (static_cast<int> (&c - comps.data ()));
                // A comparator's pole capacitor goes over to the trapezoidal rule. The level is
                // rebuilt once after the loop, so that every op-amp is judged on the same
                // impedances.
                if (c.poleCap >= 0 && capBackward[c.poleCap])
                {
                    capBackward[c.poleCap] = 0;
                    rebuild = true;
                }
            }
            if (kDcDebug)
                std::fprintf (stderr, "%s: op-amp at port %d: feedback %.3g%s\n", name.c_str (), c.slewPort, f,
                              c.comparator ? ", a comparator" : "");
        }
        if (rebuild)
        {
            for (auto& rule : levels)
                for (Level& level : rule)
                    level.built = false;
            buildLevel (levels[0][0], false);
        }
    }

    // 12. Built.
    dirty = false;
}

// Reduces the nodal matrix for one step size and rule to maps between histories, sources, port
// currents and outputs, so a sub-step need not solve the full network. Needs level.h, nodal and
// the incidence matrices from build(). The built flag is set last, after the point where a
// singular matrix throws.
void Circuit::buildLevel (Level& level, bool backwardEuler)
{
    const int n = nodalSize;
    const auto nN = static_cast<size_t> (n);
    const auto nC = static_cast<size_t> (capCount);
    const auto nS = static_cast<size_t> (sourceCount);
    const auto nP = static_cast<size_t> (portCount);
    const auto nO = static_cast<size_t> (outputCount);
    const auto fI = static_cast<size_t> (firstInput);
    const size_t nI = nS - fI;
    const double h = level.h;

    // 1.-2. The nodal matrix with the capacitor companions.
    std::vector<double>& K = buildWork.matrix;
    // A working copy, since nodal without companions is the starting point of every level.
    K.assign (nodal.begin (), nodal.end ());
    level.capGain.assign (nC, 0.0);
    level.capFactor.assign (nC, 0.0);
    level.backward.assign (capBackward.begin (), capBackward.end ());
    // Overrides only this level's copy of the rules; the circuit's own choice for each capacitor
    // stays.
    if (backwardEuler)
        std::fill (level.backward.begin (), level.backward.end (), 1);
    const Stamp stamp { K.data (), n };
    for (size_t k = 0; k < nC; ++k)
    {
        const auto& nd = netlist.elements[capElements[k]].nodes;
        const double c = capValues[k];
        const bool backward = level.backward[k] != 0;
        // For 1 uF and h = 1e-4 this is 0.01 with backward Euler and 0.02 with the trapezoidal
        // rule. capFactor is the inverse of the factor f used in step 5: 100 and 25 here.
        const double g = backward ? c / h : 2 * c / h;
        level.capGain[k] = g;
        level.capFactor[k] = backward ? 1 / g : 1 / (2 * g);
        stamp.conductance (nd[0], nd[1], g);
    }

    // 3. Factorise.
    std::vector<int>& piv = buildWork.pivots;
    piv.assign (nN, 0);
    if (! luDecompose (K.data (), n, piv.data ()))
        throw std::runtime_error (kSingular);

    // 4. The node responses to unit capacitor histories, sources and port currents.
    std::vector<double>& VC = buildWork.vc;
    std::vector<double>& VS = buildWork.vs;
    std::vector<double>& VP = buildWork.vp;
    // The solves work in place, so the incidence matrices are copied first and remain intact for
    // the next level.
    VC.assign (capIncidence.begin (), capIncidence.end ());
    VS.assign (sourceIncidence.begin (), sourceIncidence.end ());
    VP.assign (portIncidence.begin (), portIncidence.end ());
    blockSolve (K.data (), n, piv.data (), VC.data (), static_cast<int> (nC));
    blockSolve (K.data (), n, piv.data (), VS.data (), static_cast<int> (nS));
    blockSolve (K.data (), n, piv.data (), VP.data (), static_cast<int> (nP));

    // Row r of (V at node a) - (V at node b), ground rows zero.
    auto difference = [] (const std::vector<double>& V, size_t cols, int a, int b, double scale, double* out) {
        for (size_t j = 0; j < cols; ++j)
        {
            const double va = a > 0 ? V[static_cast<size_t> (a - 1) * cols + j] : 0.0;
            const double vb = b > 0 ? V[static_cast<size_t> (b - 1) * cols + j] : 0.0;
            out[j] = scale * (va - vb);
        }
    };

    // 5. History rows: z' = f*u, minus z for a trapezoidal capacitor.
    level.histFromHist.assign (nC * nC, 0.0);
    level.histFromSource.assign (nC * nS, 0.0);
    level.histFromPort.assign (nC * nP, 0.0);
    for (size_t k = 0; k < nC; ++k)
    {
        const auto& nd = netlist.elements[capElements[k]].nodes;
        const bool backward = level.backward[k] != 0;
        const double f = backward ? level.capGain[k] : 2 * level.capGain[k];
        difference (VC, nC, nd[0], nd[1], f, level.histFromHist.data () + k * nC);
        // The capacitor current is i = g*u - z. The trapezoidal rule needs z' = g*u + i = 2*g*u -
        // z, hence the extra -1 on the capacitor's own history. Backward Euler needs only z' =
        // g*u.
        if (! backward)
            level.histFromHist[k * nC + k] -= 1;
        difference (VS, nS, nd[0], nd[1], f, level.histFromSource.data () + k * nS);
        difference (VP, nP, nd[0], nd[1], f, level.histFromPort.data () + k * nP);
    }

    // 6. Port rows.
    level.openFromHist.assign (nP * nC, 0.0);
    level.openFromSource.assign (nP * nS, 0.0);
    level.zRows.assign (nP * nP, 0.0);
    // The open rows give port voltages with no port current flowing. Entry (p, q) of zRows is the
    // voltage at port p for unit current at port q.
    for (size_t p = 0; p < nP; ++p)
    {
        difference (VC, nC, portPlus[p], portMinus[p], 1.0, level.openFromHist.data () + p * nC);
        difference (VS, nS, portPlus[p], portMinus[p], 1.0, level.openFromSource.data () + p * nS);
        difference (VP, nP, portPlus[p], portMinus[p], 1.0, level.zRows.data () + p * nP);
    }

    // 7. Output rows.
    level.outFromHist.assign (nO * nC, 0.0);
    level.outFromSource.assign (nO * nS, 0.0);
    level.outFromPort.assign (nO * nP, 0.0);
    for (size_t o = 0; o < nO; ++o)
    {
        const Netlist::Output& out = netlist.outputs[o];
        difference (VC, nC, out.node, out.ref, 1.0, level.outFromHist.data () + o * nC);
        difference (VS, nS, out.node, out.ref, 1.0, level.outFromSource.data () + o * nS);
        difference (VP, nP, out.node, out.ref, 1.0, level.outFromPort.data () + o * nP);
    }

    // 8. The fixed sources folded into constants.
    auto fixedPart = [&] (const std::vector<double>& fromSource, size_t row) {
        // Reads the source values as they are now; the constants hold for these values until the
        // level is built again.
        double sum = 0;
        for (size_t j = 0; j < fI; ++j)
            sum += fromSource[row * nS + j] * sources[j];
        return sum;
    };
    level.openConst.assign (nP, 0.0);
    level.histConst.assign (nC, 0.0);
    level.outputConst.assign (nO, 0.0);
    for (size_t p = 0; p < nP; ++p)
        level.openConst[p] = fixedPart (level.openFromSource, p);
    for (size_t k = 0; k < nC; ++k)
        level.histConst[k] = fixedPart (level.histFromSource, k);
    for (size_t o = 0; o < nO; ++o)
        level.outputConst[o] = fixedPart (level.outFromSource, o);

    // 9. The maps of a sub-step: [history; inputs] -> open-circuit port
    // voltages, and [history; inputs; port currents] -> [outputs; new history].
    const size_t openCols = nC + nI;
    // With 2 capacitors, 1 input and 3 ports there are 3 open columns and 6 here, the port
    // currents starting at column 3.
    const size_t outCols = nC + nI + nP;
    level.openRows.assign (nP * openCols, 0.0);
    for (size_t p = 0; p < nP; ++p)
    {
        double* row = level.openRows.data () + p * openCols;
        for (size_t j = 0; j < nC; ++j)
            row[j] = level.openFromHist[p * nC + j];
        // Starts at column fI because the fixed sources are already in openConst; including them
        // would count them twice.
        for (size_t j = 0; j < nI; ++j)
            row[nC + j] = level.openFromSource[p * nS + fI + j];
    }
    level.outRows.assign ((nO + nC) * outCols, 0.0);
    // r is the row written and i the row read. They differ for the histories, which follow the nO
    // output rows.
    auto outRow = [&] (size_t r, const std::vector<double>& fromHist, const std::vector<double>& fromSource,
                       const std::vector<double>& fromPort, size_t i) {
        double* row = level.outRows.data () + r * outCols;
        for (size_t j = 0; j < nC; ++j)
            row[j] = fromHist[i * nC + j];
        for (size_t j = 0; j < nI; ++j)
            row[nC + j] = fromSource[i * nS + fI + j];
        for (size_t j = 0; j < nP; ++j)
            row[nC + nI + j] = fromPort[i * nP + j];
    };
    for (size_t o = 0; o < nO; ++o)
        outRow (o, level.outFromHist, level.outFromSource, level.outFromPort, o);
    for (size_t k = 0; k < nC; ++k)
        outRow (nO + k, level.histFromHist, level.histFromSource, level.histFromPort, k);
    // Same row order as outRows, outputs first and then histories, so the constants can be added
    // straight to the product.
    level.outConst.assign (nO + nC, 0.0);
    std::copy (level.outputConst.begin (), level.outputConst.end (), level.outConst.begin ());
    std::copy (level.histConst.begin (), level.histConst.end (), level.outConst.begin () + static_cast<std::ptrdiff_t> (nO));
    copyToColMat (level.openMap, level.openRows, static_cast<int> (nP), static_cast<int> (openCols));
    copyToColMat (level.outMap, level.outRows, static_cast<int> (nO + nC), static_cast<int> (outCols));

    // 10. A fresh Newton workspace.
    level.lu.assign (nP * nP, 0.0);
    level.luColumns.assign (luColumnsRoom (portCount), 0.0);
    level.pivots.assign (nP, 0);
    // Factors of the former impedances are void now that zRows has changed, and the active and
    // inactive port lists start empty.
    level.factored = false;
    level.zj.assign (nP * nP, 0.0);
    level.active.assign (nP, 0);
    level.activePos.assign (nP, -1);
    level.activeCount = 0;
    level.inactive.assign (nP, 0);
    level.inactiveCount = 0;

    // 11. Z column-major, as a ColMat, and its column maxima.
    level.zColsPacked.assign (nP * nP, 0.0);
    level.zColMax.assign (nP, 0.0);
    for (size_t i = 0; i < nP; ++i)
        for (size_t j = 0; j < nP; ++j)
        {
            const double z = level.zRows[i * nP + j];
            // Packed with a column step of exactly nP, unlike zCols below, which uses the stride
            // of its ColMat.
            level.zColsPacked[i + j * nP] = z;
            // Magnitudes count, so an entry of -1000 raises the column maximum to 1000.
            level.zColMax[j] = std::max (level.zColMax[j], std::fabs (z));
        }
    copyToColMat (level.zCols, level.zRows, static_cast<int> (nP), static_cast<int> (nP));

    // 12. Built.
    level.built = true;
}

} // namespace do909::circuit
