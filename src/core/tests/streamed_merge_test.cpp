// Large merges announce the table places of their terms ahead of the
// merges themselves. Each result here is compared with the plain loop that
// merges the same terms one by one into a plain table: the same terms must
// be visited in the same order with bit-identical coefficients, also when
// terms cancel to zero and when the result falls back to two terms or fewer.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/poly.hpp"
#include "core/poly_array.hpp"
#include "core/quadratic_model.hpp"
#include "core/tests/test_util.hpp"
#include "core/weighted_penalty.hpp"

namespace libsorn {
namespace {

using Visit = std::vector<std::pair<std::vector<Index>, std::uint64_t>>;

template <class C>
std::uint64_t Bits(C c) {
  if constexpr (std::is_floating_point_v<C>) {
    return std::bit_cast<std::uint64_t>(c);
  } else {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(c));
  }
}

// Keys and coefficient bits in visiting order.
template <class M>
Visit VisitOf(const M& terms) {
  Visit out;
  for (const auto& [m, c] : terms) out.emplace_back(std::vector<Index>(m.begin(), m.end()), Bits(c));
  return out;
}

// The merge rule, term by term, on a plain table.
template <class T, class K, class C>
void PlainMerge(T& t, const K& m, C c) {
  if (IsZeroCoef(c)) return;
  auto [it, inserted] = t.try_emplace(m, c);
  if (inserted) return;
  const C s = it->second + c;
  if (IsZeroCoef(s)) {
    t.erase(it);
  } else {
    it->second = s;
  }
}

// Random terms over `vars` variables, degrees 0 to 4 (the longest keys live
// on the heap), coefficients that are small integers (so that sums cancel
// exactly) or, for doubles, sometimes fractions.
template <class P>
struct TermSource {
  using K = typename P::Key;
  using C = typename P::Coef;
  std::mt19937 rng;
  Index vars;

  K Key() {
    std::vector<Index> v(rng() % 5);
    for (Index& i : v) i = static_cast<Index>(rng() % vars);
    return K(v);
  }
  C Coef() {
    const auto n = static_cast<std::int32_t>(rng() % 7) - 3;
    if constexpr (std::is_floating_point_v<C>) {
      if (rng() % 4 == 0) return n / 3.0;
    }
    return C(n);
  }
  // A polynomial and its plain table, both from the same n merges.
  std::pair<P, typename P::TermMap::Table> Make(std::size_t n) {
    P p;
    typename P::TermMap::Table t;
    for (std::size_t i = 0; i < n; ++i) {
      const K m = Key();
      const C c = Coef();
      p.AddTerm(m, c);
      PlainMerge(t, m, c);
    }
    return {std::move(p), std::move(t)};
  }
};

template <class P>
class StreamedMerge : public ::testing::Test {};
using Variants = ::testing::Types<BinaryPoly, IsingIntPoly>;
TYPED_TEST_SUITE(StreamedMerge, Variants);

// a += b and a -= b for large and tiny operands, with many sums cancelling
// to zero; the last cases cancel all but zero, one or two terms of a large
// polynomial, which then returns to the inline form.
TYPED_TEST(StreamedMerge, SumsMergeAsThePlainLoop) {
  using P = TypeParam;
  using C = typename P::Coef;
  struct Case {
    std::size_t a;
    std::size_t b;
    Index vars;
  };
  for (const Case& cs : {Case{0, 40000, 60}, Case{1, 40000, 60}, Case{2, 40000, 60}, Case{40000, 40000, 60},
                         Case{40000, 3, 60}, Case{60000, 60000, 25}}) {
    for (const bool subtract : {false, true}) {
      TermSource<P> src{std::mt19937(static_cast<unsigned>(cs.a + cs.b + subtract)), cs.vars};
      auto [a, ref] = src.Make(cs.a);
      auto [b, bt] = src.Make(cs.b);
      const P before = a;  // shares a's terms until a is written
      const Visit before_visit = VisitOf(a.terms());
      if (a.terms().is_table()) ref = typename P::TermMap::Table(ref);  // a copies its shared table first
      if (subtract) {
        a -= b;
      } else {
        a += b;
      }
      for (const auto& [m, c] : b) PlainMerge(ref, m, subtract ? C(-c) : c);
      EXPECT_EQ(VisitOf(a.terms()), VisitOf(ref)) << cs.a << " " << cs.b << " " << subtract;
      EXPECT_EQ(VisitOf(before.terms()), before_visit);
    }
  }
  // All but k terms of a large polynomial cancel: the rest is visited in the
  // table's order, inline for k <= 2.
  for (const std::size_t keep : {0u, 1u, 2u, 3u}) {
    TermSource<P> src{std::mt19937(static_cast<unsigned>(keep)), 200};
    auto [a, ref] = src.Make(50000);
    P minus;
    std::size_t skipped = 0;
    for (const auto& [m, c] : a) {
      if (skipped < keep) {
        ++skipped;
        continue;
      }
      minus.AddTerm(m, C(-c));
    }
    const P shared = a;  // written through a copy: the original stays
    P sum = shared;
    sum += minus;
    typename P::TermMap::Table copied(ref);
    for (const auto& [m, c] : minus) PlainMerge(copied, m, c);
    EXPECT_EQ(VisitOf(sum.terms()), VisitOf(copied)) << keep;
    EXPECT_EQ(sum.size(), keep);
    EXPECT_EQ(VisitOf(shared.terms()), VisitOf(ref));
  }
}

// An integer sum that overflows late in a large merge leaves the target
// with exactly the terms it had.
TEST(StreamedMerge, OverflowLateInALargeMergeChangesNothing) {
  using P = BinaryIntPoly;
  TermSource<P> src{std::mt19937(3), 80};
  auto [a, ref] = src.Make(40000);
  a.AddTerm(Binary{1000}, testing::kIntMax);
  Visit before = VisitOf(a.terms());
  P b = src.Make(40000).first;
  b.AddTerm(Binary{1000}, 1);
  EXPECT_THROW(a += b, std::overflow_error);
  Visit after = VisitOf(a.terms());
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
}

// Weighted penalties summed into one polynomial, as a model sums its
// constraints, including a weight that cancels what earlier ones added.
TEST(StreamedMerge, WeightedPenaltiesMergeAsThePlainLoop) {
  TermSource<BinaryPoly> src{std::mt19937(11), 70};
  TermSource<BinaryIntPoly> isrc{std::mt19937(12), 70};
  std::vector<BinaryPoly> penalties;
  for (int k = 0; k < 4; ++k) penalties.push_back(src.Make(30000).first);
  penalties.push_back(penalties[1]);
  const std::vector<double> weights = {1.5, 2.0, -0.25, 0.0, -2.0};
  const BinaryIntPoly integral = isrc.Make(30000).first;
  BinaryPoly sum;
  sum.Reserve(100);
  BinaryPoly::TermMap::Table ref;
  ref.reserve(100);
  for (std::size_t k = 0; k < penalties.size(); ++k) {
    AddWeighted(sum, penalties[k], weights[k]);
    if (weights[k] != 0.0) {
      for (const auto& [m, c] : penalties[k]) PlainMerge(ref, m, c * weights[k]);
    }
  }
  AddWeighted(sum, integral, 0.5);
  for (const auto& [m, c] : integral) PlainMerge(ref, m, 0.5 * static_cast<double>(c));
  EXPECT_EQ(VisitOf(sum.terms()), VisitOf(ref));
}

// Scalar products and quotients of a large polynomial, including factors
// that send every coefficient below the zero rule.
TYPED_TEST(StreamedMerge, ScalarOperationsMergeAsThePlainLoop) {
  using P = TypeParam;
  using C = typename P::Coef;
  TermSource<P> src{std::mt19937(5), 90};
  const P a = src.Make(40000).first;
  std::vector<double> factors = {3, -1, 0.5, 2e-10};
  for (const double k : factors) {
    for (const bool divide : {false, true}) {
      if (std::is_integral_v<C> && (k != std::trunc(k) || k == 0)) continue;
      typename P::TermMap::Table ref;
      ref.reserve(a.size());
      for (const auto& [m, c] : a) PlainMerge(ref, m, divide ? C(c / C(k)) : C(c * C(k)));
      const P got = divide ? a / C(k) : a * C(k);
      EXPECT_EQ(VisitOf(got.terms()), VisitOf(ref)) << k << " " << divide;
    }
  }
}

// ---- products --------------------------------------------------------------------

// The general product: every pair of terms in order, merged into a plain
// accumulation (64-bit sums for integer coefficients) reserved for
// `reserve` terms, then converted as a finished product is.
template <class P>
typename P::TermMap::Table PlainProduct(const P& a, const P& b, std::size_t reserve) {
  using K = typename P::Key;
  using C = typename P::Coef;
  using W = std::conditional_t<std::is_integral_v<C>, std::int64_t, C>;
  boost::unordered_flat_map<K, W, MonomialHasher, std::equal_to<K>, TableAllocator<std::pair<const K, W>>> acc;
  acc.reserve(reserve);
  for (const auto& [m1, c1] : a) {
    for (const auto& [m2, c2] : b) PlainMerge(acc, m1 * m2, static_cast<W>(c1) * static_cast<W>(c2));
  }
  if constexpr (std::is_same_v<W, C>) {
    return acc;
  } else {
    typename P::TermMap::Table out;
    out.reserve(acc.size());
    for (const auto& [m, v] : acc) out.emplace(m, static_cast<C>(v));
    return out;
  }
}

TYPED_TEST(StreamedMerge, ProductsMergeAsThePlainLoop) {
  using P = TypeParam;
  for (const std::size_t n : {4u, 1500u}) {
    TermSource<P> src{std::mt19937(static_cast<unsigned>(n)), 30};
    const P a = src.Make(n).first;
    const P b = src.Make(n).first;
    EXPECT_EQ(VisitOf((a * b).terms()), VisitOf(PlainProduct(a, b, 0))) << n;
  }
}

// Squares of linear forms take a shorter path that must give what the
// general product gives in a table sized for the square: coefficients 2
// and a constant -1 make the linear terms of binary squares cancel.
TYPED_TEST(StreamedMerge, SquaresOfLinearFormsMergeAsThePlainLoop) {
  using P = TypeParam;
  using K = typename P::Key;
  using C = typename P::Coef;
  struct Case {
    Index vars;
    int constant_at;  // position among the merges that build the form; -1: none
  };
  for (const Case& cs : {Case{3, 1}, Case{900, -1}, Case{900, 0}, Case{900, 450}, Case{1200, 1199}}) {
    std::mt19937 rng(cs.vars + static_cast<unsigned>(cs.constant_at));
    P lin;
    for (Index i = 0; i < cs.vars; ++i) {
      if (static_cast<int>(i) == cs.constant_at) lin.AddTerm(K{}, C(-1));
      lin.AddTerm(K{i}, rng() % 3 == 0 ? C(2) : C(static_cast<int>(rng() % 9) - 4));
    }
    const std::size_t vars = lin.size() - (lin.Contains(K{}) ? 1 : 0);
    const auto want = PlainProduct(lin, lin, vars * (vars - 1) / 2 + vars + 1);
    EXPECT_EQ(VisitOf((lin * lin).terms()), VisitOf(want)) << cs.vars << " " << cs.constant_at;
  }
}

// ---- the model's logical form ----------------------------------------------------

// A model numbers the variables of its objective and constraints in
// ascending order of the user's indices (dense small ones and a few close
// to the top of the range), and its logical model polynomial is the
// weighted penalties and then the logical objective merged in order into a
// table sized for all of them.
TEST(StreamedMerge, ModelNumbersAndSumsAsThePlainLoop) {
  using P = BinaryPoly;
  std::mt19937 rng(17);
  const auto index = [&rng]() -> Index {
    return rng() % 50 == 0 ? static_cast<Index>(4000000000u + rng() % 1000) : static_cast<Index>(rng() % 6000);
  };
  const auto quadratic = [&](std::size_t n) {
    P p;
    for (std::size_t t = 0; t < n; ++t) {
      std::vector<Index> key(rng() % 3);
      for (Index& i : key) i = index();
      p.AddTerm(Binary(key), static_cast<double>(static_cast<int>(rng() % 9) - 4) / 2.0);
    }
    return p;
  };
  const P objective = quadratic(30000);
  BinaryQuadraticModel::Terms terms;
  for (int k = 0; k < 5; ++k) terms.emplace_back(constraint::Penalty(quadratic(8000)), 0.5 + k);
  terms.emplace_back(constraint::Penalty(quadratic(8000)), -0.5);
  std::vector<Index> users;
  for (const auto& [m, c] : objective) users.insert(users.end(), m.begin(), m.end());
  for (const auto& t : terms) {
    for (const auto& [m, c] : t.first.poly) users.insert(users.end(), m.begin(), m.end());
  }
  std::sort(users.begin(), users.end());
  users.erase(std::unique(users.begin(), users.end()), users.end());
  BinaryQuadraticModel model(objective, terms);
  ASSERT_EQ(model.quadratizer.index_map.size(), users.size());
  for (std::size_t r = 0; r < users.size(); ++r) EXPECT_EQ(model.quadratizer.index_map.at(users[r]), r);

  const P sum = model.LogicalModelPoly();
  std::size_t total = model.logical_poly->size();
  for (const auto& t : model.constraints) total += t.first.penalty->size();
  P::TermMap::Table ref;
  ref.reserve(total);
  for (const auto& t : model.constraints) {
    for (const auto& [m, c] : *t.first.penalty) PlainMerge(ref, m, c * t.second);
  }
  for (const auto& [m, c] : *model.logical_poly) PlainMerge(ref, m, c);
  EXPECT_EQ(VisitOf(sum.terms()), VisitOf(ref));
}

// ---- einsum -------------------------------------------------------------------

// Sum over all label values, in the order of the output labels and then
// of the other labels as they first appear, of the product of the operand
// elements formed with the general product; each product merged into a
// plain table reserved for one term per product and shrunk when the sum
// collapsed.
template <class P>
std::vector<typename P::TermMap::Table> PlainEinsum(const std::string& input, const std::string& output,
                                                    const std::vector<StridedRef<const P>>& ops) {
  std::string labels = output;
  for (const char c : input) {
    if (c != ',' && labels.find(c) == std::string::npos) labels += c;
  }
  std::vector<std::string> groups(1);
  for (const char c : input) {
    if (c == ',') {
      groups.emplace_back();
    } else {
      groups.back() += c;
    }
  }
  std::vector<std::uint64_t> extent(labels.size());
  for (std::size_t k = 0; k < groups.size(); ++k) {
    for (std::size_t a = 0; a < groups[k].size(); ++a) extent[labels.find(groups[k][a])] = ops[k].shape[a];
  }
  std::uint64_t outs = 1, combos = 1;
  for (std::size_t l = 0; l < labels.size(); ++l) (l < output.size() ? outs : combos) *= extent[l];
  std::vector<typename P::TermMap::Table> result(outs);
  const std::uint64_t room = std::min<std::uint64_t>(combos, std::uint64_t{1} << 22);
  std::vector<std::uint64_t> idx(labels.size(), 0);
  for (auto& t : result) {
    t.reserve(room);
    for (std::uint64_t s = 0; s < combos; ++s) {
      P product = P::One();
      for (std::size_t k = 0; k < groups.size(); ++k) {
        std::int64_t off = 0;
        for (std::size_t a = 0; a < groups[k].size(); ++a) {
          off += ops[k].strides[a] * static_cast<std::int64_t>(idx[labels.find(groups[k][a])]);
        }
        product *= ops[k].first[off];
      }
      for (const auto& [m, c] : product) PlainMerge(t, m, c);
      for (std::size_t l = labels.size(); l-- > 0;) {
        if (++idx[l] < extent[l]) break;
        idx[l] = 0;
      }
    }
    if (t.size() < room / 4) t.rehash(0);
  }
  return result;
}

TYPED_TEST(StreamedMerge, EinsumMergesAsThePlainLoop) {
  using P = TypeParam;
  using K = typename P::Key;
  struct Case {
    const char* subscripts;
    std::vector<std::uint64_t> n;  // extents of the square operands
    Index vars;                    // variables the elements draw from
    int several;                   // one element in `several` has several terms (0: none)
  };
  const std::vector<Case> cases = {
      {"ij,jk,ki->", {24, 24, 24}, 40, 0},   // many distinct products, streamed
      {"ij,jk,ki->", {24, 24, 24}, 3, 0},    // few keys: sums cancel, the table shrinks
      {"ij,jk,ki->", {24, 24, 24}, 1, 0},    // at most two terms remain: inline
      {"ij,jk,ki->", {24, 24, 24}, 6, 50},   // elements of several terms among the single ones
      {"ij,jt,it->", {23, 23, 23}, 500, 0},  // the pattern of a tour objective
      {"ij,jk->ik", {5, 5}, 4, 7},           // output labels, small sums
      {"ii,ij->j", {6, 6}, 5, 0},            // a repeated label steps along the diagonal
      {"ji,jk->ik", {7, 7}, 5, 0},           // a transposed operand
  };
  for (const Case& cs : cases) {
    TermSource<P> src{std::mt19937(static_cast<unsigned>(cs.vars * 31 + cs.several)), cs.vars};
    std::vector<PolyArray<P>> arrays;
    for (const std::uint64_t n : cs.n) {
      std::vector<P> elements(n * n);
      for (P& e : elements) {
        const auto kind = src.rng() % 10;
        if (kind == 0) continue;  // zero
        if (cs.several != 0 && src.rng() % cs.several == 0) {
          e = src.Make(3).first;
        } else if (kind == 1) {
          e.AddTerm(K{}, src.Coef());  // a number
        } else {
          e.AddTerm(K{static_cast<Index>(src.rng() % cs.vars)}, src.Coef());
        }
      }
      arrays.emplace_back(ArrayShape{n, n}, std::move(elements));
    }
    std::vector<StridedRef<const P>> ops;
    for (const auto& a : arrays) ops.push_back(a.Ref());
    const std::string subscripts = cs.subscripts;
    const std::size_t arrow = subscripts.find("->");
    // The transposed case reads its first operand through swapped strides.
    std::vector<std::int64_t> swapped;
    if (subscripts.rfind("ji", 0) == 0) {
      swapped = {1, static_cast<std::int64_t>(cs.n[0])};
      ops[0].strides = swapped;
    }
    const PolyArray<P> got = EinsteinSum<P>(subscripts, ops);
    const auto want = PlainEinsum<P>(subscripts.substr(0, arrow), subscripts.substr(arrow + 2), ops);
    ASSERT_EQ(got.size(), want.size()) << cs.subscripts;
    for (std::size_t r = 0; r < want.size(); ++r) {
      EXPECT_EQ(VisitOf(got[r].terms()), VisitOf(want[r])) << cs.subscripts << " vars " << cs.vars << " at " << r;
    }
    if (cs.vars == 1) {
      EXPECT_FALSE(got[0].terms().is_table());  // back in the inline form
    }
  }
}

}  // namespace
}  // namespace libsorn
