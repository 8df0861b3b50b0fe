"""vault login, get, getAll, gcpKey and the dump commands against the Vault double."""
import base64
import json
import os
import shutil
import socket
import tempfile

from vault_support import NOBODY, VaultTestCase, mode, read_bytes

APP = ('{"user":"ci","port":5432,"ratio":1.50,"big":1e3,"debug":true,"none":null,'
       '"list":["a",1,true,[2.0]],"map":{"b":1,"a":"x","c":{"z":false}}}')


class LoginTest(VaultTestCase):
    def test_token_file_policies_and_rerun(self):
        r = self.tw("vault", "login", "--roleID", "role-1234", "--secretID", "secret-5678",
                    env={"GITHUB_WORKSPACE": self.dir})
        self.assertEqual(r.status, 0, r)
        self.assertFile(".token", self.vault.token, 0o600)
        self.assertEqual(r.messages("info"), [
            "Logging into Vault",
            "Log in was successful - granted policies: default, ci-read",
            "Successfully wrote token to .token"])
        self.assertEqual(r.sparse(), ["##[group]Vault AppRole Login", "##[endgroup]"])
        # The runner is told to mask the token before anything could print it.
        self.assertEqual(r.masks(), [self.vault.token])
        self.assertEqual(r.stdout, "")
        login = self.vault.requests[0]
        self.assertEqual((login.method, login.path), ("PUT", "/v1/auth/approle/login"))
        self.assertEqual(json.loads(login.body), {"role_id": "role-1234", "secret_id": "secret-5678"})
        self.assertIsNone(login.token)
        self.assertNothingSecretLogged(r, "role-1234")

        self.vault.token = "hvs.second-token"
        again = self.tw("vault", "login", "-r", "role-1234", "-s", "secret-5678")
        self.assertEqual(again.status, 0, again)
        self.assertFile(".token", "hvs.second-token", 0o600)

    def test_token_planted_by_another_user_is_replaced_by_ours(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to plant a file of another user")
        path = os.path.join(self.dir, ".token")
        with open(path, "w") as f:
            f.write("planted")
        os.chown(path, NOBODY, NOBODY)
        os.chmod(path, 0o644)
        r = self.tw("vault", "login", "-r", "role-1234", "-s", "secret-5678")
        self.assertEqual(r.status, 0, r)
        self.assertFile(".token", self.vault.token, 0o600)
        st = os.stat(path)
        self.assertEqual((st.st_uid, st.st_gid), (0, os.getegid()), "the planter could read the new token")

    def test_wrong_secret_id(self):
        r = self.tw("vault", "login", "-r", "role-1234", "-s", "wrong-secret")
        self.assertEqual(r.status, 1)
        self.assertIn("could not log in - Error making API request.\n\n"
                      f"URL: PUT {self.vault.address}/v1/auth/approle/login\n"
                      "Code: 400. Errors:\n\n* invalid role or secret ID\n", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, ".token")))
        self.assertNotIn("wrong-secret", r.stderr)

    def test_unusable_login_answers(self):
        cases = [
            ((200, ""), "no login response was received"),
            ((204, ""), "no login response was received"),
            ((200, '{"auth":null,"data":{}}'), "expected auth object from response"),
            ((200, '{"auth":{"client_token":"","policies":[]}}'), "no client token was received"),
            ((200, '{"auth":{"policies":["x"]}}'), "no client token was received"),
            ((200, "not json"), "could not log in - invalid character 'o' in literal null (expecting 'u')"),
            ((200, '{"auth":"yes"}'), "could not log in - cannot decode the answer: auth is a string, not an object"),
        ]
        for (status, body), message in cases:
            self.vault.override("auth/approle/login", status, body)
            r = self.tw("vault", "login", "-r", "role-1234", "-s", "secret-5678")
            self.assertEqual(r.status, 1, (body, r))
            self.assertEqual(r.messages("fatal"), [message], body)
            self.assertFalse(os.path.exists(os.path.join(self.dir, ".token")))


class GetTest(VaultTestCase):
    def setUp(self):
        super().setUp()
        self.vault.add_secret("secret/data/app", APP)

    def get(self, key, out="value.txt", path="/secret/data/app", **kw):
        return self.tw("vault", "get", "-t", self.vault.token, "-p", path, "-k", key, "-o", out, **kw)

    def test_value_written_exactly_and_rerun_as_user(self):
        r = self.get("user", env={"GITHUB_WORKSPACE": self.dir})
        self.assertEqual(r.status, 0, r)
        self.assertFile("value.txt", "ci", 0o500)
        self.assertEqual(r.messages("info"), [
            f"Reading {self.vault.address} -> /secret/data/app -> user",
            "Successfully wrote value to value.txt"])
        self.assertEqual(r.sparse(), ["##[group]Vault Secret Retrieval", "##[endgroup]"])
        self.assertEqual([(q.path, q.token) for q in self.vault.requests],
                         [("/v1/secret/data/app", self.vault.token)])
        self.assertNothingSecretLogged(r, "ci")

        # The first run left a read-only file; the second still replaces it.
        again = self.tw_unprivileged("vault", "get", "-t", self.vault.token, "-p", "secret//data/app",
                                     "-k", "ratio", "-o", "value.txt")
        self.assertEqual(again.status, 0, again)
        self.assertEqual(again.stdout, "")  # masks only under GitHub Actions
        self.assertFile("value.txt", "1.50", 0o500)
        self.assertEqual(self.vault.requests[-1].path, "/v1/secret/data/app")

    def test_values_of_other_kinds_are_their_value_text(self):
        for key, text in [("port", "5432"), ("big", "1e3"), ("debug", "true"), ("none", "<nil>"),
                          ("list", "[a 1 true [2.0]]"), ("map", "map[a:x b:1 c:map[z:false]]")]:
            r = self.get(key, out=key)
            self.assertEqual(r.status, 0, r)
            self.assertFile(key, text, 0o500)

    def test_failures(self):
        missing = self.get("nope")
        self.assertEqual(missing.status, 1)
        self.assertEqual(missing.messages("fatal"), [
            f"Key 'nope' was not one of the keys found at '/secret/data/app' on '{self.vault.address}'"])
        absent = self.get("user", path="secret/data/other")
        self.assertEqual(absent.messages("fatal"), [
            f"Nothing could be found at 'secret/data/other' on '{self.vault.address}'"])
        denied = self.tw("vault", "get", "-t", "hvs.wrong", "-p", "secret/data/app", "-k", "user", "-o", "x")
        self.assertEqual(denied.status, 1)
        self.assertIn("Could not read from Vault - Error making API request.\n\n"
                      f"URL: GET {self.vault.address}/v1/secret/data/app\n"
                      "Code: 403. Errors:\n\n* permission denied\n", denied.stderr)
        self.assertNotIn("hvs.wrong", denied.stderr)
        for out, reason in [("", "open : No such file or directory"), (".", "open .: Is a directory")]:
            r = self.get("user", out=out)
            self.assertEqual(r.status, 1, out)
            self.assertEqual(r.messages("fatal"), ["Could not write secret to disk - " + reason])
        self.assertEqual(os.listdir(self.dir), [])


class LinkedFolderTest(VaultTestCase):
    """Secrets are written beneath the working directory only, whichever folder on the way is a link."""

    def setUp(self):
        super().setUp()
        self.vault.add_secret("secret/data/app", {"user": "ci", "db": "s3cret-db"})
        self.outside = tempfile.mkdtemp(prefix="tarnwick-outside-")
        self.addCleanup(shutil.rmtree, self.outside, ignore_errors=True)
        os.symlink(self.outside, os.path.join(self.dir, "secrets"))
        os.makedirs(os.path.join(self.dir, "real"))
        os.symlink("real", os.path.join(self.dir, "inside"))
        self.here = os.path.realpath(self.dir)

    def test_get_through_a_linked_folder(self):
        r = self.tw("vault", "get", "-t", self.vault.token, "-p", "secret/data/app", "-k", "db",
                    "-o", "secrets/db.txt")
        self.assertEqual(r.status, 1, r)
        self.assertEqual(r.messages("fatal"), [
            f"Could not write secret to disk - 'secrets/db.txt' leads outside the working directory {self.here} "
            f"(secrets -> {self.outside})"])
        self.assertEqual(os.listdir(self.outside), [])
        r = self.tw("vault", "get", "-t", self.vault.token, "-p", "secret/data/app", "-k", "db",
                    "-o", "inside/db.txt")
        self.assertEqual(r.status, 0, r)
        self.assertFile("real/db.txt", "s3cret-db", 0o500)

    def test_get_all_through_a_linked_folder(self):
        for out in ("secrets", "secrets/new"):
            with self.subTest(out):
                r = self.tw("vault", "getAll", "-t", self.vault.token, "-p", "secret/data/app", "-o", out)
                self.assertEqual(r.status, 1, r)
                self.assertTrue(r.messages("error") or r.messages("fatal"), r)
                self.assertTrue(all("leads outside the working directory" in m
                                    for m in r.messages("error") + r.messages("fatal")), r)
                self.assertEqual(os.listdir(self.outside), [])
        r = self.tw("vault", "getAll", "-t", self.vault.token, "-p", "secret/data/app", "-o", "inside/all")
        self.assertEqual(r.status, 0, r)
        self.assertFile("real/all/db", "s3cret-db", 0o500)


class GetAllTest(VaultTestCase):
    def get_all(self, out, path="secret/data/app", **kw):
        return self.tw("vault", "getAll", "-t", self.vault.token, "-p", path, "-o", out, **kw)

    def test_one_file_per_key_with_value_texts(self):
        self.vault.add_secret("secret/data/app", APP)
        r = self.get_all("deep/out", env={"GITHUB_WORKSPACE": self.dir})
        self.assertEqual(r.status, 0, r)
        expected = {"user": "ci", "port": "5432", "ratio": "1.50", "big": "1e3", "debug": "true",
                    "none": "<nil>", "list": "[a 1 true [2.0]]", "map": "map[a:x b:1 c:map[z:false]]"}
        out = os.path.join(self.dir, "deep", "out")
        self.assertEqual(sorted(os.listdir(out)), sorted(expected))
        for key, text in expected.items():
            self.assertFile(os.path.join("deep", "out", key), text, 0o500)
        self.assertEqual(mode(out), 0o700)
        self.assertEqual(mode(os.path.join(self.dir, "deep")), 0o700)
        self.assertEqual(sorted(m for m in r.messages("info") if m.startswith("Successfully")),
                         sorted("Successfully wrote value of " + k for k in expected))
        self.assertEqual(r.messages("info")[0], f"Reading {self.vault.address} -> secret/data/app")
        self.assertEqual(r.sparse(), ["##[group]Vault Secrets Retrieval", "##[endgroup]"])
        masks = r.masks()
        self.assertIn("5432", masks)
        self.assertIn("map[a:x b:1 c:map[z:false]]", masks)
        self.assertNotIn("ci", masks)  # too short to mask
        self.assertNothingSecretLogged(r, "5432", "1.50")

        again = self.tw_unprivileged("vault", "getAll", "-t", self.vault.token, "-p", "secret/data/app",
                                     "-o", "deep/out")
        self.assertEqual(again.status, 0, again)
        self.assertEqual(again.messages("error"), [])

    def test_unsafe_names_refused_others_written_exit_1(self):
        self.vault.add_secret("secret/data/app", {"ok": "fine", "../escape": "x", "a/b": "y", "..": "z", "": "e"})
        r = self.get_all("out")
        self.assertEqual(r.status, 1, r)
        self.assertFile("out/ok", "fine", 0o500)
        self.assertEqual(os.listdir(os.path.join(self.dir, "out")), ["ok"])
        self.assertFalse(os.path.exists(os.path.join(self.dir, "escape")))
        errors = r.messages("error")
        self.assertEqual(len(errors), 4, errors)
        self.assertIn('Could not write value of secret/data/app/../escape to out/../escape - '
                      '"../escape" is not a valid file name', errors)
        self.assertIn('Could not write value of secret/data/app/a/b to out/a/b - "a/b" is not a valid file name',
                      errors)
        self.assertEqual(r.messages("info")[-1], "Successfully wrote value of ok")

    def test_out_is_a_file_every_write_fails(self):
        self.vault.add_secret("secret/data/app", {"a": "1", "b": "2"})
        with open(os.path.join(self.dir, "taken"), "w") as f:
            f.write("keep")
        r = self.get_all("taken")
        self.assertEqual(r.status, 1, r)
        self.assertEqual(r.messages("error"), [
            "Could not write value of secret/data/app/a to taken/a - open taken/a: Not a directory",
            "Could not write value of secret/data/app/b to taken/b - open taken/b: Not a directory"])
        self.assertEqual(read_bytes(os.path.join(self.dir, "taken")), b"keep")

    def test_folder_cannot_be_created(self):
        self.vault.add_secret("secret/data/app", {"a": "1"})
        with open(os.path.join(self.dir, "file"), "w") as f:
            f.write("")
        for out, reason in [("", "mkdir : No such file or directory"),
                            ("file/sub", "mkdir file: Not a directory")]:
            r = self.get_all(out)
            self.assertEqual(r.status, 1)
            self.assertEqual(r.messages("fatal"), [f"Could not write create directory {out} - {reason}"])

    def test_secret_without_inner_data(self):
        self.vault.override("secret/data/v1", 200, '{"data":{"user":"ci"}}')
        r = self.get_all("out", path="secret/data/v1")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.messages("error"), ["Secret was returned from Vault without a data attribute."])
        self.assertEqual(os.listdir(os.path.join(self.dir, "out")), [])
        # A deleted version answers 404 with metadata and a null inner object.
        self.vault.override("secret/data/gone", 404,
                            '{"data":{"data":null,"metadata":{"deletion_time":"2026-01-01T00:00:00Z"}}}')
        gone = self.get_all("out", path="secret/data/gone")
        self.assertEqual(gone.status, 0, gone)
        self.assertEqual(gone.messages("error"), ["Secret was returned from Vault without a data attribute."])
        key = self.tw("vault", "get", "-t", self.vault.token, "-p", "secret/data/v1", "-k", "user", "-o", "u")
        self.assertEqual(key.status, 1)
        self.assertEqual(key.messages("fatal"), [
            f"Key 'user' was not one of the keys found at 'secret/data/v1' on '{self.vault.address}'"])


class GcpKeyTest(VaultTestCase):
    KEY = b'{"type": "service_account", "private_key": "-----BEGIN\\n\xfb\xff"}'

    def test_key_decoded_and_written(self):
        encoded = base64.urlsafe_b64encode(self.KEY).decode()
        self.assertIn("_", encoded)  # the URL-safe alphabet is exercised
        self.vault.add_gcp_key("proj-1", "ci-role", encoded)
        r = self.tw("vault", "gcpKey", "-t", self.vault.token, "--proj", "proj-1", "-r", "ci-role",
                    "-o", "key.json", env={"GITHUB_WORKSPACE": self.dir})
        self.assertEqual(r.status, 0, r)
        self.assertFile("key.json", self.KEY, 0o500)
        self.assertEqual(r.messages("info"), [f"Reading {self.vault.address} -> gcp/proj-1/key/ci-role",
                                              "Successfully wrote service account key to key.json"])
        self.assertEqual(r.sparse(), ["##[group]Vault GCP Service Account Key Creation/Retrieval", "##[endgroup]"])
        self.assertEqual(r.masks(), [encoded])
        self.assertEqual(r.stdout, "")
        self.assertNothingSecretLogged(r, encoded)
        again = self.tw_unprivileged("vault", "gcpKey", "-t", self.vault.token, "--proj", "proj-1",
                                     "-r", "ci-role", "-o", "key.json")
        self.assertEqual(again.status, 0, again)

    def test_bad_key_data_and_write_failure(self):
        cases = [("c2VjcmV0+/==", "illegal base64 data at input byte 8"),
                 ("abc", "illegal base64 data at input byte 0")]
        for data, reason in cases:
            self.vault.add_gcp_key("p", "r", data)
            r = self.tw("vault", "gcpKey", "-t", self.vault.token, "--proj", "p", "-r", "r", "-o", "k")
            self.assertEqual(r.status, 1, data)
            self.assertEqual(r.messages("fatal"), ["Could not decode the service account key - " + reason])
            self.assertNotIn(data, r.stderr)
        self.vault.override("gcp/p/key/none", 200, '{"data":{"key_type":"x"}}')
        r = self.tw("vault", "gcpKey", "-t", self.vault.token, "--proj", "p", "-r", "none", "-o", "k")
        self.assertEqual(r.messages("fatal"), [
            "Could not decode the service account key - the answer holds no private_key_data"])
        self.assertFalse(os.path.exists(os.path.join(self.dir, "k")))
        self.vault.add_gcp_key("p", "r", "a2V5")
        r = self.tw("vault", "gcpKey", "-t", self.vault.token, "--proj", "p", "-r", "r", "-o", "")
        self.assertEqual(r.messages("fatal"), ["Could not write secret to  - open : No such file or directory"])


class DumpTest(VaultTestCase):
    def test_approles(self):
        self.vault.add_approle("deployer", '{"token_num_uses":10,"token_ttl":600,"token_max_ttl":600,'
                                           '"policies":["app-engine-deploy","rest-api"],"bind_secret_id":true}')
        self.vault.add_approle("bare", '{"token_num_uses":0,"token_ttl":0,"token_max_ttl":0,"policies":[]}')
        self.vault.add_approle("two", {"token_num_uses": 0, "token_ttl": 0, "token_max_ttl": 0,
                                       "policies": ["a", "b"]})
        r = self.tw("vault", "dump", "approles", "-t", self.vault.token, "-o", "roles/x")
        self.assertEqual(r.status, 0, r)
        self.assertFile("roles/x/deployer", "# Number of uses: 10. Token TTL (secs): 600. Max Token TTL (secs): 600\n"
                        "app-engine-deploy\nrest-api", 0o700)
        self.assertFile("roles/x/bare", "# Number of uses: 0. Token TTL (secs): 0. Max Token TTL (secs): 0", 0o700)
        self.assertFile("roles/x/two", "# Number of uses: 0. Token TTL (secs): 0. Max Token TTL (secs): 0\na\nb",
                        0o700)
        self.assertEqual(mode(os.path.join(self.dir, "roles", "x")), 0o755)
        self.assertEqual(r.messages("info"), [
            f"Listing {self.vault.address} -> auth/approle/role",
            f"Reading {self.vault.address} -> auth/approle/role/deployer",
            f"Reading {self.vault.address} -> auth/approle/role/bare",
            f"Reading {self.vault.address} -> auth/approle/role/two"])
        self.assertEqual(self.vault.requests[0].query, "list=true")
        self.assertNothingSecretLogged(r)

        # Without --out the files land in the working directory.
        here = self.tw("vault", "dump", "approles", "-t", self.vault.token)
        self.assertEqual(here.status, 0, here)
        self.assertFile("two", "# Number of uses: 0. Token TTL (secs): 0. Max Token TTL (secs): 0\na\nb", 0o700)

    def test_policies_and_refused_names(self):
        self.vault.add_policy("default", 'path "auth/token/lookup-self" {\n  capabilities = ["read"]\n}\n')
        self.vault.add_policy("..", "evil")
        self.vault.add_policy("ci-read", 'path "secret/data/ci/*" { capabilities = ["read"] }')
        r = self.tw("vault", "dump", "policies", "-t", self.vault.token, "-o", "pol")
        self.assertEqual(r.status, 1, r)
        self.assertFile("pol/default.hcl", 'path "auth/token/lookup-self" {\n  capabilities = ["read"]\n}\n', 0o700)
        self.assertFile("pol/ci-read.hcl", 'path "secret/data/ci/*" { capabilities = ["read"] }', 0o700)
        self.assertEqual(sorted(os.listdir(os.path.join(self.dir, "pol"))), ["ci-read.hcl", "default.hcl"])
        self.assertEqual(r.messages("error"), ['Could not write report - ".." is not a valid file name'])
        self.assertEqual(len(self.vault.reads()), 2)

    def test_failed_item_does_not_stop_the_others(self):
        self.vault.add_approle("a", {"token_num_uses": 1, "token_ttl": 2, "token_max_ttl": 3, "policies": []})
        self.vault.add_approle("b", {"token_num_uses": 1, "token_ttl": 2, "token_max_ttl": 3, "policies": []})
        os.makedirs(os.path.join(self.dir, "out", "a"))
        r = self.tw("vault", "dump", "approles", "-t", self.vault.token, "-o", "out")
        self.assertEqual(r.status, 1, r)
        self.assertEqual(r.messages("error"), ["Could not write report - open out/a: Is a directory"])
        self.assertFile("out/b", "# Number of uses: 1. Token TTL (secs): 2. Max Token TTL (secs): 3", 0o700)

    def test_list_failures(self):
        r = self.tw("vault", "dump", "approles", "-t", self.vault.token, "-o", "out")
        self.assertEqual(r.status, 1)
        self.assertEqual(r.messages("fatal"), [
            f"Nothing could be found at 'auth/approle/role' on '{self.vault.address}'"])
        cases = [
            ('{"data":{"keys":null}}', "fatal", "No keys could be found at 'sys/policies/acl' on '{a}'"),
            ('{"data":{}}', "fatal", "No keys could be found at 'sys/policies/acl' on '{a}'"),
            ('{"data":"keys"}', "fatal",
             "Could not list from Vault - cannot decode the answer: data is a string, not an object"),
            ("<html>", "fatal", "Could not list from Vault - invalid character '<' looking for beginning of value"),
        ]
        for body, level, message in cases:
            self.vault.override("sys/policies/acl", 200, body)
            r = self.tw("vault", "dump", "policies", "-t", self.vault.token, "-o", "out")
            self.assertEqual(r.status, 1, body)
            self.assertEqual(r.messages(level), [message.replace("{a}", self.vault.address)], body)
        # keys that are no list give nothing to do; null entries are skipped,
        # other entries are names by their value text.
        self.vault.override("sys/policies/acl", 200, '{"data":{"keys":"default"}}')
        r = self.tw("vault", "dump", "policies", "-t", self.vault.token, "-o", "out")
        self.assertEqual((r.status, self.vault.reads()), (0, []))
        self.vault.override("sys/policies/acl", 200, '{"data":{"keys":[null,7]}}')
        self.vault.add_policy("7", "seven")
        r = self.tw("vault", "dump", "policies", "-t", self.vault.token, "-o", "out")
        self.assertEqual(r.status, 0, r)
        self.assertFile("out/7.hcl", "seven", 0o700)


class ClientTest(VaultTestCase):
    def test_error_answers_transport_and_address(self):
        self.vault.override("secret/data/boom", 500, "upstream exploded")
        r = self.tw("vault", "get", "-t", self.vault.token, "-p", "secret/data/boom", "-k", "k", "-o", "x")
        self.assertIn("Could not read from Vault - Error making API request.\n\n"
                      f"URL: GET {self.vault.address}/v1/secret/data/boom\n"
                      "Code: 500. Raw Message:\n\nupstream exploded\n", r.stderr)
        self.vault.override("secret/data/two", 503, '{"errors":["Vault is sealed","try later"]}')
        r = self.tw("vault", "get", "-t", self.vault.token, "-p", "secret/data/two", "-k", "k", "-o", "x")
        self.assertIn("Code: 503. Errors:\n\n* Vault is sealed\n* try later\n", r.stderr)
        self.vault.override("secret/data/echo", 400, json.dumps({"errors": ["bad token " + self.vault.token]}))
        r = self.tw("vault", "get", "-t", self.vault.token, "-p", "secret/data/echo", "-k", "k", "-o", "x")
        self.assertIn("* bad token ***", r.stderr)
        self.assertNothingSecretLogged(r)

        r = self.tw("vault", "get", "-t", "hvs.x\r\nX-Injected: 1", "-p", "secret/data/app", "-k", "k", "-o", "x")
        self.assertEqual(r.messages("fatal"), [
            f'Could not read from Vault - Get "{self.vault.address}/v1/secret/data/app": '
            'invalid header field value for "X-Vault-Token"'])
        self.assertEqual(self.vault.requests[-1].path, "/v1/secret/data/echo")

        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        r = self.run_tw("vault", "get", "-a", f"http://127.0.0.1:{port}", "-t", "x", "-p", "a b/c", "-k", "k",
                        "-o", "x")
        self.assertEqual(r.status, 1)
        self.assertTrue(r.messages("fatal")[0].startswith(
            f'Could not read from Vault - Get "http://127.0.0.1:{port}/v1/a%20b/c": '), r)
        for address, reason in [("vault.example.com", 'parse "vault.example.com": missing protocol scheme'),
                                ("ftp://host", 'parse "ftp://host": unsupported protocol scheme "ftp"'),
                                ("http://host:port", 'parse "http://host:port": invalid port ":port" after host')]:
            r = self.run_tw("vault", "dump", "policies", "-a", address)
            self.assertEqual(r.messages("fatal"), ["Could not connect to Vault - " + reason], address)

    def test_silent_server_times_out(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            s.listen(4)  # connections are queued but never answered
            address = "http://127.0.0.1:%d" % s.getsockname()[1]
            r = self.run_tw("vault", "get", "-a", address, "-t", "x", "-p", "secret/data/a", "-k", "k", "-o", "o",
                            env={"VAULT_CLIENT_TIMEOUT": "1"}, timeout=30)
        self.assertEqual(r.status, 1, r)
        self.assertTrue(r.messages("fatal")[0].startswith(
            f'Could not read from Vault - Get "{address}/v1/secret/data/a": Operation timed out'), r)
        bad = self.run_tw("vault", "get", "-a", address, env={"VAULT_CLIENT_TIMEOUT": "soon"})
        self.assertEqual(bad.messages("fatal"), ["Could not connect to Vault - could not parse VAULT_CLIENT_TIMEOUT"])

    def test_default_address_and_path_cleaning(self):
        self.vault.add_secret("secret/data/app", {"k": "v"})
        r = self.run_tw("vault", "get", "-t", self.vault.token, "-p", "//secret///data/app/", "-k", "k", "-o", "o",
                        env={"VAULT_ADDR": self.vault.address})
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.vault.requests[0].path, "/v1/secret/data/app")
        self.assertEqual(self.vault.requests[0].headers.get("x-vault-request"), "true")

        # A standby node sends the client on to the active one with 307.
        self.vault.override("secret/data/standby", 307, "", {"Location": "/v1/secret/data/app"})
        r = self.tw("vault", "get", "-t", self.vault.token, "-p", "secret/data/standby", "-k", "k", "-o", "o2")
        self.assertEqual(r.status, 0, r)
        self.assertEqual([q.path for q in self.vault.requests[1:]], ["/v1/secret/data/standby", "/v1/secret/data/app"])
        self.assertEqual(self.vault.requests[-1].token, self.vault.token)
        self.assertEqual(read_bytes(os.path.join(self.dir, "o2")), b"v")
