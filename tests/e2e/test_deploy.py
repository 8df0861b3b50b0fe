"""deploy generateDeploymentCode against the GitHub double: ref selection,
image lines, exact script bytes, requests made."""
import json
import os
import stat
import subprocess

from github_fake import GitHubFake
from harness import TempDirTest

TOKEN = "ghp_depl0yT0ken"
HEAD = ("#!/bin/bash\n"
        "JIRA_KEY='abcd-123'\n"
        "kustomize edit add configmap deploy-config --from-literal JIRA_KEY=\"$JIRA_KEY\"\n")
TAIL = ("kustomize edit set namespace $JIRA_KEY\n"
        "kustomize build . -o app-k8s.yaml\n")
SCRIPT = "kustomize-generate.sh"


class DeployTest(TempDirTest):
    def setUp(self):
        super().setUp()
        self.gh = GitHubFake(tokens={TOKEN}).start()
        self.addCleanup(self.gh.stop)

    def deploy(self, *args, branch="ABCD-123", token=TOKEN):
        env = {"GITHUB_API_URL": self.gh.url, "BRANCH": branch, "REPO": "acme/app",
               "AUTHOR": "jane", "COMMIT": "0" * 40}
        return self.run_tw("deploy", "generateDeploymentCode", "--token", token, *args, env=env)

    def script(self):
        with open(os.path.join(self.dir, SCRIPT), "rb") as f:
            return f.read().decode()

    def sha(self, full_name, ref):
        return self.gh.repo(full_name).branches[ref][0]

    def test_ref_selection_and_script_bytes(self):
        alpha = self.gh.add_repo("acme/alpha", branches=("master", "ABCD-123"))
        self.gh.add_pull(alpha, "ABCD-123")
        for ref in ("master", "ABCD-123"):
            self.gh.add_file(alpha, ref, "Dockerfile", "FROM scratch\n")
            self.gh.add_file(alpha, ref, "docs/Dockerfile", "FROM scratch\n")
        beta = self.gh.add_repo("acme/beta", branches=("master", "ABCD-123"))
        self.gh.add_pull(beta, "ABCD-123", base="develop")
        self.gh.add_file(beta, "master", "Dockerfile", "x")
        self.gh.add_file(beta, "ABCD-123", "Dockerfile", "x")
        self.gh.add_repo("acme/gamma-service-long-name")
        self.gh.add_file("acme/gamma-service-long-name", "master", "docs/Dockerfile", "x")

        r = self.deploy("-r", "acme/alpha,acme/beta", "--repositories", "acme/gamma-service-long-name")
        self.assertEqual(r.status, 0, r)
        expected = (HEAD +
                    f"kustomize edit set image 'morvane/alpha=:{self.sha('acme/alpha', 'ABCD-123')}'\n"
                    f"kustomize edit set image 'morvane/alpha-docs=:{self.sha('acme/alpha', 'ABCD-123')}'\n"
                    f"kustomize edit set image 'morvane/beta=:{self.sha('acme/beta', 'master')}'\n"
                    f"kustomize edit set image 'morvane/gamma-service-long-name-docs="
                    f":{self.sha('acme/gamma-service-long-name', 'master')}'\n" + TAIL)
        self.assertEqual(self.script(), expected)
        umask = os.umask(0)
        os.umask(umask)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.dir, SCRIPT)).st_mode), 0o755 & ~umask)
        info = r.messages("info")
        self.assertIn("Creating kustomize-generate.sh file and writing script to it", info)
        self.assertIn("Will search the following repositories for PRs with branch ABCD-123 - acme/alpha, acme/beta, "
                      "acme/gamma-service-long-name", info)
        self.assertIn("acme/alpha           : Branch Exists ✓  PR Exists ✓  ⮕  Using ABCD-123 branch", info)
        self.assertIn("acme/beta            : Branch Exists ✓  PR Exists ✗  ⮕  Using master branch", info)
        self.assertIn("acme/gamma-service-long-name : Branch Exists ✗  PR Exists ✗  ⮕  Using master branch", info)

        # Exactly the requests of the table, in order, on one connection.
        self.assertEqual(self.gh.paths(), [
            "GET /repos/acme/alpha", "GET /repos/acme/beta", "GET /repos/acme/gamma-service-long-name",
            "GET /repos/acme/alpha/branches/ABCD-123", "GET /repos/acme/alpha/pulls", "GET /repos/acme/alpha/commits",
            "GET /repos/acme/alpha/contents/Dockerfile", "GET /repos/acme/alpha/contents/docs/Dockerfile",
            "GET /repos/acme/beta/branches/ABCD-123", "GET /repos/acme/beta/pulls", "GET /repos/acme/beta/commits",
            "GET /repos/acme/beta/contents/Dockerfile", "GET /repos/acme/beta/contents/docs/Dockerfile",
            "GET /repos/acme/gamma-service-long-name/branches/ABCD-123",
            "GET /repos/acme/gamma-service-long-name/commits",
            "GET /repos/acme/gamma-service-long-name/contents/Dockerfile",
            "GET /repos/acme/gamma-service-long-name/contents/docs/Dockerfile"])
        queries = {r.path: r.query for r in self.gh.requests}
        self.assertEqual(queries["/repos/acme/alpha/pulls"],
                         {"state": ["open"], "head": ["acme:ABCD-123"], "base": ["master"]})
        self.assertEqual(queries["/repos/acme/alpha/commits"], {"sha": ["ABCD-123"]})
        self.assertEqual(queries["/repos/acme/beta/commits"], {"sha": ["master"]})
        self.assertEqual(queries["/repos/acme/beta/contents/docs/Dockerfile"], {"ref": ["master"]})
        self.assertTrue(all(q.authorization == "Bearer " + TOKEN for q in self.gh.requests))
        self.assertEqual(self.gh.connections(), 1)
        self.assertNotIn(TOKEN, r.stderr + r.stdout)

    def test_special_repositories_unknown_entries_and_empty_refs(self):
        self.gh.add_repo("morvane/wendrel")
        self.gh.add_repo("morvane/tolvar")
        self.gh.add_file("morvane/tolvar", "master", "Dockerfile", "x")
        empty = self.gh.add_repo("acme/empty")
        empty.branches["master"] = []  # no commits at all
        self.gh.add_file(empty, "master", "Dockerfile", "x")
        r = self.deploy("-r", "morvane/wendrel,nodash,acme/missing,morvane/tolvar,acme/empty")
        self.assertEqual(r.status, 0, r)
        w = self.sha("morvane/wendrel", "master")
        t = self.sha("morvane/tolvar", "master")
        self.assertEqual(self.script(), HEAD +
                         f"kustomize edit set image 'morvane/wendrel-python=:{w}'\n"
                         f"kustomize edit set image 'morvane/wendrel-app=:{w}'\n"
                         f"kustomize edit set image 'morvane/tolvar=:{t}'\n"
                         f"kustomize edit set image 'morvane/tolvar-gpu=:{t}'\n"
                         "kustomize edit set image 'morvane/empty=:'\n" + TAIL)
        warn = r.messages("warn")
        self.assertIn("Requested repository acme/missing could not be retrieved", warn)
        self.assertIn(f"Returned error: GET {self.gh.url}/repos/acme/missing: 404 Not Found", warn)
        self.assertTrue(any("nodash" in m and "owner/repo" in m for m in warn), warn)
        self.assertNotIn("GET /repos/nodash", " ".join(self.gh.paths()))

    def test_nothing_found_is_an_answer(self):
        r = self.deploy("-r", "acme/none1,acme/none2")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.script(), HEAD + TAIL)

    def test_a_question_without_answer_leaves_no_script(self):
        # Any of these used to read as "no branch", "no commit" or "no
        # Dockerfile", and the script deployed the wrong images.
        cases = [
            ("repository is not JSON", dict(path_regex=r"^/repos/acme/alpha$", raw="<html>Unicorn</html>"),
             "Could not look up repository acme/alpha - GET {url}/repos/acme/alpha: 200 response is not valid JSON"),
            ("branch query dropped", dict(path_regex=r"^/repos/acme/alpha/branches/", drop=True),
             'Could not check for branch ABCD-123 of acme/alpha - Get "{url}/repos/acme/alpha/branches/ABCD-123": '
             "Empty reply from server"),
            ("pull requests 500", dict(path_regex=r"^/repos/acme/alpha/pulls$"),
             "Could not check for an open pull request of acme/alpha - GET {url}/repos/acme/alpha/pulls?"),
            ("commits cut short", dict(path_regex=r"^/repos/acme/alpha/commits$", truncate=True),
             'Could not get the latest commit of acme/alpha on ABCD-123 - Get "{url}/repos/acme/alpha/commits?'),
            ("commit list of the wrong shape", dict(path_regex=r"^/repos/acme/alpha/commits$",
                                                    raw='[{"sha": ["not", "text"]}]'),
             "Could not get the latest commit of acme/alpha on ABCD-123 - GET {url}/repos/acme/alpha/commits?"),
            ("Dockerfile query 500", dict(path_regex=r"/contents/Dockerfile$", status=500),
             "Could not check for Dockerfile in acme/alpha - GET {url}/repos/acme/alpha/contents/Dockerfile?"
             "ref=ABCD-123: 500 Server Error"),
        ]
        for name, fault, message in cases:
            with self.subTest(name):
                self.gh.failures.clear()
                self.gh.repos.pop("acme/alpha", None)
                alpha = self.gh.add_repo("acme/alpha", branches=("master", "ABCD-123"))
                self.gh.add_pull(alpha, "ABCD-123")
                self.gh.add_file(alpha, "ABCD-123", "Dockerfile", "x")
                with open(os.path.join(self.dir, SCRIPT), "w") as f:
                    f.write("old script\n")
                self.gh.fail(**fault)
                r = self.deploy("-r", "acme/alpha")
                self.assertEqual(r.status, 1, r)
                fatal = r.messages("fatal")
                self.assertEqual(len(fatal), 1, r)
                self.assertTrue(fatal[0].startswith(message.format(url=self.gh.url)), fatal[0])
                self.assertFalse(os.path.exists(os.path.join(self.dir, SCRIPT)))

    def test_hostile_names_and_shas_never_reach_the_script(self):
        good = self.gh.add_repo("acme/good")
        self.gh.add_file(good, "master", "Dockerfile", "x")
        entries = ["acme/good"]
        names = ["x;touch pwned", "$(touch pwned)", "a'b", "x\ntouch pwned", "a b", "`touch pwned`"]
        for i, name in enumerate(names):
            repo = self.gh.add_repo(f"acme/n{i}")
            repo.name = name  # what GitHub answers as the repository's full name
            entries.append(f"acme/n{i}")
        shas = ["$(touch pwned)", "abc123", "g" * 40, "0" * 40 + "\ntouch pwned", "0" * 39 + "'", "0" * 41]
        for i, sha in enumerate(shas):
            repo = self.gh.add_repo(f"acme/s{i}")
            self.gh.add_file(repo, "master", "Dockerfile", "x")
            self.gh.fail(rf"^/repos/acme/s{i}/commits$", raw=json.dumps([{"sha": sha}]))
            entries.append(f"acme/s{i}")
        r = self.deploy("-r", ",".join(entries))
        self.assertEqual(r.status, 0, r)
        good_line = f"kustomize edit set image 'morvane/good=:{self.sha('acme/good', 'master')}'\n"
        self.assertEqual(self.script(), HEAD + good_line + TAIL)
        errors = r.messages("error")
        self.assertEqual(len([e for e in errors if "not a plain name" in e]), len(names), errors)
        self.assertEqual(len([e for e in errors if "not a 40-digit SHA" in e]), len(shas), errors)
        self.assertIn("Repository acme/n0: GitHub gave the name \"x;touch pwned\", which is not a plain name "
                      "([A-Za-z0-9._-]+); skipping it", errors)
        self.assertIn('GitHub gave "abc123" as the latest commit of acme/s1 at master, which is not a 40-digit '
                      'SHA; skipping the repository', errors)
        # The script as CI runs it: no injected command, kustomize gets exactly its arguments.
        path = os.path.join(self.dir, SCRIPT)
        self.assertEqual(subprocess.run(["bash", "-n", path]).returncode, 0)
        bindir = os.path.join(self.dir, "bin")
        os.mkdir(bindir)
        with open(os.path.join(bindir, "kustomize"), "w") as f:
            f.write('#!/bin/sh\nfor a in "$@"; do printf "[%s]" "$a"; done >> calls; echo >> calls\n')
        os.chmod(os.path.join(bindir, "kustomize"), 0o755)
        out = subprocess.run(["bash", path], cwd=self.dir, env={"PATH": bindir + ":/usr/bin:/bin"})
        self.assertEqual(out.returncode, 0)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "pwned")))
        with open(os.path.join(self.dir, "calls")) as f:
            self.assertEqual(f.read().splitlines(), [
                "[edit][add][configmap][deploy-config][--from-literal][JIRA_KEY=abcd-123]",
                f"[edit][set][image][morvane/good=:{self.sha('acme/good', 'master')}]",
                "[edit][set][namespace][abcd-123]", "[build][.][-o][app-k8s.yaml]"])

    def test_branch_must_be_a_jira_key(self):
        path = os.path.join(self.dir, SCRIPT)
        with open(path, "w") as f:
            f.write("keep me\n")
        for branch in ("ABC-123", "ABCD-12", "abcd-123", "feature/ABCD-123", "ABCD-123-fix", ""):
            r = self.deploy("-r", "acme/alpha", branch=branch)
            self.assertEqual(r.status, 0, (branch, r))
            self.assertIn(f"Branch '{branch}' did not match required regex '^[A-Z]{{4,}}\\-[0-9]{{3,}}$'. "
                          "Not creating a test environment", r.messages("warn"), branch)
            self.assertEqual(self.script(), "keep me\n")
        self.assertEqual(self.gh.requests, [])
        r = self.deploy("-r", "acme/alpha", branch="ABCDEFG-1234")
        self.assertEqual(r.status, 0, r)
        self.assertTrue(self.script().startswith("#!/bin/bash\nJIRA_KEY='abcdefg-1234'\n"))

    def test_existing_script_is_truncated_and_keeps_mode(self):
        path = os.path.join(self.dir, SCRIPT)
        with open(path, "w") as f:
            f.write("x" * 5000)
        os.chmod(path, 0o600)
        r = self.deploy("-r", "acme/none")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.script(), HEAD + TAIL)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)

    def test_failures(self):
        r = self.deploy("--repositories", "")
        self.assertEqual(r.status, 1, r)
        self.assertEqual(r.messages("fatal"), ["No repository filter was found, will not generate a script."])
        self.assertFalse(os.path.exists(os.path.join(self.dir, SCRIPT)))

        r = self.run_tw("deploy", "generateDeploymentCode", env={"BRANCH": "ABCD-123"})
        self.assertEqual(r.status, 1)
        self.assertIn('required flag(s) "token" not set', r.stderr)

        os.mkdir(os.path.join(self.dir, SCRIPT))
        r = self.deploy("-r", "acme/none")
        self.assertEqual(r.status, 1, r)
        self.assertTrue(r.messages("fatal")[0].startswith("open kustomize-generate.sh: "), r)

    def test_default_list_and_bad_token(self):
        defaults = ["morvane/ostrel", "morvane/ostrel2", "morvane/brindle", "morvane/brindle2", "morvane/quenby",
                    "morvane/tolvar", "morvane/vessmark", "morvane/dunfell", "morvane/orrinby", "morvane/caskwell",
                    "morvane/pelloran", "morvane/tessaly"]
        r = self.deploy()
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.gh.paths(), ["GET /repos/" + d for d in defaults])
        self.assertEqual(self.script(), HEAD + TAIL)

        self.gh.requests.clear()
        r = self.deploy(token="wrong")
        self.assertEqual(r.status, 1, r)
        # A bad token is not a list of repositories that do not exist.
        self.assertEqual(self.gh.paths(), ["GET /repos/morvane/ostrel"])
        self.assertEqual(r.messages("fatal"), [
            f"Could not look up repository morvane/ostrel - GET {self.gh.url}/repos/morvane/ostrel: "
            "401 Bad credentials"])
        self.assertFalse(os.path.exists(os.path.join(self.dir, SCRIPT)))