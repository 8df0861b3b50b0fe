"""The steps of action.yml (scripts/action-install) with a temporary tool cache
and GITHUB_PATH, on a small bundle given as a file:// URL."""
import hashlib
import io
import os
import subprocess
import tarfile

from harness import TempDirTest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "action-install")


def make_bundle(path, top="tarnwick-1.2.3", program=b"#!/bin/sh\necho fake tarnwick\n"):
    with tarfile.open(path, "w:gz") as tar:
        for name, data, mode in ((f"{top}/bin/tarnwick", program, 0o755), (f"{top}/lib/libx.so.1", b"lib", 0o644)):
            if data is None:
                continue
            info = tarfile.TarInfo(name)
            info.size, info.mode = len(data), mode
            tar.addfile(info, io.BytesIO(data))
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class ActionInstallTest(TempDirTest):
    def setUp(self):
        super().setUp()
        self.cache = os.path.join(self.dir, "toolcache")
        self.path_file = os.path.join(self.dir, "github_path")
        self.bundle = os.path.join(self.dir, "tarnwick-1.2.3-linux-x86_64.tar.gz")
        self.digest = make_bundle(self.bundle)

    def install(self, **inputs):
        env = {"PATH": os.environ["PATH"], "RUNNER_TOOL_CACHE": self.cache, "GITHUB_PATH": self.path_file,
               "RUNNER_TEMP": self.dir, "RUNNER_ARCH": "X64", "INPUT_VERSION": "v1.2.3",
               "INPUT_URL": "file://" + self.bundle, "INPUT_REPOSITORY": "morvane/tarnwick"}
        env.update(inputs)
        return subprocess.run(["bash", SCRIPT], env=env, capture_output=True, text=True, timeout=60)

    def path_lines(self):
        if not os.path.exists(self.path_file):
            return []
        with open(self.path_file) as f:
            return f.read().splitlines()

    def test_installs_into_the_tool_cache_and_adds_bin_to_the_path(self):
        for digest in (self.digest, self.digest.upper(), ""):
            r = self.install(INPUT_SHA256=digest)
            self.assertEqual(r.returncode, 0, r.stderr)
        dest = os.path.join(self.cache, "tarnwick", "1.2.3", "x86_64")
        self.assertEqual(self.path_lines(), [os.path.join(dest, "bin")] * 3)
        self.assertTrue(os.path.exists(dest + ".complete"))
        out = subprocess.run([os.path.join(dest, "bin", "tarnwick")], capture_output=True, text=True)
        self.assertEqual(out.stdout, "fake tarnwick\n")
        self.assertTrue(os.path.exists(os.path.join(dest, "lib", "libx.so.1")))
        self.assertEqual([n for n in os.listdir(self.dir) if n.startswith("tarnwick-setup.")], [],
                         "the download folder is removed")

    def test_refusals_install_nothing(self):
        broken = os.path.join(self.dir, "broken.tar.gz")
        with open(broken, "wb") as f:
            f.write(b"not a tarball")
        no_program = os.path.join(self.dir, "empty.tar.gz")
        make_bundle(no_program, program=None)
        cases = [
            ({"INPUT_SHA256": "0" * 64}, "SHA-256 of file://"),
            ({"INPUT_URL": "file://" + os.path.join(self.dir, "missing.tar.gz")}, "could not download"),
            ({"INPUT_URL": "file://" + broken}, "is not a tarnwick bundle"),
            ({"INPUT_URL": "file://" + no_program}, "holds no bin/tarnwick"),
            ({"RUNNER_ARCH": "ARM64"}, "only x86_64 (X64) runners are supported"),
            ({"INPUT_URL": "", "INPUT_VERSION": "main"}, "'main' is not a release version"),
        ]
        for inputs, message in cases:
            r = self.install(**inputs)
            self.assertNotEqual(r.returncode, 0, inputs)
            self.assertIn("::error title=tarnwick setup::", r.stderr, inputs)
            self.assertIn(message, r.stderr, inputs)
        self.assertEqual(self.path_lines(), [])
        self.assertFalse(os.path.exists(self.cache))

    def test_action_runs_this_script_with_its_inputs(self):
        with open(os.path.join(ROOT, "action.yml")) as f:
            action = f.read()
        self.assertIn("using: composite", action)
        self.assertIn('run: bash "$GITHUB_ACTION_PATH/scripts/action-install"', action)
        for name in ("version", "url", "sha256", "repository"):
            self.assertIn(f"INPUT_{name.upper()}: ${{{{ ", action)
