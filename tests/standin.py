"""A stand-in HTTP(S) service on 127.0.0.1 for tests of the remote clients.

Standard library only (plus the ``cryptography`` package for the test
certificates when it is installed; otherwise the ``openssl`` command).

In process::

    with StandIn() as server:                       # or StandIn(https=True, certs=...)
        server.script("POST", "/solve", Reply(200, b'{"ok":true}'))
        ... point the client at server.url ...
        server.requests_for("POST", "/solve")[0].body   # gunzipped body
        server.attempts("POST", "/solve")

As a subprocess (for native tests)::

    python tests/standin.py --port-file F [--https --cert-dir D] [--script S]

writes the port number to F once it listens (and the test CA to D/ca.pem with
--https). Routes can be given at start (--script, a JSON list of routes) or at
run time through the control paths below /__standin/:

    POST /__standin/script    {"method":..., "path":..., "replies":[{...}]}
    GET  /__standin/requests  the recorded requests as JSON
    POST /__standin/reset     forget routes and records

Routes may also match a path prefix (script_prefix) or answer through a
callable that sees the whole request (route); JobService emulates a job
service (ids, scripted result sequences, a job list that may hold other
users' jobs, request-limit replies) on top of these. Every recorded request
carries its arrival time.

A reply is {"status", "body", "headers", "delay", "action", "gzip"}; action is
"drop_before_body" (close the connection without reading the request body) or
"drop_after_body" (read the body, then close without answering), "endless"
(send the body over and over, without a length, until the client leaves) or
"drip" (send the body with its length, one byte every "interval" seconds);
"endless" writes the body repeated to 64 KiB at a time.
Replies of a
route are served in order, the last one for every further request. A request
to a path without a route gets 404.
"""

from __future__ import annotations

import argparse
import base64
import datetime
import fcntl
import gzip
import http.server
import ipaddress
import json
import os
import secrets
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

__all__ = ["Certificates", "Job", "JobService", "Recorded", "Reply", "StandIn", "make_test_ca",
           "wait_until"]

CONTROL_PREFIX = "/__standin/"
# A stand-in never outlives this, whatever its parent does.
DEFAULT_MAX_LIFETIME = 600.0
# Bytes in each write of an "endless" reply.
ENDLESS_WRITE = 65536


@dataclass(frozen=True)
class Certificates:
    """A test CA and a server certificate for 127.0.0.1 and localhost."""

    ca: Path
    cert: Path
    key: Path


def _make_with_cryptography(directory: Path) -> None:
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

    now = datetime.datetime.now(datetime.timezone.utc)
    start, end = now - datetime.timedelta(days=1), now + datetime.timedelta(days=30)

    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "tessary test CA")])
    ca_cert = (
        x509.CertificateBuilder()
        .subject_name(ca_name)
        .issuer_name(ca_name)
        .public_key(ca_key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(start)
        .not_valid_after(end)
        .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
        .add_extension(
            x509.KeyUsage(
                digital_signature=True, content_commitment=False, key_encipherment=False,
                data_encipherment=False, key_agreement=False, key_cert_sign=True,
                crl_sign=True, encipher_only=False, decipher_only=False,
            ),
            critical=True,
        )
        .add_extension(x509.SubjectKeyIdentifier.from_public_key(ca_key.public_key()), critical=False)
        .sign(ca_key, hashes.SHA256())
    )

    key = ec.generate_private_key(ec.SECP256R1())
    cert = (
        x509.CertificateBuilder()
        .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")]))
        .issuer_name(ca_name)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(start)
        .not_valid_after(end)
        .add_extension(
            x509.SubjectAlternativeName(
                [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]
            ),
            critical=False,
        )
        .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
        .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
        .add_extension(
            x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()), critical=False
        )
        .sign(ca_key, hashes.SHA256())
    )

    pem = serialization.Encoding.PEM
    (directory / "ca.pem").write_bytes(ca_cert.public_bytes(pem))
    (directory / "server.pem").write_bytes(cert.public_bytes(pem))
    (directory / "server.key").write_bytes(
        key.private_bytes(pem, serialization.PrivateFormat.PKCS8, serialization.NoEncryption())
    )


def _make_with_openssl(directory: Path) -> None:
    def run(*args: str) -> None:
        subprocess.run(["openssl", *args], cwd=directory, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    ec_key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *ec_key, "-keyout", "ca.key", "-out", "ca.pem", "-days", "30",
        "-subj", "/CN=tessary test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,digitalSignature,keyCertSign,cRLSign")
    run("req", "-new", *ec_key, "-keyout", "server.key", "-out", "server.csr",
        "-subj", "/CN=127.0.0.1")
    (directory / "server.ext").write_text(
        "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
        "basicConstraints=critical,CA:FALSE\n"
        "extendedKeyUsage=serverAuth\n"
    )
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-set_serial", "0x" + secrets.token_hex(8), "-days", "30",
        "-extfile", "server.ext", "-out", "server.pem")
    for name in ("ca.key", "server.csr", "server.ext"):
        (directory / name).unlink(missing_ok=True)


def make_test_ca(directory) -> Certificates:
    """Makes (once per directory) a test CA and a server certificate signed by
    it. Safe when several processes ask for the same directory at once."""
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    certs = Certificates(directory / "ca.pem", directory / "server.pem", directory / "server.key")
    with open(directory / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not all(path.exists() for path in (certs.ca, certs.cert, certs.key)):
            try:
                import cryptography  # noqa: F401
            except ImportError:
                _make_with_openssl(directory)
            else:
                _make_with_cryptography(directory)
    return certs


@dataclass
class Reply:
    """One scripted answer."""

    status: int = 200
    body: bytes | str = b""
    headers: dict = field(default_factory=dict)
    delay: float = 0.0  # seconds before answering (after reading the body)
    action: str | None = None  # "drop_before_body" | "drop_after_body"
    gzip: bool = False  # send the body gzip-compressed
    interval: float = 0.0  # seconds between the writes of "endless" and "drip"

    ACTIONS = (None, "drop_before_body", "drop_after_body", "endless", "drip")

    def __post_init__(self):
        if self.action not in self.ACTIONS:
            raise ValueError(f"unknown action {self.action!r}")
        if isinstance(self.body, str):
            self.body = self.body.encode()

    @classmethod
    def from_json(cls, data: dict) -> "Reply":
        return cls(
            status=int(data.get("status", 200)),
            body=data.get("body", ""),
            headers=dict(data.get("headers", {})),
            delay=float(data.get("delay", 0.0)),
            action=data.get("action"),
            gzip=bool(data.get("gzip", False)),
            interval=float(data.get("interval", 0.0)),
        )


@dataclass
class Recorded:
    """One request as the stand-in saw it."""

    method: str
    path: str  # without the query
    query: str
    headers: list  # (name, value) pairs in arrival order
    body: bytes | None  # gunzipped; None when the body was never read
    content_encoding: str | None
    time: float = 0.0  # time.monotonic() when the request line arrived

    def header(self, name: str, default=None):
        name = name.lower()
        for key, value in self.headers:
            if key.lower() == name:
                return value
        return default

    def to_json(self) -> dict:
        body = self.body
        return {
            "method": self.method,
            "path": self.path,
            "query": self.query,
            "headers": [[k, v] for k, v in self.headers],
            "body": None if body is None else body.decode("utf-8", "replace"),
            "body_base64": None if body is None else base64.b64encode(body).decode(),
            "content_encoding": self.content_encoding,
            "time": self.time,
        }


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "StandIn/1"
    timeout = 30  # no socket operation of a test waits longer

    def log_message(self, format, *args):  # keep test output clean
        pass

    def setup(self):
        super().setup()
        if isinstance(self.connection, ssl.SSLSocket):
            # Handshake here, on the request's own thread, so a client that
            # refuses the certificate does not stall the accepting thread.
            self.connection.do_handshake()

    def handle(self):
        try:
            super().handle()
        except (ConnectionError, ssl.SSLError, socket.timeout, OSError):
            self.close_connection = True

    def _read_body(self) -> bytes:
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    break
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
            return b"".join(chunks)
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _drop(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def _serve(self):
        arrived = time.monotonic()
        standin: StandIn = self.server.standin
        path, _, query = self.path.partition("?")
        if path.startswith(CONTROL_PREFIX):
            return self._control(standin, path[len(CONTROL_PREFIX):])
        record = Recorded(self.command, path, query, list(self.headers.items()), None,
                          self.headers.get("Content-Encoding"), arrived)
        handler = standin._handler_for(self.command, path)
        if handler is not None:
            # A callable route sees the whole request before it answers.
            raw = self._read_body()
            if (record.content_encoding or "").lower() == "gzip":
                raw = gzip.decompress(raw)
            record.body = raw
            standin._record(record)
            reply = handler(record)
        else:
            reply = standin._next_reply(self.command, path)
        if handler is None and reply is not None and reply.action == "drop_before_body":
            standin._record(record)
            return self._drop()
        if handler is None:
            raw = self._read_body()
            if (record.content_encoding or "").lower() == "gzip":
                raw = gzip.decompress(raw)
            record.body = raw
            standin._record(record)
        if reply is None:
            return self._send(Reply(404, b"no route"))
        if reply.action == "drop_after_body":
            return self._drop()
        if reply.delay and standin._stopping.wait(reply.delay):
            return self._drop()
        if reply.action in ("endless", "drip"):
            return self._stream(standin, reply)
        self._send(reply)

    def _stream(self, standin: "StandIn", reply: Reply):
        """Serves an "endless" or "drip" reply; a client that leaves ends it."""
        endless = reply.action == "endless"
        self.send_response(reply.status)
        for name, value in reply.headers.items():
            self.send_header(name, value)
        if not endless:
            self.send_header("Content-Length", str(len(reply.body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if endless:
            # Writes of 64 KiB, however short the body: how soon a client
            # meets its size cap must not rest on how often this thread is
            # scheduled on a busy machine.
            pieces = [reply.body * max(1, ENDLESS_WRITE // max(1, len(reply.body)))]
        else:
            pieces = [reply.body[i:i + 1] for i in range(len(reply.body))]
        try:
            while not standin._stopping.is_set():
                for piece in pieces:
                    self.wfile.write(piece)
                    self.wfile.flush()
                    if reply.interval and standin._stopping.wait(reply.interval):
                        return
                if not endless:
                    return
        except OSError:
            pass

    def _send(self, reply: Reply):
        body = gzip.compress(reply.body) if reply.gzip else reply.body
        self.send_response(reply.status)
        for name, value in reply.headers.items():
            self.send_header(name, value)
        if reply.gzip:
            self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        self.close_connection = True

    def _control(self, standin: "StandIn", action: str):
        data = self._read_body()
        if action == "script" and self.command == "POST":
            route = json.loads(data)
            standin._script_json(route)
            answer = {"ok": True}
        elif action == "requests" and self.command == "GET":
            answer = [record.to_json() for record in standin.requests]
        elif action == "reset" and self.command == "POST":
            standin.reset()
            answer = {"ok": True}
        else:
            return self._send(Reply(404, b"unknown control request"))
        self._send(Reply(200, json.dumps(answer), {"Content-Type": "application/json"}))

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = _serve


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):  # a dropped client is normal here
        pass


class StandIn:
    """An HTTP or HTTPS server on 127.0.0.1 with scripted replies."""

    def __init__(self, *, https: bool = False, certs: Certificates | None = None,
                 cert_dir=None, host: str = "127.0.0.1", port: int = 0):
        if https and certs is None:
            certs = make_test_ca(cert_dir or tempfile.mkdtemp(prefix="standin-ca-"))
        self.https = https
        self.certs = certs
        self._host, self._port = host, port
        self._lock = threading.Lock()
        self._routes: dict[tuple[str, str], list[Reply]] = {}
        self._prefix_routes: dict[tuple[str, str], list[Reply]] = {}
        self._handlers: dict[tuple[str, str, bool], object] = {}
        self._attempts: dict[tuple[str, str], int] = {}
        self._requests: list[Recorded] = []
        self._stopping = threading.Event()
        self._server: _Server | None = None
        self._thread: threading.Thread | None = None

    # life cycle
    def start(self) -> "StandIn":
        server = _Server((self._host, self._port), _Handler)
        server.standin = self
        if self.https:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(self.certs.cert, self.certs.key)
            server.socket = context.wrap_socket(server.socket, server_side=True,
                                                do_handshake_on_connect=False)
        self._server = server
        self._thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                                        name="standin", daemon=True)
        self._thread.start()
        return self

    def stop(self) -> None:
        self._stopping.set()
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
            self._thread.join(timeout=5)
            self._server = None

    def __enter__(self) -> "StandIn":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    @property
    def port(self) -> int:
        return self._server.server_address[1]

    @property
    def url(self) -> str:
        return f"{'https' if self.https else 'http'}://127.0.0.1:{self.port}"

    # scripting
    def script(self, method: str, path: str, *replies: Reply, **reply) -> None:
        """Scripts the replies to method and path, served in order, the last
        one repeating. Without replies, one Reply is made from the keywords."""
        if replies and reply:
            raise TypeError("give Reply objects or keywords, not both")
        replies = list(replies) or [Reply(**reply)]
        with self._lock:
            self._routes[(method.upper(), path)] = replies

    def script_prefix(self, method: str, prefix: str, *replies: Reply, **reply) -> None:
        """As script, for every path that starts with prefix (an exact route
        wins; of two prefixes the longer)."""
        replies = list(replies) or [Reply(**reply)]
        with self._lock:
            self._prefix_routes[(method.upper(), prefix)] = replies

    def route(self, method: str, path: str, handler, *, prefix: bool = False) -> None:
        """Answers method and path (or every path starting with it) by
        handler(recorded) -> Reply, called with the whole request; it runs on
        the request's thread. Callable routes win over scripted ones."""
        with self._lock:
            self._handlers[(method.upper(), path, prefix)] = handler

    def _handler_for(self, method: str, path: str):
        with self._lock:
            handler = self._handlers.get((method, path, False))
            if handler is None:
                prefixes = [(p, h) for (m, p, is_prefix), h in self._handlers.items()
                            if is_prefix and m == method and path.startswith(p)]
                if prefixes:
                    handler = max(prefixes, key=lambda item: len(item[0]))[1]
            if handler is not None:
                key = (method, path)
                self._attempts[key] = self._attempts.get(key, 0) + 1
            return handler

    def redirect(self, method: str, path: str, location: str, status: int = 302) -> None:
        self.script(method, path, Reply(status, b"", {"Location": location}))

    def _script_json(self, route: dict) -> None:
        replies = route.get("replies") or [route]
        self.script(route["method"], route["path"], *[Reply.from_json(r) for r in replies])

    def reset(self) -> None:
        with self._lock:
            self._routes.clear()
            self._prefix_routes.clear()
            self._handlers.clear()
            self._attempts.clear()
            self._requests.clear()

    # records
    @property
    def requests(self) -> list[Recorded]:
        with self._lock:
            return list(self._requests)

    def requests_for(self, method: str, path: str) -> list[Recorded]:
        return [r for r in self.requests if r.method == method.upper() and r.path == path]

    def attempts(self, method: str, path: str) -> int:
        """How many requests reached method and path, dropped ones included."""
        with self._lock:
            return self._attempts.get((method.upper(), path), 0)

    def _next_reply(self, method: str, path: str) -> Reply | None:
        with self._lock:
            key = (method, path)
            self._attempts[key] = self._attempts.get(key, 0) + 1
            replies = self._routes.get(key)
            if not replies:
                prefixes = [p for (m, p) in self._prefix_routes if m == method and path.startswith(p)]
                if not prefixes:
                    return None
                replies = self._prefix_routes[(method, max(prefixes, key=len))]
            return replies.pop(0) if len(replies) > 1 else replies[0]

    def _record(self, record: Recorded) -> None:
        with self._lock:
            self._requests.append(record)


def wait_until(condition, seconds: float = 60.0) -> bool:
    """Polls condition() every 10 ms until it holds (True) or seconds pass;
    the default only keeps a broken test from hanging, and is long enough for
    a child process to start on a busy machine."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.01)
    return False


# ---- job-service emulation --------------------------------------------------------------


def _json_reply(document, status: int = 200) -> Reply:
    return Reply(status, json.dumps(document), {"Content-Type": "application/json"})


@dataclass
class Job:
    """One job of the emulated service."""

    job_id: str
    state: str = "Done"  # the text the job list shows
    start_time: str = ""
    results: list = field(default_factory=list)  # Reply or JSON documents, the last repeats
    owner: str = "us"  # "us" for jobs submitted through the service, else a label
    body: bytes | None = None


class JobService:
    """A job service on a StandIn: submissions get fresh ids, each job answers
    its result requests from a scripted sequence (the last entry repeating; an
    entry whose "status" is `final_status` hands the job over and removes it),
    a job list shows every job still held (seed it with other users' jobs), and
    the next submissions, result requests or list requests can be answered with
    a request-limit reply instead. Paths and texts are settings, so every
    generation of a job protocol can be emulated."""

    def __init__(self, standin: StandIn, *, base: str = "",
                 submit=("POST", "/v2/async/qubo/solve"),
                 result=("DELETE", "/v2/async/jobs/result/"),
                 listing=("GET", "/v2/async/jobs"),
                 health=("GET", "/v1/healthcheck"),
                 final_status: str = "Deleted",
                 limit_reply: Reply | None = None,
                 invalid_id_reply: Reply | None = None,
                 id_prefix: str = "job-"):
        self.standin = standin
        self.final_status = final_status
        self.limit_reply = limit_reply or _json_reply(
            {"message": [{"message": "Exceed limit of number of request.", "method": "POST",
                          "detail": "", "time": ""}]}, 429)
        self.invalid_id_reply = invalid_id_reply or _json_reply(
            {"message": [{"message": "Invalid job ID.", "method": "DELETE", "detail": "",
                          "time": ""}]}, 400)
        self.id_prefix = id_prefix
        self.jobs: dict[str, Job] = {}
        self.deleted: list[str] = []  # ids handed over or deleted, in order
        self.results = [{"status": "Running"}]  # what new jobs answer
        self.submission_reply = None  # a callable(job) -> Reply replacing the id reply
        self._limits = {"submit": 0, "result": 0, "listing": 0}
        self._counter = 0
        self._lock = threading.Lock()
        self.paths = {"submit": base + submit[1], "result": base + result[1],
                      "listing": base + listing[1], "health": base + health[1]}
        standin.route(submit[0], self.paths["submit"], self._submit)
        standin.route(result[0], self.paths["result"], self._result, prefix=True)
        standin.route(listing[0], self.paths["listing"], self._listing)
        if health is not None:
            standin.script(health[0], self.paths["health"], Reply(200, b"{}"))

    # scripting
    def script_results(self, *results) -> None:
        """What each new job answers to its result requests, in order."""
        self.results = list(results)

    def limit(self, what: str, count: int) -> None:
        """Answers the next `count` requests of "submit", "result" or "listing"
        with the request-limit reply."""
        with self._lock:
            self._limits[what] = count

    def add_job(self, job_id: str, state: str = "Done", start_time: str = "",
                owner: str = "other", results=None) -> Job:
        job = Job(job_id, state, start_time, list(results or [{"status": self.final_status}]),
                  owner)
        with self._lock:
            self.jobs[job_id] = job
        return job

    # records
    def requests(self, what: str) -> list:
        path = self.paths[what]
        return [r for r in self.standin.requests
                if r.path == path or (what == "result" and r.path.startswith(path))]

    # handlers
    def _limited(self, what: str) -> bool:
        with self._lock:
            if self._limits[what] > 0:
                self._limits[what] -= 1
                return True
        return False

    def _submit(self, request: Recorded) -> Reply:
        if self._limited("submit"):
            return self.limit_reply
        with self._lock:
            self._counter += 1
            job = Job(f"{self.id_prefix}{self._counter}", "Done",
                      f"2023-01-01T00:00:{self._counter:02d}", list(self.results), "us",
                      request.body)
            self.jobs[job.job_id] = job
        if self.submission_reply is not None:
            return self.submission_reply(job)
        return _json_reply({"job_id": job.job_id})

    def _result(self, request: Recorded) -> Reply:
        if self._limited("result"):
            return self.limit_reply
        from urllib.parse import unquote
        job_id = unquote(request.path[len(self.paths["result"]):])
        with self._lock:
            job = self.jobs.get(job_id)
            if job is None:
                return self.invalid_id_reply
            entry = job.results.pop(0) if len(job.results) > 1 else job.results[0]
            document = None if isinstance(entry, Reply) else entry
            if isinstance(document, dict) and document.get("status") == self.final_status:
                del self.jobs[job_id]
                self.deleted.append(job_id)
        return entry if isinstance(entry, Reply) else _json_reply(entry)

    def _listing(self, request: Recorded) -> Reply:
        if self._limited("listing"):
            return self.limit_reply
        with self._lock:
            entries = [{"job_id": j.job_id, "job_status": j.state, "start_time": j.start_time}
                       for j in self.jobs.values()]
        return _json_reply({"job_status_list": entries})


def _main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--port-file", required=True, help="written with the port once listening")
    parser.add_argument("--https", action="store_true")
    parser.add_argument("--cert-dir", help="where the test CA is made (ca.pem) or found")
    parser.add_argument("--script", help="JSON file with a list of routes")
    parser.add_argument("--watch-stdin", action="store_true",
                        help="stop when standard input reaches its end (the parent went away)")
    parser.add_argument("--max-lifetime", type=float, default=DEFAULT_MAX_LIFETIME)
    args = parser.parse_args(argv)
    if args.https and not args.cert_dir:
        parser.error("--https needs --cert-dir")

    standin = StandIn(https=args.https, cert_dir=args.cert_dir)
    if args.script:
        for route in json.loads(Path(args.script).read_text()):
            standin._script_json(route)
    standin.start()

    done = threading.Event()
    # The handlers only set a flag: Event.set() takes a lock that the main
    # thread may be holding inside done.wait() when the signal lands, and a
    # handler that waits for it would hang the stand-in for good.
    stop_signalled = False

    def on_signal(*_):
        nonlocal stop_signalled
        stop_signalled = True

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    if args.watch_stdin:
        def watch():
            # os.read, not sys.stdin: a daemon thread blocked inside the
            # buffered reader would make the interpreter abort at exit.
            try:
                while os.read(0, 4096):
                    pass
            except OSError:
                pass
            done.set()
        threading.Thread(target=watch, daemon=True).start()

    port_file = Path(args.port_file)
    temporary = port_file.with_name(port_file.name + ".tmp")
    temporary.write_text(f"{standin.port}\n")
    os.replace(temporary, port_file)  # readers never see a partial file

    deadline = time.monotonic() + args.max_lifetime
    while not stop_signalled and not done.is_set() and time.monotonic() < deadline:
        done.wait(0.05)
    standin.stop()
    return 0


if __name__ == "__main__":
    sys.exit(_main())
