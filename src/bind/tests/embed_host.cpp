// A host program that is not Python: it loads the extension module as a
// plain shared object and checks the interpreter that the module starts.

#include <Python.h>
#include <dlfcn.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace {

// Failed checks are counted rather than ending the run, so one run reports them all; a nonzero
// count makes the exit status 1.
int failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

void HostHandler(int) {}

// Evaluates in the namespace of `__main__`, so names bound there by PyRun_SimpleString are
// visible. An expression that raises is printed and counts as false.
bool PyTrue(const char* expression) {
  PyObject* main = PyImport_AddModule("__main__");
  PyObject* globals = PyModule_GetDict(main);
  PyObject* result = PyRun_String(expression, Py_eval_input, globals, globals);
  if (!result) {
    PyErr_Print();
    return false;
  }
  // PyObject_IsTrue gives -1 on error, so comparing with 1 keeps an error from passing as true.
  const bool value = PyObject_IsTrue(result) == 1;
  Py_DECREF(result);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: embed_host MODULE_PATH\n");
    return 2;
  }
  // Must precede dlopen: the later check compares against this handler to see whether loading
  // replaced it.
  std::signal(SIGINT, HostHandler);
  Check(!Py_IsInitialized(), "no interpreter before the module is loaded");

  void* handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  Check(Py_IsInitialized(), "loading the module starts an interpreter");
  struct sigaction current {};
  // A null new action only reads the current one.
  sigaction(SIGINT, nullptr, &current);
  Check(current.sa_handler == HostHandler, "the host's SIGINT handler is kept");

  PyRun_SimpleString("import sys, os");
  Check(PyTrue("sys.argv == ['']"), "argument list is one empty string");
  Check(PyTrue("'' not in sys.path and os.getcwd() not in sys.path"),
        "the working directory is not put on the module search path");

  // The module can then be imported through the interpreter it started.
  const std::string dir = std::string(argv[1]).substr(0, std::string(argv[1]).rfind('/'));
  PyObject* path = PySys_GetObject("path");
  PyObject* entry = PyUnicode_FromString(dir.c_str());
  // Index 0 makes this directory searched first. The list takes its own reference, so ours is
  // dropped next.
  PyList_Insert(path, 0, entry);
  Py_DECREF(entry);
  Check(PyTrue("__import__('tessary').__version__ == '0.11.1'"), "the module imports in the host");

  std::printf(failures ? "embed_host: %d check(s) failed\n" : "embed_host: all checks passed\n", failures);
  return failures ? 1 : 0;
}
