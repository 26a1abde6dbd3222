#pragma once
// Upper-triangular coefficient matrices of quadratic problems.
//
//   TriangularMatrix<K, C>   K = Binary | Ising, C = double | int32_t
//   QuboMatrix<C>  = TriangularMatrix<Binary, C>
//   IsingMatrix<C> = TriangularMatrix<Ising, C>
//
// An n x n matrix keeps only the cells (i, j) with j >= i: n(n+1)/2 cells
// stored row by row. Cell (i, i) is the linear coefficient of variable i,
// cell (i, j) with i < j the coefficient of the product of i and j. The kind
// only tells which polynomial variant the matrix belongs to. All size
// arithmetic is 64-bit; a size whose cell count or byte count cannot be
// represented is refused with std::length_error before anything is allocated.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/monomial.hpp"
#include "core/poly.hpp"

namespace libsorn {

inline constexpr const char* kMatrixBadIndexMessage = "bad index";
inline constexpr const char* kMatrixTooLargeMessage = "matrix size is too large";
inline constexpr const char* kNotQuadraticMessage = "argument poly must be quadratic equation";

template <class K, class C>
class TriangularMatrix {
 public:
  using Kind = K;
  using Coef = C;
  using PolyType = Poly<K, C>;

  TriangularMatrix() = default;
  // An n x n matrix of zeros.
  explicit TriangularMatrix(std::size_t n) : n_(n), cells_(CellCount(n), C{}) {}

  // n(n+1)/2, refused with std::length_error when it (or its byte count)
  // does not fit.
  static std::size_t CellCount(std::size_t n) {
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    // n(n+1)/2 without overflow: halve the even factor first.
    const std::size_t a = n % 2 == 0 ? n / 2 : n;
    const std::size_t b = n % 2 == 0 ? n + 1 : (n + 1) / 2;
    if (n == kMax || (a != 0 && b > kMax / a)) throw std::length_error(kMatrixTooLargeMessage);
    const std::size_t cells = a * b;
    if (cells > std::vector<C>().max_size()) throw std::length_error(kMatrixTooLargeMessage);
    return cells;
  }

  std::size_t size() const noexcept { return n_; }
  std::size_t cell_count() const noexcept { return cells_.size(); }

  // Cell (i, j), j >= i, unchecked.
  C& operator()(std::size_t i, std::size_t j) noexcept { return cells_[Offset(i, j)]; }
  const C& operator()(std::size_t i, std::size_t j) const noexcept {
    return cells_[Offset(i, j)];
  }

  // Cell (i, j), checked: i <= j < size(), otherwise std::out_of_range.
  C& at(std::size_t i, std::size_t j) {
    Check(i, j);
    return (*this)(i, j);
  }
  const C& at(std::size_t i, std::size_t j) const {
    Check(i, j);
    return (*this)(i, j);
  }

  // The cells row by row: (0,0) .. (0,n-1), (1,1) .. (1,n-1), ...
  std::span<C> cells() noexcept { return cells_; }
  std::span<const C> cells() const noexcept { return cells_; }

  // Makes the matrix n x n: the common upper-left block keeps its values, a
  // larger matrix is cut, cells added by growth are 0. Strong guarantee.
  void Resize(std::size_t n) {
    if (n == n_) return;
    std::vector<C> next(CellCount(n), C{});
    const std::size_t common = std::min(n, n_);
    for (std::size_t i = 0; i < common; ++i) {
      const C* src = cells_.data() + Offset(i, i);
      std::copy(src, src + (common - i), next.data() + RowOffset(i, n));
    }
    cells_.swap(next);
    n_ = n;
  }

  friend bool operator==(const TriangularMatrix& a, const TriangularMatrix& b) {
    return a.n_ == b.n_ && a.cells_ == b.cells_;
  }

 private:
  // Offset of cell (i, i) in an n x n matrix: the rows above hold
  // n + (n-1) + ... + (n-i+1) = i*n - i(i-1)/2 cells.
  static std::size_t RowOffset(std::size_t i, std::size_t n) noexcept {
    return i * n - i * (i - 1) / 2;  // i = 0: 0 * anything
  }
  std::size_t Offset(std::size_t i, std::size_t j) const noexcept {
    return RowOffset(i, n_) + (j - i);
  }
  void Check(std::size_t i, std::size_t j) const {
    if (i > j || j >= n_) throw std::out_of_range(kMatrixBadIndexMessage);
  }

  std::size_t n_ = 0;
  std::vector<C> cells_;
};

template <class C>
using QuboMatrix = TriangularMatrix<Binary, C>;
template <class C>
using IsingMatrix = TriangularMatrix<Ising, C>;

// The matrix type of a polynomial variant.
template <class K, class C>
using MatrixOf = TriangularMatrix<K, C>;

// Adds every term of `poly` into `m` resized to n x n (see Resize) and into a
// constant that starts at 0: the constant term to the constant, the term of
// variable i to cell (i, i), the term of i < j to cell (i, j). Returns
// (m, constant); `poly` is unchanged. A term of degree above two raises
// std::invalid_argument, an index >= n std::out_of_range ("bad index"), an
// integer cell or constant that would leave int32_t std::overflow_error.
template <class K, class C>
std::pair<TriangularMatrix<K, C>, C> ConvertToMatrix(const Poly<K, C>& poly, std::size_t n,
                                                     TriangularMatrix<K, C> m);

// The polynomial of a matrix: per row i ascending, the diagonal cell as the
// term of i, then the cells (i, j), j > i ascending, as the terms of i and j;
// cells that are zero under the variant's zero rule give no term. No constant.
template <class K, class C>
Poly<K, C> ToPoly(const TriangularMatrix<K, C>& m);

extern template class TriangularMatrix<Binary, double>;
extern template class TriangularMatrix<Binary, std::int32_t>;
extern template class TriangularMatrix<Ising, double>;
extern template class TriangularMatrix<Ising, std::int32_t>;

#define LIBSORN_MATRIX_FUNCTIONS(K, C)                                                   \
  extern template std::pair<TriangularMatrix<K, C>, C> ConvertToMatrix(                  \
      const Poly<K, C>&, std::size_t, TriangularMatrix<K, C>);                           \
  extern template Poly<K, C> ToPoly(const TriangularMatrix<K, C>&);
LIBSORN_FOR_EACH_POLY_VARIANT(LIBSORN_MATRIX_FUNCTIONS)
#undef LIBSORN_MATRIX_FUNCTIONS

}  // namespace libsorn
