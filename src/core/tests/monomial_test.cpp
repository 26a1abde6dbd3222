/*
 * Checks how Binary and Ising monomials turn index lists into a canonical form, multiply, hash and
 * store themselves. Tables of index lists drive the parameterised tests, each row naming the
 * result expected for either type, and Of copies a monomial into a plain vector for comparison.
 * Results are also compared with monomials made by another route, through FromSorted or a
 * constructor, so every route has to agree on equality and hash. The replaced global allocation
 * operators feed one counter, which the short-monomial test reads before and after its work.
 */
#include <atomic>
#include <cstdlib>
#include <deque>
#include <list>
#include <new>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "core/monomial.hpp"

// Counts heap allocations so that the inline storage promise can be checked.
namespace {
// Atomic because the operators below serve the whole program, so threads other than the test's may
// allocate too.
std::atomic<long> g_allocations{0};
}
// malloc(0) may return null, which would look like exhausted memory here, so an empty request asks
// for one byte.
void* operator new(std::size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Memory from the replaced operators comes from malloc, so each delete form has to hand it to
// free; the sized forms ignore the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace libsorn {
namespace {

using Indices = std::vector<Index>;

template <class M>
Indices Of(const M& m) {
  return Indices(m.begin(), m.end());
}

// Binary keeps one of each repeated index, while Ising keeps an index only if it occurs an odd
// number of times. So {3, 1, 2, 1} gives {1, 2, 3} for Binary and {2, 3} for Ising.
struct BuildCase {
  Indices input;
  Indices binary;
  Indices ising;
};

class MonomialBuild : public ::testing::TestWithParam<BuildCase> {};

TEST_P(MonomialBuild, CanonicalisesAndHashes) {
  const auto& c = GetParam();
  const Binary b(c.input);
  const Ising s(c.input);
  EXPECT_EQ(Of(b), c.binary);
  EXPECT_EQ(Of(s), c.ising);
  // The hash is that of the canonical list, so the order and repeats of the input must leave no
  // trace in it.
  EXPECT_EQ(b.hash(), MonomialHash(c.binary));
  EXPECT_EQ(s.hash(), MonomialHash(c.ising));
  EXPECT_EQ(b, Binary::FromSorted(c.binary));
  EXPECT_EQ(s, Ising::FromSorted(c.ising));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MonomialBuild,
    ::testing::Values(BuildCase{{}, {}, {}}, BuildCase{{5, 5}, {5}, {}}, BuildCase{{5, 5, 5}, {5}, {5}},
                      BuildCase{{1, 2, 2, 2, 3}, {1, 2, 3}, {1, 2, 3}}, BuildCase{{1, 1, 2, 2}, {1, 2}, {}},
                      BuildCase{{3, 1, 2, 1}, {1, 2, 3}, {2, 3}},
                      BuildCase{{4294967295u, 7, 0}, {0, 7, 4294967295u}, {0, 7, 4294967295u}},
                      BuildCase{{9, 8, 7, 6, 5, 4}, {4, 5, 6, 7, 8, 9}, {4, 5, 6, 7, 8, 9}},
                      BuildCase{{9, 8, 7, 6, 5, 9}, {5, 6, 7, 8, 9}, {5, 6, 7, 8}}),
    [](const auto& info) { return std::to_string(info.index); });

// Pins exact values, so any change to the mixing shows up here. Index 0 must contribute as well:
// {0} differs from the empty list, and {0, 1} from {1}.
TEST(MonomialHash, KnownValues) {
  EXPECT_EQ(MonomialHash(Indices{}), 0u);
  EXPECT_EQ(MonomialHash(Indices{0}), 0x9e3779b9ull);
  EXPECT_EQ(MonomialHash(Indices{1}), 0xff51afd83134d4dfull);
  EXPECT_EQ(MonomialHash(Indices{0, 1}), 0xff51afff78965834ull);
  EXPECT_EQ(MonomialHash(Indices{3, 7, 9}), 0xc4e97815ac261f15ull);
}

TEST(MonomialBuildFrom, OtherRangesAndWideElements) {
  EXPECT_EQ(Of(Binary(std::list<Index>{4, 2, 4})), (Indices{2, 4}));
  EXPECT_EQ(Of(Ising(std::deque<Index>{4, 2, 4})), (Indices{2}));
  EXPECT_EQ(Of(Binary(std::vector<std::int64_t>{3, 4294967295ll})), (Indices{3, 4294967295u}));
  // Indices never wrap: out-of-range elements are refused.
  EXPECT_THROW(Binary(std::vector<std::uint64_t>{4294967299ull}), std::overflow_error);
  // Cut to 32 bits, -1 would become 4294967295 and the 4294967299 above would become 3, both valid
  // indices that would silently name another variable.
  EXPECT_THROW(Ising(std::vector<int>{1, -1}), std::overflow_error);
}

// Both factors are sorted and free of repeats. The Binary product is their union and the Ising
// product their symmetric difference: {0, 2} times {1, 2, 5} gives {0, 1, 2, 5} and {0, 1, 5}, as
// the shared 2 cancels.
struct ProductCase {
  Indices a, b, binary, ising;
};

class MonomialProduct : public ::testing::TestWithParam<ProductCase> {};

TEST_P(MonomialProduct, MergesSortedLists) {
  const auto& c = GetParam();
  const Binary bp = Binary(c.a) * Binary(c.b);
  const Ising ip = Ising(c.a) * Ising(c.b);
  EXPECT_EQ(Of(bp), c.binary);
  EXPECT_EQ(Of(ip), c.ising);
  // Equal to the same list built by a builder, hash included.
  EXPECT_EQ(bp, Binary(c.binary));
  // Equal monomials need equal hashes, or a hash table lookup with a product would miss the same
  // key built directly.
  EXPECT_EQ(bp.hash(), Binary(c.binary).hash());
  EXPECT_EQ(ip, Ising(c.ising));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MonomialProduct,
    ::testing::Values(ProductCase{{0, 2}, {1, 2, 5}, {0, 1, 2, 5}, {0, 1, 5}},
                      ProductCase{{1, 3}, {1, 3}, {1, 3}, {}}, ProductCase{{1, 3}, {}, {1, 3}, {1, 3}},
                      ProductCase{{}, {}, {}, {}}, ProductCase{{0, 1, 2}, {3, 4, 5}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
                      ProductCase{{0, 1, 2, 3, 4}, {0, 1, 2, 3}, {0, 1, 2, 3, 4}, {4}},
                      ProductCase{{4294967295u}, {2147483648u}, {2147483648u, 4294967295u}, {2147483648u, 4294967295u}},
                      // at most one variable on each side: made from the words
                      ProductCase{{5}, {5}, {5}, {}}, ProductCase{{}, {3}, {3}, {3}}, ProductCase{{3}, {}, {3}, {3}},
                      ProductCase{{7}, {2}, {2, 7}, {2, 7}}, ProductCase{{0}, {4294967295u}, {0, 4294967295u}, {0, 4294967295u}}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(MonomialStorage, ShortMonomialsNeverAllocate) {
  const long before = g_allocations.load();
  Binary a{7, 3};
  Binary b{3};
  Binary p = a * b;
  Ising s = Ising{1, 2} * Ising{2, 3};  // four places in, two out
  Binary copy = p;
  Binary moved = std::move(copy);
  // Compared before the other expectations, because the counter covers the whole program and
  // anything allocating in between would be counted too.
  EXPECT_EQ(g_allocations.load(), before);
  EXPECT_EQ(moved, (Binary{3, 7}));
  EXPECT_EQ(s, (Ising{1, 3}));
  EXPECT_EQ(sizeof(Binary), 8u);
}

// The eight bytes read as a constant, one variable, a pair or a heap list:
// indices at the top of the 32-bit range, lists that shrink back from the
// heap and lists that grow onto it keep their indices, lengths, hashes and
// equality whichever way they were built.
struct EncodingCase {
  Indices built;   // handed to the constructor (unsorted, repeats)
  Indices times;   // then multiplied by this
  Indices binary;  // expected Binary result
  Indices ising;   // expected Ising result
};
class MonomialEncoding : public ::testing::TestWithParam<EncodingCase> {};
TEST_P(MonomialEncoding, KeepsTheList) {
  const EncodingCase& c = GetParam();
  // Generic so that one set of checks serves both types; M is the monomial type of the argument.
  const auto check = [](const auto& got, const Indices& want) {
    using M = std::remove_cvref_t<decltype(got)>;
    EXPECT_EQ(Of(got), want);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(got.empty(), want.empty());
    const M rebuilt = M::FromSorted(want);
    EXPECT_EQ(got, rebuilt);
    EXPECT_EQ(got.hash(), MonomialHash(want));
    M copy = got;
    EXPECT_EQ(copy, got);
    M moved = std::move(copy);
    EXPECT_EQ(moved, got);
    // Reading the moved-from object is intended: a move must leave the empty monomial behind, even
    // for short lists whose words could simply have been copied.
    EXPECT_TRUE(copy.empty());
  };
  check(Binary(c.built) * Binary(c.times), c.binary);
  check(Ising(c.built) * Ising(c.times), c.ising);
}
// Two indices times one grow to three in the {2147483648, 0} row, while {1, 2, 3} times {3}
// shrinks to two for Ising and {1, 2, 3} times itself to none.
INSTANTIATE_TEST_SUITE_P(
    Lists, MonomialEncoding,
    ::testing::Values(EncodingCase{{}, {}, {}, {}}, EncodingCase{{0}, {}, {0}, {0}},
                      EncodingCase{{1}, {0}, {0, 1}, {0, 1}},
                      EncodingCase{{4294967295u, 4294967295u}, {}, {4294967295u}, {}},
                      EncodingCase{{4294967295u}, {2147483648u}, {2147483648u, 4294967295u},
                                   {2147483648u, 4294967295u}},
                      EncodingCase{{2147483648u, 0}, {2147483647u}, {0, 2147483647u, 2147483648u},
                                   {0, 2147483647u, 2147483648u}},
                      EncodingCase{{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                                   {8, 9}},
                      EncodingCase{{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {}},
                      EncodingCase{{1, 2, 3}, {3}, {1, 2, 3}, {1, 2}}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(MonomialStorage, LongMonomialsCopyAndMoveAsValues) {
  Binary a{1, 2, 3, 4, 5, 6};
  Binary b = a;
  Binary c = std::move(a);
  EXPECT_EQ(b, c);
  EXPECT_TRUE(a.empty());
  // A moved-from monomial must still accept a new value, here a long list again.
  a = b;
  EXPECT_EQ(a, c);
  b = Binary{};
  EXPECT_TRUE(b.empty());
  // Zero is the hash of the empty list, so nothing of the six-index list may survive the
  // assignment.
  EXPECT_EQ(b.hash(), 0u);
}

}  // namespace
}  // namespace libsorn
