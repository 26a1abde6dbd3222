// QPLIB writer, in the layout of the published library files: one value per
// line followed by a comment naming it, or one entry per line; 1-based
// indices; quadratic entries in the lower triangle (row index >= column
// index), each holding twice the coefficient of its product term.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/interrupt.hpp"
#include "loader/file_access.hpp"
#include "loader/model_files.hpp"
#include "loader/number_text.hpp"
#include "loader/term_order.hpp"

namespace libsorn::loader::qplib {

namespace {

struct Expression {
  double constant = 0.0;
  std::vector<const TermEntry*> linear;
  std::vector<const TermEntry*> quadratic;
};

// The writer's passes check for Ctrl-C. What they read does not change
// meanwhile: the caller keeps the model from changing (the binding marks it
// in use), and the rows hold copies of their polynomials.
Expression BuildExpression(const BinaryPoly& p) {
  Expression e;
  InterruptPoll poll;
  for (const auto& t : p) {
    poll();
    switch (t.first.size()) {
      case 0: e.constant = t.second; break;
      case 1: e.linear.push_back(&t); break;
      case 2: e.quadratic.push_back(&t); break;
      default: throw std::invalid_argument("Cannot write a term above degree two to a QPLIB file");
    }
  }
  const auto less = [&poll](const TermEntry* a, const TermEntry* b) {
    poll();
    return TermKeyLess(*a, *b);
  };
  std::sort(e.linear.begin(), e.linear.end(), less);
  std::sort(e.quadratic.begin(), e.quadratic.end(), less);
  return e;
}

struct Row {
  BinaryPoly poly;
  Expression expression;
  ConditionKind kind;  // eq, le or ge
  double bound;        // minus the row's constant
  std::string name;
};

// Refuses a label that would not read back as one word on its line.
void CheckQplibLabel(const std::string& label) {
  for (char c : label) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      throw std::invalid_argument("Cannot write the constraint label \"" + label +
                                  "\": the QPLIB format does not allow it");
    }
  }
}

class Out {
 public:
  explicit Out(FileSink& f) : f_(f) {}
  // One value followed by a comment that names it.
  template <class T>
  Out& Noted(std::string_view what, const T& value) {
    bool first = true;
    Append(value, first);
    buf_ += " # ";
    buf_ += what;
    buf_ += '\n';
    Spill();
    return *this;
  }
  // Values separated by blanks, on one line.
  template <class... Ts>
  Out& Values(const Ts&... values) {
    poll_();
    bool first = true;
    ((Append(values, first)), ...);
    buf_ += '\n';
    Spill();
    return *this;
  }
  void Finish() {
    f_.Write(buf_);
    buf_.clear();
  }

 private:
  void Append(double v, bool& first) {
    if (!first) buf_ += ' ';
    first = false;
    AppendReal(buf_, v);
  }
  void Append(std::uint64_t v, bool& first) {
    if (!first) buf_ += ' ';
    first = false;
    buf_ += std::to_string(v);
  }
  void Append(const std::string& v, bool& first) {
    if (!first) buf_ += ' ';
    first = false;
    buf_ += v;
  }
  void Spill() {
    if (buf_.size() >= (1u << 16)) Finish();
  }
  FileSink& f_;
  std::string buf_;
  InterruptPoll poll_;
};

std::uint64_t Var(const TermEntry* t, std::size_t k) { return std::uint64_t{t->first[k]} + 1; }

}  // namespace

void SaveModel(const BinaryPoly& objective,
               const std::vector<ConstraintTerm<Binary, double, double>>& terms,
               const std::string& path) {
  const Expression obj = BuildExpression(objective);
  std::vector<Row> rows;
  rows.reserve(terms.size());
  FileRows file_rows(terms);
  std::vector<FileRow> written;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const auto& original = terms[i].first;
    if (!original.label.empty()) CheckQplibLabel(original.label);
    // A constraint without its penalty yet is completed on a copy.
    const Constraint<Binary, double>* c = &original;
    std::optional<Constraint<Binary, double>> copy;
    if (!original.penalty) {
      copy.emplace(original);
      copy->ComputePenalty();
      c = &*copy;
    }
    written.clear();
    file_rows.Append(*c, i + 1, written);
    for (FileRow& w : written) rows.push_back({*w.poly, {}, w.kind, w.rhs, std::move(w.name)});
  }
  // The expressions point into the rows' polynomials, which stay in place
  // from here on.
  for (Row& r : rows) r.expression = BuildExpression(r.poly);

  std::uint64_t n = 0;
  const auto see = [&n](const Expression& e) {
    for (const auto* t : e.linear) n = std::max(n, Var(t, 0));
    for (const auto* t : e.quadratic) n = std::max(n, Var(t, 1));
  };
  see(obj);
  for (const auto& r : rows) see(r.expression);
  if (n == 0) n = 1;
  const std::uint64_t m = rows.size();
  const char objective_letter = obj.quadratic.empty() ? 'L' : 'Q';
  char constraint_letter = m == 0 ? 'N' : 'L';
  for (const auto& r : rows) {
    if (!r.expression.quadratic.empty()) constraint_letter = 'Q';
  }

  FileSink file(path);
  if (!file.opened()) throw std::runtime_error("could not open file " + path);
  Out out(file);

  // Problem information.
  const std::string type{objective_letter, 'B', constraint_letter};
  out.Noted("problem name", std::string("Tessary"));
  out.Noted("problem type", type);
  out.Noted("problem sense", std::string("minimize"));
  out.Noted("number of variables", n);
  if (constraint_letter != 'N') out.Noted("number of constraints", m);

  // Objective.
  if (objective_letter == 'Q') {
    out.Noted("number of quadratic terms in objective", std::uint64_t{obj.quadratic.size()});
    for (const auto* t : obj.quadratic) out.Values(Var(t, 1), Var(t, 0), 2.0 * t->second);
  }
  out.Noted("default value for linear coefficients in objective", 0.0);
  out.Noted("number of non-default linear coefficients in objective",
            std::uint64_t{obj.linear.size()});
  for (const auto* t : obj.linear) out.Values(Var(t, 0), t->second);
  out.Noted("objective constant", obj.constant);

  // Constraints.
  if (constraint_letter != 'N') {
    if (constraint_letter == 'Q') {
      std::uint64_t count = 0;
      for (const auto& r : rows) count += r.expression.quadratic.size();
      out.Noted("number of quadratic terms in all constraints", count);
      for (std::uint64_t i = 0; i < m; ++i) {
        for (const auto* t : rows[i].expression.quadratic) {
          out.Values(i + 1, Var(t, 1), Var(t, 0), 2.0 * t->second);
        }
      }
    }
    std::uint64_t count = 0;
    for (const auto& r : rows) count += r.expression.linear.size();
    out.Noted("number of linear terms in all constraints", count);
    for (std::uint64_t i = 0; i < m; ++i) {
      for (const auto* t : rows[i].expression.linear) out.Values(i + 1, Var(t, 0), t->second);
    }
  }

  // Bounds.
  out.Noted("value for infinity", std::string("1.0e+20"));
  if (m > 0) {
    const auto has_lower = [](ConditionKind k) { return k != ConditionKind::le; };
    const auto has_upper = [](ConditionKind k) { return k != ConditionKind::ge; };
    std::uint64_t lower_count = 0;
    std::uint64_t upper_count = 0;
    for (const auto& r : rows) {
      lower_count += has_lower(r.kind) ? 1 : 0;
      upper_count += has_upper(r.kind) ? 1 : 0;
    }
    out.Noted("default left-hand-side value", std::string("-2.0e+20"));
    out.Noted("number of non-default left-hand-sides", lower_count);
    for (std::uint64_t i = 0; i < m; ++i) {
      if (has_lower(rows[i].kind)) out.Values(i + 1, rows[i].bound);
    }
    out.Noted("default right-hand-side value", std::string("2.0e+20"));
    out.Noted("number of non-default right-hand-sides", upper_count);
    for (std::uint64_t i = 0; i < m; ++i) {
      if (has_upper(rows[i].kind)) out.Values(i + 1, rows[i].bound);
    }
  }

  // Starting points: none.
  std::vector<const char*> starts = {"variables"};
  if (constraint_letter != 'N') starts.push_back("constraint dual variables");
  starts.push_back("variable dual variables");
  for (const char* what : starts) {
    out.Noted("default value for initial values for " + std::string(what), std::string("0"));
    out.Noted("number of non-default initial values for " + std::string(what),
              std::string("0"));
  }

  // Names.
  out.Noted("number of non-default variable names", std::string("0"));
  std::uint64_t named = 0;
  for (const auto& r : rows) named += r.name.empty() ? 0 : 1;
  out.Noted("number of non-default constraint names", named);
  for (std::uint64_t i = 0; i < m; ++i) {
    if (!rows[i].name.empty()) out.Values(i + 1, rows[i].name);
  }
  out.Finish();
  if (!file.Finish()) throw std::runtime_error("could not write file " + path);
}

}  // namespace libsorn::loader::qplib
