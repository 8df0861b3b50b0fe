"""Every file tarnwick writes is replaced through a rename: a link planted at
the path is replaced (its target untouched), the mode kept is that of the
regular file replaced, secret files keep no group or other bits, and as root
the replaced file keeps its owner."""
import os
import stat
import subprocess
import tempfile
import threading

from github_fake import GitHubFake
from harness import BIN, base_env, make_repo, run
from pypi_fake import PyPIFake
from vault_fake import VaultFake
from vault_support import VaultTestCase

TOKEN = "ghp_wr1tt3nF1les"
PRECIOUS = b"precious"


class WrittenFilesTest(VaultTestCase):
    def setUp(self):
        super().setUp()
        old = os.umask(0o022)
        self.addCleanup(os.umask, old)
        self.gh = GitHubFake().start()
        self.addCleanup(self.gh.stop)
        widget = self.gh.add_repo("acme/widget")
        self.gh.add_release(widget, "v1.2.0")
        lib = self.gh.add_repo("morvane/widgets")
        self.gh.add_release(lib, "1.2.0")
        self.gh.add_file(lib, "master", "pyproject.toml", '[tool.poetry]\nname = "widgets-lib"\n')
        self.index = PyPIFake(auth=("ci", "secret")).start()
        self.addCleanup(self.index.stop)
        self.vault.add_secret("secret/data/ci/x", '{"k":"v4lue"}')
        self.vault.add_gcp_key("p", "r", "a2V5")
        self.vault.add_approle("deployer", '{"token_num_uses":1,"token_ttl":2,"token_max_ttl":3,"policies":["a"]}')
        self.vault.add_policy("default", "path \"x\" {}")

    def cases(self):
        """(label, arguments, extra environment, file written, new-file mode, holds secrets)"""
        a = ["--address", self.vault.address]
        t = ["-t", self.vault.token]
        gh = {"GITHUB_API_URL": self.gh.url}
        build = {"REPO": "acme/widget", "BRANCH": "ABCD-123", "AUTHOR": "jane", "COMMIT": "0" * 40,
                 "GITHUB_TOKEN": TOKEN}
        return [
            (".release", ["github", "latestRelease", "acme/widget", "--token", TOKEN], gh, ".release", 0o644, False),
            ("deployment script", ["deploy", "generateDeploymentCode", "--token", TOKEN, "-r", "acme/widget"],
             dict(gh, **build), "kustomize-generate.sh", 0o755, False),
            ("teardown script", ["deploy", "generateTeardownCode"], build, "namespace-teardown.sh", 0o755, False),
            (".env", ["docker", "env"], build, ".env", 0o600, True),
            (".token", ["vault", "login", "--roleID", "role-1234", "--secretID", "secret-5678"] + a, {},
             ".token", 0o600, True),
            ("vault get", ["vault", "get", *t, "--path", "secret/data/ci/x", "--key", "k", "-o", "out"] + a, {},
             "out", 0o500, True),
            ("vault getAll", ["vault", "getAll", *t, "--path", "secret/data/ci/x", "-o", "all"] + a, {},
             "all/k", 0o500, True),
            ("vault gcpKey", ["vault", "gcpKey", *t, "--proj", "p", "--role", "r", "-o", "key.json"] + a, {},
             "key.json", 0o500, True),
            ("dump approles", ["vault", "dump", "approles", *t, "-o", "roles"] + a, {}, "roles/deployer", 0o700, True),
            ("dump policies", ["vault", "dump", "policies", *t, "-o", "pol"] + a, {}, "pol/default.hcl", 0o700, True),
            (".incremented", ["pypi", "morvane", "increment", "widgets", "-u", "ci", "-p", "secret", "-t", TOKEN],
             dict(gh, TARNWICK_MORVANE_PYPI_URL=self.index.url), ".incremented", 0o644, False),
            ("docs page", ["docs", "generateMarkdown"], {}, "docs/cli/docker/tarnwick_docker_build.md", 0o644, False),
        ]

    def workdir(self):
        d = tempfile.mkdtemp(prefix="tarnwick-files-", dir=self.dir)
        make_repo(d, branch="ABCD-123")
        return d

    def prepare(self, d, path):
        full = os.path.join(d, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        return full

    def check_run(self, label, d, args, env):
        r = run(args, cwd=d, env=env)
        self.assertEqual(r.status, 0, (label, r))
        return r

    def test_planted_link_is_replaced_and_its_target_untouched(self):
        # The target is setuid and world-readable: neither may carry over.
        outside = tempfile.mkdtemp(prefix="tarnwick-outside-", dir=self.dir)
        for label, args, env, path, new_mode, _ in self.cases():
            with self.subTest(label):
                target = os.path.join(outside, label.replace(" ", "_"))
                with open(target, "wb") as f:
                    f.write(PRECIOUS)
                os.chmod(target, 0o4755)
                d = self.workdir()
                full = self.prepare(d, path)
                os.symlink(target, full)
                self.check_run(label, d, args, env)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), PRECIOUS, label)
                self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o4755, label)
                st = os.lstat(full)
                self.assertTrue(stat.S_ISREG(st.st_mode), label)
                self.assertEqual(stat.S_IMODE(st.st_mode), new_mode, label)
                with open(full, "rb") as f:
                    self.assertNotEqual(f.read(), PRECIOUS, label)
                self.assertEqual(sorted(n for n in os.listdir(os.path.dirname(full)) if ".tmp" in n), [], label)

    def test_mode_of_replaced_regular_file(self):
        # A 0644 file keeps its bits unless it holds secrets; then owner bits only.
        for label, args, env, path, _, secret in self.cases():
            with self.subTest(label):
                d = self.workdir()
                full = self.prepare(d, path)
                with open(full, "wb") as f:
                    f.write(b"old")
                os.chmod(full, 0o644)
                self.check_run(label, d, args, env)
                self.assertEqual(stat.S_IMODE(os.lstat(full).st_mode), 0o600 if secret else 0o644, label)

    def test_root_keeps_owner_and_group_of_replaced_file_unless_it_holds_secrets(self):
        # A secret file another user planted would let that user read the new secret: it is ours afterwards.
        if os.geteuid() != 0:
            self.skipTest("only root can give a file to another user")
        for label, args, env, path, _, secret in self.cases():
            with self.subTest(label):
                d = self.workdir()
                full = self.prepare(d, path)
                with open(full, "wb") as f:
                    f.write(b"old")
                os.chown(full, 1234, 2345)
                self.check_run(label, d, args, env)
                st = os.lstat(full)
                self.assertEqual((st.st_uid, st.st_gid), (0, os.getegid()) if secret else (1234, 2345), label)
                with open(full, "rb") as f:
                    self.assertNotEqual(f.read(), b"old", label)


class LockstepVault(VaultFake):
    """Answers the secret reads of a round together, so that the runs go on to
    write .env at the same moment."""

    def __init__(self, parties):
        super().__init__()
        self.barrier = threading.Barrier(parties)

    def answer(self, rec):
        if rec.path.endswith("/big"):
            try:
                self.barrier.wait(timeout=20)
            except threading.BrokenBarrierError:
                self.barrier.reset()
        return super().answer(rec)


class EnvFileRaceTest(VaultTestCase):
    """Parallel docker env runs in one directory: .env is always one run's
    file, whole."""
    # Unserialised writers mix only when their unlink and open interleave, a
    # window of microseconds; 80 rounds of four runs caught it reliably.
    PARALLEL = 4
    KEYS = 1500
    ROUNDS = 80

    def setUp(self):
        super().setUp()
        self.vault = LockstepVault(1).start()
        self.addCleanup(self.vault.stop)

    def test_parallel_runs_never_mix(self):
        self.vault.add_secret("secret/data/ci/big", {f"K{i:04d}": "x" * 40 for i in range(self.KEYS)})
        make_repo(self.dir, branch="main")
        runs = {}
        for who in ("alpha", "beta"):
            runs[who] = ["docker", "env", "--vault-token", self.vault.token, "--vault-env", "secret/data/ci/big"], {
                "REPO": f"acme/{who}", "GITHUB_TOKEN": f"ghs_{who}_token", "VAULT_ADDR": self.vault.address}
        expected = {}
        for who, (args, env) in runs.items():
            r = run(args, cwd=self.dir, env=env)
            self.assertEqual(r.status, 0, r)
            with open(os.path.join(self.dir, ".env"), "rb") as f:
                expected[who] = f.read()
        self.assertNotEqual(expected["alpha"], expected["beta"])
        self.vault.barrier = threading.Barrier(self.PARALLEL)
        for round_ in range(self.ROUNDS):
            procs = [subprocess.Popen([BIN] + args, cwd=self.dir, env=base_env(self.dir, env),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                     for args, env in runs.values() for _ in range(self.PARALLEL // 2)]
            for p in procs:
                self.assertEqual(p.wait(timeout=60), 0)
            with open(os.path.join(self.dir, ".env"), "rb") as f:
                got = f.read()
            self.assertTrue(got in expected.values(), f"round {round_}: .env mixes runs")
        self.assertEqual([n for n in os.listdir(self.dir) if ".tmp" in n], [])
