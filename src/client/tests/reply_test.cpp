#include <stdexcept>
#include <string>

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
