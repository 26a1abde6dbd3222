// Matrix arithmetic, evaluation and the QUBO <-> Ising substitutions.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/errors.hpp"
#include "core/matrix_ops.hpp"

namespace libsorn {
namespace {

// Checks arithmetic on triangular coefficient matrices against small cases worked by hand. Eval
// names the template arguments of EvaluateMatrix so that tests can pass plain vectors, and Example
// builds the matrix the substitution and text tests share. A substitution yields a matrix and a
// constant, and energies agree only with both counted. The remaining tests pin rounding, text,
// automatic size and the exception type of each refusal.
template <class K, class C>
C Eval(const TriangularMatrix<K, C>& m, const std::vector<C>& v) {
  return EvaluateMatrix<K, C>(m, v);
}

// The 3 x 3 matrix with (0,1) = 1, (0,2) = 2, (1,2) = 3.
template <class M>
M Example() {
  M m(3);
  m(0, 1) = 1;
  m(0, 2) = 2;
  m(1, 2) = 3;
  return m;
}

// With q = (1 + s) / 2, an off-diagonal cell Q adds Q / 4 to its pair, to both diagonal cells and
// to the constant: j(0, 0) = (1 + 2) / 4 = 0.75 and c = (1 + 2 + 3) / 4 = 1.5.
TEST(MatrixOpsTest, QuboToIsingMatchesTheWorkedCases) {
  const auto [j, c] = QuboToIsing(Example<QuboMatrix<double>>(), true);
  EXPECT_DOUBLE_EQ(j(0, 0), 0.75);
  EXPECT_DOUBLE_EQ(j(1, 1), 1.0);
  EXPECT_DOUBLE_EQ(j(2, 2), 1.25);
  EXPECT_DOUBLE_EQ(j(1, 2), 0.75);
  EXPECT_DOUBLE_EQ(c, 1.5);
  // Integer quarters truncate toward zero.
  const auto [ji, ci] = QuboToIsing(Example<QuboMatrix<std::int32_t>>(), true);
  // Each quarter is cut before the sum: j(1, 1) is 1/4 + 3/4, which gives 0 + 0 here and not 1.
  EXPECT_EQ(ji, IsingMatrix<std::int32_t>(3));
  EXPECT_EQ(ci, 0);
  const auto [q, d] = IsingToQubo(Example<IsingMatrix<double>>(), true);
  // With s = 2 q - 1, a cell J gives 4 J on the pair, -2 J on both diagonal cells and J in the
  // constant, so q(0, 0) = -2 (1 + 2).
  EXPECT_DOUBLE_EQ(q(0, 0), -6);
  EXPECT_DOUBLE_EQ(q(1, 2), 12);
  EXPECT_DOUBLE_EQ(q(2, 2), -10);
  EXPECT_DOUBLE_EQ(d, 6);
}

// Both substitutions preserve the energy of every assignment, both ways.
TEST(MatrixOpsTest, SubstitutionsPreserveEnergies) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> cell(-3, 3);
  constexpr std::size_t n = 5;
  QuboMatrix<double> qm(n);
  for (auto& v : qm.cells()) v = cell(gen);
  for (const bool ascending : {true, false}) {
    const auto [j, c] = QuboToIsing(qm, ascending);
    const auto [back, c2] = IsingToQubo(j, ascending);
    for (unsigned bits = 0; bits < (1u << n); ++bits) {
      std::vector<double> x(n), s(n);
      for (std::size_t i = 0; i < n; ++i) {
        x[i] = (bits >> i) & 1;
        s[i] = ascending ? 2 * x[i] - 1 : 1 - 2 * x[i];
      }
      const double e = Eval(qm, x);
      EXPECT_NEAR(Eval(j, s) + c, e, 1e-9);
      // The way back has a constant of its own, so both are needed to reach the first energy.
      EXPECT_NEAR(Eval(back, x) + c2 + c, e, 1e-9);
    }
  }
}

TEST(MatrixOpsTest, RefusesWhatWouldWrapOrMislead) {
  QuboMatrix<std::int32_t> big(1);
  big(0, 0) = std::numeric_limits<std::int32_t>::max();
  EXPECT_THROW(ScaleMatrix(big, std::int32_t{2}), std::overflow_error);
  EXPECT_THROW(AddMatrices(big, big, false), std::overflow_error);
  const std::vector<std::int32_t> two = {2};
  EXPECT_THROW(Eval(big, two), std::overflow_error);
  big(0, 0) = std::numeric_limits<std::int32_t>::min();
  // The quotient would be 2^31, one more than the type can hold.
  EXPECT_THROW(FloorDivideMatrix(big, -1), std::overflow_error);
  EXPECT_THROW(FloorDivideMatrix(big, 0), ZeroDivisionError);
  EXPECT_THROW(DivideMatrix(big, 0.0), ZeroDivisionError);
  EXPECT_THROW(AddMatrices(QuboMatrix<double>(2), QuboMatrix<double>(3), false),
               std::invalid_argument);
  const std::vector<double> short_values = {1.0};
  EXPECT_THROW(Eval(QuboMatrix<double>(2), short_values),
               std::invalid_argument);
  QuboMatrix<double> wide(1);
  wide(0, 0) = 3e9;
  EXPECT_THROW(ConvertCells<std::int32_t>(wide), std::overflow_error);
}

TEST(MatrixOpsTest, FloorDivisionTruncatesTowardZero) {
  QuboMatrix<std::int32_t> m(1);
  m(0, 0) = -7;
  // -3.5 becomes -3; rounding down would give -4.
  EXPECT_EQ(FloorDivideMatrix(m, 2)(0, 0), -3);
  EXPECT_EQ(FloorDivideMatrix(m, -2)(0, 0), 3);
}

TEST(MatrixOpsTest, TextAndAutomaticSize) {
  EXPECT_EQ(MatrixText(Example<QuboMatrix<std::int32_t>>()), "[[0, 1, 2],\n [0, 0, 3],\n [0, 0, 0]]");
  EXPECT_EQ(MatrixText(QuboMatrix<double>()), "[]");
  QuboMatrix<double> half(1);
  half(0, 0) = 2.5;
  EXPECT_EQ(MatrixText(half), "[[2.5]]");
  // 2 q0 q3 - q1 + 4 needs a 4 x 4 matrix.
  Poly<Binary, double> p;
  p.AddTerm(Binary({0, 3}), 2.0);
  p.AddTerm(Binary({1}), -1.0);
  p += 4.0;
  const auto [m, c] = ConvertToMatrix(p);
  EXPECT_EQ(m.size(), 4u);
  EXPECT_DOUBLE_EQ(m(0, 3), 2.0);
  EXPECT_DOUBLE_EQ(m(1, 1), -1.0);
  EXPECT_DOUBLE_EQ(c, 4.0);
  // A polynomial without variables still gets a 1 x 1 matrix, not an empty one.
  EXPECT_EQ(ConvertToMatrix(Poly<Binary, double>()).first.size(), 1u);
}

}  // namespace
}  // namespace libsorn
