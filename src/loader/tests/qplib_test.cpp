/*
 * Tests saving a quadratic model to a text file and loading it back, from exact file text through
 * malformed lines to random models. The writer tests compare value lines with literal text and
 * reload some of the files to show that the model survives. The reader tests start from one valid
 * text, kBase, swap a single line by number, and expect an exact error message. Files go to fixed
 * names in a per-process temporary directory, so a test overwrites what an earlier one left there
 * and must write before it loads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/encoding.hpp"
#include "loader/model_files.hpp"
#include "loader/tests/test_files.hpp"

namespace libsorn::loader {
namespace {

using testing::ReadFile;
using testing::TempPath;
using testing::WriteFile;

BinaryPoly P(std::initializer_list<BinaryPoly::Term> terms) { return BinaryPoly(terms); }

// The value lines of a file (not empty, not comments) without their
// trailing comments, joined by "; ".
std::string ValueLines(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::string out;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '!' || line[0] == '#') continue;
    if (!out.empty()) out += "; ";
    // Without " # " find returns npos and substr keeps the whole line. The spaces are part of the
    // match, so a # inside a word does not cut it.
    out += line.substr(0, line.find(" # "));
  }
  return out;
}

// Minimizes 3 x0 x1 - x0 + 2 subject to x0 + x1 = 1, small enough to check the file by hand.
BinaryQuadraticModel WorkedModel() {
  BinaryQuadraticModel::Terms terms;
  terms.emplace_back(constraint::Penalty(P({{Binary{0}, 1.0}, {Binary{1}, 1.0}}),
                                         Condition<double>(ConditionKind::eq, 1.0), "c1"),
                     1.0);
  return BinaryQuadraticModel(P({{Binary{0, 1}, 3.0}, {Binary{0}, -1.0}, {Binary{}, 2.0}}),
                              std::move(terms), 0);
}

TEST(QplibWriterTest, WorkedExample) {
  BinaryQuadraticModel model = WorkedModel();
  const std::string path = TempPath("worked.qplib");
  SaveQplib(model, path);
  const std::string text = ReadFile(path);
  // Indices in the file start at 1 and quadratic values are doubled, so 3 x0 x1 becomes "2 1 6".
  // The equality appears as the entry "1 1" in both the lower and the upper bound block. The
  // default bounds of 2.0e+20 lie beyond the stated infinity of 1.0e+20, so a row without an entry
  // is open on that side.
  EXPECT_EQ(ValueLines(text),
            "Tessary; QBL; minimize; 2; 1; 1; 2 1 6; 0; 1; 1 -1; 2; 2; 1 1 1; 1 2 1; 1.0e+20; "
            "-2.0e+20; 1; 1 1; 2.0e+20; 1; 1 1; 0; 0; 0; 0; 0; 0; 0; 1; 1 c1");
  // The layout of the published files: a value and the comment naming it.
  const std::string head = "Tessary # problem name\nQBL # problem type\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  const std::string tail = "1 # number of non-default constraint names\n1 c1\n";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

  auto [back, names] = LoadQplib(path, InequalityFormulation::Default, 0);
  EXPECT_EQ(*back.input_poly, *model.logical_poly);
  ASSERT_EQ(back.constraints.size(), 1u);
  EXPECT_EQ(back.constraints[0].first.label, "c1");
  EXPECT_EQ(back.constraints[0].first.condition->kind, ConditionKind::eq);
  // No variable names were written, so the reader names each variable by its index counted from 0.
  EXPECT_EQ(names, (LpNameMap{{"0", 0}, {"1", 1}}));
}

TEST(QplibWriterTest, NoConstraintsAndExactNumbers) {
  // Variable 1 is unused, and the file closes the gap: it declares 2 variables and stores the
  // coefficient of Binary{2} at file index 2, which is index 1 when counted from 0. That is why
  // the reloaded polynomial is compared with logical_poly and not with the polynomial given here.
  BinaryQuadraticModel model(P({{Binary{2}, 1234567.0}, {Binary{0}, 1.0 / 3.0}, {Binary{}, 1e-5}}),
                             BinaryQuadraticModel::Terms{}, 0);
  const std::string path = TempPath("plain.qplib");
  SaveQplib(model, path);
  // Without constraints the type line changes to LBN, and the constraint count, matrix entries and
  // row bounds are left out, so a reader must know the type before it can place the later lines.
  EXPECT_EQ(ValueLines(ReadFile(path)),
            "Tessary; LBN; minimize; 2; 0; 2; 1 0.3333333333333333; 2 1234567; 1e-05; 1.0e+20; "
            "0; 0; 0; 0; 0; 0");
  auto [back, names] = LoadQplib(path, InequalityFormulation::Default, 0);
  EXPECT_EQ(*back.input_poly, *model.logical_poly);
  EXPECT_EQ(names.size(), 2u);
}

TEST(QplibWriterTest, BoundsOfEveryKind) {
  BinaryQuadraticModel::Terms terms;
  const BinaryPoly left = P({{Binary{0}, 1.0}, {Binary{1}, 2.0}, {Binary{}, 1.0}});
  // The cast relies on the enumerators being numbered 0 to 4; the expected text below also fixes
  // their order as eq, le, ge, lt, gt.
  for (int k = 0; k < 5; ++k) {
    terms.emplace_back(
        constraint::Penalty(left, Condition<double>(static_cast<ConditionKind>(k), 2.0)), 1.0);
  }
  const std::string path = TempPath("bounds.qplib");
  BinaryQuadraticModel model(BinaryPoly(), std::move(terms), 0);
  SaveQplib(model, path);
  const std::string values = ValueLines(ReadFile(path));
  // x_0 + 2 x_1 + 1 < 2 holds where x_0 + 2 x_1 <= 0, > 2 where it is >= 2.
  EXPECT_NE(values.find("-2.0e+20; 3; 1 1; 3 1; 5 2; 2.0e+20; 3; 1 1; 2 1; 4 0;"),
            std::string::npos)
      << values;
}

TEST(QplibWriterTest, RefusesLabelsAndReportsWriteFailures) {
  const std::string path = TempPath("label.qplib");
  WriteFile(path, "untouched");
  // Values are separated by white space and line ends, so such a label could not be read back as
  // one name.
  for (const std::string label : {"two words", "line\nbreak", "tab\there"}) {
    BinaryQuadraticModel::Terms terms;
    terms.emplace_back(constraint::Penalty(P({{Binary{0}, 1.0}}),
                                           Condition<double>(ConditionKind::le, 1.0), label),
                       1.0);
    BinaryQuadraticModel model(BinaryPoly(), std::move(terms), 0);
    EXPECT_THROW(SaveQplib(model, path), std::invalid_argument) << label;
  }
  // Labels have to be checked before the file is opened for writing, since opening it would
  // already have truncated the old content.
  EXPECT_EQ(ReadFile(path), "untouched");
  BinaryQuadraticModel model = WorkedModel();
  EXPECT_THROW(SaveQplib(model, "/nonexistent/dir/m.qplib"), std::runtime_error);
  // This device opens normally and fails on write with a full-disk error. Buffered output may only
  // meet that error at the flush, so a check made after opening alone would miss it. The device
  // does not exist on every platform.
  if (std::filesystem::exists("/dev/full")) {
    try {
      SaveQplib(model, "/dev/full");
      FAIL() << "a full disk was not reported";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "could not write file /dev/full");
    }
  }
}

// ---- reader -------------------------------------------------------------------------

// A small file in which the tests below replace single lines.
const char* const kBase =
    "name\n"
    "QBL\n"
    "maximize\n"
    "3\n"                 // line 4: variables
    "2\n"                 // line 5: constraints
    "2\n"                 // line 6: quadratic entries
    "1 2 4\n"
    "2 1 4\n"
    "0.5\n"               // line 9: default linear
    "1\n"
    "3 1.5D+00 ! comment\n"
    "2\n"                 // line 12: constant
    "2\n"                 // line 13: row linear entries
    "1 1 2\n"
    "2 3 3\n"
    "1e20\n"              // line 16: infinity
    "-1e30\n"
    "1\n"
    "2 1\n"
    "1e30\n"
    "1\n"
    "1 1\n"
    "0\n0\n0\n0\n0\n0\n"  // lines 23-28: starting points
    "1\n"
    "1 a\n"
    "1\n"
    "2 named\n";

// Lines count from 1, as in the error messages. One line replaces one line, so the numbers of the
// others stay valid.
std::string Replace(int line, const std::string& text) {
  std::istringstream in(kBase);
  std::string out;
  std::string l;
  for (int k = 1; std::getline(in, l); ++k) out += (k == line ? text : l) + "\n";
  return out;
}

LoadedModel Load(const std::string& text) {
  const std::string path = TempPath("read.qplib");
  WriteFile(path, text);
  return LoadQplib(path, InequalityFormulation::Default, 0);
}

TEST(QplibReaderTest, ReadsEveryBlock) {
  // The entries "1 2 4" and "2 1 4" name the same pair and add up to 8, which is halved to 4. The
  // D in 1.5D+00 is read as an exponent mark, and the text after ! is ignored.
  auto [m, names] = Load(kBase);
  // Maximize negates: 4 x0 x1, default 0.5 for x0 and x1, 1.5 for x2, constant 2.
  EXPECT_EQ(*m.input_poly, P({{Binary{0, 1}, -4.0},
                              {Binary{0}, -0.5},
                              {Binary{1}, -0.5},
                              {Binary{2}, -1.5},
                              {Binary{}, -2.0}}));
  ASSERT_EQ(m.constraints.size(), 2u);
  // Row 1 has the default lower bound -1e30, beyond the infinity of 1e20, and an upper bound of 1,
  // so it becomes "at most 1". Row 2 is the mirror case with a lower bound of 1.
  EXPECT_EQ(m.constraints[0].first.condition->kind, ConditionKind::le);
  EXPECT_EQ(m.constraints[0].first.condition->bound, 1.0);
  EXPECT_EQ(m.constraints[1].first.condition->kind, ConditionKind::ge);
  EXPECT_EQ(m.constraints[1].first.label, "named");
  EXPECT_EQ(names, (LpNameMap{{"a", 0}, {"1", 1}, {"2", 2}}));
  // CR LF line ends and blank lines between values read the same.
  std::string crlf;
  // Each line end becomes two, so the blank lines in between hold a lone carriage return, which
  // must still count as blank.
  for (char c : std::string(kBase)) crlf += c == '\n' ? std::string("\r\n\r\n") : std::string(1, c);
  auto [m2, names2] = Load(crlf);
  EXPECT_EQ(*m2.input_poly, *m.input_poly);
  EXPECT_EQ(names2, names);
}

struct MalformedCase {
  // Line of kBase to replace, or 0 when text is a whole file of its own.
  int line;
  const char* text;
  const char* error;
};

class QplibMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(QplibMalformedTest, FailsWithItsError) {
  const auto& c = GetParam();
  const std::string text = c.line == 0 ? std::string(c.text) : Replace(c.line, c.text);
  try {
    Load(text);
    FAIL() << "accepted";
  } catch (const std::exception& e) {
    // The full message is compared, so a change of wording or of line counting in the reader
    // breaks these cases.
    EXPECT_EQ(std::string(e.what()), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QplibMalformedTest,
    ::testing::Values(
        MalformedCase{2, "QIL", "Invalid problem type"},
        MalformedCase{2, "QB", "Invalid problem type"},
        MalformedCase{3, "maximise", "Invalid problem sense"},
        MalformedCase{4, "three", "Invalid number 'three' at line 4"},
        MalformedCase{4, "4294967296", "Number out of range '4294967296' at line 4"},
        MalformedCase{4, "4000000", "Invalid number of variables 4000000 at line 4"},
        MalformedCase{5, "18446744073709551615",
                      "Invalid number of constraints 18446744073709551615 at line 5"},
        MalformedCase{6, "1000000000", "Count 1000000000 at line 6 exceeds the 26 value lines that follow"},
        MalformedCase{7, "1 4 4", "Invalid index 4 at line 7"},
        MalformedCase{7, "0 1 4", "Invalid index 0 at line 7"},
        MalformedCase{7, "1 2", "Missing value at line 7"},
        MalformedCase{9, "1e999", "Number out of range '1e999' at line 9"},
        MalformedCase{9, "0.5x", "Invalid number '0.5x' at line 9"},
        MalformedCase{9, "nan", "Invalid number 'nan' at line 9"},
        MalformedCase{14, "3 1 1", "Invalid index 3 at line 14"},
        MalformedCase{19, "2 inf", "Invalid number 'inf' at line 19"},
        MalformedCase{19, "2 1e20", "Cannot set constraint bound to infinity on constraint 2"},
        MalformedCase{22, "1 -1", "second argument must NOT be less than expected minimum value"},
        MalformedCase{30, "4 a", "Invalid index 4 at line 30"},
        MalformedCase{32, "3 named", "Invalid index 3 at line 32"},
        MalformedCase{0, "name\nQBL\nminimize\n3\n", "File unexpectedly ended at line 5"}));

TEST(QplibReaderTest, MissingFile) {
  try {
    LoadQplib("/nonexistent/m.qplib", InequalityFormulation::Default, 0);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Could not open file /nonexistent/m.qplib");
  }
}

// ---- constraint rows -----------------------------------------------------------------

TEST(QplibConstraintsTest, RowKinds) {
  const BinaryPoly p = P({{Binary{0}, 1.0}, {Binary{1}, 1.0}, {Binary{2}, 1.0}});
  const std::vector<BinaryPoly> polys(6, p);
  // Read together with upper, row by row; the sum p ranges from 0 to 3. A bound of exactly 1e20
  // already counts as infinite, as rows 2 and 3 show. In row 4 the bounds differ by 5e-11, which
  // is close enough to be taken as an equality at the lower bound.
  const std::vector<double> lower = {-1e30, -1e20, 1, 2, 2, -1};
  const std::vector<double> upper = {1e30, 2, 1e20, 2 + 5e-11, 3, 5};
  const std::vector<std::string> names = {"u", "", "", "", "", "all"};
  auto terms = qplib::MakeConstraints(polys, 1e20, lower, upper, names, 6,
                                      InequalityFormulation::Default);
  ASSERT_EQ(terms.size(), 6u);
  const auto& unbounded = terms[0].first;
  EXPECT_EQ(unbounded.label, "u");
  // A row open on both sides is kept and not dropped, so that row positions and labels still match
  // the file. It accepts any value and adds no penalty.
  EXPECT_FALSE(unbounded.condition.has_value());
  EXPECT_TRUE(unbounded.eval_func(1e300));
  Quadratizer q;
  EXPECT_TRUE(unbounded.penalty_func(p, q).empty());
  EXPECT_EQ(unbounded.str_func(p).substr(0, 13), "-infinity <= ");
  EXPECT_EQ(terms[1].first.condition->kind, ConditionKind::le);
  EXPECT_EQ(terms[2].first.condition->kind, ConditionKind::ge);
  EXPECT_EQ(terms[3].first.condition->kind, ConditionKind::eq);
  EXPECT_EQ(terms[3].first.condition->bound, 2.0);
  // A range of width one needs no slack variable.
  Quadratizer q4;
  // The polynomial uses indices 0 to 2, so a slack variable would take index 3 and raise
  // next_index. None is needed for 2 <= s <= 3, because (s - 2)(s - 3) is zero at both allowed
  // values and positive at 0 and 1.
  q4.next_index = 3;
  terms[4].first.penalty_func(p, q4);
  EXPECT_EQ(q4.next_index, 3u);
  // A range holding the whole value range costs nothing.
  Quadratizer q5;
  q5.next_index = 3;
  // The bounds -1 and 5 enclose the reachable values 0 to 3, so no assignment can violate the row.
  EXPECT_TRUE(terms[5].first.penalty_func(p, q5).empty());

  // Only the third lower bound reaches infinity; the two valid rows before it show that the
  // message counts rows from 1.
  const std::vector<double> bad_lower = {0, 0, 1e20};
  const std::vector<double> bad_upper = {1, 1, 1e30};
  try {
    qplib::MakeConstraints(std::vector<BinaryPoly>(3, p), 1e20, bad_lower, bad_upper,
                           std::vector<std::string>(3), 3, InequalityFormulation::Default);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot set constraint bound to infinity on constraint 3");
  }
}

// ---- round trip ------------------------------------------------------------------------

TEST(QplibRoundTripTest, GeneratedModelsReadBackExactly) {
  for (unsigned seed = 1; seed <= 5; ++seed) {
    BinaryQuadraticModel model = testing::RandomModel(seed, 12, 10);
    const std::string path = TempPath("round.qplib");
    SaveQplib(model, path);
    auto [back, names] = LoadQplib(path, InequalityFormulation::Default, 0);
    // Exact equality, without a tolerance, holds only if each coefficient is written with enough
    // digits to give the same double again.
    EXPECT_EQ(*back.input_poly, *model.logical_poly) << seed;
    ASSERT_EQ(back.constraints.size(), model.constraints.size());
    for (std::size_t i = 0; i < model.constraints.size(); ++i) {
      const auto& want = model.constraints[i].first;
      const auto& got = back.constraints[i].first;
      EXPECT_EQ(got.label, want.label);
      BinaryPoly want_left = *want.logical_poly;
      // The file has no place for a constant in a row; the writer folds it into the bounds, so it
      // is taken off the expected left side too.
      want_left.Erase(Binary{});
      EXPECT_EQ(got.poly, want_left) << i;
      const double value = want.logical_poly->Constant();
      // The condition reads back as the same test, moved by the constant.
      const double b = want.condition->bound - value;
      const double probe[] = {b - 1e-9, b + 1e-9};
      for (double v : probe) {
        // Kinds are not compared, since a strict condition is stored as an inclusive bound and may
        // come back as another kind. What has to agree is the verdict just below and just above
        // the bound. The original condition still includes the constant, so its probe is shifted
        // by value: with bound 2 and constant 1, b is 1 and the original is tested near 2.
        EXPECT_EQ(got.eval_func(v), want.eval_func(v + value)) << i << " " << v;
      }
    }
  }
}

}  // namespace
}  // namespace libsorn::loader
