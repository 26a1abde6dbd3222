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
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "bind/constraint_binder.hpp"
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
          "chosen client.\nThe ``solver`` class hides the hardware details of the "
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

// The record behind `p` as a Python object of its registered class: no copy;
// the object shares ownership of the record and keeps `owner` alive.
template <class T>
py::object SharedReference(const std::shared_ptr<T>& p, py::handle owner) {
  py::object object = py::cast(p.get(), py::return_value_policy::reference);
  py::capsule share(new std::shared_ptr<T>(p),
                    [](void* held) { delete static_cast<std::shared_ptr<T>*>(held); });
  py::detail::keep_alive_impl(object, share);
  py::detail::keep_alive_impl(object, owner);
  return object;
}

template <class Model>
py::object SolveWith(SolverVariant& v, Model& model) {
  return Visit(v, [&model](auto& solver) -> py::object { return py::cast(solver.Solve(model)); });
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
       "solve", [](SolverVariant& v, Models& m) { return SolveWith(v, m); }, py::arg("model")),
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
  Client copy(object.cast<const Client&>());
  if (v.index() == I) {
    std::get<I>(v.alternatives()).Reset(copy);
  } else {
    v.alternatives().template emplace<I>(copy);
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

// A read-only property: the record the held solver keeps in Field (shared,
// keeping the solver alive), None while there is none.
template <auto Field>
void StoredRecord(py::class_<SolverVariant>& cls, const char* name, DocTable& docs) {
  cls.def_property_readonly(
      name,
      [](py::object self) {
        return Visit(self.cast<SolverVariant&>(), [&self](auto& s) -> py::object {
          const auto& record = Field(s);
          if (record) return SharedReference(record, self);
          return py::none();
        });
      },
      docs.Lookup(name));
}

template <auto Field, class Value>
void Setting(py::class_<SolverVariant>& cls, const char* name, DocTable& docs) {
  cls.def_property(
      name,
      [](SolverVariant& v) -> Value {
        return Visit(v, [](auto& s) -> Value { return Field(s); });
      },
      [](SolverVariant& v, Value value) { Visit(v, [value](auto& s) { Field(s) = value; }); },
      docs.Lookup(name));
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

  StoredRecord<[](auto& s) -> auto& { return s.client_result; }>(cls, "client_result", docs);
  StoredRecord<[](auto& s) -> auto& { return s.logical_result; }>(cls, "logical_result", docs);
  cls.def_property(
      "client",
      [](py::object self) {
        return Visit(self.cast<SolverVariant&>(),
                     [&self](auto& s) -> py::object { return SharedReference(s.client, self); });
      },
      [](SolverVariant& v, py::object client) {
        SetClient(v, client, std::make_index_sequence<kNumClientKinds>());
      },
      docs.Lookup("client"));
  Setting<[](auto& s) -> auto& { return s.embedding_time_limit; }, std::int64_t>(
      cls, "embedding_time_limit", docs);
  Setting<[](auto& s) -> auto& { return s.chain_strength; }, double>(cls, "chain_strength",
                                                                      docs);
  Setting<[](auto& s) -> auto& { return s.filter_solution; }, bool>(cls, "filter_solution", docs);
  Setting<[](auto& s) -> auto& { return s.sort_solution; }, bool>(cls, "sort_solution", docs);
  Setting<[](auto& s) -> auto& { return s.deduplicate; }, bool>(cls, "deduplicate", docs);
  cls.def_property_readonly(
      "execution_time",
      [](SolverVariant& v) {
        return Visit(v, [](auto& s) -> py::object {
          if (!s.client_result) return py::none();
          return py::int_(WholeMilliseconds(s.client_result->timing()));
        });
      },
      docs.Lookup("execution_time"));

  BindResultClasses(module);
}

}  // namespace libsorn::bind
