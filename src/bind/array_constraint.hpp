#pragma once
// The functions of tessary.constraint for one array class or view level:
// penalty (twice), equal_to, one_hot, less_equal, greater_equal and clamp.
// An array or view is one constraint on the sum of its elements (added in
// row-major order), never one per element; the sum goes to the very builders
// that serve a single polynomial. Against the single-polynomial functions,
// less_equal and greater_equal take no ratio (the quadratic relaxation uses
// 0.5) and penalty warns about no keyword.
//
// Instantiate BindArrayConstraints<P, L> beside BindArrayLevel<P, L> (see
// array_binary*.cpp); BindArrayFamily calls it for the array and each view.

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

template <class P, int L>
void BindArrayConstraints(py::module_& constraint) {
  using Self = ArrayLevel<P, L>;
  using C = typename P::Coef;
  // Integer bounds are whole numbers of any type, never truncated.
  using Arg = CoefArg<C>;
  using Bound = std::optional<Arg>;
  namespace cn = libsorn::constraint;
  const auto sum = [](const Self& self) { return SumAll<P>(ConstRef<P, L>(self)); };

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

// The translation units of one family: each view level in its own unit
// (LIBSORN_ARRAY_LEVEL_UNIT(P, L) for L = 1 to 3), the array and the family
// binder `Binder` in another (LIBSORN_ARRAY_FAMILY_UNIT).
#define LIBSORN_ARRAY_LEVEL_INSTANCES(prefix, P, L)                                                  \
  prefix template void BindArrayLevel<P, L>(py::module_&, py::class_<ArrayLevel<P, L>>&);          \
  prefix template void BindArrayConstraints<P, L>(py::module_&);

#define LIBSORN_ARRAY_LEVEL_UNIT(P, L) \
  namespace libsorn::bind {            \
  LIBSORN_ARRAY_LEVEL_INSTANCES(, P, L) \
  }

#define LIBSORN_ARRAY_FAMILY_UNIT(P, Binder)                                               \
  namespace libsorn::bind {                                                                \
  LIBSORN_ARRAY_LEVEL_INSTANCES(extern, P, 1)                                              \
  LIBSORN_ARRAY_LEVEL_INSTANCES(extern, P, 2)                                              \
  LIBSORN_ARRAY_LEVEL_INSTANCES(extern, P, 3)                                              \
  template void BindArrayConstraints<P, 0>(py::module_&);                                  \
  void Binder(py::module_& module, py::module_& constraint, const std::string& name) {     \
    BindArrayFamily<P>(module, constraint, name);                                          \
  }                                                                                        \
  }
