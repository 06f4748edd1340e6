/*
 * Backs global new and delete with malloc and free, counting even requests that then fail.
 */
#include "allocation_counter.h"

#include <cstdlib>
#include <new>

namespace test_alloc {

std::atomic<bool> counting { false };
std::atomic<long> allocations { 0 };

} // namespace test_alloc

void* operator new (std::size_t size)
{
    if (test_alloc::counting.load (std::memory_order_relaxed))
        test_alloc::allocations.fetch_add (1, std::memory_order_relaxed);
    // malloc(0) may return null, which would end in bad_alloc, so size 0 asks for 1 byte.
    if (void* p = std::malloc (size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
