// pybind11's table of NumPy's C interface, made at import or off the calling
// thread (see numpy_api.hpp).

#include "bind/numpy_api.hpp"

#include <exception>
#include <system_error>
#include <thread>

namespace libsorn::bind {

namespace py = pybind11;

namespace numpy_api {
bool made = false;
}  // namespace numpy_api

namespace {

// Set while this thread imports NumPy for LoadNumpy. Code that runs inside
// that import and calls in (a signal handler, say) imports nothing more: an
// import started afresh before the first has found NumPy would start all
// over, and a handler that comes more often than it takes would never end.
thread_local bool importing = false;

// Whether the module's own code is still running: importlib marks its spec
// meanwhile. Plain attribute reads, which run no Python code.
bool BeingImported(PyObject* module) {
  PyObject* spec = PyObject_GetAttrString(module, "__spec__");
  PyObject* flag = spec != nullptr ? PyObject_GetAttrString(spec, "_initializing") : nullptr;
  const int busy = flag != nullptr ? PyObject_IsTrue(flag) : 0;
  Py_XDECREF(flag);
  Py_XDECREF(spec);
  if (busy < 0 || flag == nullptr) PyErr_Clear();  // no mark: not being imported
  return busy == 1;
}

// pybind11 makes the table on a thread of its own, which no signal handler
// runs on, while this one waits without the interpreter lock. Where no thread
// can be had, or it could not take the lock (the interpreter is finalizing),
// the table is made here, as pybind11 would.
void MakeTable() {
  bool built = false;
  std::exception_ptr failure;
  {
    py::gil_scoped_release unlocked;
    try {
      std::thread([&built, &failure] {
        const PyGILState_STATE state = PyGILState_Ensure();
        try {
          py::detail::npy_api::get();
          built = true;
        } catch (...) {
          failure = std::current_exception();
        }
        PyGILState_Release(state);
      }).join();
    } catch (const std::system_error&) {
    }
  }
  if (failure) std::rethrow_exception(failure);
  if (!built) py::detail::npy_api::get();
}

}  // namespace

bool numpy_api::Loaded() {
  PyObject* numpy = PyDict_GetItemString(PyImport_GetModuleDict(), "numpy");
  return numpy != nullptr && !BeingImported(numpy) && Load();
}

bool numpy_api::Load() {
  if (importing) return false;
  importing = true;
  struct Done {
    ~Done() { importing = false; }
  } done;
  // Waits for another thread's import of NumPy; returns at once inside
  // NumPy's import on this thread.
  const py::module_ numpy = py::module_::import("numpy");
  if (BeingImported(numpy.ptr())) return false;
  MakeTable();
  made = true;
  return true;
}

void numpy_api::ThrowImporting() {
  throw py::import_error("NumPy is still being imported: no NumPy array can be made yet");
}

void PrepareNumpyApi() {
  try {
    NumpyIsLoaded();
  } catch (const std::exception&) {
  }
}

}  // namespace libsorn::bind
