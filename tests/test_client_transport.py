"""What every remote client sends and how it reads what comes back, against
the stand-in: settings that would break a request header are refused before
any request, outside text of any length is read without recursion (in child
processes, which a stack overflow would kill), and so is a reply head with
over-long lines, whether from the service or from a proxy, or one without end
whatever ends its lines (in children with a memory limit), a lost reply to a
job's result request names the job, and a url whose credentials would move its
host elsewhere than every other reader sees it is refused before any
connection, as is one with a backslash in its authority or credentials that
decode to a line break, by the D-Wave client too; escaped credentials
authenticate decoded, through the D-Wave client's vendor alike."""

import base64
import importlib
import os
import re
import socket
import ssl
import subprocess
import sys
import textwrap
import threading
import types

import pytest

import tessary as ts
import tessary.client as tc
import test_vantrell as vantrell
from resident import under_sanitizer
from standin import JobService, Reply

HTTP_CLIENTS = ["VantrellClient", "FujitsuDASolverClient", "FujitsuDA2SolverClient",
                "FujitsuDA3SolverClient", "FujitsuDA4SolverClient", "ToshibaClient",
                "ToshibaSQBM2Client", "HitachiClient", "NECClient", "ABSClient", "DWaveClient",
                "QiskitClient"]
HEADER_SETTINGS = ["url", "token", "proxy", "user_name", "password"]
DUMP_SETTINGS = ["write_request_data", "write_response_data"]
# A crafted header, a token read from a file with its newline, a lone CR, a NUL.
BROKEN = ["t\r\nX-Injected: 1", "abc\n", "a\rb", "a\0b"]


def settings_of(names):
    return [pytest.param(client, name, id=f"{client}-{name}") for client in HTTP_CLIENTS
            for name in names if hasattr(getattr(tc, client)(), name)]


@pytest.mark.parametrize("client, name", settings_of(HEADER_SETTINGS))
def test_header_settings_with_line_breaks_are_refused(standin, client, name):
    kind = getattr(tc, client)
    made = kind()
    before = getattr(made, name)
    for value in BROKEN:
        with pytest.raises(ValueError, match=f"^{name} must not contain CR, LF or NUL$"):
            setattr(made, name, value)
        assert getattr(made, name) == before
    if (client, name) != ("NECClient", "url"):  # the only setting no constructor takes
        with pytest.raises(ValueError):
            kind(**{name: BROKEN[0]})
    assert standin.requests == []


@pytest.mark.parametrize("client, name", settings_of(DUMP_SETTINGS))
def test_dump_paths_with_nul_are_refused(tmp_path, client, name):
    made = getattr(tc, client)()
    with pytest.raises(ValueError, match=f"^{name} must not contain NUL$"):
        setattr(made, name, str(tmp_path / "dump\0.json"))
    assert getattr(made, name) is None
    setattr(made, name, str(tmp_path / "line\nbreak.json"))  # a legal file name


def test_an_endpoint_from_the_environment_is_checked_before_any_request(standin, monkeypatch):
    monkeypatch.setenv("TESSARY_DA_URL", standin.url + "/da\r\nX-Injected: 1")
    client = tc.FujitsuDA3SolverClient()
    client.token = "k"
    with pytest.raises(ValueError, match="^TESSARY_DA_URL must not contain CR, LF or NUL$"):
        client.solve(ts.BinaryPoly({(0, 1): 1.0}))
    assert standin.requests == []


# ---- outside text of any length ------------------------------------------------------

CHILD = textwrap.dedent(
    """
    import sys
    import tessary as ts
    from tessary.client import ABSClient, VantrellClient
    case, url = sys.argv[1], sys.argv[2]
    poly = ts.BinaryPoly({(0, 1): -1.0})
    if case.startswith("abs"):
        client = ABSClient(url=url, user_name="user", password="secret")
        client.parameters.timeout = 1
    else:
        client = VantrellClient(url=url)
    try:
        client.solve(poly)
        print("solved")
    except Exception as error:
        print(type(error).__name__, str(error)[:40])
    """
)

LONG = 60000
UPLOAD_ANSWER = Reply(200, '<script>\n  xmlhttp.open("GET", "../result/AbC123.txt");\n</script>\n')


def abs_service(server, answer, page):
    server.script("GET", "/v1", Reply(200, "{}"))
    server.script("POST", "/solver/upload.cgi", answer)
    server.script("GET", "/result/AbC123.txt", page)


@pytest.mark.parametrize("case, answer, page, expected", [
    ("abs-answer", Reply(200, " " * LONG + 'xmlhttp.open("GET", "../result/' + "a" * LONG),
     None, "ValueError no filename found"),
    ("abs-failed", UPLOAD_ANSWER, Reply(200, "FILE ERROR " + "x" * LONG),
     "RuntimeError FILE ERROR " + "x" * 29),
    ("abs-page", UPLOAD_ANSWER,
     Reply(200, "[ABS QUBO Solver Terminated]\n" + "RunTime: Actual=" + "1" * LONG),
     "ValueError no runtime information in file"),
    ("abs-solution", UPLOAD_ANSWER,
     Reply(200, "[ABS QUBO Solver Terminated]\nRunTime: Actual=1.5s Specified=1s\n"
                "Result: Energy=-" + "0" * LONG + "1 TimeToSolution=0.25s \n"
                "---Final Solution---\n" + "1" * 32 + "\n"),
     "solved"),
    ("url-malformed", None, None, "ValueError Invalid URL: http://127.0.0.1:1/a?"),
    ("url-long-host", None, None, "ValueError Invalid URL: http://aaaa"),
])
def test_long_outside_text_is_read_without_recursion(standin, case, answer, page, expected):
    url = standin.url
    if case.startswith("abs"):
        abs_service(standin, answer, page or Reply(200, "running\n"))
    elif case == "url-malformed":
        url = "http://127.0.0.1:1/" + "a?" * 50000
    else:
        url = "http://" + "a" * 100000 + ":1"
    run = subprocess.run([sys.executable, "-c", CHILD, case, url], capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr[-2000:]
    assert run.stdout.startswith(expected), run.stdout


# ---- a lost result reply ---------------------------------------------------------------


@pytest.mark.parametrize("kind, version", [(tc.FujitsuDA2SolverClient, "v2"),
                                           (tc.FujitsuDA3SolverClient, "v3")])
def test_a_lost_result_reply_names_the_job_and_is_not_asked_for_again(standin, kind, version):
    service = JobService(standin, submit=("POST", f"/{version}/async/qubo/solve"),
                         result=("DELETE", f"/{version}/async/jobs/result/"),
                         listing=("GET", f"/{version}/async/jobs"))
    service.script_results({"status": "Running"}, Reply(200, b"", action="drop_after_body"))
    client = kind(url=standin.url, token="k")
    with pytest.raises(RuntimeError, match=r"job job-1 was lost; if the job had finished, its "
                                           r"result may be gone$"):
        client.solve(ts.BinaryPoly({(0, 1): -1.0}))
    assert len(service.requests("result")) == 2


# ---- reply heads with over-long lines or without end ----------------------------------

# The address space of a child running a solve, which reserves some 650 MiB
# (thread stacks, allocator arenas) and uses a tenth of that: a head read
# without bound fails the child, not the machine. AddressSanitizer and
# ThreadSanitizer reserve terabytes of shadow memory up front, so their
# children go without the limit.
CHILD_MEMORY = 0 if under_sanitizer() else 1 << 30

# Each client of TEN_HTTP_CLIENTS as its own tests make it for a service:
# the module of those tests, and the call to make it there.
MAKERS = {
    "VantrellClient": ("test_vantrell", lambda m, server: m.client_for(server)),
    "FujitsuDASolverClient": ("test_fujitsu", lambda m, server: m.make(m.DA, server)),
    "FujitsuDA2SolverClient": ("test_fujitsu", lambda m, server: m.make(m.DA2, server)),
    "FujitsuDA3SolverClient": ("test_fujitsu_da34",
                               lambda m, server: m.client_for(server, token="k")),
    "FujitsuDA4SolverClient": ("test_fujitsu_da34", lambda m, server: m.client_for(
        server, tc.FujitsuDA4SolverClient, token="k")),
    "ToshibaClient": ("test_toshiba", lambda m, server: m.client_for(server)),
    "ToshibaSQBM2Client": ("test_toshiba_sqbm2", lambda m, server: m.client_for(server)),
    "HitachiClient": ("test_hitachi", lambda m, server: m.client_for(server)),
    "NECClient": ("test_nec", lambda m, server: m.client_for(server)),
    "ABSClient": ("test_abs", lambda m, server: m.client_for(server)),
    # Not one of the ten: its urls go to the vendor's packages.
    "DWaveClient": ("test_dwave", lambda m, server: m.DWaveSamplerClient("t", url=server.url)),
}


def make_client(name, url):
    """The client `name` for a service at `url`, made as its own tests make it."""
    module, make = MAKERS[name]
    return make(importlib.import_module(module), types.SimpleNamespace(url=url))


def problem_for(name):
    return (ts.IsingPoly if name == "HitachiClient" else ts.BinaryPoly)({(0, 1): -1.0})


HEAD_CHILD = textwrap.dedent(
    """
    import resource
    import sys
    name, url, proxy, here, memory = sys.argv[1:6]
    if int(memory):
        resource.setrlimit(resource.RLIMIT_AS, (int(memory), int(memory)))
    sys.path.insert(0, here)
    from test_client_transport import make_client, problem_for

    client = make_client(name, url)
    if proxy:
        client.proxy = proxy
    try:
        client.solve(problem_for(name))
        print("solved")
    except Exception as error:
        print(type(error).__name__, error)
    """
)


def run_client(client, url, proxy="", env=None):
    """Runs one solve of `client` in a child process, which a crash would end."""
    run = subprocess.run([sys.executable, "-c", HEAD_CHILD, client, url, proxy,
                          os.path.dirname(os.path.abspath(__file__)), str(CHILD_MEMORY)],
                         capture_output=True, text=True, timeout=120, env=env)
    assert run.returncode == 0, run.stderr[-2000:]
    return run.stdout


REPLY_HEADS = {
    "status": lambda size: b"HTTP/1.1 200 " + b"x" * size + b"\r\nContent-Length: 2\r\n\r\n{}",
    "header": lambda size: b"HTTP/1.1 200 OK\r\nX-Long: " + b"x" * size
                           + b"\r\nContent-Length: 2\r\n\r\n{}",
}


class RawServer:
    """On 127.0.0.1, over TLS when given a server context: answers every request
    with the same bytes once it has arrived whole (head and declared body), and
    records its request line and head. An answer may also be a function giving
    the bytes piece by piece, sent until the client goes away. With no answer,
    it is a proxy that relays the connection a CONNECT asks for."""

    def __init__(self, answer=None, tls=None):
        self.answer, self.tls = answer, tls
        self.requests, self.heads = [], []
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.url = "%s://127.0.0.1:%d" % ("https" if tls else "http",
                                          self.listener.getsockname()[1])
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._handle, args=(connection,), daemon=True).start()

    def _handle(self, connection):
        connection.settimeout(30)
        try:
            if self.tls:
                connection = self.tls.wrap_socket(connection, server_side=True)
            with connection:
                self._answer(connection)
        except OSError:  # the client went away mid-answer
            pass

    def _answer(self, connection):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = connection.recv(65536)
            if not chunk:
                return
            data += chunk
        head, body = data.split(b"\r\n\r\n", 1)
        length = re.search(rb"\r\ncontent-length: *(\d+)", head, re.IGNORECASE)
        while length and len(body) < int(length.group(1)):
            chunk = connection.recv(65536)
            if not chunk:
                return
            body += chunk
        self.heads.append(head.decode())
        self.requests.append(self.heads[-1].split("\r\n", 1)[0])
        if self.answer is not None:
            for piece in self.answer() if callable(self.answer) else [self.answer]:
                connection.sendall(piece)
            return
        host, port = head.split(b" ")[1].rsplit(b":", 1)
        with socket.create_connection((host.decode(), int(port))) as service:
            connection.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            back = threading.Thread(target=self._pump, args=(service, connection))
            back.start()
            self._pump(connection, service)
            back.join()

    @staticmethod
    def _pump(source, sink):
        try:
            while chunk := source.recv(65536):
                sink.sendall(chunk)
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def close(self):
        self.listener.close()


@pytest.fixture
def raw_server():
    servers = []

    def make(answer=None, tls=None):
        servers.append(RawServer(answer, tls))
        return servers[-1]

    yield make
    for server in servers:
        server.close()


def tls_context(certs):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certs.cert, certs.key)
    return context


def tried_as_allowed(server):
    """A GET is tried again, four attempts in all; a request that went out with
    a body, or a DELETE, is not."""
    assert server.requests
    return all(server.requests.count(request) == (4 if request.startswith("GET ") else 1)
               for request in server.requests)


# DWaveClient speaks through the vendor's SDK and QiskitClient simulates locally.
TEN_HTTP_CLIENTS = [name for name in HTTP_CLIENTS if name not in ("DWaveClient", "QiskitClient")]


@pytest.mark.parametrize("size", [30000, 1 << 20], ids=["30kB", "1MB"])
@pytest.mark.parametrize("line", sorted(REPLY_HEADS))
@pytest.mark.parametrize("client", TEN_HTTP_CLIENTS)
def test_an_over_long_line_of_a_reply_head_fails_the_request(raw_server, client, line, size):
    server = raw_server(REPLY_HEADS[line](size))
    output = run_client(client, server.url)
    assert "Response line too long" in output, output
    assert tried_as_allowed(server), server.requests


@pytest.mark.parametrize("line", sorted(REPLY_HEADS))
def test_an_over_long_line_over_tls_fails_the_request(raw_server, standin_certs, line):
    server = raw_server(REPLY_HEADS[line](1 << 20), tls_context(standin_certs))
    output = run_client("VantrellClient", server.url,
                        env=dict(os.environ, SSL_CERT_FILE=str(standin_certs.ca)))
    assert "Response line too long" in output, output
    assert tried_as_allowed(server), server.requests


# Heads whose lines do not all end in CR LF, then 8 kB header lines far beyond
# the 1 MiB a head may take. The library ends a head only at a line of CR LF
# alone: it skips a line ending in a bare LF, an empty one too, and keeps
# every CR LF header line after it.
ENDLESS_HEADS = {
    "bare-LF-first": (b"HTTP/1.1 200 OK\r\n\n", b"\r\n"),
    "bare-LF-after-a-header": (b"HTTP/1.1 200 OK\r\nX-A: 1\r\n\n", b"\r\n"),
    "LF-only": (b"HTTP/1.1 200 OK\nX-A: 1\n\n", b"\n"),
}


def endless_head(shape, size=16 << 20):
    start, end = ENDLESS_HEADS[shape]
    line = b"X-Long: " + b"h" * (8000 - len(end)) + end
    return lambda: [start] + [line * 16] * (size // (16 * len(line)))


@pytest.fixture
def head_service(raw_server, standin_certs):
    """A service answering `answer` over plain HTTP, over TLS, or over TLS
    through a proxy's tunnel: gives the service, the proxy (or None) and the
    child's environment."""
    def make(transport, answer):
        env = dict(os.environ, SSL_CERT_FILE=str(standin_certs.ca))
        if transport == "plain":
            return raw_server(answer), None, env
        server = raw_server(answer, tls_context(standin_certs))
        return server, raw_server() if transport == "tunnel" else None, env
    return make


@pytest.mark.parametrize("transport", ["plain", "tls", "tunnel"])
@pytest.mark.parametrize("shape", sorted(ENDLESS_HEADS))
@pytest.mark.parametrize("client", TEN_HTTP_CLIENTS)
def test_a_head_without_end_is_refused_whatever_ends_its_lines(head_service, client, shape,
                                                                transport):
    server, proxy, env = head_service(transport, endless_head(shape))
    output = run_client(client, server.url, proxy.url if proxy else "", env)
    assert "Response head too large" in output, output
    assert tried_as_allowed(server), server.requests
    assert not proxy or proxy.requests[0].startswith("CONNECT 127.0.0.1:")


# A TLS tunnel through a proxy: the proxy's answer is guarded like any other
# (an over-long line fails the request; a refusal is the answer), and the
# proxy's credentials go to the proxy alone.
@pytest.mark.parametrize("answer, expected", [
    (REPLY_HEADS["status"](1 << 20), "Response line too long"),
    (b"HTTP/1.1 407 Who\r\nContent-Length: 4\r\n\r\nnope", "407: Proxy Authentication Required"),
], ids=["over-long", "refusal"])
def test_a_proxy_answering_a_tunnel_request_is_read_with_care(raw_server, answer, expected):
    proxy = raw_server(answer)
    output = run_client("VantrellClient", "https://127.0.0.1:1",
                        proxy.url.replace("//", "//pu:pp@"))
    assert expected in output, output
    assert proxy.requests[0] == "CONNECT 127.0.0.1:1 HTTP/1.1"
    assert "Proxy-Authorization: Basic cHU6cHA=" in proxy.heads[0]


def test_proxy_credentials_do_not_go_through_the_tunnel(raw_server, standin_https):
    vantrell.serve(standin_https)
    proxy = raw_server()
    client = vantrell.client_for(standin_https, proxy=proxy.url.replace("//", "//pu:pp@"))
    client.solve(ts.BinaryPoly({(0, 1): -1.0}))
    assert len(proxy.heads) == 2  # the health check and the problem
    assert all("Proxy-Authorization: Basic cHU6cHA=" in head for head in proxy.heads)
    assert [request.header("Proxy-Authorization") for request in standin_https.requests] == [
        None, None]


# ---- credentials that would move the host ----------------------------------------------

# Every other reader of a url ends its host at the first "/", "?" or "#", so
# to it each url below names the host A; read with "127.0.0.1:A<c>" as user
# and password, it would send the request, credentials and keys with it, to
# B instead.
HOST_MOVERS = ["/", "?", "#"]
# Refused by every client, the D-Wave client too: a backslash, where readers
# part (the D-Wave vendor's ends the host there and goes to A), and a
# password that decodes to a line break or NUL.
REFUSED_EVERYWHERE = ["\\", "%0D%0A", "%00"]
URL_CLIENTS = TEN_HTTP_CLIENTS + ["DWaveClient"]
UNAUTHORISED = b"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"


def port_of(server):
    return server.url.rsplit(":", 1)[1]


def reach(name, made):
    """The first request of `name` that uses its url and proxy: a solve, or
    for the D-Wave client the solver list it asks its vendor for."""
    return made.solver_names if name == "DWaveClient" else made.solve(problem_for(name))


@pytest.mark.parametrize("through", ["endpoint", "proxy"])
@pytest.mark.parametrize("client, mover", [
    (client, mover) for client in URL_CLIENTS
    for mover in REFUSED_EVERYWHERE + (HOST_MOVERS if client != "DWaveClient" else [])])
def test_credentials_that_would_move_the_host_are_refused(raw_server, client, mover, through):
    shown, other = raw_server(UNAUTHORISED), raw_server(UNAUTHORISED)
    moving = f"http://127.0.0.1:{port_of(shown)}{mover}@127.0.0.1:{port_of(other)}/p"
    if through == "endpoint":
        made = make_client(client, moving)
    else:
        made = make_client(client, shown.url)
        made.proxy = moving
    # A client may add its base path to its url; the proxy is used as it is.
    with pytest.raises(ValueError, match="^Invalid URL: " + re.escape(moving)
                                         + ("$" if through == "proxy" else "")):
        reach(client, made)
    assert shown.requests == [] and other.requests == []


# Every escape of the user and password is decoded once the url is split, so
# an escaped "/" or "@" can be part of a password; a "%" without two hex
# digits after it stays. The D-Wave client's vendor decodes alike.
@pytest.mark.parametrize("written, sent", [
    ("us-er:pa.ss", "us-er:pa.ss"),
    ("us-er:p%2Fw%40rd", "us-er:p/w@rd"),
    ("u%73-er:%2f%zz%4", "us-er:/%zz%4"),
], ids=["plain", "escaped", "lower-case-and-lone-percent"])
@pytest.mark.parametrize("through", ["endpoint", "proxy"])
@pytest.mark.parametrize("client", URL_CLIENTS)
def test_credentials_in_a_url_authenticate_decoded(raw_server, client, through, written, sent):
    server = raw_server(UNAUTHORISED)
    with_credentials = server.url.replace("//", f"//{written}@")
    if through == "endpoint":
        made = make_client(client, with_credentials)
    else:
        made = make_client(client, "http://127.0.0.1:1")
        made.proxy = with_credentials
    # The stand-in refuses them: a RuntimeError, or the vendor's own error.
    with pytest.raises(RuntimeError if client != "DWaveClient" else Exception):
        reach(client, made)
    header = "Authorization" if through == "endpoint" else "Proxy-Authorization"
    expected = f"{header}: Basic " + base64.b64encode(sent.encode()).decode()
    assert [line for line in server.heads[0].split("\r\n")
            if line.startswith(header + ":")] == [expected], server.heads[0]
