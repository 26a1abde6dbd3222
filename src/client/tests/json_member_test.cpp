/*
 * Checks how a typed read of a JSON member treats values of another kind, out of range or absent.
 * The type of the fallback argument picks the conversion, and the fallback itself comes back when
 * the member does not fit. A fixture parses one shared text anew for each test, and the fallbacks
 * differ from the stored values, so a refusal can be told from a read.
 */
#include <climits>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "client/utility/json_member.hpp"

namespace json = libsorn::client::utility::json;

namespace {

class JsonMember : public ::testing::Test {
 protected:
  void SetUp() override {
    static const char text[] =
        R"({"i":5,"neg":-7,"big":3000000000,"nbig":-3000000000,"whole":5.0,)"
        R"("f":2.9,"nf":-2.9,"t":true,"strue":"true","one":1,"str":"abc",)"
        R"("nul":null,"zero":0,"cut":"a\u0000b","dup":1,"dup":2,)"
        R"("u64":18446744073709551615,"huge":1e300})";
    document_.Parse(text);
    ASSERT_FALSE(document_.HasParseError());
  }
  rapidjson::Value::ConstObject object() const { return document_.GetObject(); }

  rapidjson::Document document_;
};

TEST_F(JsonMember, IntAcceptsOnlyExactThirtyTwoBitIntegers) {
  // 3000000000 is above INT_MAX (2147483647), and 5.0 is parsed as a double, so both give 42. Of
  // the two "dup" members the first one wins.
  const std::pair<const char*, int> cases[] = {
      {"i", 5},     {"neg", -7},   {"big", 42}, {"nbig", 42}, {"whole", 42},
      {"str", 42},  {"nul", 42},   {"missing", 42}, {"dup", 1},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(json::GetMemberOr(object(), name, 42), expected) << name;
  }
}

TEST_F(JsonMember, DoubleAcceptsEveryNumber) {
  EXPECT_EQ(json::GetMemberOr(object(), "i", -1.0), 5.0);
  EXPECT_EQ(json::GetMemberOr(object(), "u64", -1.0), 18446744073709551615.0);
  EXPECT_EQ(json::GetMemberOr(object(), "str", -1.0), -1.0);
  EXPECT_EQ(json::GetMemberOr(object(), "nul", -1.0), -1.0);

  // An empty optional as fallback tells an absent member from a stored 0, which a plain number
  // could not.
  const std::optional<double> none;
  EXPECT_EQ(json::GetMemberOr(object(), "missing", none), std::nullopt);
  EXPECT_EQ(json::GetMemberOr(object(), "zero", none), std::optional(0.0));
}

TEST_F(JsonMember, TruncatedIntReadsAnyNumberTowardZero) {
  // The fraction is dropped, so -2.9 gives -2 and not -3. Numbers beyond the int range clamp to
  // the nearer limit.
  const std::pair<const char*, int> cases[] = {
      {"f", 2}, {"nf", -2}, {"i", 5}, {"huge", INT_MAX}, {"nbig", INT_MIN},
      {"str", 9},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(json::GetMemberOr(object(), name, json::TruncatedInt{9}).value,
              expected)
        << name;
  }
}

TEST_F(JsonMember, BoolAndStringsRequireTheirOwnKind) {
  EXPECT_TRUE(json::GetMemberOr(object(), "t", false));
  EXPECT_FALSE(json::GetMemberOr(object(), "strue", false));
  EXPECT_FALSE(json::GetMemberOr(object(), "one", false));

  EXPECT_EQ(json::GetMemberOr(object(), "str", std::string("d")), "abc");
  EXPECT_EQ(json::GetMemberOr(object(), "i", std::string("d")), "d");
  // The parsed value holds a NUL after "a", and the string read ends there.
  EXPECT_EQ(json::GetMemberOr(object(), "cut", std::string("d")), "a");

  const char* inside = json::GetMemberOr(object(), "str", "d");
  // This compares addresses, not characters: the pointer leads into document_ and is valid only
  // while that document keeps the value.
  EXPECT_EQ(inside, object()["str"].GetString());
  EXPECT_STREQ(json::GetMemberOr(object(), "zero", "d"), "d");
}

}  // namespace
