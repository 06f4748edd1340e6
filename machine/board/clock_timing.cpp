// The cymbal clocks' timing: the simulation of a clock netlist, the 41 tune positions on
// up to four threads, the process-wide cache, and the tune interpolation (clock_timing.h).
#include "board/clock_timing.h"

#include "circuit/circuit.h"
#include "circuit/netlist.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <locale>
#include <mutex>
#include <sstream>
#include <thread>

namespace do909 {

namespace {

// Times are in seconds from the trigger, interpolated between simulation steps, so two edges found
// in the same step can still be put in order.
struct Edge
{
    double time;
    bool a;  // an osca edge (else an oscb edge)
};

// The cache lives as long as the process: it is never destroyed, so that a board torn
// down during the process's exit can still reach it.
std::map<std::string, std::vector<Cymbal::Timing>>& cacheMap()
{
    static auto* g_cache = new std::map<std::string, std::vector<Cymbal::Timing>>;
    return *g_cache;
}

std::mutex& cacheLock()
{
    static auto* g_cacheLock = new std::mutex;
    return *g_cacheLock;
}

void report (const char* what)
{
    // One fprintf call carries the whole message, as several worker threads may report at the same
    // time.
    std::fprintf (stderr, "do909: clock timing: %s\n", what);
}

// Catmull-Rom between p1 (f = 0) and p2 (f = 1).
double catmullRom (double p0, double p1, double p2, double p3, double f)
{
    // The cubic in nested form: f = 0 leaves p1, and at f = 1 the terms in p0 and p3 cancel and
    // leave p2, so neighbouring segments meet without a jump. For points 0, 1, 2, 3 and f = 0.5 it
    // gives 1 + 0.25 * 2 = 1.5.
    return p1 + 0.5 * f * ((p2 - p0) + f * ((2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3)
                                            + f * (3.0 * (p1 - p2) + p3 - p0)));
}

// a x + b y + c z, field by field (firstIsA left to the caller).
Cymbal::Timing combine (double a, const Cymbal::Timing& x, double b, const Cymbal::Timing& y,
                        double c, const Cymbal::Timing& z)
{
    Cymbal::Timing t;
    t.resetTime = a * x.resetTime + b * y.resetTime + c * z.resetTime;
    t.first = a * x.first + b * y.first + c * z.first;
    t.second = a * x.second + b * y.second + c * z.second;
    t.third = a * x.third + b * y.third + c * z.third;
    t.fourth = a * x.fourth + b * y.fourth + c * z.fourth;
    t.afterA = a * x.afterA + b * y.afterA + c * z.afterA;
    t.afterB = a * x.afterB + b * y.afterB + c * z.afterB;
    return t;
}

} // namespace

// ---- One tune position ----------------------------------------------------------------

bool Cymbal::timeClock (const std::string& text, const std::map<std::string, double>& parameters,
                        double tunePosition, double simulationRate, Timing& result)
{
    // Anything thrown while parsing or simulating ends as a plain false. The result is assigned in
    // one go at the very end, so a caller's Timing is unchanged on failure.
    try
    {
        const circuit::Netlist net = circuit::Netlist::parse (text, parameters);
        const int32_t trig = net.input ("trig");
        const int32_t run = net.input ("run");
        const int32_t osca = net.output ("osca");
        const int32_t oscb = net.output ("oscb");
        const int32_t rst = net.output ("rst");
        const int32_t tuneControl = net.control ("tune");
        if (trig < 0 || run < 0 || osca < 0 || oscb < 0 || rst < 0 || tuneControl < 0)
            return false;
        const double r = simulationRate;
        // Written as a negated comparison so that a NaN rate is refused too.
        if (! (r > 0.0) || ! std::isfinite (r))
            return false;
        const double steps = std::floor (0.002 * r);  // 2 ms
        // At 1e8 Hz this is 200000 steps. The upper bound limits the loop and keeps the conversion
        // to an integer in range.
        if (! (steps >= 1.0) || steps > 1e9)
            return false;
        const int64_t n = int64_t (steps);

        circuit::Circuit c (net);
        c.setRate (r);
        c.setControl (tuneControl, tunePosition);
        const size_t trigSource = size_t (c.firstInput + trig);
        const size_t runSource = size_t (c.firstInput + run);
        // The circuit is first solved at rest with both inputs at 0 V. The trigger must come after
        // solveDc, or there would be no transition to time.
        c.sources[trigSource] = 0.0;
        c.sources[runSource] = 0.0;
        if (! c.solveDc())
            return false;

        // The trigger: both inputs jump to 5 V, taken in sub-steps.
        c.sources[trigSource] = 5.0;
        c.sources[runSource] = 5.0;
        c.edge = true;
        // The outputs at rest are the first "previous" values, so an output that already sits high
        // is not counted as an edge; rst is taken to start high.
        double lastA = c.outputs[size_t (osca)];
        double lastB = c.outputs[size_t (oscb)];
        double lastR = 5.0;
        Timing timing;
        timing.resetTime = 0.0;
        std::vector<Edge> edges;
        edges.reserve (16);
        // Normally eight edges end the loop, and 2 ms ends it for a clock that does not run. Both
        // outputs can cross in the same step, so the count can go from seven to nine.
        for (int64_t i = 1; i <= n && edges.size() < 8; ++i)
        {
            c.step();
            const double a = c.outputs[size_t (osca)];
            const double b = c.outputs[size_t (oscb)];
            const double v = c.outputs[size_t (rst)];
            const double t = double (i) / r;
            // A straight line between the two samples places the 2.5 V crossing. Rising from 1 V
            // to 4 V, the crossing lies 1.5 / 3 = half a step before t, which is 5 ns at 1e8 Hz.
            if (lastA < 2.5 && a >= 2.5)
                edges.push_back ({ t - (a - 2.5) / r / (a - lastA), true });
            if (lastB < 2.5 && b >= 2.5)
                edges.push_back ({ t - (b - 2.5) / r / (b - lastB), false });
            // Zero doubles as "not seen yet", so the first fall of rst is kept and later ones are
            // ignored.
            if (timing.resetTime == 0.0 && lastR >= 2.5 && v < 2.5)
                timing.resetTime = t - (2.5 - v) / r / (lastR - v);
            lastA = a;
            lastB = b;
            lastR = v;
        }
        if (edges.size() < 8 || timing.resetTime == 0.0)
            return false;

        // In time order, an oscb edge before an osca edge at the same time.
        std::stable_sort (edges.begin(), edges.end(), [] (const Edge& x, const Edge& y) {
            if (x.time != y.time)
                return x.time < y.time;
            return ! x.a && y.a;
        });
        // The two outputs must take strict turns: a Timing stores just the kind of the first edge,
        // and the generator flips the kind from there on.
        for (size_t k = 1; k < edges.size(); ++k)
            if (edges[k].a == edges[k - 1].a)
                return false;

        timing.firstIsA = edges[0].a;
        timing.first = edges[0].time;
        timing.second = edges[1].time;
        timing.third = edges[2].time;
        timing.fourth = edges[3].time;
        timing.afterA = 0.0;
        timing.afterB = 0.0;
        const size_t last = edges.size() - 1;
        // Averages the last four intervals, two of each kind, where the start-up transient matters
        // least. With eight edges k runs from 3 to 6; if the two intervals after osca edges last
        // 10 and 12 us, afterA becomes 5 + 6 = 11 us.
        for (size_t k = last - 4; k < last; ++k)
        {
            const double half = (edges[k + 1].time - edges[k].time) / 2.0;
            (edges[k].a ? timing.afterA : timing.afterB) += half;
        }
        if (! std::isfinite (timing.afterA) || ! std::isfinite (timing.afterB)
            || ! std::isfinite (timing.first) || ! std::isfinite (timing.resetTime))
            return false;
        result = timing;
        return true;
    }
    catch (...)
    {
        return false;
    }
}

// ---- The 41 positions on several threads ----------------------------------------------

namespace clocktiming {

std::string cacheKey (const std::string& text, const std::map<std::string, double>& parameters)
{
    // Seventeen digits tell any two different finite doubles apart, and the classic locale keeps a
    // global locale from changing the decimal point or grouping digits. A value of 0.5 under the
    // name R adds a newline and "R=0.5".
    std::ostringstream key;
    key.imbue (std::locale::classic());
    key.precision (17);
    key << text;
    for (const auto& [name, value] : parameters)  // std::map: ascending name order
        key << '\n' << name << '=' << value;
    return key.str();
}

int32_t extraThreads (unsigned hardwareThreads)
{
    // The standard library reports 0 when the count is unknown, and then the caller works alone.
    // Eight hardware threads give 3 extra, two give 1.
    if (hardwareThreads < 2)
        return 0;
    return int32_t (std::min (hardwareThreads, 4u)) - 1;
}

bool timePositions (const std::function<bool (int32_t, Cymbal::Timing&)>& timeOne,
                    unsigned hardwareThreads, std::vector<Cymbal::Timing>& timings)
{
    // Sized before any thread starts: the workers write to separate elements without a lock, which
    // holds only as long as the vector is not resized.
    timings.assign (size_t (kPositions), Cymbal::Timing {});
    std::atomic<int32_t> next { 0 };
    std::atomic<bool> success { true };

    // An exception leaving a thread function would end the process, so both handlers sit inside
    // the loop, and a position that throws does not stop its worker from taking the next.
    auto work = [&] () noexcept {
        for (;;)
        {
            // The shared counter gives each index to one thread only. Once 40 has been handed out,
            // every worker draws one index past the end and leaves.
            const int32_t k = next.fetch_add (1);
            if (k >= kPositions)
                return;
            try
            {
                // The flag can go from true to false but not back, so the outcome does not depend
                // on which thread finishes last.
                if (! timeOne (k, timings[size_t (k)]))
                    success.store (false);
            }
            catch (const std::exception& e)
            {
                success.store (false);
                report (e.what());
            }
            catch (...)
            {
                success.store (false);
                report ("unknown exception");
            }
        }
    };

    std::vector<std::thread> threads;
    const int32_t extra = extraThreads (hardwareThreads);
    // With the room reserved, adding a thread does not have to move those already running.
    threads.reserve (size_t (extra));
    for (int32_t t = 0; t < extra; ++t)
    {
        try
        {
            threads.emplace_back (work);
        }
        catch (const std::exception&)
        {
            break;  // no more threads: those running and the caller share the work
        }
    }
    // The caller takes positions as well, so all 41 get done even with no extra thread.
    work();
    // The workers hold references to this function's locals, so it must not return before they
    // have ended. Joining also makes their results visible to the caller.
    for (auto& thread : threads)
        thread.join();
    return success.load();
}

bool timeClockPositions (const std::string& text, const std::map<std::string, double>& parameters,
                         unsigned hardwareThreads, std::vector<Cymbal::Timing>& timings)
{
    return timePositions (
        [&] (int32_t k, Cymbal::Timing& timing) {
            // Several threads read the text and the parameters through these references at once,
            // so neither may change until the call returns. Position 20 is simulated at tune 0.5.
            return Cymbal::timeClock (text, parameters, k / 40.0, kSimulationRate, timing);
        },
        hardwareThreads, timings);
}

bool cached (const std::string& key, std::vector<Cymbal::Timing>& timings)
{
    std::lock_guard<std::mutex> lock (cacheLock());
    const auto& cache = cacheMap();
    // Looks up with find, as operator[] would insert an empty entry for a missing key. The result
    // is copied while the lock is held.
    const auto found = cache.find (key);
    if (found == cache.end())
        return false;
    timings = found->second;
    return true;
}

bool clockTimings (const std::string& text, const std::map<std::string, double>& parameters,
                   std::vector<Cymbal::Timing>& timings)
{
    const std::string key = cacheKey (text, parameters);
    if (cached (key, timings))
        return true;
    std::vector<Cymbal::Timing> timed;
    // The lock is not held during the simulation, so other boards can use the cache meanwhile. A
    // failure is not remembered, and the next call tries again.
    if (! timeClockPositions (text, parameters, std::thread::hardware_concurrency(), timed))
        return false;
    {
        // Another board may have timed the same key meanwhile: the values are the same.
        std::lock_guard<std::mutex> lock (cacheLock());
        cacheMap()[key] = timed;
    }
    timings = std::move (timed);
    return true;
}

} // namespace clocktiming

// ---- The generator's side ---------------------------------------------------------------

bool Cymbal::setClock (const std::string& text, const std::map<std::string, double>& parameters)
{
    // Timed into a local first, so a netlist that fails leaves the present clock in place.
    std::vector<Timing> found;
    if (! clocktiming::clockTimings (text, parameters, found))
        return false;
    timings = std::move (found);
    // Makes setTune recompute although the position is unchanged; otherwise its early return would
    // keep the timing of the previous netlist.
    timed = false;
    setTune (tune);
    return true;
}

void Cymbal::setTune (double position)
{
    // std::clamp would pass a NaN through, and it would then reach the conversion to an index.
    if (std::isnan (position))
        return;
    const double t = std::clamp (position, 0.0, 1.0);
    // Without timings the position is just remembered, and setClock applies it once they arrive.
    if (timings.empty())
    {
        tune = t;
        return;
    }
    if (t == tune && timing.afterA + timing.afterB > 0.0 && timed)
        return;
    tune = t;

    const Timing before = timing;
    const int32_t count = int32_t (timings.size());
    Timing next;
    // Extending the curve past its ends takes three points, so shorter tables use the nearest
    // entry.
    if (count < 3)
        next = timings[t < 0.5 || count == 1 ? 0 : 1];
    else
    {
        const int32_t segments = count - 1;
        // With 41 timings t = 0.26 gives 10.4, so i = 10 and f = 0.4. At t = 1 the index is held
        // at 39 and f becomes 1, which lands on the last timing without reading past it.
        const int32_t i = std::min (int32_t (std::floor (segments * t)), segments - 1);
        const double f = segments * t - i;
        auto point = [this] (int32_t j) -> const Timing& { return timings[size_t (j)]; };
        const Timing& p1 = point (i);
        const Timing& p2 = point (i + 1);
        Timing p0, p3;
        if (i == 0)
        {
            // The missing neighbour is extended along the parabola through the first three points:
            // values 1, 4, 9 give 3 - 12 + 9 = 0. Its kind comes from the third point, so that the
            // sameKind test below covers every timing used.
            p0 = combine (3.0, point (0), -3.0, point (1), 1.0, point (2));
            p0.firstIsA = point (2).firstIsA;
        }
        else
            p0 = point (i - 1);
        if (i + 2 > segments)
        {
            p3 = combine (3.0, point (i + 1), -3.0, point (i), 1.0, point (i - 1));
            p3.firstIsA = point (i - 1).firstIsA;
        }
        else
            p3 = point (i + 2);

        const Timing& nearer = f < 0.5 ? p1 : p2;
        next.resetTime = catmullRom (p0.resetTime, p1.resetTime, p2.resetTime, p3.resetTime, f);
        next.afterA = catmullRom (p0.afterA, p1.afterA, p2.afterA, p3.afterA, f);
        next.afterB = catmullRom (p0.afterB, p1.afterB, p2.afterB, p3.afterB, f);
        // If the first edge changes kind among the four points, "first" means an osca time in one
        // and an oscb time in another, and a blend would fit neither. The early edges then come
        // from the nearer position as a set.
        const bool sameKind = p0.firstIsA == p1.firstIsA && p1.firstIsA == p2.firstIsA
                              && p2.firstIsA == p3.firstIsA;
        if (sameKind)
        {
            next.first = catmullRom (p0.first, p1.first, p2.first, p3.first, f);
            next.second = catmullRom (p0.second, p1.second, p2.second, p3.second, f);
            next.third = catmullRom (p0.third, p1.third, p2.third, p3.third, f);
            next.fourth = catmullRom (p0.fourth, p1.fourth, p2.fourth, p3.fourth, f);
        }
        else
        {
            next.first = nearer.first;
            next.second = nearer.second;
            next.third = nearer.third;
            next.fourth = nearer.fourth;
        }
        next.firstIsA = nearer.firstIsA;
    }
    timing = next;
    timed = true;

    // A running clock goes on from where it is at the new rate.
    const double oldPeriod = before.afterA + before.afterB;
    const double newPeriod = timing.afterA + timing.afterB;
    // The time left to the next edge shrinks or grows with the period: 30 us left at a period of
    // 100 us becomes 24 us at 80 us. Setting the index to 4 drops the remaining start-up times,
    // which count from the trigger at one fixed tuning, in favour of afterA and afterB.
    if (clockOn && oldPeriod > 0.0)
    {
        nextEdge *= newPeriod / oldPeriod;
        edgeIndex = 4;
    }
}

} // namespace do909
