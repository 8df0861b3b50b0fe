"""A scripted Docker Engine API double on a unix socket, for the streams a real
daemon rarely sends (errors inside a pull, truncated or endless garbage).

    with FakeEngine() as eng:
        eng.route("POST", "/images/create", body=b'{"status":"Pulling from x"}')
        env = {"DOCKER_HOST": eng.host}
        ...
        eng.requests  # [(method, path, query, headers, body)]
"""
import os
import socketserver
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                line = self.rfile.readline()
                if not line:
                    break
                size = int(line.strip().split(b";")[0] or b"0", 16)
                if size == 0:
                    self.rfile.readline()
                    break
                data += self.rfile.read(size)
                self.rfile.readline()
            return data
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def _serve(self):
        eng = self.server.engine
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        version = None
        if path.startswith("/v") and "/" in path[1:]:
            version, path = path[2:].split("/", 1)
            path = "/" + path
        body = self._body()
        eng.requests.append((self.command, path, urllib.parse.parse_qs(url.query), dict(self.headers), body,
                             version))
        if path == "/_ping":
            self.send_response(200)
            if eng.api_version:
                self.send_header("Api-Version", eng.api_version)
            self.send_header("Content-Length", "0" if self.command == "HEAD" else "2")
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(b"OK")
            return
        route = None
        for (method, prefix), r in eng.routes.items():
            if method == self.command and path.startswith(prefix):
                route = r
        if route is None:
            route = {"status": 404, "body": b'{"message":"page not found"}', "endless": None}
        self.send_response(route["status"])
        self.send_header("Content-Type", "application/json")
        if route["endless"] is None:
            data = route["body"](dict(self.headers)) if callable(route["body"]) else route["body"]
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        # A body that never ends: written until the client goes away.
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        try:
            self.wfile.write(route["body"])
            deadline = time.time() + route["endless"]
            while time.time() < deadline:
                self.wfile.write(b"garbage" * 1000)
                self.wfile.flush()
                eng.endless_bytes += 7000
                time.sleep(0.001)
        except (BrokenPipeError, ConnectionResetError):
            eng.client_hung_up = True

    do_GET = do_POST = do_HEAD = do_DELETE = _serve


class _Server(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True


class FakeEngine:
    def __init__(self, api_version="1.41"):
        self.dir = tempfile.mkdtemp(prefix="tw-fake-docker-")
        self.socket = os.path.join(self.dir, "docker.sock")
        self.host = "unix://" + self.socket
        self.api_version = api_version
        self.routes = {}
        self.requests = []
        self.endless_bytes = 0
        self.client_hung_up = False

    def route(self, method, prefix, status=200, body=b"", endless=None):
        """Answers method requests whose path (without the version) starts with
        prefix. body may be a function of the request headers (a dict) that
        gives bytes. endless: seconds to keep sending garbage after body."""
        if isinstance(body, str):
            body = body.encode()
        self.routes[(method, prefix)] = {"status": status, "body": body, "endless": endless}

    def paths(self, method=None):
        return [r[1] for r in self.requests if method is None or r[0] == method]

    def __enter__(self):
        self.server = _Server(self.socket, _Handler)
        self.server.engine = self
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        try:
            os.unlink(self.socket)
            os.rmdir(self.dir)
        except OSError:
            pass
