// The worker pool: every item once per batch with any number of workers, the
// caller working with the workers, the two hooks, exceptions from items,
// destruction, and a constructor that fails half-way.
#include "board/parallel.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// ---- Allocation failure on demand ---------------------------------------------
//
// The test program replaces the global allocation functions so that one test
// can make the n-th allocation of its own thread fail, which is how a thread
// that cannot be started shows up in the middle of the pool's constructor.

namespace {
thread_local long allocationsBeforeFailure = -1;  // -1: never fail
}

static void* allocate (std::size_t size)
{
    if (allocationsBeforeFailure == 0)
    {
        allocationsBeforeFailure = -1;
        throw std::bad_alloc();
    }
    if (allocationsBeforeFailure > 0)
        --allocationsBeforeFailure;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }

namespace {

using do909::Parallel;

// Threads that called markAlive() and have not yet ended.
std::atomic<int> liveThreads { 0 };

struct LiveGuard
{
    ~LiveGuard() { liveThreads.fetch_sub (1); }
};

void markAlive()
{
    thread_local LiveGuard guard;  // destroyed when the thread ends, before join returns
    liveThreads.fetch_add (1);
}

// ---- Batches used by the tests ----------------------------------------------------

// Counts how often each item ran and leaves a plain write per item that the
// caller reads after run() returns.
struct Tally
{
    static constexpr int kMax = 64;
    std::array<std::atomic<int>, kMax> runs {};
    std::array<int, kMax> written {};
    std::array<std::thread::id, kMax> thread {};
    std::vector<int> order;  // filled only by inline batches (single thread)
    bool recordOrder = false;

    static void item (void* context, int32_t k)
    {
        auto& self = *static_cast<Tally*> (context);
        self.runs[size_t (k)].fetch_add (1);
        self.written[size_t (k)] = k * 3 + 1;
        self.thread[size_t (k)] = std::this_thread::get_id();
        if (self.recordOrder)
            self.order.push_back (k);
    }

    void clear()
    {
        for (auto& r : runs)
            r.store (0);
        written.fill (0);
        thread.fill (std::thread::id());
        order.clear();
    }
};

// Every item waits until all items of the batch have started, so the batch
// can only finish when as many threads as items work on it at once. A time
// limit keeps a broken pool from hanging the test.
struct Rendezvous
{
    int32_t items = 0;
    std::atomic<int> arrived { 0 };
    std::atomic<bool> timedOut { false };
    std::array<std::thread::id, 16> thread {};

    static void item (void* context, int32_t k)
    {
        auto& self = *static_cast<Rendezvous*> (context);
        self.thread[size_t (k)] = std::this_thread::get_id();
        self.arrived.fetch_add (1);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (self.arrived.load() < self.items)
        {
            if (std::chrono::steady_clock::now() > limit)
            {
                self.timedOut.store (true);
                return;
            }
            std::this_thread::yield();
        }
    }

    // Runs one batch of `count` items; returns the distinct threads that ran them.
    std::set<std::thread::id> runOn (Parallel& pool, int32_t count)
    {
        items = count;
        arrived.store (0);
        thread.fill (std::thread::id());
        pool.run (count, &Rendezvous::item, this);
        return { thread.begin(), thread.begin() + count };
    }
};

// Ends the program if a test does not finish in time, so that a pool that
// leaves run() spinning fails instead of hanging.
class Watchdog
{
public:
    explicit Watchdog (int seconds)
        : thread ([this, seconds] {
              std::unique_lock<std::mutex> lock (mutex);
              if (! done.wait_for (lock, std::chrono::seconds (seconds), [this] { return finished; }))
              {
                  std::fprintf (stderr, "the test did not finish within %d s\n", seconds);
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            finished = true;
        }
        done.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread thread;
};

// ---- Tests --------------------------------------------------------------------------

TEST (Parallel, WithoutWorkersItemsRunInOrderOnTheCaller)
{
    Parallel pool (0);
    EXPECT_TRUE (pool.threads.empty());
    Tally tally;
    tally.recordOrder = true;
    pool.run (7, &Tally::item, &tally);
    EXPECT_EQ (tally.order, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6 }));
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ (tally.thread[size_t (k)], std::this_thread::get_id());

    Parallel negative (-3);
    EXPECT_TRUE (negative.threads.empty());
}

TEST (Parallel, ASingleItemRunsOnTheCaller)
{
    Parallel pool (3);
    Tally tally;
    for (int i = 0; i < 20; ++i)
    {
        tally.clear();
        pool.run (1, &Tally::item, &tally);
        EXPECT_EQ (tally.runs[0].load(), 1);
        EXPECT_EQ (tally.thread[0], std::this_thread::get_id());
        EXPECT_EQ (tally.runs[1].load(), 0);
    }
    tally.clear();
    pool.run (0, &Tally::item, &tally);
    pool.run (-2, &Tally::item, &tally);
    for (auto& r : tally.runs)
        EXPECT_EQ (r.load(), 0);
}

// Repeated batches of changing sizes: each item exactly once, nothing beyond
// the batch, every item's writes visible when run returns. Changing sizes
// also catch a late worker that takes a number from one batch and measures it
// against the size of the next.
TEST (Parallel, EveryItemRunsExactlyOnceWithZeroToSixWorkers)
{
    const int32_t sizes[] = { 7, 2, 40, 3, 7, 1, 13, 64, 5, 7, 31, 2 };
    for (int workers = 0; workers <= 6; ++workers)
    {
        SCOPED_TRACE ("workers " + std::to_string (workers));
        Parallel pool (workers);
        ASSERT_EQ (pool.threads.size(), size_t (workers));
        Tally tally;
        for (int repeat = 0; repeat < 40; ++repeat)
        {
            for (int32_t size : sizes)
            {
                tally.clear();
                pool.run (size, &Tally::item, &tally);
                for (int k = 0; k < Tally::kMax; ++k)
                {
                    const int expected = k < size ? 1 : 0;
                    ASSERT_EQ (tally.runs[size_t (k)].load(), expected) << "item " << k << " of " << size;
                    ASSERT_EQ (tally.written[size_t (k)], k < size ? k * 3 + 1 : 0);
                }
            }
        }
    }
}

// Batches of 2 and 60 items in turn: a worker late from a small batch must not
// take its number as an item of the large one (an item run twice, or
// `remaining` going wrong, which leaves run() spinning).
TEST (Parallel, LateWorkersNeverMixBatchesOfDifferentSizes)
{
    Watchdog watchdog (60);
    Parallel pool (6);
    Tally tally;
    for (int repeat = 0; repeat < 10000; ++repeat)
    {
        const int32_t size = repeat % 2 ? 60 : 2;
        tally.clear();
        pool.run (size, &Tally::item, &tally);
        for (int k = 0; k < Tally::kMax; ++k)
            ASSERT_EQ (tally.runs[size_t (k)].load(), k < size ? 1 : 0) << "batch " << repeat << " item " << k;
    }
}

TEST (Parallel, WorkersAndTheCallerRunItemsTogether)
{
    for (int workers = 1; workers <= 6; ++workers)
    {
        SCOPED_TRACE ("workers " + std::to_string (workers));
        Parallel pool (workers);
        Rendezvous batch;
        for (int repeat = 0; repeat < 5; ++repeat)
        {
            const auto threads = batch.runOn (pool, workers + 1);
            ASSERT_FALSE (batch.timedOut.load());
            EXPECT_EQ (threads.size(), size_t (workers + 1));
            EXPECT_EQ (threads.count (std::this_thread::get_id()), 1u);
        }
    }
}

TEST (Parallel, StartHookOnceAndEpochHookOncePerEpoch)
{
    constexpr int kWorkers = 4;
    std::array<std::atomic<int>, kWorkers> starts {};
    std::array<std::atomic<int>, kWorkers> epochs {};
    std::array<std::thread::id, kWorkers> startThread {};
    std::array<std::thread::id, kWorkers> epochThread {};
    std::atomic<int> outOfRange { 0 };

    Parallel pool (
        kWorkers,
        [&] (int32_t i) {
            if (i < 0 || i >= kWorkers) { outOfRange.fetch_add (1); return; }
            startThread[size_t (i)] = std::this_thread::get_id();
            starts[size_t (i)].fetch_add (1);
        },
        [&] (int32_t i) {
            if (i < 0 || i >= kWorkers) { outOfRange.fetch_add (1); return; }
            // Each worker runs its hook before its item, so no lock is needed here.
            EXPECT_EQ (starts[size_t (i)].load(), 1);
            epochThread[size_t (i)] = std::this_thread::get_id();
            epochs[size_t (i)].fetch_add (1);
        });

    auto expectEpochs = [&] (int n) {
        for (int i = 0; i < kWorkers; ++i)
            EXPECT_EQ (epochs[size_t (i)].load(), n) << "worker " << i;
    };

    // The first batch every worker works on runs its epoch hook.
    Rendezvous batch;
    batch.runOn (pool, kWorkers + 1);
    ASSERT_FALSE (batch.timedOut.load());
    expectEpochs (1);
    for (int i = 0; i < kWorkers; ++i)
    {
        EXPECT_EQ (starts[size_t (i)].load(), 1);
        EXPECT_NE (startThread[size_t (i)], std::this_thread::get_id());
        EXPECT_EQ (epochThread[size_t (i)], startThread[size_t (i)]);
    }
    EXPECT_EQ (std::set<std::thread::id> (startThread.begin(), startThread.end()).size(), size_t (kWorkers));

    // Not again while the epoch stands.
    for (int repeat = 0; repeat < 3; ++repeat)
    {
        batch.runOn (pool, kWorkers + 1);
        ASSERT_FALSE (batch.timedOut.load());
    }
    expectEpochs (1);

    // Once more after each bump, also after two bumps between batches.
    pool.epoch.fetch_add (1);
    batch.runOn (pool, kWorkers + 1);
    batch.runOn (pool, kWorkers + 1);
    expectEpochs (2);
    pool.epoch.fetch_add (1);
    pool.epoch.fetch_add (1);
    batch.runOn (pool, kWorkers + 1);
    ASSERT_FALSE (batch.timedOut.load());
    expectEpochs (3);

    for (int i = 0; i < kWorkers; ++i)
        EXPECT_EQ (starts[size_t (i)].load(), 1);
    EXPECT_EQ (outOfRange.load(), 0);
}

// An item that throws ends neither the batch nor the program: the other items
// still run once, run() rethrows on the caller, and the pool goes on working.
TEST (Parallel, AnItemsExceptionIsRethrownAfterTheBatch)
{
    struct Throwing
    {
        Tally tally;
        int32_t throwFrom = 0;  // items from here on throw
        static void item (void* context, int32_t k)
        {
            auto& self = *static_cast<Throwing*> (context);
            Tally::item (&self.tally, k);
            if (k >= self.throwFrom)
                throw std::runtime_error ("item " + std::to_string (k) + " failed");
        }
    };

    for (int workers : { 0, 1, 3, 6 })
    {
        SCOPED_TRACE ("workers " + std::to_string (workers));
        Parallel pool (workers);
        Throwing batch;
        for (int32_t throwFrom : { 3, 0, 6 })
        {
            batch.tally.clear();
            batch.throwFrom = throwFrom;
            std::string message;
            try
            {
                pool.run (7, &Throwing::item, &batch);
            }
            catch (const std::runtime_error& e)
            {
                message = e.what();
            }
            EXPECT_EQ (message.rfind ("item ", 0), 0u) << "no exception reached the caller";
            if (throwFrom == 6)
                EXPECT_EQ (message, "item 6 failed");
            for (int k = 0; k < 7; ++k)
                EXPECT_EQ (batch.tally.runs[size_t (k)].load(), 1) << "item " << k;

            // The next batch is clean.
            batch.tally.clear();
            batch.throwFrom = 100;
            EXPECT_NO_THROW (pool.run (7, &Throwing::item, &batch));
            for (int k = 0; k < 7; ++k)
                EXPECT_EQ (batch.tally.runs[size_t (k)].load(), 1);
        }
        batch.throwFrom = 0;
        EXPECT_THROW (pool.run (1, &Throwing::item, &batch), std::runtime_error);
    }
}

TEST (Parallel, DestructionStopsAndJoinsEveryWorker)
{
    for (int workers = 0; workers <= 6; ++workers)
    {
        SCOPED_TRACE ("workers " + std::to_string (workers));
        std::atomic<int> hooksDone { 0 };
        {
            // Destroyed at once, while the workers may still be in their
            // start hooks: the destructor waits for them.
            Parallel pool (workers, [&] (int32_t) {
                markAlive();
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
                hooksDone.fetch_add (1);
            });
        }
        EXPECT_EQ (hooksDone.load(), workers);
        EXPECT_EQ (liveThreads.load(), 0);

        {
            Parallel pool (workers, [] (int32_t) { markAlive(); });
            Tally tally;
            pool.run (7, &Tally::item, &tally);
        }
        EXPECT_EQ (liveThreads.load(), 0);
    }
}

// Thread creation failing after some workers started: the constructor stops
// and joins those before it rethrows, and leaves no thread running.
TEST (Parallel, AFailedConstructionLeavesNoThreadRunning)
{
    int mostStartedBeforeFailure = 0;
    bool succeeded = false;
    for (long allowed = 0; allowed < 40 && ! succeeded; ++allowed)
    {
        std::atomic<int> started { 0 };
        try
        {
            allocationsBeforeFailure = allowed;
            Parallel pool (6, [&] (int32_t) {
                markAlive();
                started.fetch_add (1);
            });
            allocationsBeforeFailure = -1;
            succeeded = true;
            EXPECT_EQ (pool.threads.size(), 6u);
            Tally tally;
            pool.run (7, &Tally::item, &tally);
            for (int k = 0; k < 7; ++k)
                EXPECT_EQ (tally.runs[size_t (k)].load(), 1);
        }
        catch (const std::bad_alloc&)
        {
            allocationsBeforeFailure = -1;
            // Every thread that was started has run its hook and ended.
            EXPECT_EQ (liveThreads.load(), 0) << "after " << allowed << " allocations";
            mostStartedBeforeFailure = std::max (mostStartedBeforeFailure, started.load());
        }
        allocationsBeforeFailure = -1;
        EXPECT_EQ (liveThreads.load(), 0);
    }
    EXPECT_TRUE (succeeded);
    // The failure was seen with workers already running.
    EXPECT_GE (mostStartedBeforeFailure, 5);
}

} // namespace
