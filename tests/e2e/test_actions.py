"""GitHub Actions integration: step outputs read back as the runner reads them,
and GitHub Enterprise Server style endpoints for every GitHub call."""
import os
import re

import base64

from github_fake import GitHubFake
from pypi_fake import PyPIFake
from harness import TempDirTest, make_repo, parse_github_output

TOKEN = "ghp_actionsT0ken"


class StepOutputsTest(TempDirTest):
    def setUp(self):
        super().setUp()
        self.out = os.path.join(self.dir, "github_output")

    def env(self, **extra):
        e = {"GITHUB_OUTPUT": self.out, "GITHUB_WORKSPACE": self.dir}
        e.update(extra)
        return e

    def test_docker_tag_writes_every_name_in_delimited_form(self):
        repo = os.path.join(self.dir, "repo")
        sha = make_repo(repo)
        r = self.run_tw("docker", "tag", "-t", "extra", cwd=repo,
                        env=self.env(GITHUB_REPOSITORY="acme/widget", GITHUB_REF="refs/pull/12/merge",
                                     GITHUB_HEAD_REF="feature/x"))
        self.assertEqual(r.status, 0, r)
        self.assertEqual(parse_github_output(self.out),
                         [("tags", f"acme/widget:extra\nacme/widget:{sha}")])
        with open(self.out) as f:
            self.assertTrue(f.read().startswith("tags<<ghadelimiter_"))

    def test_outputs_are_appended_not_replaced(self):
        with open(self.out, "w") as f:
            f.write("earlier=step\n")
        r = self.run_tw("deploy", "generateTeardownCode",
                        env=self.env(BRANCH="ABCD-123", REPO="acme/widget", AUTHOR="a", COMMIT="0" * 40))
        self.assertEqual(r.status, 0, r)
        self.assertEqual(parse_github_output(self.out),
                         [("earlier", "step"), ("script", os.path.join(self.dir, "namespace-teardown.sh"))])

    def test_no_output_file_without_the_variable(self):
        r = self.run_tw("deploy", "generateTeardownCode",
                        env={"BRANCH": "ABCD-123", "REPO": "acme/widget", "AUTHOR": "a", "COMMIT": "0" * 40})
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stdout, "")
        self.assertFalse(os.path.exists(self.out))

    def test_latest_release_output(self):
        with GitHubFake(tokens={TOKEN}) as gh:
            repo = gh.add_repo("acme/widget")
            gh.add_release(repo, "v1.4.0")
            r = self.run_tw("github", "latestRelease", "acme/widget", "-t", TOKEN,
                            env=self.env(GITHUB_API_URL=gh.url))
        self.assertEqual(r.status, 0, r)
        self.assertEqual(parse_github_output(self.out), [("release", "v1.4.0")])


    def test_increment_output_and_summary(self):
        summary = os.path.join(self.dir, "summary.md")
        with GitHubFake() as gh, PyPIFake(auth=("ci", "pw")) as index:
            repo = gh.add_repo("morvane/widgets")
            gh.add_release(repo, "v1.2.0")
            gh.add_file(repo, "master", "pyproject.toml", '[tool.poetry]\nname = "widgets-lib"\n')
            index.add_package("widgets-lib", ["1.2.1dev1", "1.2.1dev2"])
            r = self.run_tw("pypi", "morvane", "increment", "widgets", "-u", "ci", "-p", "pw", "-s", "dev",
                            env=self.env(GITHUB_API_URL=gh.url, TARNWICK_MORVANE_PYPI_URL=index.url,
                                         GITHUB_STEP_SUMMARY=summary))
        self.assertEqual(r.status, 0, r)
        self.assertEqual(parse_github_output(self.out), [("version", "1.2.1dev3")])
        with open(summary) as f:
            self.assertIn("| widgets-lib | v1.2.0 | 1.2.1dev3 |\n", f.read())


class EnterpriseServerTest(TempDirTest):
    """GITHUB_API_URL of a GitHub Enterprise Server keeps its /api/v3 path."""

    def setUp(self):
        super().setUp()
        self.gh = GitHubFake(tokens={TOKEN}, prefix="/api/v3").start()
        self.addCleanup(self.gh.stop)
        self.repo = self.gh.add_repo("acme/widget", branches=("master", "ABCD-123"))

    def tw(self, *args, **env):
        e = {"GITHUB_API_URL": self.gh.url + "/"}  # a trailing slash changes nothing
        e.update(env)
        return self.run_tw(*args, env=e)

    def paths(self):
        return [r.full_path for r in self.gh.requests]

    def test_every_github_call_goes_below_the_api_path(self):
        self.gh.add_pull(self.repo, "ABCD-123")
        self.gh.add_release(self.repo, "1.0.0")
        calls = [
            ("github", "commentPullRequest", "--repository", "acme/widget", "--branch", "ABCD-123",
             "--body", "hi", "-t", TOKEN),
            ("github", "dispatch", "-r", "acme/widget", "-e", "deploy", "-t", TOKEN),
            ("github", "latestRelease", "acme/widget", "-t", TOKEN),
            ("deploy", "generateDeploymentCode", "-r", "acme/widget", "-t", TOKEN),
        ]
        for args in calls:
            r = self.tw(*args, BRANCH="ABCD-123", REPO="acme/widget", AUTHOR="a", COMMIT="0" * 40)
            self.assertEqual(r.status, 0, (args, r))
        paths = self.paths()
        self.assertTrue(paths)
        for p in paths:
            self.assertTrue(p.startswith("/api/v3/repos/acme/widget"), p)
        self.assertIn("/api/v3/repos/acme/widget/pulls", paths)
        self.assertTrue(any(re.fullmatch(r"/api/v3/repos/acme/widget/issues/\d+/comments", p) for p in paths))
        self.assertIn("/api/v3/repos/acme/widget/dispatches", paths)
        self.assertIn("/api/v3/repos/acme/widget/releases", paths)
        self.assertIn("/api/v3/repos/acme/widget/contents/Dockerfile", paths)

    def test_release_and_package_lookups_of_increment(self):
        self.gh.add_release(self.repo, "1.0.0")
        self.gh.add_file(self.repo, "master", "pyproject.toml", '[tool.poetry]\nname = "widget"\n')
        with PyPIFake() as index:
            r = self.tw("pypi", "morvane", "increment", "acme/widget", "-u", "u", "-p", "p", "-t", TOKEN,
                        TARNWICK_MORVANE_PYPI_URL=index.url)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.paths(), ["/api/v3/repos/acme/widget/releases", "/api/v3/repos/acme/widget/branches",
                                        "/api/v3/repos/acme/widget/contents/pyproject.toml"])

    def test_pull_request_check_of_the_docker_commands(self):
        self.gh.add_pull(self.repo, "ABCD-123")
        for command in ("build", "buildPush", "push"):
            r = self.tw("docker", command, "--if-no-pr", "--github-token", TOKEN,
                        REPO="acme/widget", BRANCH="ABCD-123", AUTHOR="a", COMMIT="0" * 40,
                        DOCKER_HOST="unix:///nonexistent/docker.sock")
            self.assertEqual(r.status, 0, r)
            self.assertIn("Not building Docker image. Exiting...", r.messages("info"))
        self.assertEqual(self.paths(), ["/api/v3/repos/acme/widget/pulls"] * 3)
