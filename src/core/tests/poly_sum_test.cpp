#include "core/poly_sum.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/interrupt.hpp"
#include "core/tests/test_util.hpp"

namespace libsorn {
namespace {

using testing::kIntMax;

// AddAll against the fold += of the same operands from an empty sum: the
// same terms in the same order, value by value, in tables of the same size
// and load limit; or the same refusal.
template <class P>
void ExpectTheFoldsSum(const std::vector<P>& operands, const std::string& what) {
  std::vector<const P*> given;
  for (const P& p : operands) given.push_back(&p);
  std::optional<P> folded, added;
  try {
    PolySum<P> fold;
    for (const P& p : operands) fold += p;
    folded = std::move(fold).Take();
  } catch (const std::overflow_error&) {
  }
  try {
    PolySum<P> all;
    all.AddAll(given);
    added = std::move(all).Take();
  } catch (const std::overflow_error&) {
  }
  ASSERT_EQ(folded.has_value(), added.has_value()) << what;
  if (!folded) return;
  const auto terms = [](const P& p) { return std::vector<std::pair<typename P::Key, typename P::Coef>>(p.begin(), p.end()); };
  EXPECT_TRUE(terms(*added) == terms(*folded)) << what;
  EXPECT_EQ(added->terms().bucket_count(), folded->terms().bucket_count()) << what;
  EXPECT_EQ(added->terms().max_load(), folded->terms().max_load()) << what;
}

template <class P>
class PolySumTest : public ::testing::Test {};
TYPED_TEST_SUITE(PolySumTest, testing::AllPolyVariants);

// The variables first, first + step, ... (count of them), each with
// coefficient c(i), built term by term as a polynomial of the caller is.
template <class P, class Coef>
P VariablesOf(Index first, std::size_t count, Coef c, Index step = 1) {
  P p;
  for (std::size_t k = 0; k < count; ++k) {
    const Index i = first + static_cast<Index>(k) * step;
    p.AddTerm(typename P::Key{i}, c(i));
  }
  return p;
}

template <class P>
P Variables(Index first, std::size_t count, typename P::Coef c = 1, Index step = 1) {
  return VariablesOf<P>(first, count, [c](Index) { return c; }, step);
}

// Operands large enough that their terms crowd the sum's table as it grows,
// in the shapes where the sum is laid out apart from the fold: from no table,
// from the two terms of the inline form, from a table whose groups have
// slots left free by cancelled terms, and on to the fold where a term
// cancels, before and after the table would have grown.
TYPED_TEST(PolySumTest, LargeOperandsSumAsTheFoldDoes) {
  using P = TypeParam;
  using C = typename P::Coef;
  constexpr std::size_t kLarge = std::size_t{1} << 17;
  constexpr Index kFar = 1 << 24;
  const P large = Variables<P>(kFar, kLarge, 3);
  // Small operands that the fold sums as they come: 40,000 terms, a third
  // of them cancelled by the last ones.
  std::vector<P> small;
  for (Index k = 0; k < 40; ++k) small.push_back(Variables<P>(k * 1000, 1000));
  for (Index k = 0; k < 40; ++k) small.push_back(Variables<P>(k * 1000, 333, -1, 3));
  const auto with = [&](std::vector<P> before, std::vector<P> after) {
    before.insert(before.end(), after.begin(), after.end());
    return before;
  };
  // A large operand whose terms cancel some of the small ones': the first of
  // them comes among its first terms (before the table's growth), and one
  // that cancels terms of `large` (after it).
  const P cancelling = large + Variables<P>(1, 2000, -1, 19);
  P undoing = Variables<P>(2 * kFar, kLarge);
  undoing += Variables<P>(kFar + 7, 500, -3, 101);
  const std::vector<std::pair<std::string, std::vector<P>>> cases = {
      {"disjoint", {large, Variables<P>(kFar + kLarge, kLarge, 2), Variables<P>(3 * kFar, 2 * kLarge)}},
      {"copies", {large, large, large * C{2}}},
      {"overlapping", {large, Variables<P>(kFar + kLarge / 2, kLarge, 5), Variables<P>(kFar, 2 * kLarge, 7)}},
      {"constant first", {P(C{4}), large, large}},
      {"variable first", {Variables<P>(kFar + 3, 1), Variables<P>(9, 1), large}},
      {"table with free slots", with(small, {large, Variables<P>(0, kLarge, 2)})},
      {"cancelling the table's", with(small, {cancelling})},
      {"cancelling a large operand's", {large, undoing, Variables<P>(3 * kFar, kLarge)}},
      {"small after large", with({large}, small)},
      {"growing", {Variables<P>(0, 5000), Variables<P>(kFar, 20000), Variables<P>(2 * kFar, 80000),
                   Variables<P>(3 * kFar, 320000)}},
  };
  for (const auto& [what, operands] : cases) ExpectTheFoldsSum(operands, what);
}

// Integer sums are summed apart only where no partial sum can leave 32
// bits: near the limit they are the fold's, up to its refusal of a total
// that does not fit, or its sum in 64 bits of partial sums that leave 32
// bits and come back.
TYPED_TEST(PolySumTest, IntegerSumsNearTheLimitAreTheFolds) {
  using P = TypeParam;
  if constexpr (P::kIsInteger) {
    constexpr std::size_t kLarge = std::size_t{1} << 17;
    const auto big = [](Index i) { return i % 3 == 0 ? kIntMax : -kIntMax / 2; };
    const P near = VariablesOf<P>(0, kLarge, big);
    const std::vector<std::pair<std::string, std::vector<P>>> cases = {
        {"apart", {Variables<P>(0, kLarge, 1000), Variables<P>(0, 2 * kLarge, 1000)}},
        {"fits", {near, VariablesOf<P>(kLarge, kLarge, big)}},
        {"beyond and back", {near, Variables<P>(0, 2 * kLarge, 5), Variables<P>(0, 2 * kLarge, -5)}},
        {"beyond", {near, Variables<P>(0, 2 * kLarge, 5)}},
    };
    for (const auto& [what, operands] : cases) ExpectTheFoldsSum(operands, what);
  }
}

// ---- Ctrl-C and code run at the checks -----------------------------------------

// The hook throws at the check after the first `allowed` ones (never while
// `allowed` is negative), and runs `change` at the check after the first
// `unchanged` ones.
struct Interrupted {};
int allowed = -1, unchanged = 0;
std::function<void()> change;
void TestHook() {
  if (change && unchanged-- == 0) std::exchange(change, nullptr)();
  if (allowed >= 0 && allowed-- == 0) throw Interrupted{};
}

class PolySumHookTest : public ::testing::Test {
 protected:
  void SetUp() override { SetInterruptHook(&TestHook); }
  void TearDown() override {
    SetInterruptHook(nullptr);
    allowed = -1;
    unchanged = 0;
    change = nullptr;
  }
};

// An interrupted sum ends at any of its checks (while it pictures its
// table, grows the picture, or lays out the real one) and leaves its
// operands as they were; uninterrupted, it is the fold's.
TEST_F(PolySumHookTest, AnInterruptedSumEndsAtEveryCheck) {
  using P = BinaryPoly;
  const std::vector<P> operands = {Variables<P>(0, 1 << 15), Variables<P>(1 << 14, 1 << 16, 2.0),
                                   Variables<P>(1 << 20, 1 << 15, -1.0)};
  std::vector<const P*> given;
  for (const P& p : operands) given.push_back(&p);
  const std::vector<P> before = operands;
  for (int k = 0;; ++k) {
    allowed = k;
    PolySum<P> sum;
    try {
      sum.AddAll(given);
    } catch (const Interrupted&) {
      ASSERT_EQ(operands, before) << "interrupted at check " << k;
      continue;
    }
    allowed = -1;
    EXPECT_GE(k, 8);  // the sum checked in each of its phases
    ExpectTheFoldsSum(operands, "uninterrupted");
    return;
  }
}

// Code run at a check that writes an operand: the first, being summed or
// summed already (the second looks its terms up), is read as it was before
// the check; the last, not summed yet, as it is at its turn. The checks
// chosen come in the first two operands' steps.
TEST_F(PolySumHookTest, AnOperandWrittenAtACheckIsReadAsTheFoldReadsIt) {
  using P = BinaryPoly;
  constexpr Index kLarge = Index{1} << 16;
  const auto grow = [](P& p) {
    for (Index i = 0; i < kLarge; ++i) p.AddTerm(Binary{(Index{1} << 26) + i}, 1.0);
  };
  for (const std::size_t written : {0, 2}) {
    for (const int at : {0, 6, 12}) {
      std::vector<P> operands = {Variables<P>(0, kLarge), Variables<P>(kLarge / 2, 4 * kLarge, 2.0),
                                 Variables<P>(0, kLarge, -1.0)};
      std::vector<P> expected = operands;
      if (written == 2) grow(expected[2]);
      std::vector<const P*> given;
      for (const P& p : operands) given.push_back(&p);
      unchanged = at;
      change = [&] { grow(operands[written]); };
      PolySum<P> sum;
      sum.AddAll(given);
      EXPECT_EQ(change, nullptr);
      SetInterruptHook(nullptr);
      PolySum<P> fold;
      for (const P& p : expected) fold += p;
      const P got = std::move(sum).Take(), want = std::move(fold).Take();
      EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin(), want.end())) << written << " at " << at;
      SetInterruptHook(&TestHook);
    }
  }
}

}  // namespace
}  // namespace libsorn
