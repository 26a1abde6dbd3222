#pragma once
// Native work without the interpreter lock, on a thread that Python may end
// on its way back.
//
// Once the interpreter finalizes, Python ends every thread but the finalizing
// one that asks for the lock, with pthread_exit. That unwinds the thread's
// stack as a forced unwind, which runs the destructors of every frame and
// must pass each of them: where it meets a noexcept frame the process ends
// instead. Destructors are noexcept, so the lock must not be taken back in
// one (pybind11's gil_scoped_release does); a catch (...) must rethrow it.

#include <Python.h>

#ifdef __GLIBCXX__
#include <cxxabi.h>
#endif

namespace libsorn::bind {

// Runs work() without the interpreter lock, which the caller holds, and takes
// the lock back in plain code however work() ends; a thread that Python ends
// there unwinds from here. work() touches no Python object. What it throws is
// dropped unlocked where the thread is ended meanwhile, so it is no
// py::error_already_set.
template <class Work>
void WithoutInterpreterLock(Work&& work) {
  PyThreadState* const thread = PyEval_SaveThread();
  try {
    work();
#ifdef __GLIBCXX__
  } catch (const abi::__forced_unwind&) {
    throw;  // work() asked for the lock and Python ends the thread: never ask again
#endif
  } catch (...) {
    PyEval_RestoreThread(thread);
    throw;
  }
  PyEval_RestoreThread(thread);
}

}  // namespace libsorn::bind
