// Polynomials crossing between the inline form (up to two terms in the
// object) and a shared table, in every operation: growth, cancellation down
// to one term or none, in-place operations on themselves, and shared copies
// written afterwards. Also what a million tiny polynomials cost the heap.

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/poly.hpp"
#include "core/poly_array.hpp"
#include "core/tests/counting_new.hpp"
#include "core/tests/test_util.hpp"

namespace libsorn {
namespace {


using testing::q;
using testing::s;
using testing::Var;

// The same polynomial built term by term, in the text's order.
template <class P>
P Rebuilt(const P& p) {
  std::vector<std::pair<typename P::Key, typename P::Coef>> terms(p.begin(), p.end());
  P r;
  for (auto it = terms.rbegin(); it != terms.rend(); ++it) r.AddTerm(it->first, it->second);
  return r;
}

BinaryPoly Sum3() { return q(0) + q(1) + q(2); }

struct Crossing {
  std::string name;
  std::function<BinaryPoly()> build;
  std::string text;
};

void PrintTo(const Crossing& c, std::ostream* os) { *os << c.name; }

class OperationCrossing : public ::testing::TestWithParam<Crossing> {};

// Every result holds the right terms, equals the same terms built one by
// one (whatever form either has), and stays as it is when a copy of it is
// written.
TEST_P(OperationCrossing, GivesTheTermsInEitherForm) {
  const BinaryPoly p = GetParam().build();
  EXPECT_EQ(ToString(p), GetParam().text);
  EXPECT_EQ(p, Rebuilt(p));
  EXPECT_EQ(Rebuilt(p), p);
  BinaryPoly copy = p;
  copy += q(7) + q(8) + q(9);
  EXPECT_EQ(ToString(p), GetParam().text);
  copy -= q(7) + q(8) + q(9);
  EXPECT_EQ(copy, p);
  EXPECT_EQ(ToString(copy), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, OperationCrossing,
    ::testing::Values(
        Crossing{"subtraction_grows", [] { return q(0) - q(1) - q(2); }, "q_0 - q_1 - q_2"},
        Crossing{"subtraction_to_one", [] { return Sum3() - (q(1) + q(2)); }, "q_0"},
        Crossing{"constant_minus_table_to_one", [] { return 1.0 - (Sum3() - q(1) - q(2)); }, "- q_0 + 1"},
        Crossing{"negation_inline", [] { return -(q(0) + 1.0); }, "- q_0 - 1"},
        Crossing{"negation_table", [] { return -Sum3(); }, "- q_0 - q_1 - q_2"},
        Crossing{"scaled_table_to_zero", [] { return Sum3() * 0.0; }, "0"},
        Crossing{"scaled_below_the_zero_rule", [] { return Sum3() * 1e-11; }, "0"},
        Crossing{"divided_inline", [] { return (q(0) + 2.0) / 4.0; }, "0.25 q_0 + 0.5"},
        Crossing{"power_stays_inline", [] { return (q(0) + 1.0).Pow(2); }, "3 q_0 + 1"},
        Crossing{"power_grows", [] { return (q(0) + q(1)).Pow(3); }, "6 q_0 q_1 + q_0 + q_1"},
        Crossing{"power_zero", [] { return Sum3().Pow(0); }, "1"},
        Crossing{"table_product_to_one", [] { return Sum3() * q(0) - q(0) * (q(1) + q(2)); }, "q_0"},
        Crossing{"product_with_zero", [] { return Sum3() * BinaryPoly(); }, "0"},
        Crossing{"or_grows", [] { return q(0) | q(1); }, "- q_0 q_1 + q_0 + q_1"},
        Crossing{"or_of_itself", [] { return q(0) | q(0); }, "q_0"},
        Crossing{"xor_of_itself", [] { return q(0) ^ q(0); }, "0"},
        Crossing{"xor_of_a_table_and_its_copy", [] { return Sum3() ^ Sum3(); }, "- 4 q_0 q_1 - 4 q_0 q_2 - 4 q_1 q_2"},
        Crossing{"or_assign_grows",
                 [] {
                   BinaryPoly p = q(0);
                   p |= q(1) + q(2);
                   return p;
                 },
                 "- q_0 q_1 - q_0 q_2 + q_0 + q_1 + q_2"},
        Crossing{"substitution_to_two", [] { return Sum3().Substitute({{1, 0}, {2, 1}}); }, "q_0 + 1"},
        Crossing{"substitution_to_zero", [] { return (q(0) * q(1) + q(2) * q(3) + q(4)).Substitute({{0, 0}, {2, 0}, {4, 0}}); },
                 "0"},
        Crossing{"erase_to_one",
                 [] {
                   BinaryPoly p = Sum3();
                   p.Erase(Binary{1});
                   p.Erase(Binary{2});
                   return p;
                 },
                 "q_0"},
        Crossing{"clear_table",
                 [] {
                   BinaryPoly p = Sum3();
                   p.Clear();
                   p.AddTerm(Binary{5}, 2.0);
                   return p;
                 },
                 "2 q_5"},
        Crossing{"through_ising_and_back", [] { return (q(0) * q(1)).ToIsing(true).ToBinary(true); }, "q_0 q_1"},
        Crossing{"ising_expansion_shrinks", [] { return (s(0) + s(1) + 1.0).ToBinary(true) - 2.0 * q(1); },
                 "2 q_0 - 1"}),
    [](const auto& info) { return info.param.name; });

// In-place operations whose operand is the polynomial itself, from either
// side of the boundary, against the same operation on an independent copy.
template <class P>
class SelfOperations : public ::testing::Test {};
using Variants = testing::AllPolyVariants;
TYPED_TEST_SUITE(SelfOperations, Variants);

TYPED_TEST(SelfOperations, MatchAnIndependentOperand) {
  using P = TypeParam;
  using C = typename P::Coef;
  const std::vector<P> starts = {
      P(C{3}),                                                // one term
      Var<P>(0) + C{2},                                       // two terms
      Var<P>(0) + Var<P>(1),                                  // two terms whose square has three
      Var<P>(0) + Var<P>(1) * C{2} + Var<P>(2) * Var<P>(0),   // a table
      Var<P>(0) + Var<P>(1) + Var<P>(2) + Var<P>(3) + C{1},  // a table whose square grows
  };
  struct Op {
    const char* name;
    std::function<void(P&, const P&)> apply;
  };
  const std::vector<Op> ops = {
      {"+=", [](P& a, const P& b) { a += b; }},
      {"-=", [](P& a, const P& b) { a -= b; }},
      {"*=", [](P& a, const P& b) { a *= b; }},
  };
  for (const P& start : starts) {
    const std::string text = ToString(start);
    for (const Op& op : ops) {
      P self = start;  // shares a table with start when it has one
      op.apply(self, self);
      P expected = start;
      op.apply(expected, Rebuilt(start));  // an operand of its own
      EXPECT_EQ(self, expected) << text << " " << op.name;
      EXPECT_EQ(ToString(self), ToString(expected)) << text << " " << op.name;
      EXPECT_EQ(ToString(start), text);
    }
    P moved = start;
    moved -= moved;
    EXPECT_TRUE(moved.empty());
    moved += start;  // the emptied polynomial takes terms again
    EXPECT_EQ(moved, start);
  }
}

TEST(SelfOperations, LogicalOperationsOfABinaryPolynomialWithItself) {
  for (const BinaryPoly& start : {q(0), q(0) + q(1), Sum3(), q(0) * q(1) + q(2)}) {
    BinaryPoly a = start, b = start;
    a |= a;  // a + (1 - a) a
    b ^= b;  // b + (1 - 2b) b
    EXPECT_EQ(a, BinaryPoly(start).OrAssign(Rebuilt(start))) << ToString(start);
    EXPECT_EQ(b, BinaryPoly(start).XorAssign(Rebuilt(start))) << ToString(start);
  }
}

// A shared copy (of an inline polynomial or of a table) written by each
// operation: the original keeps its terms, and the written copy ends as an
// unshared polynomial written the same way.
struct Write {
  std::string name;
  std::function<void(BinaryPoly&)> apply;
};

void PrintTo(const Write& w, std::ostream* os) { *os << w.name; }

class SharedCopyWritten : public ::testing::TestWithParam<std::tuple<int, Write>> {};

TEST_P(SharedCopyWritten, LeavesTheOriginal) {
  const BinaryPoly original = std::get<0>(GetParam()) == 0 ? q(0) + q(1) : Sum3() + q(0) * q(1);
  const std::string text = ToString(original);
  const Write& write = std::get<1>(GetParam());
  BinaryPoly copy = original;
  if (original.terms().is_table()) EXPECT_TRUE(copy.SharesTermsWith(original));
  write.apply(copy);
  BinaryPoly fresh = Rebuilt(original);
  write.apply(fresh);
  EXPECT_EQ(ToString(original), text);
  EXPECT_EQ(ToString(copy), ToString(fresh));
  EXPECT_EQ(copy, fresh);
  if (!(copy == original)) EXPECT_FALSE(copy.SharesTermsWith(original));
}

INSTANTIATE_TEST_SUITE_P(
    Writes, SharedCopyWritten,
    ::testing::Combine(
        ::testing::Values(0, 1),
        ::testing::Values(Write{"add_grows", [](BinaryPoly& p) { p += q(5) + q(6); }},
                          Write{"add_term", [](BinaryPoly& p) { p.AddTerm(Binary{5}, 1.0); }},
                          Write{"add_constant", [](BinaryPoly& p) { p += 1.0; }},
                          Write{"subtract_to_one", [](BinaryPoly& p) { p -= q(1) + q(2) + q(0) * q(1); }},
                          Write{"subtract_to_zero", [](BinaryPoly& p) { p -= BinaryPoly(p); }},
                          Write{"erase", [](BinaryPoly& p) { p.Erase(Binary{0}); }},
                          Write{"scale", [](BinaryPoly& p) { p *= 3.0; }},
                          Write{"scale_to_zero", [](BinaryPoly& p) { p *= 0.0; }},
                          Write{"divide", [](BinaryPoly& p) { p /= 2.0; }},
                          Write{"multiply", [](BinaryPoly& p) { p *= q(0) + 1.0; }},
                          Write{"multiply_by_itself", [](BinaryPoly& p) { p *= p; }},
                          Write{"or", [](BinaryPoly& p) { p |= q(3); }},
                          Write{"xor", [](BinaryPoly& p) { p ^= q(0); }},
                          Write{"clear", [](BinaryPoly& p) { p.Clear(); }},
                          Write{"reserve", [](BinaryPoly& p) {
                                  p.Reserve(1000);
                                  p += q(9);
                                }})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) == 0 ? "inline_" : "table_") + std::get<1>(info.param).name;
    });

// A million single-variable polynomials, as array elements and as the
// element-wise results of scalar operations, cost the heap the arrays'
// storage only (at most 64 bytes each), in every variant.
template <class P>
class MillionVariables : public ::testing::Test {};
TYPED_TEST_SUITE(MillionVariables, Variants);

struct HeapCost {
  std::size_t allocations;
  std::size_t bytes;
};
template <class F>
HeapCost CostOf(F&& f) {
  counting_new::allocations = 0;
  counting_new::bytes = 0;
  counting_new::on = true;
  f();
  counting_new::on = false;
  return {counting_new::allocations.load(), counting_new::bytes.load()};
}

TYPED_TEST(MillionVariables, CostTheArrayStorageOnly) {
  using P = TypeParam;
  using C = typename P::Coef;
  constexpr std::uint64_t kCount = 1'000'000;
  constexpr std::size_t kSlack = 4096;  // shape, strides and the like
  {
    const auto warm = VariableArray<P>(ArrayShape{2}, 0);  // constants made once per process
    (void)CombineScalar<P>(warm.Ref(), P(C{3}), ElementOp::kMul);
  }
  std::optional<PolyArray<P>> vars, scaled;
  for (const HeapCost cost :
       {CostOf([&] { vars.emplace(VariableArray<P>(ArrayShape{1000, 1000}, 0)); }),
        CostOf([&] { scaled.emplace(CombineScalar<P>(vars->Ref(), P(C{3}), ElementOp::kMul)); })}) {
    EXPECT_LE(cost.allocations, 8u);
    EXPECT_LE(cost.bytes, kCount * 64 + kSlack);
  }
  EXPECT_EQ(ToString((*vars)[kCount - 1]), ToString(Var<P>(static_cast<Index>(kCount - 1))));
  EXPECT_EQ((*scaled)[12345], Var<P>(12345) * C{3});
}

}  // namespace
}  // namespace libsorn
