"""Remote engines end to end (needs_docker): a second engine that speaks only
TLS with client certificates, the first engine reached through sshd and
`docker system dial-stdio`, and docker contexts made by the real Docker CLI.
scripts/services starts the TLS engine and sshd; run on its own, this module
starts the services itself and stops what it started."""
import os
import shutil
import subprocess
import tempfile
import unittest
import uuid

from harness import Services, TempDirTest, make_repo

DOCKER = "/usr/bin/docker"
_services = Services()


def setUpModule():
    _services.start()


def tearDownModule():
    _services.stop()


def env(name):
    return os.environ.get(name, "")


def tls_env(cert_path=None):
    return {"DOCKER_HOST": env("TARNWICK_TEST_TLS_HOST"), "DOCKER_TLS_VERIFY": "1",
            "DOCKER_CERT_PATH": cert_path or env("TARNWICK_TEST_TLS_CERT_PATH"), "DOCKER_CONTEXT": None}


def docker(args, extra=None, check=False, config=None):
    """The Docker CLI with the test's own config folder and extra variables."""
    e = dict(os.environ)
    e["DOCKER_CONFIG"] = config or tempfile.gettempdir() + "/tw-remote-no-config"
    for k, v in (extra or {}).items():
        if v is None:
            e.pop(k, None)
        else:
            e[k] = v
    out = subprocess.run([DOCKER] + list(args), capture_output=True, text=True, env=e)
    if check and out.returncode != 0:
        raise RuntimeError(f"docker {' '.join(args)}: {out.stderr}")
    return out


def on_tls_engine(image):
    return docker(["image", "inspect", image], tls_env()).returncode == 0


def on_shared_engine(image):
    return docker(["image", "inspect", image], {"DOCKER_TLS_VERIFY": None, "DOCKER_CERT_PATH": None}).returncode == 0


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, capture_output=True)


def unique(prefix):
    return f"{prefix}-{uuid.uuid4().hex[:8]}"


class RemoteTest(TempDirTest):
    def setUp(self):
        super().setUp()
        commit = make_repo(self.dir)
        # Every build also tags the commit; every run saves "<image>-changed".
        self.tls_images, self.shared_images = [f"acme/widget:{commit}"], [f"acme/widget:{commit}"]
        self.addCleanup(self._remove_images)

    def _remove_images(self):
        for name in self.tls_images:
            docker(["rmi", "-f", name], tls_env())
        for name in self.shared_images:
            docker(["rmi", "-f", name])

    def tw(self, *args, env=None):
        return self.run_tw(*args, env=env, timeout=300)

    def build(self, name, env, marker="remote"):
        self.write("Dockerfile", f"FROM {os.environ['TARNWICK_TEST_BASE_IMAGE']}\nRUN echo built-{marker}\n")
        return self.tw("docker", "build", "-t", name, env=env)

    def assert_fatal(self, r, *parts):
        self.assertEqual(r.status, 1, r)
        fatal = r.messages("fatal")
        self.assertEqual(len(fatal), 1, r)
        for p in parts:
            self.assertIn(p, fatal[0])
        return fatal[0]


@unittest.skipUnless(env("TARNWICK_TEST_TLS_HOST"), "no TLS engine")
class TlsEngineTest(RemoteTest):
    def test_build_and_run(self):
        name = unique("tw-e2e/tls") + ":1"
        self.tls_images += [name, name + "-changed"]
        r = self.build(name, tls_env(), "tls")
        self.assertEqual(r.status, 0, r)
        self.assertIn("built-tls", r.stderr)
        self.assertTrue(on_tls_engine(name))
        self.assertFalse(on_shared_engine(name))
        # run: create, attach (a raw TLS connection), start, wait, commit, remove.
        r = self.tw("docker", "run", name, "--", "sh", "-c", "echo out-over-tls; exit 4", env=tls_env())
        self.assertEqual(r.status, 4, r)
        self.assertIn("out-over-tls", r.stdout)

    def test_wrong_ca_and_missing_client_certificate(self):
        certs = os.environ["TARNWICK_TEST_TLS_CERT_PATH"]
        wrong = os.path.join(self.dir, "wrong-ca")
        os.makedirs(wrong)
        openssl("req", "-x509", "-new", "-nodes", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-days", "1", "-keyout", os.path.join(self.dir, "other-ca-key.pem"),
                "-out", os.path.join(wrong, "ca.pem"), "-subj", "/CN=another-ca")
        for f in ("cert.pem", "key.pem"):
            shutil.copy(os.path.join(certs, f), wrong)
        name = unique("tw-e2e/tls-wrong") + ":1"
        self.tls_images.append(name)
        r = self.build(name, tls_env(wrong))
        msg = self.assert_fatal(r, "error during connect", "https://127.0.0.1:", "certificate")
        self.assertNotIn("Is the docker daemon running", msg)

        # A certificate folder without the client certificate: refused before connecting.
        nocert = os.path.join(self.dir, "no-client-cert")
        os.makedirs(nocert)
        shutil.copy(os.path.join(certs, "ca.pem"), nocert)
        r = self.build(name, tls_env(nocert))
        self.assert_fatal(r, "Could not create Docker client instance - could not read TLS file "
                          + os.path.join(nocert, "cert.pem"))

        # TLS asked for, but no certificates where the Docker CLI looks: never plain TCP.
        r = self.build(name, {**tls_env(), "DOCKER_CERT_PATH": None, "DOCKER_CONFIG": self.dir + "/none"})
        self.assert_fatal(r, "could not read TLS file " + self.dir + "/none/ca.pem")

        # No TLS at all against the TLS port: the engine's own refusal, not a guess.
        r = self.build(name, {**tls_env(), "DOCKER_TLS_VERIFY": None, "DOCKER_CERT_PATH": None})
        self.assert_fatal(r, "Client sent an HTTP request to an HTTPS server")
        self.assertFalse(on_tls_engine(name))


@unittest.skipUnless(env("TARNWICK_TEST_SSH_HOST") and env("TARNWICK_TEST_REGISTRY"), "no sshd or registry")
class SshEngineTest(RemoteTest):
    def ssh_env(self, **extra):
        e = {"DOCKER_HOST": env("TARNWICK_TEST_SSH_HOST"), "TARNWICK_SSH_CONFIG": env("TARNWICK_TEST_SSH_CONFIG"),
             "DOCKER_TLS_VERIFY": None, "DOCKER_CERT_PATH": None, "DOCKER_CONTEXT": None}
        e.update(extra)
        return e

    def test_build_push_and_run(self):
        reg = env("TARNWICK_TEST_REGISTRY")
        repo = unique("tw-e2e/ssh")
        name = f"{reg}/{repo}:1"
        self.shared_images += [name, name + "-changed"]
        self.write("Dockerfile", f"FROM {os.environ['TARNWICK_TEST_BASE_IMAGE']}\nCOPY payload /payload\n")
        self.write("payload", "x" * 300000 + "\n")  # an upload of more than one pipe buffer
        r = self.tw("docker", "buildPush", "-r", reg, "-u", env("TARNWICK_TEST_REGISTRY_USER"),
                    "-p", env("TARNWICK_TEST_REGISTRY_PASSWORD"), "-t", name, env=self.ssh_env())
        self.assertEqual(r.status, 0, r)
        self.shared_images += [m.split("'")[1] for m in r.messages("info") if m.startswith("Pushing '")]
        self.assertTrue(on_shared_engine(name))
        tags = subprocess.run(["curl", "-sf", "--noproxy", "*", "-u",
                               f"{env('TARNWICK_TEST_REGISTRY_USER')}:{env('TARNWICK_TEST_REGISTRY_PASSWORD')}",
                               f"http://{reg}/v2/{repo}/tags/list"], capture_output=True, text=True).stdout
        self.assertIn('"1"', tags)

        # The run goes through a context that the Docker CLI made for the same host.
        config = os.path.join(self.dir, "docker-config")
        docker(["context", "create", "tw-ssh", "--docker", f"host={env('TARNWICK_TEST_SSH_HOST')}"], check=True,
               config=config)
        r = self.tw("docker", "run", name, "--", "sh", "-c", "wc -c < /payload; echo err-line >&2; exit 5",
                    env=self.ssh_env(DOCKER_HOST=None, DOCKER_CONFIG=config, DOCKER_CONTEXT="tw-ssh"))
        self.assertEqual(r.status, 5, r)
        self.assertEqual(r.stdout.split(), ["300001", "err-line"])

    def test_one_ssh_connection_per_run(self):
        # ssh found first in PATH: the real one, logging its arguments and its
        # verbose words, which name every handshake ("Authenticated to").
        bindir, log = os.path.join(self.dir, "bin"), os.path.join(self.dir, "ssh.log")
        os.makedirs(bindir)
        with open(os.path.join(bindir, "ssh"), "w") as f:
            f.write(f'#!/bin/sh\necho "ARGS $*" >> {log}\n'
                    f'exec {shutil.which("ssh")} -o LogLevel=VERBOSE "$@" 2>>{log}\n')
        os.chmod(os.path.join(bindir, "ssh"), 0o755)
        name = unique("tw-e2e/ssh-mux") + ":1"
        self.shared_images += [name, name + "-changed"]
        docker(["tag", os.environ["TARNWICK_TEST_BASE_IMAGE"], name], check=True)
        # list, pull, create, list, start, attach, wait, commit, remove: one handshake.
        r = self.tw("docker", "run", name, "--", "sh", "-c", "echo over-one-connection",
                    env=self.ssh_env(PATH=bindir + os.pathsep + os.environ["PATH"]))
        self.assertEqual(r.status, 0, r)
        self.assertIn("over-one-connection", r.stdout)
        with open(log) as f:
            text = f.read()
        calls = [line for line in text.splitlines() if line.startswith("ARGS ") and "dial-stdio" in line]
        self.assertGreater(len(calls), 4, text)
        self.assertEqual(text.count("Authenticated to"), 1, text)
        folders = {line.split("ControlPath=")[1].split("/%C")[0] for line in calls}
        self.assertEqual(len(folders), 1, calls)
        folder = folders.pop()
        # The master was told to exit at the end of the run; nothing is left.
        self.assertIn(" -O exit ", text)
        self.assertFalse(os.path.exists(folder))
        self.assertEqual(subprocess.run(["pgrep", "-f", folder], capture_output=True).stdout, b"")

    def test_ssh_failures_are_reported(self):
        # A key the server does not know: ssh's own reason comes back.
        key = os.path.join(self.dir, "stranger")
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
        with open(os.environ["TARNWICK_TEST_SSH_CONFIG"]) as f:
            config = f.read()
        config = "\n".join(line for line in config.splitlines() if "IdentityFile" not in line)
        bad = os.path.join(self.dir, "ssh_config")
        with open(bad, "w") as f:
            f.write(config.replace("Host 127.0.0.1", f"Host 127.0.0.1\n  IdentityFile {key}") + "\n")
        os.chmod(bad, 0o600)
        r = self.build(unique("tw-e2e/ssh-denied") + ":1", self.ssh_env(TARNWICK_SSH_CONFIG=bad))
        self.assert_fatal(r, "error during connect: command [ssh ", "docker system dial-stdio] exited with status 255",
                          "Permission denied (publickey")

        r = self.build("x:1", self.ssh_env(DOCKER_HOST="ssh://-oProxyCommand=touch${IFS}pwned"))
        self.assert_fatal(r, "Could not create Docker client instance - invalid ssh URL", "must not start with -")
        self.assertFalse(os.path.exists(os.path.join(self.dir, "pwned")))


@unittest.skipUnless(env("TARNWICK_TEST_TLS_HOST"), "no TLS engine")
class ContextTest(RemoteTest):
    def setUp(self):
        super().setUp()
        self.config = os.path.join(self.dir, "docker-config")
        os.makedirs(self.config)
        certs = os.environ["TARNWICK_TEST_TLS_CERT_PATH"]
        host = env("TARNWICK_TEST_TLS_HOST")
        docker(["context", "create", "tw-tls", "--docker",
                f"host={host},ca={certs}/ca.pem,cert={certs}/cert.pem,key={certs}/key.pem"],
               check=True, config=self.config)
        docker(["context", "create", "tw-ca-only", "--docker", f"host={host},ca={certs}/ca.pem"],
               check=True, config=self.config)

    def ctx_env(self, **extra):
        e = {"DOCKER_CONFIG": self.config, "DOCKER_HOST": None, "DOCKER_TLS_VERIFY": None,
             "DOCKER_CERT_PATH": None, "DOCKER_CONTEXT": None}
        e.update(extra)
        return e

    def test_docker_context_current_context_and_docker_host(self):
        name = unique("tw-e2e/ctx")
        self.tls_images += [f"{name}:env", f"{name}:current"]
        self.shared_images += [f"{name}:host"]
        r = self.build(f"{name}:env", self.ctx_env(DOCKER_CONTEXT="tw-tls"))
        self.assertEqual(r.status, 0, r)
        self.assertTrue(on_tls_engine(f"{name}:env"))

        docker(["context", "use", "tw-tls"], check=True, config=self.config)
        r = self.build(f"{name}:current", self.ctx_env())
        self.assertEqual(r.status, 0, r)
        self.assertTrue(on_tls_engine(f"{name}:current"))

        # DOCKER_HOST wins over both; DOCKER_CONTEXT=default is the plain environment.
        r = self.build(f"{name}:host", self.ctx_env(DOCKER_CONTEXT="tw-tls", DOCKER_HOST=env("DOCKER_HOST")
                                                   or "unix:///var/run/docker.sock"))
        self.assertEqual(r.status, 0, r)
        self.assertTrue(on_shared_engine(f"{name}:host"))
        self.assertFalse(on_tls_engine(f"{name}:host"))
        r = self.build(f"{name}:default", self.ctx_env(DOCKER_CONTEXT="default", DOCKER_HOST="unix:///nonexistent.sock"))
        self.assert_fatal(r, "unix:///nonexistent.sock")

    def test_context_errors(self):
        # The engine asks for a client certificate that the context does not have.
        r = self.build("x:1", self.ctx_env(DOCKER_CONTEXT="tw-ca-only"))
        self.assert_fatal(r, "error during connect", "certificate")
        r = self.build("x:1", self.ctx_env(DOCKER_CONTEXT="missing"))
        self.assert_fatal(r, 'Could not create Docker client instance - context "missing" does not exist')


if __name__ == "__main__":
    unittest.main()
