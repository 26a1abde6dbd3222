#pragma once
// Operations on the upper-triangular matrices of matrix.hpp that the Python
// matrix classes and the quadratic models need beyond storage and the
// polynomial conversions: coefficient-type conversion, arithmetic,
// evaluation, the QUBO <-> Ising substitutions and the text form.
//
// Integer matrices never wrap: every 32-bit result that does not fit raises
// std::overflow_error, and the matrix operated on is left unchanged. Division
// by zero raises ZeroDivisionError. Operations on two matrices, and the
// evaluation of a value vector, require equal sizes (std::invalid_argument).

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "core/matrix.hpp"
#include "core/poly.hpp"

namespace libsorn {

inline constexpr const char* kMatrixSizeMismatchMessage = "matrix size is not the same";

// Coefficient type of the result of an operation on C1 and C2 cells.
template <class C1, class C2>
using CommonCoef = std::conditional_t<std::is_same_v<C1, C2>, C1, double>;

// The matrix with every cell converted: int to double exactly, double to int
// truncated toward zero (std::overflow_error outside int32_t or for NaN).
template <class C2, class K, class C1>
TriangularMatrix<K, C2> ConvertCells(const TriangularMatrix<K, C1>& m);

// Cell-wise a + b or a - b; both must have the same size.
template <class K, class C1, class C2>
TriangularMatrix<K, CommonCoef<C1, C2>> AddMatrices(const TriangularMatrix<K, C1>& a,
                                                    const TriangularMatrix<K, C2>& b,
                                                    bool subtract);

// Every cell times k (a double factor makes a double matrix).
template <class K, class C, class F>
TriangularMatrix<K, CommonCoef<C, F>> ScaleMatrix(const TriangularMatrix<K, C>& m, F k);
// Every cell divided by x (ZeroDivisionError for 0).
template <class K, class C>
TriangularMatrix<K, double> DivideMatrix(const TriangularMatrix<K, C>& m, double x);
// Every cell divided by k, truncated toward zero (ZeroDivisionError for 0).
template <class K>
TriangularMatrix<K, std::int32_t> FloorDivideMatrix(const TriangularMatrix<K, std::int32_t>& m,
                                                    std::int32_t k);

// The value of the matrix for one assignment of its n variables:
// Binary: q^T Q q; Ising: the sum over i < j of J(i,j) s_i s_j plus the sum of
// J(i,i) s_i, computed as s^T J s - Tr J + s^T diag J. The values are used
// as they are (not restricted to 0/1 or -1/+1).
template <class K, class C>
C EvaluateMatrix(const TriangularMatrix<K, C>& m, std::span<const C> values);

// The Ising matrix and constant of a QUBO matrix (s = 2q - 1 when ascending,
// s = 1 - 2q otherwise). Integer halves and quarters truncate toward zero.
template <class C>
std::pair<IsingMatrix<C>, C> QuboToIsing(const QuboMatrix<C>& m, bool ascending);
// The QUBO matrix and constant of an Ising matrix, the same substitutions.
template <class C>
std::pair<QuboMatrix<C>, C> IsingToQubo(const IsingMatrix<C>& m, bool ascending);

// ConvertToMatrix at the size the polynomial needs: 1 + its largest variable
// index (1 without variables), computed in 64 bits.
template <class K, class C>
std::pair<TriangularMatrix<K, C>, C> ConvertToMatrix(const Poly<K, C>& poly);

// "[[a, b],\n [0, c]]": all n x n values, zeros below the diagonal; "[]" for
// an empty matrix. Doubles in the stream's default format.
template <class K, class C>
void WriteMatrixText(std::ostream& os, const TriangularMatrix<K, C>& m);
template <class K, class C>
std::string MatrixText(const TriangularMatrix<K, C>& m);

#define LIBSORN_MATRIX_OPS_KC(K, C)                                                              \
  extern template TriangularMatrix<K, double> ConvertCells<double>(                              \
      const TriangularMatrix<K, C>&);                                                            \
  extern template TriangularMatrix<K, std::int32_t> ConvertCells<std::int32_t>(                  \
      const TriangularMatrix<K, C>&);                                                            \
  extern template TriangularMatrix<K, CommonCoef<C, double>> AddMatrices(                        \
      const TriangularMatrix<K, C>&, const TriangularMatrix<K, double>&, bool);                  \
  extern template TriangularMatrix<K, CommonCoef<C, std::int32_t>> AddMatrices(                  \
      const TriangularMatrix<K, C>&, const TriangularMatrix<K, std::int32_t>&, bool);            \
  extern template TriangularMatrix<K, double> ScaleMatrix(const TriangularMatrix<K, C>&, double); \
  extern template TriangularMatrix<K, C> ScaleMatrix(const TriangularMatrix<K, C>&,              \
                                                     std::int32_t);                              \
  extern template TriangularMatrix<K, double> DivideMatrix(const TriangularMatrix<K, C>&, double); \
  extern template C EvaluateMatrix(const TriangularMatrix<K, C>&, std::span<const C>);            \
  extern template std::pair<TriangularMatrix<K, C>, C> ConvertToMatrix(const Poly<K, C>&);       \
  extern template void WriteMatrixText(std::ostream&, const TriangularMatrix<K, C>&);            \
  extern template std::string MatrixText(const TriangularMatrix<K, C>&);
LIBSORN_FOR_EACH_POLY_VARIANT(LIBSORN_MATRIX_OPS_KC)
#undef LIBSORN_MATRIX_OPS_KC
extern template TriangularMatrix<Binary, std::int32_t> FloorDivideMatrix(
    const TriangularMatrix<Binary, std::int32_t>&, std::int32_t);
extern template TriangularMatrix<Ising, std::int32_t> FloorDivideMatrix(
    const TriangularMatrix<Ising, std::int32_t>&, std::int32_t);
extern template std::pair<IsingMatrix<double>, double> QuboToIsing(const QuboMatrix<double>&, bool);
extern template std::pair<IsingMatrix<std::int32_t>, std::int32_t> QuboToIsing(
    const QuboMatrix<std::int32_t>&, bool);
extern template std::pair<QuboMatrix<double>, double> IsingToQubo(const IsingMatrix<double>&, bool);
extern template std::pair<QuboMatrix<std::int32_t>, std::int32_t> IsingToQubo(
    const IsingMatrix<std::int32_t>&, bool);

}  // namespace libsorn
