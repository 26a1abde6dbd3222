// Refusal of instances whose `__init__` never ran.
//
// `Cls.__new__(Cls)` makes an instance with room for a C++ object but none in
// it; so does a Python subclass that overrides `__new__` or skips the base
// class's `__init__`. pybind11 reads such an instance as a null pointer, or
// gives it raw memory on the spot and reads that: the call reads garbage or
// dereferences null. Two measures, both set once after registration, keep
// every such instance out of native code:
//
// - Every function object of the module calls pybind11's dispatcher through
//   a check of its arguments (`self` included). The function objects all
//   share that one dispatcher, stored in their method definition, so
//   redirecting the definition covers every overload, property accessor,
//   operator and special method at once: Python reaches `__add__`,
//   `__radd__`, `__repr__`, `__len__`, `__iter__`, `__eq__` ... of these
//   classes through the same function objects. The check costs a look at the
//   type of each argument; numbers, strings and other plain objects are
//   passed over on the first comparison.
// - Objects found deeper (items of a list argument, values of a dict) reach
//   native code through pybind11's class caster, which allocates the missing
//   object with the class's `operator_new`: that function refuses instead.

#include "bind/uninitialised_guard.hpp"

#include "bind/pybind11_series.hpp"

#include <cstring>
#include <string>
#include <unordered_set>

namespace libsorn::bind {
namespace uninitialised {

using Dispatcher = PyObject* (*)(PyObject*, PyObject* const*, std::size_t, PyObject*);

// pybind11's own dispatcher, which every function object of the module calls.
Dispatcher g_dispatcher = nullptr;
// The metaclass of every pybind11 class (and of Python subclasses of them).
PyTypeObject* g_metaclass = nullptr;
// Classes and modules already walked.
std::unordered_set<PyObject*>* g_walked = nullptr;
// The module's name: its submodules' names start with it and a dot.
std::string* g_module_name = nullptr;

const char* ShortName(const PyTypeObject* type) {
  const char* dot = std::strrchr(type->tp_name, '.');
  return dot ? dot + 1 : type->tp_name;
}

// The bound class whose C++ object the instance `object` (of a bound class
// or a Python subclass of one) lacks, or null where it has all of them. An
// object is made when its instance is registered: a null value pointer is
// not enough to tell, as pybind11 gives one raw memory when it is first read.
const PyTypeObject* MissingPart(PyObject* object) {
  auto* inst = reinterpret_cast<py::detail::instance*>(object);
  if (inst->simple_layout) {
    if (inst->simple_instance_registered) return nullptr;
    const auto& bases = py::detail::all_type_info(Py_TYPE(object));
    return bases.empty() ? Py_TYPE(object) : bases.front()->type;
  }
  for (const auto& part : py::detail::values_and_holders(inst)) {
    if (!part.instance_registered()) return part.type->type;
  }
  return nullptr;
}

// Sets the TypeError when `object` lacks a C++ object; false where it is no
// instance of a bound class or is a whole one.
bool RefusedSlowly(PyObject* object) {
  PyTypeObject* meta = Py_TYPE(Py_TYPE(object));
  if (meta != g_metaclass && !PyType_IsSubtype(meta, g_metaclass)) return false;
  const PyTypeObject* part = MissingPart(object);
  if (part == nullptr) return false;
  PyErr_Format(PyExc_TypeError, "%s object is not initialised: %s.__init__() was not called",
               ShortName(Py_TYPE(object)), ShortName(part));
  return true;
}

// The check of the arguments from `from` on, where one of them may lack its
// object; then pybind11's dispatcher.
PyObject* CheckedSlowly(PyObject* self, PyObject* const* args, std::size_t nargsf, PyObject* kwnames,
                        Py_ssize_t from) {
  Py_ssize_t n = PyVectorcall_NARGS(nargsf);
  if (kwnames != nullptr) n += PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t k = from; k < n; ++k) {
    if (RefusedSlowly(args[k])) return nullptr;
  }
  return g_dispatcher(self, args, nargsf, kwnames);
}

// The check before pybind11's dispatcher, for the arguments from `kFirst` on
// (keyword arguments included: they follow the positional ones). It runs on
// every call, so the two common cases are written out here and nothing else
// is called on their way, which keeps the check to a few instructions even
// at the module's low optimisation level: a plain Python object (its
// metaclass is `type`) and a whole instance of a bound class in the simple
// layout.
template <Py_ssize_t kFirst>
PyObject* Checked(PyObject* self, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  Py_ssize_t n = PyVectorcall_NARGS(nargsf);
  if (kwnames != nullptr) n += PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t k = kFirst; k < n; ++k) {
    PyObject* object = args[k];
    PyTypeObject* meta = Py_TYPE(Py_TYPE(object));
    if (meta == &PyType_Type) continue;
    if (meta == g_metaclass) {
      const auto* inst = reinterpret_cast<const py::detail::instance*>(object);
      if (inst->simple_layout && inst->simple_instance_registered) continue;
    }
    return CheckedSlowly(self, args, nargsf, kwnames, k);
  }
  return g_dispatcher(self, args, nargsf, kwnames);
}

void WalkType(PyTypeObject* type);

// `__iter__`: pybind11 makes the class of an iterator on its first use, after
// the module was walked; it is walked when the first such iterator appears
// (a class of this module's own: one of another module is left alone).
PyObject* CheckedIter(PyObject* self, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  PyObject* result = Checked<0>(self, args, nargsf, kwnames);
  if (result == nullptr || Py_TYPE(Py_TYPE(result)) != g_metaclass) return result;
  PyTypeObject* type = Py_TYPE(result);
  if (g_walked->count(reinterpret_cast<PyObject*>(type)) != 0) return result;
  const py::detail::type_info* info = py::detail::get_type_info(type);
  if (info != nullptr && info->module_local_load == &py::detail::type_caster_generic::local_load) WalkType(type);
  return result;
}

bool IsBoundClass(PyObject* object) {
  return PyType_Check(object) && PyObject_TypeCheck(object, g_metaclass);
}

void GuardFunction(PyObject* function) {
  if (function == nullptr || !PyCFunction_Check(function)) return;
  PyObject* self = PyCFunction_GET_SELF(function);
  const py::detail::function_record* record =
      self ? py::detail::function_record_ptr_from_PyObject(self) : nullptr;
  if (record == nullptr) return;  // a builtin, not a bound function
  PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(function)->m_ml;
  // Only pybind11's own calls are redirected: a function of another module
  // has another dispatcher, and one already redirected is left as it is.
  if (reinterpret_cast<Dispatcher>(reinterpret_cast<void (*)()>(def->ml_meth)) != g_dispatcher) return;
  Dispatcher checked = &Checked<0>;
  if (record->is_constructor) {
    checked = &Checked<1>;  // its `self` is the instance being made
  } else if (std::strcmp(record->name, "__iter__") == 0) {
    checked = &CheckedIter;
  }
  def->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(checked));
}

void GuardAttribute(PyObject* holder, const char* name) {
  PyObject* value = PyObject_GetAttrString(holder, name);
  if (value == nullptr) {
    PyErr_Clear();
    return;
  }
  GuardFunction(value);
  Py_DECREF(value);
}

void WalkModule(PyObject* module);

// A member of a class or module: a function, a method (instance, static or
// class), a property (its getter, setter and deleter), a nested class.
void GuardMember(PyObject* value) {
  if (PyInstanceMethod_Check(value)) {
    GuardFunction(PyInstanceMethod_GET_FUNCTION(value));
  } else if (PyObject_TypeCheck(value, &PyStaticMethod_Type) || PyObject_TypeCheck(value, &PyClassMethod_Type)) {
    GuardAttribute(value, "__func__");
  } else if (PyObject_TypeCheck(value, &PyProperty_Type)) {
    GuardAttribute(value, "fget");
    GuardAttribute(value, "fset");
    GuardAttribute(value, "fdel");
  } else if (PyCFunction_Check(value)) {
    GuardFunction(value);
  } else if (IsBoundClass(value)) {
    WalkType(reinterpret_cast<PyTypeObject*>(value));
  } else if (PyModule_Check(value)) {
    WalkModule(value);
  }
}

void WalkDict(PyObject* dict) {
  if (dict == nullptr || !PyDict_Check(dict)) return;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(dict, &pos, &key, &value)) GuardMember(value);
}

// What pybind11's class caster calls when it meets an instance without a C++
// object, and nothing else calls.
void* RefuseAllocation(std::size_t) {
  throw py::type_error("an object given is not initialised: its __init__() was not called");
}

void WalkType(PyTypeObject* type) {
  if (!g_walked->insert(reinterpret_cast<PyObject*>(type)).second) return;
  py::detail::type_info* info = py::detail::get_type_info(type);
  if (info != nullptr && info->type == type) info->operator_new = &RefuseAllocation;
  WalkDict(type->tp_dict);
}

// The module and its submodules, no other module.
void WalkModule(PyObject* module) {
  const char* name = PyModule_GetName(module);
  if (name == nullptr) {
    PyErr_Clear();
    return;
  }
  const std::string& root = *g_module_name;
  if (name != root && (std::strncmp(name, root.c_str(), root.size()) != 0 || name[root.size()] != '.')) return;
  if (!g_walked->insert(module).second) return;
  WalkDict(PyModule_GetDict(module));
}

}  // namespace uninitialised

void RefuseUninitialisedInstances(py::module_& module) {
  using namespace uninitialised;
  // Both live as long as the process; an interpreter made anew (a host
  // program may finalise Python and start it again) has new objects.
  if (g_walked == nullptr) g_walked = new std::unordered_set<PyObject*>();
  if (g_module_name == nullptr) g_module_name = new std::string();
  g_walked->clear();
  *g_module_name = PyModule_GetName(module.ptr());
  g_metaclass = py::detail::get_internals().default_metaclass;
  // The dispatcher is the same for every function: read it off a new one.
  const py::cpp_function probe([] {});
  g_dispatcher = reinterpret_cast<Dispatcher>(
      reinterpret_cast<void (*)()>(reinterpret_cast<PyCFunctionObject*>(probe.ptr())->m_ml->ml_meth));
  WalkModule(module.ptr());
  // Classes registered but reachable by no name.
  for (const auto& entry : py::detail::get_local_internals().registered_types_cpp) {
    WalkType(entry.second->type);
  }
}

}  // namespace libsorn::bind
