"""Cancelled and failing runs leave nothing behind: a signal stops a run that
waits on a server with 128 + its number, removing the temporary files; a write
that fails part-way removes its temporary file too; core dumps are off."""
import os
import resource
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import BIN, base_env, parse_log
from vault_support import NOBODY, VaultTestCase, read_bytes

TEMPLATE = "user: ${/secret/data/app/user}\npassword: ${/secret/data/app/password}\n"


def default_signals():
    # A background job of a non-interactive shell starts with SIGINT ignored;
    # CI runners do not, and neither does this.
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, signal.SIG_DFL)


def leftovers(directory):
    return sorted(n for n in os.listdir(directory) if ".tmp" in n)


class InterruptedReplaceTest(VaultTestCase):
    def setUp(self):
        super().setUp()
        self.vault.add_secret("secret/data/app", {"user": "ci", "password": "pa55-word"})
        self.path = os.path.join(self.dir, "config.yml")
        with open(self.path, "w") as f:
            f.write(TEMPLATE)
        os.chmod(self.path, 0o640)

    def spawn(self, argv=None):
        args = argv or [BIN]
        return subprocess.Popen(args + ["vault", "replace", "--file", "config.yml", "--address", self.vault.address,
                                        "--token", self.vault.token],
                                cwd=self.dir, env=base_env(self.dir), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, preexec_fn=default_signals)

    def test_each_signal_stops_a_stalled_read(self):
        for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)):
            with self.subTest(signal=sig.name):
                self.vault.stall("secret/data/app")
                self.vault.stalled.clear()
                proc = self.spawn()
                self.assertTrue(self.vault.stalled.wait(30), "the read never reached the double")
                proc.send_signal(sig)
                out, err = proc.communicate(timeout=30)
                self.assertEqual(proc.returncode, status, err)
                errors = [e.message for e in parse_log(err) if e.level == "error"]
                self.assertEqual(len(errors), 1, err)
                self.assertRegex(errors[0], rf"^Interrupted by {sig.name}: 'tarnwick vault replace' stopped during "
                                            r"Get http://127\.0\.0\.1:\d+/v1/secret/data/app; "
                                            r"nothing was left to clean up$")
                self.assertEqual(read_bytes(self.path), TEMPLATE.encode())
                self.assertEqual(leftovers(self.dir), [])
                self.assertNotIn("Successfully replaced", err)

    def test_core_dumps_are_off_while_running(self):
        # As an ordinary user, so that /proc shows what the process set: a
        # process that may not dump has its /proc entries owned by root.
        if os.geteuid() != 0:
            self.skipTest("needs root to run the binary as another user")
        os.chmod(self.dir, 0o777)
        os.chown(self.path, NOBODY, NOBODY)
        self.vault.stall("secret/data/app")
        proc = self.spawn(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", BIN])
        try:
            self.assertTrue(self.vault.stalled.wait(30))
            with open(f"/proc/{proc.pid}/limits") as f:
                core = [line.split() for line in f if line.startswith("Max core file size")][0]
            self.assertEqual(core[4:6], ["0", "0"])
            with open(f"/proc/{proc.pid}/status") as f:
                uid = [line.split()[1] for line in f if line.startswith("Uid:")][0]
            self.assertEqual(uid, str(NOBODY))
            self.assertEqual(os.stat(f"/proc/{proc.pid}/environ").st_uid, 0, "the process is still dumpable")
        finally:
            proc.send_signal(signal.SIGTERM)
            proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 143)


class FailedWriteTest(VaultTestCase):
    def test_write_over_the_file_size_limit_leaves_no_temporary_file(self):
        # A full disk, as the process meets it: the write fails part-way,
        # with the secrets already in the temporary file.
        big = "x" * 3000
        self.vault.add_secret("secret/data/app", {"blob": big})
        path = os.path.join(self.dir, "big.txt")
        template = "".join(f"line {i}: ${{/secret/data/app/blob}}\n" for i in range(8))
        with open(path, "w") as f:
            f.write(template)

        def limited():
            default_signals()
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (8192, 8192))

        proc = subprocess.run([BIN, "vault", "replace", "--file", "big.txt", "--address", self.vault.address,
                               "--token", self.vault.token], cwd=self.dir, env=base_env(self.dir),
                              capture_output=True, text=True, timeout=60, preexec_fn=limited)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        fatal = [e.message for e in parse_log(proc.stderr) if e.level == "fatal"]
        self.assertEqual(len(fatal), 1, proc.stderr)
        self.assertRegex(fatal[0], r"^Could not replace placeholders in 'big\.txt' - write .*: File too large$")
        self.assertEqual(read_bytes(path), template.encode())
        self.assertEqual(leftovers(self.dir), [])


class InterruptedOpenTest(unittest.TestCase):
    def test_signal_in_a_blocked_open_logs_the_interruption_alone(self):
        # A FIFO without a writer holds open(); the signal cuts it short with
        # EINTR, which must not add a fatal entry of its own.
        d = tempfile.mkdtemp(prefix="tarnwick-fifo-")
        self.addCleanup(shutil.rmtree, d, ignore_errors=True)
        os.mkfifo(os.path.join(d, "body"))
        proc = subprocess.Popen([BIN, "github", "commentPullRequest", "--repository", "acme/widget", "--pull-id", "7",
                                 "--token", "t0ken", "--body-file", "body"],
                                cwd=d, env=base_env(d), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                preexec_fn=default_signals)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            with open(f"/proc/{proc.pid}/wchan") as f:
                if any(w in f.read() for w in ("partner", "fifo", "pipe")):
                    break
            time.sleep(0.05)
        proc.send_signal(signal.SIGTERM)
        _, err = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 143, err)
        entries = parse_log(err)
        self.assertEqual([e.message for e in entries if e.level == "fatal"], [], err)
        self.assertEqual([e.message for e in entries if e.level == "error"],
                         ["Interrupted by SIGTERM: 'tarnwick github commentPullRequest' stopped; "
                          "nothing was left to clean up"], err)
