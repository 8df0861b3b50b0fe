"""git clone: shallow clone of master plus tags over smart HTTP with a token
that never shows up in argv, files of the clone or output."""
import os
import subprocess

from git_http_server import GitHttpServer
from harness import TempDirTest, git, make_repo

TOKEN = "ghp_cl0neT0kenValue"


class CloneTest(TempDirTest):
    def setUp(self):
        super().setUp()
        src = os.path.join(self.dir, "src")
        make_repo(src, remote=None, commits=3, branch="master")
        git(src, "tag", "v1.0.0", "HEAD~2")
        git(src, "tag", "-a", "-m", "annotated", "v1.1.0", "HEAD~1")
        git(src, "checkout", "-q", "-b", "side")
        with open(os.path.join(src, "side.txt"), "w") as f:
            f.write("side\n")
        git(src, "add", ".")
        git(src, "commit", "-q", "-m", "side")
        git(src, "tag", "side-tag")
        git(src, "checkout", "-q", "master")
        self.head = git(src, "rev-parse", "master")
        self.server = GitHttpServer(os.path.join(self.dir, "served"), password=TOKEN)
        self.server.add_bare("acme/widget", src)
        self.server.start()
        self.addCleanup(self.server.stop)
        self.work = os.path.join(self.dir, "work")
        os.mkdir(self.work)

    def clone(self, *args, env=None):
        e = {"GITHUB_SERVER_URL": self.server.url}
        e.update(env or {})
        return self.run_tw("git", "clone", *args, cwd=self.work, env=e)

    def assertNoTokenAnywhere(self, r, root):
        self.assertNotIn(TOKEN, r.stdout + r.stderr)
        for dirpath, _, files in os.walk(root):
            for name in files:
                with open(os.path.join(dirpath, name), "rb") as f:
                    self.assertNotIn(TOKEN.encode(), f.read(), os.path.join(dirpath, name))

    def test_clone_from_job_variables(self):
        r = self.clone(env={"GITHUB_REPOSITORY": "acme/widget", "GITHUB_TOKEN": TOKEN})
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.messages("info"), ["Successfully cloned master from acme/widget."])
        dest = os.path.join(self.work, "acme", "widget")
        self.assertEqual(git(dest, "rev-parse", "HEAD"), self.head)
        self.assertEqual(git(dest, "rev-list", "--count", "HEAD"), "1")  # depth 1
        self.assertEqual(git(dest, "symbolic-ref", "HEAD"), "refs/heads/master")
        self.assertEqual(git(dest, "rev-parse", "--abbrev-ref", "master@{upstream}"), "origin/master")
        self.assertEqual(git(dest, "config", "remote.origin.url"), self.server.url + "/acme/widget")
        self.assertEqual(git(dest, "config", "remote.origin.fetch"), "+refs/heads/master:refs/remotes/origin/master")
        self.assertEqual(sorted(git(dest, "tag").split()), ["side-tag", "v1.0.0", "v1.1.0"])
        self.assertEqual(git(dest, "status", "--porcelain"), "")
        self.assertTrue(os.path.exists(os.path.join(dest, "file2.txt")))
        self.assertIn("origin/master", git(dest, "branch", "-r").split())
        self.assertNoTokenAnywhere(r, self.work)
        # The token went over the wire as basic authentication, never in the URL.
        self.assertTrue(self.server.requests)
        self.assertTrue(any(a.startswith("Basic ") for _, _, a in self.server.requests))
        self.assertFalse(any(TOKEN in p for _, p, _ in self.server.requests))

    def test_flags_win_and_out_is_exact(self):
        self.server.add_bare("acme/other", os.path.join(self.dir, "src"))
        r = self.clone("-r", "acme/other", "-o", "exact", "-t", TOKEN,
                       env={"GITHUB_REPOSITORY": "acme/nope", "GITHUB_TOKEN": "wrong"})
        self.assertEqual(r.status, 0, r)
        self.assertTrue(os.path.isdir(os.path.join(self.work, "exact", ".git")))
        self.assertFalse(os.path.exists(os.path.join(self.work, "acme")))
        self.assertEqual(r.messages("info"), ["Successfully cloned master from acme/other."])

    def test_missing_inputs(self):
        r = self.clone()
        self.assertEqual(r.status, 1)
        self.assertEqual(r.messages(), ["Neither, -t, --token, nor GITHUB_TOKEN were set."])
        r = self.clone(env={"GITHUB_TOKEN": TOKEN})
        self.assertEqual(r.status, 1)
        self.assertEqual(r.messages(), ["Neither -r, --repo, not GITHUB_REPOSITORY were set."])
        self.assertEqual(os.listdir(self.work), [])

    def test_failures_leave_no_directory_and_no_token(self):
        cases = [
            ({"GITHUB_REPOSITORY": "acme/widget", "GITHUB_TOKEN": "wrong-token"}, "Authentication failed"),
            ({"GITHUB_REPOSITORY": "acme/absent", "GITHUB_TOKEN": TOKEN}, "not found"),
            # Too short to scrub: git's words keep their letters.
            ({"GITHUB_REPOSITORY": "acme/widget", "GITHUB_TOKEN": "t"}, "Authentication failed for 'http"),
        ]
        for env, reason in cases:
            r = self.clone(env=env)
            self.assertEqual(r.status, 1, r)
            self.assertTrue(r.messages("fatal")[0].startswith("Could not clone repository - "), r)
            self.assertIn(reason, r.messages("fatal")[0])
            self.assertNoTokenAnywhere(r, self.dir)
            self.assertEqual(os.listdir(self.work), [], r)

    def test_callers_git_config_from_environment_is_kept(self):
        r = self.clone("-r", "acme/widget", "-t", TOKEN, "-o", "kept",
                       env={"GIT_CONFIG_COUNT": "1", "GIT_CONFIG_KEY_0": "init.defaultBranch",
                            "GIT_CONFIG_VALUE_0": "trunk", "TARNWICK_GIT_TOKEN": "stale"})
        self.assertEqual(r.status, 0, r)
        self.assertEqual(git(os.path.join(self.work, "kept"), "rev-parse", "HEAD"), self.head)

    def test_remote_without_tags(self):
        src = os.path.join(self.dir, "plain")
        make_repo(src, remote=None, commits=2, branch="master")
        self.server.add_bare("acme/plain", src)
        r = self.clone("-r", "acme/plain", "-t", TOKEN)
        self.assertEqual(r.status, 0, r)
        dest = os.path.join(self.work, "acme", "plain")
        self.assertEqual(git(dest, "tag"), "")
        self.assertEqual(git(dest, "rev-list", "--count", "HEAD"), "1")

    def test_branch_master_missing(self):
        src = os.path.join(self.dir, "mainonly")
        make_repo(src, remote=None, branch="main")
        self.server.add_bare("acme/mainonly", src)
        r = self.clone("-r", "acme/mainonly", "-t", TOKEN)
        self.assertEqual(r.status, 1, r)
        self.assertIn("master", r.messages("fatal")[0])
        self.assertEqual(os.listdir(self.work), [])

    def test_second_clone_into_same_destination_fails(self):
        env = {"GITHUB_REPOSITORY": "acme/widget", "GITHUB_TOKEN": TOKEN}
        self.assertEqual(self.clone(env=env).status, 0)
        r = self.clone(env=env)
        self.assertEqual(r.status, 1, r)
        self.assertTrue(r.messages("fatal")[0].startswith("Could not clone repository - "), r)
        # The first clone is left intact.
        self.assertEqual(git(os.path.join(self.work, "acme", "widget"), "rev-parse", "HEAD"), self.head)

    def test_redirect_to_another_listener_gets_no_credentials(self):
        # The other listener serves the same repository and asks for the same
        # credentials: only a helper that answers every host would give them.
        other = GitHttpServer(os.path.join(self.dir, "elsewhere"), password=TOKEN)
        other.add_bare("acme/widget", os.path.join(self.dir, "src"))
        other.start()
        self.addCleanup(other.stop)
        for when in ("always", "authenticated"):
            other.requests.clear()
            self.server.redirect_to, self.server.redirect_when = other.url, when
            r = self.clone("-r", "acme/widget", "-t", TOKEN, "-o", "out-" + when)
            self.assertEqual(r.status, 1, (when, r))
            self.assertTrue(r.messages("fatal")[0].startswith("Could not clone repository - "), r)
            self.assertTrue(other.requests, when)  # git did follow the redirect
            self.assertEqual([a for _, _, a in other.requests if a], [], when)
            self.assertNoTokenAnywhere(r, self.work)
        # Credentials went to the clone's own host.
        self.assertTrue(any(a.startswith("Basic ") for _, _, a in self.server.requests))

    def test_token_not_in_git_argv(self):
        # A git wrapper on PATH records the arguments and environment git receives.
        bindir = os.path.join(self.dir, "bin")
        os.mkdir(bindir)
        log = os.path.join(self.dir, "argv.log")
        real = subprocess.run(["sh", "-c", "command -v git"], capture_output=True, text=True).stdout.strip()
        with open(os.path.join(bindir, "git"), "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> {log}\nexec {real} "$@"\n')
        os.chmod(os.path.join(bindir, "git"), 0o755)
        r = self.clone(env={"GITHUB_REPOSITORY": "acme/widget", "GITHUB_TOKEN": TOKEN,
                            "PATH": bindir + ":" + os.environ["PATH"]})
        self.assertEqual(r.status, 0, r)
        with open(log) as f:
            argv = f.read()
        self.assertIn("clone", argv)
        self.assertNotIn(TOKEN, argv)
        self.assertNotIn("extraHeader", argv)
