// The dense LU of the circuit layer: in-place factorisation with partial
// pivoting and the solve with its factors.
#pragma once

#include <cstddef>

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

// Matrices of this many rows or more solve faster from a column-major copy of
// their factors (luColumns, luSolveColumns): each substitution then takes a
// column's terms from consecutive entries. Callers that solve several times
// with one factorisation keep the copy through the three calls below, which
// make and use it only from this size on.
constexpr int kLuColumnsFrom = 18;

// The room the kept copy of n x n factors takes: n * n from kLuColumnsFrom rows
// on, else 0.
std::size_t luColumnsRoom (int n);

// After a successful luDecompose: the copy into columns (luColumnsRoom (n)
// entries) where n calls for one, else nothing.
void luKeepColumns (const double* lu, int n, double* columns);

// luSolve, taken from the copy where luKeepColumns made one (the same solution).
void luSolveKept (const double* lu, const double* columns, int n, const int* pivots, double* b);

// Copies the n x n factors of luDecompose, row-major in lu, column-major into
// columns: columns[j * n + i] = lu[i * n + j].
void luColumns (const double* lu, int n, double* columns);

// luSolve from the factors as luColumns laid them out: every term of both
// substitutions is the same product and difference, taken in the same order,
// so b gets luSolve's solution bit for bit.
void luSolveColumns (const double* columns, int n, const int* pivots, double* b);

} // namespace do909::circuit
