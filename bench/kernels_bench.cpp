// The dense LU and the column-matrix products at the sizes of the port
// Jacobians and level matrices.
#include "circuit/colmat.h"
#include "circuit/lu.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// Entries are drawn from [-1, 1), then n is added on the diagonal. For n = 4 a diagonal entry is
// at least 3 while the other three in its row sum to at most 3 in magnitude, so rows stay
// diagonally dominant.
std::vector<double> dominantMatrix (int n)
{
    // Seeding with the size gives the same matrix for a given n on each run, so timings stay
    // comparable.
    std::mt19937_64 rng (n);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    std::vector<double> a (static_cast<size_t> (n) * n);
    for (double& x : a)
        x = u (rng);
    for (int i = 0; i < n; ++i)
        a[i * n + i] += n;
    return a;
}

void luFactorAndSolve (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    const std::vector<double> a = dominantMatrix (n);
    std::vector<double> lu (a.size ()), b (n);
    std::vector<int> pivots (n);
    for (auto _ : state)
    {
        // The factorisation works in place, so the matrix is restored for each pass; this copy and
        // the refill of b are part of the measured time.
        lu = a;
        for (int i = 0; i < n; ++i)
            b[i] = 1.0 + i;
        benchmark::DoNotOptimize (do909::circuit::luDecompose (lu.data (), n, pivots.data ()));
        do909::circuit::luSolve (lu.data (), n, pivots.data (), b.data ());
        benchmark::DoNotOptimize (b.data ());
    }
}
BENCHMARK (luFactorAndSolve)->Arg (1)->Arg (2)->Arg (3)->Arg (4)->Arg (8)->Arg (14)->Arg (16)->Arg (17)->Arg (24)->Arg (60);

void luSolveOnly (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    std::vector<double> lu = dominantMatrix (n), b (n);
    std::vector<int> pivots (n);
    // Factored once, outside the timed loop; each solve reuses these factors and pivots.
    do909::circuit::luDecompose (lu.data (), n, pivots.data ());
    for (auto _ : state)
    {
        // The solve overwrites b with its result, so the right-hand side is rebuilt each time.
        for (int i = 0; i < n; ++i)
            b[i] = 1.0 + i;
        do909::circuit::luSolve (lu.data (), n, pivots.data (), b.data ());
        benchmark::DoNotOptimize (b.data ());
    }
}
BENCHMARK (luSolveOnly)->Arg (2)->Arg (8)->Arg (14)->Arg (16)->Arg (24);

void residualProduct (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    do909::circuit::ColMat m;
    m.resize (n, n);
    // Fills the whole storage with 1, 1/2, 1/3 and so on, leaving no zero entries.
    for (size_t k = 0; k < m.data.size (); ++k)
        m.data[k] = 1.0 / (1.0 + static_cast<double> (k));
    std::vector<double> y (n, 1.0), x (n, 0.5), out (n);
    for (auto _ : state)
    {
        do909::circuit::colMatVec<false, true> (m, 0, n, n, y.data (), x.data (), out.data ());
        benchmark::DoNotOptimize (out.data ());
    }
}
BENCHMARK (residualProduct)->Arg (2)->Arg (7)->Arg (16)->Arg (17)->Arg (24);

void stepProduct (benchmark::State& state)
{
    const int rows = static_cast<int> (state.range (0));
    // The column split is fixed and only the rows vary: at 9 rows the matrix is 9 by 44, with 40
    // columns for x1 and 4 for x2.
    const int c1 = 40, c2 = 4;
    do909::circuit::ColMat m;
    m.resize (rows, c1 + c2);
    for (size_t k = 0; k < m.data.size (); ++k)
        m.data[k] = 1.0 / (1.0 + static_cast<double> (k));
    std::vector<double> y (rows, 1.0), x1 (c1, 0.5), x2 (c2, 0.25), out (rows);
    for (auto _ : state)
    {
        do909::circuit::colMatVec2<false, false> (m, 0, rows, c1, x1.data (), c2, x2.data (), y.data (), out.data ());
        benchmark::DoNotOptimize (out.data ());
    }
}
BENCHMARK (stepProduct)->Arg (9)->Arg (33)->Arg (64);

} // namespace
