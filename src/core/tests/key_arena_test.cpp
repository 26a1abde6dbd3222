// Keys that borrow their index lists from the arena of a large table: they
// read and hash like any key, copies of them own their lists, and nothing
// that outlives the arena keeps a borrowed list (the sanitizer build reports
// any read of an arena after it went).

#include <cstdint>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/interrupt.hpp"
#include "core/key_arena.hpp"
#include "core/poly.hpp"
#include "core/poly_array.hpp"

namespace libsorn {
namespace {

std::vector<Index> Range(Index first, Index last) {
  std::vector<Index> v(last - first);
  std::iota(v.begin(), v.end(), first);
  return v;
}

template <class K>
std::vector<Index> Of(const K& m) {
  return std::vector<Index>(m.begin(), m.end());
}

template <class K>
class BorrowedKeys : public ::testing::Test {};
using Kinds = ::testing::Types<Binary, Ising>;
TYPED_TEST_SUITE(BorrowedKeys, Kinds);

// Products and copies made in an arena are the keys operator* and the copy
// constructor make: same indices, hash and equality; only lists of more
// than two indices are borrowed. Copies of them own their lists and outlive
// the arena; the borrowed keys themselves may be destroyed after it.
TYPED_TEST(BorrowedKeys, ReadLikeHeapKeysAndCopiesOutliveTheArena) {
  using K = TypeParam;
  const std::vector<std::vector<Index>> lists = {{}, {4}, {2, 9}, {1, 2, 3}, Range(0, 7), Range(3, 20), Range(10, 40)};
  auto arena = std::make_unique<KeyArena>();
  std::vector<K> borrowed, copies, expected;
  for (const auto& a : lists) {
    for (const auto& b : lists) {
      const K x(a), y(b);
      const K heap = x * y;
      K product = K::ProductIn(x, y, *arena);
      K copy = K::CopyIn(heap, *arena);
      for (const K* m : {&product, &copy}) {
        EXPECT_EQ(Of(*m), Of(heap));
        EXPECT_EQ(m->hash(), heap.hash());
        EXPECT_TRUE(*m == heap && heap == *m);
        EXPECT_EQ(m->borrowed(), heap.size() > K::kInlineCapacity);
      }
      copies.push_back(product);
      EXPECT_FALSE(copies.back().borrowed());
      expected.push_back(heap);
      borrowed.push_back(std::move(product));
      borrowed.push_back(std::move(copy));
    }
  }
  arena.reset();
  for (std::size_t i = 0; i < copies.size(); ++i) EXPECT_EQ(Of(copies[i]), Of(expected[i]));
  borrowed.clear();
}

// Long lists that cancel down to two indices or fewer (Ising) are stored
// inline and give their room back.
TEST(BorrowedKeys, ShortProductsOfLongListsTakeNoRoom) {
  KeyArena arena;
  const Ising a(Range(0, 12)), b(Range(1, 12));
  const Ising one = Ising::ProductIn(a, b, arena);
  EXPECT_EQ(Of(one), (std::vector<Index>{0}));
  EXPECT_FALSE(one.borrowed());
  EXPECT_EQ(arena.lists(), 0u);
  EXPECT_EQ(Of(Binary::ProductIn(Binary(Range(0, 12)), Binary(Range(1, 13)), arena)), Range(0, 13));
  EXPECT_EQ(arena.lists(), 1u);
}

// Lists beyond the first blocks, and one longer than a block, each keep
// their own indices.
TEST(KeyArenaTest, ListsAcrossBlocks) {
  KeyArena arena;
  std::vector<Binary> keys;
  const std::size_t long_list = KeyArena::kFirstBlock;  // four times a block's bytes
  keys.push_back(Binary::CopyIn(Binary(Range(0, 100)), arena));
  keys.push_back(Binary::CopyIn(Binary(Range(0, static_cast<Index>(long_list))), arena));
  for (Index i = 0; i < 200000; ++i) keys.push_back(Binary::CopyIn(Binary{i, i + 1, i + 2 + i % 50}, arena));
  EXPECT_EQ(arena.lists(), keys.size());
  EXPECT_GE(arena.reserved(), 4 * KeyArena::kFirstBlock + 200000 * 4 * sizeof(Index));
  EXPECT_EQ(Of(keys[0]), Range(0, 100));
  EXPECT_EQ(keys[1].size(), long_list);
  EXPECT_EQ(keys[1][long_list - 1], long_list - 1);
  for (Index i = 0; i < 200000; ++i) {
    ASSERT_EQ(Of(keys[i + 2]), (std::vector<Index>{i, i + 1, i + 2 + i % 50}));
  }
}

// A key that found its term already in the table gives its list back when
// it is the arena's latest: the next list takes the same room. An earlier
// one stays where it is, as later lists follow it.
TEST(KeyArenaTest, GivesBackOnlyTheLatestList) {
  KeyArena arena;
  const Binary a(Range(0, 10)), b(Range(5, 20));
  Binary first = Binary::ProductIn(a, b, arena);
  Binary second = Binary::ProductIn(a, a, arena);
  const Index* room = second.data();
  first.GiveBackTo(arena);  // not the latest: kept in the arena
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(arena.lists(), 2u);
  second.GiveBackTo(arena);
  EXPECT_TRUE(second.empty());
  EXPECT_EQ(arena.lists(), 1u);
  const Binary third = Binary::ProductIn(b, b, arena);
  EXPECT_EQ(third.data(), room);
  EXPECT_EQ(Of(third), Range(5, 20));
  Binary own = a * b;  // a list of its own, and an inline one: left as they are
  Binary pair{1, 2};
  own.GiveBackTo(arena);
  pair.GiveBackTo(arena);
  EXPECT_EQ(Of(own), Range(0, 20));
  EXPECT_EQ(Of(pair), (std::vector<Index>{1, 2}));
  EXPECT_EQ(arena.lists(), 2u);
}

using Table = BinaryPoly::TermMap::Table;

// A table of borrowed keys handed to a polynomial with its arena: the
// polynomial keeps the arena, writes to a copy give the copy keys of its
// own, and a table small enough for the inline form copies its keys there.
TEST(BorrowedKeys, PolynomialsKeepTheArenaOfTheirTable) {
  auto arena = std::make_unique<KeyArena>();
  Table t;
  for (Index i = 0; i < 100; ++i) t.try_emplace(Binary::CopyIn(Binary{i, i + 1, i + 2}, *arena), 1.0 + i);
  BinaryPoly p;
  p.AdoptTable(std::move(t), std::move(arena));
  BinaryPoly copy = p;
  copy.AddTerm(Binary{500, 501, 502}, 1.0);
  p = BinaryPoly();  // the original goes, and the arena with it
  EXPECT_EQ(copy.size(), 101u);
  for (const auto& [m, c] : copy) EXPECT_FALSE(m.borrowed());
  EXPECT_EQ(copy.Coefficient(Binary{7, 8, 9}), 8.0);

  for (const bool shrink_later : {false, true}) {
    arena = std::make_unique<KeyArena>();
    Table two;
    two.try_emplace(Binary::CopyIn(Binary{1, 2, 3}, *arena), 2.0);
    two.try_emplace(Binary::CopyIn(Binary{4, 5, 6, 7}, *arena), -1.0);
    if (shrink_later) {
      for (Index i = 0; i < 100; ++i) two.try_emplace(Binary::CopyIn(Binary{i, i + 10, i + 20}, *arena), 1.0);
    }
    BinaryPoly small;
    small.AdoptTable(std::move(two), std::move(arena));
    if (shrink_later) {
      for (Index i = 0; i < 100; ++i) small.Erase(Binary{i, i + 10, i + 20});
      small.ShrinkToFit();  // back to the inline form: the table and its arena go
    }
    EXPECT_FALSE(small.terms().is_table());
    for (const auto& [m, c] : small) EXPECT_FALSE(m.borrowed());
    EXPECT_EQ(ToString(small), "- q_4 q_5 q_6 q_7 + 2 q_1 q_2 q_3");
  }
}

// ---- the folds over arrays that keep their keys in arenas --------------------------------------

template <class P>
PolyArray<P> Variables(const std::vector<Index>& indices) {
  std::vector<P> elements;
  for (const Index i : indices) elements.push_back(P{{Binary{i}, typename P::Coef{1}}});
  return PolyArray<P>({indices.size()}, std::move(elements));
}

template <class P>
P FoldOf(const std::vector<Index>& indices, SetOp op) {
  P acc;
  for (const Index i : indices) {
    const P x{{Binary{i}, typename P::Coef{1}}};
    if (op == SetOp::kUnion) {
      acc.OrAssign(x);
    } else {
      acc.XorAssign(x);
    }
  }
  return acc;
}

template <class P>
std::size_t Borrowed(const P& p) {
  std::size_t n = 0;
  for (const auto& [m, c] : p) n += m.borrowed() ? 1 : 0;
  return n;
}

template <class P>
class ArrayFold : public ::testing::Test {};
using BinaryVariants = ::testing::Types<BinaryPoly, BinaryIntPoly>;
TYPED_TEST_SUITE(ArrayFold, BinaryVariants);

// Large results keep their keys in an arena; a small one, or what is left
// after most terms cancelled, has keys of its own or a fresh arena. The
// values are those of the plain fold throughout.
TYPED_TEST(ArrayFold, ResultsOfEverySize) {
  using P = TypeParam;
  struct Case {
    std::vector<Index> indices;
    SetOp op;
    bool borrowed;
  };
  std::vector<Index> with_repeat = Range(0, 14);
  with_repeat.push_back(0);  // 2^14 - 1 terms, then half of them cancel
  std::vector<Index> small_repeat = Range(0, 12);
  small_repeat.push_back(3);  // 2^12 - 1 terms, then 2^11 - 1
  for (const Case& c : {Case{Range(0, 13), SetOp::kUnion, true}, Case{Range(0, 13), SetOp::kSymmetricDifference, true},
                        Case{with_repeat, SetOp::kSymmetricDifference, true},
                        Case{small_repeat, SetOp::kSymmetricDifference, false}, Case{Range(0, 6), SetOp::kUnion, false}}) {
    const P result = Reduce<P>(Variables<P>(c.indices).Ref(), c.op);
    const P expected = FoldOf<P>(c.indices, c.op);
    EXPECT_EQ(result, expected);
    EXPECT_EQ(Borrowed(result) != 0, c.borrowed) << result.size();
  }
}

// Operands of many terms over the same variables: nearly every product
// meets a term already there, and terms cancel and come back within a
// step. The values are those of the polynomial operations.
TYPED_TEST(ArrayFold, OperandsThatOverlap) {
  using P = TypeParam;
  const P r = FoldOf<P>(Range(0, 10), SetOp::kUnion);  // 1023 terms
  const P s = FoldOf<P>(Range(6, 13), SetOp::kSymmetricDifference);
  for (const std::vector<P>& operands : {std::vector<P>{r, r}, std::vector<P>{r, s}, std::vector<P>{s, r, s}}) {
    for (const SetOp op : {SetOp::kUnion, SetOp::kSymmetricDifference}) {
      P expected;
      for (const P& x : operands) {
        if (op == SetOp::kUnion) {
          expected.OrAssign(x);
        } else {
          expected.XorAssign(x);
        }
      }
      const P result = Reduce<P>(PolyArray<P>({operands.size()}, std::vector<P>(operands)).Ref(), op);
      EXPECT_EQ(result, expected);
      EXPECT_EQ(result.size(), expected.size());
    }
  }
}

struct Stop {};

// Interrupted at any point of a large fold, the tables and arenas made so
// far are let go of, and the operands are unchanged.
TYPED_TEST(ArrayFold, InterruptedAnywhere) {
  using P = TypeParam;
  const PolyArray<P> q = Variables<P>(Range(0, 17));  // 2^17 terms: Ctrl-C is looked at 11 times and more
  static int countdown = 0;
  for (const int at : {1, 2, 5, 10}) {
    countdown = at;
    SetInterruptHook([] {
      if (--countdown == 0) throw Stop{};
    });
    EXPECT_THROW(Reduce<P>(q.Ref(), SetOp::kUnion), Stop);
    SetInterruptHook(nullptr);
  }
  for (Index i = 0; i < 17; ++i) EXPECT_EQ(q[i], (P{{Binary{i}, typename P::Coef{1}}}));
  EXPECT_EQ(Reduce<P>(q.Ref(), SetOp::kUnion).size(), (1u << 17) - 1);
}

}  // namespace
}  // namespace libsorn
