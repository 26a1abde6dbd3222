#pragma once
// Registration of `Solver` and of the result classes in the top-level module.

#include <string>

#include <pybind11/pybind11.h>

namespace libsorn::bind {

// Registers the class `name` ("Solver") with its constructor forms, the
// overloads of `solve` and its properties, then the result classes
// LogicalResultInt, SolverResultInt, LogicalSolutionInt, SolverSolutionInt,
// LogicalResult, SolverResult, LogicalSolution and SolverSolution.
void BindSolverModule(pybind11::module_& module, const std::string& name);

// The result classes alone (called by BindSolverModule).
void BindResultClasses(pybind11::module_& module);

}  // namespace libsorn::bind
