"""pytest fixtures around the stand-in service of standin.py.

Use from tests/conftest.py either as a plugin::

    pytest_plugins = ("conftest_standin",)

or by import::

    from conftest_standin import *  # noqa: F401,F403

Fixtures:
    standin_certs    (session) the test CA and server certificate
    standin_factory  a function making started stand-ins: standin_factory(https=False)
    standin          a started plain-HTTP stand-in
    standin_https    a started HTTPS stand-in; SSL_CERT_FILE points at the test
                     CA for the test, so the module's TLS verification trusts it
All stand-ins are stopped at the end of the test.
"""

import os
import sys

import pytest

_here = os.path.dirname(os.path.abspath(__file__))
if _here not in sys.path:
    sys.path.insert(0, _here)
from standin import Reply, StandIn, make_test_ca  # noqa: E402

__all__ = ["Reply", "StandIn", "standin_certs", "standin_factory", "standin", "standin_https"]


@pytest.fixture(scope="session")
def standin_certs(tmp_path_factory):
    return make_test_ca(tmp_path_factory.mktemp("standin-ca"))


@pytest.fixture
def standin_factory(standin_certs):
    started = []

    def make(https=False):
        server = StandIn(https=https, certs=standin_certs if https else None).start()
        started.append(server)
        return server

    yield make
    for server in started:
        server.stop()


@pytest.fixture
def standin(standin_factory):
    return standin_factory()


@pytest.fixture
def standin_https(standin_factory, standin_certs, monkeypatch):
    monkeypatch.setenv("SSL_CERT_FILE", str(standin_certs.ca))
    return standin_factory(https=True)
