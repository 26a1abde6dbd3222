#include "core/quadratic_model.hpp"

#include "core/weighted_penalty.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <iterator>

#include "core/interrupt.hpp"
#include "core/interruptible.hpp"

namespace libsorn {

namespace {

template <class W>
constexpr W kUnitWeight = W{1};

// Asked in the constructor only, of the model's own copy of the objective:
// no Python code can change what it reads while it checks for Ctrl-C.
template <class P>
bool AboveQuadratic(const P& p) {
  bool above = false;
  WithPollFor(p.size(), [&](auto step) {
    p.terms().ForEach([&above](const auto& t) { above |= t.first.size() > 2; }, step);
  });
  return above;
}

// The distinct variable indices of several polynomials, ascending, gathered
// in one pass over their terms: a bit per index below a bound that grows
// with the terms announced (so no list of every occurrence is built and
// sorted), the rare larger indices listed and sorted apart.
class IndexSet {
 public:
  explicit IndexSet(std::size_t terms) : bound_(64 * terms + 4096) {}
  void Add(Index i) {
    const std::size_t w = i / 64;
    if (w >= bits_.size()) [[unlikely]] {
      AddBeyond(i);
      return;
    }
    bits_[w] |= std::uint64_t{1} << (i % 64);
  }
  // An index past the bitmap: the bitmap grows to it below the bound (a
  // multiple of 64, which the bitmap never passes: its indices stay below
  // the listed ones).
  [[gnu::noinline]] void AddBeyond(Index i) {
    if (i >= bound_) {
      sparse_.push_back(i);
      return;
    }
    const std::size_t w = i / 64;
    bits_.resize(std::min(std::max(w + 1, 2 * bits_.size()), bound_ / 64));
    bits_[w] |= std::uint64_t{1} << (i % 64);
  }
  std::vector<Index> Ascending() {
    std::vector<Index> out;
    for (std::size_t w = 0; w < bits_.size(); ++w) {
      for (std::uint64_t b = bits_[w]; b != 0; b &= b - 1) {
        out.push_back(static_cast<Index>(w * 64 + static_cast<std::size_t>(std::countr_zero(b))));
      }
    }
    std::sort(sparse_.begin(), sparse_.end());  // all above the bitmap's indices
    sparse_.erase(std::unique(sparse_.begin(), sparse_.end()), sparse_.end());
    out.insert(out.end(), sparse_.begin(), sparse_.end());
    return out;
  }

 private:
  std::size_t bound_;
  std::vector<std::uint64_t> bits_;
  std::vector<Index> sparse_;
};

template <class Terms, class T>
Terms OneTerm(T&& term) {
  Terms terms;
  terms.push_back(std::forward<T>(term));
  return terms;
}

}  // namespace

// ---- construction -----------------------------------------------------------

template <class K, class CObj, class CCon, class W>
QuadraticModel<K, CObj, CCon, W>::QuadraticModel(ObjectivePoly objective, Terms terms,
                                                 std::int32_t method)
    : input_poly(std::move(objective)), constraints(std::move(terms)), quadratizer(method) {
  BuildLogicalMapping();
  BuildLogicalPoly();
  MakeTermsLogical();
}

template <class K, class CObj, class CCon, class W>
QuadraticModel<K, CObj, CCon, W>::QuadraticModel(ObjectivePoly objective,
                                                 ConstraintType constraint, std::int32_t method)
    : QuadraticModel(std::move(objective),
                     OneTerm<Terms>(Term(std::move(constraint), kUnitWeight<W>)), method) {}

template <class K, class CObj, class CCon, class W>
QuadraticModel<K, CObj, CCon, W>::QuadraticModel(ObjectivePoly objective, Term term,
                                                 std::int32_t method)
    : QuadraticModel(std::move(objective), OneTerm<Terms>(std::move(term)), method) {}

template <class K, class CObj, class CCon, class W>
QuadraticModel<K, CObj, CCon, W>::QuadraticModel(Terms terms, std::int32_t method)
    : QuadraticModel(ObjectivePoly(), std::move(terms), method) {}

template <class K, class CObj, class CCon, class W>
QuadraticModel<K, CObj, CCon, W>::QuadraticModel(ConstraintType constraint, std::int32_t method)
    : QuadraticModel(ObjectivePoly(), std::move(constraint), method) {}

template <class K, class CObj, class CCon, class W>
QuadraticModel<K, CObj, CCon, W>::QuadraticModel(Term term, std::int32_t method)
    : QuadraticModel(ObjectivePoly(), std::move(term), method) {}

template <class K, class CObj, class CCon, class W>
QuadraticModel<K, CObj, CCon, W>::QuadraticModel(const Matrix& m, CObj constant_value,
                                                 Terms terms, std::int32_t method)
    : matrix(m), constant(constant_value), constraints(std::move(terms)), quadratizer(method) {
  const std::size_t n = m.size();
  if (n > std::numeric_limits<Index>::max()) {
    throw std::overflow_error(kVariableCounterOverflowMessage);
  }
  quadratizer.index_map.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto index = static_cast<Index>(i);
    quadratizer.index_map.emplace(index, quadratizer.NewIndex());
  }
  matrix_input = true;
  MakeTermsLogical();
}

template <class K, class CObj, class CCon, class W>
QuadraticModel<K, CObj, CCon, W>::QuadraticModel(const Matrix& m, CObj constant_value,
                                                 ConstraintType constraint, std::int32_t method)
    : QuadraticModel(m, constant_value,
                     OneTerm<Terms>(Term(std::move(constraint), kUnitWeight<W>)), method) {}

template <class K, class CObj, class CCon, class W>
QuadraticModel<K, CObj, CCon, W>::QuadraticModel(const Matrix& m, CObj constant_value, Term term,
                                                 std::int32_t method)
    : QuadraticModel(m, constant_value, OneTerm<Terms>(std::move(term)), method) {}

template <class K, class CObj, class CCon, class W>
QuadraticModel<K, CObj, CCon, W>::QuadraticModel(const QuadraticModel& other)
    : input_poly(other.input_poly),
      logical_poly(other.logical_poly),
      matrix(other.matrix),
      constant(other.constant),
      constraints(other.constraints),
      quadratizer(other.SettledQuadratizer()),
      matrix_input(other.matrix_input) {}

template <class K, class CObj, class CCon, class W>
QuadraticModel<K, CObj, CCon, W>& QuadraticModel<K, CObj, CCon, W>::operator=(
    const QuadraticModel& other) {
  if (this != &other) *this = QuadraticModel(other);
  return *this;
}

template <class K, class CObj, class CCon, class W>
std::size_t QuadraticModel<K, CObj, CCon, W>::NumInputVariables() const noexcept {
  if (!adding_from_) return quadratizer.index_map.size();
  const Index settled = *adding_from_;
  return static_cast<std::size_t>(std::count_if(quadratizer.index_map.begin(), quadratizer.index_map.end(),
                                                [settled](const auto& e) { return e.second < settled; }));
}

template <class K, class CObj, class CCon, class W>
Quadratizer QuadraticModel<K, CObj, CCon, W>::SettledQuadratizer() const {
  Quadratizer q = quadratizer;
  if (adding_from_) q.RollBack(*adding_from_);
  return q;
}

template <class K, class CObj, class CCon, class W>
void QuadraticModel<K, CObj, CCon, W>::MakeTermsLogical() {
  for (Term& term : constraints) {
    CheckInterrupt();
    term.first.MakeLogical(quadratizer);
  }
}

// ---- adding constraints -----------------------------------------------------

template <class K, class CObj, class CCon, class W>
void QuadraticModel<K, CObj, CCon, W>::AddConstraints(Terms terms) {
  const Index mark = quadratizer.next_index;
  // Room first, so that appending the finished terms cannot fail.
  constraints.reserve(constraints.size() + terms.size());
  // The terms are numbered in the model's own numbering, with checks for
  // Ctrl-C whose signal handlers may read the model meanwhile: until the
  // terms are in, the numbers handed out for them are not the model's.
  struct Adding {
    std::optional<Index>& from;
    std::optional<Index> before;
    ~Adding() { from = before; }
  } adding{adding_from_, std::exchange(adding_from_, mark)};
  try {
    for (Term& term : terms) {
      CheckInterrupt();
      term.first.MakeLogical(quadratizer);
    }
  } catch (...) {
    quadratizer.RollBack(mark);
    throw;
  }
  static_assert(std::is_nothrow_move_constructible_v<Term>);
  constraints.insert(constraints.end(), std::make_move_iterator(terms.begin()),
                     std::make_move_iterator(terms.end()));
}

template <class K, class CObj, class CCon, class W>
void QuadraticModel<K, CObj, CCon, W>::AddConstraint(ConstraintType constraint) {
  AddConstraints(OneTerm<Terms>(Term(std::move(constraint), kUnitWeight<W>)));
}

template <class K, class CObj, class CCon, class W>
void QuadraticModel<K, CObj, CCon, W>::AddConstraint(Term term) {
  AddConstraints(OneTerm<Terms>(std::move(term)));
}

// ---- logical mapping and polynomial -------------------------------------------

template <class K, class CObj, class CCon, class W>
void QuadraticModel<K, CObj, CCon, W>::BuildLogicalMapping() {
  std::size_t terms = input_poly ? input_poly->size() : 0;
  for (const Term& term : constraints) terms += term.first.poly.size();
  IndexSet set(terms);
  // Called by the constructor only: the polynomials are the model's own
  // copies and the model is not yet seen by Python code, so nothing read
  // here changes when the check for Ctrl-C runs a signal handler.
  InterruptPoll poll;
  const auto collect = [&set, &poll](const auto& poly) {
    poll(poly.size());
    WithPollFor(poly.size(), [&](auto step) {
      poly.terms().ForEach(
          [&set](const auto& t) {
            for (const Index i : t.first.indices()) set.Add(i);
          },
          step);
    });
  };
  if (input_poly) collect(*input_poly);
  for (const Term& term : constraints) collect(term.first.poly);
  const std::vector<Index> indices = set.Ascending();
  quadratizer.index_map.reserve(quadratizer.index_map.size() + indices.size());
  for (const Index i : indices) {
    poll();
    if (!quadratizer.index_map.contains(i)) quadratizer.index_map.emplace(i, quadratizer.NewIndex());
  }
}

template <class K, class CObj, class CCon, class W>
void QuadraticModel<K, CObj, CCon, W>::BuildLogicalPoly() {
  const ObjectivePoly& input = input_poly.value();
  // Renumbering is one-to-one, so the degree of every term stays: one scan
  // serves the input and its logical form. A quadratic objective with no
  // pair recorded yet comes back unchanged from every reduction.
  const bool reduce = !quadratizer.substitutions.empty() || AboveQuadratic(input);
  // Every variable keeps its index and the letter is the one a new
  // polynomial gets: the logical polynomial would be an exact copy (same
  // terms in the same order), so it shares the table.
  if (!reduce && input.symbol() == ObjectivePoly().symbol() && MapsToItself(input, quadratizer)) {
    logical_poly = input_poly;
    return;
  }
  ObjectivePoly mapped = MapToLogicalIndices(input, quadratizer);
  if (reduce) {
    logical_poly = PenaltyQuadratizer(mapped, quadratizer);
  } else {
    logical_poly = std::move(mapped);
  }
}

template <class K, class CObj, class CCon, class W>
typename QuadraticModel<K, CObj, CCon, W>::ObjectivePoly
QuadraticModel<K, CObj, CCon, W>::MatrixPoly() const {
  ObjectivePoly p = ToPoly(matrix.value());
  p += constant;
  return p;
}

template <class K, class CObj, class CCon, class W>
void QuadraticModel<K, CObj, CCon, W>::LogicalPoly() {
  if (logical_poly) return;
  if (input_poly) {
    logical_poly = input_poly;
  } else {
    logical_poly = MatrixPoly();
  }
}

template <class K, class CObj, class CCon, class W>
void QuadraticModel<K, CObj, CCon, W>::InputPoly() {
  if (input_poly) return;
  if (logical_poly) {
    input_poly = logical_poly;
  } else {
    input_poly = MatrixPoly();
  }
}

// ---- matrices and penalties ---------------------------------------------------

template <class K, class CObj, class CCon, class W>
void QuadraticModel<K, CObj, CCon, W>::LogicalMatrix() {
  const std::size_t n = NumLogicalVariables();
  if (matrix) {
    if (matrix->size() < n) matrix->Resize(n);
    return;
  }
  auto [m, c] = ConvertToMatrix(logical_poly.value(), n, Matrix());
  matrix = std::move(m);
  constant = c;
}

template <class K, class CObj, class CCon, class W>
typename QuadraticModel<K, CObj, CCon, W>::PenaltySum
QuadraticModel<K, CObj, CCon, W>::PenaltyPoly() {
  return PenaltySumWithRoom(0);
}

template <class K, class CObj, class CCon, class W>
typename QuadraticModel<K, CObj, CCon, W>::PenaltySum
QuadraticModel<K, CObj, CCon, W>::LogicalModelPoly()
  requires std::is_same_v<CObj, W>
{
  LogicalPoly();
  // Read through a copy (one shared table): the check for Ctrl-C may run
  // Python code that rebuilds the model's own.
  const ObjectivePoly logical = *logical_poly;
  PenaltySum sum = PenaltySumWithRoom(logical.size());
  AddInterruptibly(sum, logical);
  return sum;
}

// The penalty sum in a table with room for `extra` more terms.
template <class K, class CObj, class CCon, class W>
typename QuadraticModel<K, CObj, CCon, W>::PenaltySum
QuadraticModel<K, CObj, CCon, W>::PenaltySumWithRoom(std::size_t extra) {
  // A term without penalty gets its logical form here, so that the sum is
  // in the model's numbering throughout.
  std::size_t total = 0;
  for (Term& term : constraints) {
    if (!term.first.penalty) term.first.MakeLogical(quadratizer);
    total += term.first.penalty->size();
  }
  if constexpr (std::is_same_v<CCon, W>) {
    // A single penalty and nothing else to add (one big inequality, say):
    // copy its table and scale it in place instead of inserting every term
    // again; the same values and zero rule as AddWeighted.
    if (extra == 0 && constraints.size() == 1) {
      const Term& term = constraints.front();
      PenaltySum sum;
      bool skip = term.second == W{0};
      if constexpr (std::is_floating_point_v<W>) skip = IsZeroCoef(term.second) || std::isnan(term.second);
      if (skip) return sum;
      const char letter = sum.symbol();
      sum = *term.first.penalty;
      sum.set_symbol(letter);
      if (term.second != W{1}) sum *= term.second;
      return sum;
    }
  }
  // The penalties (copies sharing their tables) and weights are read from a
  // list of the call's own: the check for Ctrl-C runs Python signal
  // handlers, which may add terms to the model or rebuild its penalties.
  std::vector<std::pair<typename ConstraintType::PolyType, W>> parts;
  parts.reserve(constraints.size());
  for (const Term& term : constraints) parts.emplace_back(*term.first.penalty, term.second);
  PenaltySum sum;
  sum.Reserve(total + extra);
  InterruptPoll poll;
  for (const auto& [penalty, weight] : parts) {
    poll(penalty.size());
    WithPollFor(penalty.size(), [&](auto step) { AddWeighted(sum, penalty, weight, step); });
  }
  return sum;
}

template <class K, class CObj, class CCon, class W>
std::pair<typename QuadraticModel<K, CObj, CCon, W>::Matrix, CObj>
QuadraticModel<K, CObj, CCon, W>::LogicalModelMatrix()
  requires std::is_same_v<CObj, W>
{
  PenaltySum penalty = PenaltyPoly();
  LogicalMatrix();
  if (penalty.empty()) return {*matrix, constant};
  auto [m, c] = ConvertToMatrix(penalty, NumLogicalVariables(), *matrix);
  return {std::move(m), detail::CheckedAdd(constant, c)};
}

template class QuadraticModel<Binary, double, double, double>;
template class QuadraticModel<Binary, std::int32_t, std::int32_t, std::int32_t>;
template class QuadraticModel<Ising, double, double, double>;
template class QuadraticModel<Ising, std::int32_t, std::int32_t, std::int32_t>;
template class QuadraticModel<Binary, double, std::int32_t, double>;
template class QuadraticModel<Binary, std::int32_t, double, double>;

}  // namespace libsorn
