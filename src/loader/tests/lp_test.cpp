#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <tao/pegtl/parse_error.hpp>

#include "core/blocking.hpp"
#include "core/encoding.hpp"
#include "loader/model_files.hpp"
#include "loader/term_order.hpp"
#include "loader/tests/test_files.hpp"

namespace libsorn::loader {
namespace {

using testing::ReadFile;
using testing::TempPath;
using testing::WriteFile;

LoadedModel Parse(const std::string& text,
                  InequalityFormulation f = InequalityFormulation::Default) {
  return lpparser::ParseLpText(text, "m.lp", f, 0);
}

// The error text of a failing parse ("" when it parses).
std::string ParseError(const std::string& text) {
  ::testing::internal::CaptureStderr();
  std::string message;
  try {
    Parse(text);
  } catch (const std::exception& e) {
    message = e.what();
  }
  ::testing::internal::GetCapturedStderr();
  return message;
}

// ---- grammar -------------------------------------------------------------------

struct GrammarCase {
  const char* text;
  const char* error;  // "" when accepted
};

class LpGrammarTest : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(LpGrammarTest, AcceptsOrReportsPosition) {
  EXPECT_EQ(ParseError(GetParam().text), GetParam().error) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LpGrammarTest,
    ::testing::Values(
        GrammarCase{"min\n0\nst\nbin\nend\n", ""},
        GrammarCase{"min\n0\nst\nbin\nend", "m.lp:5:4: parse error"},
        GrammarCase{"min\n0\nst\ngen\nend", ""},
        GrammarCase{"", "m.lp:1:1: parse error"},
        GrammarCase{"  \\ only a comment\n", "m.lp:2:1: parse error"},
        GrammarCase{" min\n0\nst\nbin\nend\n", "m.lp:1:2: parse error"},
        GrammarCase{"minimise\n0\nst\nbin\nend\n", "m.lp:1:4: parse error"},
        GrammarCase{"MAXIMUM\n x + y\nSUCH THAT\nBINARIES\nx y\nEND\n", ""},
        GrammarCase{"min\n x+y\nst\nbin\nx y\nend\n", "m.lp:2:3: parse error"},
        GrammarCase{"min\n 3x\nst\nbin\nend\n", "m.lp:2:3: parse error"},
        // A sign directly before a number, as other writers put it.
        GrammarCase{"min\n -3 x +2 y -.5 z + 4\nst\n c: +1 x -1 y >= -1\nbin\nx y z\nend\n", ""},
        GrammarCase{"min\n obj: -1 x + [ +2 x * x -1 x * y ]/2 +4\nst\nbin\n x\n y\nend\n", ""},
        GrammarCase{"min\n obj: \nst\n c: x <= 1\nbin\nx\nend\n", ""},
        GrammarCase{"min\n obj: -x\nst\nbin\nx\nend\n", "m.lp:2:7: parse error"},
        GrammarCase{"min\n\nst\nbin\nend\n", "m.lp:3:1: parse error"},
        // Still no sign directly before a name, nor a number directly before one.
        GrammarCase{"min\n x -y\nst\nbin\nx y\nend\n", "m.lp:2:4: parse error"},
        GrammarCase{"min\n -x\nst\nbin\nx\nend\n", "m.lp:2:2: parse error"},
        GrammarCase{"min\n -3x\nst\nbin\nx\nend\n", "m.lp:2:4: parse error"},
        GrammarCase{"min\n x\nst\n c: x -+1 >= 0\nbin\nx\nend\n", "m.lp:4:2: parse error"},
        GrammarCase{"min\n - 3 x\nst\nbin\nx\nend\n", ""},
        GrammarCase{"min\n [ x ^ 2 ]/2\nst\nbin\nx\nend\n", ""},
        GrammarCase{"min\n [x ^ 2] / 2\nst\nbin\nx\nend\n", "m.lp:2:2: parse error"},
        GrammarCase{"min\n [ x ^ 2 ] / 4\nst\nbin\nx\nend\n", "m.lp:2:2: parse error"},
        GrammarCase{"min\n obj: x\nst\n c: x + y<= 1\nbin\nx y\nend\n", "m.lp:4:2: parse error"},
        GrammarCase{"min\n x\nst\n x <= 1 x >= 0\nbin\nx\nend\n", "m.lp:4:9: parse error"},
        GrammarCase{"min\n x\nst x <= 1\nbin\nx\nend\n", "m.lp:3:4: parse error"},
        GrammarCase{"min\n x\nst\n x <=\n  -1e0\nbounds\nbin\nx\nend\n",
                    "second argument must NOT be less than expected minimum value"},
        // Bound lines that leave a binary variable both values.
        GrammarCase{"min\n x\nst\nbounds\n x <= 1\n 0 <= y <= 1\n -1 <= x\n 1 >= y\n y >= -0\n"
                    "bin\nx y\nend\n",
                    ""},
        GrammarCase{"min\n x\nst\nbounds\n x free\nbin\nx\nend\n", "m.lp:5:2: parse error"},
        GrammarCase{"min\n x\nst\nbounds\n x <= 1 x >= 0\nbin\nx\nend\n", "m.lp:5:9: parse error"},
        GrammarCase{"min\n x\nst\nbounds\n x <= 0\nbin\nx\nend\n",
                    "m.lp:5:2: bound leaves the binary variable x only one value or none"},
        GrammarCase{"min\n x\nst\nbounds\n 0.5 <= x <= 1\nbin\nx\nend\n",
                    "m.lp:5:2: bound leaves the binary variable x only one value or none"},
        GrammarCase{"min\n x\nst\nbounds\n x = 1\nbin\nx\nend\n",
                    "m.lp:5:2: bound leaves the binary variable x only one value or none"},
        GrammarCase{"min\n x\nst\nsemi-continuous\nbin\nx\nend \\ trailing comment\n", ""},
        GrammarCase{"min\n x\nst\nbin\nx\nendx\n", "m.lp:7:1: parse error"},
        GrammarCase{"min\r\n x\r\nst\r\n x <= 1\r\nbin\r\nx\r\nend\r\n", ""},
        GrammarCase{"min\r x\rst\rbin\rx\rend\r", "m.lp:1:8: parse error"}));

TEST(LpReaderTest, ParseErrorWritesLineAndCaret) {
  ::testing::internal::CaptureStderr();
  // Two constraints on one line: the second is where the sections must start.
  EXPECT_THROW(Parse("min\n x\nst\n    x <= 1 x\nbin\nx\nend\n"), tao::pegtl::parse_error);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "m.lp:4:12: parse error\n    x <= 1 x\n           ^\n");
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(Parse(""), tao::pegtl::parse_error);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "m.lp:1:1: parse error\n\n^\n");
}

TEST(LpReaderTest, MissingFileNamesThePathAndWritesNothing) {
  ::testing::internal::CaptureStderr();
  try {
    lpparser::ReadLpFile("/nonexistent/m.lp", InequalityFormulation::Default, 0);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/m.lp"), std::string::npos);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A file is parsed as its bytes arrive, and the pages of what the parse has
// passed go back; a rule that fails far ahead of where it started (a row
// that meets a section after a long run of blank lines, a long row or
// bracket that turns out to be no row) moves the parse back over them. The
// file must give what its text gives in memory: the same model, or the same
// error at the same place with the same line echoed.
std::string Outcome(const std::function<LoadedModel()>& load) {
  ::testing::internal::CaptureStderr();
  std::string outcome;
  try {
    auto [m, names] = load();
    outcome = ToString(*m.input_poly);
    for (const auto& [c, w] : m.constraints) outcome += "\n" + c.label + ": " + ToString(*c.penalty);
    std::vector<std::pair<std::string, unsigned>> sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end());
    for (const auto& [name, index] : sorted) outcome += "\n" + name + "=" + std::to_string(index);
  } catch (const std::exception& e) {
    outcome = std::string("error: ") + e.what();
  }
  return outcome + "\nstderr: " + ::testing::internal::GetCapturedStderr();
}

TEST(LpFileTest, FileParsesAsItsTextInMemory) {
  const auto repeat = [](const std::string& piece, std::size_t bytes) {
    std::string run;
    while (run.size() < bytes) run += piece;
    return run;
  };
  const auto row = [](std::size_t terms, const std::string& end) {
    std::string text = " c2: x0";
    for (std::size_t i = 1; i < terms; ++i) text += " + x" + std::to_string(i % 5000);
    return text + end;
  };
  const auto bracket = [](std::size_t terms) {
    std::string text = " obj: x0 + [ x0 * x1";
    for (std::size_t i = 1; i < terms; ++i) text += " + 2 x" + std::to_string(i % 900) + " * x1";
    return text;
  };
  const std::string head = "min\n obj: x0 + x1\nsubject to\n c1: x0 + x1 <= 1\n";
  const std::string tail = "binary\n x0 x1\nend\n";
  std::vector<std::string> texts;
  for (const std::size_t size : {std::size_t{1} << 20, std::size_t{3} << 20}) {
    for (const std::string piece : {"\n", "\\ a comment\n", "\r\n", "  \t\n"}) {
      const std::string run = repeat(piece, size);
      // after the objective, after "subject to" with no row, between rows,
      // after the last row, inside a row, after an empty bounds header,
      // between bounds, after the last bound, after the binaries
      texts.push_back("min\n obj: x0 + x1\n" + run + "subject to\n c1: x0 + x1 <= 1\n" + tail);
      texts.push_back("min\n obj: x0 + x1\nsubject to\n" + run + tail);
      texts.push_back(head + run + " c2: x0 - x1 >= 0\n" + tail);
      texts.push_back(head + run + tail);
      texts.push_back("min\n obj: x0 + x1\nsubject to\n c1: x0 +\n" + run + " x1 <= 1\n" + tail);
      texts.push_back(head + "bounds\n" + run + tail);
      texts.push_back(head + "bounds\n x0 <= 1\n" + run + " x1 <= 1\n" + tail);
      texts.push_back(head + "bounds\n x0 <= 1\n" + run + tail);
      texts.push_back(head + tail.substr(0, tail.size() - 4) + run + "end\n");
      // and errors after it: of the grammar, and of the contents, which are
      // named by the lines counted past the pages given back
      texts.push_back(head + run + "bonds\n" + tail);
      texts.push_back(head + run + "bounds\n x0 <= 0\n" + tail);
      texts.push_back(head + run + " c3: x0 <= 1e999\n" + tail);
    }
    // rows and brackets that fail at their end, far from where they began
    const std::size_t terms = size / 6;
    texts.push_back(head + row(terms, " +\n") + tail);
    texts.push_back(head + row(terms, " <=\n") + tail);
    texts.push_back(head + row(terms, " <= 1e999\n") + tail);
    texts.push_back(head + row(terms, " + 1e999 x1 <= 1\n") + tail);
    texts.push_back("min\n" + bracket(terms / 2) + " ]\nsubject to\n" + tail);
    texts.push_back("min\n" + bracket(terms / 2) + " ] / 2\nsubject to\n" + tail);
    texts.push_back("min\n" + bracket(terms / 2) + " ] / 2 x\nsubject to\n" + tail);
    texts.push_back("min\n" + bracket(terms / 2) + " ] / 2\nsubject to\n c2: [" + bracket(terms / 2).substr(10) +
                    " <= 1\n" + tail);
    texts.push_back("min\n obj:" + row(terms, "\n").substr(4) + " x1 x2\nsubject to\n" + tail);
  }
  const std::string path = TempPath("alike.lp");
  for (const std::string& text : texts) {
    WriteFile(path, text);
    const std::string in_memory = Outcome([&] { return lpparser::ParseLpText(text, path, InequalityFormulation::Default, 0); });
    const std::string from_file = Outcome([&] { return lpparser::ReadLpFile(path, InequalityFormulation::Default, 0); });
    EXPECT_EQ(from_file, in_memory) << text.substr(0, 200);
  }
}

// Bytes the parse moves back to are read again from the file; a file that
// has lost them meanwhile is an error, not a parse of zeros.
TEST(LpFileTest, FileThatShrinksBeforeItsBytesAreReadAgainIsAnError) {
  const std::string path = TempPath("shrinks.lp");
  WriteFile(path, "min\n obj: x0 + x1\nsubject to\n c1: x0 + x1 <= 1\n" + std::string(3 << 20, '\n') +
                      "binary\n x0 x1\nend\n");
  // Every read of the file goes through the wrapper of blocking waits: the
  // last one reads the run again, once the row after it has failed.
  int calls = 0;
  utility::SetBlockingWrapper([&](const std::function<void()>& wait) {
    ++calls;
    wait();
  });
  EXPECT_NO_THROW(lpparser::ReadLpFile(path, InequalityFormulation::Default, 0));
  const int last = calls;
  calls = 0;
  utility::SetBlockingWrapper([&](const std::function<void()>& wait) {
    if (++calls == last) std::filesystem::resize_file(path, 100);
    wait();
  });
  try {
    lpparser::ReadLpFile(path, InequalityFormulation::Default, 0);
    ADD_FAILURE() << "loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "the file " + path + " became shorter while it was read");
  }
  utility::SetBlockingWrapper(nullptr);
}

// ---- reader semantics -----------------------------------------------------------------

BinaryPoly P(std::initializer_list<BinaryPoly::Term> terms) { return BinaryPoly(terms); }

TEST(LpReaderTest, ObjectiveSenseHalvingAndNumbering) {
  auto [m, names] = Parse("Minimize\n 3 x + 2 y - 4\nSubject To\nBinaries\nx y\nEnd\n");
  EXPECT_EQ(names, (LpNameMap{{"x", 0}, {"y", 1}}));
  EXPECT_EQ(*m.input_poly, P({{Binary{0}, 3.0}, {Binary{1}, 2.0}, {Binary{}, -4.0}}));

  auto [mx, names2] = Parse("maximize\n 3 x + 2 y - 4\nst\nbin\nx y\nend\n");
  EXPECT_EQ(*mx.input_poly, P({{Binary{0}, -3.0}, {Binary{1}, -2.0}, {Binary{}, 4.0}}));

  // Halved bracket, x^2 == x, y*x == x*y, 0 z still numbered; X and x differ;
  // a constraint-only variable comes after the objective's.
  auto [mq, nq] = Parse(
      "min\n [ 4 x ^ 2 + 2 x * y + 2 y * x ] / 2 + 0 z - X\nst\n c: [ 4 w ^ 2 ] + x >= 1\n"
      "bin\nw x y z X unused\nend\n");
  EXPECT_EQ(nq, (LpNameMap{{"x", 0}, {"y", 1}, {"z", 2}, {"X", 3}, {"w", 4}}));
  EXPECT_EQ(*mq.input_poly, P({{Binary{0}, 2.0}, {Binary{0, 1}, 2.0}, {Binary{3}, -1.0}}));
  EXPECT_EQ(mq.constraints.at(0).first.poly, P({{Binary{4}, 4.0}, {Binary{0}, 1.0}}));
}

TEST(LpReaderTest, ConstraintsRelationsLabelsAndBounds) {
  auto [m, names] = Parse(
      "min\n x\nst\n c1: x + y + z < 2\n x + y + z > 1\n c: x + y + z >= + 1\n"
      " c: x - y = - 1\nbin\nx y z\nend\n");
  ASSERT_EQ(m.constraints.size(), 4u);
  const auto& c0 = m.constraints[0].first;
  EXPECT_EQ(c0.label, "c1");
  EXPECT_EQ(c0.condition->kind, ConditionKind::le);
  EXPECT_EQ(c0.condition->bound, 2.0);
  EXPECT_EQ(m.constraints[1].first.label, "");
  EXPECT_EQ(m.constraints[1].first.condition->kind, ConditionKind::ge);
  EXPECT_EQ(m.constraints[1].first.condition->bound, 1.0);
  EXPECT_EQ(m.constraints[2].first.condition->kind, ConditionKind::ge);
  EXPECT_EQ(m.constraints[2].first.condition->bound, 1.0);
  EXPECT_EQ(m.constraints[3].first.label, "c");
  EXPECT_EQ(m.constraints[3].first.condition->kind, ConditionKind::eq);
  EXPECT_EQ(m.constraints[3].first.condition->bound, -1.0);
  for (const auto& t : m.constraints) EXPECT_EQ(t.second, 1.0);
}

TEST(LpReaderTest, FormulationChoosesTheBuilder) {
  // The reader hands each relation to the shared builders: the same file read
  // with a formulation equals the builder's own constraint.
  const std::string text = "min\n x\nst\n x + y + z <= 2\n [ x * y ] + z >= 1\nbin\nx y z\nend\n";
  const BinaryPoly left = P({{Binary{0}, 1.0}, {Binary{1}, 1.0}, {Binary{2}, 1.0}});
  for (int f = 0; f <= 9; ++f) {
    const auto formulation = static_cast<InequalityFormulation>(f);
    auto [m, names] = Parse(text, formulation);
    auto expected = constraint::LessEqualSelect<Binary, double>(left, 2.0, "", formulation, 0.5);
    Quadratizer q;
    q.next_index = 3;
    EXPECT_EQ(m.constraints[0].first.penalty_func(left, q),
              [&] {
                Quadratizer r;
                r.next_index = 3;
                return expected.penalty_func(left, r);
              }())
        << f;
  }
}

TEST(LpReaderTest, ReaderErrors) {
  EXPECT_EQ(ParseError("min\n x\nst\n x + y <= -1\nbin\nx y\nend\n"),
            "second argument must NOT be less than expected minimum value");
  EXPECT_EQ(ParseError("min\n x\nst\n x + y = 3\nbin\nx y\nend\n"),
            "second argument must be in expected range");
  EXPECT_EQ(ParseError("min\n x + y\nst\nbin\nx\nend\n"), "Cannot treat not-binary variables");
  EXPECT_EQ(ParseError("min\n x\nst\ngen\nend\n"), "Cannot treat not-binary variables");
  EXPECT_EQ(ParseError("min\n x\nst\n 1e999 x <= 1\nbin\nx\nend\n"),
            "m.lp:4:2: number out of range: 1e999");
  // Underflow is no error: the coefficient is zero.
  auto [m, names] = Parse("min\n 1e-999 x + 5\nst\nbin\nx\nend\n");
  EXPECT_EQ(*m.input_poly, P({{Binary{}, 5.0}}));
  EXPECT_EQ(names.count("x"), 1u);
}

// ---- term order ------------------------------------------------------------------

TEST(TermOrderTest, LpOrderAndDuplicates) {
  const BinaryPoly p = P({{Binary{}, 3.0},
                          {Binary{5}, 2.0},
                          {Binary{1, 2}, 1.0},
                          {Binary{0, 7}, 1.0},
                          {Binary{2}, -1.0},
                          {Binary{4294967295u}, 1.0}});
  std::vector<const TermEntry*> terms;
  for (const auto& t : p) terms.push_back(&t);
  SortLpTerms(terms.begin(), terms.end());
  std::vector<Binary> keys;
  for (const auto* t : terms) keys.push_back(t->first);
  EXPECT_EQ(keys, (std::vector<Binary>{Binary{2}, Binary{5}, Binary{4294967295u}, Binary{0, 7},
                                       Binary{1, 2}, Binary{}}));
  const TermEntry a{Binary{1, 2}, 1.0};
  const TermEntry b{Binary{1, 2}, 2.0};
  EXPECT_THROW(TermKeyLess(a, b), std::logic_error);
}

// ---- writer --------------------------------------------------------------------------

TEST(LpWriterTest, WorkedExample) {
  BinaryQuadraticModel::Terms terms;
  terms.emplace_back(constraint::Penalty(P({{Binary{0}, 1.0}, {Binary{1}, 1.0}}),
                                         Condition<double>(ConditionKind::le, 1.0), "c1"),
                     3.0);
  terms.emplace_back(constraint::Penalty(P({{Binary{1}, 1.0}, {Binary{0, 1}, 2.0}}),
                                         Condition<double>(ConditionKind::gt, 0.5)),
                     1.0);
  terms.emplace_back(constraint::Penalty(P({{Binary{0}, -1.0},
                                            {Binary{1}, -1.0},
                                            {Binary{0, 1}, 2.0},
                                            {Binary{}, 1.0}})),
                     1.0);
  BinaryQuadraticModel model(
      P({{Binary{0}, 2.0}, {Binary{1}, -1.0}, {Binary{0, 1}, 3.0}, {Binary{}, -1.0}}),
      std::move(terms), 0);
  const std::string path = TempPath("worked.lp");
  SaveLp(model, path);
  EXPECT_EQ(ReadFile(path),
            "Minimize\n"
            "2 x_0 - x_1 + [ 6 x_0 * x_1 ] / 2 - 1\n"
            "Subject To\n"
            "c1: x_0 + x_1 <= 1\n"
            "x_1 + [ 2 x_0 * x_1 ] >= 1\n"
            "- x_0 - x_1 + [ 2 x_0 * x_1 ] = -1\n"
            "Binaries\n"
            "x_0 x_1\n"
            "End\n");
}

struct WriterCase {
  BinaryPoly objective;
  const char* expected;
};

TEST(LpWriterTest, SmallObjectivesAndExactNumbers) {
  const std::vector<WriterCase> cases = {
      {BinaryPoly(), "Minimize\n0\n\nSubject To\nBinaries\nEnd\n"},
      {P({{Binary{}, -5.0}}), "Minimize\n-5\nSubject To\nBinaries\nEnd\n"},
      {P({{Binary{0, 1}, -0.5}}),
       "Minimize\n [ - 1 x_0 * x_1 ] / 2\nSubject To\nBinaries\nx_0 x_1\nEnd\n"},
      {P({{Binary{0}, 1234567.0}, {Binary{1}, 1e-5}, {Binary{}, 0.1}}),
       "Minimize\n1234567 x_0 + 1e-05 x_1 + 0.1\nSubject To\nBinaries\nx_0 x_1\nEnd\n"},
  };
  const std::string path = TempPath("small.lp");
  for (const auto& c : cases) {
    SaveLp(BinaryQuadraticModel(c.objective, BinaryQuadraticModel::Terms{}, 0), path);
    EXPECT_EQ(ReadFile(path), c.expected);
  }
}

// A strict relation is written as the non-strict row that holds at the same
// values: x_0 + x_1 + 1 < 3 holds where x_0 + x_1 <= 1.
TEST(LpWriterTest, StrictBoundsAndConstantsKeepTheirValue) {
  BinaryQuadraticModel::Terms terms;
  const BinaryPoly left = P({{Binary{0}, 1.0}, {Binary{1}, 1.0}, {Binary{}, 1.0}});
  terms.emplace_back(constraint::Penalty(left, Condition<double>(ConditionKind::lt, 3.0)), 1.0);
  terms.emplace_back(constraint::Penalty(left, Condition<double>(ConditionKind::le, 3.0)), 1.0);
  const std::string path = TempPath("strict.lp");
  SaveLp(BinaryQuadraticModel(BinaryPoly(), std::move(terms), 0), path);
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("Subject To\nx_0 + x_1 <= 1\nx_0 + x_1 <= 2\n"), std::string::npos) << text;
}

TEST(LpWriterTest, LongLinesWrapAndReadBack) {
  BinaryPoly objective;
  for (Index i = 0; i < 200; ++i) objective.AddTerm(Binary{i}, 1.0 + i / 7.0);
  BinaryQuadraticModel::Terms terms;
  const std::string label(80, 'L');
  terms.emplace_back(constraint::Penalty(P({{Binary{0}, 1.0}, {Binary{1}, 1.0}}),
                                         Condition<double>(ConditionKind::le, 1.0), label),
                     1.0);
  const std::string path = TempPath("long.lp");
  SaveLp(BinaryQuadraticModel(objective, std::move(terms), 0), path);
  const std::string text = ReadFile(path);
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    if (line.find(label) == std::string::npos) EXPECT_LE(line.size(), 80u) << line;
  }
  auto [m, names] = lpparser::ReadLpFile(path, InequalityFormulation::Default, 0);
  EXPECT_EQ(m.constraints.at(0).first.label, label);
  EXPECT_EQ(names.size(), 200u);
}

TEST(LpWriterTest, RefusesLabelsTheFormatCannotHold) {
  const std::string path = TempPath("label.lp");
  WriteFile(path, "untouched");
  for (const std::string label : {"two words", "line\nbreak", "1st", "a:b", "x-y", "caf\xc3\xa9"}) {
    BinaryQuadraticModel::Terms terms;
    terms.emplace_back(constraint::Penalty(P({{Binary{0}, 1.0}}),
                                           Condition<double>(ConditionKind::le, 1.0), label),
                       1.0);
    EXPECT_THROW(SaveLp(BinaryQuadraticModel(BinaryPoly(), std::move(terms), 0), path),
                 std::invalid_argument)
        << label;
  }
  EXPECT_EQ(ReadFile(path), "untouched");
}

// A row without variables (an always satisfied constraint, one on a
// constant) is written on the zero multiple of variable 0 and reads back as
// a constraint that always holds.
TEST(LpWriterTest, RowsWithoutVariablesReadBack) {
  for (const bool variables : {true, false}) {
    BinaryQuadraticModel::Terms terms;
    const BinaryPoly p = variables ? P({{Binary{0}, 1.0}, {Binary{1}, 1.0}}) : BinaryPoly();
    terms.emplace_back(constraint::LessEqual(p, 5.0, "always", constraint::SlackEncoding::kAuto), 1.0);
    terms.emplace_back(constraint::EqualTo(P({{Binary{}, 2.0}}), 2.0, "constant"), 1.0);
    const std::string path = TempPath("constant.lp");
    SaveLp(BinaryQuadraticModel(p, std::move(terms), 0), path);
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("always: 0 x_0 = 0\nconstant: 0 x_0 = 0\n"), std::string::npos) << text;
    auto [back, names] = lpparser::ReadLpFile(path, InequalityFormulation::Default, 0);
    ASSERT_EQ(back.constraints.size(), 2u);
    for (const auto& [c, w] : back.constraints) EXPECT_TRUE(c.eval_func(0.0)) << c.label;
  }
}

// A constraint that no assignment satisfies may have a row whose bound lies
// beyond the reach of its left side, which load_lp refuses; it is written as
// 2 x_0 = 1, which no assignment satisfies either and which reads back as a
// constraint that holds nowhere, with the penalty 1 at every assignment. A
// row with a value its left side cannot take (2 x0 == 1) is written as
// itself.
TEST(LpWriterTest, RowsThatNeverHoldReadBackAsNeverHolding) {
  const BinaryPoly x0 = P({{Binary{0}, 1.0}});
  const BinaryPoly x1 = P({{Binary{1}, 1.0}});
  struct Case {
    BinaryConstraint constraint;
    const char* row;
  };
  const std::vector<Case> cases = {
      {constraint::Penalty(P({{Binary{}, 2.0}}), "never"), "never: 2 x_0 = 1\n"},
      {constraint::Penalty(x0 + 1.0, "never"), "never: 2 x_0 = 1\n"},
      // a value the polynomial cannot take: 2 x0 == 1
      {constraint::Penalty(x0 * 2.0 - 1.0, "half"), "half: 2 x_0 = 1\n"},
      // a condition beyond the reach of the polynomial
      {constraint::Penalty(x0 + x1, Condition<double>(ConditionKind::le, -1.0), "le"),
       "le: 2 x_0 = 1\n"},
      {constraint::Penalty(x0 + x1, Condition<double>(ConditionKind::gt, 2.5), "gt"),
       "gt: 2 x_0 = 1\n"},
      {constraint::Penalty(x0 + x1, Condition<double>(ConditionKind::le, std::nan("")), "nan"),
       "nan: 2 x_0 = 1\n"},
  };
  for (const auto& c : cases) {
    BinaryQuadraticModel::Terms terms;
    terms.emplace_back(c.constraint, 1.0);
    BinaryQuadraticModel model(x1, std::move(terms), 0);
    const std::string path = TempPath("never.lp");
    SaveLp(model, path);
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find(std::string("Subject To\n") + c.row + "Binaries\n"), std::string::npos)
        << text;
    auto [back, names] = lpparser::ReadLpFile(path, InequalityFormulation::Default, 0);
    ASSERT_EQ(back.constraints.size(), 1u);
    const BinaryConstraint& read = back.constraints[0].first;
    EXPECT_EQ(read.label, c.constraint.label);
    Quadratizer q;
    const BinaryPoly penalty = read.penalty_func(read.poly, q);
    EXPECT_EQ(penalty.size(), 1u) << text;
    EXPECT_EQ(penalty.Constant(), 1.0) << text;
    for (const std::vector<std::int32_t> x : {std::vector{0, 0}, {0, 1}, {1, 0}, {1, 1}}) {
      EXPECT_FALSE(c.constraint.eval_func(c.constraint.poly.Evaluate(x))) << text;
      EXPECT_FALSE(read.eval_func(read.poly.Evaluate(x))) << text;
    }
  }
}

// A range whose two bounds bind is written as its two rows, named by its
// label (or its place) with _ge and _le; between two values of its
// polynomial, each row holds somewhere and the two nowhere together.
TEST(LpWriterTest, RangesAreWrittenAsTheirTwoRows) {
  const BinaryPoly x0 = P({{Binary{0}, 1.0}});
  const BinaryPoly x1 = P({{Binary{1}, 1.0}});
  const auto e = constraint::SlackEncoding::kAuto;
  BinaryQuadraticModel::Terms terms;
  terms.emplace_back(constraint::Clamp(x0 * 3.0, 1.0, 2.0, "c", e), 1.0);
  terms.emplace_back(constraint::Clamp(x0 * 2.0 + x1 * 2.0, 1.0, 1.5, "", e), 1.0);
  const std::string path = TempPath("ranges.lp");
  SaveLp(BinaryQuadraticModel(x1, std::move(terms), 0), path);
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("Subject To\nc_ge: 3 x_0 >= 1\nc_le: 3 x_0 <= 2\n"
                      "clamp2_ge: 2 x_0 + 2 x_1 >= 1\nclamp2_le: 2 x_0 + 2 x_1 <= 1.5\nBinaries\n"),
            std::string::npos)
      << text;
  auto [back, names] = lpparser::ReadLpFile(path, InequalityFormulation::Default, 0);
  ASSERT_EQ(back.constraints.size(), 4u);
  for (const std::vector<std::int32_t> x : {std::vector{0, 0}, {0, 1}, {1, 0}, {1, 1}}) {
    for (std::size_t k = 0; k < 4; k += 2) {
      const BinaryConstraint& ge = back.constraints[k].first;
      const BinaryConstraint& le = back.constraints[k + 1].first;
      EXPECT_FALSE(ge.eval_func(ge.poly.Evaluate(x)) && le.eval_func(le.poly.Evaluate(x))) << k;
    }
  }
}

TEST(LpWriterTest, WriteAndOpenFailuresAreReported) {
  BinaryQuadraticModel model(P({{Binary{0}, 1.0}}), BinaryQuadraticModel::Terms{}, 0);
  EXPECT_THROW(SaveLp(model, "/nonexistent/dir/m.lp"), std::runtime_error);
  if (std::filesystem::exists("/dev/full")) {
    try {
      SaveLp(model, "/dev/full");
      FAIL() << "a full disk was not reported";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Failed to write file /dev/full");
    }
  }
}

// ---- round trip ------------------------------------------------------------------------

// The loaded model in the writer's numbering: file name x_i -> i.
BinaryPoly InLogicalIndices(const BinaryPoly& p, const LpNameMap& names) {
  std::vector<Index> logical(names.size());
  for (const auto& [name, index] : names) logical.at(index) = std::stoul(name.substr(2));
  BinaryPoly out;
  for (const auto& [m, c] : p) {
    std::vector<Index> ix;
    for (Index i : m) ix.push_back(logical.at(i));
    out.AddTerm(Binary(ix), c);
  }
  return out;
}

TEST(LpRoundTripTest, GeneratedModelsReadBackExactly) {
  for (unsigned seed = 1; seed <= 5; ++seed) {
    BinaryQuadraticModel model = testing::RandomModel(seed, 12, 10);
    const std::string path = TempPath("round.lp");
    SaveLp(model, path);
    auto [back, names] = lpparser::ReadLpFile(path, InequalityFormulation::Default, 0);
    model.LogicalPoly();
    EXPECT_EQ(InLogicalIndices(*back.input_poly, names), *model.logical_poly) << seed;
    ASSERT_EQ(back.constraints.size(), model.constraints.size());
    for (std::size_t i = 0; i < model.constraints.size(); ++i) {
      const auto& want = model.constraints[i].first;
      const auto& got = back.constraints[i].first;
      EXPECT_EQ(got.label, want.label);
      const double constant = want.logical_poly->Constant();
      const ConditionKind kind = want.condition->kind;
      if (kind == ConditionKind::lt || kind == ConditionKind::gt) {
        // Read back, the strict test's threshold (less the constant) fails
        // and the double next to it on the side that holds passes.
        const bool less = kind == ConditionKind::lt;
        const double threshold =
            want.condition->bound + (less ? -kZeroTolerance : kZeroTolerance) - constant;
        EXPECT_FALSE(got.eval_func(threshold)) << i;
        EXPECT_TRUE(got.eval_func(std::nextafter(threshold, less ? -1e300 : 1e300))) << i;
      } else {
        EXPECT_EQ(got.condition->bound, want.condition->bound - constant) << i;
      }
      BinaryPoly want_left = *want.logical_poly;
      want_left.Erase(Binary{});
      EXPECT_EQ(InLogicalIndices(got.poly, names), want_left) << i;
    }
  }
}

}  // namespace
}  // namespace libsorn::loader
