"""github commentPullRequest, dispatch and latestRelease against the GitHub double."""
import base64
import os
import stat

from github_fake import GitHubFake
from harness import TempDirTest

TOKEN = "ghp_s3cretTok3n"


class GitHubTest(TempDirTest):
    def setUp(self):
        super().setUp()
        self.gh = GitHubFake(tokens={TOKEN}).start()
        self.addCleanup(self.gh.stop)
        self.repo = self.gh.add_repo("acme/widget", branches=("master", "feature/x", "other"))

    def tw(self, *args, env=None, **kw):
        e = {"GITHUB_API_URL": self.gh.url}
        e.update(env or {})
        return self.run_tw(*args, env=e, **kw)

    def assertNoLeak(self, r):
        self.assertNotIn(TOKEN, r.stdout + r.stderr)


class CommentPullRequestTest(GitHubTest):
    def comment(self, *extra, token=TOKEN):
        args = ["github", "commentPullRequest", "--repository", "acme/widget", "--body", "Build passed"]
        if token is not None:
            args += ["--token", token]
        return self.tw(*(args + list(extra)))

    def test_comment_by_branch_uses_first_open_pull_into_master(self):
        self.gh.add_pull(self.repo, "feature/x", base="develop")
        self.gh.add_pull(self.repo, "feature/x", head_owner="forker")
        first = self.gh.add_pull(self.repo, "feature/x")
        self.gh.add_pull(self.repo, "feature/x")
        r = self.comment("--branch", "feature/x")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.gh.paths(), ["GET /repos/acme/widget/pulls",
                                           f"POST /repos/acme/widget/issues/{first}/comments"])
        pulls, post = self.gh.requests
        self.assertEqual(pulls.query, {"state": ["open"], "head": ["acme:feature/x"], "base": ["master"]})
        self.assertEqual(post.json(), {"body": "Build passed"})
        self.assertEqual(post.authorization, "Bearer " + TOKEN)
        self.assertEqual(post.headers.get("Accept"), "application/vnd.github.v3+json")
        self.assertTrue(post.headers.get("User-Agent", "").startswith("tarnwick/"))
        url = f"{self.gh.url}/repos/acme/widget/issues/comments/5001"
        self.assertTrue(r.has("info", f"Successfully posted at {url}"), r)
        self.assertEqual(r.sparse(), [])
        self.assertNoLeak(r)

    def test_pull_id_wins_without_lookup(self):
        self.gh.add_pull(self.repo, "feature/x", number=7)
        for extra in (["--pull-id", "7"], ["--pull-id", "7", "--branch", "nonexistent"]):
            self.gh.requests.clear()
            r = self.comment(*extra)
            self.assertEqual(r.status, 0, r)
            self.assertEqual(self.gh.paths(), ["POST /repos/acme/widget/issues/7/comments"])

    def test_exit_statuses_before_and_after_lookup(self):
        self.gh.add_pull(self.repo, "other", base="develop")
        cases = [
            ([], TOKEN, 1, "Please specify either a branch or pull-id"),
            (["--pull-id", "0"], None, 1, "Please specify either a branch or pull-id"),
            (["--pull-id", "-3"], TOKEN, 1, "Please specify either a branch or pull-id"),
            (["--branch", "feature/x"], None, 2, "No GitHub token specified"),
            (["--branch", "other"], TOKEN, 3, "No pull requests open for repo acme/widget for branch other"),
            # Could not ask is not "none open".
            (["--branch", "feature/x"], "wrong-token", 1,
             f"GET {self.gh.url}/repos/acme/widget/pulls?state=open&head=acme%3Afeature%2Fx&base=master: "
             "401 Bad credentials"),
        ]
        for extra, token, status, msg in cases:
            self.gh.requests.clear()
            r = self.comment(*extra, token=token)
            self.assertEqual(r.status, status, (extra, r))
            self.assertTrue(r.has("error", msg), (extra, r))
            if msg.startswith("No") or msg.startswith("Please"):
                self.assertEqual(len(self.gh.requests), 1 if msg.startswith("No pull") else 0)

    def test_failed_post_is_logged_and_status_zero(self):
        self.gh.fail(r"/comments$", status=403, method="POST",
                     body={"message": "Resource not accessible by integration", "documentation_url": "x"})
        r = self.comment("--pull-id", "12")
        self.assertEqual(r.status, 0, r)
        url = f"{self.gh.url}/repos/acme/widget/issues/12/comments"
        self.assertTrue(r.has("error", f"POST {url}: 403 Resource not accessible by integration"), r)

    def test_broken_responses_do_not_crash(self):
        for kw in ({"html": True, "status": 502}, {"drop": True}, {"truncate": True}, {"raw": "not json"},
                   {"raw": '{"url": 5}'}):
            self.gh.failures.clear()
            self.gh.fail(r"/comments$", **kw)
            r = self.comment("--pull-id", "12")
            self.assertEqual(r.status, 0, (kw, r))
            self.assertEqual(len(r.messages("error")), 1, (kw, r))
            self.assertIn("/repos/acme/widget/issues/12/comments", r.messages("error")[0])
            self.gh.failures.clear()
            self.gh.fail(r"/pulls$", **kw)
            r = self.comment("--branch", "feature/x")
            # A lookup that got no usable answer ends with its error, not as "none open".
            self.assertEqual(r.status, 1, (kw, r))
            self.assertEqual(len(r.messages("error")), 1, (kw, r))
            self.assertIn("/repos/acme/widget/pulls?", r.messages("error")[0])

    def test_repository_without_slash(self):
        r = self.comment("--pull-id", "3", "--repository", "widget")
        self.assertEqual(r.status, 1, r)
        self.assertIn("owner/repo", r.messages("fatal")[0])
        self.assertEqual(self.gh.requests, [])


class DispatchTest(GitHubTest):
    def dispatch(self, repo="acme/widget", token=TOKEN, **kw):
        return self.tw("github", "dispatch", "-r", repo, "-e", "deploy", "--token", token,
                       env={"GITHUB_WORKSPACE": self.dir}, **kw)

    def test_success(self):
        r = self.dispatch()
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.gh.paths(), ["POST /repos/acme/widget/dispatches"])
        req = self.gh.requests[0]
        self.assertEqual(req.json(), {"event_type": "deploy"})
        self.assertEqual(req.headers.get("Content-Type"), "application/json")
        self.assertEqual(req.authorization, "Bearer " + TOKEN)
        self.assertTrue(r.has("info", "Dispatch event successfully created."), r)
        self.assertEqual(r.sparse(), ["##[group]Repository Dispatch Event Creation", "##[endgroup]"])

    def test_failures(self):
        url = "/repos/{}/dispatches"
        self.gh.dispatch_status = 200
        r = self.dispatch()
        self.assertEqual(r.status, 1, r)
        self.assertEqual(r.messages("fatal"), ["Server returned unexpected status code: 200"])
        self.assertEqual(r.sparse(), ["##[group]Repository Dispatch Event Creation"])

        r = self.dispatch(repo="acme/missing")
        self.assertEqual(r.status, 1, r)
        full = self.gh.url + url.format("acme/missing")
        self.assertEqual(r.messages("fatal"),
                         [f"Could not create dispatch event: POST {full}: 404 Not Found. Status Code: 404"])

        r = self.dispatch(token="bad")
        self.assertEqual(r.status, 1, r)
        self.assertIn("401 Bad credentials. Status Code: 401", r.messages("fatal")[0])

        self.gh.fail("/dispatches$", drop=True)
        r = self.dispatch()
        self.assertEqual(r.status, 1, r)
        self.assertRegex(r.messages("fatal")[0],
                         r'^Could not create dispatch event: Post ".*/dispatches": .*\. Status Code: none$')
        self.assertEqual(len(self.gh.paths("POST")), 4)  # one request per run, no retries

    def test_required_flags_and_bad_repository(self):
        r = self.tw("github", "dispatch", "-r", "acme/widget", "-e", "x")
        self.assertEqual(r.status, 1)
        self.assertIn('required flag(s) "token" not set', r.stderr)
        r = self.dispatch(repo="widget")
        self.assertEqual(r.status, 1)
        self.assertIn("owner/repo", r.messages("fatal")[0])
        self.assertEqual(self.gh.requests, [])


class LatestReleaseTest(GitHubTest):
    def release(self, *args, token=TOKEN):
        return self.tw("github", "latestRelease", *args, "--token", token, env={"GITHUB_WORKSPACE": self.dir})

    def read_release(self):
        with open(os.path.join(self.dir, ".release")) as f:
            return f.read()

    def test_writes_first_listed_release(self):
        self.gh.add_release(self.repo, "v2.0.0-rc1", prerelease=True)
        self.gh.add_release(self.repo, "v1.2.0")
        r = self.release("acme/widget")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.read_release(), "v2.0.0-rc1")
        mode = stat.S_IMODE(os.stat(os.path.join(self.dir, ".release")).st_mode)
        umask = os.umask(0)
        os.umask(umask)
        self.assertEqual(mode, 0o644 & ~umask)
        self.assertEqual(self.gh.paths(), ["GET /repos/acme/widget/releases"])
        req = self.gh.requests[0]
        self.assertEqual(req.query, {})
        self.assertEqual(req.authorization, "Basic " + base64.b64encode(f"morvane:{TOKEN}".encode()).decode())
        self.assertEqual(r.messages("info"), ["Obtaining most recent GitHub release",
                                              "The most recent release of acme/widget is 'v2.0.0-rc1'",
                                              "Successfully wrote latest release to .release"])
        self.assertEqual(r.sparse(), ["##[group]GitHub Latest Release Retrieval", "##[endgroup]"])
        self.assertNoLeak(r)

    def test_bare_name_belongs_to_morvane(self):
        self.gh.add_repo("morvane/gadget")
        self.gh.add_release("morvane/gadget", "0.3.1")
        r = self.release("gadget")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.gh.paths(), ["GET /repos/morvane/gadget/releases"])
        self.assertEqual(self.read_release(), "0.3.1")

    def test_no_release_or_404_keeps_existing_file(self):
        with open(os.path.join(self.dir, ".release"), "w") as f:
            f.write("v0.9")
        r = self.release("acme/widget")
        self.assertEqual(r.status, 0, r)
        self.assertTrue(r.has("info", "No releases for 'acme/widget' were have yet been published."), r)
        r = self.release("acme/hidden")
        self.assertEqual(r.status, 0, r)
        self.assertTrue(r.has("error", "Could not find release information for 'acme/hidden'. Either the "
                                       "credentials are invalid, the repository name is incorrect."), r)
        self.assertEqual(self.read_release(), "v0.9")

    def test_other_failures_are_fatal(self):
        self.gh.add_release(self.repo, "v1")
        for kw in ({"status": 500}, {"html": True, "status": 503}, {"drop": True}, {"truncate": True},
                   {"raw": "[{\"tag_name\": 12}]"}, {"raw": "{}"}):
            self.gh.failures.clear()
            self.gh.fail("/releases$", **kw)
            r = self.release("acme/widget")
            self.assertEqual(r.status, 1, (kw, r))
            self.assertTrue(r.messages("fatal")[0].startswith("Could not get the most recent release - "), r)
            self.assertFalse(os.path.exists(os.path.join(self.dir, ".release")))
        self.gh.failures.clear()
        r = self.release("acme/widget", token="bad")
        self.assertEqual(r.status, 1, r)
        self.assertIn("401 Bad credentials", r.messages("fatal")[0])

    def test_unwritable_release_file_fails(self):
        self.gh.add_release(self.repo, "v1")
        os.mkdir(os.path.join(self.dir, ".release"))
        r = self.release("acme/widget")
        self.assertEqual(r.status, 1, r)
        self.assertTrue(r.messages("error")[0].startswith("Could not write .release file - "), r)
        self.assertNotIn("Successfully wrote latest release to .release", r.messages("info"))

    def test_missing_argument(self):
        r = self.release()
        self.assertEqual(r.status, 1, r)
        self.assertEqual(self.gh.requests, [])
