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

#include <cstddef>
#include <memory>

#include "core/poly.hpp"

namespace libsorn {

template <class P>
class PolySum {
 public:
  using K = typename P::Key;
  using C = typename P::Coef;

  PolySum();
  // The sum starts from `start` and keeps its letter.
  explicit PolySum(P start);
  PolySum(PolySum&&) noexcept;
  PolySum& operator=(PolySum&&) noexcept;
  ~PolySum();

  void Reserve(std::size_t n) { sum_.Reserve(n); }
  PolySum& operator+=(const P& p);
  // Adds c to the coefficient of m (the merge rule of Poly::AddTerm).
  void AddTerm(K&& m, C c);
  // The terms summed so far while every partial sum fits (empty after the
  // move to 64 bits): for hints such as announcing a merge's place.
  const typename P::TermMap& terms() const noexcept { return sum_.terms(); }
  // The total, with the letter of the start. std::overflow_error when an
  // integer coefficient does not fit in 32 bits.
  P Take() &&;

 private:
  void Widen();

  P sum_;
  struct Wide;
  std::unique_ptr<Wide> wide_;  // integer coefficients, once a partial sum left the range
};

extern template class PolySum<BinaryPoly>;
extern template class PolySum<BinaryIntPoly>;
extern template class PolySum<IsingPoly>;
extern template class PolySum<IsingIntPoly>;

}  // namespace libsorn
