/*
 * Makes a double model from an int32_t one by converting its stored members into a model built
 * empty. ToReal handles the optional polynomials and ToRealTerm each constraint, and a table
 * shared by the input and logical polynomials is converted once.
 */
#include "core/model_convert.hpp"

#include "core/interruptible.hpp"
#include "core/matrix_ops.hpp"

namespace libsorn {

namespace {

// An absent polynomial stays absent, which keeps it distinct from one that is present and zero.
template <class K>
std::optional<Poly<K, double>> ToReal(const std::optional<Poly<K, std::int32_t>>& p) {
  if (!p) return std::nullopt;
  return ToRealInterruptibly(*p);
}

}  // namespace

// The new constraint wraps the integer one; its penalty and logical polynomial are then
// overwritten with conversions of the stored ones.
template <class K>
ConstraintTerm<K, double, double> ToRealTerm(
    const ConstraintTerm<K, std::int32_t, std::int32_t>& t) {
  Constraint<K, double> c(t.first);
  c.penalty = ToReal(t.first.penalty);
  c.logical_poly = ToReal(t.first.logical_poly);
  return {std::move(c), static_cast<double>(t.second)};
}

template <class K>
QuadraticModel<K, double, double, double> ToRealModel(
    const QuadraticModel<K, std::int32_t, std::int32_t, std::int32_t>& source) {
  using Real = QuadraticModel<K, double, double, double>;
  // Built empty, then every member replaced. The conversions of polynomials
  // check for Ctrl-C: a caller whose source Python code can reach keeps it
  // from changing meanwhile (the bindings mark it in use).
  Real out(typename Real::Terms{}, source.quadratizer.method);
  out.input_poly = ToReal(source.input_poly);
  // The copy takes the converted input polynomial, so out.input_poly must be set first. This saves
  // a second conversion and keeps the two sharing terms.
  if (source.logical_poly && source.input_poly &&
      source.logical_poly->SharesTermsWith(*source.input_poly)) {
    out.logical_poly = out.input_poly;
  } else {
    out.logical_poly = ToReal(source.logical_poly);
  }
  if (source.matrix) {
    out.matrix = ConvertCells<double>(*source.matrix);
  } else {
    // Without the reset, a matrix left by the constructor would stay in a result whose source has
    // none.
    out.matrix.reset();
  }
  out.constant = static_cast<double>(source.constant);
  out.constraints.clear();
  out.constraints.reserve(source.constraints.size());
  for (const auto& t : source.constraints) out.constraints.push_back(ToRealTerm(t));
  // Replaces the quadratizer that the constructor set up from the method alone.
  out.quadratizer = source.SettledQuadratizer();
  out.matrix_input = source.matrix_input;
  return out;
}

template QuadraticModel<Binary, double, double, double> ToRealModel(
    const QuadraticModel<Binary, std::int32_t, std::int32_t, std::int32_t>&);
template QuadraticModel<Ising, double, double, double> ToRealModel(
    const QuadraticModel<Ising, std::int32_t, std::int32_t, std::int32_t>&);
template ConstraintTerm<Binary, double, double> ToRealTerm(
    const ConstraintTerm<Binary, std::int32_t, std::int32_t>&);
template ConstraintTerm<Ising, double, double> ToRealTerm(
    const ConstraintTerm<Ising, std::int32_t, std::int32_t>&);

}  // namespace libsorn
