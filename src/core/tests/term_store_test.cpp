// The term store: inline terms for small polynomials, a shared table for
// larger ones, with the visiting order of a plain table in every history.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/merge_term.hpp"
#include "core/poly.hpp"
#include "core/tests/counting_new.hpp"
#include "core/tests/test_util.hpp"

// Counts the heap allocations of this test program while `counting` is set.
namespace {
std::atomic<bool>& counting = counting_new::on;
std::atomic<std::size_t>& allocations = counting_new::allocations;
}  // namespace

namespace libsorn {
namespace {

using testing::q;
using Table = BinaryPoly::TermMap::Table;
using Seq = std::vector<std::pair<std::string, double>>;

template <class M>
Seq Visit(const M& terms) {
  Seq out;
  for (const auto& [m, c] : terms) out.emplace_back(MonomialToString(m), c);
  return out;
}

// The merge rule on a plain table or a store: what every polynomial did.
template <class M, class K, class C>
void Merge(M& t, const K& m, C c) {
  auto [it, inserted] = t.try_emplace(m, c);
  if (inserted) return;
  it->second += c;
  if (IsZeroCoef(it->second)) t.erase(it);
}

template <class P>
class TermStoreHistory : public ::testing::Test {};
using Variants = ::testing::Types<BinaryPoly, IsingIntPoly>;
TYPED_TEST_SUITE(TermStoreHistory, Variants);

// Random insert / cancel histories over a few keys cross the two-term
// boundary both ways and leave free slots between terms; copies, large
// reservations and returns to the inline form are mixed in. After every
// step the store visits the same terms in the same order as a plain table
// with the same history.
TYPED_TEST(TermStoreHistory, VisitsTermsInTheOrderOfAPlainTable) {
  using K = typename TypeParam::Key;
  using C = typename TypeParam::Coef;
  using S = typename TypeParam::TermMap;
  using T = typename S::Table;
  std::mt19937 rng(7);
  const std::vector<K> keys = {K{}, K{0}, K{1}, K{2}, K{0, 1}, K{3, 4}, K{5}, K{1, 2, 3, 4}};
  int inline_states = 0, table_states = 0;
  for (int run = 0; run < 300; ++run) {
    T ref;
    S store;
    for (int step = 0; step < 40; ++step) {
      const int action = static_cast<int>(rng() % 20);
      if (action == 0) {  // a copy, written from then on
        ref = T(ref);
        S copy(store);
        copy.Own();
        store = std::move(copy);
      } else if (action == 1) {
        ref.reserve(40);
        store.ReserveOwn(40);
      } else if (action == 2) {
        ref.rehash(0);
        store.rehash(0);
        store.ShrinkToInline();
      } else {
        const K& m = keys[rng() % keys.size()];
        // Cancel an existing term half of the time.
        const auto it = ref.find(m);
        const C c = (it != ref.end() && rng() % 2 == 0) ? -it->second : static_cast<C>(1 + rng() % 3);
        Merge(ref, m, c);
        Merge(store, m, c);
        store.ShrinkToInline();
      }
      ASSERT_EQ(Visit(store), Visit(ref)) << "run " << run << " step " << step;
      (store.is_table() ? table_states : inline_states) += 1;
    }
  }
  EXPECT_GT(inline_states, 1000);
  EXPECT_GT(table_states, 1000);
}

struct Crossing {
  std::string name;
  std::function<BinaryPoly()> build;
  std::string text;
  bool inline_form;
};

class PolyCrossing : public ::testing::TestWithParam<Crossing> {};

TEST_P(PolyCrossing, GivesTheTermsAndTheirForm) {
  const BinaryPoly p = GetParam().build();
  EXPECT_EQ(ToString(p), GetParam().text);
  EXPECT_EQ(!p.terms().is_table(), GetParam().inline_form);
}

BinaryPoly Sum3() { return q(0) + q(1) + q(2); }

INSTANTIATE_TEST_SUITE_P(
    Boundaries, PolyCrossing,
    ::testing::Values(
        Crossing{"constant", [] { return BinaryPoly(2.5); }, "2.5", true},
        Crossing{"two_terms", [] { return q(0) + 1.0; }, "q_0 + 1", true},
        Crossing{"growth_by_add", [] { return Sum3(); }, "q_0 + q_1 + q_2", false},
        Crossing{"cancel_to_one", [] { return Sum3() - q(1) - q(2); }, "q_0", true},
        Crossing{"cancel_to_zero", [] { return Sum3() - Sum3(); }, "0", false},
        Crossing{"inline_cancel_to_zero", [] { return (q(0) + q(1)) - (q(1) + q(0)); }, "0", true},
        Crossing{"product_of_variables", [] { return q(0) * q(1) * 3.0; }, "3 q_0 q_1", true},
        Crossing{"product_that_grows", [] { return (q(0) + 1.0) * (q(1) + 2.0); }, "q_0 q_1 + 2 q_0 + q_1 + 2", false},
        Crossing{"product_with_cancellation", [] { return (q(0) + 1.0) * (q(0) - 1.0); }, "q_0 - 1", true},
        Crossing{"self_add",
                 [] {
                   BinaryPoly p = q(0) + 1.0;
                   p += p;
                   return p;
                 },
                 "2 q_0 + 2", true},
        Crossing{"self_subtract",
                 [] {
                   BinaryPoly p = q(0) + 1.0;
                   p -= p;
                   return p;
                 },
                 "0", true},
        Crossing{"self_product_grows",
                 [] {
                   BinaryPoly p = q(0) + q(1);
                   p *= p;
                   return p;
                 },
                 "2 q_0 q_1 + q_0 + q_1", false},
        Crossing{"scaled_to_zero",
                 [] {
                   BinaryPoly p = q(0) + 1e-6;
                   p *= 1e-5;
                   return p;
                 },
                 "1e-05 q_0", true},
        Crossing{"large_reserve",
                 [] {
                   BinaryPoly p = q(0);
                   p.Reserve(1000);
                   p.AddTerm(Binary{1}, 1.0);
                   return p;
                 },
                 "q_0 + q_1", false}),
    [](const auto& info) { return info.param.name; });

// Copies of inline polynomials are independent values; copies of a table
// share it until one is written, and a write that cancels the table's terms
// down to two may bring the writer back inline.
TEST(TermStore, CopiesThenWritten) {
  const BinaryPoly small = q(0) + q(1);
  BinaryPoly a = small;
  a += q(2);  // grows into a table
  a -= q(0);
  EXPECT_EQ(ToString(small), "q_0 + q_1");
  EXPECT_EQ(ToString(a), "q_1 + q_2");

  const BinaryPoly big = Sum3();
  BinaryPoly b = big;
  EXPECT_TRUE(b.SharesTermsWith(big));
  b -= q(2);
  EXPECT_FALSE(b.SharesTermsWith(big));
  EXPECT_FALSE(b.terms().is_table());
  EXPECT_EQ(ToString(b), "q_0 + q_1");
  EXPECT_EQ(ToString(big), "q_0 + q_1 + q_2");
  EXPECT_EQ(b, q(1) + q(0));

  BinaryPoly moved = std::move(b);
  EXPECT_EQ(ToString(moved), "q_0 + q_1");
  EXPECT_TRUE(b.empty());  // NOLINT: a moved-from polynomial is empty
}

// Products of small polynomials visit their terms in the order of the table
// the product used to be built in, cancellations included.
TEST(TermStore, SmallProductsKeepTheOrderOfTheirTable) {
  std::mt19937 rng(11);
  for (int run = 0; run < 500; ++run) {
    BinaryPoly a, b;
    const int terms = 1 + run % 3;  // up to 9 pairs: small and table products
    for (int i = 0; i < terms; ++i) {
      a.AddTerm(Binary{static_cast<Index>(rng() % 4)}, 1.0 + rng() % 3);
      b.AddTerm(rng() % 3 == 0 ? Binary{} : Binary{static_cast<Index>(rng() % 4)}, 1.0 - rng() % 3);
    }
    Table ref;
    for (const auto& [m1, c1] : a) {
      for (const auto& [m2, c2] : b) Merge(ref, m1 * m2, c1 * c2);
    }
    ASSERT_EQ(Visit((a * b).terms()), Visit(ref)) << ToString(a) << " * " << ToString(b);
  }
}

// A store's walk visits its terms in the order of its iterators, inline or
// in a table.
TEST(TermStore, WalkVisitsTheIteratorOrder) {
  for (const Index n : {0u, 1u, 2u, 3u, 40u, 5000u}) {
    BinaryPoly p;
    for (Index i = 0; i < n; ++i) p.AddTerm(i % 3 == 0 ? Binary{i} : Binary{i, i + 7}, 1.0 + i);
    Seq walked;
    p.terms().ForEach([&](const auto& t) { walked.emplace_back(MonomialToString(t.first), t.second); });
    EXPECT_EQ(walked, Visit(p.terms())) << n;
  }
}

// Merges large enough to announce their places ahead (the target and the
// operand of different table sizes) end exactly as the same merges made one
// by one in the operand's order: cancelled, added and new terms alike. An
// integer merge refused on the operand's last term leaves the target's terms
// as they were (a term cancelled on the way comes back, not always in its old
// slot).
TYPED_TEST(TermStoreHistory, LargeMergesEndAsMergesOneByOne) {
  using P = TypeParam;
  using K = typename P::Key;
  using C = typename P::Coef;
  for (const std::size_t n : {12u, 40000u}) {
    P a, b;
    for (Index i = 0; i < 3 * n; ++i) a.AddTerm(K{i, i + 1}, C(1 + i % 5));
    for (Index i = 0; i < n; ++i) {
      // a term of b cancels one of a (i % 3 == 0), adds to one (1) or is zero (2); each i adds a new one
      const Index k = 3 * n - 1 - 2 * i;
      b.AddTerm(K{k, k + 1}, i % 3 == 0 ? -C(1 + k % 5) : i % 3 == 1 ? C(2) : C(0));
      b.AddTerm(K{k + 3 * static_cast<Index>(n), k + 3 * static_cast<Index>(n) + 2}, C(3));
    }
    ASSERT_NE(a.terms().bucket_count(), b.terms().bucket_count());
    P expect = a;
    for (const auto& [m, c] : b) expect.AddTerm(m, c);
    P sum = a;
    sum += b;
    EXPECT_EQ(Visit(sum.terms()), Visit(expect.terms())) << n;
    P difference = a;
    difference -= b;
    P expect_difference = a;
    for (const auto& [m, c] : b) expect_difference.AddTerm(m, -c);
    EXPECT_EQ(Visit(difference.terms()), Visit(expect_difference.terms())) << n;
    if constexpr (P::kIsInteger) {
      // The term b visits last overflows a's coefficient of it.
      K last;
      for (const auto& [m, c] : b) last = m;
      P big = a;
      big.AddTerm(last, testing::kIntMax - a.Coefficient(last));
      P c = b;
      c.AddTerm(last, C(1) - b.Coefficient(last));
      const P before = big;
      EXPECT_THROW(big += c, std::overflow_error);
      EXPECT_FALSE(big.SharesTermsWith(before));
      EXPECT_EQ(big, before) << n;
    }
  }
}

// A growth of a large table made a step at a time (MergeTermStepwise)
// leaves it as boost's own growth does: the same room and load limit, the
// terms in the same order, and the same places for the terms that come
// after; also where cancellations lowered the load limit before. The step
// runs once a term moved.
TYPED_TEST(TermStoreHistory, StepwiseGrowthEndsAsTheTablesOwn) {
  using K = typename TypeParam::Key;
  using C = typename TypeParam::Coef;
  using T = typename TypeParam::TermMap::Table;
  const auto order = [](const T& t) { return std::vector<std::pair<K, C>>(t.begin(), t.end()); };
  const auto key = [](Index i) { return K{i, i + (Index{1} << 24)}; };
  for (const bool cancelled : {false, true}) {
    // A table at its load limit whose growth is made step by step; built
    // twice by the same history.
    const auto build = [&] {
      T t;
      Index i = 0;
      while (t.max_load() < detail::kStepwiseGrowthTerms) t.try_emplace(key(i++), C(1));
      if (cancelled) {
        for (Index k = 0; k < i; k += 3) t.erase(key(k));
      }
      while (t.size() < t.max_load()) t.try_emplace(key(i++), C(1));
      return t;
    };
    T own = build(), stepwise = build();
    const K fresh{Index{1} << 30};
    own.try_emplace(fresh, C(2));
    std::size_t steps = 0;
    EXPECT_EQ(detail::MergeTermStepwise(stepwise, fresh, C(2), [&steps] { ++steps; }), detail::Merged::kInserted);
    EXPECT_EQ(steps, own.size() - 1);
    EXPECT_EQ(stepwise.bucket_count(), own.bucket_count());
    EXPECT_EQ(stepwise.max_load(), own.max_load());
    for (Index k = 0; k < 100000; ++k) {
      own.try_emplace(K{k + (Index{1} << 28)}, C(3));
      stepwise.try_emplace(K{k + (Index{1} << 28)}, C(3));
    }
    EXPECT_TRUE(order(stepwise) == order(own)) << cancelled;
  }
}

// A single-variable polynomial lives in the object itself: a million of
// them in a reserved vector cost no allocation beyond the vector.
TEST(TermStore, SingleVariablePolynomialsAllocateNothing) {
  static_assert(sizeof(BinaryPoly) <= 64);
  static_assert(sizeof(IsingIntPoly) <= 64);
  constexpr std::size_t kCount = 1'000'000;
  (void)(q(0) * 2.0 + 1.0);  // once per process: constants and the table shape
  std::vector<BinaryPoly> polys;
  polys.reserve(kCount);
  allocations = 0;
  counting = true;
  for (std::size_t i = 0; i < kCount; ++i) polys.push_back(q(static_cast<Index>(i)));
  for (std::size_t i = 0; i < kCount; i += 2) polys[i] = polys[i] * 2.0 + 1.0;  // two terms
  const BinaryPoly copy = polys[kCount - 1];
  counting = false;
  EXPECT_EQ(allocations.load(), 0u);
  EXPECT_EQ(ToString(polys[0]), "2 q_0 + 1");
  EXPECT_EQ(ToString(copy), "q_999999");
  // A third term is the first allocation (the table, once).
  allocations = 0;
  counting = true;
  polys[1] += q(1000000) + q(1000001);
  counting = false;
  EXPECT_LE(allocations.load(), 3u);
  EXPECT_EQ(ToString(polys[1]), "q_1 + q_1000000 + q_1000001");
}

}  // namespace
}  // namespace libsorn
