#pragma once
// The sum of many polynomials of one variant, added one after the other.
//
// With integer coefficients a partial sum may leave the 32-bit range and come
// back ((2^31 - 1) + 1 - 1): only the total of each coefficient decides, so a
// sum is refused (std::overflow_error) exactly when a total does not fit,
// whatever the order of its operands. The sum runs in a polynomial of the
// variant while every partial sum fits, so a sum that stays in range costs
// nothing extra and builds exactly the term map that += builds; at the first
// partial sum that does not fit it moves to 64-bit coefficients. Real
// coefficients are summed by += throughout.
//
// Sums of products (pair sums, contractions) are decided the same way: an
// integer product is formed exactly, so a product that leaves 32 bits is
// refused only when the total of its coefficient does not fit either.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <type_traits>

#include "core/interrupt.hpp"
#include "core/large_tables.hpp"
#include "core/poly.hpp"

namespace libsorn {

namespace detail {
// The work of a * b in the cheap steps that InterruptPoll counts: one a pair
// of terms, more when the keys are long (the running product of many
// variables is one term whose key grows by one index a factor).
template <class P>
std::uint64_t ProductSteps(const P& a, const P& b) {
  const std::uint64_t pairs = std::uint64_t{a.size()} * b.size();
  const std::uint64_t indices = a.empty() ? 0 : a.begin()->first.size();
  return pairs * (1 + indices / 8) + 1;
}

// One() times each factor in turn. A factor is read only after the check
// for Ctrl-C before its step (the factors may be elements of an array that
// the Python code run by a check writes); the partial products are given
// back apart (Release). Out of line: ProductOf's common case stays small.
template <class P>
[[gnu::noinline]] P ProductOfMany(std::span<const P* const> factors) {
  P product = P::One();
  InterruptPoll poll;
  ReleaseOnThrow(
      [&] {
        for (const P* f : factors) {
          poll(ProductSteps(product, *f));
          P next = product * *f;
          Release(std::move(product));
          product = std::move(next);
        }
      },
      product);
  return product;
}

// The product of the factors in the coefficient type: a * b for two, else
// ProductOfMany.
template <class P>
P ProductOf(std::span<const P* const> factors) {
  if (factors.size() == 2) return *factors[0] * *factors[1];
  return ProductOfMany(factors);
}
}  // namespace detail

template <class P>
class PolySum {
 public:
  using K = typename P::Key;
  using C = typename P::Coef;
  // A coefficient formed exactly: 64 bits for integer polynomials.
  using Wide = std::conditional_t<P::kIsInteger, std::int64_t, C>;

  PolySum();
  // The sum starts from `start` and keeps its letter.
  explicit PolySum(P start);
  PolySum(PolySum&&) noexcept;
  PolySum& operator=(PolySum&&) noexcept;
  ~PolySum();

  void Reserve(std::size_t n) { sum_.Reserve(n); }
  // The terms summed so far.
  std::size_t size() const noexcept;
  // The sum checks for Ctrl-C between operands, once every
  // InterruptPoll::kEvery of their terms, and within a large operand (read
  // through a copy, see Steady) or a long growth of its table; an
  // interrupted sum is left part done.
  PolySum& operator+=(const P& p) {
    Merge(p);
    return *this;
  }
  // *this += *p for each operand in turn, with the same result: the same
  // terms in the same order. Where the terms of a large operand would crowd
  // the groups of a table that grows on the way (see GrowthLayout), they
  // are summed apart and the table is laid out once as += would leave it.
  // The operands are read as += reads them (each after the check before
  // it, through a copy where it checks within). Interrupted, the sum is
  // left part done or empty.
  void AddAll(std::span<const P* const> operands);
  // Adds c to the coefficient of m (the merge rule of Poly::AddTerm).
  void AddTerm(K&& m, C c);
  // The same for a coefficient formed exactly (a product of coefficients).
  void AddWideTerm(K&& m, Wide c);
  // Adds the product of the factors (1 for none), each of its coefficients
  // formed exactly; std::overflow_error only when one leaves 64 bits.
  void AddProduct(std::span<const P* const> factors);
  void AddProduct(const P& a, const P& b) {
    if constexpr (P::kIsInteger) {
      const P* factors[] = {&a, &b};
      AddProduct(factors);
    } else {
      *this += a * b;
    }
  }
  // The terms summed so far while every partial sum fits (empty after the
  // move to 64 bits): for hints such as announcing a merge's place.
  const typename P::TermMap& terms() const noexcept { return sum_.terms(); }
  // The total, with the letter of the start. std::overflow_error when an
  // integer coefficient does not fit in 32 bits.
  P Take() &&;

 private:
  void Merge(const P& p);
  // += with step() before each term of p.
  template <class Step>
  [[gnu::always_inline]] void Add(const P& p, Step&& step);
  // += once room_ is used up: with checks within where p is large or the
  // table may grow long, then a check for Ctrl-C, and room_ anew.
  [[gnu::noinline]] void AddChecking(const P& p);
  void Widen();
  // A stretch of AddAll summed apart (defined in sum_run.hpp).
  class Run;

  P sum_;
  struct WideTerms;
  std::unique_ptr<WideTerms> wide_;  // integer coefficients, once a partial sum left the range
  // Steps (a term, and one an operand) that += may still take without a
  // check for Ctrl-C: at most InterruptPoll::kEvery, and never so many that
  // a merge could make the table grow long (see MergeTermStepwise). Below
  // 0, += checks first.
  static constexpr std::ptrdiff_t kNoRoom = std::numeric_limits<std::ptrdiff_t>::min() / 2;
  std::ptrdiff_t room_ = 0;
};

extern template class PolySum<BinaryPoly>;
extern template class PolySum<BinaryIntPoly>;
extern template class PolySum<IsingPoly>;
extern template class PolySum<IsingIntPoly>;

}  // namespace libsorn
