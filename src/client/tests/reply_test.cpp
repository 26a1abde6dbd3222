#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/utility/reply.hpp"

namespace client = libsorn::client;

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

// Each maximal invalid sequence becomes one replacement character, as
// Python's decoder with errors="replace" does it.
TEST(ReplyText, InvalidUtf8IsReplacedSequenceBySequence) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"ok \xC3\xA9 \xF0\x9F\x98\x80", "ok \xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + kFffd + "b"},
      {"\xE2\x82", kFffd},
      {"\xE2\x82" "a", kFffd + "a"},
      {"\xF0\x9F\x98", kFffd},
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},  // an encoded surrogate
      {"\xC0\xAF", kFffd + kFffd},              // an overlong form
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // beyond U+10FFFF
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(client::ReplaceInvalidUtf8(in), out) << in;
}

struct Failure : std::runtime_error {
  Failure(const std::string& message, int code) : std::runtime_error(message), code(code) {}
  int code;
};

// Both readers, the copying one and the one in place, give the same view.
template <class Read>
void ExpectReadable(Read read) {
  // Deep enough to overflow any recursive parser's stack.
  const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
  EXPECT_TRUE(read(deep).IsArray());
  const auto& strings = read("{\"m\":\"a\\udc00b\\u00e9\",\"k\xFF\":[\"\xC3\"]}");
  // A lone surrogate escape reads as its three encoded bytes, each invalid.
  EXPECT_EQ(std::string(strings["m"].GetString()), "a" + kFffd + kFffd + kFffd + "b\xC3\xA9");
  EXPECT_EQ(std::string(strings.MemberBegin()[1].name.GetString()), "k" + kFffd);
  const std::string key = "k" + kFffd;
  EXPECT_EQ(std::string(strings[key.c_str()][0].GetString()), kFffd);
}

TEST(ReplyText, DeepAndInvalidTextIsRead) {
  ExpectReadable([](const std::string& body) {
    return client::ParseReplyOrThrow<Failure>(body, "bad: ", -1);
  });
  // The in-place reader's document refers into the reply it keeps.
  client::ParsedReply kept;
  ExpectReadable([&kept](const std::string& body) -> const rapidjson::Document& {
    kept = client::ParseReplyInPlaceOrThrow<Failure>(body, "bad: ", -1);
    return *kept;
  });
}

TEST(ReplyText, NotJsonIsTheCallersError) {
  for (const std::string body : {std::string("{\"a\":1"), std::string("{}\0{}", 5),
                                 std::string("[\0]", 3), std::string()}) {
    try {
      client::ParseReplyInPlaceOrThrow<Failure>(body, "bad: ", 7);
      ADD_FAILURE() << body;
    } catch (const Failure& failure) {
      EXPECT_EQ(std::string(failure.what()).rfind("bad: ", 0), 0u);
      EXPECT_GT(std::string(failure.what()).size(), 5u);
      EXPECT_EQ(failure.code, 7);
    }
    EXPECT_THROW(client::ParseReplyOrThrow<Failure>(body, "bad: ", 7), Failure);
  }
}

}  // namespace

namespace {

// What a row check reads of a document row: array or not, length, and the
// values when every one is the integer 0 or 1.
struct RowSummary {
  bool is_array = false;
  bool binary = false;
  std::size_t size = 0;
  std::vector<std::uint8_t> values;
  bool operator==(const RowSummary&) const = default;
};

RowSummary Summary(const rapidjson::Value& row) {
  RowSummary s;
  if (!row.IsArray()) return s;
  s.is_array = true;
  s.size = row.Size();
  s.binary = true;
  for (const auto& v : row.GetArray()) {
    if (!v.IsInt() || (v.GetInt() != 0 && v.GetInt() != 1)) s.binary = false;
    if (s.binary) s.values.push_back(static_cast<std::uint8_t>(v.GetInt()));
  }
  if (!s.binary) s.values.clear();
  return s;
}

RowSummary Summary(const client::BinaryRows::Row& row) {
  return {row.is_array, row.binary, row.size, {row.values.begin(), row.values.end()}};
}

// Equal, the members of the top level compared in order (the comparison
// of values looks members up by name, which duplicates defeat).
bool SameInOrder(const rapidjson::Value& a, const rapidjson::Value& b) {
  if (!a.IsObject() || !b.IsObject()) return a == b;
  if (a.MemberCount() != b.MemberCount()) return false;
  for (auto i = a.MemberBegin(), j = b.MemberBegin(); i != a.MemberEnd(); ++i, ++j) {
    if (i->name != j->name || i->value != j->value) return false;
  }
  return true;
}

// Rows read apart from the document must tell a row check exactly what the
// document's rows tell it, and leave the rest of the document as it was.
TEST(ReplyRows, RowsReadApartAgreeWithTheDocument) {
  const char* bodies[] = {
      R"({"spins":[[0,1,1],[1],[]],"e":[1.5]})",
      R"({"a":{"spins":[[1]]},"spins":[[1,0],[0,0]]})",  // only the top-level member
      R"({"spins":[[1,2],[1,-1],[1,1.0],[1,"1"],[1,true],[1,null],[-0,1],[1,3000000000]]})",
      R"({"spins":[[1,[0]],[1,{"spins":[1]}],5,"x",{"a":[1]},null,[[[]]],[0]]})",
      R"({"spins":[[1]],"spins":[[0,0]]})",    // the first of two is the one read
      R"({"spins":3,"spins":[[0,0]]})",        // the first is no array: none read
      R"({"sp\u0069ns":[[1,0]]})",             // the name as the document sees it
      R"([{"spins":[[1]]}])",
      R"({"spins":[]})",
      R"({"x":[[1]]})",
  };
  for (const char* body : bodies) {
    const rapidjson::Document whole = client::ParseReplyOrThrow<Failure>(body, "bad: ", -1);
    const client::ParsedReply apart =
        client::ParseReplyRowsOrThrow<Failure>(body, "spins", "bad: ", -1);
    const rapidjson::Value* member = nullptr;
    if (whole.IsObject()) {
      const auto it = whole.FindMember("spins");
      if (it != whole.MemberEnd() && it->value.IsArray()) member = &it->value;
    }
    ASSERT_EQ(apart.rows() != nullptr, member != nullptr) << body;
    rapidjson::Document expected;
    expected.CopyFrom(whole, expected.GetAllocator());
    if (member) {
      ASSERT_EQ(apart.rows()->size(), member->Size()) << body;
      for (rapidjson::SizeType k = 0; k < member->Size(); ++k) {
        EXPECT_TRUE(Summary((*member)[k]) == Summary((*apart.rows())[k])) << body << " row " << k;
      }
      expected.FindMember("spins")->value.SetArray();
    }
    EXPECT_TRUE(SameInOrder(*apart, expected)) << body;
  }
}

TEST(ReplyRows, ParseErrorsAreThoseOfTheDocument) {
  for (const std::string body : {std::string(R"({"spins":[[0],[1)"), std::string(R"({"spins":[[0,]]})"),
                                 std::string(R"({"spins":[[0]]} x)"), std::string("{\"spins\":[[0]]}\0", 16)}) {
    std::string whole, apart;
    try {
      client::ParseReplyOrThrow<Failure>(body, "", -1);
    } catch (const Failure& f) {
      whole = f.what();
    }
    try {
      client::ParseReplyRowsOrThrow<Failure>(body, "spins", "", -1);
    } catch (const Failure& f) {
      apart = f.what();
    }
    EXPECT_FALSE(whole.empty()) << body;
    EXPECT_EQ(apart, whole) << body;
  }
}

}  // namespace
