// The ABS client's reading of the upload answer and of the result page, and
// the problem text it writes.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "client/abs/abs_client.hpp"

namespace libsorn::client {
namespace {

TEST(ABSResultPath, FirstWholeLineOfTheCallCounts) {
  EXPECT_EQ(ABSClient::FindResultPath("x\n  xmlhttp.open(\"GET\", \"../result/x1.txt\");\n"),
            "/result/x1.txt");
  EXPECT_EQ(ABSClient::FindResultPath("xmlhttp.open(\"GET\", \"../result/a.txt\");\n"
                                      "xmlhttp.open(\"GET\", \"../result/b.txt\");"),
            "/result/a.txt");
  for (const char* body : {"xmlhttp.open(\"GET\",  \"../result/x1.txt\");",
                           "xmlhttp.open(\"GET\", \"../result/x1.txt\");\r",
                           "xmlhttp.open(\"GET\", \"../result/x-1.txt\");", ""}) {
    EXPECT_THROW(ABSClient::FindResultPath(body), std::invalid_argument) << body;
  }
}

TEST(ABSResultPage, FinishedFailedOrRunning) {
  EXPECT_TRUE(ABSClient::IsTerminated("[ABS QUBO Solver Terminated]\nmore"));
  EXPECT_FALSE(ABSClient::IsTerminated("[ABS QUBO Solver Terminated]\r\n"));
  EXPECT_FALSE(ABSClient::IsTerminated(""));
  EXPECT_FALSE(ABSClient::IsTerminated("FILE ERROR\n"));
  try {
    ABSClient::IsTerminated("FILE ERROR: disk\nrest");
    FAIL();
  } catch (const ABSError& e) {
    EXPECT_STREQ(e.what(), "FILE ERROR: disk");
    EXPECT_EQ(e.code(), -1);
  }
}

// The pages come from the service: lines of any length are read in one pass
// (a regular expression would recurse per character and exhaust the stack).
TEST(ABSResultPage, LongLinesAreReadWithoutRecursion) {
  const std::string name(60000, 'a'), spaces(60000, ' ');
  EXPECT_EQ(ABSClient::FindResultPath(spaces + "xmlhttp.open(\"GET\", \"../result/" + name +
                                      ".txt\");"),
            "/result/" + name + ".txt");
  EXPECT_THROW(ABSClient::FindResultPath(spaces + "xmlhttp.open(\"GET\", \"../result/" + name),
               std::invalid_argument);
  EXPECT_THROW(ABSClient::IsTerminated("FILE ERROR" + name), ABSError);
  EXPECT_FALSE(ABSClient::IsTerminated(name + "\n"));
  const std::string digits(60000, '1');
  const std::string page = "[ABS QUBO Solver Terminated]\n" + name +
                           "\nRunTime: Actual=1." + digits + "s Specified=10s\nResult: Energy=-" +
                           std::string(60000, '0') + "30/" + digits +
                           " TimeToSolution=0.25s \n---Final Solution---\n0110";
  const auto result = ABSClient::ParseResult(page, 0.0, 1.0, 4);
  EXPECT_EQ(result.solutions[0].energy, -30.0);
  EXPECT_NEAR(result.timing.actual_time, 1.11111, 1e-5);
}

std::string Page(const std::string& result_line, const std::string& markers,
                 const std::string& tail) {
  return "[ABS QUBO Solver Terminated]\nRunTime: Actual=1.5s Specified=10s\n" + result_line +
         "\n" + markers + tail;
}

const std::string kResult = "Result: Energy=-30 TimeToSolution=0.25s ";

struct PageCase {
  const char* name;
  std::string page;
  bool row, column;
};

class ABSPage : public testing::TestWithParam<PageCase> {};

TEST_P(ABSPage, Reads) {
  const PageCase& c = GetParam();
  const auto result = ABSClient::ParseResult(c.page, 5.0, 1.0, 4);
  EXPECT_EQ(result.timing.actual_time, 1.5);
  EXPECT_EQ(result.timing.specified_time, 10.0);
  EXPECT_EQ(result.timing.time_to_solution, 0.25);
  EXPECT_EQ(result.one_hot_row, c.row);
  EXPECT_EQ(result.one_hot_column, c.column);
  ASSERT_EQ(result.solutions.size(), 1u);
  EXPECT_EQ(result.solutions[0].values, (std::vector<int>{0, 1, 1, 0}));
  EXPECT_EQ(result.solutions[0].energy, -25.0);
  EXPECT_EQ(result.solutions[0].frequency, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ABSPage,
    testing::Values(
        PageCase{"Row", Page(kResult, "---One-Hot(Row-by-Row)---\n", "---Final Solution---\n0110"),
                 true, false},
        PageCase{"SecondEnergy",
                 Page("Result: Energy=-30/-28 TimeToSolution=0.25s ", "",
                      "---Final Solution---\n0110\n"),
                 false, false},
        PageCase{"Column",
                 Page(kResult, "---One-Hot(Column-by-Column)---\n", "---Final Solution---\n0110"),
                 false, true},
        PageCase{"Both",
                 Page(kResult, "---One-Hot(Row-by-Row)---\n---One-Hot(Column-by-Column)---\n",
                      "---Final Solution---\n0110\nignored"),
                 true, true},
        PageCase{"MarkersTooEarly",
                 "---One-Hot(Row-by-Row)---\nRunTime: Actual=1.5s Specified=10s\n" + kResult +
                     "\n---Final Solution---\n0110",
                 false, false}),
    [](const testing::TestParamInfo<PageCase>& info) { return info.param.name; });

struct BadPage {
  const char* name;
  std::string page;
  const char* message;
};

class ABSBadPage : public testing::TestWithParam<BadPage> {};

TEST_P(ABSBadPage, Refused) {
  const BadPage& c = GetParam();
  try {
    ABSClient::ParseResult(c.page, 0.0, 1.0, 4);
    FAIL() << "accepted";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ABSBadPage,
    testing::Values(
        BadPage{"NoRunTime", "[ABS QUBO Solver Terminated]\n" + kResult + "\n",
                "no runtime information in file"},
        BadPage{"NoTrailingBlank",
                Page("Result: Energy=-30 TimeToSolution=0.25s", "", "---Final Solution---\n0110"),
                "no result information in file"},
        BadPage{"NoFinalMarker", Page(kResult, "", "0110\n"), "no spins information in file"},
        BadPage{"NothingAfterMarker", Page(kResult, "", "---Final Solution---\n"),
                "no spins information in file"},
        BadPage{"OtherCharacter", Page(kResult, "", "---Final Solution---\n01x0"),
                "invalid spins information in file"},
        BadPage{"ShortLine", Page(kResult, "", "---Final Solution---\n011"),
                "Invalid response: solution 0 has 3 values for 4 variables"},
        BadPage{"EmptyLine", Page(kResult, "", "---Final Solution---\n\n"),
                "Invalid response: solution 0 has 0 values for 4 variables"},
        BadPage{"NotANumber", Page("Result: Energy=- TimeToSolution=0.25s ", "",
                                   "---Final Solution---\n0110"),
                "Invalid response: the page's Energy \"-\" is not a number"},
        BadPage{"BeyondDouble", Page("Result: Energy=-" + std::string(400, '9') +
                                         " TimeToSolution=0.25s ",
                                     "", "---Final Solution---\n0110"),
                "Invalid response: the page's Energy -99999999999999999999999...(401 bytes) is "
                "beyond the range of a double"}),
    [](const testing::TestParamInfo<BadPage>& info) { return info.param.name; });

TEST(ABSProblemText, WordSizeScaleAndClamp) {
  ABSClient client;
  QuboMatrix<std::int32_t> small(33);
  small(0, 0) = 32767;
  auto text = client.MakeProblemText(small);
  EXPECT_EQ(text.text.substr(0, 6), "33,16\n");
  EXPECT_EQ(text.precision, 32);
  EXPECT_EQ(text.num_variables, 33u);
  small(0, 1) = -32768;
  EXPECT_EQ(client.MakeProblemText(small).text.substr(0, 6), "33,32\n");

  // A set word size below what the cells need: the values are clamped.
  client.parameters.set_word_size(16);
  small(0, 1) = -40000;
  EXPECT_EQ(client.MakeProblemText(small).text.substr(0, 19), "33,16\n32767,-32768,");

  ABSClient real;
  real.parameters.set_word_size(16);
  QuboMatrix<double> m(2);
  m(0, 0) = 4.0;
  EXPECT_EQ(real.MakeProblemText(m).scale_factor, 8191.0);
  m(0, 0) = 40000.0;
  EXPECT_DOUBLE_EQ(real.MakeProblemText(m).scale_factor, 32767.0 / 40000.0);

  ABSClient unscaled;
  unscaled.parameters.set_scale(false);
  QuboMatrix<double> cut(1);
  cut(0, 0) = 1.9;
  const auto cut_text = unscaled.MakeProblemText(cut);
  EXPECT_EQ(cut_text.text.substr(0, 8), "32,16\n1,");
  cut(0, 0) = 32767.5;
  EXPECT_EQ(unscaled.MakeProblemText(cut).text.substr(0, 6), "32,32\n");
}

}  // namespace
}  // namespace libsorn::client
