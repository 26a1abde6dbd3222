// Triangular matrices and their conversions to and from polynomials.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "core/matrix.hpp"
#include "test_util.hpp"

namespace libsorn {
namespace {

using testing::q;

// Checks how triangular matrices store, resize and exchange their cells with polynomials. Filled
// numbers the cells 1, 2, 3 and so on in row order, so a cell that lands in the wrong place shows
// up as a wrong number. The conversion tests cover both directions, with diagonal cells as linear
// terms and the constant kept outside the matrix.
template <class M>
M Filled(std::size_t n) {
  M m(n);
  typename M::Coef v = 1;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i; j < n; ++j) m(i, j) = v++;
  return m;
}

TEST(MatrixTest, CellsAreStoredRowByRow) {
  const auto m = Filled<QuboMatrix<std::int32_t>>(3);
  EXPECT_EQ(m.cell_count(), 6u);
  const std::vector<std::int32_t> expected = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(std::vector<std::int32_t>(m.cells().begin(), m.cells().end()), expected);
  EXPECT_EQ(m.at(1, 2), 5);
  EXPECT_THROW(m.at(2, 1), std::out_of_range);
  EXPECT_THROW(m.at(0, 3), std::out_of_range);
}

TEST(MatrixTest, ResizeKeepsTheCommonBlock) {
  auto m = Filled<IsingMatrix<double>>(3);
  auto grown = m;
  // Rows get longer with the size, so kept cells must move: (1, 1) sits at offset 3 in a 3 x 3
  // matrix and at offset 5 in a 5 x 5 one.
  grown.Resize(5);
  for (std::size_t i = 0; i < 5; ++i)
    for (std::size_t j = i; j < 5; ++j)
      EXPECT_EQ(grown(i, j), i < 3 && j < 3 ? m(i, j) : 0.0) << i << "," << j;
  auto cut = m;
  cut.Resize(2);
  EXPECT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut(0, 0), 1.0);
  EXPECT_EQ(cut(0, 1), 2.0);
  EXPECT_EQ(cut(1, 1), 4.0);
  cut.Resize(0);
  EXPECT_EQ(cut.cell_count(), 0u);
}

TEST(MatrixTest, SizesThatCannotBeAllocatedAreRefused) {
  const std::size_t huge = std::numeric_limits<std::uint32_t>::max();
  // Here n + 1 wraps to 0, so a plain n (n + 1) / 2 would report no cells instead of failing. For
  // 2^33 below, the count itself is about 2^65.
  EXPECT_THROW(QuboMatrix<double>::CellCount(std::numeric_limits<std::size_t>::max()),
               std::length_error);
  EXPECT_THROW(QuboMatrix<double>::CellCount(std::size_t{1} << 32 << 1), std::length_error);
  EXPECT_EQ(QuboMatrix<double>::CellCount(1000000), std::size_t{500000500000});
  // About 9.2e18 cells: more than any vector can hold.
  EXPECT_THROW(QuboMatrix<double> m(huge), std::length_error);
  QuboMatrix<double> m(2);
  EXPECT_ANY_THROW(m.Resize(huge));
  // A failed resize leaves the old size in place.
  EXPECT_EQ(m.size(), 2u);
}

TEST(MatrixTest, ConvertToMatrixAddsTermsIntoCells) {
  const BinaryPoly p = 3.0 * q(0) * q(1) - 2.0 * q(0) + 4.0 * q(2) + 5.0;
  QuboMatrix<double> start(1);
  start(0, 0) = 10.0;
  const auto [m, c] = ConvertToMatrix(p, 3, start);
  EXPECT_EQ(c, 5.0);
  EXPECT_EQ(m.size(), 3u);
  // Terms are added to what the start matrix holds, 10 - 2 = 8, after it has been enlarged from 1
  // x 1 to 3 x 3.
  EXPECT_EQ(m(0, 0), 8.0);
  EXPECT_EQ(m(0, 1), 3.0);
  EXPECT_EQ(m(2, 2), 4.0);
  EXPECT_EQ(m(1, 1), 0.0);
  EXPECT_EQ(start(0, 0), 10.0);
}

TEST(MatrixTest, ConvertToMatrixRefusals) {
  try {
    ConvertToMatrix(q(0) * q(1) * q(2), 3, QuboMatrix<double>());
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "argument poly must be quadratic equation");
  }
  // Index 3 needs a size of at least 4.
  EXPECT_THROW(ConvertToMatrix(q(3), 3, QuboMatrix<double>()), std::out_of_range);
  BinaryIntPoly big = testing::Term<BinaryIntPoly>(testing::kIntMax, {0});
  QuboMatrix<std::int32_t> one(1);
  one(0, 0) = 1;
  EXPECT_THROW(ConvertToMatrix(big, 1, one), std::overflow_error);
}

TEST(MatrixTest, ToPolySkipsZeroCells) {
  IsingMatrix<double> m(3);
  m(1, 1) = 4.0;
  m(0, 2) = -1.0;
  // Not exactly zero, but it has to count as zero for the comparison below to hold.
  m(0, 1) = 1e-11;
  IsingPoly expected;
  expected.AddTerm(Ising{1}, 4.0);
  expected.AddTerm(Ising{0, 2}, -1.0);
  const IsingPoly p = ToPoly(m);
  EXPECT_EQ(p, expected);
  EXPECT_EQ(p.symbol(), IsingSymbol);
  // Round trip.
  EXPECT_EQ(ConvertToMatrix(p, 3, IsingMatrix<double>()).first(0, 2), -1.0);
}

}  // namespace
}  // namespace libsorn
