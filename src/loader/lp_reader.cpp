// LP reader: the model is built while the grammar matches, with no parse
// tree. A file of a million terms then costs the model and a few words.
//
// The control below hands the start, success and failure of the rules the
// builder watches to the builder. A watched rule that matched stays matched
// unless a rule around it fails; the places where that can happen in a file
// that parses are the row (a candidate row that fails where a section
// starts), a row's label (a name that turns out to be the first term), a
// coefficient (a number with a name stuck to it), a term of a bracket (a
// product that turns out to be a square) and the two shapes of a bound
// line. The builder keeps what those read apart until they match, and
// forgets it when they fail; everything else it applies at once.
//
// Errors of the contents (a number beyond a double, a bound that leaves a
// variable one value, a variable no section declares) are kept until the
// whole file has parsed, as a parse error anywhere is reported first; they
// are then raised in the order of the file, and between them the builders of
// the rows that come before the first of them run, as a reader that first
// parses and then builds would do.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <tao/pegtl.hpp>

#include "core/interrupt.hpp"
#include "core/memory_limit.hpp"
#include "loader/file_bytes.hpp"
#include "loader/lp_grammar.hpp"
#include "loader/model_files.hpp"
#include "loader/number_text.hpp"

namespace libsorn::loader::lpparser {

namespace {

// Copies of the variable names, so that the name table never reads the input
// again (the pages of the file it has parsed can then be given back).
class NameArena {
 public:
  std::string_view Keep(std::string_view name) {
    if (chunks_.empty() || used_ + name.size() > size_) {
      size_ = std::max(kChunk, name.size());
      chunks_.push_back(std::make_unique<char[]>(size_));
      used_ = 0;
    }
    char* at = chunks_.back().get() + used_;
    std::memcpy(at, name.data(), name.size());
    used_ += name.size();
    return {at, name.size()};
  }

 private:
  static constexpr std::size_t kChunk = 1 << 16;
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::size_t size_ = 0;
  std::size_t used_ = 0;
};

// The line feeds in [p, p + n). Sixteen bytes at a time where the processor
// has SSE2: a count of every byte would cost more than the parse's own pass.
std::size_t CountLineFeeds(const char* p, std::size_t n) {
  std::size_t count = 0;
#if defined(__SSE2__)
  const __m128i feed = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  while (n >= 16) {
    // Up to 255 words counted in the bytes of one register, then summed.
    const std::size_t words = std::min<std::size_t>(n / 16, 255);
    __m128i counts = zero;
    for (std::size_t k = 0; k < words; ++k) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(bytes, feed));
    }
    const __m128i sums = _mm_sad_epu8(counts, zero);
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    p += 16 * words;
    n -= 16 * words;
  }
#endif
  for (std::size_t k = 0; k < n; ++k) count += p[k] == '\n';
  return count;
}

// Hands the units of the file's bytes (FileBytes) that lie well behind the
// parse back to the file, which reads the bytes after them into their pages
// or gives them back to the system. Read again they would be zeros, so
// their lines are counted first: a place after them is still named by line
// and column (Where) without reading them. Where the parse moves back to
// before them (MoveBackTo), the file reads them again and the count goes
// back with them. Over text in memory, and over a file that cannot be read
// again, it does nothing.
class PassedPages {
 public:
  PassedPages(const char* begin, FileBytes* file)
      : released_(begin), file_(file != nullptr && file->rereadable() ? file : nullptr) {}
  void ReleaseBefore(const char* at) {
    if (file_ != nullptr && at - released_ >= kStep + kMargin) [[unlikely]] Release(at);
  }
  // The parse goes on from `at`: its bytes must be held.
  void MoveBackTo(const char* at) noexcept {
    if (at < released_) [[unlikely]] Restore(at);
  }
  // Where a count of lines may begin: the first byte still held, the line
  // feeds before it and the start of the line it lies in (null: the first).
  const char* held() const noexcept { return released_; }
  std::size_t lines() const noexcept { return lines_; }
  const char* line_start() const noexcept { return line_start_; }

 private:
  // What a release changed, to be undone.
  struct Before {
    const char* released;
    std::size_t lines;
    const char* line_start;
  };

  [[gnu::noinline]] void Release(const char* at) {
    const std::size_t length =
        (static_cast<std::size_t>(at - released_) - kMargin) / FileBytes::kUnit * FileBytes::kUnit;
    releases_.push_back({released_, lines_, line_start_});
    lines_ += CountLineFeeds(released_, length);
    if (const void* last = ::memrchr(released_, '\n', length)) line_start_ = static_cast<const char*>(last) + 1;
    file_->TakeBack(released_, length);
    released_ += length;
  }
  [[gnu::noinline, gnu::cold]] void Restore(const char* at) noexcept {
    const char* const end = released_;
    while (released_ > at) {
      const Before& before = releases_.back();
      released_ = before.released;
      lines_ = before.lines;
      line_start_ = before.line_start;
      releases_.pop_back();
    }
    file_->Refill(released_, end);
  }

  // A step of 512 KiB (one call per 512 KiB read), keeping the last
  // 256 KiB, where the parse most often goes back to.
  static constexpr std::ptrdiff_t kStep = 512 << 10;
  static constexpr std::ptrdiff_t kMargin = 256 << 10;
  const char* released_;
  FileBytes* file_;
  std::size_t lines_ = 0;
  const char* line_start_ = nullptr;
  std::vector<Before> releases_;
};

// The parse's input: the bytes of a FileBytes, whose end moves on as they
// are read, or text in memory. Its end() is the end of the bytes read so
// far: the rules ask for bytes through empty() and size(), which read on
// when they are not there yet, and a rule that looks at end() itself asks
// for more when it gets there (ignored_run).
class LpInput : public pegtl::memory_input<> {
  using Base = pegtl::memory_input<>;

 public:
  LpInput(FileBytes& file, const std::string& source)
      : Base(file.data(), file.data() + file.size(), source), file_(&file), passed_(file.data(), &file) {}
  LpInput(std::string_view text, const std::string& source)
      : Base(text.data(), text.data() + text.size(), source), passed_(text.data(), nullptr) {}

  // What a rule that may fail and that passes pages on its way (see
  // BuildControl) saves of the place it starts at, and gives back there when
  // it fails: the memory input's own, but that the bytes from there on are
  // held again where they have been passed.
  class Rewind {
   public:
    explicit Rewind(LpInput& in) noexcept : saved_(in.iterator()), in_(&in) {}
    Rewind(const Rewind&) = delete;
    Rewind& operator=(const Rewind&) = delete;
    ~Rewind() {
      if (in_ != nullptr) in_->MoveBack(saved_);
    }
    [[nodiscard]] bool operator()(bool result) noexcept {
      if (result) in_ = nullptr;
      return result;
    }

   private:
    const iterator_t saved_;
    LpInput* in_;
  };

  PassedPages& passed() noexcept { return passed_; }
  // Holds the bytes from `from` on, wherever the parse has got to.
  void HoldFrom(const char* from) noexcept {
    if (back_to_ != nullptr) HoldFromBackTo();
    passed_.MoveBackTo(from);
  }

  // As cheap as the memory input's own where the bytes are there (the rules
  // call them at every byte), and like them they throw nothing.
  bool empty() noexcept {
    if (current() != Base::end()) [[likely]] return false;
    return !ReadTo(Held() + 1);
  }
  std::size_t size(std::size_t amount = 0) noexcept {
    const auto ahead = static_cast<std::size_t>(Base::end() - current());
    if (ahead >= amount) [[likely]] return ahead;
    return SizeAfterReading(amount);
  }
  const char* end(std::size_t amount = 0) noexcept {
    (void)size(amount);
    return Base::end();
  }
  // Reads through the end of the line of `at` (for the echo of an error).
  void ReadThroughLine(const char* at) noexcept {
    while (std::memchr(at, '\n', static_cast<std::size_t>(Base::end() - at)) == nullptr && ReadTo(Held() + 1)) {
    }
  }
  // A failed read of the file, which ended its bytes early, as its error.
  void ThrowIfReadFailed() const {
    if (file_ != nullptr) file_->ThrowIfFailed();
  }
  // The file read, or null for text in memory.
  FileBytes* file() const noexcept { return file_; }

 private:
  std::size_t Held() const noexcept { return static_cast<std::size_t>(Base::end() - begin()); }
  [[gnu::noinline, gnu::cold]] std::size_t SizeAfterReading(std::size_t amount) noexcept {
    ReadTo(static_cast<std::size_t>(current() - begin()) + amount);
    return static_cast<std::size_t>(Base::end() - current());
  }
  // Reads on until `bytes` bytes from the start are held; false when nothing
  // more could be read.
  [[gnu::noinline, gnu::cold]] bool ReadTo(std::size_t bytes) noexcept {
    if (file_ == nullptr) return false;
    if (back_to_ != nullptr) {
      HoldFromBackTo();
      return true;
    }
    const bool more = file_->ReadOn(bytes);
    private_set_end(file_->data() + file_->size());
    return more;
  }
  // The bytes the parse went back to, held again (see MoveBack).
  void HoldFromBackTo() noexcept {
    passed_.MoveBackTo(back_to_);
    back_to_ = nullptr;
    private_set_end(file_->data() + file_->size());
  }

  // Back to `to`. Where the pages there have been given back, the end is
  // moved back to it too, so that the next rule to read asks for bytes
  // (ReadTo), which brings them back. An exception on its way through the
  // rules moves the parse back too, but nothing reads on after it.
  void MoveBack(const iterator_t& to) noexcept {
    iterator() = to;
    if (to.data < passed_.held() && std::uncaught_exceptions() == 0) [[unlikely]] {
      back_to_ = to.data;
      private_set_end(to.data);
    }
  }

  FileBytes* file_ = nullptr;
  PassedPages passed_;
  const char* back_to_ = nullptr;  // where the parse went back to passed pages
};

enum class RelationKind : std::uint8_t { eq, le, ge, gt, lt };

template <class Rule>
constexpr RelationKind RelationOf() {
  if constexpr (std::is_same_v<Rule, eq>) return RelationKind::eq;
  if constexpr (std::is_same_v<Rule, le>) return RelationKind::le;
  if constexpr (std::is_same_v<Rule, ge>) return RelationKind::ge;
  if constexpr (std::is_same_v<Rule, gt>) return RelationKind::gt;
  return RelationKind::lt;
}

template <class Rule, class... Rules>
inline constexpr bool kOneOf = (std::is_same_v<Rule, Rules> || ...);

template <class Rule>
inline constexpr bool kRelation = kOneOf<Rule, eq, le, ge, gt, lt>;
template <class Rule>
inline constexpr bool kTerm = kOneOf<Rule, linterm, quadterm_mult, quadterm_pow>;
template <class Rule>
inline constexpr bool kQuadPart = kOneOf<Rule, quadpart_obj, quadpart_constraint>;
// Rules whose matched text the builder reads.
template <class Rule>
inline constexpr bool kText = kOneOf<Rule, floating_point, variable, constraint_name>;

template <class Rule>
inline constexpr bool kWatched =
    kRelation<Rule> || kTerm<Rule> || kQuadPart<Rule> || kText<Rule> ||
    kOneOf<Rule, add, sub, minimize, maximize, poly_obj, coefficient, constraint, constraint_label,
           constraint_left, bound, bound_value_first, bound_variable_first, bounds_section,
           sections>;

class ModelBuilder {
 public:
  ModelBuilder(const char* input, const std::string& source, PassedPages& passed)
      : input_(input), source_(source), passed_(passed) {}

  template <class Rule>
  void Start(const char* at) {
    poll_();
    if constexpr (kText<Rule>) text_begin_ = at;
    if constexpr (std::is_same_v<Rule, floating_point>) in_number_ = true;
    if constexpr (std::is_same_v<Rule, poly_obj>) {
      row_mode_ = false;
      sign_ = 1.0;
    } else if constexpr (std::is_same_v<Rule, constraint>) {
      StartRow(at);
    } else if constexpr (std::is_same_v<Rule, constraint_left>) {
      sign_ = 1.0;
    } else if constexpr (std::is_same_v<Rule, constraint_label>) {
      label_.clear();
    } else if constexpr (kQuadPart<Rule>) {
      in_quad_ = true;
      inner_ = 1.0;
    } else if constexpr (kTerm<Rule>) {
      in_term_ = true;
      coefficient_ = {};
      term_names_ = 0;
    } else if constexpr (std::is_same_v<Rule, coefficient>) {
      coefficient_ = {};
    } else if constexpr (kOneOf<Rule, bound, bound_value_first, bound_variable_first>) {
      if constexpr (std::is_same_v<Rule, bound>) {
        bound_begin_ = at;
        passed_.ReleaseBefore(at);
      }
      bound_ = BoundLine{};
      in_bound_ = true;
    } else if constexpr (kOneOf<Rule, bounds_section, sections>) {
      StartSections();
    }
  }

  template <class Rule>
  void Success(const char* at) {
    if constexpr (std::is_same_v<Rule, floating_point>) {
      in_number_ = false;
      OnNumber(Text(at));
    } else if constexpr (std::is_same_v<Rule, variable>) {
      OnVariable(Text(at));
    } else if constexpr (std::is_same_v<Rule, constraint_name>) {
      label_.assign(Text(at));
    } else if constexpr (kOneOf<Rule, add, sub>) {
      if (!in_number_) OnSign(std::is_same_v<Rule, sub> ? -1.0 : 1.0);
    } else if constexpr (kOneOf<Rule, minimize, maximize>) {
      minimize_ = std::is_same_v<Rule, minimize>;
    } else if constexpr (kRelation<Rule>) {
      OnRelation(RelationOf<Rule>());
    } else if constexpr (kTerm<Rule>) {
      in_term_ = false;
      FinishTerm(!std::is_same_v<Rule, linterm>, std::is_same_v<Rule, quadterm_pow>);
      passed_.ReleaseBefore(at);
    } else if constexpr (kQuadPart<Rule>) {
      in_quad_ = false;
    } else if constexpr (std::is_same_v<Rule, constraint>) {
      FinishRow();
    } else if constexpr (std::is_same_v<Rule, bound>) {
      in_bound_ = false;
      FinishBound();
    }
  }

  template <class Rule>
  void Failure() {
    if constexpr (std::is_same_v<Rule, floating_point>) {
      in_number_ = false;
    } else if constexpr (kTerm<Rule>) {
      in_term_ = false;
    } else if constexpr (std::is_same_v<Rule, coefficient>) {
      coefficient_ = {};
    } else if constexpr (kQuadPart<Rule>) {
      in_quad_ = false;
    } else if constexpr (std::is_same_v<Rule, constraint_label>) {
      label_.clear();
    } else if constexpr (std::is_same_v<Rule, constraint>) {
      DropRow();
    } else if constexpr (kOneOf<Rule, bound, bound_value_first, bound_variable_first>) {
      bound_ = BoundLine{};
      if constexpr (std::is_same_v<Rule, bound>) in_bound_ = false;
    }
  }

  LoadedModel Finish(InequalityFormulation formulation, std::int32_t method) {
    if (error_ && error_phase_ == Phase::objective) throw std::runtime_error(*error_);
    BinaryQuadraticModel model(std::move(objective_), BinaryQuadraticModel::Terms{}, method);
    BinaryQuadraticModel::Terms terms;
    // Each inequality checks its slack against the memory: one reading
    // serves every row.
    MemoryLimitScope memory;
    for (std::size_t k = 0; k < rows_.size(); ++k) {
      Row& row = rows_[k];
      const BinaryPoly left = std::move(row.left);
      // A row is named by its label, an unnamed one by its place among the rows.
      const std::string name = "row " + (row.label.empty() ? std::to_string(k + 1) : row.label);
      terms.emplace_back(BuildRow(name,
                                  [&] {
                                    switch (row.relation) {
                                      case RelationKind::eq:
                                        return libsorn::constraint::EqualToRow(left, row.bound,
                                                                               row.label);
                                      case RelationKind::le:
                                      case RelationKind::lt:
                                        return libsorn::constraint::LessEqualSelect<Binary, double>(
                                            left, row.bound, row.label, formulation, 0.5);
                                      default:
                                        return libsorn::constraint::GreaterEqualSelect<Binary,
                                                                                       double>(
                                            left, row.bound, row.label, formulation, 0.5);
                                    }
                                  }),
                         1.0);
    }
    rows_ = {};
    if (error_ && error_phase_ == Phase::rows) throw std::runtime_error(*error_);
    model.AddConstraints(std::move(terms));
    if (error_) throw std::runtime_error(*error_);
    // Every variable must be declared binary by some section.
    if (declared_count_ != index_.size()) {
      throw std::runtime_error("Cannot treat not-binary variables");
    }
    LpNameMap names;
    names.reserve(index_.size());
    for (const auto& [name, index] : index_) names.emplace(std::string(name), index);
    return {std::move(model), std::move(names)};
  }

 private:
  // Where an error of the contents belongs: errors of the objective come
  // before the model exists, those of the rows before the rows are added.
  enum class Phase : std::uint8_t { objective, rows, sections };

  struct Row {
    std::string label;
    BinaryPoly left;
    RelationKind relation;
    double bound;
  };

  // A bound line: up to two values, each with its sign, and the relations.
  struct BoundLine {
    std::string_view name;
    std::string_view values[2];
    bool negative[2] = {false, false};
    bool pending_negative = false;
    std::size_t count = 0;
    RelationKind relations[2] = {RelationKind::eq, RelationKind::eq};
    std::size_t relation_count = 0;
    bool value_first = false;
  };

  std::string_view Text(const char* end) const {
    return {text_begin_, static_cast<std::size_t>(end - text_begin_)};
  }

  // The first error of the contents wins; inside a row it waits for the row.
  void Fail(std::string message) {
    if (row_mode_) {
      if (!row_error_) row_error_ = std::move(message);
    } else if (!error_) {
      error_ = std::move(message);
      error_phase_ = phase_;
    }
  }
  bool Failed() const { return error_.has_value() || (row_mode_ && row_error_.has_value()); }

  // "source:line:column: " of a place in the input.
  // The count starts where the given-back pages end (PassedPages), whose
  // lines were counted before they went.
  std::string Where(const char* at) const {
    std::size_t line = 1 + passed_.lines();
    const char* line_start = passed_.line_start() != nullptr ? passed_.line_start() : input_;
    for (const char* c = passed_.held(); c < at; ++c) {
      if (*c == '\n') {
        ++line;
        line_start = c + 1;
      }
    }
    return source_ + ":" + std::to_string(line) + ":" + std::to_string(at - line_start + 1) + ": ";
  }

  // The number, or nothing when it lies beyond a double (an error, kept).
  std::optional<double> Number(std::string_view text) {
    double v = 0.0;
    if (ParseReal(text, v, /*allow_sign=*/false) != NumberStatus::kOk) {
      // The grammar admits only decimal syntax, so this is a value beyond a double.
      Fail(Where(text.data()) + "number out of range: " + std::string(text));
      return std::nullopt;
    }
    return v;
  }

  Index IndexOf(std::string_view name) {
    if (const auto it = index_.find(name); it != index_.end()) return it->second;
    if (!row_mode_) {
      const auto index = static_cast<Index>(index_.size());
      index_.emplace(names_.Keep(name), index);
      return index;
    }
    // A row's new names are numbered now but join the table with the row.
    // They are copied at once: a long row's first pages may be given back
    // before it ends.
    if (const auto it = row_names_.find(name); it != row_names_.end()) return it->second;
    const std::string_view kept = names_.Keep(name);
    const auto index = static_cast<Index>(index_.size() + row_order_.size());
    row_names_.emplace(kept, index);
    row_order_.push_back(kept);
    return index;
  }

  void OnSign(double s) {
    if (in_bound_) {
      bound_.pending_negative = s < 0;
    } else if (in_rhs_) {
      rhs_negative_ = s < 0;
    } else if (in_quad_) {
      inner_ = s;
    } else {
      sign_ = s;
    }
  }

  void OnNumber(std::string_view text) {
    if (in_term_) {
      coefficient_ = text;
    } else if (in_bound_) {
      if (bound_.count < 2) {
        bound_.value_first = bound_.value_first || bound_.name.empty();
        bound_.negative[bound_.count] = bound_.pending_negative;
        bound_.values[bound_.count++] = text;
      }
      bound_.pending_negative = false;
    } else if (in_rhs_) {
      rhs_ = text;
    } else if (!Failed()) {
      // A constant of the objective.
      if (const auto value = Number(text)) {
        objective_.AddTerm(Binary{}, minimize_ ? sign_ * *value : -sign_ * *value);
      }
    }
  }

  void OnVariable(std::string_view name) {
    if (in_term_) {
      if (term_names_ < 2) term_text_[term_names_++] = name;
    } else if (in_bound_) {
      bound_.name = name;
    } else if (const auto it = index_.find(name); it != index_.end()) {
      // A name of a binary section: each variable of the model counts once.
      if (!declared_[it->second]) {
        declared_[it->second] = true;
        ++declared_count_;
      }
    }
  }

  void OnRelation(RelationKind relation) {
    if (in_bound_) {
      if (bound_.relation_count < 2) bound_.relations[bound_.relation_count++] = relation;
      return;
    }
    relation_ = relation;
    in_rhs_ = true;
    rhs_negative_ = false;
  }

  // A term (monomial and coefficient) into the objective or the row.
  void FinishTerm(bool quadratic, bool square) {
    if (Failed()) return;
    double coefficient = 1.0;
    if (!coefficient_.empty()) {
      const auto value = Number(coefficient_);
      if (!value) return;
      coefficient = *value;
    }
    Index indices[2];
    std::size_t count = 0;
    for (std::size_t k = 0; k < term_names_; ++k) {
      const Index i = IndexOf(term_text_[k]);
      if (count < 2) indices[count++] = i;
      if (square && count < 2) indices[count++] = i;
    }
    const bool objective = !row_mode_;
    if (objective && quadratic) coefficient *= 0.5;
    if (objective && !minimize_) coefficient = -coefficient;
    BinaryPoly& target = objective ? objective_ : row_;
    target.AddTerm(Binary(std::span<const Index>(indices, count)),
                   in_quad_ ? sign_ * inner_ * coefficient : sign_ * coefficient);
  }

  void StartRow(const char* at) {
    passed_.ReleaseBefore(at);
    phase_ = Phase::rows;
    row_mode_ = true;
    in_rhs_ = false;
    label_.clear();
    rhs_ = {};
    row_ = BinaryPoly();
    row_error_.reset();
    row_names_.clear();
    row_order_.clear();
  }

  void DropRow() {
    row_mode_ = false;
    in_rhs_ = false;
    row_ = BinaryPoly();
    row_error_.reset();
    row_names_.clear();
    row_order_.clear();
  }

  void FinishRow() {
    for (std::string_view name : row_order_) index_.emplace(name, static_cast<Index>(index_.size()));
    row_names_.clear();
    row_order_.clear();
    in_rhs_ = false;
    row_mode_ = false;
    if (error_) return;
    if (row_error_) {
      error_ = std::move(row_error_);
      error_phase_ = Phase::rows;
      return;
    }
    const auto value = Number(rhs_);
    if (!value) return;
    const double bound = rhs_negative_ ? -*value : *value;
    rows_.push_back({std::move(label_), std::move(row_), relation_, bound});
    row_ = BinaryPoly();
  }

  // A bound line ("x REL v", "v REL x" or "v REL x REL v"; strict relations
  // read as the others, as in rows) must leave the variable both binary
  // values: a bound that fixes or excludes one would change the problem,
  // which a bound line cannot do here.
  void FinishBound() {
    if (error_) return;
    const BoundLine line = bound_;
    double values[2] = {0.0, 0.0};
    for (std::size_t k = 0; k < line.count; ++k) {
      const auto value = Number(line.values[k]);
      if (!value) return;
      values[k] = line.negative[k] ? -1.0 * *value : *value;
    }
    double lower = -std::numeric_limits<double>::infinity();
    double upper = std::numeric_limits<double>::infinity();
    // "x REL v"; a value before the variable has the relation mirrored.
    const auto narrow = [&](RelationKind relation, double v, bool mirrored) {
      const bool at_most = relation == RelationKind::le || relation == RelationKind::lt;
      const bool at_least = relation == RelationKind::ge || relation == RelationKind::gt;
      if (relation == RelationKind::eq || (mirrored ? at_least : at_most)) upper = std::min(upper, v);
      if (relation == RelationKind::eq || (mirrored ? at_most : at_least)) lower = std::max(lower, v);
    };
    for (std::size_t k = 0; k < line.count; ++k) {
      narrow(line.relations[k], values[k], line.value_first && k == 0);
    }
    if (lower > 0.0 || upper < 1.0) {
      Fail(Where(bound_begin_) + "bound leaves the binary variable " + std::string(line.name) +
           " only one value or none");
    }
  }

  // The names of the model are complete when the bounds or sections start.
  void StartSections() {
    phase_ = Phase::sections;
    declared_.assign(index_.size(), false);
    declared_count_ = 0;
  }

  const char* input_;  // its first byte
  const std::string& source_;
  PassedPages& passed_;
  InterruptPoll poll_;  // a long file can be interrupted while it is read
  NameArena names_;

  // What the rules read.
  const char* text_begin_ = nullptr;
  bool in_number_ = false;
  bool in_term_ = false;
  bool in_quad_ = false;
  bool in_bound_ = false;
  bool in_rhs_ = false;
  bool row_mode_ = false;
  bool minimize_ = true;
  double sign_ = 1.0;
  double inner_ = 1.0;
  std::string_view coefficient_;
  std::string_view term_text_[2];
  std::size_t term_names_ = 0;

  // The model so far.
  BinaryPoly objective_;
  boost::unordered_flat_map<std::string_view, Index> index_;
  std::vector<Row> rows_;
  std::vector<bool> declared_;
  std::size_t declared_count_ = 0;

  // The row being read, until it matches.
  std::string label_;  // a copy, as the row's names (IndexOf)
  BinaryPoly row_;
  RelationKind relation_ = RelationKind::eq;
  std::string_view rhs_;
  bool rhs_negative_ = false;
  std::optional<std::string> row_error_;
  boost::unordered_flat_map<std::string_view, Index> row_names_;
  std::vector<std::string_view> row_order_;
  BoundLine bound_;
  const char* bound_begin_ = nullptr;

  Phase phase_ = Phase::objective;
  std::optional<std::string> error_;
  Phase error_phase_ = Phase::objective;
};

// The rules at whose start or success the builder gives pages back
// (PassedPages::ReleaseBefore), and those that hold one of them.
template <class Rule>
inline constexpr bool kReleases = kOneOf<Rule, constraint, bound> || kTerm<Rule>;
template <class Rule>
inline constexpr bool kHoldsRelease = false;
template <class Rule>
  requires(!std::is_same_v<typename Rule::subs_t, void>)
inline constexpr bool kHoldsRelease<Rule> = kReleases<Rule> || []<class... Subs>(pegtl::type_list<Subs...>) {
  return (kHoldsRelease<Subs> || ...);
}(typename Rule::subs_t{});
static_assert(kHoldsRelease<constraint_list> && kHoldsRelease<poly_obj> && kHoldsRelease<bounds_section> &&
              !kHoldsRelease<floating_point> && !kHoldsRelease<keyword_line>);

// Hands the watched rules to the builder; the others cost nothing. A rule
// that gives back what it read when it fails (matched where a rewind is
// required) and that may pass pages on its way saves its start with a
// Rewind, which holds them again; every other rule keeps the memory input's
// own marker, on paths where a check would cost more than the parse itself.
template <class Rule>
struct BuildControl : pegtl::normal<Rule> {
  static constexpr bool enable = kWatched<Rule>;

  template <pegtl::apply_mode A, pegtl::rewind_mode M, template <typename...> class Action,
            template <typename...> class Control, class States>
  [[nodiscard]] static bool match(LpInput& in, States&& st) {
    if constexpr (M == pegtl::rewind_mode::required && kHoldsRelease<Rule>) {
      LpInput::Rewind rewind(in);
      return rewind(pegtl::normal<Rule>::template match<A, pegtl::rewind_mode::active, Action, Control>(in, st));
    } else {
      return pegtl::normal<Rule>::template match<A, M, Action, Control>(in, st);
    }
  }

  template <class Input>
  static void start(const Input& in, ModelBuilder& b) {
    b.Start<Rule>(in.current());
  }
  template <class Input>
  static void success(const Input& in, ModelBuilder& b) {
    b.Success<Rule>(in.current());
  }
  template <class Input>
  static void failure(const Input&, ModelBuilder& b) {
    b.Failure<Rule>();
  }
  template <class Input, class... States>
  [[noreturn]] static void raise(const Input& in, States&&...) {
    throw pegtl::parse_error("parse error", in);
  }
};

// Echoes the line of a parse error with a caret under its column (1-based).
// A long line is cut to a window around the column, so that the echo stays
// small whatever the file holds; the bytes of the window are held again if
// the parse had passed them.
void EchoErrorLine(LpInput& in, const pegtl::position& p) {
  constexpr std::size_t kWindow = 160;
  const std::size_t offset = p.column > 0 ? p.column - 1 : 0;
  const char* const at = in.at(p);
  in.HoldFrom(at - std::min(offset, kWindow));
  in.ThrowIfReadFailed();
  in.ReadThroughLine(at);
  std::string_view line = in.line_at(p);
  std::size_t start = 0;
  if (line.size() > kWindow) {
    start = std::min(offset > kWindow / 2 ? offset - kWindow / 2 : 0, line.size() - kWindow);
    line = line.substr(start, kWindow);
  }
  std::cerr << line << '\n' << std::string(offset - std::min(start, offset), ' ') << '^' << std::endl;
}

// Parses and reports a parse error on standard error before passing it on.
LoadedModel Parse(LpInput& in, InequalityFormulation formulation, std::int32_t method) {
  ModelBuilder builder(in.begin(), in.source(), in.passed());
  try {
    // No rule around the grammar gives back what it read.
    if (!pegtl::parse<grammar, pegtl::nothing, BuildControl, pegtl::apply_mode::action,
                      pegtl::rewind_mode::dontcare>(in, builder)) {
      in.ThrowIfReadFailed();
      throw std::runtime_error("Parse failed");
    }
  } catch (const pegtl::parse_error& e) {
    in.ThrowIfReadFailed();  // what ended the bytes there
    const auto& p = e.positions().front();
    std::cerr << e.what() << std::endl;
    EchoErrorLine(in, p);
    throw;
  }
  in.ThrowIfReadFailed();
  return builder.Finish(formulation, method);
}

}  // namespace

LoadedModel ReadLpFile(const std::string& path, InequalityFormulation formulation,
                       std::int32_t quadratization_method) {
  FileBytes bytes(path);
  LpInput in(bytes, path);
  return Parse(in, formulation, quadratization_method);
}

LoadedModel ParseLpText(std::string_view text, const std::string& source,
                        InequalityFormulation formulation, std::int32_t quadratization_method) {
  LpInput in(text, source);
  return Parse(in, formulation, quadratization_method);
}

}  // namespace libsorn::loader::lpparser
