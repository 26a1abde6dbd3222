/*
 * Registers the constraint layer with Python in two phases. The first creates the class objects
 * for each pairing of Binary or Ising with double or std::int32_t; the second adds the
 * enumeration, then the members and functions. Member registration takes no module, so it relies
 * on the classes having been declared before.
 */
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
  // Both names refer to one Python type, so values are interchangeable; the attribute can be read
  // only after the enum above exists.
  module.attr("IntegerEncodingMethod") = module.attr("InequalityFormulation");
}

}  // namespace

// A suffix of "X" gives BinaryX, BinaryIntX, IsingX and IsingIntX.
void DeclareConstraintClasses(py::module_& module, const std::string& suffix) {
  DeclareConstraintVariant<Binary, double>(module, "Binary" + suffix);
  DeclareConstraintVariant<Binary, std::int32_t>(module, "BinaryInt" + suffix);
  DeclareConstraintVariant<Ising, double>(module, "Ising" + suffix);
  DeclareConstraintVariant<Ising, std::int32_t>(module, "IsingInt" + suffix);
}

void BindConstraintModule(py::module_& module, py::module_& constraint) {
  BindInequalityFormulation(module);
  // The overloads of each function follow the variants in this order.
  BindConstraintClasses<Binary, double>();
  BindConstraintClasses<Binary, std::int32_t>();
  BindConstraintClasses<Ising, double>();
  BindConstraintClasses<Ising, std::int32_t>();
  // pybind11 tries overloads in registration order, so reordering these calls can change which
  // variant accepts an ambiguous argument.
  BindConstraintFunctions<Binary, double>(constraint);
  BindConstraintFunctions<Binary, std::int32_t>(constraint);
  BindConstraintFunctions<Ising, double>(constraint);
  BindConstraintFunctions<Ising, std::int32_t>(constraint);
}

}  // namespace libsorn::bind
