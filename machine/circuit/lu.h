// The dense LU of the circuit layer: in-place factorisation with partial
// pivoting and the solve with its factors.
#pragma once

namespace do909::circuit {

// Factorises the n x n row-major matrix a in place: U on and above the
// diagonal, the multipliers of the unit lower factor below it. pivots[k] is
// the row exchanged with row k at step k (sequential interchanges, not a
// permutation). Returns false as soon as a column has no nonzero pivot; the
// array and the pivots are then partly overwritten. n <= 0 returns true and
// touches nothing. Never allocates, never throws.
bool luDecompose (double* a, int n, int* pivots);

// Overwrites b with the solution x of A x = b, A being the matrix that
// luDecompose factorised into lu and pivots (it must have returned true).
// n <= 0 does nothing.
void luSolve (const double* lu, int n, const int* pivots, double* b);

} // namespace do909::circuit
