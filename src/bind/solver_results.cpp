// The result classes: read-only sequences of read-only solutions, one family
// per energy type.

#include <cstddef>
#include <cstdint>
#include <string>

#include "bind/keep_alive.hpp"
#include "bind/operand_casters.hpp"
#include "bind/solver_module.hpp"
#include "core/interrupt.hpp"
#include "solver/result.hpp"

namespace libsorn::bind {

namespace py = pybind11;

namespace {

using client::LogicalResult;
using client::LogicalSolution;
using client::SolverResult;
using client::SolverSolution;

// `solutions`, indexing (a copy), `len` and iteration (references that keep
// the result alive).
template <class R>
void BindSequence(py::class_<R>& cls) {
  cls.def_property_readonly("solutions", [](py::object self) {
    R& r = self.cast<R&>();
    py::list list;
    for (auto& s : r.solutions) {
      list.append(py::cast(&s, py::return_value_policy::reference_internal, self));
    }
    return list;
  });
  cls.def("__getitem__", [](const R& r, Integral<std::size_t> index) {
    if (index >= r.solutions.size()) throw py::index_error();
    return r.solutions[index];
  });
  cls.def("__len__", [](const R& r) { return r.solutions.size(); });
  cls.def(
      "__iter__", [](R& r) { return py::make_iterator(r.solutions.begin(), r.solutions.end()); },
      KeepSelfAlive());
}

template <class T>
void BindResultFamily(py::module_& module, const std::string& suffix) {
  using LS = LogicalSolution<T>;
  using SS = SolverSolution<T>;
  // Every class exists before the methods are bound, so that a call that
  // matches no overload names the solution classes as Python knows them.
  py::class_<LogicalResult<T>> logical(module, ("LogicalResult" + suffix).c_str(), py::module_local());
  py::class_<SolverResult<T>> final_result(module, ("SolverResult" + suffix).c_str(), py::module_local());
  py::class_<LS> logical_solution(module, ("LogicalSolution" + suffix).c_str(), py::module_local());
  py::class_<SS> solution(module, ("SolverSolution" + suffix).c_str(), py::module_local());
  BindSequence(logical);
  BindSequence(final_result);

  // The values lists check for Ctrl-C while their items are made. A
  // solution is never changed once made, and a solve stores a new result
  // rather than rewriting the one this solution's object keeps alive, so the
  // values are read in place.
  logical_solution.def_property_readonly("values", [](const LS& s) {
    const auto& values = s.values;
    py::list list(values.size());
    InterruptPoll poll;
    for (std::size_t i = 0; i < values.size(); ++i) {
      poll();
      list[i] = py::int_(values[i]);
    }
    return list;
  });
  logical_solution.def_property_readonly("energy", [](const LS& s) { return s.energy; });
  logical_solution.def_property_readonly("frequency", [](const LS& s) { return s.frequency; });

  solution.def_property_readonly("values", [](const SS& s) {
    const auto& values = s.values;
    py::dict dict;
    InterruptPoll poll;
    for (std::size_t i = 0; i < values.size(); ++i) {
      poll();
      dict[py::int_(values.key(i))] = py::int_(values.value(i));
    }
    return dict;
  });
  solution.def_property_readonly("energy", [](const SS& s) { return s.energy; });
  solution.def_property_readonly("frequency", [](const SS& s) { return s.frequency; });
  solution.def_property_readonly("is_feasible", [](const SS& s) { return s.is_feasible; });
}

}  // namespace

void BindResultClasses(py::module_& module) {
  BindResultFamily<std::int32_t>(module, "Int");
  BindResultFamily<double>(module, "");
}

}  // namespace libsorn::bind
