"""A bad network day, through the binary: servers that go silent, trickle, cut
the connection, answer 502 or 429, rate-limit, or send far too much. Each
service sits behind the fault proxy; the tables give the exact number of
requests that reached it."""
import json
import os
import re
import socket
import time

from fault_proxy import FaultProxy
from github_fake import GitHubFake
from harness import TempDirTest, make_repo
from pypi_fake import PyPIFake
from vault_fake import VaultFake

TOKEN = "ghp_f4ultT0ken"
STALL = 2
# Short waits, so that the tables run in seconds; the waits asked for by the
# servers (Retry-After, the rate-limit reset) are still honoured in full.
FAST = {"TARNWICK_HTTP_STALL_SECONDS": str(STALL), "TARNWICK_HTTP_BACKOFF_MS": "50"}
GB = 1 << 30


class FaultTest(TempDirTest):
    def start(self, upstream):
        proxy = FaultProxy(upstream).start()
        self.addCleanup(proxy.stop)
        return proxy

    def timed(self, *args, env=None):
        e = dict(FAST)
        e.update(env or {})
        start = time.monotonic()
        r = self.run_tw(*args, env=e, timeout=60)
        return r, time.monotonic() - start

    def check_case(self, case, r, took, proxy, path):
        name = case["name"]
        self.assertEqual(r.status, case["status"], f"{name}: {r}")
        self.assertEqual(proxy.count(path), case["requests"], f"{name}: {proxy.requests}")
        retries = [m for m in r.messages("warn") if "; retry " in m]
        self.assertEqual(len(retries), case["requests"] - 1 if case["status"] == 0 or case.get("retried") else 0,
                         f"{name}: {retries}")
        for text in case.get("says", ()):
            self.assertIn(text, r.stderr, name)
        if "min" in case:
            self.assertGreaterEqual(took, case["min"], name)
        self.assertLess(took, case.get("max", STALL + 5), name)
        self.assertNotIn(TOKEN, r.stderr)


def silent_text(proxy):
    return f"no data from {proxy.url[7:]} for {STALL} s (TARNWICK_HTTP_STALL_SECONDS)"


class GitHubFaultsTest(FaultTest):
    def setUp(self):
        super().setUp()
        self.gh = GitHubFake(tokens={TOKEN}).start()
        self.addCleanup(self.gh.stop)
        repo = self.gh.add_repo("acme/widget", branches=("master", "feature"))
        self.pull = self.gh.add_pull(repo, "feature")

    def comment(self, proxy, env=None):
        e = {"GITHUB_API_URL": proxy.url}
        e.update(env or {})
        return self.timed("github", "commentPullRequest", "--repository", "acme/widget", "--branch", "feature",
                          "--body", "Build passed", "--token", TOKEN, env=e)

    def test_pull_request_lookup(self):
        lookup_failed = "error"  # the lookup's error, then exit status 1
        cases = [
            {"name": "502 then 200", "faults": [("status", 502)], "requests": 2, "status": 0},
            {"name": "429 with Retry-After: 1", "faults": [("status", 429, {"Retry-After": "1"})],
             "requests": 2, "status": 0, "min": 1, "says": ["status 429 (rate limit); retry 1 of 2 in 1.0 s"]},
            {"name": "rate limit, reset 2 s ahead", "faults": [("github_rate_limit", 2)], "requests": 2,
             "status": 0, "min": 1, "max": 8, "says": ["status 403 (rate limit); retry 1 of 2"]},
            {"name": "rate limit, reset an hour ahead", "faults": [("github_rate_limit", 3600)], "requests": 1,
             "status": 1, "says": ["403 API rate limit exceeded for 127.0.0.1. (the rate limit resets at "]},
            {"name": "502 three times", "faults": [("status", 502)] * 3, "requests": 3, "status": 1,
             "retried": True, "says": [": 502 Bad Gateway"]},
            {"name": "reset mid-body", "faults": ["reset"], "requests": 1, "status": 1},
            {"name": "accepts and stays silent", "faults": ["silent"], "requests": 1, "status": 1,
             "min": STALL, "says": ["SILENT"]},
            {"name": "headers, then silence", "faults": ["stall_after_headers"], "requests": 1, "status": 1,
             "min": STALL, "says": ["SILENT"]},
            {"name": "trickles one byte a second", "faults": [("trickle", 2 * STALL + 1)], "requests": 1,
             "status": 0, "min": 2 * STALL, "max": 2 * STALL + 6},
            {"name": "a 1 GB answer", "faults": [("huge", GB)], "requests": 1, "status": 1,
             "says": ["the answer is larger than 64 MiB (TARNWICK_HTTP_MAX_BODY_MB)"]},
            {"name": "retries off", "faults": [("status", 502)], "env": {"TARNWICK_HTTP_RETRIES": "0"},
             "requests": 1, "status": 1},
        ]
        for case in cases:
            with self.subTest(case["name"]):
                proxy = self.start(self.gh.url)
                proxy.plan(r"/pulls\?", *case["faults"])
                r, took = self.comment(proxy, case.get("env"))
                case["says"] = [silent_text(proxy) if s == "SILENT" else s for s in case.get("says", ())]
                self.check_case(case, r, took, proxy, r"/pulls\?")
                comments = proxy.count(r"/comments$")
                if case["status"] == 0:
                    self.assertEqual(comments, 1, case["name"])
                    self.assertTrue(any(m.startswith("Successfully posted at ") for m in r.messages("info")), r)
                else:
                    # Could not ask is not "no pull request" (status 3), and nothing is posted.
                    self.assertEqual(comments, 0, case["name"])
                    self.assertEqual(len(r.messages(lookup_failed)), 1, r)
                    self.assertRegex(r.messages(lookup_failed)[0],
                                     rf'^(GET |Get "){re.escape(proxy.url)}/repos/acme/widget/pulls\?')

    def test_comment_is_not_posted_twice(self):
        for fault, requests in ((("status", 502), 1), ("silent", 1), (("status", 429, {"Retry-After": "1"}), 1)):
            with self.subTest(fault):
                proxy = self.start(self.gh.url)
                proxy.plan(r"/comments$", fault)
                r, took = self.comment(proxy)
                # The comment's failure is logged; the command's status stays 0.
                self.assertEqual(r.status, 0, r)
                self.assertEqual(proxy.count(r"/comments$"), requests)
                self.assertEqual(len(r.messages("error")), 1, r)
                self.assertLess(took, STALL + 5)

    def test_connection_refused_is_retried_even_for_a_post(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]  # nothing listens there
        r, _ = self.timed("github", "dispatch", "--repository", "acme/widget", "--event", "go", "--token", TOKEN,
                          env={"GITHUB_API_URL": f"http://127.0.0.1:{port}"})
        self.assertEqual(r.status, 1, r)
        self.assertEqual(len([m for m in r.messages("warn") if "; retry " in m]), 2, r)
        self.assertTrue(r.messages("fatal")[0].startswith("Could not create dispatch event: "), r)


class IfNoPullRequestFaultTest(FaultTest):
    def setUp(self):
        super().setUp()
        make_repo(self.dir, branch="feature")
        with open(os.path.join(self.dir, "Dockerfile"), "w") as f:
            f.write("FROM scratch\n")
        self.gh = GitHubFake(tokens={TOKEN}).start()
        self.addCleanup(self.gh.stop)
        self.gh.add_repo("acme/widget", branches=("master", "feature"))

    def test_a_failed_lookup_does_not_build(self):
        for fault in (("github_rate_limit", 3600), ("status", 401, {}, '{"message":"Bad credentials"}')):
            proxy = self.start(self.gh.url)
            proxy.plan(r"/pulls\?", fault)
            # No daemon: reaching the build would say so.
            env = {"GITHUB_API_URL": proxy.url, "DOCKER_HOST": "unix://" + os.path.join(self.dir, "none.sock")}
            for cmd in ("build", "buildPush", "push"):
                with self.subTest(fault=fault[0], cmd=cmd):
                    proxy.plan(r"/pulls\?", fault)
                    r, _ = self.timed("docker", cmd, "--if-no-pr", "--github-token", TOKEN, env=env)
                    self.assertEqual(r.status, 1, r)
                    fatal = r.messages("fatal")
                    self.assertEqual(len(fatal), 1, r)
                    self.assertTrue(fatal[0].startswith(
                        f"Could not check for an open pull request of acme/widget - GET {proxy.url}/repos/"), r)
                    self.assertNotIn("Cannot connect to the Docker daemon", r.stderr)


class PackageIndexFaultsTest(FaultTest):
    def setUp(self):
        super().setUp()
        self.index = PyPIFake().start()
        self.addCleanup(self.index.stop)
        self.index.add_package("demo", ["1.0.0", "1.1.0"])

    def test_project_document(self):
        cases = [
            {"name": "502 then 200", "faults": [("status", 502)], "requests": 2, "status": 0},
            {"name": "503 then 200", "faults": [("status", 503)], "requests": 2, "status": 0},
            {"name": "429 with Retry-After: 1", "faults": [("status", 429, {"Retry-After": "1"})],
             "requests": 2, "status": 0, "min": 1},
            {"name": "504 three times", "faults": [("status", 504)] * 3, "requests": 3, "status": 1,
             "retried": True, "says": ["answered with HTTP status 504"]},
            {"name": "500 is an answer", "faults": [("status", 500)], "requests": 1, "status": 1},
            {"name": "reset mid-body", "faults": ["reset"], "requests": 1, "status": 1},
            {"name": "accepts and stays silent", "faults": ["silent"], "requests": 1, "status": 1,
             "min": STALL, "says": ["SILENT"]},
            {"name": "headers, then silence", "faults": ["stall_after_headers"], "requests": 1, "status": 1,
             "min": STALL, "says": ["SILENT"]},
            {"name": "trickles one byte a second", "faults": [("trickle", 2 * STALL + 1)], "requests": 1,
             "status": 0, "min": 2 * STALL, "max": 2 * STALL + 6},
        ]
        for case in cases:
            with self.subTest(case["name"]):
                proxy = self.start(self.index.url)
                proxy.plan(r"^/pypi/demo/json", *case["faults"])
                r, took = self.timed("pypi", "public", "list", "demo", env={"TARNWICK_PYPI_URL": proxy.url})
                case["says"] = [silent_text(proxy) if s == "SILENT" else s for s in case.get("says", ())]
                self.check_case(case, r, took, proxy, r"^/pypi/demo/json")
                if case["status"] == 0:
                    self.assertIn("1.0.0, 1.1.0", r.stderr)

    def test_retry_entry_shows_no_credentials_of_the_address(self):
        proxy = self.start(self.index.url)
        proxy.plan(r"^/pypi/demo/json", ("status", 502))
        address = proxy.url.replace("http://", "http://ci:pw-s3cret@")
        r, _ = self.timed("pypi", "public", "list", "demo", env={"TARNWICK_PYPI_URL": address})
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.messages("warn"), [f"GET {proxy.url}/pypi/demo/json: status 502; retry 1 of 2 in "
                                              + r.messages("warn")[0].rsplit(" in ", 1)[1]])
        self.assertNotIn("pw-s3cret", r.stderr)

    def test_legacy_sdist_name_in_the_simple_api(self):
        self.index.set_simple("edge-case-pkg", files=["edge_case_pkg-1.0-1.tar.gz", "edge_case_pkg-0.9.tar.gz",
                                                      "edge_case_pkg-1.0-py3-none-any.whl"])
        r = self.run_tw("pypi", "public", "list", "edge-case-pkg", env={"TARNWICK_PYPI_URL": self.index.url})
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stderr.rstrip("\n").split("\n")[-1].split("\t")[-1], "0.9, 1.0, 1.0-1")


class VaultFaultsTest(FaultTest):
    def setUp(self):
        super().setUp()
        self.vault = VaultFake().start()
        self.addCleanup(self.vault.stop)
        self.vault.add_secret("secret/data/app", json.dumps({"user": "ci"}))

    def get(self, proxy, env=None):
        return self.timed("vault", "get", "-a", proxy.url, "-t", self.vault.token, "-p", "secret/data/app",
                          "-k", "user", "-o", "out.txt", env=env)

    def test_read(self):
        cases = [
            {"name": "502 then 200", "faults": [("status", 502)], "requests": 2, "status": 0},
            {"name": "412 then 200", "faults": [("status", 412)], "requests": 2, "status": 0},
            {"name": "500 twice, then 200", "faults": [("status", 500)] * 2, "requests": 3, "status": 0},
            {"name": "429 with Retry-After: 1", "faults": [("status", 429, {"Retry-After": "1"})],
             "requests": 2, "status": 0, "min": 1},
            {"name": "501 is final", "faults": [("status", 501, {}, '{"errors":["nope"]}')], "requests": 1,
             "status": 1, "says": ["Code: 501. Errors:\n\n* nope"]},
            {"name": "503 three times", "faults": [("status", 503)] * 3, "requests": 3, "status": 1,
             "retried": True},
            {"name": "VAULT_MAX_RETRIES=0", "faults": [("status", 503)], "env": {"VAULT_MAX_RETRIES": "0"},
             "requests": 1, "status": 1},
            {"name": "VAULT_MAX_RETRIES=3", "faults": [("status", 503)] * 3, "env": {"VAULT_MAX_RETRIES": "3"},
             "requests": 4, "status": 0},
            {"name": "accepts and stays silent", "faults": ["silent"], "requests": 1, "status": 1,
             "min": STALL, "says": ["SILENT"]},
            {"name": "a 1 GB answer", "faults": [("huge", GB)], "requests": 1, "status": 1,
             "says": ["the answer is larger than 64 MiB (TARNWICK_HTTP_MAX_BODY_MB)"]},
        ]
        for case in cases:
            with self.subTest(case["name"]):
                proxy = self.start(self.vault.address)
                proxy.plan(r"^/v1/secret/data/app$", *case["faults"])
                r, took = self.get(proxy, case.get("env"))
                case["says"] = [silent_text(proxy) if s == "SILENT" else s for s in case.get("says", ())]
                self.check_case(case, r, took, proxy, r"^/v1/secret/data/app$")
                if case["status"] == 0:
                    with open(os.path.join(self.dir, "out.txt")) as f:
                        self.assertEqual(f.read(), "ci")
                    os.chmod(os.path.join(self.dir, "out.txt"), 0o600)
                    os.remove(os.path.join(self.dir, "out.txt"))

    def test_login_is_not_sent_twice(self):
        proxy = self.start(self.vault.address)
        proxy.plan(r"^/v1/auth/approle/login$", ("status", 503))
        r, _ = self.timed("vault", "login", "-a", proxy.url, "-r", "role-1234", "-s", "secret-5678")
        self.assertEqual(r.status, 1, r)
        self.assertEqual(proxy.count(r"/login$"), 1)
        self.assertFalse(os.path.exists(os.path.join(self.dir, ".token")))


if __name__ == "__main__":
    import unittest
    unittest.main()
