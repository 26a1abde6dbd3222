import signal

import pytest

import tessary  # noqa: F401  (fail fast when the module is not built)

# Stand-in HTTP(S) service for the client tests.
from conftest_standin import *  # noqa: F401,F403


@pytest.fixture
def sigint_raises():
    """Python's own Ctrl-C handler for a test that sends this process SIGINT:
    where the suite was started with SIGINT ignored (a script's background
    job), Python installed none."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)
