/*
 * Builds one polynomial out of many operands or out of a list of variable indices, and computes
 * integer ranges whose values can serve as such indices. Multiplication by a single monomial
 * underlies the one-variable OR and XOR steps, and these in turn build the union and symmetric
 * difference of variables. A general fold hands its accumulator from Start through Fold to Finish,
 * which consumes it and brings in the first operand last. The folds over indices skip that
 * accumulator and work on a polynomial directly. For union and symmetric difference they check an
 * estimated term count first, because it doubles with each new variable.
 */
#include "core/range_poly.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "core/interrupt.hpp"
#include "core/interruptible.hpp"
#include "core/term_budget.hpp"

namespace libsorn::range_poly {

IntRange::IntRange(std::int32_t start, std::int32_t stop, std::int32_t step)
    : start_(start), step_(step), size_(0) {
  if (step == 0) throw std::invalid_argument(kZeroStepMessage);
  // Widened before subtracting: from -2147483648 to 2147483647 the distance does not fit in 32
  // bits.
  const std::int64_t distance = std::int64_t{stop} - start;
  // Values exist only when stop lies ahead of start in the step's direction.
  if ((step > 0 && distance > 0) || (step < 0 && distance < 0)) {
    const std::int64_t span = distance > 0 ? distance : -distance;
    const std::int64_t stride = step > 0 ? std::int64_t{step} : -std::int64_t{step};
    // Division rounded up, since a last partial stride still contains a value: start 0, stop 10,
    // step 3 gives (10 + 2) / 3 = 4 values, 0, 3, 6 and 9.
    size_ = static_cast<std::uint64_t>((span + stride - 1) / stride);
  }
}

std::vector<Index> IntRange::Indices() const {
  std::vector<Index> out;
  if (size_ == 0) return out;
  // The values run in one direction, so the smaller of the first and last is the minimum and one
  // test covers them all. The range 5, 2, -1 fails here on its last value, before anything is
  // allocated.
  if (std::min(start_, (*this)[size_ - 1]) < 0) throw std::overflow_error(kIndexRangeMessage);
  out.reserve(size_);
  for (std::uint64_t k = 0; k < size_; ++k) out.push_back(static_cast<Index>((*this)[k]));
  return out;
}

namespace {

template <class K, class C>
void MultiplyTermsInto(const Poly<K, C>& given, const K& m, Poly<K, C>& out) {
  std::optional<Poly<K, C>> keep;
  const Poly<K, C>& p = Steady(given, keep, given.size());
  out.Reserve(p.size());
  InterruptPoll poll;
  for (const auto& [k, c] : p) {
    poll();
    // Different keys can meet after the multiplication, so coefficients are added rather than
    // stored: 2 + 3x times x gives 5x for binary variables, but 2x + 3 for Ising ones, where x * x
    // is 1.
    out.AddTerm(k * m, c);
  }
}

}  // namespace

template <class K, class C>
Poly<K, C>& MultiplyAssign(Poly<K, C>& p, const K& m) {
  Poly<K, C> product;
  product.set_symbol(p.symbol());
  MultiplyTermsInto(p, m, product);
  // p is replaced only once the product is complete, so an interrupt or an overflow during the
  // multiplication leaves it as it was.
  p = std::move(product);
  return p;
}

template <class K, class C>
Poly<K, C> Multiply(const Poly<K, C>& p, const K& m) {
  Poly<K, C> product;
  MultiplyTermsInto(p, m, product);
  return product;
}

// acc belongs to a fold being built: an interrupted step leaves it partly
// updated, and the fold drops it.
template <class C>
Poly<Binary, C>& OrAssignVariable(Poly<Binary, C>& acc, const Binary& x) {
  // Taken from acc before the addition below changes it. A variable already present adds nothing:
  // for acc = x the product (1 - x) x is x - x = 0.
  const Poly<Binary, C> complement = acc.SubtractedFrom(C{1});  // 1 - acc
  return AddInterruptibly(acc, Multiply(complement, x));
}

template <class C>
Poly<Binary, C>& XorAssignVariable(Poly<Binary, C>& acc, const Binary& x) {
  // Doubles a copy, because acc itself is still needed as the first summand. Repeating a variable
  // cancels it: for acc = x, (1 - 2x) x = -x, and the sum is 0.
  Poly<Binary, C> twice = acc * std::int32_t{2};
  const Poly<Binary, C> factor = std::move(twice).SubtractedFrom(C{1});  // 1 - 2 acc
  return AddInterruptibly(acc, Multiply(factor, x));
}

template <SetOp kOp, class P>
typename SetFold<kOp, P>::Acc SetFold<kOp, P>::Start() {
  if constexpr (kKeepsFactors<kOp, P>) {
    return Acc();
  } else {
    P acc;
    if constexpr (kOp == SetOp::kProduct || kOp == SetOp::kIntersection) {
      acc += typename P::Coef{1};
    }
    return Acc(std::move(acc));
  }
}

template <SetOp kOp, class P>
void SetFold<kOp, P>::Fold(Acc& acc, const P& operand) {
  if constexpr (kOp == SetOp::kSum) {
    acc += operand;
  } else if constexpr (kKeepsFactors<kOp, P>) {
    // Stores a copy, so the factor outlives the caller's operand until Finish multiplies the list.
    acc.push_back(operand);
  } else if constexpr (kOp == SetOp::kProduct || kOp == SetOp::kIntersection) {
    acc *= operand;
  } else if constexpr (kOp == SetOp::kUnion) {
    acc.OrAssign(operand);
  } else {
    acc.XorAssign(operand);
  }
}

template <SetOp kOp, class P>
P SetFold<kOp, P>::Finish(Acc&& acc, const P& first) {
  if constexpr (kOp == SetOp::kSum) {
    acc += first;
    return std::move(acc).Take();
  } else if constexpr (kKeepsFactors<kOp, P>) {
    // 1 * p2 * ... * pn * first, formed exactly where a partial product
    // leaves 32 bits.
    std::vector<const P*> factors;
    factors.reserve(acc.size() + 1);
    // These pointers refer into acc, which must not grow or be destroyed before the product has
    // been taken.
    for (const P& p : acc) factors.push_back(&p);
    factors.push_back(&first);
    PolySum<P> product;
    product.AddProduct(factors);
    return std::move(product).Take();
  } else if constexpr (kOp == SetOp::kProduct || kOp == SetOp::kIntersection) {
    return acc * first;
  } else {
    // acc OR r = (-acc) r + acc + r;  acc XOR r = (-2 acc) r + acc + r.
    CheckSetResultBudget(acc, first);
    // With acc = x and first = y the union becomes -xy + x + y, which is 1 at x = y = 1; the
    // symmetric difference becomes -2xy + x + y, which is 0 there.
    P scaled;
    if constexpr (kOp == SetOp::kUnion) {
      scaled = -acc;
    } else {
      scaled = acc * std::int32_t{-2};
    }
    P result = scaled * first;
    AddInterruptibly(result, acc);
    AddInterruptibly(result, first);
    return result;
  }
}

template <SetOp kOp, class P>
P SetFold<kOp, P>::OfVariables(std::span<const Index> indices) {
  using K = typename P::Key;
  if constexpr (kOp == SetOp::kSum) {
    P acc;
    {
      const PolledFill fill;
      acc.Reserve(indices.size());
    }
    InterruptPoll poll;
    for (const Index i : indices) {
      poll();
      // A repeated index accumulates: 3, 3, 5 gives 2 x_3 + x_5.
      acc += K{i};
    }
    return acc;
  } else if constexpr (kOp == SetOp::kProduct || kOp == SetOp::kIntersection) {
    // Multiplying the variables one by one leaves a single term throughout:
    // the monomial of all indices (repeats merged or cancelled by K).
    P acc;
    acc += typename P::Coef{1};
    MultiplyAssign(acc, K(indices));
    return acc;
  } else {
    // n distinct variables give 2^n - 1 terms of n/2 variables on average.
    // Past 1,024 of them that is more than a double holds: the count stops
    // there (a set of ten million indices took the better part of a second).
    std::unordered_set<Index> distinct;
    for (const Index i : indices) {
      // Repeats do not count, as they bring in no new variable. Stopping at the 1,025th distinct
      // index is enough, because exp2 then yields infinity.
      if (distinct.insert(i).second && distinct.size() > 1024) break;
    }
    const double n = static_cast<double>(distinct.size());
    CheckTermBudget<P>(std::exp2(n) - 1, n / 2);
    P acc;
    for (const Index i : indices) {
      // Checked at each index rather than at intervals, since one step processes the whole
      // accumulator, which may have doubled in the step before.
      CheckInterrupt();
      if constexpr (kOp == SetOp::kUnion) {
        OrAssignVariable(acc, K{i});
      } else {
        XorAssignVariable(acc, K{i});
      }
    }
    return acc;
  }
}

template <class P>
P PairSumOfVariables(std::span<const Index> indices) {
  using K = typename P::Key;
  P acc;
  const std::size_t n = indices.size();
  if (n >= 2) {
    const PolledFill fill;
    acc.Reserve(n * (n - 1) / 2);
  }
  InterruptPoll poll;
  // Written as i + 1 < n because n - 1 would wrap to a huge unsigned value for an empty list.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    poll(n - i);  // a row
    for (std::size_t j = i + 1; j < n; ++j) acc += K{indices[i], indices[j]};
  }
  return acc;
}

// The header declares these templates extern, so a variant left out here would surface as a link
// error in code that uses it. The logical folds have their own list below, for binary keys only.
#define LIBSORN_RANGE_POLY_INSTANTIATE(K, C)                                     \
  template Poly<K, C>& MultiplyAssign(Poly<K, C>&, const K&);                    \
  template Poly<K, C> Multiply(const Poly<K, C>&, const K&);                     \
  template struct SetFold<SetOp::kSum, Poly<K, C>>;                              \
  template struct SetFold<SetOp::kProduct, Poly<K, C>>;                          \
  template Poly<K, C> PairSumOfVariables(std::span<const Index>);
LIBSORN_FOR_EACH_POLY_VARIANT(LIBSORN_RANGE_POLY_INSTANTIATE)
#undef LIBSORN_RANGE_POLY_INSTANTIATE

#define LIBSORN_RANGE_POLY_INSTANTIATE_BINARY(C)                               \
  template Poly<Binary, C>& OrAssignVariable(Poly<Binary, C>&, const Binary&);  \
  template Poly<Binary, C>& XorAssignVariable(Poly<Binary, C>&, const Binary&); \
  template struct SetFold<SetOp::kUnion, Poly<Binary, C>>;                      \
  template struct SetFold<SetOp::kIntersection, Poly<Binary, C>>;               \
  template struct SetFold<SetOp::kSymmetricDifference, Poly<Binary, C>>;
LIBSORN_RANGE_POLY_INSTANTIATE_BINARY(double)
LIBSORN_RANGE_POLY_INSTANTIATE_BINARY(std::int32_t)
#undef LIBSORN_RANGE_POLY_INSTANTIATE_BINARY

}  // namespace libsorn::range_poly
