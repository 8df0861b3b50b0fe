"""A GitHub REST API v3 double: the operations tarnwick uses, with GitHub's
documented response shapes, the pulls filters, a record of every request and
configurable failures. Binds 127.0.0.1 on a free port."""
import base64
import hashlib
import http.server
import json
import re
import socket
import threading
import time
import urllib.parse

DOCS = "https://docs.github.com/rest"


def _sha(*parts):
    return hashlib.sha1("/".join(parts).encode()).hexdigest()


class Recorded:
    def __init__(self, method, path, query, authorization, body, headers, client=None, handling=0.0):
        self.client = client      # (host, port) of the connection it came on
        self.handling = handling  # seconds the double spent answering, latency included
        self.method, self.path, self.query = method, path, query
        self.authorization, self.body, self.headers = authorization, body, headers

    def json(self):
        return json.loads(self.body) if self.body else None

    def __repr__(self):
        return f"<{self.method} {self.path} {self.query}>"


class Repo:
    def __init__(self, owner, name):
        self.owner, self.name = owner, name
        self.id = int(_sha(owner, name)[:6], 16)
        self.branches = {}      # name -> list of commit shas, newest first
        self.pulls = []         # dicts: number, head_owner, head_ref, base, state
        self.releases = []      # dicts: tag_name, draft, prerelease (newest first)
        self.files = {}         # (ref, path) -> bytes
        self.comments = []      # dicts: issue, body, id, user, user_type

    @property
    def full_name(self):
        return f"{self.owner}/{self.name}"


class GitHubFake:
    def __init__(self, tokens=None, basic_user="morvane", latency=0.0, prefix=""):
        # tokens: accepted tokens (None accepts any credentials)
        # prefix: a base path such as "/api/v3", as GitHub Enterprise Server serves the API
        self.prefix = prefix.rstrip("/")
        self.tokens = tokens
        self.basic_user = basic_user
        self.latency = latency
        self.repos = {}
        self.requests = []
        self.failures = []      # (method or None, path regex, action dict), first match wins
        self.dispatch_status = 204
        self.dispatches = []
        self.comments_page_size = 100   # the most comments one page holds, whatever per_page asks
        # token -> login that GET /user answers; for any other token it answers 403, as it does for the
        # token of an Actions run, and comments posted with it are written by the Actions bot
        self.token_users = {}
        self._next_number = 100
        self._lock = threading.Lock()
        self.server = None

    # --- state -----------------------------------------------------------
    def add_repo(self, full_name, branches=("master",)):
        owner, name = full_name.split("/")
        repo = Repo(owner, name)
        for b in branches:
            self.add_branch(repo, b)
        self.repos[full_name.lower()] = repo
        return repo

    def repo(self, full_name):
        return self.repos[full_name.lower()]

    def add_branch(self, repo, branch, commits=1):
        if isinstance(repo, str):
            repo = self.repo(repo)
        repo.branches[branch] = [_sha(repo.full_name, branch, str(i)) for i in range(commits, 0, -1)]
        return repo.branches[branch]

    def add_pull(self, repo, head_ref, base="master", head_owner=None, state="open", number=None):
        if isinstance(repo, str):
            repo = self.repo(repo)
        if number is None:
            self._next_number += 1
            number = self._next_number
        repo.pulls.append({"number": number, "head_owner": head_owner or repo.owner,
                           "head_ref": head_ref, "base": base, "state": state})
        return number

    def add_comment(self, repo, issue, body, user="jane", user_type="User"):
        repo = self.repo(repo) if isinstance(repo, str) else repo
        cid = 5000 + len(repo.comments) + 1
        repo.comments.append({"issue": issue, "body": body, "id": cid, "user": user, "user_type": user_type})
        return cid

    def _author(self, authorization):
        token = authorization[7:] if authorization.startswith("Bearer ") else None
        if token in self.token_users:
            return self.token_users[token], "User"
        return "github-actions[bot]", "Bot"

    def comments(self, repo, issue):
        repo = self.repo(repo) if isinstance(repo, str) else repo
        return [c for c in repo.comments if c["issue"] == issue]

    def add_release(self, repo, tag_name, draft=False, prerelease=False):
        if isinstance(repo, str):
            repo = self.repo(repo)
        repo.releases.append({"tag_name": tag_name, "draft": draft, "prerelease": prerelease})

    def add_file(self, repo, ref, path, content):
        if isinstance(repo, str):
            repo = self.repo(repo)
        repo.files[(ref, path)] = content.encode() if isinstance(content, str) else content

    def fail(self, path_regex, status=500, body=None, method=None, html=False, drop=False, truncate=False,
             raw=None, echo=False):
        """Makes matching requests fail: a GitHub-style error body by default,
        an HTML page (html), a dropped connection without a response (drop), a
        body cut short (truncate), an arbitrary body with status 200 (raw) or
        an error that echoes the request's headers, as a careless proxy does:
        plainly in "message", JSON-encoded and URL-encoded in "errors" (echo)."""
        self.failures.append((method, re.compile(path_regex),
                              {"status": status, "body": body, "html": html, "drop": drop,
                               "truncate": truncate, "raw": raw, "echo": echo}))

    # --- server ----------------------------------------------------------
    def start(self):
        fake = self

        class Handler(_Handler):
            pass
        Handler.fake = fake
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def stop(self):
        if self.server:
            self.server.shutdown()
            self.server.server_close()
            self.server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *a):
        self.stop()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}{self.prefix}"

    @property
    def web_url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def connections(self):
        return len({r.client for r in self.requests})

    def handling_time(self):
        return sum(r.handling for r in self.requests)

    def paths(self, method=None):
        return [r.method + " " + r.path for r in self.requests if method is None or r.method == method]

    # --- documented shapes -----------------------------------------------
    def _user(self, login, user_type="Organization"):
        return {"login": login, "id": int(_sha(login)[:6], 16), "node_id": "MDQ6VXNlcjE=",
                "avatar_url": f"https://avatars.githubusercontent.com/{login}", "gravatar_id": "",
                "url": f"{self.url}/users/{login}", "html_url": f"https://github.com/{login}",
                "type": user_type, "site_admin": False}

    def _repo_json(self, repo):
        base = f"{self.url}/repos/{repo.full_name}"
        return {"id": repo.id, "node_id": "MDEwOlJlcG9zaXRvcnkxMjk2MjY5", "name": repo.name,
                "full_name": repo.full_name, "owner": self._user(repo.owner), "private": False,
                "html_url": f"https://github.com/{repo.full_name}", "description": None, "fork": False,
                "url": base, "pulls_url": base + "/pulls{/number}", "default_branch": "master",
                "visibility": "public", "archived": False, "disabled": False,
                "created_at": "2020-01-01T00:00:00Z", "updated_at": "2024-01-01T00:00:00Z",
                "pushed_at": "2024-01-01T00:00:00Z", "size": 108, "stargazers_count": 0,
                "watchers_count": 0, "forks_count": 0, "open_issues_count": len(repo.pulls),
                "topics": [], "has_issues": True, "subscribers_count": 1, "network_count": 0}

    def _commit_json(self, repo, sha):
        base = f"{self.url}/repos/{repo.full_name}"
        person = {"name": "Jane Q. Doe", "email": "jane@example.com", "date": "2024-01-01T00:00:00Z"}
        return {"url": f"{base}/commits/{sha}", "sha": sha, "node_id": "MDY6Q29tbWl0",
                "html_url": f"https://github.com/{repo.full_name}/commit/{sha}",
                "comments_url": f"{base}/commits/{sha}/comments",
                "commit": {"url": f"{base}/git/commits/{sha}", "author": person, "committer": person,
                           "message": "A commit", "tree": {"url": f"{base}/git/trees/{sha}", "sha": sha},
                           "comment_count": 0,
                           "verification": {"verified": False, "reason": "unsigned", "signature": None,
                                            "payload": None, "verified_at": None}},
                "author": self._user("jane"), "committer": self._user("jane"), "parents": []}

    def _pull_json(self, repo, p):
        base = f"{self.url}/repos/{repo.full_name}"
        n = p["number"]
        head_sha = (repo.branches.get(p["head_ref"]) or [_sha("none")])[0]
        return {"url": f"{base}/pulls/{n}", "id": n * 1000, "node_id": "MDExOlB1bGxSZXF1ZXN0MQ==",
                "html_url": f"https://github.com/{repo.full_name}/pull/{n}",
                "diff_url": f"https://github.com/{repo.full_name}/pull/{n}.diff",
                "issue_url": f"{base}/issues/{n}", "number": n, "state": p["state"], "locked": False,
                "title": f"Changes from {p['head_ref']}", "user": self._user("jane"), "body": None,
                "labels": [], "milestone": None, "active_lock_reason": None,
                "created_at": "2024-01-01T00:00:00Z", "updated_at": "2024-01-01T00:00:00Z",
                "closed_at": None, "merged_at": None, "merge_commit_sha": None, "assignee": None,
                "assignees": [], "requested_reviewers": [], "requested_teams": [], "draft": False,
                "head": {"label": f"{p['head_owner']}:{p['head_ref']}", "ref": p["head_ref"], "sha": head_sha,
                         "user": self._user(p["head_owner"]), "repo": self._repo_json(repo)},
                "base": {"label": f"{repo.owner}:{p['base']}", "ref": p["base"],
                         "sha": (repo.branches.get(p["base"]) or [_sha("none")])[0],
                         "user": self._user(repo.owner), "repo": self._repo_json(repo)},
                "_links": {"self": {"href": f"{base}/pulls/{n}"}},
                "author_association": "MEMBER", "auto_merge": None}

    def _comment_json(self, repo, c):
        number = c["issue"]
        return {"id": c["id"], "node_id": "MDEyOklzc3VlQ29tbWVudDE=", "url": c_url(self, repo, c["id"]),
                "html_url": f"https://github.com/{repo.full_name}/pull/{number}#issuecomment-{c['id']}",
                "body": c["body"], "user": self._user(c.get("user", "jane"), c.get("user_type", "User")),
                "created_at": "2024-01-01T00:00:00Z", "updated_at": "2024-01-01T00:00:00Z",
                "issue_url": f"{self.url}/repos/{repo.full_name}/issues/{number}",
                "author_association": "MEMBER"}

    def _release_json(self, repo, i, r):
        base = f"{self.url}/repos/{repo.full_name}"
        rid = repo.id * 100 + i
        return {"url": f"{base}/releases/{rid}", "html_url": f"https://github.com/{repo.full_name}/releases/tag/"
                f"{r['tag_name']}", "assets_url": f"{base}/releases/{rid}/assets",
                "upload_url": f"{base}/releases/{rid}/assets{{?name,label}}", "tarball_url": None,
                "zipball_url": None, "id": rid, "node_id": "MDc6UmVsZWFzZTE=", "tag_name": r["tag_name"],
                "target_commitish": "master", "name": r["tag_name"], "body": None, "draft": r["draft"],
                "prerelease": r["prerelease"], "created_at": "2024-01-01T00:00:00Z",
                "published_at": None if r["draft"] else "2024-01-01T00:00:00Z",
                "author": self._user("jane"), "assets": []}

    def _content_json(self, repo, ref, path, data):
        b64 = base64.b64encode(data).decode()
        wrapped = "\n".join(b64[i:i + 60] for i in range(0, len(b64), 60)) + "\n"
        base = f"{self.url}/repos/{repo.full_name}"
        sha = hashlib.sha1(data).hexdigest()
        return {"type": "file", "encoding": "base64", "size": len(data), "name": path.rsplit("/", 1)[-1],
                "path": path, "content": wrapped, "sha": sha, "url": f"{base}/contents/{path}?ref={ref}",
                "git_url": f"{base}/git/blobs/{sha}",
                "html_url": f"https://github.com/{repo.full_name}/blob/{ref}/{path}",
                "download_url": f"https://raw.githubusercontent.com/{repo.full_name}/{ref}/{path}",
                "_links": {"self": f"{base}/contents/{path}?ref={ref}", "git": f"{base}/git/blobs/{sha}",
                           "html": f"https://github.com/{repo.full_name}/blob/{ref}/{path}"}}


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    fake = None

    def log_message(self, *a):
        pass

    def setup(self):
        super().setup()
        # Headers and body go out in separate writes: without this, Nagle's
        # algorithm and delayed ACKs add ~40 ms to every answer.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def parse_request(self):
        # The request line has just been read: the double's work starts here.
        self._started = time.perf_counter()
        return super().parse_request()

    def do_GET(self):
        self._handle()

    def do_POST(self):
        self._handle()

    def do_PATCH(self):
        self._handle()

    def _send(self, status, obj=None, headers=None, raw=None, ctype="application/json; charset=utf-8"):
        data = raw if raw is not None else (b"" if obj is None else json.dumps(obj).encode())
        self.send_response(status)
        if status != 204:
            self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("X-GitHub-Media-Type", "github.v3; format=json")
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def _error(self, status, message):
        self._send(status, {"message": message, "documentation_url": DOCS, "status": str(status)})

    def _authorized(self, auth):
        fake = self.fake
        if fake.tokens is None:
            return True
        if auth.startswith("Bearer "):
            return auth[7:] in fake.tokens
        if auth.startswith("Basic "):
            try:
                user, _, pw = base64.b64decode(auth[6:]).decode().partition(":")
            except Exception:
                return False
            return user == fake.basic_user and pw in fake.tokens
        return False

    def _handle(self):
        fake = self.fake
        parsed = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode() if length else ""
        path = parsed.path
        full_path = path
        if fake.prefix:
            path = path[len(fake.prefix):] if path.startswith(fake.prefix + "/") else "/__outside_prefix__" + path
        query = urllib.parse.parse_qs(parsed.query, keep_blank_values=True)
        rec = Recorded(self.command, path, query, self.headers.get("Authorization", ""), body, dict(self.headers),
                       client=self.client_address)
        rec.full_path = full_path
        with fake._lock:
            fake.requests.append(rec)
        started = getattr(self, "_started", time.perf_counter())
        try:
            self._answer(rec)
        finally:
            rec.handling = time.perf_counter() - started

    def _answer(self, rec):
        fake = self.fake
        if fake.latency:
            time.sleep(fake.latency)
        for method, rx, action in fake.failures:
            if (method is None or method == self.command) and rx.search(rec.path):
                return self._fail(action)
        if not self._authorized(rec.authorization):
            return self._error(401, "Bad credentials")
        try:
            self._route(rec)
        except _NotFound:
            self._error(404, "Not Found")

    def _fail(self, a):
        if a["drop"]:
            self.close_connection = True
            self.connection.shutdown(2)
            return
        if a["truncate"]:
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b'[{"sha": "abc')
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        if a["echo"]:
            headers = "".join(f"{k}: {v}\n" for k, v in self.headers.items())
            auth = self.headers.get("Authorization", "")
            return self._send(a["status"], {
                "message": f"Bad credentials for {self.command} {self.path}\n{headers}",
                "errors": [{"resource": json.dumps(dict(self.headers)), "field": "authorization",
                            "code": urllib.parse.quote(auth, safe=""),
                            "message": urllib.parse.quote_plus(auth.partition(" ")[2])}]})
        if a["raw"] is not None:
            raw = a["raw"] if isinstance(a["raw"], bytes) else a["raw"].encode()
            return self._send(a["status"] if a["status"] != 500 else 200, raw=raw)
        if a["html"]:
            return self._send(a["status"], raw=b"<html><body><h1>Unicorn!</h1></body></html>",
                              ctype="text/html")
        if a["body"] is not None:
            return self._send(a["status"], a["body"])
        messages = {401: "Bad credentials", 403: "Forbidden", 404: "Not Found", 422: "Validation Failed",
                    500: "Server Error"}
        return self._error(a["status"], messages.get(a["status"], "Error"))

    def _route(self, rec):
        fake = self.fake
        segs = [urllib.parse.unquote(s) for s in rec.path.split("/")[1:]]
        if rec.method == "GET" and segs == ["user"]:
            auth = rec.authorization
            token = auth[7:] if auth.startswith("Bearer ") else None
            if token not in fake.token_users:
                return self._error(403, "Resource not accessible by integration")
            return self._send(200, fake._user(fake.token_users[token], "User"))
        if len(segs) < 3 or segs[0] != "repos":
            raise _NotFound()
        repo = fake.repos.get(f"{segs[1]}/{segs[2]}".lower())
        if repo is None:
            raise _NotFound()
        rest = segs[3:]
        q = {k: v[-1] for k, v in rec.query.items()}
        if rec.method == "GET" and not rest:
            return self._send(200, fake._repo_json(repo))
        if rec.method == "GET" and rest == ["branches"]:
            return self._send(200, [{"name": b, "commit": {"sha": c[0], "url": f"{fake.url}/repos/"
                                     f"{repo.full_name}/commits/{c[0]}"}, "protected": False}
                                    for b, c in repo.branches.items()][:30])
        if rec.method == "GET" and len(rest) == 2 and rest[0] == "branches":
            commits = repo.branches.get(rest[1])
            if commits is None:
                return self._error(404, "Branch not found")
            return self._send(200, {"name": rest[1], "commit": fake._commit_json(repo, commits[0]),
                                    "_links": {"self": f"{fake.url}/repos/{repo.full_name}/branches/{rest[1]}",
                                               "html": f"https://github.com/{repo.full_name}/tree/{rest[1]}"},
                                    "protected": False, "protection_url": ""})
        if rec.method == "GET" and rest == ["commits"]:
            ref = q.get("sha", "master")
            commits = repo.branches.get(ref)
            if commits is None:
                return self._error(404, f"No commit found for SHA: {ref}")
            return self._send(200, [fake._commit_json(repo, c) for c in commits][:30])
        if rec.method == "GET" and rest == ["pulls"]:
            state = q.get("state", "open")
            out = []
            for p in repo.pulls:
                if state != "all" and p["state"] != state:
                    continue
                if "head" in q:
                    owner, _, ref = q["head"].partition(":")
                    if not ref or owner.lower() != p["head_owner"].lower() or ref != p["head_ref"]:
                        continue
                if "base" in q and q["base"] != p["base"]:
                    continue
                out.append(fake._pull_json(repo, p))
            return self._send(200, out[:30])
        if rec.method == "POST" and len(rest) == 3 and rest[0] == "issues" and rest[2] == "comments":
            try:
                payload = json.loads(rec.body)
                text = payload["body"]
            except Exception:
                return self._error(400, "Problems parsing JSON")
            number = int(rest[1]) if rest[1].isdigit() else -1
            if number not in [p["number"] for p in repo.pulls]:
                raise _NotFound()
            cid = fake.add_comment(repo, number, text, *fake._author(rec.authorization))
            c = repo.comments[-1]
            return self._send(201, fake._comment_json(repo, c), headers={"Location": c_url(fake, repo, cid)})
        if rec.method == "GET" and len(rest) == 3 and rest[0] == "issues" and rest[2] == "comments":
            number = int(rest[1]) if rest[1].isdigit() else -1
            if number not in [p["number"] for p in repo.pulls]:
                raise _NotFound()
            per_page = min(int(q.get("per_page", "30")), 100, fake.comments_page_size)
            page = int(q.get("page", "1"))
            items = fake.comments(repo, number)
            chunk = items[(page - 1) * per_page:page * per_page]
            headers = {}
            last = max(1, (len(items) + per_page - 1) // per_page)
            base = f"{fake.url}/repos/{repo.full_name}/issues/{number}/comments"
            links = []
            if page < last:
                links.append(f'<{base}?per_page={per_page}&page={page + 1}>; rel="next"')
            links.append(f'<{base}?per_page={per_page}&page={last}>; rel="last"')
            headers["Link"] = ", ".join(links)
            return self._send(200, [fake._comment_json(repo, c) for c in chunk], headers=headers)
        if rec.method == "PATCH" and len(rest) == 3 and rest[0] == "issues" and rest[1] == "comments":
            cid = int(rest[2]) if rest[2].isdigit() else -1
            found = [c for c in repo.comments if c["id"] == cid]
            if not found:
                raise _NotFound()
            try:
                found[0]["body"] = json.loads(rec.body)["body"]
            except Exception:
                return self._error(400, "Problems parsing JSON")
            return self._send(200, fake._comment_json(repo, found[0]))
        if rec.method == "POST" and rest == ["dispatches"]:
            try:
                payload = json.loads(rec.body)
            except Exception:
                return self._error(400, "Problems parsing JSON")
            if not isinstance(payload, dict) or not payload.get("event_type"):
                return self._send(422, {"message": "Invalid request.\n\nFor 'properties/event_type', nil is "
                                        "not a string.", "documentation_url": DOCS})
            fake.dispatches.append(payload)
            if fake.dispatch_status == 204:
                return self._send(204)
            return self._send(fake.dispatch_status, {})
        if rec.method == "GET" and rest == ["releases"]:
            return self._send(200, [fake._release_json(repo, i, r) for i, r in enumerate(repo.releases)][:30])
        if rec.method == "GET" and len(rest) >= 2 and rest[0] == "contents":
            path = "/".join(rest[1:])
            ref = q.get("ref", "master")
            if ref not in repo.branches:
                return self._error(404, f"No commit found for the ref {ref}")
            data = repo.files.get((ref, path))
            if data is None:
                raise _NotFound()
            return self._send(200, fake._content_json(repo, ref, path, data))
        raise _NotFound()


def c_url(fake, repo, cid):
    return f"{fake.url}/repos/{repo.full_name}/issues/comments/{cid}"


class _NotFound(Exception):
    pass
