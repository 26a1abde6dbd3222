// LP writer: the model's logical polynomial and constraints in logical
// variables x_0 .. x_(N-1), lines wrapped at 80 characters between tokens.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/encoding.hpp"
#include "core/interrupt.hpp"
#include "loader/file_access.hpp"
#include "loader/model_files.hpp"
#include "loader/number_text.hpp"
#include "loader/term_order.hpp"

namespace libsorn::loader {

namespace {

// Turns a model into LP text in two phases: SaveLp first checks labels, computes penalties and
// lets FileRows build the rows, then opens the sink and prints objective, rows and variable list.
// WriteLpPoly lays out one polynomial for either use, and every token passes through LpLineWriter,
// which holds the unfinished line. The rows point into the model's own constraints, so these must
// stay in place until the last row is written.
constexpr std::size_t kLineWidth = 80;

// Collects tokens into a pending line and writes whole lines.
class LpLineWriter {
 public:
  // The sink is held by reference and must outlive the writer. Nothing flushes the pending text on
  // destruction, so the last call has to be EndLine.
  explicit LpLineWriter(FileSink& out) : out_(out) {}

  // Every token checks for Ctrl-C: the writer reads a model of its own
  // (SaveLp takes it by value), which no Python code can change.
  LpLineWriter& Write(std::string_view token) {
    poll_();
    const std::size_t before = pending_.size();
    pending_ += token;
    // With 78 characters pending, a token of 5 would make 83, so the first 78 go out as a line and
    // the token opens the next one.
    if (pending_.size() > kLineWidth) {
      out_.Write(pending_.data(), before);
      out_.Put('\n');
      pending_.erase(0, before);
    }
    // A token that is longer than the width by itself is never split: it gets an overlong line of
    // its own.
    if (pending_.size() > kLineWidth) EndLine();
    return *this;
  }
  LpLineWriter& Write(double value) {
    number_.clear();
    AppendReal(number_, value);
    return Write(number_);
  }
  LpLineWriter& WriteVariable(Index i) {
    number_.assign(1, BinarySymbol);
    number_ += '_';
    number_ += std::to_string(i);
    return Write(number_);
  }
  LpLineWriter& Space() {
    // At exactly 80 characters the line break stands in for the space, so pending text never
    // exceeds the width between calls.
    if (pending_.size() < kLineWidth) {
      pending_ += ' ';
    } else {
      EndLine();
    }
    return *this;
  }
  LpLineWriter& EndLine() {
    pending_ += '\n';
    out_.Write(pending_);
    pending_.clear();
    return *this;
  }

 private:
  FileSink& out_;
  std::string pending_;
  std::string number_;
  InterruptPoll poll_;
};

// A linear or constant term as one token: "x_3", "- x_3", "2.5 x_3", "- 4".
std::string PolyTermText(const TermEntry& term) {
  const auto& [m, c] = term;
  std::string text;
  std::string monomial;
  for (std::size_t k = 0; k < m.size(); ++k) {
    if (k > 0) monomial += ' ';
    monomial += BinarySymbol;
    monomial += '_';
    monomial += std::to_string(m[k]);
  }
  if (std::fabs(c) <= kZeroTolerance) return text;
  if (std::fabs(c - 1.0) <= kZeroTolerance) {
    if (m.empty()) AppendReal(text, c);
    return m.empty() ? text : monomial;
  }
  if (std::fabs(c + 1.0) <= kZeroTolerance) {
    text = "- ";
    if (m.empty()) {
      AppendReal(text, std::fabs(c));
    } else {
      text += monomial;
    }
    return text;
  }
  if (c < 0) text = "- ";
  AppendReal(text, std::fabs(c));
  if (!m.empty()) {
    text += ' ';
    text += monomial;
  }
  return text;
}

// Reads exactly two variables, so the monomial must be of degree two. The magnitude is written
// even when it is 1.
void WriteLpQuadTerm(LpLineWriter& w, const Binary& m, double c) {
  if (c < 0) w.Write("-").Space();
  w.Write(std::fabs(c)).Space().WriteVariable(m[0]).Space().Write("*").Space().WriteVariable(m[1]);
}

// A constraint's left side needs a variable; one without any is written as
// the zero multiple of variable 0, so that it reads back.
void WriteLpPoly(LpLineWriter& w, const BinaryPoly& poly, bool objective) {
  const bool constant_only = poly.empty() || (poly.size() == 1 && poly.begin()->first.empty());
  if (constant_only && !objective) {
    w.Write("0").Space().WriteVariable(0);
    return;
  }
  if (poly.empty()) {
    w.Write("0").EndLine();
    return;
  }
  if (constant_only) {
    w.Write(poly.begin()->second);
    return;
  }
  std::vector<const TermEntry*> terms;
  terms.reserve(poly.size());
  for (const auto& t : poly) terms.push_back(&t);
  SortLpTerms(terms.begin(), terms.end());

  std::size_t k = 0;
  const bool first_linear = terms[0]->first.size() == 1;
  if (first_linear) {
    w.Write(PolyTermText(*terms[0]));
    k = 1;
  }
  const auto write_linear = [&w](const TermEntry& t) {
    // A negative term brings its own "- " from PolyTermText, so only a positive one needs a sign
    // here.
    if (t.second > 0) w.Space().Write("+");
    w.Space().Write(PolyTermText(t));
  };
  for (; k < terms.size(); ++k) {
    const TermEntry& t = *terms[k];
    const std::size_t degree = t.first.size();
    if (degree == 1) {
      write_linear(t);
    } else if (degree >= 2) {
      if (first_linear) w.Space().Write("+");
      w.Space().Write("[").Space();
      // The objective's bracket is divided by 2, so its coefficients are doubled: 1.5 x_0 x_1
      // becomes "[ 3 x_0 * x_1 ] / 2". A row's bracket has no divisor.
      const double factor = objective ? 2.0 : 1.0;
      WriteLpQuadTerm(w, t.first, factor * t.second);
      for (++k; k < terms.size() && terms[k]->first.size() >= 2; ++k) {
        if (terms[k]->second > 0) w.Space().Write("+");
        w.Space();
        WriteLpQuadTerm(w, terms[k]->first, factor * terms[k]->second);
      }
      if (objective) {
        w.Space().Write("]").Space().Write("/").Space().Write("2");
        // At most one term is written after the bracket, so the sort must leave nothing but the
        // constant behind the quadratic terms.
        if (k < terms.size()) write_linear(*terms[k]);
      } else {
        w.Space().Write("]");
      }
      return;
    } else {
      // A row drops its constant because FileRows::Append has already moved it to the right side:
      // x_0 + 3 <= 5 has the bound 2.
      if (objective) write_linear(t);
      return;
    }
  }
}

bool IsNameStart(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return std::string_view("!\"#$%&'./;?@_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}
bool IsNameChar(unsigned char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') ||
         std::string_view("(),<=>[]").find(static_cast<char>(c)) != std::string_view::npos;
}

// A label is written as a constraint name, so it must read back as one.
void CheckLpLabel(const std::string& label) {
  bool ok = IsNameStart(static_cast<unsigned char>(label[0]));
  for (std::size_t i = 1; ok && i < label.size(); ++i) {
    ok = IsNameChar(static_cast<unsigned char>(label[i]));
  }
  if (!ok) {
    throw std::invalid_argument("Cannot write the constraint label \"" + label +
                                "\": the LP format does not allow it");
  }
}

// Strict kinds would fall through to "=", but FileRows::Append has turned them into le or ge by
// then.
const char* Relation(ConditionKind kind) {
  switch (kind) {
    case ConditionKind::le: return "<=";
    case ConditionKind::ge: return ">=";
    default: return "=";
  }
}

}  // namespace

void SaveLp(BinaryQuadraticModel model, const std::string& path) {
  model.LogicalPoly();
  std::vector<FileRow> rows;
  rows.reserve(model.constraints.size());
  FileRows file_rows(model.constraints);
  for (std::size_t i = 0; i < model.constraints.size(); ++i) {
    auto& c = model.constraints[i].first;
    if (!c.label.empty()) CheckLpLabel(c.label);
    // Must precede Append, which may dereference the penalty.
    if (!c.penalty) c.ComputePenalty();
    file_rows.Append(c, i + 1, rows);
  }

  // Opened only once every label and row is accepted, so a refused constraint throws before the
  // target file is touched.
  FileSink out(path);
  if (!out.opened()) throw std::runtime_error("File " + path + " not found");
  LpLineWriter w(out);
  w.Write("Minimize").EndLine();
  WriteLpPoly(w, *model.logical_poly, /*objective=*/true);
  w.EndLine();
  w.Write("Subject To").EndLine();
  for (const FileRow& row : rows) {
    if (!row.name.empty()) w.Write(row.name + ":").Space();
    WriteLpPoly(w, *row.poly, /*objective=*/false);
    w.Space().Write(Relation(row.kind)).Space().Write(row.rhs).EndLine();
  }
  w.Write("Binaries").EndLine();
  // Variable 0 is declared also when only a row without variables names it.
  const Index n = std::max<Index>(model.NumLogicalVariables(), rows.empty() ? 0 : 1);
  if (n > 0) {
    w.WriteVariable(0);
    for (Index i = 1; i < n; ++i) w.Space().WriteVariable(i);
    w.EndLine();
  }
  w.Write("End").EndLine();
  if (!out.Finish()) throw std::runtime_error("Failed to write file " + path);
}

}  // namespace libsorn::loader
