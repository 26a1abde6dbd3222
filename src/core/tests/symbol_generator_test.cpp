/*
 * Checks that single variables and blocks draw on one running index, which starts at the
 * constructor's argument and throws at the 32-bit end instead of wrapping to 0.
 */
#include <gtest/gtest.h>

#include "core/symbol_generator.hpp"

using namespace libsorn;

template <class G>
class SymbolGeneratorTest : public ::testing::Test {};
using Generators = ::testing::Types<SymbolGenerator2<Binary, double>, SymbolGenerator2<Binary, std::int32_t>,
                                    SymbolGenerator2<Ising, double>, SymbolGenerator2<Ising, std::int32_t>>;
TYPED_TEST_SUITE(SymbolGeneratorTest, Generators);

TYPED_TEST(SymbolGeneratorTest, HandsOutConsecutiveSingleVariables) {
  TypeParam gen(5);
  const auto a = gen.NextVariable();
  const auto b = gen.NextVariable();
  ASSERT_EQ(a.size(), 1U);
  EXPECT_EQ(a.Coefficient(typename TypeParam::PolyType::Key{5}), 1);
  EXPECT_EQ(b.Coefficient(typename TypeParam::PolyType::Key{6}), 1);
  // Take returns the first index of its block: 5 and 6 are gone, so this one covers 7, 8 and 9.
  EXPECT_EQ(gen.Take(3), 7U);
  // An empty block still reports the next index but uses none up, so 10 goes to the variable
  // below.
  EXPECT_EQ(gen.Take(0), 10U);
  EXPECT_EQ(gen.NextVariable().Coefficient(typename TypeParam::PolyType::Key{10}), 1);
}

TYPED_TEST(SymbolGeneratorTest, RefusesToWrapPastTheLastIndex) {
  TypeParam gen(4294967295U);
  // The largest index is itself usable; only the request after it throws.
  EXPECT_EQ(gen.NextVariable().Coefficient(typename TypeParam::PolyType::Key{4294967295U}), 1);
  EXPECT_THROW(gen.NextVariable(), std::overflow_error);

  TypeParam other(4294967290U);
  // 4294967290 to 4294967295 are six indices, so seven is one too many and six fits exactly.
  EXPECT_THROW(other.Take(7), std::overflow_error);
  EXPECT_EQ(other.Take(6), 4294967290U);  // the refused request changed nothing
}
