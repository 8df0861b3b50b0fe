"""A Vault server double for the endpoints tarnwick uses, after Vault's published
HTTP API: AppRole login, KV version 2 reads, LIST (also GET ?list=true), AppRole
and ACL policy reads, and service-account keys of the Google Cloud engine.

It binds 127.0.0.1 on a free port and records every request. Values of
secrets and roles may be given as raw JSON text so that numbers reach the
client exactly as written (1.50, 1e3).
"""
import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit


class Recorded:
    def __init__(self, method, path, query, headers, body):
        self.method, self.path, self.query = method, path, query
        self.headers, self.body = headers, body

    @property
    def token(self):
        return self.headers.get("x-vault-token")

    def __repr__(self):
        return f"<{self.method} {self.path}{'?' + self.query if self.query else ''}>"


def _raw(value):
    return value if isinstance(value, str) else json.dumps(value)


class VaultFake:
    def __init__(self, token="hvs.fake-token-5f1c9e", role_id="role-1234", secret_id="secret-5678",
                 policies=("default", "ci-read")):
        self.token = token
        self.role_id, self.secret_id = role_id, secret_id
        self.login_policies = list(policies)
        self.secrets = {}     # "secret/data/app" -> raw JSON text of the inner data object
        self.approles = {}    # name -> raw JSON text of the role's data object
        self.policies = {}    # name -> policy text
        self.gcp_keys = {}    # "gcp/<project>/key/<roleset>" -> private_key_data text
        self.overrides = {}   # api path -> (status, body text, extra headers) answered to any method
        self.requests = []
        self.lock = threading.Lock()
        self.stalls = set()               # api paths whose answer waits for release()
        self.stalled = threading.Event()  # set once a stalled request arrived
        self._release = threading.Event()

    # --- set-up -------------------------------------------------------------
    def add_secret(self, path, data):
        """data: a dict, or raw JSON text of the object (numbers kept as written)."""
        self.secrets[path.strip("/")] = _raw(data)

    def add_approle(self, name, data):
        self.approles[name] = _raw(data)

    def add_policy(self, name, text):
        self.policies[name] = text

    def add_gcp_key(self, project, roleset, private_key_data):
        self.gcp_keys[f"gcp/{project}/key/{roleset}"] = private_key_data

    def stall(self, api_path):
        """Holds the answers for that path until release() or stop()."""
        self.stalls.add(api_path.strip("/"))

    def release(self):
        self._release.set()

    def override(self, api_path, status, body, headers=None):
        """A fixed answer for one path; body may be a function of the request."""
        self.overrides[api_path.strip("/")] = (status, body, headers or {})

    # --- inspection ---------------------------------------------------------
    def reads(self, api_path=None):
        """GET requests that were not lists, optionally only those of one path."""
        with self.lock:
            return [r for r in self.requests
                    if r.method == "GET" and "list=true" not in r.query
                    and (api_path is None or r.path == "/v1/" + api_path)]

    # --- server -------------------------------------------------------------
    def start(self):
        fake = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _serve(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                parts = urlsplit(self.path)
                rec = Recorded(self.command, parts.path, parts.query,
                               {k.lower(): v for k, v in self.headers.items()}, body)
                with fake.lock:
                    fake.requests.append(rec)
                if rec.path[len("/v1/"):] in fake.stalls:
                    fake.stalled.set()
                    fake._release.wait(60)
                status, payload, extra = fake.answer(rec)
                data = payload.encode() if isinstance(payload, str) else payload
                self.send_response(status)
                if data:
                    self.send_header("Content-Type", "application/json")
                for k, v in extra.items():
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(data)))
                try:
                    self.end_headers()
                    self.wfile.write(data)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the client went away while its answer was held

            do_GET = do_PUT = do_POST = do_LIST = do_DELETE = _serve

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.address = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        return self

    def stop(self):
        self._release.set()
        self.server.shutdown()
        self.server.server_close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # --- answers ------------------------------------------------------------
    @staticmethod
    def _envelope(data_raw, status=200):
        return status, ('{"request_id":"3f6c1a52","lease_id":"","renewable":false,"lease_duration":0,'
                        '"data":' + data_raw + ',"wrap_info":null,"warnings":null,"auth":null}'), {}

    @staticmethod
    def _errors(status, *messages):
        return status, json.dumps({"errors": list(messages)}), {}

    def answer(self, rec):
        if not rec.path.startswith("/v1/"):
            return self._errors(404)
        api = rec.path[len("/v1/"):]
        if api in self.overrides:
            status, body, headers = self.overrides[api]
            return status, body(rec) if callable(body) else body, headers
        if api == "auth/approle/login" and rec.method in ("PUT", "POST"):
            return self._login(rec)
        if rec.token != self.token:
            return self._errors(403, "permission denied")
        listing = rec.method == "LIST" or (rec.method == "GET" and parse_qs(rec.query).get("list") == ["true"])
        if listing:
            return self._list(api)
        if rec.method != "GET":
            return self._errors(405, "unsupported operation")
        if api in self.secrets:
            return self._envelope('{"data":' + self.secrets[api] + ',"metadata":{"created_time":'
                                  '"2026-01-05T10:00:00.000000Z","custom_metadata":null,"deletion_time":"",'
                                  '"destroyed":false,"version":3}}')
        if api.startswith("auth/approle/role/") and api[len("auth/approle/role/"):] in self.approles:
            return self._envelope(self.approles[api[len("auth/approle/role/"):]])
        if api.startswith("sys/policies/acl/") and api[len("sys/policies/acl/"):] in self.policies:
            name = api[len("sys/policies/acl/"):]
            inner = {"name": name, "policy": self.policies[name]}
            body = dict(inner)
            body.update({"request_id": "9a1b", "lease_id": "", "renewable": False, "lease_duration": 0,
                         "data": inner, "wrap_info": None, "warnings": None, "auth": None})
            return 200, json.dumps(body), {}
        if api in self.gcp_keys:
            data = {"private_key_data": self.gcp_keys[api], "key_algorithm": "KEY_ALG_RSA_2048",
                    "key_type": "TYPE_GOOGLE_CREDENTIALS_FILE"}
            return 200, json.dumps({"request_id": "77c2", "lease_id": api + "/0b3e", "renewable": True,
                                    "lease_duration": 1800, "data": data, "wrap_info": None,
                                    "warnings": None, "auth": None}), {}
        return self._errors(404)

    def _login(self, rec):
        try:
            creds = json.loads(rec.body or b"{}")
        except ValueError:
            return self._errors(400, "failed to parse JSON input")
        if not isinstance(creds, dict) or not creds.get("role_id"):
            return self._errors(400, "missing role_id")
        if creds.get("role_id") != self.role_id or creds.get("secret_id") != self.secret_id:
            return self._errors(400, "invalid role or secret ID")
        auth = {"renewable": True, "lease_duration": 1200, "metadata": {"role_name": "ci"},
                "policies": self.login_policies, "token_policies": self.login_policies,
                "accessor": "fd6c9a00-d2dc-3b11", "client_token": self.token}
        return 200, json.dumps({"request_id": "1c0f", "lease_id": "", "renewable": False, "lease_duration": 0,
                                "data": None, "wrap_info": None, "warnings": None, "auth": auth}), {}

    def _list(self, api):
        if api == "auth/approle/role":
            keys = list(self.approles)
        elif api == "sys/policies/acl":
            keys = list(self.policies)
        else:
            prefix = api.rstrip("/") + "/"
            keys = sorted({k[len(prefix):].split("/")[0] + ("/" if "/" in k[len(prefix):] else "")
                           for k in self.secrets if k.startswith(prefix)})
        if not keys:
            return self._errors(404)
        if api == "sys/policies/acl":
            return 200, json.dumps({"keys": keys, "data": {"keys": keys}}), {}
        return self._envelope(json.dumps({"keys": keys}))
