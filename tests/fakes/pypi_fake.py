"""A package index double: serves /pypi/<name>/json in the shape the public
index uses ("info", "last_serial", "releases" with file lists, "urls",
"vulnerabilities"), optionally behind HTTP basic authentication, with
configurable failing answers, and records every request.

    with PyPIFake(auth=("user", "pw")) as index:
        index.add_package("demo", ["1.0.0", "1.1.0rc1"])
        index.set_answer("broken", status=500, body=b"<html>oops</html>")
        ... index.url ... index.requests
"""
import base64
import copy
import http.server
import json
import re
import os
import threading

_EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "pypi-project-example.json")


def _example():
    with open(_EXAMPLE, encoding="utf-8") as f:
        return json.load(f)


def file_entry(name, version, kind, template):
    """One file object of a release, shaped like the index's own."""
    entry = copy.deepcopy(template)
    if kind == "sdist":
        filename = f"{name}-{version}.tar.gz"
        entry.update(packagetype="sdist", python_version="source")
    else:
        filename = f"{name}-{version}-{kind}-none-any.whl"
        entry.update(packagetype="bdist_wheel", python_version=kind)
    digest = f"{abs(hash((name, version, kind))):064x}"[:64]
    entry["filename"] = filename
    entry["url"] = f"https://files.example.org/packages/{digest[:2]}/{digest[2:4]}/{digest[4:]}/{filename}"
    entry["digests"] = {"blake2b_256": digest, "md5": digest[:32], "sha256": digest}
    entry["md5_digest"] = digest[:32]
    return entry


def build_document(name, versions, files_per_release=2):
    """The project document for `versions` (release keys, in this order);
    files_per_release is a count or a function of the release's position."""
    example = _example()
    template = example["urls"][0]
    kinds = ["sdist", "py3", "py2.py3", "cp311", "cp312", "cp310", "cp39", "cp38", "pp39", "cp313"]
    releases = {}
    for n, v in enumerate(versions):
        count = files_per_release(n) if callable(files_per_release) else files_per_release
        releases[v] = [file_entry(name, v, kinds[i % len(kinds)], template) for i in range(count)]
    info = copy.deepcopy(example["info"])
    info["name"] = name
    info["version"] = versions[-1] if versions else ""
    return {
        "info": info,
        "last_serial": 4242,
        "releases": releases,
        "urls": releases[versions[-1]] if versions else [],
        "vulnerabilities": [],
    }


class _Answer:
    def __init__(self, status=200, body=b"", content_type="application/json", truncate=False, drop=False,
                 echo=False):
        self.echo = echo
        self.status, self.body, self.content_type = status, body, content_type
        self.truncate, self.drop = truncate, drop


class PyPIFake:
    def __init__(self, auth=None):
        self.auth = auth  # (user, password) required on every request when set
        self.requests = []  # dicts: method, path, headers (lower-case names)
        self._answers = {}
        self._simple = {}  # normalised name -> _Answer of /simple/<name>/
        self._lock = threading.Lock()
        self._server = None
        self._thread = None

    # --- configuration -------------------------------------------------
    def add_package(self, name, versions, files_per_release=2):
        self.set_document(name, build_document(name, list(versions), files_per_release))

    def set_document(self, name, document):
        body = document if isinstance(document, bytes) else json.dumps(document).encode()
        self._answers[name] = _Answer(body=body)

    def set_answer(self, name, status=200, body=b"", content_type="application/json", truncate=False, drop=False,
                   echo=False):
        """A raw answer: any status and body; truncate announces a longer body
        than it sends; drop closes the connection without answering; echo
        sends back the request's Authorization header after body."""
        if isinstance(body, str):
            body = body.encode()
        self._answers[name] = _Answer(status, body, content_type, truncate, drop, echo)

    def set_simple(self, name, versions=None, files=None, html=False, status=200):
        """Serves /simple/<normalised name>/: the PEP 691 JSON page with the
        PEP 700 "versions" list (when versions is given) and "files", or the
        PEP 503 HTML page when html is set."""
        norm = re.sub(r"[-_.]+", "-", name).lower()
        files = list(files or [])
        if html:
            links = "".join(f'<a href="https://files.example/{f}#sha256=00">{f}</a><br/>\n' for f in files)
            body = f"<!DOCTYPE html><html><body><h1>Links for {norm}</h1>\n{links}</body></html>\n"
            self._simple[norm] = _Answer(status, body.encode(), "text/html")
            return
        doc = {"meta": {"api-version": "1.1"}, "name": norm,
               "files": [{"filename": f, "url": f"https://files.example/{f}", "hashes": {"sha256": "00"}}
                         for f in files]}
        if versions is not None:
            doc["versions"] = list(versions)
        self._simple[norm] = _Answer(status, json.dumps(doc).encode(), "application/vnd.pypi.simple.v1+json")

    # --- lifetime ------------------------------------------------------
    @property
    def url(self):
        return f"http://127.0.0.1:{self._server.server_address[1]}"

    def start(self):
        fake = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                fake._serve(self)

            do_HEAD = do_GET

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        if self._server:
            self._server.shutdown()
            self._server.server_close()
            self._server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # --- serving -------------------------------------------------------
    def paths(self):
        with self._lock:
            return [r["path"] for r in self.requests]

    def _serve(self, h):
        with self._lock:
            self.requests.append({"method": h.command, "path": h.path,
                                  "headers": {k.lower(): v for k, v in h.headers.items()}})
        if self.auth and not self._authorised(h.headers.get("Authorization", "")):
            return self._send(h, _Answer(401, b"<html><body><h1>401 Unauthorized</h1></body></html>\n",
                                         "text/html"), extra={"WWW-Authenticate": 'Basic realm="pypi"'})
        parts = h.path.split("/")
        answer = None
        if len(parts) == 4 and parts[0] == "" and parts[1] == "pypi" and parts[3] == "json":
            answer = self._answers.get(parts[2])
        elif len(parts) == 4 and parts[0] == "" and parts[1] == "simple" and parts[3] == "":
            answer = self._simple.get(parts[2])
        if answer is None:
            answer = _Answer(404, b'{"message": "Not Found"}')
        self._send(h, answer)

    def _authorised(self, header):
        want = "Basic " + base64.b64encode(f"{self.auth[0]}:{self.auth[1]}".encode()).decode()
        return header == want

    def _send(self, h, a, extra=None):
        if a.drop:
            h.close_connection = True
            return
        if a.echo:
            a = _Answer(a.status, a.body + h.headers.get("Authorization", "").encode(), a.content_type)
        h.send_response(a.status)
        h.send_header("Content-Type", a.content_type)
        h.send_header("Content-Length", str(len(a.body) + (1000 if a.truncate else 0)))
        for k, v in (extra or {}).items():
            h.send_header(k, v)
        if a.truncate:
            h.send_header("Connection", "close")
        h.end_headers()
        if h.command != "HEAD":
            try:
                h.wfile.write(a.body)
                h.wfile.flush()
            except (BrokenPipeError, ConnectionResetError):
                pass
        if a.truncate:
            h.close_connection = True
