"""docker env --vault-token --vault-env: secrets of the Vault double appended to .env;
docker run passing them to the container create request of the engine double."""
import json
import os

from docker_engine_fake import FakeEngine
from harness import make_repo
from vault_support import VaultTestCase, read_bytes

ROW = "%-30s: %s"


class DockerEnvVaultTest(VaultTestCase):
    def setUp(self):
        super().setUp()
        self.sha = make_repo(self.dir)
        self.vault.add_secret("secret/data/ci/env",
                              '{"DB_HOST":"db.internal","DB_PORT":5432,"RATIO":1.50,"DB_PASSWORD":"s3cr3t-pw",'
                              '"FLAGS":["a",true],"bad-key":"x","MULTI":"one\\nLD_PRELOAD=/tmp/x.so",'
                              '"PATH=/evil:":"x","K\\nLD_AUDIT":"/tmp/y.so"}')

    def env(self, **extra):
        e = {"GITHUB_REPOSITORY": "acme/widget", "GITHUB_REF": "refs/heads/main", "GITHUB_ACTOR": "octocat",
             "GITHUB_TOKEN": "ghs_token", "VAULT_ADDR": self.vault.address}
        e.update(extra)
        return e

    def test_secret_values_appended_with_their_value_text(self):
        r = self.run_tw("docker", "env", "--vault-token", self.vault.token, "--vault-env", "/secret/data/ci/env",
                        env=self.env(GITHUB_WORKSPACE=self.dir))
        self.assertEqual(r.status, 0, r)
        lines = read_bytes(os.path.join(self.dir, ".env")).decode().split("\n")
        self.assertEqual(lines[:8], ["REPO=acme/widget", "REPO_SHORT=widget", "BRANCH=main", "TAG=",
                                     "AUTHOR=octocat", f"COMMIT={self.sha}", "PRNO=0", "GITHUB_TOKEN=ghs_token"])
        self.assertEqual(sorted(lines[8:]), sorted([
            "DB_HOST=db.internal", "DB_PORT=5432", "RATIO=1.50", "DB_PASSWORD=s3cr3t-pw", "FLAGS=[a true]",
            "bad-key=x", ""]))
        # No line of a value, and no part of a key, may stand as a variable of its own.
        self.assertEqual(sorted(m for m in r.messages("warn") if "out of .env" in m), [
            'Leaving "K\\nLD_AUDIT" out of .env - its name holds a line break',
            'Leaving "MULTI" out of .env - its value holds a line break, which a .env line cannot hold',
            'Leaving "PATH=/evil:" out of .env - its name holds "="'])
        self.assertEqual([(q.path, q.token) for q in self.vault.requests],
                         [("/v1/secret/data/ci/env", self.vault.token)])
        self.assertIn(f"Reading {self.vault.address} -> /secret/data/ci/env", r.messages("info"))
        self.assertIn(ROW % ("DB_PASSWORD", "(redacted)"), r.messages("info"))
        self.assertNotIn("s3cr3t-pw", r.unmasked_stderr())
        sparse = r.sparse()
        self.assertIn("##[group]Vault Environment Variables Retrieval", sparse)
        at = sparse.index("##[group]Vault Environment Variables Retrieval")
        self.assertEqual(sparse[at + 1], "##[endgroup]")
        masks = r.masks()
        for value in ("db.internal", "5432", "1.50", "s3cr3t-pw"):
            self.assertEqual(masks.count(value), 1, value)
        # Each mask reaches the runner on the log's own stream before the value is reported.
        self.assertEqual(r.stdout, "")
        at = r.stderr.index("::add-mask::db.internal\n")
        self.assertLess(at, r.stderr.index(ROW % ("DB_HOST", "db.internal")))

    def test_run_passes_multi_line_values_whole(self):
        with FakeEngine() as eng:
            eng.route("GET", "/images/json", body="[]")
            eng.route("POST", "/images/create", body='{"status":"Digest: x"}')
            eng.route("POST", "/containers/create", status=409, body='{"message":"Conflict"}')
            r = self.run_tw("docker", "run", "--vault-token", self.vault.token, "--vault-env", "secret/data/ci/env",
                            "img:1", "--", "env", env=self.env(DOCKER_HOST=eng.host))
            create = [x for x in eng.requests if x[1] == "/containers/create"]
        self.assertEqual(len(create), 1, r)
        env = json.loads(create[0][4])["Env"]
        self.assertIn("MULTI=one\nLD_PRELOAD=/tmp/x.so", env)
        self.assertIn("DB_PASSWORD=s3cr3t-pw", env)
        self.assertIn("GITHUB_TOKEN=ghs_token", env)
        for e in env:
            self.assertRegex(e, r"^[A-Za-z0-9_]+=")
            self.assertFalse(e.startswith(("LD_", "PATH=", "K\n")), e)
        self.assertIn("Rejecting line 'bad-key' in .env file", r.messages("info"))
        self.assertIn("Rejecting line '(redacted)' in .env file", r.messages("info"))

    def test_vault_only_with_token_and_path(self):
        for flags in (["--vault-env", "secret/data/ci/env"], ["--vault-token", self.vault.token], []):
            r = self.run_tw("docker", "env", *flags, env=self.env())
            self.assertEqual(r.status, 0, r)
            self.assertEqual(len(read_bytes(os.path.join(self.dir, ".env")).decode().splitlines()), 8)
            self.assertNotIn("Vault", r.stderr)
        self.assertEqual(self.vault.requests, [])

    def test_vault_failure_ends_the_run(self):
        r = self.run_tw("docker", "env", "--vault-token", "hvs.wrong", "--vault-env", "secret/data/ci/env",
                        env=self.env())
        self.assertEqual(r.status, 1)
        self.assertIn("Could not read from Vault - Error making API request.", r.stderr)
        self.assertIn("Code: 403. Errors:\n\n* permission denied", r.stderr)
        self.assertNotIn("hvs.wrong", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, ".env")))
