// The module entry: checks the interpreter, creates `tessary` and its
// submodules, and registers every class and function in a fixed order.

#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <stdexcept>

#include <pybind11/pybind11.h>

#include "bind/array_module.hpp"
#include "bind/client_toshiba.hpp"
#include "bind/client_gurobi.hpp"
#include "bind/client_dwave.hpp"
#include "bind/client_hitachi.hpp"
#include "bind/client_fujitsu.hpp"
#include "bind/client_abs.hpp"
#include "bind/client_nec.hpp"
#include "bind/client_qaoa.hpp"
#include "bind/client_vantrell.hpp"
#include "bind/constraint_module.hpp"
#include "bind/loader_module.hpp"
#include "bind/matrix_binder.hpp"
#include "bind/model_binder.hpp"
#include "bind/numpy_api.hpp"
#include "bind/poly_classes.hpp"
#include "bind/qaoa_kernel.hpp"
#include "bind/registration.hpp"
#include "bind/set_functions.hpp"
#include "client/utility/interpreter_lock.hpp"
#include "bind/signature_text.hpp"
#include "bind/solver_module.hpp"
#include "bind/uninitialised_guard.hpp"
#include "core/blocking.hpp"
#include "core/errors.hpp"
#include "core/interrupt.hpp"
#include "bind/version_check.hpp"

namespace py = pybind11;

namespace {

constexpr const char* kCompiledVersion = PYBIND11_TOSTRING(PY_MAJOR_VERSION) "." PYBIND11_TOSTRING(PY_MINOR_VERSION);

// The Python error that pybind11 gives a standard exception.
PyObject* PythonErrorType(const std::exception_ptr& p) {
  try {
    std::rethrow_exception(p);
  } catch (const std::bad_alloc&) {
    return PyExc_MemoryError;
  } catch (const std::domain_error&) {
    return PyExc_ValueError;
  } catch (const std::invalid_argument&) {
    return PyExc_ValueError;
  } catch (const std::length_error&) {
    return PyExc_ValueError;
  } catch (const std::out_of_range&) {
    return PyExc_IndexError;
  } catch (const std::range_error&) {
    return PyExc_ValueError;
  } catch (const std::overflow_error&) {
    return PyExc_OverflowError;
  } catch (...) {
    return PyExc_RuntimeError;
  }
}

// Sets the error with the text decoded from UTF-8, every invalid sequence
// replaced by U+FFFD: a message may carry bytes that are not UTF-8 (a path
// given as bytes, a word quoted from a file), and the error must stay the
// one raised, not become a UnicodeDecodeError while it is set.
void SetError(PyObject* type, const char* text) {
  PyObject* message = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "replace");
  if (message == nullptr) return;  // out of memory: that error is set
  PyErr_SetObject(type, message);
  Py_DECREF(message);
}

bool IsUtf8(const char* text) {
  PyObject* decoded = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), nullptr);
  if (decoded == nullptr) {
    PyErr_Clear();
    return false;
  }
  Py_DECREF(decoded);
  return true;
}

void RegisterExceptionTranslators() {
  // Division by zero is a std::domain_error in the core (ValueError by the
  // standard rules); Python users expect ZeroDivisionError. Any other
  // message that is not UTF-8 is set here with the same type pybind11 would
  // give it; the rest goes on to pybind11's own translation.
  py::register_local_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const libsorn::ZeroDivisionError& e) {
      SetError(PyExc_ZeroDivisionError, e.what());
    } catch (const py::error_already_set&) {
      throw;
    } catch (const py::builtin_exception&) {
      throw;
    } catch (const std::exception& e) {
      if (IsUtf8(e.what())) throw;
      SetError(PythonErrorType(p), e.what());
    }
  });
}

// Called by long native loops at intervals: a pending Ctrl-C (or any signal
// whose Python handler raises) ends them with the handler's exception.
// Python runs signal handlers only on the main thread, under its lock.
void RaisePendingPythonSignal() {
  if (PyGILState_Check() && PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// The waits of native code (a client's for its service, a file reader's for
// its writer) run without the interpreter lock, so that the program's other
// Python threads (a local service, the writer of a FIFO) go on.
void WaitWithoutInterpreterLock(const std::function<void()>& wait) {
  if (!PyGILState_Check()) {
    wait();
    return;
  }
  libsorn::bind::WithoutInterpreterLock(wait);
}

// pybind11 finds the record of a class by the address of its type_info, in
// this module's own hash table with about one bucket per class. Where the
// addresses of two classes fall into one bucket, every conversion to the one
// registered first walks past the other: a cost at every argument and
// result of every call, fixed by the layout of the build. Eight buckets a
// class leave nearly every class alone in its bucket.
void SpreadClassLookups() {
  auto& classes = py::detail::get_local_internals().registered_types_cpp;
  classes.rehash(8 * classes.size());
}

void InitModule(py::module_& m) {
  using namespace libsorn::bind;
  RegisterExceptionTranslators();
  libsorn::SetInterruptHook(RaisePendingPythonSignal);
  libsorn::utility::SetBlockingWrapper(WaitWithoutInterpreterLock);
  m.attr("__version__") = "0.11.1";
  py::module_ constraint = m.def_submodule("constraint");
  py::module_ client = m.def_submodule("client");

  // Every class of the polynomial, constraint, model and matrix families
  // exists before any member is bound, so that each signature names the
  // classes it takes and returns by their Python names.
  DeclarePolyClasses(m, "Poly");
  DeclareConstraintClasses(m, "Constraint");
  DeclareQuadraticModelClasses(m, "QuadraticModel");
  DeclareMatrixClasses(m, "Matrix");
  // Registration order matters: later registrations refer to classes made
  // by earlier ones in their signatures and overloads.
  BindPolyClasses(m);
  BindSetFunctions(m);
  BindConstraintModule(m, constraint);
  BindQuadraticModelModule(m);
  BindSolverModule(m, "Solver");
  BindMatrixModule(m);
  BindArrayModule(m, constraint, "Array");

  DeclareVantrellClient(client, "VantrellClient");
  DeclareFujitsuClients(client, "Fujitsu", "Client");
  DeclareFujitsuDA34Solvers(client, "Fujitsu", "Client");
  DeclareToshibaSbmClient(client, "ToshibaClient");
  DeclareToshibaSqbm2Client(client, "ToshibaSQBM2Client");
  DeclareHitachiClient(client, "HitachiClient");
  DeclareQiskitClient(client, "QiskitClient");
  DeclareQulacsClient(client, "QulacsClient");

  py::module_ ocean = client.def_submodule("ocean");
  DeclareDWaveSamplerClient(ocean, "DWaveSamplerClient");
  DeclareLeapHybridSamplerClient(ocean, "LeapHybridSamplerClient");
  DeclareABSClient(client, "ABSClient");
  DeclareGurobiClient(client, "GurobiClient");
  DeclareNECClient(client, "NECClient");

  BindLoaderModule(m);
  BindQaoaKernel(m);

  // The D-Wave sampler family under its short names, looked up on `ocean`.
  client.attr("DWaveClient") = ocean.attr("DWaveSamplerClient");
  client.attr("DWaveClientQuantumSolverParameters") =
      ocean.attr("DWaveSamplerClientQuantumSolverParametersOcean");
  client.attr("DWaveClientResult") = ocean.attr("DWaveSamplerClientResult");
  client.attr("DWaveClientResultTiming") = ocean.attr("DWaveSamplerClientResultTiming");

  // Before any user code can call in with a NumPy operand.
  PrepareNumpyApi();
  // Every function exists now.
  UseClassicSignatures(m);
  // Last: it covers every function registered above.
  RefuseUninitialisedInstances(m);
  // Every class exists now.
  SpreadClassLookups();
}

}  // namespace

extern "C" PYBIND11_EXPORT PyObject* PyInit_tessary() {
  const char* running = Py_GetVersion();
  if (!libsorn::bind::PythonVersionAccepted(kCompiledVersion, running)) {
    PyErr_Format(PyExc_ImportError,
                 "Python version mismatch: module was compiled for Python %s, "
                 "but the interpreter version is incompatible: %s.",
                 kCompiledVersion, running);
    return nullptr;
  }
  try {
    py::detail::get_internals();
    static PyModuleDef def{};
    auto m = py::module_::create_extension_module("tessary", nullptr, &def);
    InitModule(m);
    return m.release().ptr();
  }
  PYBIND11_CATCH_INIT_EXCEPTIONS
  return nullptr;
}
