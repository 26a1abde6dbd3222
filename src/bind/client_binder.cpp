#include "bind/client_binder.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>
#include <utility>

#include "client/output_warning.hpp"
#include "client/utility/polling.hpp"

namespace libsorn::bind {

using client::ClientSolution;

namespace {

constexpr const char* kInterruptedMessage = "KeyboardInterrupt";

// Issues a RuntimeWarning; a filter that turns it into an error ends the
// calling operation with that Python exception. Off the interpreter's lock
// there is no Python to warn through, so the message goes to standard error.
void WarnInPython(const std::string& message) {
  if (!PyGILState_Check()) {
    client::WriteWarningToStderr(message);
    return;
  }
  if (PyErr_WarnEx(PyExc_RuntimeWarning, message.c_str(), 1) == -1) {
    throw py::error_already_set();
  }
}

// A SIGINT that reached Python's own handler before a request started (while
// a body was rendered, say) is only pending there; the wait must see it too.
// Runs the pending Python handlers: when one raises, its exception stays set
// and the wait ends as interrupted. Signals are Python's business only on a
// thread it knows (the waits release the interpreter lock, so take it back;
// where the interpreter began finalizing after the check, Python ends the
// thread right there, and the wait parks it: see interpreter_lock.hpp).
bool PythonSignalRaised() {
  if (PyGILState_Check()) return PyErr_CheckSignals() != 0;
  if (PyGILState_GetThisThreadState() == nullptr || _Py_IsFinalizing()) return false;
  py::gil_scoped_acquire gil;
  return PyErr_CheckSignals() != 0;
}

void TranslateInterrupt(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::runtime_error& error) {
    if (std::strcmp(error.what(), kInterruptedMessage) != 0) throw;
    // The exception a Python signal handler raised wins; otherwise Ctrl-C
    // reached our own handler.
    if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
  }
}

}  // namespace

void InstallClientPythonHooks() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  client::output_warning = WarnInPython;
  utility::SetInterruptCheck(PythonSignalRaised);
  py::register_local_exception_translator(TranslateInterrupt);
}

std::string ClientSolveDoc(const std::string& name, const std::string& setup,
                           const std::string& doctest, const std::string& result) {
  return R"(Solves a given polynomial or matrix model.

.. rubric:: Overloads:

* .. method:: solve(poly)
     :noindex:

* .. method:: solve(matrix, constant)
     :noindex:

Args:
    poly (:obj:`~tessary.BinaryPoly`, :obj:`~tessary.BinaryIntPoly`, :obj:`~tessary.IsingPoly` or :obj:`~tessary.IsingIntPoly`): Input polynomial model
    matrix (:obj:`~tessary.BinaryMatrix`, :obj:`~tessary.BinaryIntMatrix`, :obj:`~tessary.IsingMatrix` or :obj:`~tessary.IsingIntMatrix`): Input matrix model
    constant (:obj:`int` or :obj:`float`, optional): A constant value to be added to the above matrix. The type is set in accordance with the coefficients of the matrix.

Returns:
    :obj:`~tessary.client.)" +
         (result.empty() ? name + "Result" : result) +
         R"(`: A result class that provides information about execution.

.. admonition:: Example

    .. code-block:: python

        from tessary import BinarySymbolGenerator
        from tessary.client import )" +
         name + R"(

        gen = BinarySymbolGenerator()
        q = gen.array(3)
        f = 2 * q[0] * q[1] - q[0] - q[2] + 1  # BinaryPoly type input model

)" + setup + R"(
        result = client.solve(f)

)" + doctest;
}

std::string BulletedSolveArgsDoc(const std::string& name) {
  return R"(Args:
    poly (:obj:`~tessary.BinaryPoly`, :obj:`~tessary.BinaryIntPoly`, :obj:`~tessary.IsingPoly` or :obj:`~tessary.IsingIntPoly`):
        * Input polynomial model
    matrix (:obj:`~tessary.BinaryMatrix`, :obj:`~tessary.BinaryIntMatrix`, :obj:`~tessary.IsingMatrix` or :obj:`~tessary.IsingIntMatrix`):
        * Input matrix model
    constant (:obj:`int` or :obj:`float`, optional):
        * A constant value to be added to the above matrix. The type is set in accordance with the coefficients of the matrix.

Returns:
    :obj:`~tessary.client.)" +
         name + R"(Result`: A result class that provides information about execution.
)";
}

std::string ClientSolveDoc(const std::string& client, const std::string& setup) {
  return ClientSolveDocWithResult(client, setup, client + "Result");
}

std::string ClientSolveDocWithResult(const std::string& client, const std::string& setup,
                                     const std::string& result) {
  std::string lines = "        client = " + client + "()\n";
  for (std::size_t start = 0; start < setup.size();) {
    const std::size_t end = std::min(setup.find('\n', start), setup.size());
    lines += "        " + setup.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return ClientSolveDoc(client, lines, R"(    >>> f
    2 q_0 q_1 - q_0 - q_2 + 1
    >>> [f"energy = {s.energy}, q = {q.decode(s.values)}" for s in result]
    ['energy = -1.0, q = [1. 0. 1.]']
)",
                        result);
}

std::string TypedDoc(const std::string& text, const std::string& type) {
  return text + "\n\n:type: " + type + "\n";
}

DocTable ClientResultDocs(const std::string& name) {
  DocTable t;
  t.Add("__class__", F("A class that provides information about the execution results "
                       "obtained by :obj:`~tessary.client." + name + "`."));
  t.Add("timing", F(""),
        F("Provides the timing-related information.\n\n:type: :obj:`~tessary.client." + name +
          "ResultTiming`\n"));
  AddResultSequenceDocs(t);
  return t;
}

// The last component of a qualified native name.
std::string LastComponent(const std::string& qualified) {
  const auto cut = qualified.rfind("::");
  return cut == std::string::npos ? qualified : qualified.substr(cut + 2);
}

void AddResultSequenceDocs(DocTable& t) {
  t.Add("solutions", F(""),
        F("A list of solutions.\nEach element of the list is "
          ":obj:`~tessary.client.ClientSolution`.\n\n:type: :obj:`list`\n"));
  t.Add("annealing_time_ms", F(""),
        F("[Deprecated] The annealing time in a given job, measured in milliseconds.\n\n"
          ":type: :obj:`int`\n"));
}

DocTable ClientSolutionDocs(const std::string& values_type, const std::string& frequency) {
  DocTable t;
  t.Add("__class__", F("A class that provides infomation about the physical model solution "
                       "obtained by the client."));
  t.Add("values", F(""),
        F("A list of the values of variables for the solution.\nThe index of the list "
          "corresponds to the index of the input variables.\n\n:type: " +
          values_type + "\n"));
  t.Add("energy", F(""), F("The energy value of the solution.\n\n:type: :obj:`float`\n"));
  t.Add("frequency", F(""), F(frequency + "\n\n:type: :obj:`int`\n"));
  return t;
}

static void BindClientSolutionProperties(py::class_<ClientSolution<double>>& cls, DocTable& docs) {
  using S = ClientSolution<double>;
  // A new list of int on every access.
  cls.def_property_readonly(
      "values", [](const S& s) { return s.values; }, docs.Lookup("values"));
  cls.def_property_readonly(
      "energy", [](const S& s) { return s.energy; }, docs.Lookup("energy"));
  cls.def_property_readonly(
      "frequency", [](const S& s) { return s.frequency; }, docs.Lookup("frequency"));
}

namespace erased {

namespace {

// Reaches cpp_function's record-making steps, which are protected.
class ErasedFunction : public py::cpp_function {
 public:
  static py::cpp_function Make(const Binding& binding, const char* method, py::handle scope,
                               bool setter, Attributes attributes, const void* extras) {
    ErasedFunction function;
    auto unique_rec = function.make_function_record();
    auto* rec = unique_rec.get();
    rec->data[0] = const_cast<std::type_info*>(binding.self);
    rec->data[1] = binding.thunk;
    rec->data[2] = binding.payload;
    rec->free_data = binding.free_payload;
    rec->impl = binding.dispatch;
    rec->nargs_pos = static_cast<std::uint16_t>(binding.nargs);
    rec->has_args = false;
    rec->has_kwargs = false;
    // The attributes in the order class_::def and the property helpers give them.
    // The record keeps only a borrowed handle to the sibling, and the
    // overload chain is read from it when the function is initialised below:
    // the looked-up object must live until then. It may be a temporary (a
    // metaclass's `__call__` seen through the class is a new method-wrapper
    // on every lookup).
    py::object sibling = method != nullptr ? py::getattr(scope, method, py::none()) : py::none();
    if (method != nullptr) {
      py::detail::process_attributes<py::name, py::is_method, py::sibling>::init(
          py::name(method), py::is_method(scope), py::sibling(sibling), rec);
    } else if (scope) {
      py::detail::process_attributes<py::is_method>::init(py::is_method(scope), rec);
    }
    if (setter) py::detail::process_attributes<py::is_setter>::init(py::is_setter(), rec);
    if (attributes != nullptr) attributes(rec, extras);
    function.initialize_generic(std::move(unique_rec), binding.signature, binding.types,
                                binding.nargs);
    return static_cast<py::cpp_function&&>(function);
  }
};

// Any registered class seen through the generic class_ interface: its
// property registration does not depend on the native type.
struct AnyClass {};

}  // namespace

py::cpp_function MakeFunction(const Binding& binding, const char* method, py::handle scope,
                              bool setter, Attributes attributes, const void* extras) {
  return ErasedFunction::Make(binding, method, scope, setter, attributes, extras);
}

void AddMethod(py::handle cls, const char* name, const Binding& binding, Attributes attributes,
               const void* extras) {
  py::object scope = py::reinterpret_borrow<py::object>(cls);
  py::cpp_function cf = MakeFunction(binding, name, cls, false, attributes, extras);
  py::detail::add_class_method(scope, name, cf);
}

void AddProperty(py::handle cls, const char* name, const py::cpp_function& get,
                 const py::cpp_function& set, const char* doc) {
  auto scope = py::reinterpret_borrow<py::class_<AnyClass>>(cls);
  scope.def_property(name, get, set, py::return_value_policy::reference_internal, doc);
}

void AddClientMethods(py::handle cls, const Binding (&methods)[10], DocTable& docs) {
  AddProperty(cls, "version", MakeFunction(methods[0], nullptr, py::handle(), false),
              py::cpp_function(), docs.Lookup("version"));
  AddProperty(cls, "num_bits", MakeFunction(methods[1], nullptr, py::handle(), false),
              py::cpp_function(), docs.Lookup("num_bits"));
  // With the generated signatures off, the docstring of `solve` is the table
  // text alone (first overload only).
  py::options options;
  options.disable_function_signatures();
  const std::tuple<const char*> doc(docs.Lookup("solve"));
  AddMethod(cls, "solve", methods[2], &ApplyAttributes<const char*>, &doc);
  for (int k = 3; k < 6; ++k) AddMethod(cls, "solve", methods[k]);
  const std::tuple<py::arg, py::arg_v> real(py::arg("matrix"), py::arg("constant") = 0.0);
  const std::tuple<py::arg, py::arg_v> whole(py::arg("matrix"), py::arg("constant") = 0);
  for (int k = 6; k < 10; ++k) {
    AddMethod(cls, "solve", methods[k], &ApplyAttributes<py::arg, py::arg_v>,
              k % 2 == 0 ? &real : &whole);
  }
}

void AddResultSequence(py::handle cls, const Binding (&methods)[5], DocTable& docs) {
  AddProperty(cls, "annealing_time_ms", MakeFunction(methods[0], nullptr, py::handle(), false),
              py::cpp_function(), docs.Lookup("annealing_time_ms"));
  AddMethod(cls, "__getitem__", methods[1]);
  AddMethod(cls, "__len__", methods[2]);
  AddMethod(cls, "__iter__", methods[3]);
  AddMethod(cls, "__getitem__", methods[4]);
}

}  // namespace erased

void DeclareClientSolution(py::module_& module, DocTable& docs) {
  if (client::client_registration_count++ != 0) return;
  py::class_<ClientSolution<double>> cls(module, "ClientSolution", docs.Lookup("__class__"), py::module_local());
  BindClientSolutionProperties(cls, docs);
}

}  // namespace libsorn::bind
