// Reduction of binary polynomials to degree two.
//
// Two families: term reductions that give each term ancillary variables of
// its own (negative terms: one ancillary y with c*y*(S1 - (d-1)); other
// terms: floor((d-1)/2) ancillaries), and pair substitution, which replaces
// x_i x_j by one ancillary y shared by the whole problem through
// `Quadratizer::substitutions` and adds the penalty
// w * (x_i x_j - 2 x_i y - 2 x_j y + 3 y), zero exactly when y = x_i x_j.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/scratch.hpp"
#include "core/interrupt.hpp"
#include "core/quadratizer.hpp"

namespace libsorn {

namespace {
double g_substituion_multiplier = 1.01;
}  // namespace

double substituion_multiplier() noexcept { return g_substituion_multiplier; }

void set_substituion_multiplier(double value) {
  if (!std::isfinite(value) || value < 1.0) {
    throw std::invalid_argument(kSubstitutionMultiplierMessage);
  }
  g_substituion_multiplier = value;
}

namespace {

using detail::FactorTimes;
using detail::Key1;
using detail::Key2;

template <class C>
using BPoly = Poly<Binary, C>;

// Fills a scratch list with the term's indices followed by `extra` new
// ancillary indices.
using IndexScratch = ScratchLease<std::vector<Index>>;
template <class C>
const std::vector<Index>& LoadScratch(const IndexScratch& scratch, const Binary& key, std::size_t extra,
                                      Quadratizer& q) {
  std::vector<Index>& s = *scratch;
  const std::size_t d = key.size();
  s.resize(d + extra);
  std::copy(key.begin(), key.end(), s.begin());
  for (std::size_t t = 0; t < extra; ++t) s[d + t] = q.NewIndex();
  return s;
}

// ---- negative terms: c x_1..x_d = min_y c y (x_1 + ... + x_d - (d - 1)) ----

template <class C, std::size_t D>
void NegativeFixed(const Binary& key, C c, BPoly<C>& r, Quadratizer& q) {
  const IndexScratch scratch;
  const std::vector<Index>& s = LoadScratch<C>(scratch, key, 1, q);
  const Index y = s[D];
  r.AddTerm(Key1<Binary>(y), FactorTimes<C>(-static_cast<std::int64_t>(D - 1), c));
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (r.AddTerm(Key2<Binary>(s[I], y), c), ...);
  }(std::make_index_sequence<D>{});
}

// ---- positive terms -------------------------------------------------------
// c (S2 + sum_t w_t (c_t (2t - S1) - 1)), t = 1..k, k = floor((d-1)/2),
// c_t = 1 for the last t of an odd degree, 2 otherwise.

constexpr std::int64_t PositiveCt(std::size_t d, std::size_t t) {
  return (d % 2 == 1 && t == (d - 1) / 2) ? 1 : 2;
}

template <std::size_t D>
struct PositiveShape {
  static constexpr std::size_t kAncillary = (D - 1) / 2;
  static constexpr std::size_t kPairs = D * (D - 1) / 2;
  // (i, j), i < j, in lexicographic order.
  static constexpr auto pairs = [] {
    std::array<std::pair<std::size_t, std::size_t>, kPairs> a{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < D; ++i)
      for (std::size_t j = i + 1; j < D; ++j) a[n++] = {i, j};
    return a;
  }();
  static constexpr std::int64_t Linear(std::size_t t) {  // t is 1-based
    return 2 * PositiveCt(D, t) * static_cast<std::int64_t>(t) - 1;
  }
};

template <class C, std::size_t D>
void PositiveFixed(const Binary& key, C c, BPoly<C>& r, Quadratizer& q) {
  using Shape = PositiveShape<D>;
  constexpr std::size_t k = Shape::kAncillary;
  const IndexScratch scratch;
  const std::vector<Index>& s = LoadScratch<C>(scratch, key, k, q);
  // Linear terms of w_1 .. w_k.
  [&]<std::size_t... T>(std::index_sequence<T...>) {
    (r.AddTerm(Key1<Binary>(s[D + T]), FactorTimes<C>(Shape::Linear(T + 1), c)), ...);
  }(std::make_index_sequence<k>{});
  // x_i w_t, t outer, i inner.
  [&]<std::size_t... J>(std::index_sequence<J...>) {
    (r.AddTerm(Key2<Binary>(s[J % D], s[D + J / D]),
               FactorTimes<C>(-PositiveCt(D, J / D + 1), c)),
     ...);
  }(std::make_index_sequence<k * D>{});
  // x_i x_j.
  [&]<std::size_t... P>(std::index_sequence<P...>) {
    (r.AddTerm(Key2<Binary>(s[Shape::pairs[P].first], s[Shape::pairs[P].second]), c), ...);
  }(std::make_index_sequence<Shape::kPairs>{});
}

template <class C>
using TermBody = void (*)(const Binary&, C, BPoly<C>&, Quadratizer&);

// Degrees 3..6 by the fixed-degree bodies; entries 0..2 are never reached.
template <class C>
constexpr TermBody<C> kNegativeBodies[7] = {nullptr,
                                            nullptr,
                                            nullptr,
                                            &NegativeFixed<C, 3>,
                                            &NegativeFixed<C, 4>,
                                            &NegativeFixed<C, 5>,
                                            &NegativeFixed<C, 6>};
template <class C>
constexpr TermBody<C> kPositiveBodies[7] = {nullptr,
                                            nullptr,
                                            nullptr,
                                            &PositiveFixed<C, 3>,
                                            &PositiveFixed<C, 4>,
                                            &PositiveFixed<C, 5>,
                                            &PositiveFixed<C, 6>};

// ---- pair substitution ----------------------------------------------------

// Per call: for each pair used, the sums of the negative and of the positive
// coefficients of the terms that substituted it.
template <class C>
using WeightRecord = boost::unordered_flat_map<IndexPair, std::pair<C, C>, IndexPairHash>;

template <class C>
void Record(WeightRecord<C>& record, const IndexPair& p, C c) {
  auto [it, inserted] = record.try_emplace(p, std::min(c, C{}), std::max(c, C{}));
  if (inserted) return;
  auto& [neg, pos] = it->second;
  if (c < 0) {
    neg = detail::CheckedAdd(neg, c);
  } else if (c > 0) {
    pos = detail::CheckedAdd(pos, c);
  }
}

// The ancillary variable of pair p, made (and recorded in the quadratizer)
// when the pair is new.
inline Index SubstituteOf(const IndexPair& p, Quadratizer& q) {
  auto it = q.substitutions.find(p);
  if (it != q.substitutions.end()) return it->second;
  const Index y = q.NewIndex();
  q.substitutions.emplace(p, y);
  return y;
}

// Reusable index lists of the substitution walks (contents carry nothing
// from one term to the next).
struct SubstitutionScratch {
  std::vector<Index> l1, l2, l3;
};
using Lists = ScratchLease<SubstitutionScratch>;

// Substitutes pairs of a term from the front of a queue of its indices until
// two remain; a term of degree <= 2 is kept as it is.
template <class C>
void SubstituteDeque(const Binary& key, C c, WeightRecord<C>& record, Quadratizer& q,
                     BPoly<C>& result) {
  constexpr std::size_t kTarget = 2;
  if (key.size() <= kTarget) {
    result.AddTerm(key, c);
    return;
  }
  const Lists lists;
  std::vector<Index>& queue = lists->l1;
  queue.assign(key.begin(), key.end());
  std::size_t head = 0;
  InterruptPoll poll;
  while (queue.size() - head > kTarget) {
    poll();
    const IndexPair p{queue[head], queue[head + 1]};
    const Index y = SubstituteOf(p, q);
    queue.push_back(y);
    Record(record, p, c);
    head += 2;
  }
  result.AddTerm(Binary(std::span<const Index>(queue).subspan(head)), c);
}

// Replaces every known pair of the term (also in terms of degree two), pass
// after pass over the ancillary variables found, then substitutes new pairs
// of what is left, smallest indices first, until two variables remain.
template <class C>
void SubstitutePairs(const Binary& key, C c, WeightRecord<C>& record, Quadratizer& q,
                     BPoly<C>& result) {
  constexpr std::size_t kTarget = 2;
  const Lists lists;
  auto& [l1, l2, l3] = *lists;
  l1.assign(key.begin(), key.end());
  l2.clear();
  l3.clear();
  const auto end = q.substitutions.end();
  InterruptPoll poll;
  while (!l1.empty()) {
    std::size_t pos = 0;
    while (pos < l1.size()) {
      const Index a = l1[pos];
      bool found = false;
      // A known pair with a later index of this pass (l1 is ascending).
      for (std::size_t j = pos + 1; j < l1.size(); ++j) {
        poll();
        const IndexPair p{a, l1[j]};
        if (auto it = q.substitutions.find(p); it != end) {
          l3.push_back(it->second);
          Record(record, p, c);
          l1.erase(l1.begin() + static_cast<std::ptrdiff_t>(j));
          l1.erase(l1.begin() + static_cast<std::ptrdiff_t>(pos));
          found = true;
          break;
        }
      }
      // A known pair with an index left over by an earlier pass.
      if (!found) {
        for (std::size_t e = 0; e < l2.size(); ++e) {
          poll();
          const IndexPair p{std::min(a, l2[e]), std::max(a, l2[e])};
          if (auto it = q.substitutions.find(p); it != end) {
            l3.push_back(it->second);
            Record(record, p, c);
            l2.erase(l2.begin() + static_cast<std::ptrdiff_t>(e));
            l1.erase(l1.begin() + static_cast<std::ptrdiff_t>(pos));
            found = true;
            break;
          }
        }
      }
      if (!found) ++pos;
    }
    l2.insert(l2.end(), l1.begin(), l1.end());
    l1.assign(l3.begin(), l3.end());
    std::sort(l1.begin(), l1.end());
    l3.clear();
  }
  std::sort(l2.begin(), l2.end());
  std::size_t head = 0;
  while (l2.size() - head > kTarget) {
    poll();
    const IndexPair p{l2[head], l2[head + 1]};
    const Index y = SubstituteOf(p, q);
    l2.push_back(y);
    Record(record, p, c);
    head += 2;
  }
  result.AddTerm(Binary(std::span<const Index>(l2).subspan(head)), c);
}

// Weight of a pair: the larger of the positive sum and the magnitude of the
// negative sum, times the multiplier.
template <class C>
C PairWeight(C neg, C pos, double multiplier) {
  if constexpr (std::is_floating_point_v<C>) {
    return std::max(pos, -neg) * multiplier;
  } else {
    if (neg == std::numeric_limits<C>::min()) ThrowCoefficientOverflow();
    const C m = pos > -neg ? pos : -neg;
    const C w = ToCoef<C>(static_cast<double>(m) * multiplier);  // truncates, never wraps
    if (w == 0) return m > 0 ? 1 : (m < 0 ? -1 : 0);
    return w;
  }
}

// Adds w (x_i x_j - 2 x_i y - 2 x_j y + 3 y) for every pair of the record.
template <class C>
void SubstitutionPenalty(const SubstitutionMap& substitutions, const WeightRecord<C>& record,
                         BPoly<C>& result) {
  // Read once: the setting is process-wide, and a poll may run code that
  // changes it; one penalty is made with one multiplier.
  const double multiplier = substituion_multiplier();
  InterruptPoll poll;
  for (const auto& [p, sums] : record) {
    poll();
    const Index y = substitutions.at(p);
    const C w = PairWeight(sums.first, sums.second, multiplier);
    if (IsZeroCoef(w)) continue;
    const auto [i, j] = p;
    const C c_ij = FactorTimes<C>(1, w);
    const C c_y2 = FactorTimes<C>(-2, w);
    const C c_y3 = FactorTimes<C>(3, w);
    result.AddTerm(Key2<Binary>(i, j), c_ij);
    result.AddTerm(Key2<Binary>(i, y), c_y2);
    result.AddTerm(Key2<Binary>(j, y), c_y2);
    result.AddTerm(Key1<Binary>(y), c_y3);
  }
}

enum class NegativeTerms { kSubstitute, kReduce };

template <class C, bool kQueue, NegativeTerms kNegative>
BPoly<C> Substitute(const BPoly<C>& poly, Quadratizer& q) {
  BPoly<C> result;
  WeightRecord<C> record;
  InterruptPoll poll;
  for (const auto& [key, c] : poly) {
    poll();
    if (kNegative == NegativeTerms::kReduce && c < 0) {
      ReduceNegativeTerm(key, c, result, q);
    } else if constexpr (kQueue) {
      SubstituteDeque(key, c, record, q, result);
    } else {
      SubstitutePairs(key, c, record, q, result);
    }
  }
  SubstitutionPenalty(q.substitutions, record, result);
  return result;
}

}  // namespace

template <class C>
void detail::ReduceNegativeTermGeneral(const Binary& key, C c, BPoly<C>& r, Quadratizer& q) {
  const std::size_t d = key.size();
  const IndexScratch scratch;
  const std::vector<Index>& s = LoadScratch<C>(scratch, key, 1, q);
  const Index y = s[d];
  r.AddTerm(Key1<Binary>(y), FactorTimes<C>(-static_cast<std::int64_t>(d - 1), c));
  InterruptPoll poll;
  for (std::size_t i = 0; i < d; ++i) {
    poll();
    r.AddTerm(Key2<Binary>(s[i], y), c);
  }
}

template <class C>
void detail::ReducePositiveTermGeneral(const Binary& key, C c, BPoly<C>& r, Quadratizer& q) {
  const std::size_t d = key.size();
  const std::size_t k = (d - 1) / 2;
  const IndexScratch scratch;
  const std::vector<Index>& s = LoadScratch<C>(scratch, key, k, q);
  InterruptPoll poll;
  for (std::size_t i = 0; i < d; ++i) {
    for (std::size_t j = i + 1; j < d; ++j) {
      poll();
      r.AddTerm(Key2<Binary>(s[i], s[j]), c);
    }
  }
  for (std::size_t t = 1; t <= k; ++t) {
    const std::int64_t ct = PositiveCt(d, t);
    const Index w = s[d + t - 1];
    r.AddTerm(Key1<Binary>(w), FactorTimes<C>(2 * ct * static_cast<std::int64_t>(t) - 1, c));
    const C cross = FactorTimes<C>(-ct, c);
    for (std::size_t i = 0; i < d; ++i) {
      poll();
      r.AddTerm(Key2<Binary>(s[i], w), cross);
    }
  }
}

template <class C>
void ReduceNegativeTerm(const Binary& key, C c, BPoly<C>& result, Quadratizer& q) {
  const std::size_t d = key.size();
  if (d <= 2) {
    result.AddTerm(key, c);
  } else if (d < 7) {
    kNegativeBodies<C>[d](key, c, result, q);
  } else {
    detail::ReduceNegativeTermGeneral(key, c, result, q);
  }
}

template <class C>
void ReducePositiveTerm(const Binary& key, C c, BPoly<C>& result, Quadratizer& q) {
  const std::size_t d = key.size();
  if (d <= 2) {
    result.AddTerm(key, c);
  } else if (d < 7) {
    kPositiveBodies<C>[d](key, c, result, q);
  } else {
    detail::ReducePositiveTermGeneral(key, c, result, q);
  }
}

template <class C>
BPoly<C> QuadratizeDefault(const BPoly<C>& poly, Quadratizer& q) {
  BPoly<C> result;
  InterruptPoll poll;
  for (const auto& [key, c] : poly) {
    poll();
    if (c < 0) {
      ReduceNegativeTerm(key, c, result, q);
    } else {
      ReducePositiveTerm(key, c, result, q);
    }
  }
  return result;
}

template <class C>
BPoly<C> QuadratizeMethod1(const BPoly<C>& poly, Quadratizer& q) {
  return Substitute<C, false, NegativeTerms::kSubstitute>(poly, q);
}

template <class C>
BPoly<C> QuadratizeMethod2(const BPoly<C>& poly, Quadratizer& q) {
  return Substitute<C, false, NegativeTerms::kReduce>(poly, q);
}

template <class C>
BPoly<C> QuadratizeMethod4(const BPoly<C>& poly, Quadratizer& q) {
  return Substitute<C, true, NegativeTerms::kSubstitute>(poly, q);
}

#define LIBSORN_INSTANTIATE(C)                                                              \
  template BPoly<C> QuadratizeDefault(const BPoly<C>&, Quadratizer&);                       \
  template BPoly<C> QuadratizeMethod1(const BPoly<C>&, Quadratizer&);                       \
  template BPoly<C> QuadratizeMethod2(const BPoly<C>&, Quadratizer&);                       \
  template BPoly<C> QuadratizeMethod4(const BPoly<C>&, Quadratizer&);                       \
  template void ReduceNegativeTerm(const Binary&, C, BPoly<C>&, Quadratizer&);              \
  template void ReducePositiveTerm(const Binary&, C, BPoly<C>&, Quadratizer&);              \
  template void detail::ReduceNegativeTermGeneral(const Binary&, C, BPoly<C>&, Quadratizer&); \
  template void detail::ReducePositiveTermGeneral(const Binary&, C, BPoly<C>&, Quadratizer&);
LIBSORN_INSTANTIATE(double)
LIBSORN_INSTANTIATE(std::int32_t)
#undef LIBSORN_INSTANTIATE

}  // namespace libsorn
