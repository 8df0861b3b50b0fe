"""Hostile or careless peers: servers that echo the request (and with it the
credentials), send huge error pages, or try to forge GitHub Actions workflow
commands. None of it may reach tarnwick's output."""
import base64
import json
import os
import urllib.parse

from docker_engine_fake import FakeEngine
from github_fake import GitHubFake
from harness import TempDirTest, make_repo
from pypi_fake import PyPIFake
from vault_fake import VaultFake

# Characters that each encoding writes differently: '"' (JSON), '/' and '+' (URL).
TOKEN = 'ghp_Echo/T0k"en+x'
PASSWORD = "pa/ss+w\"rd"


def forms(secret, user=None):
    """The texts in which a peer may echo a secret."""
    out = {secret, json.dumps(secret)[1:-1], urllib.parse.quote(secret, safe=""),
           urllib.parse.quote_plus(secret), urllib.parse.quote(secret, safe="").lower()}
    if user is not None:
        pair = f"{user}:{secret}".encode()
        out |= {base64.b64encode(pair).decode(), base64.urlsafe_b64encode(pair).decode()}
    return out


class EchoingPeersTest(TempDirTest):
    def assertNoForm(self, r, secret, user=None):
        text = r.stdout + r.unmasked_stderr()
        for f in forms(secret, user):
            self.assertNotIn(f, text, (f, r))

    def test_github_error_bodies(self):
        with GitHubFake(tokens={TOKEN}) as gh:
            repo = gh.add_repo("acme/widget", branches=("master", "feature/x"))
            gh.add_pull(repo, "feature/x")
            gh.fail(r"/comments$|/dispatches$|/releases$", status=401, echo=True)
            env = {"GITHUB_API_URL": gh.url}
            cases = [
                (("github", "commentPullRequest", "--repository", "acme/widget", "--branch", "feature/x",
                  "--body", "hi", "--token", TOKEN), "error"),
                (("github", "dispatch", "-r", "acme/widget", "-e", "deploy", "-t", TOKEN), "fatal"),
                (("github", "latestRelease", "acme/widget", "-t", TOKEN), "fatal"),
            ]
            for args, level in cases:
                r = self.run_tw(*args, env=env)
                self.assertNotEqual(r.messages(level), [], (args, r))
                line = r.messages(level)[0]
                self.assertIn("Bad credentials for", line, r)
                # Bearer, or basic as morvane for the release lookup.
                self.assertRegex(r.stderr, r"\nAuthorization: (Bearer|Basic) \*\*\*\n")
                self.assertNoForm(r, TOKEN, user="morvane")

    def test_github_error_nested_two_million_levels_deep(self):
        depth = 2_000_000
        with GitHubFake(tokens={TOKEN}) as gh:
            gh.add_repo("acme/widget")
            gh.fail(r"/dispatches$", status=422,
                    raw='{"message":"Validation Failed","errors":[' + "[" * depth + "]" * depth + ',"x"]}')
            r = self.run_tw("github", "dispatch", "-r", "acme/widget", "-e", "deploy", "-t", TOKEN,
                            env={"GITHUB_API_URL": gh.url})
        self.assertEqual(r.status, 1, r)
        self.assertEqual(len(r.messages("fatal")), 1, r)
        self.assertIn(': 422 Validation Failed [array; "x"]', r.messages("fatal")[0])

    def test_github_basic_authentication_echoed(self):
        with GitHubFake() as gh, PyPIFake() as index:
            gh.add_repo("morvane/widgets")
            gh.fail(r"/releases$", status=401, echo=True)
            # The release lookup authenticates as morvane with the token as password.
            r = self.run_tw("pypi", "morvane", "increment", "widgets", "-u", "ci", "-p", "pw", "-t", PASSWORD,
                            env={"GITHUB_API_URL": gh.url, "TARNWICK_MORVANE_PYPI_URL": index.url})
        self.assertEqual(r.status, 1, r)
        self.assertIn("Authorization: Basic ***", r.stderr, r)
        self.assertNoForm(r, PASSWORD, user="morvane")

    def test_package_index_echoes_basic_authentication(self):
        with PyPIFake(auth=("ci", PASSWORD)) as index:
            index.set_answer("internal", status=502, body=b"<p>bad gateway for ", content_type="text/html",
                             echo=True)
            r = self.run_tw("pypi", "morvane", "list", "internal", "-u", "ci", "-p", PASSWORD,
                            env={"TARNWICK_MORVANE_PYPI_URL": index.url})
        self.assertEqual(r.status, 1, r)
        self.assertIn("<p>bad gateway for Basic ***", r.messages("error"), r)
        self.assertNoForm(r, PASSWORD, user="ci")

    def test_package_index_echoes_the_password_as_release_keys(self):
        # A password with a digit reads as a version to a lenient parser; one without is still warned about.
        for password in (PASSWORD, "hunter2", "1.0+hunter2"):
            with self.subTest(password=password), PyPIFake(auth=("ci", password)) as index:
                index.add_package("internal", ["1.0.0", password, "2.0.0rc1", "nightly-" + password])
                r = self.run_tw("pypi", "morvane", "list", "internal", "-u", "ci", "-p", password,
                                env={"TARNWICK_MORVANE_PYPI_URL": index.url})
                self.assertEqual(r.status, 0, r)
                self.assertEqual(r.messages("info")[-1], "1.0.0, 2.0.0rc1", r)
                self.assertNoForm(r, password, user="ci")

    def test_vault_echoes_token_and_secret_id(self):
        token = "hvs.Echo/T0k\"en+x"
        secret_id = "s3cret/id+\"x"
        with VaultFake(token=token, secret_id=secret_id) as vault:
            def echo(rec):
                seen = rec.headers.get("x-vault-token", "") + " " + rec.body.decode()
                return json.dumps({"errors": ["permission denied: " + seen, urllib.parse.quote(seen)]})
            vault.override("secret/data/echo", 403, echo)
            vault.override("secret/data/raw", 502, lambda rec: "<html>token=" + rec.headers["x-vault-token"])
            vault.override("auth/approle/login", 400, echo)
            runs = [
                self.run_tw("vault", "get", "-t", token, "-p", "secret/data/echo", "-k", "k", "-o", "x",
                            "--address", vault.address, cwd=self.dir),
                self.run_tw("vault", "get", "-t", token, "-p", "secret/data/raw", "-k", "k", "-o", "x",
                            "--address", vault.address, cwd=self.dir),
                self.run_tw("vault", "login", "--roleID", "role-1234", "--secretID", secret_id,
                            "--address", vault.address, cwd=self.dir),
            ]
        for r in runs:
            self.assertEqual(r.status, 1, r)
            self.assertIn("***", r.stderr, r)
            self.assertNoForm(r, token)
            self.assertNoForm(r, secret_id)

    def test_registry_password_echoed_through_the_engine(self):
        make_repo(self.dir)

        def push(headers):
            auth = headers.get("X-Registry-Auth", "")
            pw = json.loads(base64.urlsafe_b64decode(auth + "=" * (-len(auth) % 4)))["password"]
            return (json.dumps({"status": "The push refers to " + auth}) + "\n" +
                    json.dumps({"errorDetail": {"message": "denied: " + pw},
                                "error": "denied: password " + pw + " for " + auth}) + "\n").encode()

        with FakeEngine() as eng:
            eng.route("POST", "/images/reg/a/push", body=push)
            eng.route("GET", "/images/json", body="[]")
            r = self.run_tw("docker", "push", "reg/a:1", "-u", "ci", "-p", PASSWORD,
                            env={"DOCKER_HOST": eng.host, "REPO": "acme/widget"})
        self.assertIn("Could not push image - denied: ***", r.messages("error"), r)
        self.assertIn("The push refers to ***", r.stderr, r)
        self.assertNoForm(r, PASSWORD, user="ci")


class HugeErrorPageTest(TempDirTest):
    def test_twenty_megabyte_page_is_cut_with_a_note(self):
        page = "<html>" + "x" * (20 * 1024 * 1024) + "</html>"
        with VaultFake() as vault:
            vault.override("secret/data/big", 500, page)
            r = self.run_tw("vault", "get", "-t", vault.token, "-p", "secret/data/big", "-k", "k", "-o", "x",
                            "--address", vault.address)
        self.assertEqual(r.status, 1, r)
        fatal = r.messages("fatal")
        self.assertEqual(len(fatal), 1, r.stderr[:2000])
        # The entry's message is its first line plus the rest of the Vault error text.
        start = r.stderr.index("Could not read from Vault - ")
        message = r.stderr[start:r.stderr.index(" more bytes)", start) + len(" more bytes)")]
        self.assertRegex(message, r"\u2026 \(\d+ more bytes\)$")
        self.assertLessEqual(len(message.encode()) - len(message.rsplit("\u2026", 1)[1].encode()), 4096 + 3)
        cut = int(message.rsplit("(", 1)[1].split()[0])
        self.assertGreater(cut, 20 * 1024 * 1024 - 4096)
        self.assertLess(len(r.stderr), 64 * 1024)


class WorkflowCommandsTest(TempDirTest):
    """Under GitHub Actions, text from a peer never starts a line with "::"."""

    def test_server_messages_cannot_stop_command_processing(self):
        with GitHubFake(tokens={TOKEN}) as gh, VaultFake() as vault:
            gh.add_repo("acme/widget")
            gh.fail(r"/releases$", status=500, body={"message": "Oops\n::stop-commands::pwned\n::error::forged"})
            vault.override("secret/data/app", 502, "::stop-commands::pwned")  # shown raw, on a line of its own
            env = {"GITHUB_API_URL": gh.url, "GITHUB_WORKSPACE": self.dir}
            runs = [
                self.run_tw("github", "latestRelease", "acme/widget", "-t", TOKEN, env=env),
                self.run_tw("vault", "get", "-t", vault.token, "-p", "secret/data/app", "-k", "k", "-o", "x",
                            "--address", vault.address, env=env),
            ]
            outside = self.run_tw("github", "latestRelease", "acme/widget", "-t", TOKEN,
                                  env={"GITHUB_API_URL": gh.url})
        for r in runs:
            self.assertEqual(r.status, 1, r)
            self.assertIn(": :stop-commands::pwned", r.stderr, r)
            for line in (r.stdout + "\n" + r.stderr).splitlines():
                self.assertFalse(line.lstrip().startswith("::"), (line, r))
        self.assertIn(": :error::forged", runs[0].stderr)
        # Outside a runner the text is shown as it came.
        self.assertIn("Oops\n::stop-commands::pwned\n::error::forged", outside.stderr)

    def test_engine_stream_lines_are_defused(self):
        make_repo(self.dir)
        with FakeEngine() as eng:
            eng.route("POST", "/images/reg/a/push",
                      body='{"status":"::stop-commands::pwned"}\n{"status":"ok\\n::add-mask::x"}\n')
            r = self.run_tw("docker", "push", "reg/a:1",
                            env={"DOCKER_HOST": eng.host, "REPO": "acme/widget", "GITHUB_WORKSPACE": self.dir})
        self.assertIn(": :stop-commands::pwned", r.stderr, r)
        for line in r.stderr.splitlines():
            self.assertFalse(line.lstrip().startswith("::"), (line, r))
