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

A reply is {"status", "body", "headers", "delay", "action", "gzip"}; action is
"drop_before_body" (close the connection without reading the request body) or
"drop_after_body" (read the body, then close without answering), "endless"
(send the body over and over, without a length, until the client leaves) or
"drip" (send the body with its length, one byte every "interval" seconds).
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

__all__ = ["Certificates", "Recorded", "Reply", "StandIn", "make_test_ca"]

CONTROL_PREFIX = "/__standin/"
# A stand-in never outlives this, whatever its parent does.
DEFAULT_MAX_LIFETIME = 600.0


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
        standin: StandIn = self.server.standin
        path, _, query = self.path.partition("?")
        if path.startswith(CONTROL_PREFIX):
            return self._control(standin, path[len(CONTROL_PREFIX):])
        reply = standin._next_reply(self.command, path)
        record = Recorded(self.command, path, query, list(self.headers.items()), None,
                          self.headers.get("Content-Encoding"))
        if reply is not None and reply.action == "drop_before_body":
            standin._record(record)
            return self._drop()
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
        pieces = [reply.body] if endless else [reply.body[i:i + 1] for i in range(len(reply.body))]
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

    def redirect(self, method: str, path: str, location: str, status: int = 302) -> None:
        self.script(method, path, Reply(status, b"", {"Location": location}))

    def _script_json(self, route: dict) -> None:
        replies = route.get("replies") or [route]
        self.script(route["method"], route["path"], *[Reply.from_json(r) for r in replies])

    def reset(self) -> None:
        with self._lock:
            self._routes.clear()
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
                return None
            return replies.pop(0) if len(replies) > 1 else replies[0]

    def _record(self, record: Recorded) -> None:
        with self._lock:
            self._requests.append(record)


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
