#pragma once
// Constraints: a polynomial with what it takes to enforce and report it.
//
//   Constraint<K, C>          K = Binary | Ising, C = double | int32_t
//   ConstraintTerm<K, C, W>   a constraint with its weight (W = double | int32_t)
//   constraint::Penalty(...)  the plain penalty constraint (penalty = the
//                             polynomial reduced to degree two)
//
// A constraint holds its polynomial, a penalty generator (given a polynomial
// and a Quadratizer, returns the penalty of degree at most two, drawing any
// ancillary variable from the Quadratizer), its text function, its value
// test, the penalty and the matching logical copy of the polynomial once
// computed, a label, the optional Condition it was built with and, for a
// range that binds on both sides, its two bounds.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/condition.hpp"
#include "core/interruptible.hpp"
#include "core/poly.hpp"
#include "core/quadratizer.hpp"

namespace libsorn {

inline constexpr const char* kPublishingAncillaryMessage =
    "Publishing ancillary variables is prohibited.";

// Where a constraint's penalty, minimised over its ancillary variables, is 0,
// beside where the constraint holds. The model-file writers read it: they
// write a constraint above degree two through its penalty, and a row must
// hold where its constraint holds.
enum class PenaltyZeros : std::uint8_t {
  kWhereItHolds,  // exactly there (the builders' penalties on data with a step)
  kPolynomial,    // where the polynomial itself is 0: it is its own penalty
  kRelaxed,       // a relaxation: at only some of the assignments where it holds
  kStepless,      // a slack that steps by 1 over data without a step: the same
};

template <class K, class C>
class Constraint {
 public:
  using Key = K;
  using Coef = C;
  using PolyType = Poly<K, C>;
  using PenaltyFunc = std::function<PolyType(const PolyType&, Quadratizer&)>;
  using StrFunc = std::function<std::string(const PolyType&)>;
  using EvalFunc = std::function<bool(C)>;
  static constexpr bool kIsBinary = std::is_same_v<K, Binary>;

  PolyType poly;
  PenaltyFunc penalty_func;
  StrFunc str_func;
  EvalFunc eval_func;
  std::optional<PolyType> penalty;
  std::optional<PolyType> logical_poly;
  std::string label;
  std::optional<Condition<C>> condition;
  // (lower, upper) of a constraint lower <= poly <= upper whose bounds both
  // lie inside the value range of poly (no Condition holds two bounds); the
  // model-file writers write it as the two rows it stands for.
  std::optional<std::pair<C, C>> range;
  PenaltyZeros zeros = PenaltyZeros::kWhereItHolds;

  // "<polynomial> == 0".
  static std::string DefaultStrFunc(const PolyType& p);
  // |x| <= 1e-10 (double; NaN fails) or x == 0 (integer).
  static bool DefaultEvalFunc(C x);

  // The empty constraint: no polynomial, no penalty generator, no label.
  Constraint() : str_func(&DefaultStrFunc), eval_func(&DefaultEvalFunc) {}

  template <class G>
    requires std::is_invocable_r_v<PolyType, G&, const PolyType&, Quadratizer&>
  Constraint(PolyType p, G&& generator, const std::string& label_text = {})
      : poly(std::move(p)),
        penalty_func(std::forward<G>(generator)),
        str_func(&DefaultStrFunc),
        eval_func(&DefaultEvalFunc),
        label(label_text) {}

  template <class G>
    requires std::is_invocable_r_v<PolyType, G&, const PolyType&, Quadratizer&>
  Constraint(PolyType p, G&& generator, Condition<C> cond, const std::string& label_text = {})
      : poly(std::move(p)),
        penalty_func(std::forward<G>(generator)),
        str_func(cond.template StrFuncDetector<PolyType>()),
        eval_func(cond.EvalFuncDetector()),
        label(label_text),
        condition(cond) {}

  // A double-coefficient constraint from an integer one: its generator and
  // text function see the polynomial with coefficients truncated to integers,
  // its test the value truncated; penalty and logical copy are not carried.
  // The conversions of large polynomials look for Ctrl-C on the way.
  template <class C2>
    requires(std::is_same_v<C, double> && std::is_same_v<C2, std::int32_t>)
  explicit Constraint(const Constraint<K, C2>& other)
      : poly(ToRealInterruptibly(other.poly)),
        penalty_func([g = other.penalty_func](const PolyType& p, Quadratizer& q) {
          return ToRealInterruptibly(g(ToIntPoly(p), q));
        }),
        str_func([t = other.str_func](const PolyType& p) { return t(ToIntPoly(p)); }),
        eval_func(other.eval_func ? EvalFunc([e = other.eval_func](double x) {
          return e(ToCoef<std::int32_t>(x));
        })
                                  : EvalFunc{}),
        label(other.label),
        zeros(other.zeros) {
    if (other.condition) {
      condition.emplace(other.condition->kind, static_cast<double>(other.condition->bound));
    }
    if (other.range) {
      range.emplace(static_cast<double>(other.range->first), static_cast<double>(other.range->second));
    }
  }

  // The penalty in the user's own variables, computed with a fresh
  // Quadratizer (method 0). Refuses with std::runtime_error
  // ("Publishing ancillary variables is prohibited.") a polynomial with a
  // term above degree two, before the generator runs, and a penalty for
  // which the generator handed out an ancillary variable. On success sets
  // `penalty` and `logical_poly` (a copy of `poly`); on failure changes
  // nothing.
  void ComputePenalty();

  // The logical form inside a model: `logical_poly` = `poly` in q's logical
  // indices (absent again when it has a term above degree two) and `penalty`
  // = the generator's result for it with q. All or nothing: when anything
  // fails, the constraint and q are left as they were.
  void MakeLogical(Quadratizer& q);

  // The variables of a one-hot equality (kind eq, every variable with
  // coefficient 1, bound minus constant 1), in term-map order, or nothing.
  // Computes the penalty first when it is absent.
  std::optional<std::vector<Index>> OneHotGroup()
    requires kIsBinary;
};

template <class K, class C, class W>
using ConstraintTerm = std::pair<Constraint<K, C>, W>;

using BinaryConstraint = Constraint<Binary, double>;
using BinaryIntConstraint = Constraint<Binary, std::int32_t>;
using IsingConstraint = Constraint<Ising, double>;
using IsingIntConstraint = Constraint<Ising, std::int32_t>;

namespace constraint {

// The constraint whose penalty is its polynomial reduced to degree two.
template <class K, class C>
Constraint<K, C> Penalty(Poly<K, C> poly, const std::string& label = {}) {
  Constraint<K, C> c(std::move(poly), &PenaltyQuadratizer<K, C>, label);
  c.zeros = PenaltyZeros::kPolynomial;
  return c;
}

// The same; the condition changes text and test, not the penalty.
template <class K, class C>
Constraint<K, C> Penalty(Poly<K, C> poly, Condition<C> condition, const std::string& label = {}) {
  Constraint<K, C> c(std::move(poly), &PenaltyQuadratizer<K, C>, condition, label);
  c.zeros = PenaltyZeros::kPolynomial;
  return c;
}

// The penalty constraint of the sum of `elements` (in order; none gives the
// zero polynomial), as for an array in row-major storage.
template <class K, class C>
Constraint<K, C> Penalty(std::span<const Poly<K, C>> elements, const std::string& label = {}) {
  Poly<K, C> sum;
  for (const Poly<K, C>& e : elements) sum += e;
  return Penalty(std::move(sum), label);
}

}  // namespace constraint

extern template class Constraint<Binary, double>;
extern template class Constraint<Binary, std::int32_t>;
extern template class Constraint<Ising, double>;
extern template class Constraint<Ising, std::int32_t>;

}  // namespace libsorn
