"""Python child processes that the tests send signals to.

A child runs `python -c CODE ARGS...` with this process's import path (the
built module and the tests' helpers) and Python's own Ctrl-C handler set
before its code. Where SIGINT is ignored at a process's start (a script's
background job: the shell ignores it there, and every child inherits that),
Python installs no KeyboardInterrupt handler, and a child sent SIGINT would
carry on as if nothing had come."""

import os
import subprocess
import sys

# The line before the child's code.
_DEFAULT_SIGINT = "import signal; signal.signal(signal.SIGINT, signal.default_int_handler)\n"


def start_python(code, *args, env=None, options=(), **popen):
    """Starts the child; `env` adds variables to this process's, `options`
    go to the interpreter before `-c`, `popen` goes to subprocess.Popen (by
    default the child's output is read as text)."""
    variables = dict(os.environ)
    variables["PYTHONPATH"] = os.pathsep.join(p for p in [variables.get("PYTHONPATH", "")] + sys.path if p)
    variables.update(env or {})
    popen.setdefault("stdout", subprocess.PIPE)
    popen.setdefault("stderr", subprocess.PIPE)
    popen.setdefault("text", True)
    return subprocess.Popen([sys.executable, *options, "-c", _DEFAULT_SIGINT + code, *args], env=variables,
                            **popen)


def holds_open(pid, path):
    """Whether process `pid` has `path` open (for a child that must be
    signalled once it is inside a call that opened the file)."""
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:  # ended
        return False
    for fd in fds:
        try:
            if os.path.samestat(os.stat(f"/proc/{pid}/fd/{fd}"), os.stat(path)):
                return True
        except OSError:  # closed meanwhile
            pass
    return False
