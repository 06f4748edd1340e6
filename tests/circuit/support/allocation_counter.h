// Counts heap allocations while a test asks for it: the replaced global operator new
// (allocation_counter.cpp) adds one to `allocations` for every call made while `counting`
// is set.
#pragma once

#include <atomic>

namespace test_alloc {

extern std::atomic<bool> counting;
extern std::atomic<long> allocations;

} // namespace test_alloc
