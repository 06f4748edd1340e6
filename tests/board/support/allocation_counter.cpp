// The board tests count heap allocations with the circuit tests' counter.
#include "../../circuit/support/allocation_counter.cpp"
