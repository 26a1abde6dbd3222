/*
 * Computes new matrices, energies and text from upper-triangular matrices. Cell-wise operations
 * run flat over the packed cells, stored row by row from the diagonal rightwards, so matrices of
 * equal size line up index by index. The substitutions and EvaluateMatrix go by rows and call a
 * RowPoll before each one, because that check can run Python code that changes the matrix. Results
 * go into a fresh matrix and integer steps use checked arithmetic, so a throw leaves the operands
 * as they were.
 */
#include "core/matrix_ops.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/checked_arith.hpp"
#include "core/errors.hpp"
#include "core/matrix_rows.hpp"
#include "core/stream_text.hpp"

namespace libsorn {

namespace {

using detail::CheckedAdd;
using detail::CheckedMul;
using detail::CheckedSub;

// Negation as 0 - a, so that the checked subtraction catches the one int32_t without a negation: 0
// - (-2147483648) is 2147483648, which does not fit.
template <class C>
C Neg(C a) {
  return CheckedSub(C{}, a);
}

}  // namespace

template <class C2, class K, class C1>
TriangularMatrix<K, C2> ConvertCells(const TriangularMatrix<K, C1>& m) {
  TriangularMatrix<K, C2> out(m.size());
  std::transform(m.cells().begin(), m.cells().end(), out.cells().begin(),
                 [](C1 v) { return ToCoef<C2>(v); });
  return out;
}

template <class K, class C1, class C2>
TriangularMatrix<K, CommonCoef<C1, C2>> AddMatrices(const TriangularMatrix<K, C1>& a,
                                                    const TriangularMatrix<K, C2>& b,
                                                    bool subtract) {
  using R = CommonCoef<C1, C2>;
  // The loop below is bounded by the size of a alone, so this check also keeps y[k] in range.
  if (a.size() != b.size()) throw std::invalid_argument(kMatrixSizeMismatchMessage);
  TriangularMatrix<K, R> out(a.size());
  const auto x = a.cells();
  const auto y = b.cells();
  auto z = out.cells();
  for (std::size_t k = 0; k < z.size(); ++k) {
    // Both cells are widened before the arithmetic. For two int32_t matrices R is int32_t and
    // 2147483647 + 1 throws; with one double matrix R is double and the sum is 2147483648.0.
    const R u = static_cast<R>(x[k]);
    const R v = static_cast<R>(y[k]);
    z[k] = subtract ? CheckedSub(u, v) : CheckedAdd(u, v);
  }
  return out;
}

template <class K, class C, class F>
TriangularMatrix<K, CommonCoef<C, F>> ScaleMatrix(const TriangularMatrix<K, C>& m, F k) {
  using R = CommonCoef<C, F>;
  TriangularMatrix<K, R> out(m.size());
  // The factor is cast to R, not to C: an int32_t cell 3 times 0.5 gives 1.5, where a factor cast
  // to C would give 0.
  std::transform(m.cells().begin(), m.cells().end(), out.cells().begin(),
                 [k](C v) { return CheckedMul(static_cast<R>(v), static_cast<R>(k)); });
  return out;
}

template <class K, class C>
TriangularMatrix<K, double> DivideMatrix(const TriangularMatrix<K, C>& m, double x) {
  // -0.0 compares equal to 0.0 and is refused too. A NaN divisor passes and makes every cell NaN.
  if (x == 0.0) throw ZeroDivisionError(kDivisionByZeroMessage);
  TriangularMatrix<K, double> out(m.size());
  std::transform(m.cells().begin(), m.cells().end(), out.cells().begin(),
                 [x](C v) { return static_cast<double>(v) / x; });
  return out;
}

template <class K>
TriangularMatrix<K, std::int32_t> FloorDivideMatrix(const TriangularMatrix<K, std::int32_t>& m,
                                                    std::int32_t k) {
  if (k == 0) throw ZeroDivisionError(kDivisionByZeroMessage);
  TriangularMatrix<K, std::int32_t> out(m.size());
  // For k == -1 the plain quotient of -2147483648 would be undefined behaviour, so that divisor
  // takes the checked negation. For other divisors, -7 by 2 gives -3, not the floor -4.
  std::transform(m.cells().begin(), m.cells().end(), out.cells().begin(), [k](std::int32_t v) {
    if (k == -1) return Neg(v);  // the minimum has no negation
    return v / k;                // truncates toward zero
  });
  return out;
}

// Sums x[j] * (sum over k >= j of m(j,k) * x[k]), taking x[j] out of each row. With cells 1, 2 in
// row 0, 3 in row 1 and x = (1, 1), the rows give 3 and 3, so a Binary energy is 6. Integer checks
// cover each partial sum, so a call may throw although the final energy would fit.
template <class K, class C>
C EvaluateMatrix(const TriangularMatrix<K, C>& m, std::span<const C> x) {
  const std::size_t n = m.size();
  if (x.size() != n) throw std::invalid_argument(kMatrixSizeMismatchMessage);
  // One pointer runs through all n(n+1)/2 cells, which works only while the loops visit them in
  // storage order.
  const C* cell = m.cells().data();
  C energy{};
  RowPoll rows(m);
  for (std::size_t j = 0; j < n; ++j) {
    rows(j);  // the cells are still the ones `cell` points into
    C row{};
    for (std::size_t k = j; k < n; ++k, ++cell) row = CheckedAdd(row, CheckedMul(*cell, x[k]));
    energy = CheckedAdd(energy, CheckedMul(x[j], row));
  }
  // For a diagonal cell 3 and spin -1, the rows gave 3 * 1 = 3 and this adds (-1 - 1) * 3 = -6,
  // leaving -3 = 3 * -1.
  if constexpr (std::is_same_v<K, Ising>) {
    // s^T J s counts each diagonal cell as J(i,i) s_i^2; with - Tr J +
    // s^T diag J it becomes J(i,i) s_i for every spin.
    for (std::size_t i = 0; i < n; ++i) energy = CheckedAdd(energy, CheckedMul(CheckedSub(x[i], C{1}), m(i, i)));
  }
  return energy;
}

// Puts q = (1 + s) / 2, or (1 - s) / 2 when not ascending, into each term. A diagonal cell Q gives
// Q/2 to the constant and +-Q/2 to its spin; a pair cell gives Q/4 to the constant and the
// coupling and +-Q/4 to both spins. Ascending, cells 2, 4 and 0 give J(0,0) = 2, J(0,1) = 1,
// J(1,1) = 1 and constant 2.
template <class C>
std::pair<IsingMatrix<C>, C> QuboToIsing(const QuboMatrix<C>& q, bool ascending) {
  const std::size_t n = q.size();
  IsingMatrix<C> j(n);
  C c{};
  RowPoll rows(q);
  for (std::size_t i = 0; i < n; ++i) {
    rows(i);
    const C d = q(i, i) / C{2};
    c = CheckedAdd(c, d);
    // Added to what is there, not assigned: earlier rows have already put their pair shares into
    // j(i, i).
    j(i, i) = ascending ? CheckedAdd(j(i, i), d) : CheckedSub(j(i, i), d);
    for (std::size_t k = i + 1; k < n; ++k) {
      // The coupling has the same sign in both directions, since the two sign flips cancel. For
      // int32_t a cell of 6 gives 1, and that truncated value is used in all four places.
      const C g = q(i, k) / C{4};
      j(i, k) = CheckedAdd(j(i, k), g);
      if (ascending) {
        j(i, i) = CheckedAdd(j(i, i), g);
        j(k, k) = CheckedAdd(j(k, k), g);
      } else {
        j(i, i) = CheckedSub(j(i, i), g);
        j(k, k) = CheckedSub(j(k, k), g);
      }
      c = CheckedAdd(c, g);
    }
  }
  return {std::move(j), c};
}

// A diagonal cell J becomes 2J q - J, or J - 2J q when not ascending. A pair cell becomes 4J q_i
// q_k - 2J q_i - 2J q_k + J in both directions, so the inner loop has no branch. Ascending, J
// cells 2, 1 and 1 give Q cells 2, 4 and 0 with constant -2.
template <class C>
std::pair<QuboMatrix<C>, C> IsingToQubo(const IsingMatrix<C>& j, bool ascending) {
  const std::size_t n = j.size();
  QuboMatrix<C> q(n);
  C c{};
  RowPoll rows(j);
  for (std::size_t i = 0; i < n; ++i) {
    rows(i);
    const C d = j(i, i);
    if (ascending) {
      c = CheckedSub(c, d);
      q(i, i) = CheckedAdd(q(i, i), CheckedMul(C{2}, d));
    } else {
      c = CheckedAdd(c, d);
      q(i, i) = CheckedSub(q(i, i), CheckedMul(C{2}, d));
    }
    for (std::size_t k = i + 1; k < n; ++k) {
      const C g = j(i, k);
      // An int32_t coupling above 536870911 throws here, as four times it does not fit.
      q(i, k) = CheckedAdd(q(i, k), CheckedMul(C{4}, g));
      c = CheckedAdd(c, g);
      q(i, i) = CheckedSub(q(i, i), CheckedMul(C{2}, g));
      q(k, k) = CheckedSub(q(k, k), CheckedMul(C{2}, g));
    }
  }
  return {std::move(q), c};
}

template <class K, class C>
std::pair<TriangularMatrix<K, C>, C> ConvertToMatrix(const Poly<K, C>& poly) {
  // The size and the cells come from one copy (a shared table), which the
  // Python code a check for Ctrl-C may run cannot change.
  const Poly<K, C> walk(poly);
  std::size_t n = 1;
  InterruptPoll poll;
  for (const auto& [key, c] : walk) {
    poll();
    // Keys are strictly ascending, so the last index is the largest. It is widened before the 1 is
    // added: index 4294967295 needs size 4294967296, not a wrapped 0.
    if (key.size() != 0) n = std::max<std::size_t>(n, std::size_t{key[key.size() - 1]} + 1);
  }
  return ConvertToMatrix(walk, n, TriangularMatrix<K, C>());
}

template <class K, class C>
void WriteMatrixText(std::ostream& os, const TriangularMatrix<K, C>& m) {
  const std::size_t n = m.size();
  if (n == 0) {
    os << "[]";
    return;
  }
  os << '[';
  RowPoll rows(m);
  for (std::size_t i = 0; i < n; ++i) {
    rows(i);
    // The blank puts later rows under the first one, past the outer bracket.
    os << (i == 0 ? "[" : " [");
    for (std::size_t j = 0; j < n; ++j) {
      if (j != 0) os << ", ";
      // Cells below the diagonal are not stored, so m(i, j) is asked only for j >= i.
      os << (j < i ? C{} : m(i, j));
    }
    os << (i + 1 == n ? "]" : "],\n");
  }
  os << ']';
}

template <class K, class C>
std::string MatrixText(const TriangularMatrix<K, C>& m) {
  return StreamText([&m](std::ostream& os) { WriteMatrixText(os, m); });
}

// The definitions live in this unit, so a new type combination needs an instantiation here and its
// extern declaration in the header. Scaling by an int32_t can be declared to return C because
// CommonCoef<C, int32_t> is C for both int32_t and double.
#define LIBSORN_MATRIX_OPS_KC(K, C)                                                              \
  template TriangularMatrix<K, double> ConvertCells<double>(const TriangularMatrix<K, C>&);      \
  template TriangularMatrix<K, std::int32_t> ConvertCells<std::int32_t>(                         \
      const TriangularMatrix<K, C>&);                                                            \
  template TriangularMatrix<K, CommonCoef<C, double>> AddMatrices(                               \
      const TriangularMatrix<K, C>&, const TriangularMatrix<K, double>&, bool);                  \
  template TriangularMatrix<K, CommonCoef<C, std::int32_t>> AddMatrices(                         \
      const TriangularMatrix<K, C>&, const TriangularMatrix<K, std::int32_t>&, bool);            \
  template TriangularMatrix<K, double> ScaleMatrix(const TriangularMatrix<K, C>&, double);       \
  template TriangularMatrix<K, C> ScaleMatrix(const TriangularMatrix<K, C>&, std::int32_t);      \
  template TriangularMatrix<K, double> DivideMatrix(const TriangularMatrix<K, C>&, double);      \
  template C EvaluateMatrix(const TriangularMatrix<K, C>&, std::span<const C>);                  \
  template std::pair<TriangularMatrix<K, C>, C> ConvertToMatrix(const Poly<K, C>&);              \
  template void WriteMatrixText(std::ostream&, const TriangularMatrix<K, C>&);                   \
  template std::string MatrixText(const TriangularMatrix<K, C>&);
LIBSORN_FOR_EACH_POLY_VARIANT(LIBSORN_MATRIX_OPS_KC)
#undef LIBSORN_MATRIX_OPS_KC
template TriangularMatrix<Binary, std::int32_t> FloorDivideMatrix(
    const TriangularMatrix<Binary, std::int32_t>&, std::int32_t);
template TriangularMatrix<Ising, std::int32_t> FloorDivideMatrix(
    const TriangularMatrix<Ising, std::int32_t>&, std::int32_t);
// The substitutions fix the variable kinds in their signatures, so they are listed per coefficient
// type, outside the macro.
template std::pair<IsingMatrix<double>, double> QuboToIsing(const QuboMatrix<double>&, bool);
template std::pair<IsingMatrix<std::int32_t>, std::int32_t> QuboToIsing(
    const QuboMatrix<std::int32_t>&, bool);
template std::pair<QuboMatrix<double>, double> IsingToQubo(const IsingMatrix<double>&, bool);
template std::pair<QuboMatrix<std::int32_t>, std::int32_t> IsingToQubo(
    const IsingMatrix<std::int32_t>&, bool);

}  // namespace libsorn
