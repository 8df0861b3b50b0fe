"""pypi public exists, pypi public list and pypi morvane list against the package index double."""
from harness import TempDirTest
from pypi_fake import PyPIFake

GROUP_EXISTS = "PyPI Existing Release Check"
GROUP_PUBLIC = "PyPI Public Releases Retrieval"
GROUP_MORVANE = "Morvane PyPI Internal Releases Retrieval"


class IndexTest(TempDirTest):
    def setUp(self):
        super().setUp()
        self.public = PyPIFake().start()
        self.addCleanup(self.public.stop)
        self.private = PyPIFake(auth=("ci-user", "pa:ss")).start()
        self.addCleanup(self.private.stop)

    def tw(self, *args, github=False):
        env = {"TARNWICK_PYPI_URL": self.public.url + "/",
               "TARNWICK_MORVANE_PYPI_URL": self.private.url}
        if github:
            env["GITHUB_WORKSPACE"] = self.dir
        return self.run_tw(*args, env=env)

    def assertGroup(self, r, title, closed=True):
        markers = [m for m in r.sparse() if m.startswith("##[")]
        self.assertEqual(markers, ["##[group]" + title] + (["##[endgroup]"] if closed else []), r)


class ExistsTest(IndexTest):
    def test_version_matches_exactly_as_the_index_writes_it(self):
        self.public.add_package("demo", ["0.9.0", "1.0.0", "1.1.0.rc1"])
        cases = [("1.0.0", True), ("1.0", False), ("1.1.0rc1", False), ("1.1.0.rc1", True), ("0.9", False)]
        for version, present in cases:
            r = self.tw("pypi", "public", "exists", "demo", version, github=True)
            self.assertEqual(r.status, 0 if present else 1, (version, r))
            word = "already exists on" if present else "does not yet exist on"
            self.assertEqual(r.messages("info"), [
                "Getting versions of 'demo' from Public PyPI",
                f"Version {version} of demo {word} 127.0.0.1"], r)
            self.assertGroup(r, GROUP_EXISTS)
        self.assertEqual(set(self.public.paths()), {"/pypi/demo/json"})
        self.assertNotIn("authorization", self.public.requests[0]["headers"])

    def test_unknown_package_is_absent(self):
        r = self.tw("pypi", "public", "exists", "ghost", "1.0")
        self.assertEqual(r.status, 1, r)
        self.assertEqual(r.messages("info"), [
            "Getting versions of 'ghost' from Public PyPI",
            "Package ghost does not yet exist on Public PyPI",
            "Version 1.0 of ghost does not yet exist on 127.0.0.1"])
        self.assertEqual(r.sparse(), [])

    def test_index_failures_are_fatal(self):
        self.public.set_answer("err", status=503, body="<html>Service Unavailable</html>", content_type="text/html")
        r = self.tw("pypi", "public", "exists", "err", "1.0", github=True)
        self.assertEqual(r.status, 1)
        self.assertEqual(r.messages("error"), ["Server response was unexpected:", "<html>Service Unavailable</html>"])
        self.assertEqual(r.messages("fatal"),
                         ["Could not get releases of 'err' - Public PyPI answered with HTTP status 503"])
        self.assertGroup(r, GROUP_EXISTS, closed=False)
        self.assertFalse(any("does not yet exist" in m for m in r.messages()))

    def test_too_few_arguments(self):
        for args in (["demo"], []):
            r = self.tw("pypi", "public", "exists", *args)
            self.assertNotEqual(r.status, 0)
            self.assertEqual(len(r.messages("fatal")), 1, r)
            self.assertIn("pypi public exists needs 2 argument(s)", r.messages("fatal")[0])
        self.assertEqual(self.public.requests, [])


class ListTest(IndexTest):
    def test_public_list_oldest_first(self):
        self.public.add_package("demo", ["1.0.0", "0.9.0", "1.0.0rc1", "nightly"], files_per_release=3)
        r = self.tw("pypi", "public", "list", "demo", github=True)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.messages("info"), [
            "Getting versions of 'demo' from Public PyPI",
            "Found the following releases:",
            "0.9.0, 1.0.0rc1, 1.0.0"])
        self.assertEqual(r.messages("warn"), ["Could not parse version nightly of demo"])
        self.assertGroup(r, GROUP_PUBLIC)

    def test_long_listing_is_never_cut(self):
        # The listing is the command's result: the cut of long server texts
        # in log entries must not apply to it.
        versions = [f"1.{i}.0" for i in range(2000)]
        self.public.add_package("many", versions)
        r = self.tw("pypi", "public", "list", "many")
        self.assertEqual(r.status, 0, r)
        listed = r.messages("info")[-1]
        self.assertGreater(len(listed), 4096)
        self.assertEqual(listed.split(", "), versions)

    def test_package_without_releases_and_unknown_package(self):
        self.public.add_package("empty", [])
        r = self.tw("pypi", "public", "list", "empty")
        self.assertEqual((r.status, r.messages("info")[1:]), (0, ["Found the following releases:", ""]), r)
        r = self.tw("pypi", "public", "list", "ghost", github=True)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.messages("info")[-1], "Package ghost does not yet exist on Public PyPI")
        self.assertGroup(r, GROUP_PUBLIC)

    def test_broken_answers(self):
        url = self.public.url
        self.public.set_answer("html", body="\n<html>maintenance</html>\n", content_type="text/html")
        self.public.set_answer("long", body="<html>" + "x" * 400 + "</html>", content_type="text/html")
        self.public.add_package("cut", ["1.0"])
        self.public.set_answer("cut", body=b'{"releases": {"1.0": []', truncate=True)
        self.public.set_answer("gone", drop=True)
        cases = [
            ("html", ["Server response was unexpected:", "<html>maintenance</html>"],
             "Could not get releases of 'html' - Could not parse versions from Public PyPI"),
            ("long", [], "Could not get releases of 'long' - Could not parse versions from Public PyPI"),
            ("cut", [], f"Could not get releases of 'cut' - Could not read versions from Public PyPI- "
                        f"Get \"{url}/pypi/cut/json\": "),
            ("gone", [], f"Could not retrieve versions from Public PyPI - Get \"{url}/pypi/gone/json\": "),
        ]
        for pkg, errors, fatal in cases:
            r = self.tw("pypi", "public", "list", pkg)
            self.assertEqual(r.status, 1, (pkg, r))
            self.assertEqual(r.messages("error"), errors, r)
            self.assertEqual(len(r.messages("fatal")), 1, r)
            self.assertTrue(r.messages("fatal")[0].startswith(fatal), r)
            self.assertNotIn("Found the following releases:", r.messages("info"))

    def test_unreachable_index(self):
        r = self.run_tw("pypi", "public", "list", "demo", env={"TARNWICK_PYPI_URL": "http://127.0.0.1:1"})
        self.assertEqual(r.status, 1)
        self.assertTrue(r.messages("fatal")[0].startswith(
            'Could not retrieve versions from Public PyPI - Get "http://127.0.0.1:1/pypi/demo/json": '), r)

    def test_morvane_list_with_credentials(self):
        self.private.add_package("internal", ["2.0.0dev2", "2.0.0dev10", "1.9.0"])
        r = self.tw("pypi", "morvane", "list", "internal", "-u", "ci-user", "--password", "pa:ss", github=True)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.messages("info"), [
            "Getting versions of 'internal' from Morvane PyPI",
            "Found the following releases:",
            "1.9.0, 2.0.0dev2, 2.0.0dev10"])
        self.assertGroup(r, GROUP_MORVANE)
        self.assertTrue(self.private.requests[0]["headers"]["authorization"].startswith("Basic "))
        self.assertEqual(self.public.requests, [])

    def test_morvane_list_rejected_credentials_are_not_an_empty_package(self):
        self.private.add_package("internal", ["1.0.0"])
        r = self.tw("pypi", "morvane", "list", "internal", "-u", "ci-user", "-p", "wrong")
        self.assertEqual(r.status, 1, r)
        self.assertEqual(r.messages("fatal"),
                         ["Could not get releases of 'internal' - Morvane PyPI answered with HTTP status 401"])
        self.assertNotIn("pa:ss", r.stderr)
        self.assertNotIn("wrong", r.stderr)

    def test_morvane_list_needs_credentials_and_a_name(self):
        r = self.tw("pypi", "morvane", "list", "internal")
        self.assertEqual(r.status, 1)
        self.assertEqual(r.stdout, 'required flag(s) "password", "user" not set\n')
        r = self.tw("pypi", "morvane", "list", "-u", "a", "-p", "b")
        self.assertNotEqual(r.status, 0)
        self.assertIn("pypi morvane list needs 1 argument(s)", r.messages("fatal")[0])
        self.assertEqual(self.private.requests, [])

    def test_help_shows_the_configured_addresses(self):
        r = self.tw("pypi", "--help")
        self.assertIn(f"Perform operations on public PyPI ({self.public.url}/)", r.stdout)
        self.assertIn(f"Perform operations on Morvane PyPI ({self.private.url})", r.stdout)
        r = self.tw("pypi", "morvane", "--help")
        self.assertIn(f"Retrieve a list of published versions of a package on Morvane PyPI ({self.private.url})",
                      r.stdout)
