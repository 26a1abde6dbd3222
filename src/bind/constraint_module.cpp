#include "bind/constraint_module.hpp"

#include "bind/constraint_binder.hpp"

namespace libsorn::bind {

namespace {

void BindInequalityFormulation(py::module_& module) {
  py::enum_<InequalityFormulation>(module, "InequalityFormulation")
      .value("Unary", InequalityFormulation::Unary)
      .value("Binary", InequalityFormulation::Binary)
      .value("InverseBinary", InequalityFormulation::InverseBinary)
      .value("Linear", InequalityFormulation::Linear)
      .value("InverseLinear", InequalityFormulation::InverseLinear)
      .value("Relaxation", InequalityFormulation::Relaxation)
      .value("RelaxationLinear", InequalityFormulation::RelaxationLinear)
      .value("RelaxationQuadra", InequalityFormulation::RelaxationQuadra)
      .value("Default", InequalityFormulation::Default)
      .export_values();
  module.attr("IntegerEncodingMethod") = module.attr("InequalityFormulation");
}

}  // namespace

void BindConstraintModule(py::module_& module, py::module_& constraint, const std::string& suffix) {
  BindInequalityFormulation(module);
  // The classes exist before the functions, whose signatures name them; the
  // overloads of each function follow the variants in this order.
  BindConstraintClasses<Binary, double>(module, "Binary" + suffix);
  BindConstraintClasses<Binary, std::int32_t>(module, "BinaryInt" + suffix);
  BindConstraintClasses<Ising, double>(module, "Ising" + suffix);
  BindConstraintClasses<Ising, std::int32_t>(module, "IsingInt" + suffix);
  BindConstraintFunctions<Binary, double>(constraint);
  BindConstraintFunctions<Binary, std::int32_t>(constraint);
  BindConstraintFunctions<Ising, double>(constraint);
  BindConstraintFunctions<Ising, std::int32_t>(constraint);
}

}  // namespace libsorn::bind
