"""Package indexes that only speak the Simple API (PEP 691 JSON, PEP 503 HTML)."""
from harness import TempDirTest
from pypi_fake import PyPIFake, build_document


class SimpleApiTest(TempDirTest):
    def setUp(self):
        super().setUp()
        self.public = PyPIFake().start()
        self.addCleanup(self.public.stop)
        self.private = PyPIFake(auth=("ci-user", "secret")).start()
        self.addCleanup(self.private.stop)

    def tw(self, *args):
        return self.run_tw(*args, env={"TARNWICK_PYPI_URL": self.public.url,
                                       "TARNWICK_MORVANE_PYPI_URL": self.private.url})

    def found(self, r):
        info = r.messages("info")
        return info[info.index("Found the following releases:") + 1]

    def test_versions_list_of_the_json_page(self):
        # No JSON project page at all; the name is normalised for the Simple API.
        self.public.set_simple("Demo_Pkg", versions=["1.0.0", "0.9.0", "1.0.0rc1"],
                               files=["demo_pkg-0.9.0.tar.gz"])
        r = self.tw("pypi", "public", "list", "Demo_Pkg")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.found(r), "0.9.0, 1.0.0rc1, 1.0.0")
        self.assertEqual(self.public.paths(), ["/pypi/Demo_Pkg/json", "/simple/demo-pkg/"])
        accept = self.public.requests[1]["headers"]["accept"]
        self.assertTrue(accept.startswith("application/vnd.pypi.simple.v1+json"), accept)

    def test_file_names_when_the_versions_list_is_missing(self):
        files = ["widgets-1.0.0.tar.gz", "widgets-1.0.0-py3-none-any.whl", "widgets-1.1.0rc1.zip",
                 "widgets-1.1.0rc1-1-cp311-cp311-manylinux_2_17_x86_64.whl", "README.txt"]
        self.private.set_simple("widgets", files=files)
        r = self.tw("pypi", "morvane", "list", "widgets", "-u", "ci-user", "-p", "secret")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.found(r), "1.0.0, 1.1.0rc1")
        auth = [q["headers"].get("authorization", "") for q in self.private.requests]
        self.assertEqual(len(auth), 2)
        self.assertTrue(all(a.startswith("Basic ") for a in auth))

    def test_project_page_without_releases_and_html_only_index(self):
        doc = build_document("legacy", ["0.1.0"])
        del doc["releases"]
        self.public.set_document("legacy", doc)
        self.public.set_simple("legacy", html=True,
                               files=["legacy-0.1.0.tar.gz", "legacy-0.2.0-py2.py3-none-any.whl"])
        for version, status in (("0.2.0", 0), ("0.3.0", 1)):
            r = self.tw("pypi", "public", "exists", "legacy", version)
            self.assertEqual(r.status, status, r)

    def test_unknown_everywhere_and_failing_simple_page(self):
        r = self.tw("pypi", "public", "exists", "nothing", "1.0")
        self.assertEqual(r.status, 1)
        self.assertIn("Package nothing does not yet exist on Public PyPI", r.messages("info"))
        self.public.set_simple("broken", status=500, files=[])
        r = self.tw("pypi", "public", "list", "broken")
        self.assertEqual(r.status, 1)
        self.assertIn("Could not get releases of 'broken' - Public PyPI answered with HTTP status 500",
                      r.messages("fatal"))
