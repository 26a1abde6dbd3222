// The result classes: read-only sequences of read-only solutions, one family
// per energy type.

#include <cstddef>
#include <cstdint>
#include <string>

#include "bind/keep_alive.hpp"
#include "bind/operand_casters.hpp"
#include "bind/solver_module.hpp"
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

  logical_solution.def_property_readonly("values", [](const LS& s) {
    py::list list(s.values.size());
    for (std::size_t i = 0; i < s.values.size(); ++i) list[i] = py::int_(s.values[i]);
    return list;
  });
  logical_solution.def_property_readonly("energy", [](const LS& s) { return s.energy; });
  logical_solution.def_property_readonly("frequency", [](const LS& s) { return s.frequency; });

  solution.def_property_readonly("values", [](const SS& s) {
    py::dict dict;
    for (std::size_t i = 0; i < s.values.size(); ++i) {
      dict[py::int_(s.values.key(i))] = py::int_(s.values.value(i));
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
