"""Cancelled Docker runs against the real daemon (needs_docker): the container
of an interrupted docker run is stopped and removed with nothing committed,
and an interrupted build request is aborted."""
import os
import re
import signal
import subprocess
import threading
import unittest

import test_docker
from harness import BIN, base_env, parse_log
from test_docker import BASE, PASSWORD, REG, USER, DockerTest, docker, image_exists, unique


def setUpModule():
    test_docker.setUpModule()


def tearDownModule():
    test_docker.tearDownModule()


def default_signals():
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, signal.SIG_DFL)


class Running:
    """tarnwick started with default signal dispositions; its output is read
    as it comes so that the test can wait for a line."""

    def __init__(self, args, cwd, env):
        self.proc = subprocess.Popen([BIN] + args, cwd=cwd, env=base_env(cwd, env), stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, preexec_fn=default_signals)
        self.out, self.err = [], []
        self.cond = threading.Condition()
        self.threads = [threading.Thread(target=self._pump, args=(s, b), daemon=True)
                        for s, b in ((self.proc.stdout, self.out), (self.proc.stderr, self.err))]
        for t in self.threads:
            t.start()

    def _pump(self, stream, buf):
        for chunk in iter(lambda: stream.read1(4096), b""):
            with self.cond:
                buf.append(chunk)
                self.cond.notify_all()

    def text(self, buf):
        return b"".join(buf).decode(errors="replace")

    def wait_for(self, buf, pattern, timeout=120):
        with self.cond:
            ok = self.cond.wait_for(lambda: re.search(pattern, self.text(buf)) or self.proc.poll() is not None,
                                    timeout)
        if not ok or not re.search(pattern, self.text(buf)):
            self.proc.kill()
            raise AssertionError(f"never saw {pattern!r}: {self.text(self.err)}")

    def finish(self, timeout=60):
        self.proc.wait(timeout)
        for t in self.threads:
            t.join(10)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return self.proc.returncode, self.text(self.out), self.text(self.err)


@unittest.skipUnless(os.environ.get("TARNWICK_TEST_REGISTRY") or not os.environ.get("TARNWICK_TEST_BASE_IMAGE"),
                     "no test registry")
class InterruptedRunTest(DockerTest):
    def setUp(self):
        super().setUp()
        self.image = f"{REG()}/{unique('tw-e2e/sigrun')}:1"
        docker("tag", BASE(), self.image, check=True)
        docker("push", self.image, check=True)
        self.images += [self.image, self.image + "-changed"]

    def test_signal_removes_the_container_and_commits_nothing(self):
        for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signal=sig.name):
                run = Running(["docker", "run", "-u", USER(), "-p", PASSWORD(), self.image, "--", "sh", "-c",
                               "echo ready; sleep 120"], self.dir, {"GITHUB_TOKEN": "ghs_in_the_config"})
                run.wait_for(run.out, r"ready")
                name = re.search(r"Container '([a-z]+_[a-z]+)' created", run.text(run.err)).group(1)
                run.proc.send_signal(sig)
                code, _, err = run.finish()
                self.assertEqual(code, status, err)
                errors = [e.message for e in parse_log(err) if e.level == "error"]
                self.assertEqual(errors, [f"Interrupted by {sig.name}: 'tarnwick docker run' stopped during the run "
                                          f"of container {name}; cleaned up: container {name} stopped and removed"])
                self.assertEqual(docker("ps", "-aq", "--filter", f"name=^/{name}$").stdout.strip(), "")
                self.assertFalse(image_exists(self.image + "-changed"))


class InterruptedBuildTest(DockerTest):
    def test_signal_aborts_the_build_request(self):
        name = unique("tw-e2e/sigbuild") + ":1"
        self.images.append(name)
        with open(os.path.join(self.dir, "Dockerfile"), "w") as f:
            f.write(f"FROM {BASE()}\nRUN echo build-started && sleep 120\n")
        run = Running(["docker", "build", "-t", name, "."], self.dir, {"GITHUB_REPOSITORY": "acme/widget"})
        run.wait_for(run.err, r"(?m)^build-started$")  # the echo, not the step line
        run.proc.send_signal(signal.SIGTERM)
        code, _, err = run.finish(timeout=30)
        self.assertEqual(code, 143, err)
        errors = [e.message for e in parse_log(err) if e.level == "error"]
        self.assertEqual(len(errors), 1, err)
        self.assertRegex(errors[0], r"^Interrupted by SIGTERM: 'tarnwick docker build' stopped during Post "
                                    r"http://localhost/v[0-9.]+/build; nothing was left to clean up$")
        self.assertFalse(image_exists(name))
