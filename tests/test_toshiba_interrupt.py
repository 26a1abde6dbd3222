"""Ctrl-C during a ToshibaClient request: a child Python process waits on a
stand-in that delays its reply and is sent SIGINT from here."""

import pytest

import test_vantrell_interrupt as vantrell_interrupt
from standin import Reply

# The Vantrell child, speaking to a ToshibaClient.
CHILD = vantrell_interrupt.CHILD.replace("VantrellClient", "ToshibaClient")


@pytest.mark.parametrize(
    "action, slow_method, slow_path",
    [("solve", "POST", "/solver/ising"), ("solve", "GET", "/healthcheck"),
     ("version", "GET", "/version")],
    ids=["upload", "health-check", "version"],
)
def test_sigint_raises_keyboard_interrupt_during_the_wait(standin, action, slow_method, slow_path):
    standin.script("GET", "/healthcheck", Reply(200, b""))
    standin.script(slow_method, slow_path, vantrell_interrupt.SLOW)
    vantrell_interrupt.interrupt_during(standin, CHILD, action, slow_method, slow_path)
