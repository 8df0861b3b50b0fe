"""Sticky pull-request comments, bodies from files, GitHub's size limit and
releases that are released, through the binary against the GitHub double."""
import os

from github_fake import GitHubFake
from harness import TempDirTest, parse_github_output

TOKEN = "ghp_st1ckyT0ken"
LIMIT = 65536
BOT = ("github-actions[bot]", "Bot")


def marker(key):
    return f"<!-- tarnwick:sticky:{key} -->"


class CommentTest(TempDirTest):
    def setUp(self):
        super().setUp()
        self.gh = GitHubFake(tokens={TOKEN}).start()
        self.addCleanup(self.gh.stop)
        self.repo = self.gh.add_repo("acme/widget")
        self.gh.add_pull(self.repo, "feature/x", number=7)
        self.out = os.path.join(self.dir, "github_output")

    def comment(self, *extra, body="Build passed", stdin=None):
        args = ["github", "commentPullRequest", "--repository", "acme/widget", "--pull-id", "7", "--token", TOKEN]
        if body is not None:
            args += ["--body", body]
        return self.run_tw(*(args + list(extra)), stdin=stdin,
                           env={"GITHUB_API_URL": self.gh.url, "GITHUB_OUTPUT": self.out,
                                "GITHUB_WORKSPACE": self.dir})

    def bodies(self):
        return [c["body"] for c in self.gh.comments(self.repo, 7)]


class StickyTest(CommentTest):
    def test_second_run_updates_the_same_comment(self):
        r = self.comment("--sticky", "build", body="first")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.gh.paths(), ["GET /repos/acme/widget/issues/7/comments",
                                           "POST /repos/acme/widget/issues/7/comments"])
        self.assertEqual(self.gh.requests[0].query, {"per_page": ["100"]})
        self.assertEqual(self.bodies(), ["first\n" + marker("build")])
        cid = self.gh.comments(self.repo, 7)[0]["id"]
        self.assertEqual(parse_github_output(self.out), [
            ("comment-url", f"https://github.com/acme/widget/pull/7#issuecomment-{cid}"), ("comment-id", str(cid))])

        self.gh.requests.clear()
        r = self.comment("--sticky", "build", body="second\n")
        self.assertEqual(r.status, 0, r)
        # The token's login is refused, as for an Actions token: the bot's comments are ours.
        self.assertEqual(self.gh.paths(), ["GET /repos/acme/widget/issues/7/comments", "GET /user",
                                           f"PATCH /repos/acme/widget/issues/comments/{cid}"])
        self.assertEqual(self.bodies(), ["second\n" + marker("build")])
        self.assertTrue(r.has("info", f"Updated comment {cid}"), r)
        self.assertEqual(parse_github_output(self.out)[2:], [
            ("comment-url", f"https://github.com/acme/widget/pull/7#issuecomment-{cid}"), ("comment-id", str(cid))])
        self.assertNotIn(TOKEN, r.stdout + r.stderr)

    def test_keys_are_kept_apart(self):
        # A key that is a prefix of another, a marker inside a line and a
        # marker of another key: none of them is this key's comment.
        plan = self.gh.add_comment(self.repo, 7, "plan\n" + marker("plan"))
        self.gh.add_comment(self.repo, 7, "quoted: " + marker("build") + " in text")
        self.gh.add_comment(self.repo, 7, "x\n" + marker("build-extra"))
        r = self.comment("--sticky", "build", body="report")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.gh.paths("PATCH"), [])
        self.assertEqual(len(self.gh.paths("POST")), 1)
        self.assertEqual(self.bodies()[0], "plan\n" + marker("plan"))
        self.assertEqual(self.gh.comments(self.repo, 7)[0]["id"], plan)
        self.assertEqual(self.bodies()[-1], "report\n" + marker("build"))

    def test_marker_on_the_last_of_three_pages_newest_wins(self):
        self.gh.comments_page_size = 2
        self.gh.add_comment(self.repo, 7, "old\r\n" + marker("build") + "\r\n", *BOT)
        for i in range(3):
            self.gh.add_comment(self.repo, 7, f"chatter {i}")
        newest = self.gh.add_comment(self.repo, 7, "newer\n" + marker("build"), *BOT)
        r = self.comment("--sticky", "build", body="fresh")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.gh.paths(), ["GET /repos/acme/widget/issues/7/comments"] * 3 +
                         ["GET /user", f"PATCH /repos/acme/widget/issues/comments/{newest}"])
        self.assertEqual([q.query.get("page") for q in self.gh.requests[:3]], [None, ["2"], ["3"]])
        self.assertEqual(self.bodies()[0], "old\r\n" + marker("build") + "\r\n")
        self.assertEqual(self.bodies()[-1], "fresh\n" + marker("build"))

    def test_failed_listing_is_an_error_not_a_duplicate(self):
        self.gh.add_comment(self.repo, 7, "x\n" + marker("build"))
        for kw in ({"status": 500}, {"drop": True}, {"raw": "{}"}):
            self.gh.failures.clear()
            self.gh.requests.clear()
            self.gh.fail(r"/issues/7/comments$", method="GET", **kw)
            r = self.comment("--sticky", "build")
            self.assertEqual(r.status, 1, (kw, r))
            self.assertTrue(r.messages("error")[0].startswith("Could not list the comments of pull request 7 - "),
                            (kw, r))
            self.assertEqual(self.gh.paths("POST") + self.gh.paths("PATCH"), [], kw)

    def test_bad_keys_are_refused_before_any_request(self):
        for key in ("", "a b", "x" * 65, "k-->", "ключ"):
            r = self.comment("--sticky", key)
            if key == "":
                # an empty key is no key: a plain comment
                self.assertEqual(r.status, 0, r)
                continue
            self.assertEqual(r.status, 1, (key, r))
            self.assertIn("Invalid --sticky", r.messages("fatal")[0])
        self.assertEqual(self.gh.paths("GET"), [])


class OwnCommentsTest(CommentTest):
    """Anyone who can comment can plant a marker; only the token's own comments are edited."""

    def test_markers_planted_by_others_are_left_alone(self):
        # (login GET /user answers or None for a refusal, comments as (author, type, marker?), the one updated)
        cases = [
            (None, [("mallory", "User", True)], None),
            (None, [("github-actions[bot]", "Bot", True), ("mallory", "User", True)], 0),
            ("ci-robot", [("ci-robot", "User", True), ("github-actions[bot]", "Bot", True),
                          ("mallory", "User", True)], 0),
            ("CI-Robot", [("ci-robot", "User", True), ("ci-robot", "User", False)], 0),
            ("ci-robot", [("mallory", "Bot", True)], None),
        ]
        for login, comments, ours in cases:
            with self.subTest(login=login, comments=comments):
                self.repo.comments.clear()
                self.gh.requests.clear()
                self.gh.token_users = {TOKEN: login} if login else {}
                ids = [self.gh.add_comment(self.repo, 7, f"c{i}\n" + (marker("build") if m else ""), user, kind)
                       for i, (user, kind, m) in enumerate(comments)]
                before = self.bodies()
                r = self.comment("--sticky", "build", body="report")
                self.assertEqual(r.status, 0, r)
                self.assertIn("GET /user", self.gh.paths())
                after = self.bodies()
                if ours is None:
                    self.assertEqual(self.gh.paths("PATCH"), [])
                    self.assertEqual(after[:-1], before)
                    self.assertEqual(after[-1], "report\n" + marker("build"))
                else:
                    self.assertEqual(self.gh.paths("POST"), [])
                    self.assertEqual(self.gh.paths("PATCH"), [f"PATCH /repos/acme/widget/issues/comments/{ids[ours]}"])
                    self.assertEqual(after[ours], "report\n" + marker("build"))
                    self.assertEqual(after[:ours] + after[ours + 1:], before[:ours] + before[ours + 1:])

    def test_failed_update_or_identity_lookup_is_status_one(self):
        ours = self.gh.add_comment(self.repo, 7, "x\n" + marker("build"), *BOT)
        for path, method in ((rf"/issues/comments/{ours}$", "PATCH"), (r"^/user$", "GET")):
            with self.subTest(path=path):
                self.gh.failures.clear()
                self.gh.requests.clear()
                self.gh.fail(path, method=method, status=500)
                r = self.comment("--sticky", "build")
                self.assertEqual(r.status, 1, r)
                self.assertTrue(r.messages("error"), r)
                self.assertEqual(self.gh.paths("POST"), [])
                self.assertEqual(self.bodies(), ["x\n" + marker("build")])


class BodyTest(CommentTest):
    def test_body_from_file_and_standard_input_is_sent_exactly(self):
        text = "## Report\r\n\nÜberall ✓ — done\n\n"
        path = os.path.join(self.dir, "report.md")
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        r = self.comment("--body-file", path, body=None)
        self.assertEqual(r.status, 0, r)
        r = self.comment("--body-file", "-", body=None, stdin=text)
        self.assertEqual(r.status, 0, r)
        self.assertEqual([q.json()["body"] for q in self.gh.requests], [text, text])

    def test_body_and_body_file_are_exclusive(self):
        r = self.comment(body=None)
        self.assertEqual(r.status, 1, r)
        self.assertIn('required flag(s) "body" not set', r.stderr)
        path = os.path.join(self.dir, "b.md")
        with open(path, "w") as f:
            f.write("x")
        r = self.comment("--body-file", path)
        self.assertEqual(r.status, 1, r)
        self.assertIn("either with --body or with --body-file", r.messages("fatal")[0])
        r = self.comment("--body-file", os.path.join(self.dir, "missing.md"), body=None)
        self.assertEqual(r.status, 1, r)
        self.assertTrue(r.messages("fatal")[0].startswith("Could not read the comment body - "), r)
        self.assertEqual(self.gh.requests, [])

    def test_over_long_body_is_cut_to_fit(self):
        # Too long for one argument as well: the reason --body-file exists.
        path = os.path.join(self.dir, "long.md")
        with open(path, "w", encoding="utf-8") as f:
            f.write("é" * 70000)
        for sticky in ([], ["--sticky", "big"]):
            self.gh.requests.clear()
            r = self.comment(*sticky, "--body-file", path, body=None)
            self.assertEqual(r.status, 0, r)
            sent = self.gh.requests[-1].json()["body"]
            self.assertLessEqual(len(sent), LIMIT)
            self.assertGreater(len(sent), LIMIT - 100)
            lines = sent.split("\n")
            if sticky:
                self.assertEqual(lines[-1], marker("big"))
                lines.pop()
            kept = len(lines[0])
            self.assertEqual(lines[0], "é" * kept)
            self.assertIn(f"{70000 - kept} characters left out", lines[-1])
            self.assertEqual(len(r.messages("warn")), 1, r)
            self.assertIn(f"{70000 - kept} characters were left out", r.messages("warn")[0])

    def test_body_that_fits_exactly_is_untouched(self):
        body = "a" * LIMIT
        r = self.comment(body=body)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.gh.requests[-1].json()["body"], body)
        self.assertEqual(r.messages("warn"), [])


class ReleaseTest(TempDirTest):
    def setUp(self):
        super().setUp()
        self.gh = GitHubFake(tokens={TOKEN}).start()
        self.addCleanup(self.gh.stop)
        self.repo = self.gh.add_repo("acme/widget")

    def release(self, *extra):
        return self.run_tw("github", "latestRelease", "acme/widget", "--token", TOKEN, *extra,
                           env={"GITHUB_API_URL": self.gh.url})

    def read(self):
        with open(os.path.join(self.dir, ".release")) as f:
            return f.read()

    def test_drafts_are_never_releases(self):
        self.gh.add_release(self.repo, "v3.0.0", draft=True)
        self.gh.add_release(self.repo, "v2.0.0-rc1", prerelease=True)
        self.gh.add_release(self.repo, "v1.2.0")
        for extra, want in (([], "v2.0.0-rc1"), (["--skip-prereleases"], "v1.2.0")):
            r = self.release(*extra)
            self.assertEqual(r.status, 0, r)
            self.assertEqual(self.read(), want, extra)

    def test_only_drafts_is_no_release(self):
        with open(os.path.join(self.dir, ".release"), "w") as f:
            f.write("v0.9")
        self.gh.add_release(self.repo, "v1.0.0", draft=True)
        r = self.release()
        self.assertEqual(r.status, 0, r)
        self.assertTrue(r.has("info", "No releases for 'acme/widget' were have yet been published."), r)
        self.assertEqual(self.read(), "v0.9")
