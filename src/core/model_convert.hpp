#pragma once
// The real-coefficient model of an integer-coefficient one: every member
// converted, nothing recomputed. Polynomials, cells, constant and weights
// convert exactly; each constraint is wrapped as Constraint<K, double>
// (its generator, text and test still run in integers) and keeps its
// computed penalty and logical copy; the quadratizer (method, counter and
// both maps) and the matrix-input flag are copied. So the result has the
// numbering, the ancillary variables and the logical forms of the source.

#include <cstdint>

#include "core/quadratic_model.hpp"

namespace libsorn {

template <class K>
QuadraticModel<K, double, double, double> ToRealModel(
    const QuadraticModel<K, std::int32_t, std::int32_t, std::int32_t>& source);

// The same for one constraint term, with its penalty and logical copy.
template <class K>
ConstraintTerm<K, double, double> ToRealTerm(const ConstraintTerm<K, std::int32_t, std::int32_t>& t);

extern template QuadraticModel<Binary, double, double, double> ToRealModel(
    const QuadraticModel<Binary, std::int32_t, std::int32_t, std::int32_t>&);
extern template QuadraticModel<Ising, double, double, double> ToRealModel(
    const QuadraticModel<Ising, std::int32_t, std::int32_t, std::int32_t>&);
extern template ConstraintTerm<Binary, double, double> ToRealTerm(
    const ConstraintTerm<Binary, std::int32_t, std::int32_t>&);
extern template ConstraintTerm<Ising, double, double> ToRealTerm(
    const ConstraintTerm<Ising, std::int32_t, std::int32_t>&);

}  // namespace libsorn
