"""docker tag, docker env, git undetach and deploy generateTeardownCode against
real repositories, with the variables GitHub Actions sets for pull-request,
branch and tag builds."""
import os
import stat

from harness import TempDirTest, git, make_repo

ROW = "%-30s: %s"


def actions_env(workspace, ref, head_ref="", repository="acme/widget", actor="octocat", token="ghs_secret"):
    """What a GitHub Actions job sees (GITHUB_HEAD_REF is set but empty outside
    pull-request builds)."""
    return {"GITHUB_ACTIONS": "true", "CI": "true", "GITHUB_WORKSPACE": workspace,
            "GITHUB_REPOSITORY": repository, "GITHUB_REF": ref, "GITHUB_HEAD_REF": head_ref,
            "GITHUB_BASE_REF": "main" if head_ref else "", "GITHUB_ACTOR": actor,
            "GITHUB_TOKEN": token, "GITHUB_EVENT_NAME": "pull_request" if head_ref else "push"}


class DockerTagTest(TempDirTest):
    def tags_line(self, r):
        prefix = "Automatically determined Docker tags are - "
        lines = [m for m in r.messages("info") if m.startswith(prefix)]
        self.assertEqual(len(lines), 1, r)
        return lines[0][len(prefix):].split(", ")

    def test_pull_request_build(self):
        sha = make_repo(self.dir)
        git(self.dir, "checkout", "-q", "--detach")
        r = self.run_tw("docker", "tag", env=actions_env(self.dir, "refs/pull/42/merge", "feature/x"))
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.tags_line(r), [f"acme/widget:{sha}", "acme/widget:pull42"])
        self.assertEqual(r.sparse(), ["##[group]Docker Tag Selection", "##[group]Git Status Report",
                                      "##[endgroup]", "##[endgroup]"])
        rows = r.messages("info")
        for label, value in (("Repository", "acme/widget"), ("Repository Short Name", "widget"),
                             ("Branch", "feature/x"), ("Author", "octocat"), ("Commit", sha),
                             ("PR No.", "42")):
            self.assertIn(ROW % (label, value), rows)
        self.assertFalse(any(m.startswith("Tag ") for m in rows))

    def test_branch_and_tag_builds(self):
        sha = make_repo(self.dir, branch="master")
        r = self.run_tw("docker", "tag", "--registry", "REG", "--suffix", "-test",
                        env=actions_env(self.dir, "refs/heads/master"))
        self.assertEqual(self.tags_line(r), [f"REG-test/acme/widget:{sha}", "REG-test/acme/widget:latest"])
        git(self.dir, "tag", "1.4.0")
        cases = [
            (actions_env(self.dir, "refs/heads/develop"), [],
             [f"acme/widget:{sha}", "acme/widget:1.4.0", "acme/widget:stable"]),
            (actions_env(self.dir, "refs/tags/2.0.0"), ["-r", "localhost:5000/"],
             [f"localhost:5000//acme/widget:{sha}", "localhost:5000//acme/widget:2.0.0",
              "localhost:5000//acme/widget:stable"]),
            (actions_env(self.dir, "refs/tags/2.0.0"), ["-t", "other/image:1.0", "-t", "a,b"],
             ["other/image:1.0", "acme/widget:a,b", f"acme/widget:{sha}"]),
            ({"REPO": "", "GITHUB_REPOSITORY": "acme/other", "BRANCH": "development", "TAG": "",
              "GITHUB_REF": "refs/tags/9.9"}, [],
             [f"acme/other:{sha}", "acme/other:9.9", "acme/other:stable"]),
        ]
        for env, args, want in cases:
            r = self.run_tw("docker", "tag", *args, env=env)
            self.assertEqual(r.status, 0, r)
            self.assertEqual(self.tags_line(r), want, (env, args))

    def test_everything_from_the_repository(self):
        sha = make_repo(os.path.join(self.dir, "w"), remote="git@github.com:acme/widget.git")
        w = os.path.join(self.dir, "w")
        git(w, "tag", "v1")
        git(w, "tag", "-a", "-m", "annotated", "v2")
        git(w, "branch", "b")
        git(w, "checkout", "-q", "--detach")
        git(w, "pack-refs", "--all")
        r = self.run_tw("docker", "tag", cwd=w)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.tags_line(r), [f"acme/widget:{sha}", "acme/widget:v1", "acme/widget:stable"])
        self.assertEqual(r.sparse(), [], "no group markers outside GitHub Actions")
        self.assertIn(ROW % ("Author", "JaneQ.Doe"), r.messages("info"))
        self.assertIn(ROW % ("Tag", "v1"), r.messages("info"))
        self.assertIn("No branch environment variable was set, and two branches (b, main) match the given "
                      "commit. As a result, branch will be unset.", r.messages("warn"))

        git(w, "tag", "v3")
        r = self.run_tw("docker", "tag", cwd=w, env={"PRNO": "abc", "GITHUB_REF": "refs/pull/5/merge"})
        # v3 is a loose reference, v1 a packed one: loose references come first.
        self.assertIn("No tag environment variable was set, and 2 tags (v3, v1) match the given commit. "
                      "As a result, tag will be unset.", r.messages("warn"))
        self.assertEqual(self.tags_line(r), [f"acme/widget:{sha}", "acme/widget:pull5"])

    def test_worktree_and_subdirectory(self):
        repo = os.path.join(self.dir, "repo")
        sha = make_repo(repo)
        wt = os.path.join(self.dir, "wt")
        git(repo, "worktree", "add", "-q", "-b", "develop", wt)
        r = self.run_tw("docker", "tag", cwd=wt)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.tags_line(r), [f"acme/widget:{sha}", "acme/widget:development"])

        os.makedirs(os.path.join(repo, "sub"))
        r = self.run_tw("docker", "tag", cwd=os.path.join(repo, "sub"), env={"REPO": "acme/widget"})
        self.assertEqual(r.status, 0, r)
        self.assertTrue(r.messages("warn")[0].startswith("Could not open repository - "), r)
        self.assertEqual(self.tags_line(r), ["acme/widget:"], "parent directories are not searched")

    def test_outside_a_repository(self):
        r = self.run_tw("docker", "tag", env={"GITHUB_REPOSITORY": "acme/widget", "COMMIT": "c0ffee"})
        self.assertEqual(r.status, 0, r)
        self.assertTrue(any(m.startswith("Could not open repository - ") for m in r.messages("warn")), r)
        self.assertIn(ROW % ("Repository Short Name", ""), r.messages("info"))
        self.assertEqual(self.tags_line(r), ["acme/widget:c0ffee"])
        r = self.run_tw("docker", "tag", env={"REPO": "acme/widget", "REPO_SHORT": "",
                                              "REPOSITORY_SHORT_NAME": "short", "PRNO": "-3",
                                              "GITHUB_REF": "refs/pull/9/merge"})
        self.assertIn(ROW % ("Repository Short Name", "short"), r.messages("info"))
        self.assertNotIn(ROW % ("PR No.", "9"), r.messages("info"), "a negative PRNO still counts")
        self.assertEqual(self.tags_line(r), ["acme/widget:"])

    def test_fatal_repositories(self):
        make_repo(os.path.join(self.dir, "noremote"), remote=None)
        r = self.run_tw("docker", "tag", cwd=os.path.join(self.dir, "noremote"))
        self.assertEqual(r.status, 1)
        self.assertEqual(r.messages("fatal"), ["No remotes are configured for this repository"])
        # A variable makes the remote unnecessary.
        r = self.run_tw("docker", "tag", cwd=os.path.join(self.dir, "noremote"), env={"REPO": "a/b"})
        self.assertEqual(r.status, 0, r)

        empty = os.path.join(self.dir, "empty")
        os.makedirs(empty)
        git(empty, "init", "-q", "-b", "main")
        r = self.run_tw("docker", "tag", cwd=empty, env={"REPO": "a/b", "COMMIT": "x", "BRANCH": "y",
                                                         "AUTHOR": "z", "TAG": "t"})
        self.assertEqual(r.status, 1)
        self.assertEqual(len(r.messages("fatal")), 1)
        self.assertTrue(r.messages("fatal")[0].startswith("Could not find HEAD - "), r)


class BrokenRepositoryTest(TempDirTest):
    """Damaged repositories give warnings and empty answers, or the documented
    fatal message; never a crash."""

    def test_damage(self):
        make_repo(self.dir)
        git(self.dir, "tag", "v1")
        with open(os.path.join(self.dir, ".git", "packed-refs"), "w") as f:
            f.write("# pack-refs with: peeled\nnot a reference line\n")
        r = self.run_tw("docker", "tag")
        self.assertEqual(r.status, 0, r)
        self.assertIn("Could not get references from repository - packed-refs line 2 is malformed",
                      r.messages("warn"))
        self.assertIn(ROW % ("Branch", "main"), r.messages("info"))
        self.assertNotIn(ROW % ("Tag", "v1"), r.messages("info"))

        os.remove(os.path.join(self.dir, ".git", "packed-refs"))
        git(self.dir, "remote", "set-url", "origin", "https://exa mple.com/acme/widget")
        missing = "0123456789abcdef0123456789abcdef01234567"
        with open(os.path.join(self.dir, ".git", "refs", "heads", "main"), "w") as f:
            f.write(missing + "\n")
        r = self.run_tw("docker", "tag")
        self.assertEqual(r.status, 0, r)
        self.assertTrue(any(m.startswith("Could not find commit that HEAD points to - ")
                            for m in r.messages("error")), r)
        self.assertIn(ROW % ("Repository", ""), r.messages("info"))
        self.assertIn(ROW % ("Commit", missing), r.messages("info"))

        with open(os.path.join(self.dir, ".git", "config"), "a") as f:
            f.write("[remote \"broken\"\n")
        r = self.run_tw("docker", "tag")
        self.assertEqual(r.status, 1)
        self.assertTrue(r.messages("fatal")[0].startswith("Could not open repository config - "), r)


class DockerEnvTest(TempDirTest):
    def test_gathered_variables(self):
        sha = make_repo(self.dir)
        r = self.run_tw("docker", "env", "--vault-token", "t",
                        env=actions_env(self.dir, "refs/pull/7/merge", "feature/x"))
        self.assertEqual(r.status, 0, r)
        path = os.path.join(self.dir, ".env")
        with open(path) as f:
            self.assertEqual(f.read(), "REPO=acme/widget\nREPO_SHORT=widget\nBRANCH=feature/x\nTAG=\n"
                             f"AUTHOR=octocat\nCOMMIT={sha}\nPRNO=7\nGITHUB_TOKEN=ghs_secret\n")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode) & 0o077, 0)
        self.assertNotIn("ghs_secret", r.unmasked_stderr())
        self.assertEqual(r.masks(), ["ghs_secret"], "the runner is told to hide the token")
        self.assertEqual(r.stdout, "")
        info = r.messages("info")
        self.assertIn(ROW % ("GITHUB_TOKEN", "(redacted)"), info)
        self.assertIn(ROW % ("AUTHOR", "octocat"), info)
        self.assertIn(ROW % ("TAG", ""), info)
        self.assertEqual(r.sparse(), ["##[group]Git Status Report", "##[endgroup]",
                                      "##[group]Docker Environment Variables Report", "##[endgroup]"])
        self.assertEqual(r.messages("warn"), [])

    def test_incomplete_environment_outside_a_repository(self):
        with open(os.path.join(self.dir, ".env"), "w") as f:
            f.write("HAND=written\n")
        r = self.run_tw("docker", "env", "--vault-env", "secret/x")
        self.assertEqual(r.status, 0, r)
        with open(os.path.join(self.dir, ".env")) as f:
            self.assertEqual(f.read(), "REPO=\nREPO_SHORT=\nBRANCH=\nTAG=\nAUTHOR=\nCOMMIT=\nPRNO=0\nGITHUB_TOKEN=\n")
        warns = r.messages("warn")
        self.assertEqual(warns[1:], ["Repository name is unknown", "Neither a branch nor tag are checked out",
                                     "Commit author is unknown", "Commit hash is unknown"])
        self.assertIn(ROW % ("GITHUB_TOKEN", ""), r.messages("info"))


class UndetachTest(TempDirTest):
    def setUp(self):
        super().setUp()
        self.sha = make_repo(self.dir, commits=2)
        self.old = git(self.dir, "rev-parse", "HEAD~1")

    def undetach(self, **env):
        return self.run_tw("git", "undetach", env=dict({"GITHUB_WORKSPACE": self.dir}, **env))

    def head(self):
        return git(self.dir, "symbolic-ref", "-q", "HEAD") if self.attached() else "detached"

    def attached(self):
        try:
            git(self.dir, "symbolic-ref", "-q", "HEAD")
            return True
        except RuntimeError:
            return False

    def test_checks_out_the_single_remote_branch(self):
        git(self.dir, "update-ref", "refs/remotes/origin/feature/x", "HEAD")
        git(self.dir, "branch", "feature/x", self.old)  # a stale local branch
        git(self.dir, "checkout", "-q", "--detach")
        with open(os.path.join(self.dir, "file0.txt"), "w") as f:
            f.write("uncommitted\n")
        git(self.dir, "add", "file0.txt")
        with open(os.path.join(self.dir, "file1.txt"), "w") as f:
            f.write("unstaged\n")
        r = self.undetach(GITHUB_HEAD_REF="feature/x", GITHUB_REF="refs/pull/3/merge")
        self.assertEqual(r.status, 0, r)
        self.assertIn("Checked out branch 'feature/x'", r.messages("info"))
        self.assertEqual(r.sparse(), ["##[group]Git Detached Head Resolution", "##[endgroup]"])
        self.assertEqual(self.head(), "refs/heads/feature/x")
        self.assertEqual(git(self.dir, "rev-parse", "feature/x"), self.sha)
        self.assertEqual(git(self.dir, "status", "--porcelain"), "M  file0.txt\n M file1.txt")
        with open(os.path.join(self.dir, ".git", "config")) as f:
            self.assertNotIn("[branch", f.read(), "no upstream configuration is written")

    def test_without_github_variables(self):
        git(self.dir, "update-ref", "refs/remotes/origin/main", "HEAD")
        git(self.dir, "checkout", "-q", "--detach")
        git(self.dir, "branch", "-D", "main")
        r = self.undetach()
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.head(), "refs/heads/main")
        self.assertEqual(git(self.dir, "rev-parse", "main"), self.sha)

    def test_refusals_leave_the_repository_alone(self):
        git(self.dir, "update-ref", "refs/remotes/origin/main", "HEAD")
        git(self.dir, "update-ref", "refs/remotes/origin/release", "HEAD")
        git(self.dir, "checkout", "-q", "--detach")
        r = self.undetach()
        self.assertEqual(r.status, 0, r)
        self.assertIn("There are 2 remote branches (main, release) matching the current commit. Aborting.",
                      r.messages("info"))
        self.assertEqual(r.sparse()[-1], "##[endgroup]")
        self.assertFalse(self.attached())

        git(self.dir, "checkout", "-q", "--detach", "HEAD~1")
        r = self.undetach()
        self.assertEqual(r.status, 0, r)
        self.assertIn(f"Could not find a matching remote branch for the currently checked-out commit ({self.old})."
                      " Cannot resolve anything.", r.messages("info"))
        self.assertEqual(r.sparse()[-1], "##[endgroup]")

    def test_already_on_a_branch(self):
        r = self.undetach(GITHUB_HEAD_REF="develop")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.messages("info"), ["Already on branch 'main'. Nothing to do."])
        self.assertEqual(r.messages("warn"), ["The current branch does not match the branch 'develop' that "
                                              "GitHub expected"])
        r = self.undetach(GITHUB_REF="refs/heads/main")
        self.assertEqual(r.messages("warn"), [])

    def test_branch_differs_from_the_expected_one(self):
        git(self.dir, "update-ref", "refs/remotes/origin/main", "HEAD")
        git(self.dir, "checkout", "-q", "--detach")
        r = self.undetach(GITHUB_REF="refs/heads/develop")
        self.assertEqual(r.status, 1)
        self.assertEqual(r.messages("fatal"), ["The detected branch ('main') does not match the branch that GitHub "
                                               "expected (develop)'"])
        self.assertEqual(r.sparse(), ["##[group]Git Detached Head Resolution"])
        self.assertFalse(self.attached())

    def test_branch_that_cannot_be_written(self):
        # refs/heads/feature is a branch, so refs/heads/feature/x cannot exist.
        git(self.dir, "branch", "feature")
        git(self.dir, "update-ref", "refs/remotes/origin/feature/x", "HEAD")
        git(self.dir, "checkout", "-q", "--detach")
        r = self.undetach()
        self.assertEqual(r.status, 1)
        self.assertEqual(len(r.messages("fatal")), 1)
        self.assertTrue(r.messages("fatal")[0].startswith("Could not check out branch 'feature/x' - "), r)
        self.assertFalse(self.attached())

    def test_bare_repository_and_no_repository(self):
        bare = os.path.join(self.dir, "bare.git")
        git(self.dir, "clone", "-q", "--bare", self.dir, bare)
        git(bare, "update-ref", "refs/remotes/origin/main", self.sha)
        git(bare, "update-ref", "--no-deref", "HEAD", self.sha)
        r = self.run_tw("git", "undetach", cwd=bare)
        self.assertEqual(r.status, 1)
        self.assertEqual(r.messages("fatal"), ["Could not get work tree for repository - worktree not available "
                                               "in a bare repository"])

        empty = os.path.join(self.dir, "plain")
        os.makedirs(empty)
        r = self.run_tw("git", "undetach", cwd=empty)
        self.assertEqual(r.status, 1)
        self.assertTrue(r.messages("warn")[0].startswith("Could not open repository - "), r)
        self.assertEqual(len(r.messages("fatal")), 1)


class TeardownTest(TempDirTest):
    SCRIPT = "namespace-teardown.sh"

    def setUp(self):
        super().setUp()
        make_repo(self.dir)
        self.path = os.path.join(self.dir, self.SCRIPT)

    def teardown(self, branch, **env):
        return self.run_tw("deploy", "generateTeardownCode", env=dict({"BRANCH": branch}, **env))

    def test_script_for_a_jira_branch(self):
        for branch, ns in (("ABCD-123", "abcd-123"), ("ABCD-123-fix", "abcd-123-fix"),
                           ("fixes-ABCDE-12345", "fixes-abcde-12345")):
            r = self.teardown(branch)
            self.assertEqual(r.status, 0, r)
            self.assertIn("Creating namespace-teardown.sh file and writing script to it", r.messages("info"))
            with open(self.path, "rb") as f:
                self.assertEqual(f.read(), f"#!/bin/bash\nkubectl delete namespace {ns} || true\n".encode())
        self.assertEqual(stat.S_IMODE(os.stat(self.path).st_mode), 0o755)
        os.chmod(self.path, 0o700)
        r = self.run_tw("deploy", "generateTeardownCode", env={"GITHUB_REF": "refs/heads/WXYZ-999"})
        self.assertEqual(r.status, 0, r)
        with open(self.path) as f:
            self.assertEqual(f.read(), "#!/bin/bash\nkubectl delete namespace wxyz-999 || true\n")
        self.assertEqual(stat.S_IMODE(os.stat(self.path).st_mode), 0o700, "an existing file keeps its mode")

    def test_no_script_without_a_usable_key(self):
        with open(self.path, "w") as f:
            f.write("untouched")
        regex = "[A-Z]{4,}\\-[0-9]{3,}"
        for branch in ("ABC-123", "abcd-123", "ABCD-12"):
            r = self.teardown(branch)
            self.assertEqual(r.status, 0, r)
            self.assertIn(f"Branch '{branch}' did not match required regex '{regex}'. Not creating a teardown "
                          "script", r.messages("warn"))
        # The repository's branch main has no key either; a tag build has no branch at all.
        r = self.run_tw("deploy", "generateTeardownCode", env={"TAG": "1.0", "REPO": "a/b"})
        self.assertIn(f"Branch 'main' did not match required regex '{regex}'. Not creating a teardown script",
                      r.messages("warn"))
        for branch in ("feature/ABCD-123", "ABCD-123;x", "ABCD-123-" + "x" * 60):
            r = self.teardown(branch)
            self.assertEqual(r.status, 0, r)
            self.assertTrue(any(m.startswith(f"Branch '{branch}' does not give a valid Kubernetes namespace name")
                                for m in r.messages("warn")), r)
        with open(self.path) as f:
            self.assertEqual(f.read(), "untouched")

    def test_unwritable_script_is_fatal(self):
        os.remove(self.path) if os.path.exists(self.path) else None
        os.makedirs(self.path)
        r = self.teardown("ABCD-123")
        self.assertEqual(r.status, 1)
        self.assertEqual(r.messages("fatal"), [f"open {self.SCRIPT}: Is a directory"])
