// The cymbal clocks' timing: the board's clock texts simulated and measured (the reset
// pulse against its RC closed form, the two clocks against each other), the failures that
// leave a cymbal silent, the cache key and the process-wide cache under concurrent use, the
// spreading over threads (also when a thread's work throws), and the tune interpolation
// against timings that a cubic interpolation must reproduce exactly.
// The periods against ngspice are in tests/board/clocks.
#include "board/clock_timing.h"
#include "board/cymbals.h"
#include "support/voice_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using do909::Cymbal;
namespace clocktiming = do909::clocktiming;

std::string replaced (std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find (from);
    EXPECT_NE (at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace (at, from.size(), to);
    return text;
}

double period (const Cymbal::Timing& t)
{
    return t.afterA + t.afterB;
}

void expectSame (const Cymbal::Timing& a, const Cymbal::Timing& b)
{
    EXPECT_EQ (a.resetTime, b.resetTime);
    EXPECT_EQ (a.first, b.first);
    EXPECT_EQ (a.second, b.second);
    EXPECT_EQ (a.third, b.third);
    EXPECT_EQ (a.fourth, b.fourth);
    EXPECT_EQ (a.firstIsA, b.firstIsA);
    EXPECT_EQ (a.afterA, b.afterA);
    EXPECT_EQ (a.afterB, b.afterB);
}

void expectSameAll (const std::vector<Cymbal::Timing>& a, const std::vector<Cymbal::Timing>& b)
{
    ASSERT_EQ (a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k)
    {
        SCOPED_TRACE (k);
        expectSame (a[k], b[k]);
    }
}

// A crash clock three times faster than the board's (C131 150p): the reset pulse still
// ends before the eighth edge, and the 41 positions take a third of the steps.
const std::map<std::string, double> kQuick { { "c131", 150e-12 } };

TEST (ClockTiming, TheBoardClocksRunFasterClockwiseWithTheResetPulseOfTheirRc)
{
    const std::string crash = voicetest::unitText ("crclk");
    const std::string ride = voicetest::unitText ("rdclk");
    // C50 takes the latch's jump to R189 (through the latch's 450 ohms) and discharges into
    // R189: the pulse ends when the exponential falls through 2.5 V.
    const double v0 = 5.0 * 100e3 / (100e3 + 450);
    const double reset = 100e-12 * (100e3 + 450) * std::log (v0 / 2.5);
    double slower = 1.0;
    for (const double tune : { 0.0, 0.5, 1.0 })
    {
        SCOPED_TRACE (tune);
        Cymbal::Timing t, r;
        ASSERT_TRUE (Cymbal::timeClock (crash, {}, tune, 1e8, t));
        ASSERT_TRUE (Cymbal::timeClock (ride, {}, tune, 1e8, r));
        EXPECT_NEAR (t.resetTime, reset, 1e-3 * reset);
        EXPECT_TRUE (t.firstIsA);
        EXPECT_LT (0.0, t.first);
        EXPECT_LT (t.first, t.second);
        EXPECT_LT (t.second, t.third);
        EXPECT_LT (t.third, t.fourth);
        EXPECT_GT (t.afterA, 0.0);
        EXPECT_GT (t.afterB, 0.0);
        // Between about 50 and 90 kHz of edges of one kind, faster clockwise.
        EXPECT_GT (period (t), 1.0 / 90e3);
        EXPECT_LT (period (t), 1.0 / 45e3);
        EXPECT_LT (period (t), slower);
        slower = period (t);
        // The ride's clock is the same circuit under other designators.
        EXPECT_NEAR (period (r), period (t), 1e-9 * period (t));
        EXPECT_NEAR (r.first, t.first, 1e-12);
        EXPECT_NEAR (r.resetTime, t.resetTime, 1e-12);
    }
    Cymbal::Timing fine, coarse, stiff;
    ASSERT_TRUE (Cymbal::timeClock (crash, {}, 0.5, 1e8, fine));
    ASSERT_TRUE (Cymbal::timeClock (crash, {}, 0.5, 2e7, coarse));
    // a fifth of the rate: the same clock, with the stepper's larger error (0.3 %)
    EXPECT_NEAR (period (coarse), period (fine), 1e-2 * period (fine));
    EXPECT_NE (period (coarse), period (fine));
    // A calibration's part value reaches the circuit.
    ASSERT_TRUE (Cymbal::timeClock (crash, { { "r443", 8.2e3 } }, 0.5, 1e8, stiff));
    EXPECT_GT (period (stiff), 1.05 * period (fine));
}

TEST (ClockTiming, AClockThatCannotBeTimedFailsWithoutThrowing)
{
    const std::string text = voicetest::unitText ("crclk");
    struct Case
    {
        const char* what;
        std::string text;
        std::map<std::string, double> parameters;
        double rate;
    };
    const Case cases[] = {
        { "no rst output", replaced (text, ".output rst rst", ""), {}, 1e8 },
        { "no trig input", replaced (text, "input trig", "input trigger"), {}, 1e8 },
        { "no run input", replaced (text, "input run", "input running"), {}, 1e8 },
        { "no oscb output", replaced (text, ".output oscb oscb", ".output b oscb"), {}, 1e8 },
        { "no tune control", replaced (replaced (text, ".control tune", ".control tuning"), "{vr25} tune", "{vr25} tuning"), {}, 1e8 },
        { "a broken line", text + "Q1 a\n", {}, 1e8 },
        { "an unknown model", replaced (text, "R189 rst 0 100k", "R189 rst 0 100k\nD9 rst 0 nosuchdiode"), {}, 1e8 },
        { "no step in 2 ms", text, {}, 400 },
        { "a rate that is no number", text, {}, std::nan ("") },
        // about 30 ms per period: fewer than eight edges in 2 ms
        { "too slow", text, { { "c131", 1e-6 } }, 1e7 },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        Cymbal::Timing t;
        t.first = 123;
        bool ok = true;
        EXPECT_NO_THROW (ok = Cymbal::timeClock (k.text, k.parameters, 0.5, k.rate, t));
        EXPECT_FALSE (ok);
        EXPECT_EQ (t.first, 123);  // untouched
    }

    // setClock fails at every position and changes nothing: the cymbal stays untimed.
    Cymbal c;
    const Cymbal::Timing before = c.timing;
    EXPECT_FALSE (c.setClock (cases[0].text, {}));
    EXPECT_TRUE (c.timings.empty());
    EXPECT_FALSE (c.timed);
    expectSame (c.timing, before);
    std::vector<Cymbal::Timing> found;
    EXPECT_FALSE (clocktiming::cached (clocktiming::cacheKey (cases[0].text, {}), found));
}

TEST (ClockTiming, TheCacheKeyWritesEveryParameterInNameOrderWithSeventeenDigits)
{
    EXPECT_EQ (clocktiming::cacheKey ("text", {}), "text");
    EXPECT_EQ (clocktiming::cacheKey ("t", { { "vr25", 10000.0 }, { "c131", 0.1 }, { "r442", 1e-5 }, { "x", 1e21 } }),
               "t\nc131=0.10000000000000001\nr442=1.0000000000000001e-05\nvr25=10000\nx=1e+21");
    // A change in the 17th significant digit is another clock.
    EXPECT_NE (clocktiming::cacheKey ("t", { { "r", 10000.0 } }),
               clocktiming::cacheKey ("t", { { "r", std::nextafter (10000.0, 2e4) } }));
}

TEST (ClockTiming, ThePositionsAreSpreadOverAtMostFourThreads)
{
    struct Case
    {
        unsigned hardware;
        int32_t extra;
    };
    for (const auto& k : { Case { 0, 0 }, Case { 1, 0 }, Case { 2, 1 }, Case { 3, 2 }, Case { 4, 3 }, Case { 64, 3 } })
    {
        SCOPED_TRACE (k.hardware);
        EXPECT_EQ (clocktiming::extraThreads (k.hardware), k.extra);
        std::mutex lock;
        std::multiset<int32_t> done;
        std::set<std::thread::id> threads;
        std::vector<Cymbal::Timing> timings;
        const bool ok = clocktiming::timePositions (
            [&] (int32_t position, Cymbal::Timing& t) {
                t.first = position;
                std::this_thread::sleep_for (std::chrono::microseconds (200));
                std::lock_guard<std::mutex> g (lock);
                done.insert (position);
                threads.insert (std::this_thread::get_id());
                return true;
            },
            k.hardware, timings);
        EXPECT_TRUE (ok);
        ASSERT_EQ (done.size(), 41u);
        for (int32_t position = 0; position < 41; ++position)
        {
            EXPECT_EQ (done.count (position), 1u);
            EXPECT_EQ (timings[size_t (position)].first, position);
        }
        EXPECT_LE (threads.size(), size_t (k.extra + 1));
        if (k.extra == 0)
            EXPECT_EQ (*threads.begin(), std::this_thread::get_id());
    }
}

TEST (ClockTiming, AThreadWhoseWorkThrowsReportsItAndFailsTheClock)
{
    for (const unsigned hardware : { 1u, 4u })
    {
        std::atomic<int32_t> calls { 0 };
        std::vector<Cymbal::Timing> timings;
        testing::internal::CaptureStderr();
        const bool ok = clocktiming::timePositions (
            [&] (int32_t position, Cymbal::Timing&) -> bool {
                ++calls;
                if (position == 7)
                    throw std::runtime_error ("no memory for position 7");
                if (position == 30)
                    throw 42;
                return true;
            },
            hardware, timings);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_FALSE (ok);
        EXPECT_EQ (calls.load(), 41);  // the others are still timed; the threads are joined
        EXPECT_NE (said.find ("do909: clock timing: no memory for position 7\n"), std::string::npos) << said;
        EXPECT_NE (said.find ("do909: clock timing: unknown exception\n"), std::string::npos) << said;
    }
    // One position failing fails them all.
    std::vector<Cymbal::Timing> timings;
    EXPECT_FALSE (clocktiming::timePositions ([] (int32_t k, Cymbal::Timing&) { return k != 40; }, 4, timings));
}

TEST (ClockTiming, SetClockTimesOnceAndThenServesTheCache)
{
    const std::string text = voicetest::unitText ("crclk");
    Cymbal c;
    c.setTune (0.0);
    ASSERT_TRUE (c.setClock (text, kQuick));
    ASSERT_EQ (c.timings.size(), 41u);
    EXPECT_TRUE (c.timed);
    std::vector<Cymbal::Timing> stored;
    ASSERT_TRUE (clocktiming::cached (clocktiming::cacheKey (text, kQuick), stored));
    expectSameAll (c.timings, stored);
    expectSame (c.timing, c.timings[0]);
    for (size_t k = 1; k < 41; ++k)
        EXPECT_LT (period (c.timings[k]), period (c.timings[k - 1])) << k;
    // Each position is what timeClock gives on its own.
    for (const int32_t k : { 0, 17, 40 })
    {
        Cymbal::Timing alone;
        ASSERT_TRUE (Cymbal::timeClock (text, kQuick, k / 40.0, 1e8, alone));
        expectSame (alone, c.timings[size_t (k)]);
    }

    // A second generator with the same clock gets the same timings, and its tune ends
    // land on the end positions.
    Cymbal d;
    ASSERT_TRUE (d.setClock (text, kQuick));
    expectSameAll (d.timings, c.timings);
    d.setTune (1.0);
    for (const auto& [got, want] : { std::pair { d.timing.afterA, c.timings[40].afterA },
                                     std::pair { d.timing.first, c.timings[40].first },
                                     std::pair { d.timing.resetTime, c.timings[40].resetTime } })
        EXPECT_NEAR (got, want, 1e-12 * want);
    d.setTune (-3.0);
    expectSame (d.timing, c.timings[0]);
    EXPECT_EQ (d.tune, 0.0);
}

TEST (ClockTiming, BoardsAskingAtOnceGetTheSameTimings)
{
    const std::string text = voicetest::unitText ("rdclk");
    const std::map<std::string, double> parameters { { "c130", 150e-12 }, { "cg", 5.5e-12 } };
    constexpr int kBoards = 4;
    std::vector<std::vector<Cymbal::Timing>> results (kBoards);
    std::vector<int> ok (kBoards, 0);
    std::latch ready (kBoards);
    std::vector<std::thread> threads;
    for (int b = 0; b < kBoards; ++b)
        threads.emplace_back ([&, b] {
            Cymbal c;
            ready.arrive_and_wait();
            ok[size_t (b)] = c.setClock (text, parameters);
            results[size_t (b)] = c.timings;
        });
    for (auto& t : threads)
        t.join();
    std::vector<Cymbal::Timing> stored;
    ASSERT_TRUE (clocktiming::cached (clocktiming::cacheKey (text, parameters), stored));
    for (int b = 0; b < kBoards; ++b)
    {
        SCOPED_TRACE (b);
        EXPECT_TRUE (ok[size_t (b)]);
        expectSameAll (results[size_t (b)], stored);
    }
}

// Timings whose every field is a quadratic in the tune position: Catmull-Rom with the
// end extrapolations reproduces a quadratic exactly, so any slip in the segment, the
// fraction, the end points or the weights shows.
std::vector<Cymbal::Timing> quadraticTimings (int flipFrom)
{
    std::vector<Cymbal::Timing> timings;
    for (int k = 0; k <= 40; ++k)
    {
        const double x = k / 40.0;
        auto q = [x] (double a, double b, double c) { return a + b * x + c * x * x; };
        timings.push_back ({ q (6.9e-6, 1e-8, -3e-8), q (2e-8, 1e-8, 4e-9), q (1e-5, -4e-6, 1e-6),
                             q (2e-5, -8e-6, 1e-6), q (3e-5, -1.2e-5, 2e-6), k < flipFrom,
                             q (1e-5, -5e-6, 1.5e-6), q (9.9e-6, -6e-6, 1e-6) });
    }
    return timings;
}

TEST (ClockTiming, TheTuneInterpolatesCubicallyBetweenThePositions)
{
    Cymbal c;
    c.timings = quadraticTimings (41);
    for (const double tune : { 0.0, 0.0125, 0.01, 0.3, 0.5123, 0.9876, 0.99, 1.0 })
    {
        SCOPED_TRACE (tune);
        c.setTune (tune);
        EXPECT_TRUE (c.timed);
        auto q = [tune] (double a, double b, double cc) { return a + b * tune + cc * tune * tune; };
        EXPECT_NEAR (c.timing.resetTime, q (6.9e-6, 1e-8, -3e-8), 1e-18);
        EXPECT_NEAR (c.timing.first, q (2e-8, 1e-8, 4e-9), 1e-20);
        EXPECT_NEAR (c.timing.second, q (1e-5, -4e-6, 1e-6), 1e-18);
        EXPECT_NEAR (c.timing.third, q (2e-5, -8e-6, 1e-6), 1e-18);
        EXPECT_NEAR (c.timing.fourth, q (3e-5, -1.2e-5, 2e-6), 1e-18);
        EXPECT_NEAR (c.timing.afterA, q (1e-5, -5e-6, 1.5e-6), 1e-18);
        EXPECT_NEAR (c.timing.afterB, q (9.9e-6, -6e-6, 1e-6), 1e-18);
        EXPECT_TRUE (c.timing.firstIsA);
    }

    // Where the kind of the first edge changes (from position 20 on), the first four edge
    // times come from the nearer position; the steady intervals are still interpolated.
    Cymbal d;
    d.timings = quadraticTimings (20);
    const double tune = (19 + 0.3) / 40;  // segment 19..20, nearer 19
    d.setTune (tune);
    EXPECT_TRUE (d.timing.firstIsA);
    EXPECT_EQ (d.timing.first, d.timings[19].first);
    EXPECT_EQ (d.timing.fourth, d.timings[19].fourth);
    EXPECT_NEAR (d.timing.afterA, 1e-5 - 5e-6 * tune + 1.5e-6 * tune * tune, 1e-18);
    d.setTune ((19 + 0.7) / 40);
    EXPECT_FALSE (d.timing.firstIsA);
    EXPECT_EQ (d.timing.second, d.timings[20].second);
    // Two positions further on, all four neighbours agree again.
    d.setTune ((21 + 0.5) / 40);
    EXPECT_NEAR (d.timing.third, 2e-5 - 8e-6 * (21.5 / 40) + 1e-6 * (21.5 / 40) * (21.5 / 40), 1e-18);
}

TEST (ClockTiming, ATuneChangeWhileTheClockRunsRescalesTheNextEdge)
{
    Cymbal c;
    c.setRate (192000);
    // The steady period doubles from tune 0 to tune 1; everything else stays.
    c.timings.assign (41, c.timing);
    for (int k = 0; k <= 40; ++k)
        c.timings[size_t (k)].afterA = c.timings[size_t (k)].afterB = 5e-6 * (1 + k / 40.0);
    c.setTune (0.0);
    c.reset();
    c.start (0.0);
    for (int j = 0; j < 30; ++j)
        c.step();
    ASSERT_TRUE (c.clockOn);
    ASSERT_EQ (c.edgeIndex, 4);
    const double wait = c.nextEdge;
    c.setTune (1.0);
    EXPECT_NEAR (c.nextEdge, 2 * wait, 1e-18);
    EXPECT_EQ (c.edgeIndex, 4);
    c.setTune (1.0);  // the same tune again changes nothing
    EXPECT_NEAR (c.nextEdge, 2 * wait, 1e-18);

    // From there on the edges come every 10 microseconds.
    double edge = 2 * wait;  // absolute, from the present sample's start
    double elapsed = 0;
    int edges = 0;
    for (int j = 0; j < 200; ++j)
    {
        c.step();
        elapsed += c.period;
        const double next = c.nextEdge + elapsed;
        if (std::fabs (next - edge) > 1e-12)
        {
            EXPECT_NEAR (next - edge, 1e-5, 1e-12) << "sample " << j;
            edge = next;
            ++edges;
        }
    }
    EXPECT_GT (edges, 80);
}

} // namespace
