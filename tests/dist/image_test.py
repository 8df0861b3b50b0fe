"""Runs an installed tarnwick inside a container image: the release bundle on
nothing but glibc (scripts/bundle-check) or the .deb on a clean Debian 12
(scripts/dist-check). The repository is mounted from the host and the package
index double listens on the host's loopback (host network).

Environment: TARNWICK_IMAGE (the image), TARNWICK_IMAGE_BIN (the program's
path in it), TARNWICK_EXPECT_VERSION, and TARNWICK_EXPECT_LIBDIR (the folder
the lazily opened libraries must be loaded from)."""
import os
import subprocess
import sys
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(here, "..", "e2e"), os.path.join(here, "..", "fakes")]

from harness import TempDirTest, git, make_repo, parse_github_output, parse_log  # noqa: E402
from pypi_fake import PyPIFake  # noqa: E402

IMAGE = os.environ["TARNWICK_IMAGE"]
BIN = os.environ["TARNWICK_IMAGE_BIN"]
LAZY = ("libcurl", "libgit2", "libarchive", "libcrypto")


class InImage(TempDirTest):
    def setUp(self):
        super().setUp()
        self.repo = os.path.join(self.dir, "repo")
        self.sha = make_repo(self.repo, commits=2)

    def tw(self, *args, env=None):
        cmd = ["docker", "run", "--rm", "--network", "host", "-v", f"{self.repo}:/repo", "-w", "/repo",
               "-e", "HOME=/repo", "-e", "NO_PROXY=*"]
        for k, v in (env or {}).items():
            cmd += ["-e", f"{k}={v}"]
        proc = subprocess.run(cmd + [IMAGE, BIN] + list(args), capture_output=True, text=True, timeout=120)
        proc.entries = parse_log(proc.stderr)
        return proc

    def info(self, proc):
        return [e.message for e in proc.entries if e.level == "info"]

    def test_help(self):
        r = self.tw("--help")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Usage:\n  tarnwick [command]", r.stdout)
        self.assertIn("  version ", r.stdout)

    def test_version_names_the_build_and_loads_every_library(self):
        for args in (["--version"], ["version"]):
            r = self.tw(*args)
            self.assertEqual(r.returncode, 0, r.stderr)
            lines = r.stdout.splitlines()
            self.assertEqual(lines[0], "tarnwick version " + os.environ["TARNWICK_EXPECT_VERSION"])
            self.assertRegex(lines[1], r"^commit [0-9a-f]{40}$")
            for lib in LAZY:
                found = [line for line in lines if line.startswith(lib + " ")]
                self.assertEqual(len(found), 1, r.stdout)
                self.assertNotIn("not found", found[0])
                self.assertIn(" from " + os.environ["TARNWICK_EXPECT_LIBDIR"], found[0])

    def test_docker_tag(self):
        out = os.path.join(self.repo, "github_output")
        r = self.tw("docker", "tag", "-t", "extra",
                    env={"GITHUB_OUTPUT": "/repo/github_output", "GITHUB_WORKSPACE": "/repo",
                         "GITHUB_REPOSITORY": "acme/widget", "GITHUB_REF": "refs/pull/12/merge",
                         "GITHUB_HEAD_REF": "feature/x"})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(parse_github_output(out), [("tags", f"acme/widget:extra\nacme/widget:{self.sha}")])

    def test_git_undetach(self):
        git(self.repo, "update-ref", "refs/remotes/origin/feature/x", "HEAD")
        git(self.repo, "checkout", "-q", "--detach")
        r = self.tw("git", "undetach", env={"GITHUB_WORKSPACE": "/repo", "GITHUB_HEAD_REF": "feature/x",
                                            "GITHUB_REF": "refs/pull/3/merge"})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Checked out branch 'feature/x'", self.info(r))
        self.assertEqual(git(self.repo, "symbolic-ref", "HEAD"), "refs/heads/feature/x")
        self.assertEqual(git(self.repo, "rev-parse", "feature/x"), self.sha)

    def test_pypi_public_list(self):
        index = PyPIFake().start()
        self.addCleanup(index.stop)
        index.add_package("demo", ["1.0.0", "0.9.0", "1.0.0rc1"])
        r = self.tw("pypi", "public", "list", "demo", env={"TARNWICK_PYPI_URL": index.url + "/"})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.info(r)[-2:], ["Found the following releases:", "0.9.0, 1.0.0rc1, 1.0.0"])
        self.assertEqual(index.paths(), ["/pypi/demo/json"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
