#pragma once
// Native work without the interpreter lock, on a thread that Python may end
// on its way back.
//
// Once the interpreter finalizes, Python ends every thread but the finalizing
// one that asks for the lock, with pthread_exit. That unwinds the thread's
// stack as a forced unwind, which runs the destructors of every frame: where
// it meets a noexcept frame the process ends instead, and the frames of the
// callers (pybind11's dispatcher, a buffer's holder) would release Python
// objects without the lock, which a finalizing interpreter does not survive.
// So the unwind is stopped here and the thread parked, without the lock, for
// the little that is left of the process; nothing joins a daemon thread.
// Destructors are noexcept, so the lock must not be taken back in one
// (pybind11's gil_scoped_release does).

#include <Python.h>

#include <unistd.h>

#ifdef __GLIBCXX__
#include <cxxabi.h>
#endif

namespace libsorn::bind {

[[noreturn]] inline void ParkEndedThread() noexcept {
  for (;;) ::pause();
}

inline void TakeInterpreterLockBack(PyThreadState* thread) {
#ifdef __GLIBCXX__
  try {
    PyEval_RestoreThread(thread);
  } catch (const abi::__forced_unwind&) {
    ParkEndedThread();
  }
#else
  PyEval_RestoreThread(thread);
#endif
}

// Runs work() without the interpreter lock, which the caller holds, and takes
// the lock back however work() ends. work() touches no Python object; where
// it takes the lock itself (a Ctrl-C check) and Python ends the thread there,
// its own frames unwind up to here.
template <class Work>
void WithoutInterpreterLock(Work&& work) {
  PyThreadState* const thread = PyEval_SaveThread();
  try {
    work();
#ifdef __GLIBCXX__
  } catch (const abi::__forced_unwind&) {
    ParkEndedThread();
#endif
  } catch (...) {
    TakeInterpreterLockBack(thread);
    throw;
  }
  TakeInterpreterLockBack(thread);
}

}  // namespace libsorn::bind
