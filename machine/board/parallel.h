// A small fixed pool of worker threads for the audio thread.
//
// `run` hands the numbered items of one batch to the workers and works on the
// batch itself too: the batch is started with one lock and one notification,
// items are taken from an atomic counter, and the caller waits for the last
// item by spinning, never by sleeping. One batch runs at a time, started by
// one thread (the audio thread).
//
// Two hooks let the owner set up the workers' scheduling: `startHook` runs
// once in each worker when it starts; `epochHook` runs in a worker before it
// next works on an item after the owner has bumped `epoch`. Both take the
// worker number (0 .. workers-1) and are meant not to throw; an exception that
// escapes one anyway is dropped, since a worker has no one to report it to.
//
// An exception thrown by an item does not end the batch: the other items
// still run, each exactly once, and when all have finished `run` rethrows the
// first exception caught, on the calling thread. The pool stays usable.
//
// Every member is public, as the owner bumps `epoch` directly; the rest is the
// pool's own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <immintrin.h>
#endif

namespace do909 {

class Parallel
{
public:
    using Hook = std::function<void (int32_t worker)>;
    using Function = void (*) (void* context, int32_t item);

    // The value of the item counter between batches, so that a late worker
    // finds nothing to do.
    static constexpr int32_t kIdle = int32_t (1) << 30;

    // Starts `workers` threads (none for 0 or less), worker i numbered i. A
    // thread that cannot be started makes the constructor stop and join the
    // ones already running, then rethrow (std::system_error from the
    // platform, or std::bad_alloc).
    explicit Parallel (int workers, Hook startHook = {}, Hook epochHook = {});

    // Stops and joins every worker, waiting for items still running. Must not
    // run while `run` is in progress.
    ~Parallel();

    Parallel (const Parallel&) = delete;
    Parallel& operator= (const Parallel&) = delete;

    // The processor's spin-wait hint, for loops that wait on another thread's atomic.
    static void pause() noexcept
    {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
        _mm_pause();
#elif defined(__aarch64__) || defined(__arm__)
        __asm__ __volatile__ ("yield");
#endif
    }

    // Runs fn(context, k) for k = 0 .. count-1 on the workers and the calling
    // thread and returns when all have finished. A single item, or a pool
    // without workers, runs the items in order on the caller. Rethrows the
    // first exception an item threw, after every item has run.
    void run (int32_t count, Function fn, void* context);

    std::vector<std::thread> threads;  // the workers, in creation order
    Hook startHook;                    // run once by each worker when it starts
    Hook epochHook;                    // run by a worker when `epoch` changed

    std::mutex mutex;                  // guards stop, generation, the start of a batch
    std::condition_variable wake;      // workers wait here for a new generation
    bool stop = false;                 // set by the destructor
    uint64_t generation = 0;           // batches started

    // The next item to hand out, in the low 32 bits, and the item count of
    // the batch it belongs to, in the high 32 bits. Taking both with one
    // fetch-add means a worker compares its item number with the count of the
    // batch the number came from, never with the count of a later batch.
    // kIdle with a count of 0 between batches.
    std::atomic<int64_t> next { kIdle };
    std::atomic<int32_t> remaining { 0 };  // items of the current batch not finished
    std::atomic<int32_t> count { 0 };      // items in the current batch
    Function fn = nullptr;                 // the batch's work
    void* context = nullptr;               // the batch's context

    // Bumped (fetch_add) by the owner when the workers must run epochHook
    // again, at any time.
    std::atomic<int32_t> epoch { 0 };

    // The first exception an item of the current batch threw.
    std::atomic<bool> failed { false };
    std::exception_ptr error;

private:
    void worker (int32_t number);
    // Takes and runs items until the batch has none left; `lastEpoch` is the
    // calling worker's last look at `epoch` (null on the caller).
    void work (int32_t number, int32_t* lastEpoch);
    void fail() noexcept;
    void shutdown() noexcept;
};

} // namespace do909
