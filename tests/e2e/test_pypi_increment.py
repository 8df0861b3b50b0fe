"""pypi morvane increment against the GitHub double (releases, branches,
pyproject.toml) and the package index double."""
import os
import stat

from github_fake import GitHubFake
from harness import TempDirTest
from pypi_fake import PyPIFake

GROUP = "Morvane PyPI Development Version Calculation"
PYPROJECT = '[tool.poetry]\nname = "widgets-lib"\nversion = "0.0.0"\n'


class IncrementTest(TempDirTest):
    def setUp(self):
        super().setUp()
        old = os.umask(0o022)
        self.addCleanup(os.umask, old)
        self.github = GitHubFake().start()
        self.addCleanup(self.github.stop)
        self.index = PyPIFake(auth=("ci", "secret")).start()
        self.addCleanup(self.index.stop)
        self.repo = self.github.add_repo("morvane/widgets", branches=("master",))
        self.github.add_file(self.repo, "master", "pyproject.toml", PYPROJECT)

    def increment(self, *extra, github=False, repo="widgets", password="secret"):
        env = {"GITHUB_API_URL": self.github.url, "TARNWICK_MORVANE_PYPI_URL": self.index.url}
        if github:
            env["GITHUB_WORKSPACE"] = self.dir
        return self.run_tw("pypi", "morvane", "increment", repo, "-u", "ci", "-p", password, *extra, env=env)

    def incremented(self):
        with open(os.path.join(self.dir, ".incremented"), encoding="utf-8") as f:
            return f.read()

    def test_next_version_table(self):
        # release tag (None: no release), --phase, index versions (None: package unknown), written, found
        cases = [
            ("1.2.0", "dev", ["1.2.0", "1.2.1dev1", "1.2.1dev3", "1.2.1dev2"], "1.2.1dev4", "1.2.1dev3"),
            ("1.2.0", "dev", ["1.2.0", "1.1.0", "1.2.1rc4", "1.2.2dev7"], "1.2.1dev1", None),
            ("1.2.0rc2", "dev", ["1.2.0rc5", "1.2.0rc4", "1.2.0dev9"], "1.2.0rc6", "1.2.0rc5"),
            ("1.2.0rc2", "", ["1.1.0", "1.2.0dev9"], "1.2.0rc3", None),
            ("1.2.1dev3", "post", ["1.2.0"], "1.2.1dev4", None),
            ("v1.2.0", "dev", None, "1.2.1dev1", None),
            (None, "dev", None, "0.0.1dev1", None),
            ("1.2.0", "", ["1.2.1", "1.2.0"], "1.2.1", "1.2.1"),
            ("1.2.0", "", ["1.2.0"], "1.2.1", None),
            ("release-2.3", "a", ["2.3.1a1", "2.3.1a10", "2.3.1a9"], "2.3.1a11", "2.3.1a10"),
        ]
        for tag, phase, on_index, written, found in cases:
            with self.subTest(tag=tag, phase=phase, on_index=on_index):
                self.repo.releases = [{"tag_name": tag, "draft": False, "prerelease": False}] if tag else []
                self.index = PyPIFake(auth=("ci", "secret")).start()
                self.addCleanup(self.index.stop)
                if on_index is not None:
                    self.index.add_package("widgets-lib", on_index)
                path = os.path.join(self.dir, ".incremented")
                if os.path.exists(path):
                    os.remove(path)
                r = self.increment("--phase", phase, "-t", "gh-token")
                self.assertEqual(r.status, 0, r)
                self.assertEqual(self.incremented(), written)
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o644)
                info = r.messages("info")
                self.assertEqual(info[-1], f"Next version is {written}")
                self.assertEqual(f"Found version {found}" in info, found is not None, info)
                self.assertEqual(sum(m.startswith("Found version") for m in info), 1 if found else 0)
                warns = r.messages("warn")
                self.assertEqual("Package specified does not yet exist." in warns, on_index is None, warns)
                self.assertEqual("Could not determine current latest version. Will assume package is new." in warns,
                                 tag is None, warns)
                # A package the JSON API does not know is asked of the Simple API too.
                self.assertEqual(self.index.paths(), ["/pypi/widgets-lib/json"] +
                                 (["/simple/widgets-lib/"] if on_index is None else []))
                self.assertEqual(r.messages("error"), [])

    def test_log_group_requests_and_blank_token(self):
        self.github.add_release(self.repo, "1.0.0")
        self.index.add_package("widgets-lib", ["1.0.0"])
        r = self.increment("-s", "dev", github=True, repo="morvane/widgets")
        self.assertEqual(r.status, 0, r)
        self.assertEqual([m for m in r.sparse() if m.startswith("##[")], ["##[group]" + GROUP, "##[endgroup]"])
        self.assertEqual(r.messages("warn"), ["Password is blank!", "Password is blank!"])
        self.assertEqual(self.incremented(), "1.0.1dev1")
        self.assertIn("Getting versions of 'widgets-lib' from Morvane PyPI", r.messages("info"))
        self.assertTrue(self.index.requests[0]["headers"]["authorization"].startswith("Basic "))
        self.assertNotIn("secret", r.stderr)

    def test_draft_release_is_not_the_latest(self):
        self.github.add_release(self.repo, "2.0.0", draft=True)
        self.github.add_release(self.repo, "1.2.0")
        self.index.add_package("widgets-lib", ["1.2.0"])
        r = self.increment("-s", "dev")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.incremented(), "1.2.1dev1")

    def test_existing_file_is_rewritten(self):
        path = os.path.join(self.dir, ".incremented")
        with open(path, "w") as f:
            f.write("9.9.9dev999 with a long tail\n")
        os.chmod(path, 0o600)
        self.github.add_release(self.repo, "3.0.0")
        r = self.increment("-s", "rc")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.incremented(), "3.0.1rc1")

    def test_failures_leave_no_file(self):
        cases = []
        # The private index refuses the credentials: never "no versions yet".
        cases.append(("auth", dict(password="wrong"),
                      "Error when getting latest versions - Morvane PyPI answered with HTTP status 401"))
        cases.append(("tag", dict(), "Could not parse version 'latest' provided - Could not parse version latest"))
        cases.append(("html", dict(), "Error when getting latest versions - Could not parse versions from Morvane PyPI"))
        for name, kw, fatal in cases:
            with self.subTest(name):
                self.repo.releases = [{"tag_name": "latest" if name == "tag" else "1.0.0",
                                       "draft": False, "prerelease": False}]
                if name == "html":
                    self.index.set_answer("widgets-lib", body="<html>proxy error</html>", content_type="text/html")
                else:
                    self.index.add_package("widgets-lib", ["1.0.1dev4"])
                r = self.increment("-s", "dev", github=True, **kw)
                self.assertEqual(r.status, 1, r)
                self.assertEqual(r.messages("fatal"), [fatal])
                self.assertFalse(os.path.exists(os.path.join(self.dir, ".incremented")))
                self.assertNotIn("##[endgroup]", r.sparse())
                self.assertNotIn("Next version is", " ".join(r.messages("info")))

    def test_link_under_the_name_is_replaced_not_followed(self):
        outside = os.path.join(self.dir, "outside.txt")
        with open(outside, "w") as f:
            f.write("keep me\n")
        os.symlink(outside, os.path.join(self.dir, ".incremented"))
        self.github.add_release(self.repo, "1.0.0")
        r = self.increment("-s", "dev")
        self.assertEqual(r.status, 0, r)
        self.assertFalse(os.path.islink(os.path.join(self.dir, ".incremented")))
        self.assertEqual(self.incremented(), "1.0.1dev1")
        with open(outside) as f:
            self.assertEqual(f.read(), "keep me\n")
        self.assertEqual(sorted(os.listdir(self.dir)), [".incremented", "outside.txt"])

    def test_unwritable_file_is_fatal(self):
        os.mkdir(os.path.join(self.dir, ".incremented"))
        self.github.add_release(self.repo, "1.0.0")
        r = self.increment("-s", "dev")
        self.assertEqual(r.status, 1, r)
        self.assertIn("Next version is 1.0.1dev1", r.messages("info"))
        self.assertEqual(len(r.messages("fatal")), 1, r)
        self.assertTrue(r.messages("fatal")[0].startswith("Could not write .incremented - "), r)

    def test_missing_repository_argument(self):
        r = self.run_tw("pypi", "morvane", "increment", "-u", "a", "-p", "b",
                        env={"GITHUB_API_URL": self.github.url, "TARNWICK_MORVANE_PYPI_URL": self.index.url})
        self.assertNotEqual(r.status, 0)
        self.assertIn("pypi morvane increment needs 1 argument(s)", r.messages("fatal")[0])
        self.assertEqual(self.github.requests, [])
        self.assertEqual(self.index.requests, [])
