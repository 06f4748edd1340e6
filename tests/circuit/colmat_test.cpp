// Column-matrix kernels against the plain row-by-row definition, bit for bit,
// over row counts that exercise the 16-row blocks, the pairs and the odd row.
#include "circuit/colmat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using do909::circuit::ColMat;
using do909::circuit::colMatVec;
using do909::circuit::colMatVec2;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN ();
// Lies far outside the values the kernels produce from these inputs, so an overwritten entry
// cannot look untouched.
constexpr double kSentinel = -12345.0;

// Stricter than ==, which would let 0.0 pass for -0.0.
bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof a) == 0; }

// Draws from the caller's generator, so the values depend on the order of the calls. A length of
// zero gives an empty vector and draws nothing.
std::vector<double> randomVector (int n, std::mt19937_64& rng)
{
    std::uniform_real_distribution<double> u (-2.0, 2.0);
    std::vector<double> v (n);
    for (double& x : v)
        x = u (rng);
    return v;
}

// A matrix whose rows outside [row0, row0 + rows) and whose padding entries
// are NaN, so that any read of them shows in the result.
ColMat poisonedMatrix (int totalRows, int cols, int row0, int rows, std::mt19937_64& rng)
{
    ColMat m;
    // resize must come first, as it sets the stride the loop runs over. With 7 rows the stride is
    // 8, and entry 7 of each column is padding that becomes NaN.
    m.resize (totalRows, cols);
    std::uniform_real_distribution<double> u (-2.0, 2.0);
    for (int j = 0; j < cols; ++j)
        for (int i = 0; i < m.stride; ++i)
            m.data[i + j * m.stride] = (i >= row0 && i < row0 + rows) ? u (rng) : kNaN;
    return m;
}

// Columns are stored one after another, stride entries apart, so the padding is skipped by using
// stride and not rows.
double at (const ColMat& m, int i, int j) { return m.data[i + j * m.stride]; }

} // namespace

TEST (ColMat, ResizeMakesTheStrideEvenAndZeroes)
{
    for (auto [r, c, stride] : { std::tuple { 0, 3, 0 }, { 1, 2, 2 }, { 4, 3, 4 }, { 7, 5, 8 }, { 6, 0, 6 } })
    {
        ColMat m;
        // Old contents of another size, which must not survive the resize.
        m.data.assign (3, 9.0);
        m.resize (r, c);
        EXPECT_EQ (m.rows, r);
        EXPECT_EQ (m.cols, c);
        EXPECT_EQ (m.stride, stride);
        // The padding counts as well: 7 rows and 5 columns take 8 * 5 = 40 entries.
        ASSERT_EQ (m.data.size (), static_cast<size_t> (stride * c));
        for (double x : m.data)
            EXPECT_EQ (x, 0.0);
    }
}

class ColMatKernels : public testing::TestWithParam<int> {};

TEST_P (ColMatKernels, MatchThePlainLoop)
{
    const int rows = GetParam ();
    // Seeded by the row count, so a failing case gives the same numbers when run alone.
    std::mt19937_64 rng (1000 + rows);
    // An odd row0 starts the kernels in the middle of a pair of stored rows.
    for (int row0 : { 0, 1, 4 })
        for (int extraBelow : { 0, 3 })
            for (auto [c1, c2] : { std::pair { 0, 0 }, { 1, 0 }, { 2, 0 }, { 7, 0 }, { 3, 2 }, { 0, 5 }, { 16, 9 } })
            {
                SCOPED_TRACE (testing::Message () << "rows " << rows << " row0 " << row0
                                                  << " below " << extraBelow << " c1 " << c1 << " c2 " << c2);
                const int total = row0 + rows + extraBelow;
                // One column more than the kernels are asked for, which must not enter the sums.
                const ColMat m = poisonedMatrix (total, c1 + c2 + 1, row0, rows, rng);
                const std::vector<double> y = randomVector (rows, rng);
                const std::vector<double> x1 = randomVector (c1, rng);
                const std::vector<double> x2 = randomVector (c2, rng);
                const std::vector<double> start = randomVector (rows, rng);

                // out has one sentinel entry past its end that must stay untouched.
                std::vector<double> sub (rows + 1, kSentinel), acc = start, two (rows + 1, kSentinel);
                acc.push_back (kSentinel);

                // With the second template argument true the products are subtracted from y; with
                // the first true they are added to what out already holds, so y may be null.
                colMatVec<false, true> (m, row0, rows, c1, y.data (), x1.data (), sub.data ());
                colMatVec<true, false> (m, row0, rows, c1, nullptr, x1.data (), acc.data ());
                // x2 applies to the columns straight after the first c1, so both vectors together
                // walk through adjacent columns.
                colMatVec2<false, false> (m, row0, rows, c1, x1.data (), c2, c2 ? x2.data () : nullptr,
                                          y.data (), two.data ());

                for (int i = 0; i < rows; ++i)
                {
                    // The reference adds one product at a time in column order. Another order
                    // could round differently and fail the bit comparison.
                    double s = y[i], a = start[i], t = y[i];
                    for (int j = 0; j < c1; ++j)
                    {
                        s = s - at (m, row0 + i, j) * x1[j];
                        a = a + at (m, row0 + i, j) * x1[j];
                        t = t + at (m, row0 + i, j) * x1[j];
                    }
                    for (int j = 0; j < c2; ++j)
                        t = t + at (m, row0 + i, c1 + j) * x2[j];
                    ASSERT_TRUE (sameBits (sub[i], s)) << "subtracting, row " << i;
                    ASSERT_TRUE (sameBits (acc[i], a)) << "accumulating, row " << i;
                    ASSERT_TRUE (sameBits (two[i], t)) << "two vectors, row " << i;
                }
                EXPECT_EQ (sub[rows], kSentinel);
                EXPECT_EQ (acc[rows], kSentinel);
                EXPECT_EQ (two[rows], kSentinel);
            }
}

// The counts sit around multiples of 16. For example, 47 is two blocks, seven pairs and one odd
// row.
INSTANTIATE_TEST_SUITE_P (RowCounts, ColMatKernels,
                          testing::Values (0, 1, 2, 3, 5, 6, 7, 10, 11, 14, 15, 16, 17, 18, 31, 32, 33, 47, 48, 49, 50, 95, 97));

// The running values are not reassociated: with a large first term the small
// later ones vanish one at a time, as in the plain loop.
TEST (ColMatKernels, ColumnsAreAddedInOrder)
{
    ColMat m;
    // Three rows take one pair and the odd row, so both of those paths are checked for order.
    m.resize (3, 3);
    for (int i = 0; i < 3; ++i)
    {
        m.data[i + 0 * m.stride] = 1e16;
        m.data[i + 1 * m.stride] = 1.0;
        m.data[i + 2 * m.stride] = 1.0;
    }
    const double x[3] = { 1.0, 1.0, 1.0 };
    const double y[3] = { 0.0, 0.0, 0.0 };
    double out[3];
    // Doubles near 1e16 are 2 apart, so 1e16 + 1 is a tie and rounds to the even neighbour, 1e16.
    colMatVec2<false, false> (m, 0, 3, 3, x, 0, nullptr, y, out);
    for (double v : out)
        EXPECT_EQ (v, 1e16);  // (1e16 + 1) + 1 rounds to 1e16 twice; 1e16 + 2 would not
    // The same columns split between two vectors. Summing the second part on its own first would
    // give 1 + 1 = 2, and then 1e16 + 2.
    colMatVec2<false, false> (m, 0, 3, 1, x, 2, x + 1, y, out);
    for (double v : out)
        EXPECT_EQ (v, 1e16);
}

TEST (ColMatKernels, NoColumnsCopiesTheBase)
{
    ColMat m;
    m.resize (5, 0);
    const double y[5] = { 1, 2, 3, 4, 5 };
    // The nines must be overwritten by y, even though there is no column to add.
    double out[5] = { 9, 9, 9, 9, 9 };
    colMatVec2<false, false> (m, 0, 5, 0, nullptr, 0, nullptr, y, out);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (out[i], y[i]);
    colMatVec<false, true> (m, 0, 5, 0, y, nullptr, out);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (out[i], y[i]);
    double acc[5] = { 7, 7, 7, 7, 7 };
    // Accumulating starts from out itself, so without columns the sevens stay.
    colMatVec<true, false> (m, 0, 5, 0, nullptr, nullptr, acc);
    for (double v : acc)
        EXPECT_EQ (v, 7.0);
}
