"""Shared set-up of the Vault end-to-end tests: a running double and runs of
tarnwick against it, also as an unprivileged user."""
import os
import shutil
import stat

from harness import BIN, TempDirTest, run
from vault_fake import VaultFake

NOBODY = 65534


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class VaultTestCase(TempDirTest):
    def setUp(self):
        super().setUp()
        self.vault = VaultFake().start()
        self.addCleanup(self.vault.stop)

    def tw(self, *args, env=None, **kw):
        """tarnwick with the double's address given by --address."""
        return self.run_tw(*args, "--address", self.vault.address, env=env, **kw)

    def tw_unprivileged(self, *args):
        """The same run as an ordinary user, for whom permission bits count."""
        if os.geteuid() != 0:
            return self.tw(*args)
        if not shutil.which("setpriv"):
            self.skipTest("setpriv is needed to drop privileges")
        os.chmod(self.dir, 0o777)
        for root, dirs, files in os.walk(self.dir):
            for d in dirs:
                os.chown(os.path.join(root, d), NOBODY, NOBODY, follow_symlinks=False)
            for f in files:
                os.chown(os.path.join(root, f), NOBODY, NOBODY, follow_symlinks=False)
        return run(["--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", BIN] + list(args)
                   + ["--address", self.vault.address], cwd=self.dir, binary="setpriv")

    def assertNothingSecretLogged(self, result, *secrets):
        # Mask commands name the secrets on purpose: the runner never shows them.
        for s in (self.vault.token, self.vault.secret_id) + secrets:
            self.assertNotIn(s, result.unmasked_stderr())
            self.assertNotIn(s, result.stdout)

    def assertFile(self, path, content, file_mode):
        full = os.path.join(self.dir, path)
        self.assertEqual(read_bytes(full), content if isinstance(content, bytes) else content.encode())
        self.assertEqual(mode(full), file_mode, path)
