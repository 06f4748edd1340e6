// The worker pool. Ordering: the caller writes fn, context and count before it
// stores the batch's first item number into `next`; a worker that takes an
// item number below the batch's count from `next` has read that store (or a
// later fetch-add on it) and so sees the batch's fn and context. A finished
// item's writes are published by its fetch-sub of `remaining` and seen by the
// caller's load that finds 0. Every atomic operation is sequentially
// consistent.
#include "board/parallel.h"

#include <utility>

namespace do909 {

namespace {

inline int64_t firstItem (int32_t count) noexcept
{
    return int64_t (count) << 32;
}

} // namespace

Parallel::Parallel (int workers, Hook start, Hook epochChanged)
    : startHook (std::move (start)), epochHook (std::move (epochChanged))
{
    if (workers <= 0)
        return;
    try
    {
        threads.reserve (size_t (workers));
        for (int32_t i = 0; i < workers; ++i)
            threads.emplace_back ([this, i] { worker (i); });
    }
    catch (...)
    {
        // Leave no running thread behind: the workers already started would
        // otherwise outlive the pool they point to.
        shutdown();
        throw;
    }
}

Parallel::~Parallel()
{
    shutdown();
}

void Parallel::shutdown() noexcept
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        stop = true;
    }
    wake.notify_all();
    for (auto& thread : threads)
        if (thread.joinable())
            thread.join();
}

void Parallel::fail() noexcept
{
    // Called inside a catch handler; the first exception of the batch wins.
    if (! failed.exchange (true))
        error = std::current_exception();
}

void Parallel::run (int32_t items, Function function, void* argument)
{
    if (items <= 0 || function == nullptr)
        return;

    if (items == 1)
    {
        function (argument, 0);
        return;
    }
    if (threads.empty())
    {
        std::exception_ptr first;
        for (int32_t k = 0; k < items; ++k)
        {
            try
            {
                function (argument, k);
            }
            catch (...)
            {
                if (! first)
                    first = std::current_exception();
            }
        }
        if (first)
            std::rethrow_exception (first);
        return;
    }

    {
        std::lock_guard<std::mutex> lock (mutex);
        fn = function;
        context = argument;
        count.store (items);
        remaining.store (items);
        next.store (firstItem (items));
        ++generation;
    }
    wake.notify_all();

    work (-1, nullptr);
    while (remaining.load() != 0)
        Parallel::pause();
    next.store (kIdle);

    if (failed.load())
    {
        std::exception_ptr thrown = std::move (error);
        error = nullptr;
        failed.store (false);
        std::rethrow_exception (thrown);
    }
}

void Parallel::work (int32_t number, int32_t* lastEpoch)
{
    for (;;)
    {
        const int64_t taken = next.fetch_add (1);
        const auto item = int32_t (taken & 0xffffffff);
        const auto items = int32_t (taken >> 32);
        if (item >= items)
            return;
        if (lastEpoch != nullptr)
        {
            const int32_t now = epoch.load();
            if (now != *lastEpoch)
            {
                *lastEpoch = now;
                if (epochHook)
                {
                    try { epochHook (number); } catch (...) {}
                }
            }
        }
        try
        {
            fn (context, item);
        }
        catch (...)
        {
            fail();
        }
        remaining.fetch_sub (1);
    }
}

void Parallel::worker (int32_t number)
{
    if (startHook)
    {
        try { startHook (number); } catch (...) {}
    }

    uint64_t seen = 0;
    int32_t lastEpoch = -1;  // differs from any epoch yet: the first batch runs the hook
    std::unique_lock<std::mutex> lock (mutex);
    for (;;)
    {
        wake.wait (lock, [&] { return stop || generation != seen; });
        if (stop)
            return;
        seen = generation;
        lock.unlock();

        const int32_t now = epoch.load();
        if (now != lastEpoch)
        {
            lastEpoch = now;
            if (epochHook)
            {
                try { epochHook (number); } catch (...) {}
            }
        }
        work (number, &lastEpoch);

        lock.lock();
    }
}

} // namespace do909
