// Step control: how a sample that is not a plain linear step is taken (a
// full-size Newton step, four quarter steps, 16 edge sub-steps, or fine
// sub-steps across the switching of a comparator; the sample's entry point,
// Circuit::step, is in linear_step.cpp with the linear step it takes in
// line), the trial snapshot and the flip tests.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "circuit/circuit.h"
#include "circuit/settings.h"

namespace do909::circuit {

namespace {


constexpr int kStandingCap = 40;
// Samples run as quarter steps after a full-size step or a flip fallback failed.
constexpr int kFailedQuarters = 32;
// A limiter output that moves by more than this has flipped (volts).
constexpr double kFlipJump = 0.5;
// A flip is predicted for a slew input within this multiple of its linear range.
constexpr double kAheadRange = 10;
// A flip still holds within this multiple of the linear range of the slew input ...
constexpr double kHoldRange = 2;
// ... or while the limiter's input times its gain is within this of saturation (volts).
constexpr double kHoldMargin = 1.5;
// The fine sub-steps take a quarter of the sample at h/16 while a slew input is
// within this share of its linear range (or the limiter is as above).
constexpr double kSwitchRange = 0.25;
// A quarter just after the one across the switching point goes to h/16 at once
// while a slew input is within this share of its linear range (its comparator
// still regenerating: a quarter of h/4 tried there flips, in every voice).
constexpr double kRegenerativeRange = 0.75;
// A comparator's slew device is current-saturated (its output ramping at the
// slew rate) beyond this multiple of its linear range ...
constexpr double kRampRange = 10;
// ... and a quarter of h/4 across the ramp is kept when no capacitor current
// bent by more than this (volts on the capacitor over the quarter; at 1e-2 the
// snare's rail VDD leaves the ngspice comparison's bound, at 3e-2 the toms' and
// the bass drum's renders move by 0.4-1 %).
constexpr double kRampBend = 3e-3;
// The longest wait, in linear samples, between two checks of the comparator
// devices' differences (switchAhead).
constexpr int kSwitchCheckWait = 16;

// Sets the Newton cap back to its standing value when the trial step is
// left, also by an exception from a level that cannot be built.
struct CapReset
{
    int& cap;
    ~CapReset () { cap = kStandingCap; }
};

inline int countDown (int n) { return n > 1 ? n - 1 : 0; }

} // namespace

void Circuit::saveStep (Saved& into) const
{
    auto copy = [] (std::vector<double>& to, const std::vector<double>& from) {
        if (to.size () == from.size ())
            std::copy (from.begin (), from.end (), to.begin ());
        else
            to = from;
    };
    copy (into.capHistory, capHistory);
    copy (into.capHistoryPrev, capHistoryPrev);
    copy (into.capVoltages, capVoltages);
    copy (into.capCurrents, capCurrents);
    copy (into.portVoltages, portVoltages);
    copy (into.portCurrents, portCurrents);
    copy (into.prevPortVoltages, prevPortVoltages);
    copy (into.outputs, outputs);
    into.historyValid = historyValid;
    into.capsStale = capsStale;
    into.lastClean = lastClean;
}

void Circuit::restoreStep (const Saved& from, bool invalidate)
{
    // Only a snapshot of this circuit's own sizes is put back.
    auto copy = [] (std::vector<double>& to, const std::vector<double>& source) {
        if (to.size () == source.size ())
            std::copy (source.begin (), source.end (), to.begin ());
    };
    copy (capHistory, from.capHistory);
    copy (capHistoryPrev, from.capHistoryPrev);
    copy (capVoltages, from.capVoltages);
    copy (capCurrents, from.capCurrents);
    copy (portVoltages, from.portVoltages);
    copy (portCurrents, from.portCurrents);
    copy (prevPortVoltages, from.prevPortVoltages);
    copy (outputs, from.outputs);
    historyValid = from.historyValid;
    capsStale = from.capsStale;
    lastClean = from.lastClean;
    currentsValid = false;
    if (invalidate)
        for (Level& level : levels[0])
            level.factored = false;
}

bool Circuit::flipping (const std::vector<double>& v) const
{
    for (const Comp& c : comps)
    {
        if (! c.comparator)
            continue;
        if (kHoldRange * c.slewCurrent / c.slewGm > std::fabs (v[c.slewPort]))
            return true;
        if (c.vsat + kHoldMargin > std::fabs (v[c.outPort]) * limCrit[c.outPort] * c.vsat)
            return true;
    }
    return false;
}

bool Circuit::switching (const std::vector<double>& v) const
{
    for (const Comp& c : comps)
        if (c.comparator && nearSwitch (c, v))
            return true;
    return false;
}

bool Circuit::nearSwitch (const Comp& c, const std::vector<double>& v) const
{
    return kSwitchRange * c.slewCurrent / c.slewGm > std::fabs (v[c.slewPort])
           || c.vsat + kHoldMargin > std::fabs (v[c.outPort]) * limCrit[c.outPort] * c.vsat;
}

bool Circuit::rampStarts () const
{
    for (const Comp& c : comps)
        if (c.comparator && nearSwitch (c, portVoltages)
            && ! (kRampRange * c.slewCurrent / c.slewGm < std::fabs (portVoltages[c.slewPort])))
            return false;
    return true;
}

bool Circuit::rampHeld (const Saved& since, int span) const
{
    for (const Comp& c : comps)
    {
        if (! c.comparator)
            continue;
        if (nearSwitch (c, since.portVoltages))
        {
            // Still current-saturated, the same way.
            const double v = portVoltages[c.slewPort];
            if (since.portVoltages[c.slewPort] * v <= 0 || ! (kRampRange * c.slewCurrent / c.slewGm < std::fabs (v)))
                return false;
        }
        else if (flippedOne (c, since))
            return false;
    }
    // A current that kept its pace: its end within kRampBend volts on the
    // capacitor of the line through the point before and the quarter's start
    // (with companion conductance g of the quarter's trapezoidal level, a
    // current error e over h/4 is 2 e / g volts).
    const Level& quarter = levels[0][1];
    const double reach = 4.0 / span;
    for (size_t q = 0; q < static_cast<size_t> (capCount); ++q)
    {
        const double start = since.capCurrents[q];
        const double line = start + (start - rampCurrents[q]) * reach;
        if (! (2 * std::fabs (capCurrents[q] - line) <= kRampBend * quarter.capGain[q]))
            return false;
    }
    return ! crossed (since.portVoltages);
}

bool Circuit::cornerAhead (int span) const
{
    const double reach = 4.0 / span;
    // In a circuit with MOSFETs, a ramp across the middle of the output's
    // swing: the inverters it drives between their rails switch there.
    for (const Comp& c : comps)
        if (c.comparator && ! mos.empty ())
        {
            const size_t out = static_cast<size_t> (c.outPort + 1);
            const double now = portVoltages[out];
            if ((now < 0) != (now + (now - rampPorts[out]) * reach < 0))
                return true;
        }
    for (const Mos& m : mos)
        for (const int p : { m.port, m.port + 1 })
        {
            const double now = m.polarity * portVoltages[static_cast<size_t> (p)] - m.vto;
            const double ahead = now + (now - (m.polarity * rampPorts[static_cast<size_t> (p)] - m.vto)) * reach;
            if ((now < 0) != (ahead < 0))
                return true;
        }
    return false;
}

bool Circuit::regenerating () const
{
    for (const Comp& c : comps)
        if (c.comparator && kRegenerativeRange * c.slewCurrent / c.slewGm > std::fabs (portVoltages[c.slewPort]))
            return true;
    return false;
}

bool Circuit::flipped () const { return flipped (saved); }

bool Circuit::flipped (const Saved& since) const
{
    for (const Comp& c : comps)
        if (c.comparator && flippedOne (c, since))
            return true;
    return false;
}

bool Circuit::flippedOne (const Comp& c, const Saved& since) const
{
    const double before = since.portCurrents[c.slewPort];
    const double now = portCurrents[c.slewPort];
    if (before * now < 0 && std::fabs (before - now) > c.slewCurrent)
        return true;
    const int out = c.outPort + 1;
    return std::fabs (portVoltages[out] - since.portVoltages[out]) > kFlipJump;
}

bool Circuit::switchAhead ()
{
    // Between checks the differences move at their last pace: a check comes
    // again after half the samples the nearest would take to its threshold
    // at that pace, at most kSwitchCheckWait.
    comparatorSince += 1;
    if (comparatorSince < comparatorWait)
        return false;
    const bool first = comparatorWait == 0;
    bool ahead = false;
    int wait = kSwitchCheckWait;
    for (size_t k = 0; k < comparatorDevices.size (); ++k)
    {
        const double now = comparatorInput (devices[static_cast<size_t> (comparatorDevices[k])], linear.voltages.data ());
        const double pace = first ? 0.0 : (now - comparatorLast[k]) / comparatorSince;
        ahead = ahead || (now < 0) != (now + pace < 0);
        if (first)
            wait = 1;  // no pace yet: the next sample tells
        else if (std::fabs (now) < kSwitchCheckWait * 2 * std::fabs (pace))
            wait = std::max (1, std::min (wait, static_cast<int> (std::fabs (now) / (2 * std::fabs (pace)))));
        comparatorLast[k] = now;
    }
    comparatorSince = 0;
    comparatorWait = wait;
    return ahead;
}

bool Circuit::locateSwitch ()
{
    if (! crossed (saved.portVoltages))
        return true;
    std::copy (portVoltages.begin (), portVoltages.end (), locateEnd[0].begin ());
    restoreStep (saved, true);
    if (advanceLocating (1, prevSources, sources, locateEnd[0]))
        return true;
    // A switch the sub-steps do not get across: the sample as the full step
    // took it, Newton started at its end.
    restoreStep (saved, true);
    std::copy (locateEnd[0].begin (), locateEnd[0].end (), portVoltages.begin ());
    lastClean = false;
    if (advance (0, sources))
        return true;
    restoreStep (saved, true);
    quarterSteps = kFailedQuarters;
    return advanceFour (1, prevSources, sources);
}

// Every sample that is not a plain linear step. Kept out of line, so that the
// linear step, by far the most frequent, pays only for the little it needs.
[[gnu::noinline]] bool Circuit::stepWithNewton ()
{
    const auto keepInputs = [this] {
        std::copy (sources.begin () + firstInput, sources.end (), prevSources.begin () + firstInput);
    };

    int path = -1;
    const HistGuard guard (*this, &path);

    const bool flipPending = flipHandled;
    flipHandled = false;
    const bool jump = edge;
    edge = false;

    bool ok = false;
    if (jump && ! kNoJump)
    {
        // The inputs jumped: 16 sub-steps at their new values.
        if (linear.active)
            leaveLinear ();
        quarterSteps = countDown (quarterSteps);
        ok = advanceEdge (sources);
    }
    else if (quarterSteps > 0 || edgeSteps > 0)
    {
        if (linear.active)
            leaveLinear ();
        quarterSteps = countDown (quarterSteps);
        const bool watch = comparatorCount > 0 && edgeSteps == 0;
        if (watch)
            saveStep (saved);
        ok = advanceFour (1, prevSources, sources);
        if (watch && ok && flipped ())
        {
            // A comparator switched inside the sample: take it again finely.
            restoreStep (saved, true);
            ok = advanceFineQuarters (prevSources, sources);
            if (! ok)
            {
                restoreStep (saved, true);
                ok = advanceFour (1, prevSources, sources);
            }
        }
    }
    else
    {
        bool done = false;
        if (linear.active)
        {
            if (linearStep (sources))
                ok = done = true;
            else
                leaveLinear ();
        }

        bool redo = false;
        bool trialOk = false;
        // The redo follows a comparator seen switching, not a trial that failed:
        // only then may it take quarters of the sample at h/4.
        bool switchSeen = true;
        if (! done && comparatorCount > 0)
        {
            saveStep (saved);

            // Flip ahead: a comparator whose slew input is heading through zero.
            bool ahead = false;
            if (lastClean)
                for (const Comp& c : comps)
                {
                    if (! c.comparator)
                        continue;
                    const double v = portVoltages[c.slewPort];
                    const double r = c.slewCurrent / c.slewGm;
                    if (kAheadRange * r > std::fabs (v))
                    {
                        const double p = 2 * v - prevPortVoltages[c.slewPort];
                        if (v * p <= 0 || r * kAheadZone > std::fabs (p))
                        {
                            ahead = true;
                            break;
                        }
                    }
                }
            if (ahead)
            {
                path = kPathFlipAhead;
                flipHandled = true;
                ok = advanceFineQuarters (prevSources, sources);
                if (! ok)
                {
                    restoreStep (saved, true);
                    quarterSteps = kFailedQuarters;
                    ok = advanceFour (1, prevSources, sources);
                }
                done = true;
            }
            else if (flipPending && flipping (portVoltages))
            {
                // Still switching: redo at once, without a trial step.
                redo = true;
            }
        }

        // A comparator device that switches inside the sample: the sample again,
        // finer where it switched (advanceLocating).
        const bool locate = ! done && ! redo && ! comparatorDevices.empty ();
        if (locate && comparatorCount == 0)
            saveStep (saved);
        if (! done && ! redo)
        {
            {
                CapReset reset { newtonCap };
                if (comparatorCount > 0)
                    newtonCap = kTrialIterations;
                const bool kept = levels[0][0].factored;
                trialOk = advance (0, sources);
                if (! trialOk && comparatorCount > 0 && kept)
                {
                    // A trial that failed on a factorisation kept from an
                    // earlier sample (as after linear mode): once more with a
                    // fresh one before the sample is taken finely.
                    restoreStep (saved, true);
                    trialOk = advance (0, sources);
                }
            }
            if (trialOk)
            {
                ok = true;
                redo = comparatorCount > 0 && flipped ();
                if (! redo && locate)
                    ok = locateSwitch ();
            }
            else if (comparatorCount > 0)
            {
                redo = true;
                switchSeen = false;
            }
            else
            {
                path = kPathFullFailed;
                quarterSteps = kFailedQuarters;
                ok = advanceFour (1, prevSources, sources);
            }
        }

        if (redo)
        {
            restoreStep (saved, true);
            path = kPathFlipRedo;
            flipHandled = true;
            ok = switchSeen ? advanceFineQuarters (prevSources, sources) : advanceFine (prevSources, sources);
            if (! ok)
            {
                restoreStep (saved, true);
                quarterSteps = kFailedQuarters;
                ok = advanceFour (1, prevSources, sources);
            }
        }
        else if (! done && trialOk && ! kLinOff && portCount > 0)
        {
            // After a clean full-size step, linearisation is tried once its wait is over.
            const int before = linear.wait;
            linear.wait -= 1;
            if (before <= 1)
            {
                linearize ();
                comparatorWait = 0;  // the comparator devices' first check only takes their differences
            }
        }
    }

    if (! ok && kFailDebug)
        std::fprintf (stderr, "%s: step %" PRId64 " failed\n", name.c_str (), stepCount);

    keepInputs ();
    // A sample whose outputs are not finite has failed, whatever the path said.
    return ok && finiteOutputs ();
}

} // namespace do909::circuit
