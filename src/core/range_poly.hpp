#pragma once
// One polynomial from many: sums, products and the logical folds of binary
// polynomials over a sequence of operands or of variable indices, and sums
// over all pairs of a sequence.
//
// The folds are split into Start / Fold / Finish so that a caller producing
// the operands one at a time (the Python set functions call user code for
// each) can feed them without holding them all. The first operand of a
// sequence is folded in last (Finish): callers look at it first to choose the
// variant, and the order of the floating-point operations follows from that.

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "core/errors.hpp"
#include "core/interrupt.hpp"
#include "core/monomial.hpp"
#include "core/poly.hpp"
#include "core/poly_sum.hpp"

namespace libsorn::range_poly {

inline constexpr const char* kZeroStepMessage = "step must not be zero";

// The integers start, start + step, start + 2*step, ... that lie strictly
// before stop in the direction of step. Computed in 64 bits: no value wraps,
// and values outside the 32-bit range (start + step near the limits) are
// exact.
class IntRange {
 public:
  // A step of 0 raises std::invalid_argument (kZeroStepMessage).
  IntRange(std::int32_t start, std::int32_t stop, std::int32_t step);

  std::uint64_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::int64_t start() const noexcept { return start_; }
  std::int64_t step() const noexcept { return step_; }
  std::int64_t operator[](std::uint64_t k) const noexcept {
    return start_ + static_cast<std::int64_t>(k) * step_;
  }

  // The values as variable indices, in range order. A negative value has no
  // variable: std::overflow_error (kIndexRangeMessage) instead of wrapping.
  std::vector<Index> Indices() const;

 private:
  std::int64_t start_;
  std::int64_t step_;
  std::uint64_t size_;
};

// p *= m and p * m for a monomial m taken with coefficient 1: every term
// (k, c) becomes (k*m, c); terms landing on one monomial merge. The in-place
// form keeps p's letter, the other gives the default letter.
template <class K, class C>
Poly<K, C>& MultiplyAssign(Poly<K, C>& p, const K& m);
template <class K, class C>
Poly<K, C> Multiply(const Poly<K, C>& p, const K& m);

// acc <- acc OR x and acc <- acc XOR x for a single variable x of a binary
// polynomial: acc + (1 - acc) x and acc + (1 - 2 acc) x.
template <class C>
Poly<Binary, C>& OrAssignVariable(Poly<Binary, C>& acc, const Binary& x);
template <class C>
Poly<Binary, C>& XorAssignVariable(Poly<Binary, C>& acc, const Binary& x);

enum class SetOp { kSum, kProduct, kUnion, kIntersection, kSymmetricDifference };

// The logical operations exist for binary polynomials only.
template <SetOp kOp>
inline constexpr bool kBinaryOnly =
    kOp == SetOp::kUnion || kOp == SetOp::kIntersection || kOp == SetOp::kSymmetricDifference;

// Folding a sequence p1, p2, ..., pn of polynomials:
//   Acc acc = Start();  Fold(acc, p2); ... Fold(acc, pn);  Finish(acc, p1).
// The accumulator of a sum is a PolySum (an integer sum is refused only when
// its total does not fit), of an integer product the list of its factors,
// of the other folds the polynomial itself.
// OfVariables(indices) is the fold of the variables of the indices.
//
//   op                    start  fold            finish with the first r
//   kSum                  0      acc += p        acc + r
//   kProduct              1      acc *= p        acc * r
//   kUnion                0      acc |= p        (-acc) r + acc + r
//   kIntersection         1      acc *= p        acc * r
//   kSymmetricDifference  0      acc ^= p        (-2 acc) r + acc + r
// An integer product keeps its factors and is formed at the end, so that a
// partial product may leave 32 bits when the whole product does not.
template <SetOp kOp, class P>
inline constexpr bool kKeepsFactors = (kOp == SetOp::kProduct || kOp == SetOp::kIntersection) && P::kIsInteger;

template <SetOp kOp, class P>
struct SetFold {
  using Acc = std::conditional_t<kOp == SetOp::kSum, PolySum<P>,
                                 std::conditional_t<kKeepsFactors<kOp, P>, std::vector<P>, P>>;
  static Acc Start();
  static void Fold(Acc& acc, const P& operand);
  static P Finish(Acc&& acc, const P& first);
  static P OfVariables(std::span<const Index> indices);
};

// Sum of x_vi x_vj over the positions i < j of the indices (a pair of
// positions, so a repeated index pairs with itself: x_k for binary variables,
// the constant 1 for Ising ones). Each product adds 1 to its coefficient.
template <class P>
P PairSumOfVariables(std::span<const Index> indices);

// Sum of call(i, j) over the positions 0 <= i < j < n, visited row by row:
// (0,1), (0,2), ..., (0,n-1), (1,2), ... `call` returns a P.
// Ctrl-C is looked for before each call (a call of a function written in C
// runs no Python code that would look for it).
template <class P, class Call>
P PairSumOfCalls(std::uint64_t n, Call&& call) {
  PolySum<P> acc;
  InterruptPoll poll;
  for (std::uint64_t i = 0; i + 1 < n; ++i) {
    for (std::uint64_t j = i + 1; j < n; ++j) {
      poll();
      acc += call(i, j);
    }
  }
  return std::move(acc).Take();
}

// Sum of value(i) * value(j) over the positions i < j < n, in the order of
// PairSumOfCalls. `value` is asked again for every pair (its results are not
// kept), value(i) before value(j).
template <class P, class Value>
P PairSumOfProducts(std::uint64_t n, Value&& value) {
  PolySum<P> acc;
  InterruptPoll poll;
  for (std::uint64_t i = 0; i + 1 < n; ++i) {
    for (std::uint64_t j = i + 1; j < n; ++j) {
      poll();
      const P a = value(i);
      const P b = value(j);
      acc.AddProduct(a, b);
    }
  }
  return std::move(acc).Take();
}

#define LIBSORN_RANGE_POLY_EXTERN(K, C)                                                  \
  extern template Poly<K, C>& MultiplyAssign(Poly<K, C>&, const K&);                     \
  extern template Poly<K, C> Multiply(const Poly<K, C>&, const K&);                      \
  extern template struct SetFold<SetOp::kSum, Poly<K, C>>;                               \
  extern template struct SetFold<SetOp::kProduct, Poly<K, C>>;                           \
  extern template Poly<K, C> PairSumOfVariables(std::span<const Index>);
LIBSORN_FOR_EACH_POLY_VARIANT(LIBSORN_RANGE_POLY_EXTERN)
#undef LIBSORN_RANGE_POLY_EXTERN

#define LIBSORN_RANGE_POLY_EXTERN_BINARY(C)                                      \
  extern template Poly<Binary, C>& OrAssignVariable(Poly<Binary, C>&, const Binary&);  \
  extern template Poly<Binary, C>& XorAssignVariable(Poly<Binary, C>&, const Binary&); \
  extern template struct SetFold<SetOp::kUnion, Poly<Binary, C>>;                      \
  extern template struct SetFold<SetOp::kIntersection, Poly<Binary, C>>;               \
  extern template struct SetFold<SetOp::kSymmetricDifference, Poly<Binary, C>>;
LIBSORN_RANGE_POLY_EXTERN_BINARY(double)
LIBSORN_RANGE_POLY_EXTERN_BINARY(std::int32_t)
#undef LIBSORN_RANGE_POLY_EXTERN_BINARY

}  // namespace libsorn::range_poly
