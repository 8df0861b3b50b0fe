"""BuildKit builds with a client session against the real daemon and registry
(needs_docker): secrets from variables, files and Vault, ssh agent forwarding,
private base images, incremental context transfer, the registry cache and a
signal mid-build. The fallback for an engine without sessions runs against
the engine double."""
import base64
import hashlib
import io
import json
import os
import shutil
import signal
import subprocess
import tarfile
import tempfile
import time
import unittest

import test_docker
from harness import BIN, make_repo, parse_log, run
from test_docker import BASE, PASSWORD, REG, USER, DockerTest, docker, image_exists, unique
from test_docker_signals import Running
from docker_engine_fake import FakeEngine
from vault_fake import VaultFake

setUpModule = test_docker.setUpModule
tearDownModule = test_docker.tearDownModule

HERE = os.path.dirname(os.path.abspath(__file__))
NEEDS_REGISTRY = unittest.skipUnless(
    os.environ.get("TARNWICK_TEST_REGISTRY") or not os.environ.get("TARNWICK_TEST_BASE_IMAGE"), "no test registry")


def sha(text):
    return hashlib.sha256(text.encode()).hexdigest()


def saved_bytes(image):
    """Every byte of the image as `docker save` writes it, layers unpacked."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "image.tar")
        docker("save", "-o", path, image, check=True)
        out = []
        with tarfile.open(path) as outer:
            for m in outer.getmembers():
                if not m.isfile():
                    continue
                data = outer.extractfile(m).read()
                out.append(data)
                if m.name.endswith("layer.tar"):
                    with tarfile.open(fileobj=io.BytesIO(data)) as layer:
                        for lm in layer.getmembers():
                            if lm.isfile():
                                out.append(layer.extractfile(lm).read())
        return b"\n".join(out)


class SessionSecretsTest(DockerTest):
    def setUp(self):
        super().setUp()
        self.vault = VaultFake().start()
        self.addCleanup(self.vault.stop)

    def test_secrets_from_each_source_reach_the_step_and_nothing_else(self):
        secrets = {"fromenv": "env-secret-7c1d2e", "fromfile": "file-secret-93ab0f", "fromvault": "vault-secret-44d1e8"}
        self.vault.add_secret("secret/data/ci", {"npm": secrets["fromvault"]})
        self.write("secret.txt", secrets["fromfile"])
        mounts = " ".join(f"--mount=type=secret,id={i},required=true" for i in secrets)
        self.write("Dockerfile", f"FROM {BASE()}\nRUN {mounts} sh -c 'for i in fromenv fromfile fromvault; do "
                                 f"sha256sum < /run/secrets/$i; done > /sums'\n")
        self.write(".dockerignore", "secret.txt\n")
        name = unique("tw-e2e/secret") + ":1"
        self.images += [name, f"acme/widget:{self.commit}"]
        r = self.tw("docker", "build", "-t", name, "--secret", "id=fromenv,env=BUILD_TOKEN",
                    "--secret", "id=fromfile,src=secret.txt",
                    "--secret", "type=env,id=unused,source=BUILD_TOKEN",
                    "--secret", "id=fromvault,vault=secret/data/ci,key=npm", "--vault-token", self.vault.token,
                    env={"BUILD_TOKEN": secrets["fromenv"], "VAULT_ADDR": self.vault.address,
                         "GITHUB_WORKSPACE": self.dir})
        self.assertEqual(r.status, 0, r)
        sums = docker("run", "--rm", name, "cat", "/sums", check=True).stdout.split()
        self.assertEqual([s for s in sums if s != "-"], [sha(secrets[i]) for i in ("fromenv", "fromfile", "fromvault")])
        # Masked for the runner before anything could print them...
        for value in secrets.values():
            self.assertIn(value, r.masks())
            self.assertNotIn(value, r.unmasked_stderr())
            self.assertNotIn(value, r.stdout)
        # ...and in no layer, no file of the saved image and no history entry.
        image = saved_bytes(name)
        history = docker("history", "--no-trunc", name, check=True).stdout
        for value in secrets.values():
            self.assertNotIn(value.encode(), image)
            self.assertNotIn(value, history)

    def test_a_required_secret_that_is_missing_fails_the_build(self):
        self.write("Dockerfile", f"FROM {BASE()}\nRUN --mount=type=secret,id=absent,required=true true\n")
        name = unique("tw-e2e/nosecret") + ":1"
        r = self.tw("docker", "build", "-t", name, "--secret", "id=other,env=HOME")
        self.assertEqual(r.status, 1, r)
        fatal = r.messages("fatal")
        self.assertEqual(len(fatal), 1, r)
        self.assertTrue(fatal[0].startswith("Could not build image - "), fatal)
        self.assertIn("secret absent not found", fatal[0])
        self.assertFalse(image_exists(name))

    def test_unusable_secret_specs_stop_before_anything_is_built(self):
        self.write("Dockerfile", f"FROM {BASE()}\nRUN echo must-not-run\n")
        name = unique("tw-e2e/badsecret") + ":1"
        cases = [
            (["--secret", "env=BUILD_TOKEN"], "Build error - --secret env=BUILD_TOKEN has no id"),
            (["--secret", "id=a,env=X,mode=0400"], "Build error - unexpected key 'mode' in --secret id=a,env=X,mode=0400"),
            (["--secret", "id=a,env=TW_UNSET_VARIABLE"],
             "Build error - --secret id=a,env=TW_UNSET_VARIABLE: the variable TW_UNSET_VARIABLE is not set"),
            (["--secret", "id=a,src=missing.txt"], "Build error - --secret id=a,src=missing.txt: "),
            (["--secret", "id=a,vault=secret/data/none,key=k", "--vault-token", self.vault.token],
             "Nothing could be found at 'secret/data/none'"),
            (["--ssh", "default"], "Build error - --ssh default needs SSH_AUTH_SOCK, which is not set"),
            (["--cache-to", "type=registry,ref=x"], "Build error - --cache-to type=registry,ref=x: the engine's "
                                                    "BuildKit can only keep the cache in the image"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.tw("docker", "build", "-t", name, *args, env={"VAULT_ADDR": self.vault.address})
                self.assertEqual(r.status, 1, r)
                self.assertIn(message, " ".join(r.messages("fatal")), r)
                self.assertNotIn("must-not-run", r.stderr)
        # Turned off on purpose: refused, not quietly built without the secret.
        r = self.tw("docker", "build", "-t", name, "--secret", "id=a,env=HOME", env={"DOCKER_BUILDKIT": "0"})
        self.assertEqual(r.messages("fatal"), ["Build error - --secret, --ssh and --cache-to need BuildKit, which "
                                               "DOCKER_BUILDKIT=0 turns off"])
        self.assertFalse(image_exists(name))


class SessionContextTest(DockerTest):
    def listing(self, name):
        return docker("run", "--rm", name, "sh", "-c",
                      "cd /ctx && find . | sort | while read f; do stat -c '%n %A %s' \"$f\"; "
                      "if [ -f \"$f\" ] && [ ! -L \"$f\" ]; then cat \"$f\"; echo; fi; done", check=True).stdout

    def test_rebuild_sees_every_change(self):
        name = unique("tw-e2e/ctx")
        self.images += [f"{name}:1", f"{name}:2", f"acme/widget:{self.commit}"]
        self.write("Dockerfile", f"FROM {BASE()}\nCOPY . /ctx\n")
        self.write(".dockerignore", "Dockerfile\n.git\n**/*.log\n")
        self.write("keep.txt", "one")
        self.write("gone.txt", "bye")
        self.write("dir/mode.sh", "#!/bin/sh")
        self.write("dir/x.log", "ignored")
        self.write(".env", "GITHUB_TOKEN=never-sent-9d2c")
        os.symlink("keep.txt", os.path.join(self.dir, "link"))
        r = self.tw("docker", "build", "-t", f"{name}:1")
        self.assertEqual(r.status, 0, r)
        first = self.listing(f"{name}:1")
        self.assertIn("./keep.txt -rw-r--r-- 3\none", first)
        self.assertIn("./gone.txt", first)
        self.assertNotIn("x.log", first)
        self.assertNotIn(".env", first)
        self.assertRegex(first, r"\./link lrwxrwxrwx")

        # Same size and a new time: only the time tells the engine it changed.
        time.sleep(0.01)
        self.write("keep.txt", "two")
        os.remove(os.path.join(self.dir, "gone.txt"))
        self.write("dir/new.txt", "new")
        os.chmod(os.path.join(self.dir, "dir/mode.sh"), 0o755)
        os.remove(os.path.join(self.dir, "link"))
        os.symlink("dir/new.txt", os.path.join(self.dir, "link"))
        self.write(".dockerignore", "Dockerfile\n.git\n")
        r = self.tw("docker", "build", "-t", f"{name}:2")
        self.assertEqual(r.status, 0, r)
        second = self.listing(f"{name}:2")
        self.assertIn("./keep.txt -rw-r--r-- 3\ntwo", second)
        self.assertNotIn("gone.txt", second)
        self.assertIn("./dir/new.txt -rw-r--r-- 3\nnew", second)
        self.assertIn("./dir/mode.sh -rwxr-xr-x", second)
        self.assertIn("./dir/x.log", second)
        self.assertNotIn(".env", second)
        self.assertEqual(docker("run", "--rm", f"{name}:2", "readlink", "/ctx/link", check=True).stdout.strip(),
                         "dir/new.txt")

    def test_signal_mid_build_closes_session_and_request(self):
        name = unique("tw-e2e/sigsess") + ":1"
        self.images.append(name)
        for sig, status in ((signal.SIGTERM, 143), (signal.SIGINT, 130)):
            with self.subTest(signal=sig.name):
                # A step of its own per signal: the engine may still be
                # stopping the last build's step, and an identical one would
                # be joined, its output already past.
                self.write("Dockerfile", f"FROM {BASE()}\nCOPY Dockerfile /d\nRUN echo build-started {sig.name} && sleep 120\n")
                run = Running(["docker", "build", "--buildkit", "-t", name, "."], self.dir,
                              {"GITHUB_REPOSITORY": "acme/widget"})
                run.wait_for(run.err, r"build-started")
                started = time.monotonic()
                run.proc.send_signal(sig)
                code, _, err = run.finish(timeout=30)
                self.assertEqual(code, status, err)
                self.assertLess(time.monotonic() - started, 20)
                errors = [e.message for e in parse_log(err) if e.level == "error"]
                self.assertEqual(len(errors), 1, err)
                self.assertTrue(errors[0].startswith(f"Interrupted by {sig.name}: 'tarnwick docker build'"), errors)
                self.assertNotIn("fatal", err)
                self.assertFalse(image_exists(name))


class SessionSshTest(DockerTest):
    def test_forwarded_agent_holds_its_key(self):
        probe = os.path.join(self.dir, "probe")
        subprocess.run(["cc", "-static", "-O2", "-o", probe, os.path.join(HERE, "data", "agent_probe.c")], check=True)
        key = os.path.join(self.dir, "..", f"key-{os.getpid()}")
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "forwarded-key-comment", "-f", key],
                       check=True)
        self.addCleanup(lambda: [os.remove(p) for p in (key, key + ".pub") if os.path.exists(p)])
        agent_dir = tempfile.mkdtemp()
        sock = os.path.join(agent_dir, "agent.sock")
        agent = subprocess.Popen(["ssh-agent", "-D", "-a", sock], stdout=subprocess.DEVNULL)
        self.addCleanup(agent.wait)
        self.addCleanup(agent.kill)
        for _ in range(100):
            if os.path.exists(sock):
                break
            time.sleep(0.05)
        subprocess.run(["ssh-add", "-q", key], env={"SSH_AUTH_SOCK": sock}, check=True)
        self.write("Dockerfile", f"FROM {BASE()}\nCOPY probe /probe\nRUN --mount=type=ssh,required=true /probe\n"
                                 f"RUN --mount=type=ssh,id=deploy,required=true /probe\n")
        name = unique("tw-e2e/ssh") + ":1"
        self.images += [name, f"acme/widget:{self.commit}"]
        r = self.tw("docker", "build", "-t", name, "--ssh", "default", "--ssh", f"deploy={sock}",
                    env={"SSH_AUTH_SOCK": sock})
        self.assertEqual(r.status, 0, r)
        self.assertRegex(r.stderr, r"(?m)^#\d+ [0-9.]+ keys: 1\n#\d+ [0-9.]+ comment: forwarded-key-comment$")
        # An id nobody forwarded fails the step.
        self.write("Dockerfile", f"FROM {BASE()}\nCOPY probe /probe\nRUN --mount=type=ssh,id=nobody,required=true /probe\n")
        r = self.tw("docker", "build", "-t", name, "--ssh", f"other={sock}")
        self.assertEqual(r.status, 1, r)
        self.assertIn("Could not build image - ", " ".join(r.messages("fatal")))


@NEEDS_REGISTRY
class SessionRegistryTest(DockerTest):
    def setUp(self):
        super().setUp()
        self.base = f"{REG()}/{unique('tw-e2e/private')}:1"
        docker("login", "-u", USER(), "-p", PASSWORD(), REG(), check=True)
        try:
            docker("tag", BASE(), self.base, check=True)
            docker("push", self.base, check=True)
        finally:
            docker("logout", REG())
        docker("rmi", self.base)

    def config(self, label, logins):
        home = os.path.join(self.dir, "..", f"{os.path.basename(self.dir)}-{label}")
        self.addCleanup(shutil.rmtree, home, True)
        os.makedirs(os.path.join(home, ".docker"), exist_ok=True)
        auths = {reg: {"auth": base64.b64encode(f"{u}:{p}".encode()).decode()}
                 for reg, (u, p) in logins.items()}
        with open(os.path.join(home, ".docker", "config.json"), "w") as f:
            json.dump({"auths": auths}, f)
        return os.path.join(home, ".docker")

    def test_private_base_image(self):
        self.write("Dockerfile", f"FROM {self.base}\nARG NONCE\nRUN echo private-base-ok $NONCE\n")
        name = unique("tw-e2e/frompriv") + ":1"
        self.images += [name, f"acme/widget:{self.commit}", f"{REG()}/acme/widget:{self.commit}", self.base]
        anonymous = {"DOCKER_CONFIG": self.config("anonymous", {})}
        logged_in = {"DOCKER_CONFIG": self.config("logged-in", {REG(): (USER(), PASSWORD())})}
        # First, before the engine has seen a login for the image.
        r = self.tw("docker", "build", "--buildkit", "-t", name, env=anonymous)
        self.assertEqual(r.status, 1, r)
        self.assertIn("401 Unauthorized", " ".join(r.messages("fatal")))
        for label, args, env in (
                ("session, config.json", ["--buildkit"], logged_in),
                ("session, flags", ["--buildkit", "-r", REG(), "-u", USER(), "-p", PASSWORD()], anonymous),
                ("classic, config.json", [], logged_in),
                ("classic, flags", ["-r", REG(), "-u", USER(), "-p", PASSWORD()], anonymous)):
            with self.subTest(label):
                docker("rmi", "-f", self.base)
                # Unique per run: an image an earlier run left dangling would
                # answer the step from the engine's cache.
                nonce = unique(label)
                r = self.tw("docker", "build", "-t", name, "--build-arg", f"NONCE={nonce}", *args, env=env)
                self.assertEqual(r.status, 0, r)
                self.assertIn(f"private-base-ok {nonce}", r.stderr)
                self.assertNotIn(PASSWORD(), r.stderr)
        docker("rmi", "-f", self.base)

    def test_inline_cache_feeds_a_pruned_builder(self):
        repo = f"{REG()}/{unique('tw-e2e/cache')}"
        self.images += [f"{repo}:1", f"{repo}:2", f"{REG()}/acme/widget:{self.commit}"]
        self.write("Dockerfile", f"FROM {BASE()}\nRUN echo slow-step > /made\nCOPY file0.txt /f\n")
        auth = ["-u", USER(), "-p", PASSWORD()]
        r = self.tw("docker", "buildPush", "-r", REG(), *auth, "-t", f"{repo}:1", "--cache-to", "type=inline")
        self.assertEqual(r.status, 0, r)
        docker("rmi", "-f", f"{repo}:1", f"{REG()}/acme/widget:{self.commit}")
        docker("builder", "prune", "-af", check=True)
        r = self.tw("docker", "build", "-r", REG(), *auth, "-t", f"{repo}:2",
                    "--cache-from", f"type=registry,ref={repo}:1", "--buildkit")
        self.assertEqual(r.status, 0, r)
        self.assertRegex(r.stderr, r"(?m)^#(\d+) \[2/3\] RUN echo slow-step > /made\n#\1 CACHED$")


class SessionFallbackTest(unittest.TestCase):
    """An engine that does not answer /session gets the context uploaded."""

    def setUp(self):
        self.eng = FakeEngine().__enter__()
        self.addCleanup(self.eng.__exit__, None, None, None)
        self.dir = tempfile.mkdtemp()
        make_repo(self.dir)
        with open(os.path.join(self.dir, "Dockerfile"), "w") as f:
            f.write("FROM scratch\n")

    def run_build(self, *args):
        return run(["docker", "build", "--buildkit", *args], cwd=self.dir, env={"DOCKER_HOST": self.eng.host})

    def test_upload_with_a_warning(self):
        self.eng.route("POST", "/build", body='{"id":"moby.image.id","aux":{"ID":"sha256:1"}}')
        r = self.run_build("-t", "x/y:1")
        self.assertEqual(r.status, 0, r)
        self.assertEqual([m for m in r.messages("warn") if "build session" in m],
                         ["The engine refused a build session (Error response from daemon: page not found); the "
                          "whole build context is sent instead"])
        build = [x for x in self.eng.requests if x[1] == "/build"]
        self.assertEqual(len(build), 1)
        self.assertNotIn("session", build[0][2])
        self.assertEqual(build[0][2]["version"], ["2"])
        self.assertGreater(len(build[0][4]), 512)  # a tar stream
        self.assertIn("/session", [x[1] for x in self.eng.requests])

    def test_secrets_need_the_session(self):
        r = self.run_build("-t", "x/y:1", "--secret", "id=a,env=HOME")
        self.assertEqual(r.status, 1, r)
        self.assertEqual(r.messages("fatal"), ["Build error - the engine refused a build session, which --secret and "
                                               "--ssh need: Error response from daemon: page not found"])
        self.assertNotIn("/build", [x[1] for x in self.eng.requests])


if __name__ == "__main__":
    unittest.main()
