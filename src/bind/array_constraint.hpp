#pragma once
// The functions of tessary.constraint for one array class or view level:
// penalty (twice), equal_to, one_hot, less_equal, greater_equal and clamp.
// An array or view is one constraint on the sum of its elements (added in
// row-major order), never one per element; the sum goes to the very builders
// that serve a single polynomial. Against the single-polynomial functions,
// less_equal and greater_equal take no ratio (the quadratic relaxation uses
// 0.5) and penalty warns about no keyword.
//
// BindArrayFamily registers them once per class; the functions themselves
// are shared by the four classes of a family (LevelRef).

#include <optional>
#include <string>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bind/array_binder.hpp"
#include "core/constraint.hpp"
#include "core/encoding.hpp"
#include "core/penalty_condition.hpp"
#include "core/poly_array.hpp"

namespace libsorn::bind {

template <class P>
void BindArrayConstraints(py::module_& constraint) {
  using Self = LevelRef<P>;
  using C = typename P::Coef;
  // Integer bounds are whole numbers of any type, never truncated.
  using Arg = CoefArg<C>;
  using Bound = std::optional<Arg>;
  namespace cn = libsorn::constraint;
  const auto sum = [](const Self& self) { return SumAll<P>(self.Ref()); };

  constraint.def(
      "penalty", [sum](const Self& self, const std::string& label) { return cn::Penalty(sum(self), label); },
      py::arg("poly"), py::arg("label") = "");
  constraint.def(
      "penalty",
      [sum](const Self& self, Bound eq, Bound le, Bound ge, Bound lt, Bound gt, const std::string& label) {
        if (const auto condition = cn::FirstGivenCondition<C>(ToCoefOption<C>(eq), ToCoefOption<C>(le),
                                                               ToCoefOption<C>(ge), ToCoefOption<C>(lt),
                                                               ToCoefOption<C>(gt))) {
          return cn::Penalty(sum(self), *condition, label);
        }
        return cn::Penalty(sum(self), label);
      },
      py::arg("poly"), py::arg("eq") = py::none(), py::arg("le") = py::none(), py::arg("ge") = py::none(),
      py::arg("lt") = py::none(), py::arg("gt") = py::none(), py::arg("label") = "");
  constraint.def(
      "equal_to", [sum](const Self& self, Arg eq, const std::string& label) { return cn::EqualTo(sum(self), C(eq), label); },
      py::arg("poly"), py::arg("eq"), py::arg("label") = "");
  constraint.def(
      "one_hot", [sum](const Self& self, const std::string& label) { return cn::EqualTo(sum(self), C{1}, label); },
      py::arg("poly"), py::arg("label") = "");
  constraint.def(
      "less_equal",
      [sum](const Self& self, Arg le, const std::string& label, InequalityFormulation method) {
        return cn::LessEqualSelect(sum(self), C(le), label, method, 0.5);
      },
      py::arg("poly"), py::arg("le"), py::arg("label") = "", py::arg("method") = InequalityFormulation::Default);
  constraint.def(
      "greater_equal",
      [sum](const Self& self, Arg ge, const std::string& label, InequalityFormulation method) {
        return cn::GreaterEqualSelect(sum(self), C(ge), label, method, 0.5);
      },
      py::arg("poly"), py::arg("ge"), py::arg("label") = "", py::arg("method") = InequalityFormulation::Default);
  constraint.def(
      "clamp",
      [sum](const Self& self, Arg ge, Arg le, const std::string& label, InequalityFormulation method) {
        return cn::ClampSelect(sum(self), C(ge), C(le), label, method);
      },
      py::arg("poly"), py::arg("ge"), py::arg("le"), py::arg("label") = "",
      py::arg("method") = InequalityFormulation::Default);
}

}  // namespace libsorn::bind

// The translation unit of one family: its classes and the family binder
// `Binder`.
#define LIBSORN_ARRAY_FAMILY_UNIT(P, Binder)                                           \
  namespace libsorn::bind {                                                            \
  void Binder(py::module_& module, py::module_& constraint, const std::string& name) { \
    BindArrayFamily<P>(module, constraint, name);                                      \
  }                                                                                    \
  }
