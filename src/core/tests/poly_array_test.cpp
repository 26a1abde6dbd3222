#include "core/poly_array.hpp"
#include "core/term_budget.hpp"
#include "core/tests/test_util.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace libsorn {
namespace {

using P = BinaryPoly;
using A = PolyArray<P>;
using testing::Term;

P Var(Index i) { return P{{Binary{i}, 1.0}}; }

// Variables 0 .. n-1 in the given shape.
A Vars(ArrayShape shape) { return VariableArray<P>(std::move(shape), 0); }

std::vector<std::string> Texts(StridedRef<const P> a) {
  std::vector<std::string> out;
  ForEachOffset(a.shape, a.strides, [&](std::int64_t o) { out.push_back(ToString(a.first[o])); });
  return out;
}

StridedRef<const P> RefOf(const PolyView<P>& v) { return v.Ref(); }

TEST(PolyArrayTest, ShapesAndStrides) {
  EXPECT_EQ(RowMajorStrides(ArrayShape{2, 1, 3}), (ArrayStrides{3, 0, 1}));
  EXPECT_EQ(ShapeSize(ArrayShape{}), 1u);
  EXPECT_EQ(ShapeSize(ArrayShape{2, 0, 3}), 0u);
  EXPECT_THROW(ShapeSize(ArrayShape{1ull << 32, 1ull << 32}), std::length_error);
  // Extents are checked before any stride is formed, in empty shapes too.
  for (const ArrayShape& shape : {ArrayShape{1ull << 32, 1ull << 32}, ArrayShape{0, 1ull << 32, 1ull << 32},
                                  ArrayShape{1ull << 63}, ArrayShape{~0ull, 0}}) {
    EXPECT_THROW(ShapeSize(shape), std::length_error);
    EXPECT_THROW(RowMajorStrides(shape), std::length_error);
    EXPECT_THROW(A{shape}, std::length_error);
  }
  EXPECT_EQ(RowMajorStrides(ArrayShape{0, 1ull << 31, 1ull << 31}), (ArrayStrides{1ll << 62, 1ll << 31, 1}));
  EXPECT_EQ(BroadcastShapes(ArrayShape{3}, ArrayShape{2, 1}), (ArrayShape{2, 3}));
  EXPECT_EQ(BroadcastShapes(ArrayShape{0}, ArrayShape{1}), (ArrayShape{0}));
  EXPECT_THROW(BroadcastShapes(ArrayShape{2, 3}, ArrayShape{2}), std::runtime_error);
}

struct SliceCase {
  std::optional<std::int64_t> start, stop, step;
  std::vector<std::int64_t> expected;  // positions on an axis of extent 5
};

class SliceTest : public ::testing::TestWithParam<SliceCase> {};

TEST_P(SliceTest, FollowsPythonSemantics) {
  const SliceCase& c = GetParam();
  const SliceRange r = ResolveSlice(c.start, c.stop, c.step, 5);
  std::vector<std::int64_t> got;
  for (std::uint64_t i = 0; i < r.count; ++i) got.push_back(r.first + static_cast<std::int64_t>(i) * r.step);
  EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Slices, SliceTest,
    ::testing::Values(SliceCase{3, 1, 1, {}}, SliceCase{1, 3, -1, {}},
                      SliceCase{std::nullopt, std::nullopt, -1, {4, 3, 2, 1, 0}},
                      SliceCase{-100, 100, std::nullopt, {0, 1, 2, 3, 4}}, SliceCase{10, 3, -1, {4}},
                      SliceCase{std::nullopt, -1, -1, {}}, SliceCase{1, std::nullopt, 2, {1, 3}},
                      SliceCase{-2, std::nullopt, std::nullopt, {3, 4}}));

TEST(PolyArrayTest, ViewsShareTheBlockAndOutliveTheArray) {
  PolyView<P> view = [] {
    A a = Vars({2, 3});
    // a[:, ::-1]
    const std::vector<IndexItem> items{IndexItem::Range(std::nullopt, std::nullopt, std::nullopt),
                                       IndexItem::Range(std::nullopt, std::nullopt, -1)};
    return PolyView<P>(a.storage(), IndexLayout(a.GetLayout(), items));
  }();
  EXPECT_EQ(Texts(RefOf(view)), (std::vector<std::string>{"q_2", "q_1", "q_0", "q_5", "q_4", "q_3"}));
  // A view of the view refers to the block directly.
  PolyView<P> transposed(view.storage(), TransposeLayout(view.GetLayout(), nullptr));
  EXPECT_EQ(Texts(RefOf(transposed)), (std::vector<std::string>{"q_2", "q_5", "q_1", "q_4", "q_0", "q_3"}));
}

TEST(PolyArrayTest, TransposeRefusesBadPermutations) {
  const A a = Vars({2, 3});
  for (std::vector<std::int32_t> p : {std::vector<std::int32_t>{0}, {0, 2}, {-1, 0}, {1, 1}}) {
    EXPECT_THROW(TransposeLayout(a.GetLayout(), &p), std::runtime_error);
  }
}

TEST(PolyArrayTest, BroadcastCombination) {
  const A a = Vars({2, 3});
  const A row = VariableArray<P>({3}, 10);
  const A sum = Combine<P>(a.Ref(), row.Ref(), ElementOp::kAdd);
  EXPECT_EQ(sum.shape(), (ArrayShape{2, 3}));
  EXPECT_EQ(ToString(sum[4]), "q_4 + q_11");
  EXPECT_THROW(Combine<P>(a.Ref(), VariableArray<P>({2}, 0).Ref(), ElementOp::kAdd), std::runtime_error);
  const A diff = CombineScalar<P>(a.Ref(), P(3.0), ElementOp::kRSub);
  EXPECT_EQ(ToString(diff[0]), "- q_0 + 3");
}

TEST(PolyArrayTest, InPlaceReadsOperandsBeforeWriting) {
  A a = Vars({2, 2});
  // a += a.T: every element becomes e[i][j] + e[j][i] of the old values.
  PolyView<P> t(a.storage(), TransposeLayout(a.GetLayout(), nullptr));
  CombineInPlace<P>(a.Ref(), t.Ref(), ElementOp::kAdd);
  EXPECT_EQ(ToString(a[1]), "q_1 + q_2");
  EXPECT_EQ(ToString(a[2]), "q_1 + q_2");
  EXPECT_EQ(ToString(a[0]), "2 q_0");
  // The operand is an element of the array: read once, before the loop.
  A b = Vars({3});
  CombineScalarInPlace<P>(b.Ref(), b[0], ElementOp::kAdd);
  EXPECT_EQ(ToString(b[0]), "2 q_0");
  EXPECT_EQ(ToString(b[2]), "q_0 + q_2");
}

TEST(PolyArrayTest, InPlaceRefusesAShapeChange) {
  A a = Vars({3});
  const A b = Vars({2, 3});
  EXPECT_THROW(CombineInPlace<P>(a.Ref(), b.Ref(), ElementOp::kAdd), std::invalid_argument);
  EXPECT_EQ(ToString(a[0]), "q_0");
}

TEST(PolyArrayTest, DivisionByZeroChangesNothing) {
  A a = Vars({2});
  EXPECT_THROW(DivideInPlace<P>(a.Ref(), 0.0), ZeroDivisionError);
  NumberArray<double> k{{2}, {1}, {2.0, 0.0}};
  EXPECT_THROW(DivideInPlace<P>(a.Ref(), k), ZeroDivisionError);
  EXPECT_EQ(ToString(a[0]), "q_0");
  EXPECT_THROW(Divide<P>(A({0}).Ref(), 0.0), ZeroDivisionError);
}

TEST(PolyArrayTest, SumOverAxes) {
  const A a = Vars({2, 3});
  EXPECT_EQ(ToString(SumAll<P>(a.Ref())), "q_0 + q_1 + q_2 + q_3 + q_4 + q_5");
  const std::uint64_t axis0[] = {0};
  EXPECT_EQ(Texts(SumAxes<P>(a.Ref(), axis0).Ref()), (std::vector<std::string>{"q_0 + q_3", "q_1 + q_4", "q_2 + q_5"}));
  const std::uint64_t both[] = {0, 1};
  const A all = SumAxes<P>(a.Ref(), both);
  EXPECT_EQ(all.ndim(), 0u);
  EXPECT_EQ(ToString(all[0]), ToString(SumAll<P>(a.Ref())));
  // Nothing is read from an empty array.
  EXPECT_EQ(SumAxes<P>(A({0, 4}).Ref(), axis0).shape(), (ArrayShape{4}));
}

// Integer sums decide on the totals only: partial sums may leave 32 bits.
TEST(PolyArrayTest, IntegerSumsCheckOnlyTheTotals) {
  using IP = IsingIntPoly;
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const Ising s0{0};
  const auto array = [&](std::vector<std::int32_t> coefs) {
    std::vector<IP> items;
    for (const std::int32_t c : coefs) items.push_back(IP{{s0, c}});
    ArrayShape shape{items.size()};
    return PolyArray<IP>(std::move(shape), std::move(items));
  };
  const IP max{{s0, kMax}};
  for (const auto& coefs : {std::vector<std::int32_t>{kMax, 1, -1}, {1, kMax, -1}, {-1, kMax, 1}}) {
    const PolyArray<IP> a = array(coefs);
    EXPECT_EQ(SumAll<IP>(a.Ref()), max);
    EXPECT_EQ(Reduce<IP>(a.Ref(), SetOp::kSum), max);
    const std::uint64_t axis0[] = {0};
    EXPECT_EQ(SumAxes<IP>(a.Ref(), axis0)[0], max);
    const StridedRef<const IP> one[] = {a.Ref()};
    EXPECT_EQ(EinsteinSum<IP>("i", one)[0], max);
  }
  // Terms that cancel on the way to a total beyond 32 bits leave none behind.
  const PolyArray<IP> cancel = array({kMax, -kMax, kMax, 1});
  EXPECT_THROW(SumAll<IP>(cancel.Ref()), std::overflow_error);
  const PolyArray<IP> back = array({kMax, 1, -kMax, -1});
  EXPECT_TRUE(SumAll<IP>(back.Ref()).empty());
  // Pair products of one spin are constants: kMax, 1, -1, kMax, -kMax, -1,
  // whose partial sums reach 2 kMax.
  const PolyArray<IP> pairs = array({1, kMax, 1, -1});
  EXPECT_EQ(Reduce<IP>(pairs.Ref(), SetOp::kPairSum), IP(kMax - 1));
}

// A large sum reads in the order of the fold acc += x from an empty acc,
// whose table grows on the way (the terms of each element come in the
// order of their hashes and crowd into the groups of a smaller table):
// key by key and value by value, for disjoint elements, for copies of one
// element, and for elements whose terms cancel (which the fold itself sums).
TEST(PolyArrayTest, LargeSumsReadInTheFoldsOrder) {
  const auto variables = [](Index first, std::size_t n, double c) {
    P p;
    p.Reserve(n);
    for (Index i = first; i < first + n; ++i) p.AddTerm(Binary{i}, c);
    return p;
  };
  const auto order = [](const P& p) { return std::vector<std::pair<Binary, double>>(p.begin(), p.end()); };
  const auto fold = [](const std::vector<P>& rows) {
    P acc;
    for (const P& x : rows) acc += x;
    return acc;
  };
  constexpr std::size_t kRow = std::size_t{1} << 19;
  std::vector<P> disjoint, copies(3, variables(0, 5 * kRow / 2, 0.5)), cancelling;
  for (Index k = 0; k < 4; ++k) disjoint.push_back(variables(k * kRow, kRow, 1.0));
  cancelling = disjoint;
  cancelling.push_back(variables(kRow / 2, kRow, -1.0));
  for (const std::vector<P>* rows : {&disjoint, &copies, &cancelling}) {
    const P sum = Reduce<P>(A({rows->size()}, *rows).Ref(), SetOp::kSum);
    const P folded = fold(*rows);
    EXPECT_TRUE(order(sum) == order(folded));
    EXPECT_EQ(sum.terms().bucket_count(), folded.terms().bucket_count());
    EXPECT_EQ(sum.terms().max_load(), folded.terms().max_load());
  }
}

TEST(PolyArrayTest, RearrangingCopies) {
  const A a = Vars({2, 3});
  EXPECT_EQ(Texts(Roll<P>(a.Ref(), 1, 1).Ref()), (std::vector<std::string>{"q_2", "q_0", "q_1", "q_5", "q_3", "q_4"}));
  EXPECT_EQ(Texts(Roll<P>(a.Ref(), -1).Ref()), (std::vector<std::string>{"q_1", "q_2", "q_3", "q_4", "q_5", "q_0"}));
  EXPECT_THROW(Roll<P>(a.Ref(), 1, 2), std::runtime_error);
  EXPECT_EQ(Texts(Diagonal<P>(a.Ref(), 1, 0, 1).Ref()), (std::vector<std::string>{"q_1", "q_5"}));
  EXPECT_EQ(Texts(Diagonal<P>(a.Ref(), -1, 0, 1).Ref()), (std::vector<std::string>{"q_3"}));
  EXPECT_EQ(Diagonal<P>(a.Ref(), 3, 0, 1).shape(), (ArrayShape{0}));
  const std::int32_t infer[] = {3, -1};
  EXPECT_EQ(Reshape<P>(a.Ref(), infer).shape(), (ArrayShape{3, 2}));
}

struct ReshapeCase {
  std::uint64_t count;
  std::vector<std::int32_t> extents;
  const char* error;  // nullptr: accepted
};

class ReshapeTest : public ::testing::TestWithParam<ReshapeCase> {};

TEST_P(ReshapeTest, ChecksTheCount) {
  const ReshapeCase& c = GetParam();
  if (!c.error) {
    EXPECT_EQ(ShapeSize(ReshapeExtents(c.count, c.extents)), c.count);
    return;
  }
  try {
    ReshapeExtents(c.count, c.extents);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), c.error);
  }
}

constexpr const char* kInfer = "Negative axis size cannot be inferred. Shape mismatch.";
constexpr const char* kCount = "Cannot reshape with incorrect number of elements. Do you mean to resize?";
INSTANTIATE_TEST_SUITE_P(Extents, ReshapeTest,
                         ::testing::Values(ReshapeCase{6, {-1}, nullptr}, ReshapeCase{6, {2, -1}, nullptr},
                                           ReshapeCase{1, {}, nullptr}, ReshapeCase{0, {3, 0}, nullptr},
                                           ReshapeCase{6, {4}, kInfer}, ReshapeCase{8, {4}, kCount},
                                           ReshapeCase{6, {3}, kCount}, ReshapeCase{6, {-1, -1}, kInfer},
                                           ReshapeCase{6, {-2, 3}, kInfer}, ReshapeCase{6, {0, -1}, kInfer},
                                           ReshapeCase{6, {0}, kCount}));

TEST(PolyArrayTest, SetFunctions) {
  const A a = Vars({3});
  EXPECT_EQ(ToString(Reduce<P>(a.Ref(), SetOp::kPairSum)), "q_0 q_1 + q_0 q_2 + q_1 q_2");
  EXPECT_EQ(ToString(Reduce<P>(VariableArray<P>({2}, 0).Ref(), SetOp::kSymmetricDifference)), "- 2 q_0 q_1 + q_0 + q_1");
  EXPECT_EQ(ToString(Reduce<P>(A({0}).Ref(), SetOp::kProduct)), "1");
}

TEST(PolyArrayTest, LogicalFoldsBeyondMemoryAreRefusedBeforeTheFirstStep) {
  // 2^40 - 1 terms: refused at once, not after the table has filled memory.
  for (const SetOp op : {SetOp::kUnion, SetOp::kSymmetricDifference}) {
    EXPECT_THROW(Reduce<P>(Vars({40}).Ref(), op), TermBudgetError);
    EXPECT_THROW(Reduce<BinaryIntPoly>(VariableArray<BinaryIntPoly>({5, 8}, 0).Ref(), op), TermBudgetError);
  }
  // Forty copies of two monomials over forty variables: every term of the
  // result is the product of a subset of those two monomials, so it is small.
  P p;
  p.AddTerm(Binary(std::vector<Index>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}), 1.0);
  p.AddTerm(Binary(std::vector<Index>{20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39}),
            1.0);
  const A copies({40}, std::vector<P>(40, p));
  EXPECT_LE(Reduce<P>(copies.Ref(), SetOp::kUnion).size(), 4u);
}

TEST(PolyArrayTest, TextForm) {
  EXPECT_EQ(ToText<P>(Vars({2, 3}).Ref()), "[[q_0, q_1, q_2],\n [q_3, q_4, q_5]]");
  EXPECT_EQ(ToText<P>(Vars({2, 2, 2}).Ref()), "[[[q_0, q_1],\n  [q_2, q_3]],\n [[q_4, q_5],\n  [q_6, q_7]]]");
  EXPECT_EQ(ToText<P>(A({2, 0}).Ref()), "[]");
  EXPECT_EQ(ToText<P>(A().Ref()), "0");
  const std::string wrapped = ToText<P>(Vars({20}).Ref());
  EXPECT_EQ(wrapped.substr(0, wrapped.find('\n')), "[ q_0,  q_1,  q_2,  q_3,  q_4,  q_5,  q_6,  q_7,  q_8,  q_9, q_10, q_11, ");
  EXPECT_EQ(ToText<P>(Vars({1500}).Ref()), "[   q_0,    q_1,    q_2, ..., q_1497, q_1498, q_1499]");
  const std::string big = ToText<P>(Vars({40, 40}).Ref());
  EXPECT_NE(big.find("\n ..., \n"), std::string::npos);
}

TEST(PolyArrayTest, EinsteinSum) {
  const A a = Vars({2, 3});
  const A b = VariableArray<P>({3, 2}, 10);
  const StridedRef<const P> ab[] = {a.Ref(), b.Ref()};
  const A product = EinsteinSum<P>("ij,jk->ik", ab);
  EXPECT_EQ(product.shape(), (ArrayShape{2, 2}));
  EXPECT_EQ(ToString(product[0]), "q_0 q_10 + q_1 q_12 + q_2 q_14");
  const StridedRef<const P> one[] = {a.Ref()};
  EXPECT_EQ(EinsteinSum<P>("ij->ji", one).shape(), (ArrayShape{3, 2}));
  EXPECT_EQ(ToString(EinsteinSum<P>("ij", one)[0]), ToString(SumAll<P>(a.Ref())));
  struct Bad {
    const char* subscripts;
    const char* message;
  };
  for (const Bad& bad : {Bad{"ij->iji", "einstein sum subscripts string includes output subscript 'i' multiple times"},
                         Bad{"ijk", "dimension of array does not match the number of indices in equation"},
                         Bad{"ii", "operands could not be broadcast together with remapped shapes"},
                         Bad{"ij,", "fewer operands provided to einstein sum function than specified in the subscripts string"}}) {
    try {
      EinsteinSum<P>(bad.subscripts, one);
      ADD_FAILURE() << bad.subscripts;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), bad.message);
    }
  }
  EXPECT_THROW(EinsteinSum<P>("ij", ab), std::invalid_argument);  // more operands
}

// Real contractions sum straight into a table, integer ones through their
// 64-bit sums: with the same integral coefficients both visit their terms
// in the same order, for numbers and single terms (announced ahead in a
// large result), elements of several terms and products that cancel.
TEST(PolyArrayTest, EinsteinSumRealAndIntegerSumsVisitTheSameOrder) {
  using IP = BinaryIntPoly;
  const auto visit = [](const auto& p) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& [m, c] : p) out.emplace_back(MonomialToString(m), static_cast<double>(c));
    return out;
  };
  for (const std::size_t n : {3u, 40u}) {
    std::vector<P> d, x, y;
    std::vector<IP> di, xi, yi;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) {
        const std::int32_t c = static_cast<std::int32_t>((i * 7 + j * 3) % 5) - 2;  // zeros among them
        d.push_back(P(c));
        di.push_back(IP(c));
        const Index v = static_cast<Index>(i * n + j);
        x.push_back(Term<P>(1.0, {v}));
        xi.push_back(Term<IP>(1, {v}));
        // a few elements of several terms, one of which cancels against its neighbour's
        const bool several = (i + j) % 7 == 0;
        y.push_back(several ? Term<P>(2.0, {v}) - Term<P>(1.0, {v + 1}) : Term<P>(1.0, {v}));
        yi.push_back(several ? Term<IP>(2, {v}) - Term<IP>(1, {v + 1}) : Term<IP>(1, {v}));
      }
    }
    const A dr({n, n}, d), xr({n, n}, x), yr({n, n}, y);
    const PolyArray<IP> dir({n, n}, di), xir({n, n}, xi), yir({n, n}, yi);
    const StridedRef<const P> real[] = {dr.Ref(), xr.Ref(), yr.Ref()};
    const StridedRef<const IP> integer[] = {dir.Ref(), xir.Ref(), yir.Ref()};
    for (const char* subscripts : {"ij,it,jt->", "ij,it,jt->i"}) {
      const A r = EinsteinSum<P>(subscripts, real);
      const PolyArray<IP> k = EinsteinSum<IP>(subscripts, integer);
      ASSERT_EQ(r.size(), k.size());
      for (std::size_t e = 0; e < r.size(); ++e) ASSERT_EQ(visit(r[e]), visit(k[e])) << subscripts << " " << n;
    }
  }
}

TEST(PolyArrayTest, DecodeNeverWraps) {
  const A a(ArrayShape{1}, std::vector<P>{P{{Binary{0, 1}, 1.0}}});
  const IndexValueMap big{{0, 1 << 20}, {1, 1 << 20}};
  EXPECT_THROW(DecodeValues<P>(a.Ref(), big, 1), std::overflow_error);
  EXPECT_EQ(DecodeValues<P>(a.Ref(), IndexValueMap{{0, 3}}, 2), (std::vector<double>{6.0}));
}

// A scope answers the reading it took first, on its own thread only, and
// ends with itself: with the address space limit lowered meanwhile, the
// scope that read before still answers the old figure, a scope opened after
// and a thread without one the new, and so does the thread once the scopes
// close.
TEST(MemoryLimitScopeTest, OneReadingServesAScopeOnItsThread) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's own allocations need the address space";
#endif
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &saved), 0);
  std::atomic<int> step{0};
  double other = 0;
  // Started before the limit drops and ended after it is back: a thread
  // needs memory to start and to end.
  std::thread reader([&] {
    while (step.load() == 0) std::this_thread::yield();
    other = MemoryBytes();
    step.store(2);
    while (step.load() != 3) std::this_thread::yield();
  });
  double outer_before = 0, outer_after = 0, inner = 0, after_inner = 0, closed = 0, lowered = 0;
  bool set = false;
  {
    MemoryLimitScope outer;
    outer_before = MemoryBytes();
    // Below what was read, so that the change shows; nothing is allocated
    // until the limit is back.
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(outer_before / 2);
    lowered = static_cast<double>(low.rlim_cur);
    set = ::setrlimit(RLIMIT_AS, &low) == 0;
    step.store(set ? 1 : 2);
    while (set && step.load() != 2) std::this_thread::yield();
    {
      MemoryLimitScope nested;
      inner = MemoryBytes();
    }
    after_inner = MemoryBytes();
    outer_after = MemoryBytes();
  }
  closed = MemoryBytes();
  const bool restored = ::setrlimit(RLIMIT_AS, &saved) == 0;
  step.store(3);
  reader.join();
  ASSERT_TRUE(restored);
  ASSERT_TRUE(set);
  EXPECT_EQ(outer_after, outer_before);
  EXPECT_EQ(after_inner, outer_before);
  EXPECT_EQ(inner, lowered);
  EXPECT_EQ(other, lowered);
  EXPECT_EQ(closed, lowered);
  EXPECT_EQ(MemoryBytes(), outer_before);
}

}  // namespace
}  // namespace libsorn
