// When the module is loaded by a host that is not Python, the interpreter it
// needs is started here, at load. An ordinary `import tessary` finds an
// interpreter running and changes nothing.

#include <Python.h>

namespace {

bool StartInterpreterForHost() {
  if (Py_IsInitialized()) return false;
  PyConfig config;
  PyConfig_InitPythonConfig(&config);
  // The host owns the process's signals; and the host's working directory is
  // no place to import modules from.
  config.install_signal_handlers = 0;
  config.safe_path = 1;
  config.parse_argv = 0;
  char empty[] = "";
  char* argv[] = {empty};
  PyStatus status = PyConfig_SetBytesArgv(&config, 1, argv);
  if (!PyStatus_Exception(status)) status = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  return !PyStatus_Exception(status);
}

[[maybe_unused]] const bool interpreter_started_for_host = StartInterpreterForHost();

}  // namespace
