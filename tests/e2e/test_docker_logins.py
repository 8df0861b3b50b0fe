"""Registry logins the user already has (needs_docker): `docker login` of the
Docker CLI writes config.json, credential helpers on PATH answer for a
registry, and push and the pull of docker run use them without flags.
Services come from test_docker's module set-up."""
import base64
import json
import os
import shlex
import shutil
import stat
import subprocess
import tempfile
import unittest

import test_docker as base
from test_docker import BASE, PASSWORD, REG, USER, DockerTest, docker, registry_tags, unique

# The CLI users have first on PATH; a fresh config directory keeps it from
# picking a credential store of its own.
LOGIN_CLI = shutil.which("docker") or "/usr/bin/docker"
# How the engine reports a push the registry refused for want of a login.
REFUSED = r"^Could not push image - .*(unauthorized|authentication required|no basic auth credentials)"


def setUpModule():
    base.setUpModule()
    if not REG():
        raise unittest.SkipTest("no test registry")


def tearDownModule():
    base.tearDownModule()


HELPER = """#!/bin/sh
# docker-credential-* protocol: "get", the server address on standard input.
read -r url || true
printf '%s' "$url" >> "$0.asked"
case "$1/$url" in
  get/{registry}) printf '{{"ServerURL":"%s","Username":"%s","Secret":"%s"}}' "$url" {user} {password} ;;
  *) echo "credentials not found in native keychain"; exit 1 ;;
esac
"""


class LoginTest(DockerTest):
    def setUp(self):
        super().setUp()
        self.config = tempfile.mkdtemp(prefix="tw-login-config-")
        self.addCleanup(shutil.rmtree, self.config, ignore_errors=True)
        self.bin = os.path.join(self.dir, "helpers")
        os.makedirs(self.bin)
        self.repo = unique("tw-e2e/login")
        self.commit_name = f"{REG()}/acme/widget:{self.commit}"
        self.images += [f"{REG()}/{self.repo}:1", self.commit_name]
        for image in self.images:
            docker("tag", BASE(), image, check=True)

    def helper(self, name, body):
        path = os.path.join(self.bin, "docker-credential-" + name)
        with open(path, "w") as f:
            f.write(body)
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
        return path

    def write_config(self, config):
        with open(os.path.join(self.config, "config.json"), "w") as f:
            json.dump(config, f)

    def tw_login(self, *args, env=None):
        e = {"DOCKER_CONFIG": self.config, "PATH": self.bin + ":" + os.environ.get("PATH", "/usr/bin:/bin")}
        e.update(env or {})
        r = self.tw(*args, env=e)
        self.assert_no_secret(r)
        return r

    def assert_no_secret(self, r):
        auth = base64.b64encode(f"{USER()}:{PASSWORD()}".encode()).decode()
        for secret in (PASSWORD(), auth):
            self.assertNotIn(secret, r.stdout + r.stderr)

    def push(self, **kw):
        return self.tw_login("docker", "push", "-r", REG(), f"{REG()}/{self.repo}:1", **kw)

    def assert_pushed(self, r):
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.messages("error"), [])
        self.assertEqual(registry_tags(self.repo), ["1"])
        self.assertIn(self.commit, registry_tags("acme/widget"))

    def assert_refused(self, r, credential_error):
        """The push went out without credentials and the registry said no."""
        errors = r.messages("error")
        self.assertEqual(errors[0], f"Could not get registry credentials for {REG()} - {credential_error}", r)
        pushes = errors[1:]
        self.assertTrue(pushes, r)
        for e in pushes:
            self.assertRegex(e, REFUSED)
        self.assertEqual(r.status, 1)
        self.assertEqual(registry_tags(self.repo), [])

    def test_docker_login_then_push_and_build_push_without_flags(self):
        # Without any login the registry refuses the push.
        r = self.push()
        self.assertEqual(r.status, 1, r)
        self.assertRegex(r.messages("error")[0], REFUSED)
        self.assertEqual(registry_tags(self.repo), [])

        login = subprocess.run([LOGIN_CLI, "login", "-u", USER(), "--password-stdin", REG()], input=PASSWORD(),
                               capture_output=True, text=True, env=dict(os.environ, DOCKER_CONFIG=self.config))
        self.assertEqual(login.returncode, 0, login.stderr)
        with open(os.path.join(self.config, "config.json")) as f:
            written = json.load(f)
        self.assertIn(REG(), written.get("auths", {}), "the CLI stored the login elsewhere")

        out = os.path.join(self.dir, "out")
        r = self.push(env={"GITHUB_OUTPUT": out})
        self.assert_pushed(r)

        # buildPush takes the same login; a wrong --password beside no --user
        # still means "not both given".
        self.write("Dockerfile", f"FROM {BASE()}\nLABEL built=yes\n")
        r = self.tw_login("docker", "buildPush", "-r", REG(), "-p", "wrong", "-t", f"{REG()}/{self.repo}:bp")
        self.assertEqual(r.status, 0, r)
        self.assertIn("bp", registry_tags(self.repo))
        self.images.append(f"{REG()}/{self.repo}:bp")

        # Flags still win over the login.
        r = self.tw_login("docker", "push", "-r", REG(), "-u", USER(), "-p", "wrong", f"{REG()}/{self.repo}:1")
        self.assertEqual(r.status, 1, r)
        self.assertRegex(r.messages("error")[0], REFUSED)

    def test_login_masked_under_github_actions(self):
        token = base64.b64encode(f"{USER()}:{PASSWORD()}".encode()).decode()
        self.write_config({"auths": {f"http://{REG()}/v2/": {"auth": token}}})
        r = self.tw("docker", "push", "-r", REG(), f"{REG()}/{self.repo}:1",
                    env={"DOCKER_CONFIG": self.config, "GITHUB_WORKSPACE": self.dir, "GITHUB_ACTIONS": "true"})
        self.assert_pushed(r)
        # The runner is told to mask the password; nothing else ever shows it.
        self.assertEqual(r.masks(), [PASSWORD()])
        self.assertNotIn(PASSWORD(), r.stdout + r.unmasked_stderr())
        self.assertNotIn(token, r.stdout + r.stderr)

    def test_credential_helper_for_the_registry_and_as_store(self):
        path = self.helper("test", HELPER.format(registry=REG(), user=shlex.quote(USER()), password=shlex.quote(PASSWORD())))
        # credHelpers names the helper for this registry; the store is not asked.
        self.write_config({"credHelpers": {REG(): "test"}, "credsStore": "absent"})
        self.assert_pushed(self.push())
        with open(path + ".asked") as f:
            self.assertEqual(f.read(), REG(), "one question per registry, with the bare address")

        os.unlink(path + ".asked")
        docker("rmi", f"{REG()}/{self.repo}:1")
        docker("tag", BASE(), f"{REG()}/{self.repo}:1", check=True)
        self.write_config({"credsStore": "test", "auths": {REG(): {"auth": "bm90OnVzZWQ="}}})
        self.assert_pushed(self.push())
        self.assertTrue(os.path.exists(path + ".asked"))

    def test_missing_failing_and_garbled_helpers(self):
        self.helper("failing", "#!/bin/sh\necho 'keychain is locked'\nexit 3\n")
        self.helper("garbled", f"#!/bin/sh\necho 'user {PASSWORD()}'\n")
        cases = [
            ({"credsStore": "absent"}, "docker-credential-absent: executable file not found in $PATH"),
            ({"credHelpers": {REG(): "failing"}}, "docker-credential-failing get exited with status 3: keychain is locked"),
            ({"credsStore": "garbled"},
             "docker-credential-garbled get gave an answer that is not a JSON object with Username and Secret"),
        ]
        for config, error in cases:
            with self.subTest(config=config):
                self.write_config(config)
                self.assert_refused(self.push(), error)

    @unittest.skipUnless(shutil.which("docker"), "no docker CLI")
    def test_docker_run_pulls_with_the_login(self):
        image = f"{REG()}/{unique('tw-e2e/login-run')}:1"
        docker("tag", BASE(), image, check=True)
        docker("push", image, check=True)
        docker("rmi", image, check=True)
        self.images += [image, image + "-changed"]
        token = base64.b64encode(f"{USER()}:{PASSWORD()}".encode()).decode()

        # No login: the pull is refused and the run cannot start.
        r = self.tw_login("docker", "run", image, "--", "true")
        self.assertEqual(r.status, 1, r)
        self.assertTrue(r.messages("fatal")[0].startswith(f"Could not pull image {image} - "), r)

        self.write_config({"auths": {REG(): {"auth": token}}})
        r = self.tw_login("docker", "run", image, "--", "sh", "-c", "echo ran-from-registry")
        self.assertEqual(r.status, 0, r)
        self.assertIn(f"Image '{image}' pulled successfully", r.messages("info"))
        self.assertIn("ran-from-registry", r.stdout)
