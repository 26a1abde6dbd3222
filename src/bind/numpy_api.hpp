#pragma once
// NumPy's C interface as pybind11 keeps it, made where no call can wait on
// itself.
//
// pybind11 makes its table of NumPy's C functions once, on first use, under a
// once-flag, and making it runs Python code (NumPy's version is parsed by
// NumPy's own Python class), where pending signal handlers run. A handler that
// enters this module with a NumPy operand there would wait on that flag, on
// its own thread, for ever. So the table is made at import when NumPy is
// loaded already; otherwise, on first use, by a thread of its own while the
// calling thread waits running no Python code (signal handlers run on the main
// thread only). NumPy itself, when it is not loaded, is imported first on the
// calling thread, where no flag is held. The interpreter waits for such a
// thread at exit, before it ends the threads that ask for its lock.
//
// Every path of the module that uses NumPy through pybind11 (an array caster,
// py::array, py::dtype, npy_api) calls one of these before it; none calls
// pybind11's npy_api::get() first.

#include <pybind11/numpy.h>

namespace libsorn::bind {

namespace numpy_api {
// Set once the table is made; read and written under the interpreter lock.
extern bool made;
// The paths while it is not.
bool Loaded();
bool Load();
[[noreturn]] void ThrowImporting();
}  // namespace numpy_api

// Whether NumPy is loaded and done importing; the table is made then. Never
// imports NumPy.
inline bool NumpyIsLoaded() { return numpy_api::made || numpy_api::Loaded(); }

// Imports NumPy if it is not loaded, and makes the table. False, with neither
// done, while an import of NumPy is running on this thread (code that runs
// inside it, a signal handler say, has called in): no table can be made from
// a NumPy half made. A caster then declines its operand.
inline bool LoadNumpy() { return numpy_api::made || numpy_api::Load(); }

// The table, after LoadNumpy(); ImportError where that gives false.
inline const pybind11::detail::npy_api& NumpyApi() {
  if (!LoadNumpy()) numpy_api::ThrowImporting();
  return pybind11::detail::npy_api::get();
}

// At import: makes the table when NumPy is loaded already (a failure is left
// for the first use to raise), and registers the wait at exit.
void PrepareNumpyApi();

}  // namespace libsorn::bind
