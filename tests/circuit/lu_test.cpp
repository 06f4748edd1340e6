// Dense LU: pivoting rules, failure results, exact arithmetic of every size
// instance, and solutions of random systems.
#include "circuit/lu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

using do909::circuit::luColumns;
using do909::circuit::luDecompose;
using do909::circuit::luSolve;
using do909::circuit::luSolveColumns;

namespace {

using Matrix = std::vector<double>;

bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof a) == 0; }

Matrix randomMatrix (int n, std::mt19937_64& rng, bool dominant)
{
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    Matrix a (static_cast<size_t> (n) * n);
    for (double& x : a)
        x = u (rng);
    if (dominant)
        for (int i = 0; i < n; ++i)
            a[i * n + i] += (a[i * n + i] < 0 ? -1.0 : 1.0) * n;
    return a;
}

// The n x n matrix a placed top left in a (n + extra) square block-diagonal
// matrix whose other block is a diagonal of ones.
Matrix embed (const Matrix& a, int n, int extra)
{
    const int m = n + extra;
    Matrix big (static_cast<size_t> (m) * m, 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            big[i * m + j] = a[i * n + j];
    for (int i = n; i < m; ++i)
        big[i * m + i] = 1.0;
    return big;
}

} // namespace

TEST (LuDecompose, EmptyOrNegativeSizeTouchesNothing)
{
    for (int n : { 0, -1, -20 })
    {
        double a[2] = { 0.0, 0.0 };
        int pivots[2] = { -7, -7 };
        EXPECT_TRUE (luDecompose (a, n, pivots));
        EXPECT_EQ (pivots[0], -7);
        double b[2] = { 3.0, 4.0 };
        luSolve (a, n, pivots, b);
        EXPECT_EQ (b[0], 3.0);
        EXPECT_EQ (b[1], 4.0);
    }
}

TEST (LuDecompose, OneByOne)
{
    double a = 4.0;
    int pivot = -7;
    ASSERT_TRUE (luDecompose (&a, 1, &pivot));
    EXPECT_EQ (pivot, 0);
    double b = 3.0;
    luSolve (&a, 1, &pivot, &b);
    EXPECT_EQ (b, 0.75);

    double zero = 0.0;
    pivot = -7;
    EXPECT_FALSE (luDecompose (&zero, 1, &pivot));
    EXPECT_EQ (pivot, 0);
}

TEST (LuDecompose, EqualMagnitudesKeepTheLowerRow)
{
    double a[4] = { 1, 2, -1, 3 };
    int pivots[2];
    ASSERT_TRUE (luDecompose (a, 2, pivots));
    EXPECT_EQ (pivots[0], 0);
    EXPECT_EQ (pivots[1], 1);
    EXPECT_EQ (a[2], -1.0);
    EXPECT_EQ (a[3], 5.0);
}

TEST (LuDecompose, ExchangedRowsSolve)
{
    double a[4] = { 0, 1, 1, 0 };
    int pivots[2];
    ASSERT_TRUE (luDecompose (a, 2, pivots));
    EXPECT_EQ (pivots[0], 1);
    EXPECT_EQ (pivots[1], 1);
    EXPECT_EQ (a[0], 1.0);
    EXPECT_EQ (a[1], 0.0);
    EXPECT_EQ (a[2], 0.0);
    EXPECT_EQ (a[3], 1.0);
    double b[2] = { 5, 7 };
    luSolve (a, 2, pivots, b);
    EXPECT_EQ (b[0], 7.0);
    EXPECT_EQ (b[1], 5.0);
}

// A later exchange moves the multipliers already stored left of the pivot
// column together with the rest of the row.
TEST (LuDecompose, ExchangeCarriesStoredMultipliers)
{
    // Step 0 takes row 2 as pivot; step 1 then exchanges the eliminated
    // rows (.25 -.25 2.75) and (.5 -.5 .5).
    double a[9] = { 2, 1, 1,
                    1, 0.5, 3,
                    4, 3, 1 };
    int pivots[3];
    ASSERT_TRUE (luDecompose (a, 3, pivots));
    EXPECT_EQ (pivots[0], 2);
    EXPECT_EQ (pivots[1], 2);
    EXPECT_EQ (pivots[2], 2);
    // Multipliers .5 and .25 below column 0, .5 below column 1.
    EXPECT_EQ (a[3], 0.5);
    EXPECT_EQ (a[6], 0.25);
    EXPECT_EQ (a[4], -0.5);
    EXPECT_EQ (a[7], 0.5);
    double b[3] = { 4, 4.5, 8 };  // A (1 1 1)
    luSolve (a, 3, pivots, b);
    EXPECT_EQ (b[0], 1.0);
    EXPECT_EQ (b[1], 1.0);
    EXPECT_EQ (b[2], 1.0);
}

// Multipliers are a(i, k) times the reciprocal of the pivot, which for 49/49
// is not 1.
TEST (LuDecompose, MultipliesByTheReciprocal)
{
    double a[4] = { 49, 1, 49, 2 };
    int pivots[2];
    ASSERT_TRUE (luDecompose (a, 2, pivots));
    volatile double pivot = 49.0;
    const double l = 49.0 * (1.0 / pivot);
    ASSERT_NE (l, 1.0);
    EXPECT_TRUE (sameBits (a[2], l));
    EXPECT_TRUE (sameBits (a[3], 2.0 - l * 1.0));
}

TEST (LuDecompose, SingularAndNearSingular)
{
    {
        double a[4] = { 1, 1, 1, 1 };
        int pivots[2] = { -7, -7 };
        EXPECT_FALSE (luDecompose (a, 2, pivots));
        EXPECT_EQ (pivots[0], 0);
        EXPECT_EQ (pivots[1], 1);
    }
    {
        double a[4] = { 1e-300, 0, 0, 1 };
        int pivots[2];
        ASSERT_TRUE (luDecompose (a, 2, pivots));
        double b[2] = { 1e-300, 2 };
        luSolve (a, 2, pivots, b);
        EXPECT_EQ (b[0], 1.0);
        EXPECT_EQ (b[1], 2.0);
    }
    {
        // The second pivot is one unit in the last place: accepted.
        const double e = std::ldexp (1.0, -52);
        double a[4] = { 1, 1, 1, 1 + e };
        int pivots[2];
        ASSERT_TRUE (luDecompose (a, 2, pivots));
        EXPECT_EQ (a[3], e);
    }
}

// A zero column c stops the factorisation at step c, in every size instance
// and in the general loop: pivot[c] is written, later pivots are not.
TEST (LuDecompose, ZeroColumnFailsAtItsStep)
{
    std::mt19937_64 rng (7);
    for (int n = 1; n <= 20; ++n)
        for (int c : { 0, n / 2, n - 1 })
        {
            SCOPED_TRACE (testing::Message () << "n " << n << " column " << c);
            Matrix a = randomMatrix (n, rng, true);
            for (int i = 0; i < n; ++i)
                a[i * n + c] = 0.0;
            std::vector<int> pivots (n, -7);
            EXPECT_FALSE (luDecompose (a.data (), n, pivots.data ()));
            EXPECT_EQ (pivots[c], c);
            for (int k = c + 1; k < n; ++k)
                EXPECT_EQ (pivots[k], -7);
        }
}

// Each size instance gives, bit for bit, the factors, pivots and solution that
// the general loop gives for the same matrix embedded in a larger
// block-diagonal one.
TEST (LuDecompose, SizeInstancesMatchTheGeneralLoop)
{
    std::mt19937_64 rng (42);
    for (int n = 1; n <= 17; ++n)
        for (int trial = 0; trial < 8; ++trial)
        {
            SCOPED_TRACE (testing::Message () << "n " << n << " trial " << trial);
            const Matrix a = randomMatrix (n, rng, false);
            const int extra = 17;
            const int m = n + extra;
            Matrix big = embed (a, n, extra);
            Matrix small = a;
            std::vector<int> pSmall (n), pBig (m);
            ASSERT_TRUE (luDecompose (small.data (), n, pSmall.data ()));
            ASSERT_TRUE (luDecompose (big.data (), m, pBig.data ()));
            for (int k = 0; k < n; ++k)
                ASSERT_EQ (pSmall[k], pBig[k]);
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j)
                    ASSERT_TRUE (sameBits (small[i * n + j], big[i * m + j])) << i << "," << j;

            std::uniform_real_distribution<double> u (-1.0, 1.0);
            std::vector<double> bSmall (n), bBig (m, 0.0);
            for (int i = 0; i < n; ++i)
                bSmall[i] = bBig[i] = u (rng);
            luSolve (small.data (), n, pSmall.data (), bSmall.data ());
            luSolve (big.data (), m, pBig.data (), bBig.data ());
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE (sameBits (bSmall[i], bBig[i])) << i;
        }
}

// Whatever instance runs (fixed size, general loop, the four-wide elimination of
// processors with AVX, two steps at a time for larger matrices), the factors and
// pivots are bit for bit those of the textbook loop below, zero multipliers,
// pivot ties and NaN entries included.
TEST (LuDecompose, EveryInstanceMatchesTheTextbookLoop)
{
    auto textbook = [] (Matrix& a, int n, std::vector<int>& pivots) {
        for (int k = 0; k < n; ++k)
        {
            int p = k;
            for (int i = k + 1; i < n; ++i)
                if (std::fabs (a[i * n + k]) > std::fabs (a[p * n + k]))
                    p = i;
            pivots[k] = p;
            for (int j = 0; j < n; ++j)
                std::swap (a[k * n + j], a[p * n + j]);
            const double r = 1.0 / a[k * n + k];
            for (int i = k + 1; i < n; ++i)
            {
                const double l = a[i * n + k] * r;
                a[i * n + k] = l;
                if (l != 0.0)
                    for (int j = k + 1; j < n; ++j)
                        a[i * n + j] = a[i * n + j] - l * a[k * n + j];
            }
        }
    };
    std::mt19937_64 rng (7);
    for (int n = 1; n <= 41; ++n)
        for (int trial = 0; trial < 8; ++trial)
        {
            SCOPED_TRACE (testing::Message () << "n " << n << " trial " << trial);
            Matrix a = randomMatrix (n, rng, trial % 2 == 0);
            // In the second step too, a row with a zero multiplier (the last,
            // zero in both first columns), and in trial 2, with no interchange
            // at step 0, one whose first multiplier is not zero but whose second
            // is (row 2, with a zero above it in column 1).
            if (n > 3)
                a[(n - 1) * n + 1] = 0.0;
            if (trial == 2 && n > 3)
            {
                a[0 * n + 1] = 0.0;
                a[2 * n + 1] = 0.0;
            }
            // A zero below the first pivot (a zero multiplier) and, in the last
            // trial, two rows of equal magnitude in the first column (a tie). In
            // trial 3 a negative first pivot makes the multiplier of row 1 a
            // negative zero, which eliminates nothing either: its -0.0 entry
            // stays -0.0 (taken away, -0.0 * a positive entry would make it +0.0).
            // In trial 6 two rows below the first pivot tie for it (the upper
            // one wins); in trial 7 a NaN in the first column is passed over,
            // and the NaN row it leaves comes to the diagonal later on.
            if (n > 2)
            {
                a[(n - 1) * n] = 0.0;
                if (trial == 5)
                    a[1 * n] = -a[0];
                if (trial == 3)
                {
                    a[0] = -1e6;
                    a[1] = 1.0;
                    a[1 * n] = 0.0;
                    a[1 * n + 1] = -0.0;
                }
                if (trial == 6 && n > 3)
                {
                    a[0] = 0.1;
                    a[1 * n] = 0.9;
                    a[2 * n] = -0.9;
                }
                if (trial == 7)
                    a[1 * n] = std::numeric_limits<double>::quiet_NaN ();
            }
            Matrix reference = a;
            std::vector<int> p (n), q (n);
            textbook (reference, n, q);
            ASSERT_TRUE (luDecompose (a.data (), n, p.data ()));
            for (int k = 0; k < n; ++k)
                ASSERT_EQ (p[k], q[k]);
            for (size_t e = 0; e < a.size (); ++e)
                ASSERT_TRUE (sameBits (a[e], reference[e])) << e;
        }
}

// Random systems of every size: the factors reproduce the row-exchanged matrix
// and the solution satisfies the system.
TEST (LuDecompose, RandomSystems)
{
    std::mt19937_64 rng (1234);
    for (int n = 1; n <= 40; ++n)
        for (bool dominant : { true, false })
        {
            SCOPED_TRACE (testing::Message () << "n " << n << (dominant ? " dominant" : " plain"));
            const Matrix a = randomMatrix (n, rng, dominant);
            Matrix lu = a;
            std::vector<int> pivots (n);
            ASSERT_TRUE (luDecompose (lu.data (), n, pivots.data ()));

            // P A from the sequential interchanges, against L U.
            Matrix pa = a;
            for (int k = 0; k < n; ++k)
            {
                ASSERT_GE (pivots[k], k);
                ASSERT_LT (pivots[k], n);
                for (int j = 0; j < n; ++j)
                    std::swap (pa[k * n + j], pa[pivots[k] * n + j]);
            }
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j)
                {
                    double s = 0;
                    for (int q = 0; q <= std::min (i, j); ++q)
                        s += (q == i ? 1.0 : lu[i * n + q]) * lu[q * n + j];
                    EXPECT_NEAR (s, pa[i * n + j], 1e-12 * n);
                    if (j < i)
                        EXPECT_LE (std::fabs (lu[i * n + j]), 1.0);  // partial pivoting bounds L
                }

            std::uniform_real_distribution<double> u (-1.0, 1.0);
            std::vector<double> x (n), b (n, 0.0);
            for (double& v : x)
                v = u (rng);
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j)
                    b[i] += a[i * n + j] * x[j];
            luSolve (lu.data (), n, pivots.data (), b.data ());
            for (int i = 0; i < n; ++i)
                EXPECT_NEAR (b[i], x[i], dominant ? 1e-13 : 1e-9) << i;
        }
}

// The solve from the column-major copy of the factors gives luSolve's solution
// bit for bit, at every size around the four-wide columns' lengths.
TEST (LuDecompose, ColumnsSolveMatchesTheRowSolve)
{
    std::mt19937_64 rng (99);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    for (int n = 1; n <= 41; ++n)
    {
        SCOPED_TRACE (testing::Message () << "n " << n);
        Matrix lu = randomMatrix (n, rng, false);
        std::vector<int> pivots (n);
        ASSERT_TRUE (luDecompose (lu.data (), n, pivots.data ()));
        Matrix columns (lu.size (), 0.0);
        luColumns (lu.data (), n, columns.data ());
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                ASSERT_TRUE (sameBits (columns[j * n + i], lu[i * n + j])) << i << "," << j;
        std::vector<double> b (n);
        for (double& v : b)
            v = u (rng);
        std::vector<double> byRows = b, byColumns = b;
        luSolve (lu.data (), n, pivots.data (), byRows.data ());
        luSolveColumns (columns.data (), n, pivots.data (), byColumns.data ());
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE (sameBits (byRows[i], byColumns[i])) << i;
    }
}
