// QPLIB reader. The file is read whole (FileBytes: a regular file up to the
// size it has when it is opened, any other to its end); every count is
// checked against the value lines that remain before anything is reserved
// for it, every index against its range before it is used, and every error
// names its line.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/interrupt.hpp"
#include "loader/file_bytes.hpp"
#include "loader/model_files.hpp"
#include "loader/number_text.hpp"

namespace libsorn::loader::qplib {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

class QplibLines {
 public:
  explicit QplibLines(std::string_view data) : data_(data) {
    for (std::size_t pos = 0; pos < data_.size();) {
      const std::size_t eol = LineEnd(pos);
      if (IsValueLine(LineText(pos, eol))) ++remaining_;
      pos = eol + 1;
    }
  }

  std::uint64_t FileSize() const { return data_.size(); }
  std::uint64_t line() const { return line_; }
  // Value lines not yet read.
  std::uint64_t Remaining() const { return remaining_; }

  // The next value line, split into its words; `words` are wanted.
  void Next(std::size_t words) {
    poll_();
    for (;;) {
      if (pos_ >= data_.size()) {
        throw std::runtime_error("File unexpectedly ended at line " + std::to_string(line_ + 1));
      }
      const std::size_t eol = LineEnd(pos_);
      const std::string_view text = LineText(pos_, eol);
      pos_ = eol + 1;
      ++line_;
      if (!IsValueLine(text)) continue;
      --remaining_;
      words_.clear();
      std::size_t i = 0;
      while (words_.size() < words) {
        while (i < text.size() && IsSpace(text[i])) ++i;
        if (i == text.size()) break;
        const std::size_t start = i;
        while (i < text.size() && !IsSpace(text[i])) ++i;
        words_.push_back(text.substr(start, i - start));
      }
      if (words_.size() < words) {
        throw std::runtime_error("Missing value at line " + std::to_string(line_));
      }
      return;
    }
  }
  std::string_view Word(std::size_t k) const { return words_[k]; }

  double Real(std::size_t k) const {
    std::string text(words_[k]);
    std::replace_if(text.begin(), text.end(), [](char c) { return c == 'd' || c == 'D'; }, 'e');
    double v = 0.0;
    Check(ParseReal(text, v, /*allow_sign=*/true), k);
    return v;
  }
  std::uint64_t Unsigned(std::size_t k, std::uint64_t max) const {
    std::uint64_t v = 0;
    Check(ParseUnsigned(words_[k], max, v), k);
    return v;
  }
  // A count of entries, each on a value line of its own.
  std::uint64_t Count(std::size_t k) const {
    const std::uint64_t v = Unsigned(k, std::numeric_limits<std::uint64_t>::max());
    if (v > remaining_) {
      throw std::runtime_error("Count " + std::to_string(v) + " at line " + std::to_string(line_) +
                               " exceeds the " + std::to_string(remaining_) +
                               " value lines that follow");
    }
    return v;
  }
  // 1 <= index <= limit.
  std::uint64_t IndexIn(std::size_t k, std::uint64_t limit) const {
    const std::uint64_t v = Unsigned(k, std::numeric_limits<std::uint64_t>::max());
    if (v < 1 || v > limit) {
      throw std::runtime_error("Invalid index " + std::to_string(v) + " at line " +
                               std::to_string(line_));
    }
    return v;
  }

 private:
  std::size_t LineEnd(std::size_t pos) const {
    const std::size_t eol = data_.find('\n', pos);
    return eol == std::string_view::npos ? data_.size() : eol;
  }
  // The line without its line end (LF or CR LF).
  std::string_view LineText(std::size_t pos, std::size_t eol) const {
    std::string_view text(data_.data() + pos, eol - pos);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return text;
  }
  static bool IsValueLine(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    return i < text.size() && text[i] != '!' && text[i] != '#' && text[i] != '%';
  }
  void Check(NumberStatus status, std::size_t k) const {
    if (status == NumberStatus::kOk) return;
    const char* what = status == NumberStatus::kInvalid ? "Invalid number '" : "Number out of range '";
    throw std::runtime_error(what + std::string(words_[k]) + "' at line " + std::to_string(line_));
  }

  std::string_view data_;
  std::size_t pos_ = 0;
  std::uint64_t line_ = 0;
  std::uint64_t remaining_ = 0;
  std::vector<std::string_view> words_;
  InterruptPoll poll_;  // a long file can be interrupted while it is read
};

// The file's bytes, all of them, read in steps with a Ctrl-C check between.
// A file other than a regular one is read whole as it is opened (FileBytes),
// so a read of it that fails is reported as a failed open.
void ReadWholeFile(const std::string& path, std::optional<FileBytes>& bytes) {
  constexpr std::size_t kStep = 4 * FileBytes::kUnit;
  try {
    bytes.emplace(path);
  } catch (const std::filesystem::filesystem_error&) {
    throw std::runtime_error("Could not open file " + path);
  }
  try {
    while (bytes->ReadOn(bytes->size() + kStep)) CheckInterrupt();
    bytes->ThrowIfFailed();
  } catch (const std::filesystem::filesystem_error&) {
    throw std::runtime_error("Could not read file " + path);
  }
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

Binary Pair(std::uint64_t i, std::uint64_t j) {
  return Binary{static_cast<Index>(i - 1), static_cast<Index>(j - 1)};
}
Binary Single(std::uint64_t i) { return Binary{static_cast<Index>(i - 1)}; }

}  // namespace

LoadedModel LoadModel(const std::string& path, InequalityFormulation formulation,
                      std::int32_t quadratization_method) {
  std::optional<FileBytes> bytes;
  ReadWholeFile(path, bytes);
  QplibLines in(std::string_view(bytes->data(), bytes->size()));
  // The declared numbers size the name map, the row lists and the model's
  // constraints, so they are not taken at the file's word: a file declares
  // no more variables than it has bytes, and no more rows than value lines
  // follow its objective. With more rows than that, some rows hold no entry,
  // bound or name of their own, yet each would cost a constraint of the
  // model; refusing them keeps what is allocated in step with the file.
  // Either refusal is the length error of a list too long for its input.
  const std::uint64_t size_limit = in.FileSize();

  // Header.
  in.Next(1);  // problem name, discarded
  in.Next(1);
  const std::string_view type = in.Word(0);
  if (type.size() != 3) throw std::runtime_error("Invalid problem type");
  char objective_letter = Upper(type[0]);
  const char variable_letter = Upper(type[1]);
  char constraint_letter = Upper(type[2]);
  if (std::string_view("CDLQ").find(objective_letter) == std::string_view::npos ||
      variable_letter != 'B' ||
      std::string_view("BCDLNQ").find(constraint_letter) == std::string_view::npos) {
    throw std::runtime_error("Invalid problem type");
  }
  if (objective_letter == 'C' || objective_letter == 'D') objective_letter = 'Q';
  if (constraint_letter == 'C' || constraint_letter == 'D') constraint_letter = 'Q';
  if (constraint_letter == 'B') constraint_letter = 'N';
  in.Next(1);
  std::string sense(in.Word(0));
  std::transform(sense.begin(), sense.end(), sense.begin(), Upper);
  if (sense != "MINIMIZE" && sense != "MAXIMIZE") throw std::runtime_error("Invalid problem sense");
  const double sign = sense == "MAXIMIZE" ? -1.0 : 1.0;
  in.Next(1);
  const std::uint64_t n = in.Unsigned(0, std::numeric_limits<std::uint32_t>::max());
  if (n > size_limit) {
    throw std::length_error("Invalid number of variables " + std::to_string(n) + " at line " +
                             std::to_string(in.line()));
  }
  std::uint64_t m = 0;
  std::uint64_t m_line = 0;
  if (constraint_letter != 'N') {
    in.Next(1);
    m = in.Unsigned(0, std::numeric_limits<std::uint64_t>::max());
    m_line = in.line();
  }

  // Objective.
  BinaryPoly objective;
  if (objective_letter == 'Q') {
    in.Next(1);
    const std::uint64_t count = in.Count(0);
    for (std::uint64_t k = 0; k < count; ++k) {
      in.Next(3);
      const std::uint64_t i = in.IndexIn(0, n);
      const std::uint64_t j = in.IndexIn(1, n);
      objective.AddTerm(Pair(i, j), sign * in.Real(2) / 2.0);
    }
  }
  in.Next(1);
  const double default_linear = in.Real(0);
  in.Next(1);
  const std::uint64_t linear_count = in.Count(0);
  std::map<std::uint64_t, double> linear;  // a later entry replaces an earlier one
  for (std::uint64_t k = 0; k < linear_count; ++k) {
    in.Next(2);
    const std::uint64_t i = in.IndexIn(0, n);
    linear[i] = in.Real(1);
  }
  if (!IsZeroCoef(default_linear)) {
    for (std::uint64_t i = 1; i <= n; ++i) {
      const auto it = linear.find(i);
      objective.AddTerm(Single(i), sign * (it == linear.end() ? default_linear : it->second));
    }
  } else {
    for (const auto& [i, v] : linear) objective.AddTerm(Single(i), sign * v);
  }
  in.Next(1);
  objective.AddTerm(Binary{}, sign * in.Real(0));

  // Constraint rows. The number of rows is checked here rather than where it
  // is read, so that a file cut short in its objective says so.
  if (m > in.Remaining()) {
    throw std::length_error("Invalid number of constraints " + std::to_string(m) + " at line " +
                             std::to_string(m_line));
  }
  std::vector<BinaryPoly> rows(m);
  if (constraint_letter != 'N') {
    if (constraint_letter == 'Q') {
      in.Next(1);
      const std::uint64_t count = in.Count(0);
      for (std::uint64_t k = 0; k < count; ++k) {
        in.Next(4);
        const std::uint64_t r = in.IndexIn(0, m);
        const std::uint64_t i = in.IndexIn(1, n);
        const std::uint64_t j = in.IndexIn(2, n);
        rows[r - 1].AddTerm(Pair(i, j), in.Real(3) / 2.0);
      }
    }
    in.Next(1);
    const std::uint64_t count = in.Count(0);
    for (std::uint64_t k = 0; k < count; ++k) {
      in.Next(3);
      const std::uint64_t r = in.IndexIn(0, m);
      const std::uint64_t i = in.IndexIn(1, n);
      rows[r - 1].AddTerm(Single(i), in.Real(2));
    }
  }

  // Bounds.
  in.Next(1);
  const double infinity = in.Real(0);
  std::vector<double> lower;
  std::vector<double> upper;
  if (constraint_letter != 'N') {
    for (std::vector<double>* side : {&lower, &upper}) {
      in.Next(1);
      side->assign(m, in.Real(0));
      in.Next(1);
      const std::uint64_t count = in.Count(0);
      for (std::uint64_t k = 0; k < count; ++k) {
        in.Next(2);
        const std::uint64_t r = in.IndexIn(0, m);
        (*side)[r - 1] = in.Real(1);
      }
    }
  }

  // Starting points: read and discarded.
  const int blocks = constraint_letter != 'N' ? 3 : 2;
  for (int b = 0; b < blocks; ++b) {
    in.Next(1);
    (void)in.Real(0);
    in.Next(1);
    const std::uint64_t count = in.Count(0);
    for (std::uint64_t k = 0; k < count; ++k) {
      in.Next(2);
      (void)in.Unsigned(0, std::numeric_limits<std::uint64_t>::max());
      (void)in.Real(1);
    }
  }

  // Names.
  LpNameMap names;
  names.reserve(n);
  for (std::uint64_t k = 0; k < n; ++k) names.emplace(std::to_string(k), static_cast<unsigned>(k));
  in.Next(1);
  const std::uint64_t variable_names = in.Count(0);
  for (std::uint64_t k = 0; k < variable_names; ++k) {
    in.Next(2);
    const std::uint64_t i = in.IndexIn(0, n);
    names.erase(std::to_string(i - 1));
    names.emplace(std::string(in.Word(1)), static_cast<unsigned>(i - 1));
  }
  std::vector<std::string> row_names(m);
  in.Next(1);
  const std::uint64_t constraint_names = in.Count(0);
  for (std::uint64_t k = 0; k < constraint_names; ++k) {
    in.Next(2);
    const std::uint64_t r = in.IndexIn(0, m);
    row_names[r - 1] = std::string(in.Word(1));
  }

  auto terms = MakeConstraints(rows, infinity, lower, upper, row_names, m, formulation);
  BinaryQuadraticModel model(std::move(objective), std::move(terms), quadratization_method);
  return {std::move(model), std::move(names)};
}

}  // namespace libsorn::loader::qplib
