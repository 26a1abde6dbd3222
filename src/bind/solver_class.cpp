// The Python class `Solver`: its constructor forms, the overloads of `solve`
// and its properties, each visiting the SolverVariant it owns.
//
// Ownership: `client`, `client_result` and `logical_result` hand out objects
// that refer to the records inside the solver without copying them. Each such
// object also shares ownership of its record, so it stays valid when a later
// solve stores new results or a client of another kind replaces the held
// one; it also keeps the Solver alive.

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>

#include "bind/constraint_binder.hpp"
#include "bind/in_use.hpp"
#include "bind/solver_module.hpp"
#include "client/doc_table.hpp"
#include "core/matrix.hpp"
#include "core/quadratic_model.hpp"
#include "solver/solver_variant.hpp"

namespace libsorn::bind {

namespace py = pybind11;

namespace {

constexpr const char* kInvalidClientMessage = "Invalid type of client";

// ---- docstrings ------------------------------------------------------------------

constexpr const char* kConstructorText =
    "Constructor\n\nArgs:\n    client (``client``, optional): Client object. Defaults to "
    "``None``.\n    chain_strength (float/optional): A parameter for controlling the quadratic "
    "interactions within the connected physical bits of a given solver for forming chains. It "
    "is set to 1.0 by default.\n\n"
    ".. admonition:: Example\n\n"
    "    .. code-block:: python\n\n"
    "        from tessary import BinarySymbolGenerator, Solver\n"
    "        from tessary.client import VantrellClient\n\n"
    "        gen = BinarySymbolGenerator()\n"
    "        q = gen.array(3)\n"
    "        f = 2 * q[0] * q[1] * q[2] - q[0] * q[1] + q[2] + 1\n\n"
    "        client = VantrellClient()\n"
    "        client.token = \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"\n"
    "        client.parameters.timeout = 1000  # timeout 1second\n\n"
    "        solver = Solver(client)\n"
    "        result = solver.solve(f)\n\n"
    "    >>> f\n"
    "    2 q_0 q_1 q_2 - q_0 q_1 + q_2 + 1\n"
    "    >>> [f\"energy = {s.energy}, q = {q.decode(s.values)}\" for s in result]\n"
    "    ['energy = 0.0, q = [1. 1. 0.]']\n";

constexpr const char* kSolveText =
    "Solve a given input or logical model.\n\n"
    "    .. rubric:: Overloads:\n\n"
    "    *  solve(*model*)\n"
    "    *  solve(*poly*)\n"
    "    *  solve(*matrix*, *constant*)\n"
    "    *  solve(*constraint*)\n\n"
    "    Args:\n"
    "        model (:obj:`BinaryQuadraticModel`, :obj:`BinaryIntQuadraticModel`, "
    ":obj:`IsingQuadraticModel` or :obj:`IsingIntQuadraticModel`):\n"
    "            * Input quadratic model.\n"
    "        poly (:obj:`BinaryPoly`, :obj:`BinaryIntPoly`, :obj:`IsingPoly` or "
    ":obj:`IsingIntPoly`):\n"
    "            * Input polynomial. It is internally converted to a Quadratic Model.\n"
    "        matrix (:obj:`BinaryMatrix`, :obj:`BinaryIntMatrix`, :obj:`IsingMatrix` or "
    ":obj:`IsingIntMatrix`):\n"
    "            * Input matrix. It is internally converted to a Quadratic Model.\n"
    "        constant (:obj:`int` or :obj:`float`, optional):\n"
    "            * A constant value added to the above matrix. The type is according to the "
    "coefficients of the matrix.\n"
    "        constraint (:obj:`BinaryConstraint`, :obj:`BinaryConstraintTerm`, "
    ":obj:`BinaryConstraints`, :obj:`BinaryIntConstraint`, :obj:`BinaryIntConstraintTerm` or "
    ":obj:`BinaryIntConstraints`):\n"
    "            * Input constraint(s).\n\n"
    "    Returns:\n"
    "        :class:`~tessary.client.SolverResult`: Solver's result class whose type is "
    "depending on the client. See :ref:`client-top` for each client's ClientResult class for "
    "further details.\n\n";

DocTable MakeSolverDocTable() {
  const auto F = [](const char* text) { return MakeDocFormat(text); };
  DocTable t;
  t.Add("__class__",
        F("A class that provides an interface for solving input and logical models with a "
          "specified client.\nThe ``solver`` class abstracts the hardware specifications of the "
          "Ising machines and provides an interface that integrates the differences among "
          "various Ising machine clients.\n\nNote:\n    Acceptable clients are described in the "
          ":ref:`references<client-top>`\n"));
  t.Add("__init__", F("__init__(client=None)"), F(kConstructorText));
  t.Add("solve", F("solve(*args, **kwargs)"), F(kSolveText));
  t.Add("client_result",
        F("Gives the result class of the physical model, returned by the client used as the "
          "driver for the solver class.\nFor more details, see the result class of the client "
          "used for the driver. For example, :obj:`~tessary.client.VantrellClientResult` if "
          "Tessary Annealing Engine client is used.\n"));
  t.Add("logical_result",
        F("Gives the result class of the logical model.\nThe result of the logical model is the "
          "one before the filtering based on constraints.\n\n:type: "
          ":obj:`~tessary.LogicalResult`\n"));
  t.Add("client", F("A client class of Tessary SDK.\nSelect one client class from "
                    ":ref:`reference of clients <client-top>`.\n"));
  t.Add("embedding_time_limit", F(""));
  t.Add("chain_strength",
        F("A parameter for controlling the quadratic interactions within the connected "
          "physical bits of a given solver for forming chains.\nSet to 1.0 by default.\n\n"
          ":type: :obj:`float`\n"));
  t.Add("filter_solution",
        F("Boolean value that specifies whether the solutions are filtered based on given "
          "constraints.\nSet to :obj:`True` by default.\nIf set to :obj:`False`, the solutions "
          "that do not satisfy the constraint condtions will also be output.\n\n:type: "
          ":obj:`bool`\n"));
  t.Add("sort_solution",
        F("Boolean value that specify whether the output solutions are sorted in order of best "
          "solution first.\nSet to :obj:`True` by default. If set to :obj:`False`, solutions "
          "are output in the order given by the Ising machine used as the driver.\n\n:type: "
          ":obj:`bool`\n"));
  t.Add("deduplicate",
        F("Boolean value that specifies whether to output identical solutions found in the "
          "calculation.\nWhen set to :obj:`True`, only one of multiple identical solutions will "
          "be output. When set to :obj:`False`, all of multiple identical solutions will be "
          "output.\nSet to :obj:`True` by default.\n\n:type: :obj:`bool`\n"));
  t.Add("execution_time",
        F("The execution time in the most recent job, measured in milliseconds.\n\n:type: "
          ":obj:`int`\n"));
  return t;
}

// ---- visiting ------------------------------------------------------------------

template <class F>
decltype(auto) Visit(SolverVariant& v, F&& f) {
  return std::visit(std::forward<F>(f), v.alternatives());
}

// What the properties read and write of the held per-client solver, whatever
// its client: the settings in place, the client and the client result as
// shared pointers with their C++ types, the logical result, and the execution
// time of a client result. One visit serves every property, so the per-client
// code is stamped out once instead of once per property.
struct HeldSolver {
  std::int64_t* embedding_time_limit;
  double* chain_strength;
  bool* deduplicate;
  bool* filter_solution;
  bool* sort_solution;
  std::shared_ptr<void> client;
  const std::type_info* client_type;
  std::shared_ptr<void> client_result;  // null: none yet
  const std::type_info* client_result_type;
  std::shared_ptr<void> logical_result;  // null: none yet
  const std::type_info* logical_result_type;
  double (*milliseconds)(const void* client_result);
};

HeldSolver Held(SolverVariant& v) {
  return Visit(v, [](auto& s) -> HeldSolver {
    using S = std::remove_reference_t<decltype(s)>;
    using ClientResult = typename S::ClientResultType;
    return {&s.embedding_time_limit,
            &s.chain_strength,
            &s.deduplicate,
            &s.filter_solution,
            &s.sort_solution,
            s.client,
            &typeid(typename S::ClientType),
            s.client_result,
            &typeid(ClientResult),
            s.logical_result,
            &typeid(client::LogicalResult<double>),
            [](const void* r) { return static_cast<const ClientResult*>(r)->timing(); }};
  });
}

// The record `p` (of C++ type `type`) as a Python object of its registered
// class: no copy; the object shares ownership of the record and keeps `owner`
// alive.
py::object SharedReference(const std::shared_ptr<void>& p, const std::type_info& type,
                           py::handle owner) {
  const py::detail::cast_sources source(py::detail::cast_sources::raw_source{p.get(), &type});
  py::object object = py::reinterpret_steal<py::object>(py::detail::type_caster_generic::cast(
      source, py::return_value_policy::reference, py::handle(), nullptr, nullptr));
  if (!object) throw py::error_already_set();
  py::capsule share(new std::shared_ptr<void>(p),
                    [](void* held) { delete static_cast<std::shared_ptr<void>*>(held); });
  py::detail::keep_alive_impl(object, share);
  py::detail::keep_alive_impl(object, owner);
  return object;
}

// The solve runs on a solver of its own (ForOneSolve): while it waits for
// the machine, Python code may replace the held client or change it and the
// settings. The results go to the held solver when it still has a client of
// that kind at the end.
template <class Model>
py::object SolveWith(SolverVariant& v, Model& model) {
  auto result = Visit(v, [&v, &model](auto& held) {
    using S = std::remove_reference_t<decltype(held)>;
    using Client = typename S::ClientType;
    S run = held.ForOneSolve();
    std::optional<Client> before;
    if constexpr (solver_detail::kKeepsAfterSolve<typename S::Traits, Client>) before.emplace(*run.client);
    auto solved = run.Solve(model);
    if (S* now = std::get_if<S>(&v.alternatives())) now->KeepResultsOf(std::move(run), before ? &*before : nullptr);
    return solved;
  });
  return py::cast(std::move(result));
}

// A model solved where it is: what the solve builds of it (its matrix, say)
// stays in it, and the model is kept from changing meanwhile. While another
// call in progress has the model (another thread's solve waiting for its
// machine, a call whose Python code started this solve), the solve works on
// a copy and keeps nothing it builds (ModelForms).
template <class Model>
py::object SolveModelInPlace(SolverVariant& v, Model& model) {
  const ModelForms forms(model, true);
  return SolveWith(v, *forms);
}

template <class Model, class... Args>
py::object SolveNew(SolverVariant& v, Args&&... args) {
  Model model(std::forward<Args>(args)...);
  return SolveWith(v, model);
}

// One "solve" overload per model type, in the order given (the overload
// order of the docstring); only the first carries `doc`.
template <class... Models>
void DefSolveFromPoly(py::class_<SolverVariant>& cls, const char* doc) {
  std::size_t i = 0;
  (cls.def(
       "solve",
       [](SolverVariant& v, const typename Models::ObjectivePoly& p) {
         return SolveNew<Models>(v, p, typename Models::Terms{});
       },
       py::arg("poly"), i++ == 0 ? doc : nullptr),
   ...);
}

template <class... Models>
void DefSolveModel(py::class_<SolverVariant>& cls) {
  (cls.def(
       "solve", [](SolverVariant& v, Models& m) { return SolveModelInPlace(v, m); }, py::arg("model")),
   ...);
}

template <class... Models>
void DefSolveFromMatrix(py::class_<SolverVariant>& cls) {
  (cls.def(
       "solve",
       [](SolverVariant& v, const typename Models::Matrix& m, typename Models::Matrix::Coef c) {
         return SolveNew<Models>(v, m, c, typename Models::Terms{});
       },
       py::arg("matrix"), py::arg("constant") = typename Models::Matrix::Coef{0}),
   ...);
}

// The execution time of a timing record, whole milliseconds toward zero
// (NaN gives 0, values beyond the range saturate).
std::int64_t WholeMilliseconds(double ms) {
  if (std::isnan(ms)) return 0;
  if (ms >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

// ---- constructor forms and client assignment ---------------------------------------

template <std::size_t I>
using AlternativeAt = std::variant_alternative_t<I, SolverAlternatives>;

template <std::size_t I>
void BindClientForm(py::class_<SolverVariant>& cls) {
  using Client = typename AlternativeAt<I>::ClientType;
  cls.def(py::init([](const Client& c) { return SolverVariant(std::in_place_index<I>, c); }),
          py::arg("client"));
}

template <std::size_t... I>
void BindClientForms(py::class_<SolverVariant>& cls, std::index_sequence<I...>) {
  (BindClientForm<I>(cls), ...);
}

// Replaces the held per-client solver when `object` is an instance of row I's
// client class; true when it was.
template <std::size_t I>
bool TryAssignClient(py::handle object, SolverVariant& v) {
  using Client = typename AlternativeAt<I>::ClientType;
  const py::detail::type_info* info = py::detail::get_type_info(typeid(Client));
  if (info == nullptr) return false;
  if (!py::isinstance(object, py::handle(reinterpret_cast<PyObject*>(info->type)))) {
    return false;
  }
  const Client& client = object.cast<const Client&>();
  if (v.index() == I) {
    std::get<I>(v.alternatives()).Reset(client);
  } else {
    AlternativeAt<I> fresh(client);  // the copy is made before the held solver goes
    v.alternatives().template emplace<I>(std::move(fresh));
  }
  return true;
}

template <std::size_t... I>
void SetClient(SolverVariant& v, py::handle object, std::index_sequence<I...>) {
  // Every row is tried, also after a match.
  bool assigned = false;
  ((assigned = TryAssignClient<I>(object, v) || assigned), ...);
  if (!assigned) throw std::invalid_argument(kInvalidClientMessage);
}

// ---- settings ------------------------------------------------------------------

// A read-only property: the record the held solver keeps (shared, keeping the
// solver alive), None while there is none.
template <std::shared_ptr<void> HeldSolver::*Record, const std::type_info* HeldSolver::*Type>
void StoredRecord(py::class_<SolverVariant>& cls, const char* name, DocTable& docs) {
  cls.def_property_readonly(
      name,
      [](py::object self) -> py::object {
        const HeldSolver held = Held(self.cast<SolverVariant&>());
        if (held.*Record) return SharedReference(held.*Record, *(held.*Type), self);
        return py::none();
      },
      docs.Lookup(name));
}

// A read-write setting; the settings of one type share their two wrappers.
template <class Value>
void Setting(py::class_<SolverVariant>& cls, const char* name, Value* HeldSolver::*field,
             DocTable& docs) {
  cls.def_property(
      name, [field](SolverVariant& v) -> Value { return *(Held(v).*field); },
      [field](SolverVariant& v, Value value) { *(Held(v).*field) = value; }, docs.Lookup(name));
}

}  // namespace

void BindSolverModule(py::module_& module, const std::string& name) {
  DocTable docs = MakeSolverDocTable();
  py::class_<SolverVariant> cls(module, name.c_str(), docs.Lookup("__class__"), py::module_local());
  {
    py::options options;
    options.disable_function_signatures();

    cls.def(py::init<>(), docs.Lookup("__init__"));
    cls.def(py::init([](const SolverVariant& other) { return SolverVariant(other); }),
            docs.Lookup("__init__"));
    BindClientForms(cls, std::make_index_sequence<kNumClientKinds>());

    const auto constraint = py::arg("constraint");

    // Polynomials: a model of their own, no constraints, default method.
    DefSolveFromPoly<BinaryQuadraticModel, BinaryIntQuadraticModel, IsingQuadraticModel,
                     IsingIntQuadraticModel>(cls, docs.Lookup("solve"));
    // Models: solved where they are; what the solve builds stays in them.
    DefSolveModel<BinaryQuadraticModel, BinaryIntQuadraticModel, IsingQuadraticModel,
                  IsingIntQuadraticModel>(cls);
    // Matrices with a constant: rows 0..n-1 are the logical variables.
    DefSolveFromMatrix<BinaryIntQuadraticModel, BinaryQuadraticModel, IsingIntQuadraticModel,
                       IsingQuadraticModel>(cls);

    // Constraints without an objective.
    cls.def(
        "solve",
        [](SolverVariant& v, const BinaryConstraint& c) {
          return SolveNew<BinaryQuadraticModel>(v, c);
        },
        constraint);
    cls.def(
        "solve",
        [](SolverVariant& v, const PyTerm<Binary, double>& t) {
          return SolveNew<BinaryQuadraticModel>(
              v, BinaryQuadraticModel::Term(t.constraint, t.weight));
        },
        constraint);
    cls.def(
        "solve",
        [](SolverVariant& v, const PyTermList<Binary, double>& l) {
          return SolveNew<BinaryQuadraticModel>(v, l.ToTerms());
        },
        constraint);
    cls.def(
        "solve",
        [](SolverVariant& v, const BinaryIntConstraint& c) {
          return SolveNew<BinaryMixedQuadraticModel>(v, c);
        },
        constraint);
    cls.def(
        "solve",
        [](SolverVariant& v, const PyTerm<Binary, std::int32_t>& t) {
          return SolveNew<BinaryIntQuadraticModel>(
              v, BinaryIntQuadraticModel::Term(t.constraint, t.weight));
        },
        constraint);
    cls.def(
        "solve",
        [](SolverVariant& v, const PyTermList<Binary, std::int32_t>& l) {
          return SolveNew<BinaryIntQuadraticModel>(v, l.ToTerms());
        },
        constraint);
  }

  StoredRecord<&HeldSolver::client_result, &HeldSolver::client_result_type>(cls, "client_result",
                                                                           docs);
  StoredRecord<&HeldSolver::logical_result, &HeldSolver::logical_result_type>(
      cls, "logical_result", docs);
  cls.def_property(
      "client",
      [](py::object self) {
        const HeldSolver held = Held(self.cast<SolverVariant&>());
        return SharedReference(held.client, *held.client_type, self);
      },
      [](SolverVariant& v, py::object client) {
        SetClient(v, client, std::make_index_sequence<kNumClientKinds>());
      },
      docs.Lookup("client"));
  Setting(cls, "embedding_time_limit", &HeldSolver::embedding_time_limit, docs);
  Setting(cls, "chain_strength", &HeldSolver::chain_strength, docs);
  Setting(cls, "filter_solution", &HeldSolver::filter_solution, docs);
  Setting(cls, "sort_solution", &HeldSolver::sort_solution, docs);
  Setting(cls, "deduplicate", &HeldSolver::deduplicate, docs);
  cls.def_property_readonly(
      "execution_time",
      [](SolverVariant& v) -> py::object {
        const HeldSolver held = Held(v);
        if (!held.client_result) return py::none();
        return py::int_(WholeMilliseconds(held.milliseconds(held.client_result.get())));
      },
      docs.Lookup("execution_time"));

  BindResultClasses(module);
}

}  // namespace libsorn::bind
