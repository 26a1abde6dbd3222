#pragma once
// Python code run inside the module's calls, and native work without the
// interpreter lock, on a thread that Python may end on its way back.
//
// Once the interpreter finalizes, Python ends every thread but the finalizing
// one that asks for the lock, with pthread_exit. A thread asks for it
// wherever it takes it back: after native work without it, and in any Python
// code a call runs (bytecode gives the lock up every few milliseconds, busy
// or not): a callable given to the call, an operand's __float__ or
// __index__, a key's __eq__, the QAOA runner package, the vendor packages a
// client drives. pthread_exit unwinds the thread's stack as a forced unwind,
// which runs the destructors of every frame, from the innermost: where it
// meets a noexcept frame the process ends instead, and the frames that hold
// Python objects (the module's own, pybind11's argument tuples and its
// dispatcher's call record) would release them without the lock, which a
// finalizing interpreter does not survive. So the unwind is stopped in the
// innermost frame of the module above the point where Python ends the
// thread (RunsPython), and the thread parked there, without the lock, for
// the little that is left of the process; nothing joins a daemon thread.
// Destructors are noexcept, so the lock must not be taken back in one
// (pybind11's gil_scoped_release does).
//
// The unwind is no C++ exception (its exception object is glibc's, of no C++
// type: std::current_exception() holds nothing for it), so it is caught with
// catch (...), never by a reference to abi::__forced_unwind, which would
// bind to no object.
//
// The steps live here, below the clients, because the bindings and the
// clients that drive Python packages (QAOA, D-Wave) both run Python code
// through them; they keep the bindings' namespace.

#include <Python.h>

#include <exception>
#include <utility>

#include <pybind11/pybind11.h>

#include <unistd.h>

namespace libsorn::bind {

// Inlined where it parks: AddressSanitizer's bookkeeping before a call of a
// function that does not return reads the stack that the unwind left behind.
[[noreturn, gnu::always_inline]] inline void ParkEndedThread() noexcept {
  for (;;) ::pause();
}

// In a catch (...): parks the thread when what is caught is Python ending it;
// returns for a C++ exception.
inline void ParkIfEnded() noexcept {
#ifdef __GLIBCXX__
  if (!std::current_exception()) ParkEndedThread();
#endif
}

// In a catch (...): parks the thread when what is caught is Python ending
// it, and rethrows a C++ exception. Out of line and cold, so that the
// guarded calls of the hot paths (an operand's conversion) stay small. Its
// callers must not see that it never returns (noipa keeps the compiler from
// finding out), for the reason ParkEndedThread is inlined.
[[gnu::cold, gnu::noipa]] inline void RethrowUnlessEnded() {
  ParkIfEnded();
  throw;
}

// Runs code(), which may run Python code or take the interpreter lock back,
// and parks the thread there if Python ends it; what code() throws passes.
// code() itself must own no Python object while Python code runs (the
// unwind would release it before it reaches this frame): it makes the one
// call of Python's C API, or of a caster, whose arguments and result the
// caller owns. Inlined, so that a guarded call costs what the call costs.
template <class Code>
[[gnu::always_inline]] inline decltype(auto) RunsPython(Code&& code) {
  try {
    return std::forward<Code>(code)();
  } catch (...) {
    RethrowUnlessEnded();
    throw;  // not reached
  }
}

inline void TakeInterpreterLockBack(PyThreadState* thread) {
  RunsPython([thread] { PyEval_RestoreThread(thread); });
}

// Runs work() without the interpreter lock, which the caller holds, and takes
// the lock back however work() ends. work() touches no Python object; where
// it takes the lock itself (a Ctrl-C check) and Python ends the thread there,
// its own frames unwind up to here. The lock is taken back outside the
// handler of what work() threw: an unwind that begins while a C++ exception
// is being handled ends the process.
template <class Work>
void WithoutInterpreterLock(Work&& work) {
  PyThreadState* const thread = PyEval_SaveThread();
  std::exception_ptr failure;
  try {
    work();
  } catch (...) {
    ParkIfEnded();
    failure = std::current_exception();
  }
  TakeInterpreterLockBack(thread);
  if (failure) std::rethrow_exception(failure);
}

// ---- steps of Python code, each its own guarded call ----------------------------
// The caller owns every argument and the result, so that where Python ends
// the thread in the step, no object of the step is released.

// callable(args...), arguments converted as pybind11's call operator does.
template <class... Args>
pybind11::object CallPython(pybind11::handle callable, Args&&... args) {
  const auto arguments =
      pybind11::detail::collect_arguments<pybind11::return_value_policy::automatic_reference>(
          std::forward<Args>(args)...);
  return RunsPython([&] { return arguments.call(callable.ptr()); });
}

// getattr(object, name).
inline pybind11::object AttributeOf(pybind11::handle object, const char* name) {
  PyObject* value = RunsPython([&] { return PyObject_GetAttrString(object.ptr(), name); });
  if (value == nullptr) throw pybind11::error_already_set();
  return pybind11::reinterpret_steal<pybind11::object>(value);
}

// object.name = value.
inline void SetAttribute(pybind11::handle object, const char* name, pybind11::handle value) {
  if (RunsPython([&] { return PyObject_SetAttrString(object.ptr(), name, value.ptr()); }) != 0) {
    throw pybind11::error_already_set();
  }
}

// object.name(args...).
template <class... Args>
pybind11::object CallMethod(pybind11::handle object, const char* name, Args&&... args) {
  const pybind11::object method = AttributeOf(object, name);
  return CallPython(method, std::forward<Args>(args)...);
}

// import name.
inline pybind11::module_ ImportModule(const char* name) {
  return RunsPython([name] { return pybind11::module_::import(name); });
}

// A Python function of one object that gives a new reference or null with
// the error set (iter(), tuple(), dict(), str()), as an object.
template <class Function>
pybind11::object NewReference(Function function, pybind11::handle object) {
  PyObject* made = RunsPython([&] { return function(object.ptr()); });
  if (made == nullptr) throw pybind11::error_already_set();
  return pybind11::reinterpret_steal<pybind11::object>(made);
}

// sequence[i].
inline pybind11::object ItemAt(pybind11::handle sequence, Py_ssize_t i) {
  return NewReference([i](PyObject* s) { return PySequence_GetItem(s, i); }, sequence);
}

// len(object), or the length that `length` gives (PySequence_Size, say).
inline std::size_t LengthOf(pybind11::handle object, Py_ssize_t (*length)(PyObject*) = PyObject_Length) {
  const Py_ssize_t n = RunsPython([&] { return length(object.ptr()); });
  if (n < 0) throw pybind11::error_already_set();
  return static_cast<std::size_t>(n);
}

// Calls each(item) for the items of an iterable, in Python's order; its
// __iter__ and each step (a generator's, say) may run Python code. The item
// is held while each() runs.
template <class Each>
void ForEachItem(pybind11::handle iterable, Each&& each) {
  const pybind11::object iterator = NewReference(PyObject_GetIter, iterable);
  for (;;) {
    auto item =
        pybind11::reinterpret_steal<pybind11::object>(RunsPython([&] { return PyIter_Next(iterator.ptr()); }));
    if (!item) {
      if (PyErr_Occurred()) throw pybind11::error_already_set();
      return;
    }
    each(pybind11::handle(item));
  }
}

}  // namespace libsorn::bind
