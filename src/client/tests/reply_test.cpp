#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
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
  if (!row.is_array) return {false, row.binary, row.size, {}};  // an object's values are its own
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

// Equal in every member and element, in order (the comparison of values
// looks members up by name, which duplicates defeat).
bool SameDeep(const rapidjson::Value& a, const rapidjson::Value& b) {
  if (a.IsObject() && b.IsObject()) {
    if (a.MemberCount() != b.MemberCount()) return false;
    for (auto i = a.MemberBegin(), j = b.MemberBegin(); i != a.MemberEnd(); ++i, ++j) {
      if (i->name != j->name || !SameDeep(i->value, j->value)) return false;
    }
    return true;
  }
  if (a.IsArray() && b.IsArray()) {
    if (a.Size() != b.Size()) return false;
    for (rapidjson::SizeType k = 0; k < a.Size(); ++k) {
      if (!SameDeep(a[k], b[k])) return false;
    }
    return true;
  }
  return a == b;
}

// Rows held by the elements of a list, as the further solutions of an answer
// hold theirs: the first row member of each element is read apart (an empty
// array or object stays in its place), everything else stays in the document.
TEST(ReplyRows, RowsOfElementsAgreeWithTheDocument) {
  const char* bodies[] = {
      R"({"others":[{"result":[0,1],"value":2},{"value":1,"result":[1,2]},{"result":3},)"
      R"({"x":[1]},4,[1,0],{"result":[1],"result":[0,0]},{"a":{"result":[1]}},)"
      R"({"result":{"0":1}},{"result":[[1],{"result":[0]}]}],"result":[1]})",
      R"({"result":[1],"others":[{"result":[1,1]}],"others":[{"result":[0]}]})",
      R"({"others":{"result":[1]}})",
      R"({"others":[]})",
      R"([{"others":[{"result":[1]}]}])",
  };
  for (const char* body : bodies) {
    const rapidjson::Document whole = client::ParseReplyOrThrow<Failure>(body, "bad: ", -1);
    const client::ParsedReply apart = client::ParseReplyRowsOrThrow<Failure>(
        body, client::RowsAt("others", "result"), "bad: ", -1);
    rapidjson::Document expected;
    expected.CopyFrom(whole, expected.GetAllocator());
    rapidjson::Value* list = nullptr;
    if (expected.IsObject()) {
      const auto it = expected.FindMember("others");
      if (it != expected.MemberEnd() && it->value.IsArray()) list = &it->value;
    }
    ASSERT_EQ(apart.rows() != nullptr, list != nullptr) << body;
    if (list) {
      ASSERT_EQ(apart.rows()->size(), list->Size()) << body;
      for (rapidjson::SizeType k = 0; k < list->Size(); ++k) {
        rapidjson::Value& element = (*list)[k];
        const client::BinaryRows::Row row = (*apart.rows())[k];
        rapidjson::Value* held = nullptr;
        if (element.IsObject()) {
          const auto it = element.FindMember("result");
          if (it != element.MemberEnd()) held = &it->value;
        }
        static const rapidjson::Value kNone;
        const rapidjson::Value& source = held ? static_cast<const rapidjson::Value&>(*held) : kNone;
        EXPECT_TRUE(Summary(source) == Summary(row))
            << body << " row " << k;
        EXPECT_EQ(row.is_object, held && held->IsObject()) << body << " row " << k;
        if (held && held->IsArray()) held->SetArray();
        if (held && held->IsObject()) held->SetObject();
      }
    }
    EXPECT_TRUE(SameDeep(*apart, expected)) << body;
  }
}

// Rows written as objects of named values keep each name's index and value
// up to the first member that no check accepts, which is kept with its name.
TEST(ReplyRows, NamedRowsKeepIndicesValuesAndTheFirstFault) {
  using Fault = client::BinaryRows::Fault;
  const client::ParsedReply reply = client::ParseReplyRowsOrThrow<Failure>(
      R"({"result":[{"energy":1,"spin":{"0":1,"2":0,"1":-5,"0":0}},)"
      R"({"spin":{"1":1,"x":1,"0":1}},{"spin":{"007":1}},{"spin":{"01":1,"2":1.0}},)"
      R"({"spin":{"1":true}},{"spin":{"1":2147483648}},{"spin":[1]},{"energy":2},)"
      R"({"spin":{"\u00ff":1}}]})",
      client::RowsAt("result", "spin", 3), "bad: ", -1);
  const client::BinaryRows& rows = *reply.rows();
  ASSERT_EQ(rows.size(), 9u);
  struct Expected {
    std::vector<std::uint32_t> indices;
    std::vector<std::uint8_t> values;
    std::optional<Fault::Kind> fault;
    std::string name;
  };
  const Expected expected[] = {
      {{0, 2, 1, 0}, {1, 0, 2, 0}, std::nullopt, ""},
      {{1}, {1}, Fault::kNotIndex, "x"},
      {{}, {}, Fault::kBeyond, "007"},
      {{1}, {1}, Fault::kNotInteger, "2"},
      {{}, {}, Fault::kNotInteger, "1"},
      {{}, {}, Fault::kNotInteger, "1"},
  };
  for (std::size_t k = 0; k < std::size(expected); ++k) {
    const client::BinaryRows::Row row = rows[k];
    ASSERT_TRUE(row.is_object) << k;
    EXPECT_EQ(std::vector<std::uint32_t>(row.indices.begin(), row.indices.end()),
              expected[k].indices) << k;
    EXPECT_EQ(std::vector<std::uint8_t>(row.values.begin(), row.values.end()), expected[k].values)
        << k;
    ASSERT_EQ(row.fault != nullptr, expected[k].fault.has_value()) << k;
    if (row.fault) {
      EXPECT_EQ(row.fault->kind, *expected[k].fault) << k;
      EXPECT_EQ(row.fault->name, expected[k].name) << k;
    }
  }
  EXPECT_TRUE(rows[6].is_array && rows[6].binary && rows[6].size == 1);
  EXPECT_FALSE(rows[7].is_array || rows[7].is_object);
  EXPECT_EQ(rows[8].fault->name, "\xC3\xBF");
  // The rest of each element stays in the document, its row emptied.
  const rapidjson::Value& first = (*reply)["result"][0];
  EXPECT_EQ(first["energy"].GetInt(), 1);
  EXPECT_TRUE(first["spin"].IsObject() && first["spin"].MemberCount() == 0);
}

}  // namespace

namespace {

// Both readers, given the same member list, build the same document: the
// one expected of the whole reply with the members the list leaves out
// removed.
TEST(ReplyMembers, OnlyTheMembersListedAreBuilt) {
  const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
  const struct {
    std::string body;
    const char* list;
    std::string expected;
  } cases[] = {
      {R"({"a":1,"b":[1,2,{"a":3}],"c":{"x":1,"y":[2]},"d":"t"})", "a,c(y)",
       R"({"a":1,"c":{"y":[2]}})"},
      // The list of a member applies to the object elements of its array.
      {R"({"r":[{"x":1,"y":2},[{"x":1,"y":2}],3,{"y":{"x":1}}],"x":0})", "r(x)",
       R"({"r":[{"x":1},[{"x":1,"y":2}],3,{}]})"},
      {R"({"a":{"b":1,"c":2},"a":5})", "a()", R"({"a":{},"a":5})"},
      {R"({"a":{"b":{"c":1,"d":2}}})", "a", R"({"a":{"b":{"c":1,"d":2}}})"},
      {R"({"a":{"b":{"c":1,"d":2},"e":3}})", "a(b(d))", R"({"a":{"b":{"d":2}}})"},
      {R"({"a":1,"a":2,"b":3})", "a", R"({"a":1,"a":2})"},
      {R"([{"a":1,"b":2}])", "a", R"([{"a":1,"b":2}])"},  // no object: read whole
      {R"({"b":)" + deep + R"(,"a":[1]})", "a", R"({"a":[1]})"},  // passed over, not recursed
      {"{\"b\":\"\xFF\",\"a\":\"\xFF\"}", "a", "{\"a\":\"\xEF\xBF\xBD\"}"},
      {"7", "a", "7"},
  };
  for (const auto& c : cases) {
    const client::ReplyMembers members(c.list);
    const rapidjson::Document expected = client::ParseReplyOrThrow<Failure>(c.expected, "", -1);
    const rapidjson::Document copied = client::ParseReplyOrThrow<Failure>(c.body, members, "", -1);
    const client::ParsedReply in_place =
        client::ParseReplyRowsOrThrow<Failure>(c.body, client::RowsAt(), members, "", -1);
    EXPECT_TRUE(SameDeep(copied, expected)) << c.list << " " << c.body.substr(0, 80);
    EXPECT_TRUE(SameDeep(*in_place, expected)) << c.list << " " << c.body.substr(0, 80);
    EXPECT_EQ(in_place.numbers(), nullptr);
  }
}

// The array marked as numbers is read apart, the first of its name in its
// place, beside rows read apart and members passed over.
TEST(ReplyMembers, NumbersAreReadApart) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* body;
    const char* list;
    std::optional<std::vector<double>> numbers;
    const char* document;
  } cases[] = {
      {R"({"e":[1,-2.5,"x",null,true,[1],{"a":[2]},3000000000,-9007199254740993,1e300],"k":1})",
       "e#,k",
       std::vector<double>{1, -2.5, nan, nan, nan, nan, nan, 3e9, -9007199254740992.0, 1e300},
       R"({"e":[],"k":1})"},
      {R"({"e":5,"e":[1]})", "e#", std::nullopt, R"({"e":5,"e":[1]})"},
      {R"({"e":[],"e":[1]})", "e#", std::vector<double>{}, R"({"e":[],"e":[1]})"},
      {R"({"r":{"x":[1],"e":[2]}})", "r(e#)", std::vector<double>{2}, R"({"r":{"e":[]}})"},
      {R"({"x":{"e":[1]},"e":{"e":[3]}})", "e#(e),x", std::nullopt,
       R"({"x":{"e":[1]},"e":{"e":[3]}})"},
      {R"({"x":[1]})", "e#", std::nullopt, R"({})"},
  };
  for (const auto& c : cases) {
    const client::ParsedReply reply = client::ParseReplyRowsOrThrow<Failure>(
        c.body, client::RowsAt(), client::ReplyMembers(c.list), "", -1);
    ASSERT_EQ(reply.numbers() != nullptr, c.numbers.has_value()) << c.body;
    if (c.numbers) {
      ASSERT_EQ(reply.numbers()->size(), c.numbers->size()) << c.body;
      for (std::size_t k = 0; k < c.numbers->size(); ++k) {
        const double got = (*reply.numbers())[k], want = (*c.numbers)[k];
        EXPECT_TRUE(got == want || (std::isnan(got) && std::isnan(want))) << c.body << " " << k;
      }
    }
    const rapidjson::Document expected = client::ParseReplyOrThrow<Failure>(c.document, "", -1);
    EXPECT_TRUE(SameDeep(*reply, expected)) << c.body;
  }
  const client::ParsedReply both = client::ParseReplyRowsOrThrow<Failure>(
      R"({"junk":[[0,1]],"spins":[[0,1],[1]],"energies":[1.5,-2],"junk":{"spins":[[1]]}})",
      "spins", client::ReplyMembers("spins,energies#"), "", -1);
  ASSERT_NE(both.rows(), nullptr);
  EXPECT_EQ(both.rows()->size(), 2u);
  EXPECT_EQ(*both.numbers(), (std::vector<double>{1.5, -2}));
  EXPECT_TRUE(SameDeep(*both, client::ParseReplyOrThrow<Failure>(
                                  R"({"spins":[],"energies":[]})", "", -1)));
}

// Rows of spin records are read apart as what a check of a record asks.
TEST(ReplyMembers, SpinRecordsAreReadApart) {
  using Record = client::SpinRecords::Record;
  const client::ParsedReply reply = client::ParseReplyRowsOrThrow<Failure>(
      R"({"r":{"s":[[[0,1,-1],[511,2,1,9],[1,2],5,[3,4,2]],7,[],)"
      R"([[-1,70000,1],[1.0,2,1.0],[[1],{"a":[1]},-1],{"x":[[0,0,1]]},"s"],{"s":[[0,0,1]]}],)"
      R"("e":[1,2]},"s":[[[0,0,1]]]})",
      client::RowsAt(), client::ReplyMembers("r(s@,e#),s"), "", -1);
  const client::SpinRecords& rows = *reply.spin_records();
  ASSERT_EQ(rows.size(), 5u);
  const auto records = [&rows](std::size_t k) {
    std::vector<std::vector<int>> out;
    for (const Record& r : rows[k].records) out.push_back({r.row, r.column, r.spin, r.items});
    return out;
  };
  constexpr int kNo = client::SpinRecords::kNoCoordinate;
  EXPECT_TRUE(rows[0].is_array);
  EXPECT_EQ(records(0), (std::vector<std::vector<int>>{
                            {0, 1, -1, 3}, {511, 2, 1, 3}, {1, 2, 0, 2}, {3, 4, 0, 3}}));
  EXPECT_FALSE(rows[1].is_array);
  EXPECT_TRUE(rows[2].is_array && rows[2].records.empty());
  EXPECT_EQ(records(3), (std::vector<std::vector<int>>{
                            {kNo, kNo, 1, 3}, {kNo, 2, 0, 3}, {kNo, kNo, -1, 3}}));
  EXPECT_FALSE(rows[4].is_array);
  EXPECT_EQ(*reply.numbers(), (std::vector<double>{1, 2}));
  EXPECT_TRUE(SameDeep(*reply, client::ParseReplyOrThrow<Failure>(
                                   R"({"r":{"s":[],"e":[]},"s":[[[0,0,1]]]})", "", -1)));
  // Where the member is no array, nothing is read apart.
  EXPECT_EQ(client::ParseReplyRowsOrThrow<Failure>(R"({"s":{"s":[]}})", client::RowsAt(),
                                                   client::ReplyMembers("s@"), "", -1)
                .spin_records(),
            nullptr);
}

TEST(ReplyMembers, AListThatIsNotWellFormedIsRefused) {
  for (const char* list :
       {"a,", ",a", "a,,b", "a((b))", "a(b", "a)", "a#b", "a##", "a#@", "(a)", "a(b,)"}) {
    EXPECT_THROW(client::ReplyMembers{list}, std::logic_error) << list;
  }
  EXPECT_TRUE(client::ReplyMembers("").all());
  EXPECT_FALSE(client::ReplyMembers("a(b(c#),d@),e#(f)").all());
}

}  // namespace
