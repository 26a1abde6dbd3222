/*
 * Pins down the exact JSON text that the writer produces, from single numbers and strings up to
 * whole objects and ranges. The writing functions append to a string given by the caller, while an
 * object collects members and renders them when dumped. Most range and object checks run both
 * sequentially and in parallel, because the two must agree byte for byte and fail in the same way.
 */
#include <cstdlib>
#include <array>
#include <cmath>
#include <limits>
#include <list>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "client/utility/json.hpp"

namespace json = libsorn::client::utility::json;

namespace {

std::string DoubleText(double value) {
  std::string out;
  json::AppendDoubleText(out, value);
  return out;
}

std::string FloatText(float value) {
  std::string out;
  json::AppendFloatText(out, value);
  return out;
}

TEST(JsonNumberText, DoublesTakeTheShortestRoundTripForm) {
  // The table fixes where the notation changes: 1e20 is still written out in full but 1e21 takes
  // an exponent, and 1e-6 is written out but 1e-7 is not. Whole numbers keep a ".0" in the
  // written-out form, and negative zero loses its sign.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},
      {-0.0, "0.0"},
      {1.0, "1.0"},
      {100.0, "100.0"},
      {300.0, "300.0"},
      {1e20, "100000000000000000000.0"},
      {1e21, "1e21"},
      {123.456, "123.456"},
      {-2.5, "-2.5"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {1e-6, "0.000001"},
      {0.000123, "0.000123"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {-1.5e-300, "-1.5e-300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(DoubleText(value), text) << value;
  }
}

// Float text follows other rules than double text: -3 has no ".0", and the exponent has two
// digits, as in 1e-07.
TEST(JsonNumberText, FloatsTakeTheShortestTextThatReadsBack) {
  EXPECT_EQ(FloatText(0.5f), "0.5");
  EXPECT_EQ(FloatText(12.5f), "12.5");
  EXPECT_EQ(FloatText(0.1f), "0.1");
  EXPECT_EQ(FloatText(-3.0f), "-3");
  EXPECT_EQ(FloatText(1e-7f), "1e-07");
  // Reading back must give the identical float, also at the largest finite float and at 16777216
  // (2^24), above which floats no longer hold every integer.
  for (const float value : {0.1f, 1e-7f, 3.4028235e38f, 16777216.0f, 2e9f}) {
    EXPECT_EQ(std::strtof(FloatText(value).c_str(), nullptr), value);
  }
}

TEST(JsonNumberText, NonFiniteNumbersAreRefusedEverywhere) {
  const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()};
  for (double value : bad) {
    EXPECT_THROW(DoubleText(value), std::invalid_argument);
    EXPECT_THROW(FloatText(static_cast<float>(value)), std::invalid_argument);

    json::Object object;
    // Append has to accept the bad value, since a throw here would escape the test. The refusal is
    // due only when the object is dumped.
    object.Append("a", 1).Append("energy", value);
    EXPECT_THROW(object.Dump(false), std::invalid_argument);
    EXPECT_THROW(object.Dump(true), std::invalid_argument);

    std::vector<double> values(100, 1.0);
    // The bad value sits in the middle of the range, so the error must come out of the element
    // rendering with the parallel mode requested.
    values[57] = value;
    std::string out;
    EXPECT_THROW(json::Serialize(out, values, true), std::invalid_argument);
  }
}

TEST(JsonStringText, EscapesWhatJsonRequiresAndSurvivesParsing) {
  const std::string key = "a\"b\\c";
  const std::string value =
      std::string("line\nfeed\ttab\r\b\f ctl\x01\x1f end \xc3\xa9") + '\0' + "z";
  json::Object object;
  object.Append(key, value);
  const std::string text = object.Dump();
  EXPECT_EQ(text,
            "{\"a\\\"b\\\\c\":\"line\\nfeed\\ttab\\r\\b\\f ctl\\u0001\\u001F "
            "end \xc3\xa9\\u0000z\"}");

  rapidjson::Document document;
  document.Parse(text.data(), text.size());
  ASSERT_FALSE(document.HasParseError());
  const auto& member = *document.MemberBegin();
  // Building the strings with their lengths keeps what follows the embedded NUL; without them the
  // value would be cut before "z" and the comparison would fail.
  EXPECT_EQ(std::string(member.name.GetString(), member.name.GetStringLength()), key);
  EXPECT_EQ(std::string(member.value.GetString(), member.value.GetStringLength()),
            value);
}

TEST(JsonObject, WritesMembersInAppendOrderWithTheirValueTexts) {
  json::Object outputs;
  outputs.Append("num_outputs", 1);
  json::Object nested;
  nested.Append("x", true);

  json::Object body;
  // The text returned by a callable goes in as it is, without quotes, so it must already be JSON.
  // A repeated key does not replace the earlier member: "timeout" is written twice, first 1000 and
  // last -1.
  body.Append("timeout", 1000L)
      .Append("outputs", outputs)
      .Append("polynomial", [] { return std::string("[[0,1,-2.0],[1,1.5]]"); })
      .Append("flag", false)
      .Append("name", "PT")
      .Append("view", std::string_view("sv"))
      .Append("ids", std::vector<unsigned long>{3, 1})
      .Append("weights", std::vector<float>{0.5f})
      .Append("names", std::vector<std::vector<std::string>>{{"a", "b"}, {}})
      .Append("pair", std::array<unsigned int, 2>{4, 5})
      .Append("objects", std::vector<json::Object>{nested, json::Object()})
      .Append("timeout", -1);
  outputs.Append("late", 2);  // captured by copy: not in the body

  EXPECT_EQ(body.Dump(),
            "{\"timeout\":1000,\"outputs\":{\"num_outputs\":1},"
            "\"polynomial\":[[0,1,-2.0],[1,1.5]],\"flag\":false,\"name\":\"PT\","
            "\"view\":\"sv\",\"ids\":[3,1],\"weights\":[0.5],"
            "\"names\":[[\"a\",\"b\"],[]],\"pair\":[4,5],"
            "\"objects\":[{\"x\":true},{}],\"timeout\":-1}");
  EXPECT_EQ(body.Dump(true), body.Dump(false));
  EXPECT_EQ(json::Object().Dump(true), "{}");
}

TEST(JsonSerialize, LeavesOutEmptyElementTextsWithoutStraySeparators) {
  // An element whose text is empty takes its comma with it, so 1, 0, 2, 0 becomes [1,2] although
  // the last element is dropped. The prefix shows that earlier content of the output is kept.
  const std::vector<int> values{1, 0, 2, 0};
  auto text = [](int v) { return v == 0 ? std::string() : std::to_string(v); };
  for (bool parallel : {false, true}) {
    std::string out = "prefix";
    json::Serialize(out, values, text, parallel);
    EXPECT_EQ(out, "prefix[1,2]");
  }
  std::string empty;
  EXPECT_EQ(json::Serialize(empty, std::vector<int>{}, true), "[]");
}

// The chunked rendering must give the sequential text for every number of
// tasks, including more tasks than elements, chunks whose every element is
// left out, and ranges that can only be walked forward.
TEST(JsonSerialize, ChunkedTextIsIdenticalForEveryTaskCount) {
  // Drops 3, 10, 17 and so on. If 8 elements are spread evenly over 8 tasks, the chunk holding 3
  // gives no text at all and must not leave a comma behind.
  auto text = [](int v) { return v % 7 == 3 ? std::string() : std::to_string(v); };
  for (int n : {0, 1, 2, 3, 5, 8, 1000}) {
    std::vector<int> vector(n);
    for (int i = 0; i < n; ++i) vector[i] = i;
    const std::list<int> list(vector.begin(), vector.end());
    std::string sequential;
    // The sequential run is the reference for both containers, as the list holds the same numbers
    // as the vector.
    json::detail::AppendRun(sequential, vector.begin(), vector.size(), text);
    for (std::size_t tasks : {1, 2, 3, 4, 7, 8, 64}) {
      std::string from_vector, from_list;
      // Calling the chunked function directly sets the number of tasks, so the splits tested do
      // not depend on what Serialize would choose.
      json::detail::AppendChunked(from_vector, vector, text, tasks);
      json::detail::AppendChunked(from_list, list, text, tasks);
      EXPECT_EQ(from_vector, sequential) << "n=" << n << " tasks=" << tasks;
      EXPECT_EQ(from_list, sequential) << "n=" << n << " tasks=" << tasks;
    }
  }
}

TEST(JsonSerialize, ParallelDumpEqualsSequentialForLargeInputs) {
  json::Object object;
  std::map<std::string, double> terms;
  for (int i = 0; i < 1000; ++i) {
    const std::string number = std::to_string(i);
    // Members get distinct keys and mixed values, so a chunk put in the wrong place would change
    // the text.
    object.Append(std::string("k").append(number), i % 3 == 0);
    terms.emplace(std::string("t").append(number), i * 0.25 - 7);
  }
  EXPECT_EQ(object.Dump(true), object.Dump(false));

  // The key type must be const as in the map's own elements. With a plain std::string key the
  // reference would bind to a converted copy of each pair.
  auto term_text = [](const std::pair<const std::string, double>& term) {
    std::string out = "[";
    json::AppendStringText(out, term.first);
    out += ',';
    json::AppendDoubleText(out, term.second);
    return out + "]";
  };
  std::string parallel, sequential;
  json::Serialize(parallel, terms, term_text, true);
  json::Serialize(sequential, terms, term_text, false);
  EXPECT_EQ(parallel, sequential);
}

TEST(JsonSerialize, AnElementFailureReachesTheCaller) {
  std::vector<int> degrees(500, 2);
  // One bad element far from both ends makes the callback throw in the middle of the work.
  degrees[321] = 3;
  auto text = [](int degree) {
    if (degree > 2) throw std::out_of_range("Poly must be quadratic");
    return std::to_string(degree);
  };
  for (bool parallel : {false, true}) {
    std::string out;
    // Only std::out_of_range is caught, so an error of another type would escape and fail the
    // test. The message is compared as well, which shows that the exception arrives unchanged in
    // both modes.
    try {
      json::Serialize(out, degrees, text, parallel);
      ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& error) {
      EXPECT_STREQ(error.what(), "Poly must be quadratic");
    }
  }
}

}  // namespace
