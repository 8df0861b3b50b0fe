"""A loopback HTTP server that misbehaves on purpose, in front of one of the
other doubles. Each request takes the next fault planned for its path (a
regular expression over the path and query); a request without a planned
fault, and the "pass" fault, is forwarded to the upstream double unchanged.

Faults:
  "pass"                 forward to the upstream
  ("status", code[, headers[, body]])
                         answer at once; headers is a dict
  "reset"                headers and part of the body, then a TCP reset
  "silent"               read the request, send nothing
  "stall_after_headers"  status line and headers, then nothing
  ("trickle", n)         the upstream's answer, its body led by n blanks sent
                         one a second (a slow answer that keeps moving)
  ("github_rate_limit", seconds)
                         GitHub's 403 with x-ratelimit-remaining 0, resetting
                         `seconds` from now
  ("huge", size)         a 200 of `size` bytes, made up while it is sent

Everything is bounded: a silent connection is held at most HOLD seconds."""
import http.client
import re
import socket
import socketserver
import struct
import threading
import time

HOLD = 120
CHUNK = 1 << 16


class FaultProxy:
    def __init__(self, upstream):
        """upstream: base address of the double behind, "http://127.0.0.1:port"."""
        m = re.match(r"http://([^:/]+):(\d+)", upstream)
        self.upstream = (m.group(1), int(m.group(2)))
        self.plans = []  # [(compiled regex, [faults])]
        self.requests = []  # [(method, target, fault)]
        self.lock = threading.Lock()
        self.server = None

    def plan(self, path_regex, *faults):
        self.plans.append((re.compile(path_regex), list(faults)))
        return self

    def count(self, path_regex=None):
        with self.lock:
            return sum(1 for _, t, _ in self.requests if path_regex is None or re.search(path_regex, t))

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.server.server_address[1]

    def start(self):
        proxy = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                proxy._serve(self.request)

        class Server(socketserver.ThreadingTCPServer):
            daemon_threads = True
            allow_reuse_address = True

        self.server = Server(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _next_fault(self, target):
        with self.lock:
            for rx, faults in self.plans:
                if rx.search(target) and faults:
                    return faults.pop(0)
        return "pass"

    def _serve(self, sock):
        sock.settimeout(HOLD)
        f = sock.makefile("rb")
        while True:
            try:
                line = f.readline(65536)
            except OSError:
                return
            if not line:
                return
            method, target, _ = line.decode("latin-1").split(" ", 2)
            headers = []
            while True:
                h = f.readline(65536)
                if h in (b"\r\n", b"\n", b""):
                    break
                name, _, value = h.decode("latin-1").partition(":")
                headers.append((name.strip(), value.strip()))
            length = int(next((v for n, v in headers if n.lower() == "content-length"), "0"))
            body = f.read(length) if length else b""
            fault = self._next_fault(target)
            with self.lock:
                self.requests.append((method, target, fault))
            if not self._answer(sock, f, method, target, headers, body, fault):
                return

    def _answer(self, sock, f, method, target, headers, body, fault):
        """Sends the answer; False when the connection is done with."""
        kind = fault if isinstance(fault, str) else fault[0]
        if kind == "pass" or kind == "trickle":
            status, reason, rheaders, rbody = self._forward(method, target, headers, body)
            lead = b" " * (fault[1] if kind == "trickle" else 0)
            head = self._head(status, reason, rheaders, len(lead) + len(rbody))
            sock.sendall(head)
            for b in lead:
                time.sleep(1)
                sock.sendall(bytes([b]))
            sock.sendall(rbody)
            return True
        if kind == "status":
            code = fault[1]
            extra = fault[2] if len(fault) > 2 else {}
            rbody = fault[3] if len(fault) > 3 else b""
            rbody = rbody.encode() if isinstance(rbody, str) else rbody
            sock.sendall(self._head(code, "Fault", list(extra.items()), len(rbody)) + rbody)
            return True
        if kind == "github_rate_limit":
            reset = int(time.time()) + fault[1]
            rbody = (b'{"message":"API rate limit exceeded for 127.0.0.1.",'
                     b'"documentation_url":"https://docs.github.com/rest/rate-limit"}')
            extra = [("x-ratelimit-limit", "60"), ("x-ratelimit-remaining", "0"), ("x-ratelimit-used", "60"),
                     ("x-ratelimit-reset", str(reset)), ("Content-Type", "application/json")]
            sock.sendall(self._head(403, "Forbidden", extra, len(rbody)) + rbody)
            return True
        if kind == "reset":
            sock.sendall(self._head(200, "OK", [("Content-Type", "application/json")], 100000) + b"[" + b" " * 999)
            time.sleep(0.2)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            sock.close()
            return False
        if kind == "stall_after_headers":
            sock.sendall(self._head(200, "OK", [("Content-Type", "application/json")], 100))
            self._hold(sock)
            return False
        if kind == "silent":
            self._hold(sock)
            return False
        if kind == "huge":
            size = fault[1]
            sock.sendall(self._head(200, "OK", [("Content-Type", "application/json")], size))
            block = b"[" + b"0," * (CHUNK // 2 - 1) + b"0"
            sent = 0
            try:
                while sent < size:
                    n = min(CHUNK, size - sent)
                    sock.sendall(block[:n])
                    sent += n
            except OSError:
                pass  # the client stopped reading, as it should
            return False
        raise ValueError("unknown fault %r" % (fault,))

    @staticmethod
    def _head(status, reason, headers, length):
        lines = ["HTTP/1.1 %d %s" % (status, reason)]
        lines += ["%s: %s" % (n, v) for n, v in headers
                  if n.lower() not in ("content-length", "transfer-encoding", "connection")]
        lines.append("Content-Length: %d" % length)
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")

    @staticmethod
    def _hold(sock):
        """Waits, silent, until the client gives up (or HOLD runs out)."""
        sock.settimeout(HOLD)
        try:
            while sock.recv(4096):
                pass
        except OSError:
            pass

    def _forward(self, method, target, headers, body):
        conn = http.client.HTTPConnection(*self.upstream, timeout=30)
        try:
            conn.putrequest(method, target, skip_host=True, skip_accept_encoding=True)
            for n, v in headers:
                if n.lower() not in ("connection", "transfer-encoding"):
                    conn.putheader(n, v)
            conn.endheaders(body or None)
            resp = conn.getresponse()
            return resp.status, resp.reason, resp.getheaders(), resp.read()
        finally:
            conn.close()
