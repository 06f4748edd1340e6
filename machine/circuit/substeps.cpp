// Sub-steps: one Newton solve over the ports at a step of h / 4^depth, and
// the chains of them that step control uses (quarter steps, edge sub-steps,
// fine sub-steps across a comparator flip, taken whole or as quarters that are
// fine only near the switch, and the sub-steps that locate a comparator
// device's switch inside its step or inside an edge sub-step), with linearly
// interpolated inputs and retries at smaller sizes.
//
// Capacitor state in history form: for a capacitor with companion
// conductance G and factor F of a level, a sub-step's excitation term is
// z = G v + i (trapezoidal) or z = G v (backward Euler); the level's output
// rows give the new history x, from which v' = F (x + z), i' = (x - z) / 2
// (trapezoidal) or v' = F x, i' = x - z (backward). Between consecutive
// full-size trapezoidal steps x is the next step's excitation as it stands,
// so those steps carry the history vector alone and derive voltages and
// currents only when asked (syncCaps).
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <utility>

#include "circuit/circuit.h"
#include "circuit/colmat.h"
#include "circuit/settings.h"
#include "circuit/solver_detail.h"

namespace do909::circuit {

namespace {

// Mean Newton iterations of the predictor's windows: a baseline window with
// the standing setting, then a shorter one with the other setting.
constexpr int64_t kPredictorBaselineSteps = 16384;
constexpr int64_t kPredictorTestSteps = 1024;
// The other setting is kept when it saves more than this share of iterations.
constexpr double kPredictorGain = 0.95;

// Comparator softening factors tried on a sub-step of the smallest size.
constexpr double kSoftenings[] = { 4, 16, 64 };

constexpr int kDeepest = 3;

// The Newton cap of a quarter tried across a comparator's ramp: a smooth one
// takes about five iterations, one across an inverter's switch often more than
// this (a lower cap loses more kept quarters than it saves on lost tries).
constexpr int kRampIterations = 16;

// Puts a flag back when a sub-step is left, also by an exception from a
// level that cannot be built.
struct ClearOnExit
{
    bool& flag;
    ~ClearOnExit () { flag = false; }
};

// Puts the Newton cap back when a sub-step is left, also by an exception.
struct CapReset
{
    int& cap;
    int standing;
    ~CapReset () { cap = standing; }
};

struct SofteningReset
{
    Circuit& circuit;
    ~SofteningReset () { circuit.softening = 1; }
};

// The inputs of `to` at the fraction k / n of the way from a to b; the fixed
// sources are not touched.
inline void interpolateQuarter (std::vector<double>& to, const std::vector<double>& a, const std::vector<double>& b,
                                int first, int k)
{
    const size_t count = to.size ();
    for (size_t s = static_cast<size_t> (first); s < count; ++s)
        to[s] = a[s] + (b[s] - a[s]) * k * 0.25;
}

inline void interpolateFine (std::vector<double>& to, const std::vector<double>& a, const std::vector<double>& b,
                             int first, int i, int n)
{
    const size_t count = to.size ();
    for (size_t s = static_cast<size_t> (first); s < count; ++s)
        to[s] = (b[s] - a[s]) * i / n + a[s];
}

inline void copyInto (std::vector<double>& to, const std::vector<double>& from)
{
    std::copy (from.begin (), from.end (), to.begin ());
}

} // namespace

bool Circuit::advance (int depth, const std::vector<double>& u)
{
    Level& level = levels[backwardEuler ? 1 : 0][depth];
    if (! level.built)
        buildLevel (level, backwardEuler);

    const int nC = capCount;
    const int nI = sourceCount - firstInput;
    const int nP = portCount;
    const int nO = outputCount;
    double* x = excitation.data ();
    const bool fast = depth == 0 && ! backwardEuler;

    // 1. Capacitor excitation terms.
    if (fast && historyValid)
    {
        std::copy (capHistory.begin (), capHistory.end (), excitation.begin ());
    }
    else
    {
        syncCaps ();
        if (! fast)
            historyValid = false;
        for (int k = 0; k < nC; ++k)
        {
            double z = level.capGain[k] * capVoltages[k];
            if (! level.backward[k])
                z += capCurrents[k];
            x[k] = z;
        }
    }

    // 2. Inputs at the end of the sub-step.
    for (int k = 0; k < nI; ++k)
        x[nC + k] = u[static_cast<size_t> (firstInput + k)];

    // 3. Open-circuit port voltages.
    colMatVec2<false, false> (level.openMap, 0, nP, nC + nI, x, 0, nullptr, level.openConst.data (),
                              openVoltages.data ());

    // 4. The start, put back when the solve fails.
    copyInto (startPortVoltages, portVoltages);
    copyInto (startPortCurrents, portCurrents);
    const double* given = newtonStart;
    newtonStart = nullptr;
    if (given != nullptr)
    {
        std::copy (given, given + nP, portVoltages.begin ());
        currentsValid = false;
    }

    // 5. Predictor: start from the linear extrapolation of the last two samples.
    if (fast && lastClean && predictorOn != predictorTesting)
    {
        for (int p = 0; p < nP; ++p)
        {
            const double v = portVoltages[p];
            const double predicted = 2 * v - prevPortVoltages[p];
            const double rule = limVt[p];
            if (rule == 0)
                portVoltages[p] = predicted;
            else if (rule > 0)
            {
                const double sign = portSign[p];
                portVoltages[p] = sign * solver::junctionLimit (sign * v, sign * predicted, rule, limCrit[p]);
            }
            // tanh and positive-only ports keep their voltage
        }
        currentsValid = false;
    }

    const int64_t iterationsBefore = newtonIterations;
    if (kTrace == nP)
        std::fprintf (stderr, "%s step %" PRId64 " lv %d edge %d lin %d\n", name.c_str (), stepCount, depth,
                      backwardEuler ? 1 : 0, linear.active ? 1 : 0);

    // 6. Newton on the port voltages; a tanh port that the step limiting sends back
    // and forth goes halfway (newton.cpp).
    bool converged;
    {
        halveBounces = true;
        ClearOnExit clear { halveBounces };
        // Below h/4 a comparator's limiter output follows its curve (newton.cpp).
        // A quarter of h/4 across a ramp is judged smooth by the iterations it
        // takes (advanceFineQuarters), so there the output steps as a plain port.
        followBends = depth >= 2;
        ClearOnExit clearFollow { followBends };
        converged = newton (level, openVoltages.data (), portVoltages.data (), portCurrents.data (), newtonCap);
        if (! converged && given != nullptr)
        {
            // Not from the point given: from the sub-step's start, as without it.
            copyInto (portVoltages, startPortVoltages);
            copyInto (portCurrents, startPortCurrents);
            currentsValid = false;
            level.factored = false;
            converged = newton (level, openVoltages.data (), portVoltages.data (), portCurrents.data (), newtonCap);
        }
    }
    if (! converged)
    {
        lastClean = false;
        copyInto (portVoltages, startPortVoltages);
        copyInto (portCurrents, startPortCurrents);
        level.factored = false;
        currentsValid = false;
        return false;
    }

    // 7. Outputs and new history as one product over [history; inputs; port currents].
    std::copy (portCurrents.begin (), portCurrents.end (), excitation.begin () + nC + nI);
    const int columns = nC + nI + nP;
    // (the rows of both in one call, then apart: each row is the same sum)
    double* rows = outAndHistory.data ();
    colMatVec2<false, false> (level.outMap, 0, nO + nC, columns, x, 0, nullptr, level.outConst.data (), rows);
    std::copy (rows, rows + nO, outputs.begin ());
    std::copy (rows + nO, rows + nO + nC, capHistoryNext.begin ());
    std::copy (excitation.begin (), excitation.begin () + nC, capHistoryPrev.begin ());

    if (! fast)
    {
        for (int k = 0; k < nC; ++k)
            solver::capFromHistory (level.backward[k], level.capFactor[k], capHistoryNext[k], x[k], capVoltages[k],
                                    capCurrents[k]);
        lastClean = false;
        return true;
    }

    std::swap (capHistory, capHistoryNext);
    historyValid = true;
    capsStale = true;

    // The predictor's test: measure the standing setting, then try the other.
    predictorSteps += 1;
    predictorIterations += newtonIterations - iterationsBefore;
    if (predictorSteps >= (predictorTesting ? kPredictorTestSteps : kPredictorBaselineSteps))
    {
        const double mean = static_cast<double> (predictorIterations) / static_cast<double> (predictorSteps);
        if (predictorTesting)
        {
            if (kPredictorGain * predictorBaseline > mean)
                predictorOn = ! predictorOn;
            predictorTesting = false;
        }
        else
        {
            predictorBaseline = mean;
            predictorTesting = true;
        }
        predictorSteps = 0;
        predictorIterations = 0;
    }

    copyInto (prevPortVoltages, startPortVoltages);
    lastClean = true;
    return true;
}

bool Circuit::advanceSplit (int depth, const std::vector<double>& a, const std::vector<double>& b)
{
    if (advance (depth, b))
        return true;

    if (depth >= kDeepest)
    {
        // The smallest step is not split further: soften the comparators.
        Level& level = levels[backwardEuler ? 1 : 0][kDeepest];
        bool ok = false;
        {
            SofteningReset reset { *this };
            for (double factor : kSoftenings)
            {
                softening = factor;
                if (! level.built)
                    buildLevel (level, backwardEuler);
                level.factored = false;
                currentsValid = false;
                if (advance (kDeepest, b))
                {
                    ok = true;
                    break;
                }
            }
        }
        level.factored = false;
        currentsValid = false;
        return ok;
    }

    std::vector<double>& from = splitFrom[depth];
    std::vector<double>& to = splitTo[depth];
    copyInto (from, a);
    copyInto (to, a);
    for (int k = 1; k <= 4; ++k)
    {
        interpolateQuarter (to, a, b, firstInput, k);
        if (! advanceSplit (depth + 1, from, to))
            return false;
        copyInto (from, to);
    }
    return true;
}

bool Circuit::advanceSplitLocated (int depth, int slot, const std::vector<double>& a, const std::vector<double>& b)
{
    const bool locate = depth < kDeepest && ! comparatorDevices.empty ();
    Saved& start = locateSaved[static_cast<size_t> (slot)];
    if (locate)
        saveStep (start);
    if (! advanceSplit (depth, a, b))
        return false;
    if (! locate || ! crossed (start.portVoltages))
        return true;
    std::vector<double>& end = locateEnd[static_cast<size_t> (slot)];
    copyInto (end, portVoltages);
    restoreStep (start, true);
    if (advanceLocating (depth + 1, a, b, end))
        return true;
    // A switch the finer sub-steps do not get across: the sub-step as it was
    // taken.
    restoreStep (start, true);
    return advanceSplit (depth, a, b);
}

bool Circuit::advanceFour (int depth, const std::vector<double>& a, const std::vector<double>& b)
{
    copyInto (quarterFrom, a);
    copyInto (quarterTo, b);
    for (int k = 1; k <= 4; ++k)
    {
        interpolateQuarter (quarterTo, a, b, firstInput, k);
        bool ok;
        {
            ClearOnExit clear { backwardEuler };
            if (edgeSteps > 0)
            {
                backwardEuler = true;
                edgeSteps -= 1;
            }
            // A comparator device that switches inside the quarter: the quarter
            // again, finer where it switched.
            ok = advanceSplitLocated (depth, 0, quarterFrom, quarterTo);
        }
        if (! ok)
            return false;
        copyInto (quarterFrom, quarterTo);
    }
    return true;
}

bool Circuit::advanceEdge (const std::vector<double>& u)
{
    const bool keep = edgeStarts == EdgeStarts::keep;
    const int given = edgeStarts == EdgeStarts::use ? edgeEndsKept : 0;
    if (keep)
        edgeEndsKept = 0;
    const auto nP = static_cast<std::ptrdiff_t> (portCount);
    for (int group = 0; group < 4; ++group)
    {
        const bool backward = edgeSteps > 0;
        if (edgeSteps > 0)
            edgeSteps -= 1;
        for (int k = 0; k < 4; ++k)
        {
            const int j = 4 * group + k;
            bool ok;
            {
                ClearOnExit clear { backwardEuler };
                backwardEuler = backward;
                if (j < given)
                {
                    // The first pass's move over this sub-step, from where this
                    // one starts: a circuit that the jump no longer moves starts
                    // where it stands, as without the first pass.
                    double* start = edgeStartsWork.data ();
                    const double* end = edgeEnds.data () + j * nP;
                    if (j == 0)
                        std::copy (end, end + nP, start);
                    else
                        for (std::ptrdiff_t p = 0; p < nP; ++p)
                            start[p] = portVoltages[static_cast<size_t> (p)] + (end[p] - end[p - nP]);
                    newtonStart = start;
                }
                // A comparator device that switches inside the sub-step: the
                // sub-step again as four of h/64, so that the switch falls within
                // h/64 of its time after the edge.
                ok = advanceSplitLocated (2, 2, u, u);
                newtonStart = nullptr;
            }
            if (! ok)
                return false;
            if (keep)
            {
                std::copy (portVoltages.begin (), portVoltages.end (), edgeEnds.begin () + j * nP);
                edgeEndsKept = j + 1;
            }
        }
    }
    return true;
}

bool Circuit::advanceFine (const std::vector<double>& a, const std::vector<double>& b)
{
    int n = 4, depth = 1;
    if (kFlipSteps >= 64)
    {
        n = 64;
        depth = 3;
    }
    else if (kFlipSteps >= 16)
    {
        n = 16;
        depth = 2;
    }
    copyInto (quarterFrom, a);
    copyInto (quarterTo, b);
    for (int i = 1; i <= n; ++i)
    {
        interpolateFine (quarterTo, a, b, firstInput, i, n);
        if (! advanceSplit (depth, quarterFrom, quarterTo))
            return false;
        copyInto (quarterFrom, quarterTo);
    }
    return true;
}

bool Circuit::advanceFineQuarters (const std::vector<double>& a, const std::vector<double>& b)
{
    if (kFlipSteps < 16 || kFlipSteps >= 64 || kFlipFixed)
        return advanceFine (a, b);
    copyInto (quarterFrom, a);
    copyInto (quarterTo, b);
    // Each quarter of the sample is one sub-step of h/4 unless a comparator is
    // close to switching at its start, switched inside it, or the sub-step did
    // not converge: then the quarter is taken from its start as four sub-steps
    // of h/16, the inputs at the points where 16 sub-steps of h/16 take them. A
    // comparator near its switching point is a fast stiff mode, so its quarters
    // stay as fine as without this choice. A quarter that only ends close to
    // switching is kept: the next one starts there and is taken finely (about
    // one quarter in four of those tried, each four fine sub-steps saved).
    //
    // A comparator that is close to switching only because its output is on
    // its way from one rail to the other, its slew device current-saturated,
    // ramps at the slew rate: that is smooth, and its quarter is tried at h/4
    // too (rampStarts). It is kept when the ramp held and no capacitor current
    // bent away from its line through the point before (rampHeld: an inverter
    // that switches on the way, or the ramp's end at the rail, bends one), so
    // only the corners are taken at h/16. A quarter that needs more Newton
    // iterations than a smooth ramp does is not smooth either.
    //
    // A try that would be thrown away is not made: a ramp quarter with a corner
    // ahead (cornerAhead), or the quarter after the one across the switching
    // point while the comparator is still regenerating (regenerating).
    const bool carried = rampStep + 1 == stepCount;
    int span = carried ? rampSpan : 0;
    bool crossing = carried && rampCrossing;
    rampStep = -1;
    for (int k = 1; k <= 4; ++k)
    {
        const bool near = switching (portVoltages);
        const bool ramp = near && span > 0 && rampStarts ();
        bool fine = near && ! ramp;
        if (ramp ? cornerAhead (span) : ! near && crossing && regenerating ())
        {
            // As a failed try leaves it: the capacitors' state derived, every
            // factorisation to be formed again.
            fine = true;
            syncCaps ();
            currentsValid = false;
            for (Level& level : levels[0])
                level.factored = false;
        }
        crossing = near && ! ramp;
        if (! fine)
        {
            syncCaps ();
            saveStep (quarterSaved);
            interpolateFine (quarterTo, a, b, firstInput, 4 * k, 16);
            bool ok;
            {
                CapReset reset { newtonCap, newtonCap };
                if (ramp)
                    newtonCap = std::min (newtonCap, kRampIterations);
                ok = advance (1, quarterTo);
            }
            fine = ! ok || (ramp ? ! rampHeld (quarterSaved, span) : flipped (quarterSaved));
            if (fine)
                restoreStep (quarterSaved, true);
        }
        if (fine)
            for (int i = 4 * k - 3; i <= 4 * k; ++i)
            {
                if (i == 4 * k)
                {
                    syncCaps ();
                    copyInto (rampCurrents, capCurrents);
                    copyInto (rampPorts, portVoltages);
                    span = 1;
                }
                interpolateFine (quarterTo, a, b, firstInput, i, 16);
                if (! advanceSplit (2, quarterFrom, quarterTo))
                    return false;
                copyInto (quarterFrom, quarterTo);
            }
        else
        {
            copyInto (rampCurrents, quarterSaved.capCurrents);
            copyInto (rampPorts, quarterSaved.portVoltages);
            span = 4;
            copyInto (quarterFrom, quarterTo);
        }
    }
    // The next sample, when it comes here too, starts where this one ended.
    rampStep = stepCount;
    rampSpan = span;
    rampCrossing = crossing;
    return true;
}

bool Circuit::advanceLocating (int depth, const std::vector<double>& a, const std::vector<double>& b,
                               const std::vector<double>& guess)
{
    std::vector<double>& from = locateFrom[depth];
    std::vector<double>& to = locateTo[depth];
    std::vector<double>& end = locateEnd[depth];
    Saved& start = locateSaved[depth];
    copyInto (from, a);
    copyInto (to, a);
    for (int k = 1; k <= 4; ++k)
    {
        interpolateQuarter (to, a, b, firstInput, k);
        saveStep (start);
        bool ok = advance (depth, to);
        if (! ok)
        {
            // A switch that feeds itself back has no solution near the one
            // before it: Newton starts where the longer sub-step ended.
            copyInto (portVoltages, guess);
            currentsValid = false;
            ok = advance (depth, to);
        }
        if (! ok)
            return false;
        if (depth < kDeepest && crossed (start.portVoltages))
        {
            copyInto (end, portVoltages);
            restoreStep (start, true);
            if (! advanceLocating (depth + 1, from, to, end))
            {
                // Not got across finer: this sub-step as it was taken.
                restoreStep (start, true);
                copyInto (portVoltages, end);
                currentsValid = false;
                if (! advance (depth, to))
                    return false;
            }
        }
        copyInto (from, to);
    }
    return true;
}

} // namespace do909::circuit
