// pybind11's table of NumPy's C interface, made at import or off the calling
// thread (see numpy_api.hpp).

#include "bind/numpy_api.hpp"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "client/utility/interpreter_lock.hpp"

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

// The helper threads at work on the table. Once the interpreter finalizes,
// Python ends a thread that asks for its lock, and a helper asks for it
// inside pybind11's making of the table, where one of pybind11's destructors
// takes the lock back: ended there, it would end the process. So no helper
// may be at work then (FinishAtExit). Never destroyed: a thread may still
// use it while the process exits.
struct Helpers {
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;  // raised under the interpreter lock only
};
Helpers& helpers = *new Helpers;

void HelperDone() {
  {
    const std::lock_guard lock(helpers.mutex);
    --helpers.running;
  }
  helpers.idle.notify_all();
}

// pybind11 makes the table on a thread of its own, which no signal handler
// runs on, while this one waits without the interpreter lock. Where no thread
// can be had, or it could not take the lock (the interpreter is finalizing),
// the table is made here, as pybind11 would. A failure is dropped under the
// lock, and left behind where Python ends this thread while it takes the lock
// back: a Python exception needs the lock to be dropped.
void MakeTable() {
  bool built = false;
  auto* const failure = new std::exception_ptr;
  {
    const std::lock_guard lock(helpers.mutex);
    ++helpers.running;
  }
  WithoutInterpreterLock([&built, failure] {
    try {
      std::thread([&built, failure] {
        const PyGILState_STATE state = PyGILState_Ensure();
        try {
          py::detail::npy_api::get();
          built = true;
        } catch (...) {  // Python ends no helper in there (FinishAtExit)
          *failure = std::current_exception();
        }
        PyGILState_Release(state);
        HelperDone();
      }).join();
    } catch (const std::system_error&) {
      HelperDone();
    }
  });
  const std::unique_ptr<std::exception_ptr> held(failure);
  if (*held) std::rethrow_exception(*held);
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

namespace {

// A failure is left for the first use to raise.
void TryToMakeTable() {
  try {
    NumpyIsLoaded();
  } catch (const std::exception&) {
  }
}

// Whether the interpreter has a thread other than this one.
bool OtherThreads() {
  PyThreadState* const self = PyThreadState_Get();
  for (PyThreadState* thread = PyInterpreterState_ThreadHead(PyThreadState_GetInterpreter(self));
       thread != nullptr; thread = PyThreadState_Next(thread)) {
    if (thread != self) return true;
  }
  return false;
}

// An exit function: it runs before the interpreter finalizes, on the thread
// that will finalize it, which Python never ends. Where other threads could
// still call in, it makes the table, so that none starts a helper after it
// (other exit functions may run Python code, and other threads with it; only
// an import of NumPy begun meanwhile would still need one), and waits for the
// helpers at work.
void FinishAtExit() {
  if (!OtherThreads()) return;
  TryToMakeTable();
  {
    const std::lock_guard lock(helpers.mutex);
    if (helpers.running == 0) return;  // none starts meanwhile: this thread holds the interpreter lock
  }
  WithoutInterpreterLock([] {
    std::unique_lock lock(helpers.mutex);
    helpers.idle.wait(lock, [] { return helpers.running == 0; });
  });
}

}  // namespace

void PrepareNumpyApi() {
  py::module_::import("atexit").attr("register")(py::cpp_function(&FinishAtExit));
  TryToMakeTable();
}

}  // namespace libsorn::bind
