"""vault replace: placeholders resolved from the Vault double, file rewritten in place."""
import os
import re
import shutil
import tempfile

from vault_support import VaultTestCase, mode, read_bytes

SCRIPT = """#!/bin/sh
export REGISTRY_USER=${/secret/data/build/registry_user}
echo "${HOME} ${VAR} $HOME"
login ${/secret/data/build/registry_user}:${/secret/data/build/registry_password} -p ${/secret/data/db/port}
for i in 1 2 3; do echo ${/secret/data/build/registry_user}; done
# ${/secret/data/build/registry_user} ${/secret/data/build/registry_user}
ratio=${/secret/data/db/ratio}
"""


class ReplaceCase(VaultTestCase):
    def setUp(self):
        super().setUp()
        self.vault.add_secret("secret/data/build", {"registry_user": "robot$1", "registry_password": "p\\a}ss"})
        self.vault.add_secret("secret/data/db", '{"port":5432,"ratio":1.50}')

    def write(self, name, content, file_mode=0o640):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(content if isinstance(content, bytes) else content.encode())
        os.chmod(path, file_mode)
        return path

    def replace(self, name="deploy.sh", **kw):
        return self.tw("vault", "replace", "-t", self.vault.token, "-f", name, **kw)


class ReplaceTest(ReplaceCase):

    def test_each_placeholder_replaced_with_one_read_each(self):
        path = self.write("deploy.sh", SCRIPT)
        r = self.replace(env={"GITHUB_WORKSPACE": self.dir})
        self.assertEqual(r.status, 0, r)
        self.assertEqual(read_bytes(path).decode(), """#!/bin/sh
export REGISTRY_USER=robot$1
echo "${HOME} ${VAR} $HOME"
login robot$1:p\\a}ss -p 5432
for i in 1 2 3; do echo robot$1; done
# robot$1 robot$1
ratio=1.50
""")
        # The file now holds secrets: it keeps its owner bits only.
        self.assertEqual(mode(path), 0o600)
        # Five occurrences of registry_user, one read; one read per distinct placeholder.
        self.assertEqual(len(self.vault.reads("secret/data/build")), 2)
        self.assertEqual(len(self.vault.reads("secret/data/db")), 2)
        self.assertTrue(all(q.token == self.vault.token for q in self.vault.requests))
        reads = [m for m in r.messages("info") if m.startswith("Reading")]
        a = self.vault.address
        self.assertEqual(reads, [f"Reading {a} -> /secret/data/build -> registry_user",
                                 f"Reading {a} -> /secret/data/build -> registry_password",
                                 f"Reading {a} -> /secret/data/db -> port",
                                 f"Reading {a} -> /secret/data/db -> ratio"])
        self.assertEqual(r.messages("info")[-1], "Successfully replaced placeholders in 'deploy.sh'.")
        self.assertEqual(r.sparse(), ["##[group]Vault Placeholder Replace", "##[endgroup]"])
        self.assertEqual(sorted(r.masks()), ["1.50", "5432", "p\\a}ss", "robot$1"])
        self.assertEqual(r.stdout, "")
        self.assertNothingSecretLogged(r, "robot$1", "p\\a}ss")
        self.assertEqual([f for f in os.listdir(self.dir) if f != "deploy.sh"], [])

    def test_unresolvable_placeholder_leaves_file_untouched(self):
        a = self.vault.address
        cases = [
            ("${/secret/data/build/nope}", f"Key 'nope' was not one of the keys found at '/secret/data/build' on '{a}'"),
            ("${/secret/data/missing/k}", f"Nothing could be found at '/secret/data/missing' on '{a}'"),
            ("${/HOME}", f"Nothing could be found at '' on '{a}'"),
            ("${/secret/data/build/}", f"Key '' was not one of the keys found at '/secret/data/build' on '{a}'"),
        ]
        for placeholder, message in cases:
            content = f"a=${{/secret/data/build/registry_user}}\nb={placeholder}\n".encode()
            path = self.write("conf", content, 0o600)
            before = os.stat(path)
            r = self.replace("conf")
            self.assertEqual(r.status, 1, placeholder)
            self.assertEqual(r.messages("fatal"), [message])
            self.assertEqual(read_bytes(path), content)
            self.assertEqual(os.stat(path).st_mtime_ns, before.st_mtime_ns)
            self.assertEqual(os.listdir(self.dir), ["conf"])

    def test_no_placeholders_no_vault_and_odd_bytes_kept(self):
        content = b"plain ${HOME} ${ /x} $/x} ${/unterminated\n}\r\n\xff\xfe${/secret/data/db/port}\xc3"
        path = self.write("f", content, 0o755)
        r = self.replace("f")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(read_bytes(path), content.replace(b"${/secret/data/db/port}", b"5432"))
        self.assertEqual(mode(path), 0o700)
        self.assertEqual(len(self.vault.requests), 1)
        self.write("none", "nothing here ${PATH}\n")
        r = self.replace("none")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.messages("info"), ["Successfully replaced placeholders in 'none'."])
        self.assertEqual(len(self.vault.requests), 1)

    def test_large_file_across_read_blocks(self):
        # Placeholders near every 1 MiB boundary and a line longer than a block.
        names = ["${/secret/data/build/registry_user}", "${/secret/data/db/port}", "${/secret/data/db/ratio}"]
        values = {names[0]: "robot$1", names[1]: "5432", names[2]: "1.50"}
        parts = []
        size = 0
        i = 0
        while size < 3 * (1 << 20):
            line = ("x" * (i % 97)) + names[i % 3] + ("y" * (i % 13)) + names[(i + 1) % 3] + "\n"
            parts.append(line)
            size += len(line)
            i += 1
        parts.append("z" * (1 << 20) + names[0] + "z" * 100 + names[2] + "\n" + names[1])
        content = "".join(parts)
        path = self.write("big", content)
        r = self.replace("big")
        self.assertEqual(r.status, 0, r)
        expected = re.sub(r"\$\{/[^}\n]*\}", lambda m: values[m.group(0)], content)
        self.assertEqual(read_bytes(path).decode(), expected)
        self.assertEqual(len(self.vault.reads()), 3)

    def test_file_errors(self):
        os.mkdir(os.path.join(self.dir, "dir"))
        cases = [("missing", "Could not read 'missing' - open missing: No such file or directory"),
                 ("", "Could not read '' - open : No such file or directory"),
                 ("dir", "Could not read 'dir' - read dir: Is a directory")]
        for name, message in cases:
            r = self.replace(name)
            self.assertEqual(r.status, 1, name)
            self.assertEqual(r.messages("fatal"), [message])
        self.assertEqual(self.vault.requests, [])

    def test_failed_write_is_fatal_and_file_kept(self):
        os.mkdir(os.path.join(self.dir, "ro"))
        path = self.write("ro/conf", "u=${/secret/data/build/registry_user}\n", 0o644)
        # No new file can be made beside it, so the atomic replacement cannot happen.
        os.chmod(os.path.join(self.dir, "ro"), 0o555)
        r = self.tw_unprivileged("vault", "replace", "-t", self.vault.token, "-f", "ro/conf")
        self.assertEqual(r.status, 1, r)
        fatal = r.messages("fatal")
        self.assertEqual(len(fatal), 1, r)
        self.assertTrue(fatal[0].startswith("Could not replace placeholders in 'ro/conf' - "), fatal)
        self.assertIn("Permission denied", fatal[0])
        self.assertEqual(read_bytes(path), b"u=${/secret/data/build/registry_user}\n")

    def test_symbolic_link_replaced_only_inside_the_working_directory(self):
        outside = tempfile.mkdtemp(prefix="tarnwick-outside-")
        self.addCleanup(shutil.rmtree, outside, ignore_errors=True)
        os.mkdir(os.path.join(self.dir, "sub"))
        # link name, where it points (relative to the working directory, or absolute), replaced?
        cases = [("link.conf", "real.conf", True),
                 ("sub/link.conf", "../real.conf", True),
                 ("abs.conf", os.path.join(self.dir, "sub", "deep.conf"), True),
                 ("away.conf", os.path.join(outside, "bashrc"), False),
                 ("up.conf", "../" + os.path.basename(outside) + "/up", False)]
        for link, points_to, replaced in cases:
            with self.subTest(link):
                in_dir = os.path.dirname(os.path.join(self.dir, link))
                target = os.path.normpath(os.path.join(in_dir, points_to))
                with open(target, "wb") as f:
                    f.write(b"u=${/secret/data/build/registry_user}\n")
                os.chmod(target, 0o600)
                os.symlink(points_to, os.path.join(self.dir, link))
                before = len(self.vault.requests)
                r = self.replace(link)
                self.assertTrue(os.path.islink(os.path.join(self.dir, link)))
                if replaced:
                    self.assertEqual(r.status, 0, r)
                    self.assertEqual(read_bytes(target), b"u=robot$1\n")
                    self.assertEqual(mode(target), 0o600)
                else:
                    self.assertEqual(r.status, 1, r)
                    self.assertEqual(r.messages("fatal"), [
                        f"Could not read '{link}' - '{link}' leads outside the working directory "
                        f"{os.path.realpath(self.dir)} ({link} -> {points_to})"])
                    self.assertEqual(read_bytes(target), b"u=${/secret/data/build/registry_user}\n")
                    self.assertEqual(len(self.vault.requests), before)  # no secret fetched for nothing


class LinkedFolderTest(ReplaceCase):
    """Every folder on the way is checked, not only the file's own name."""

    def test_folder_linked_outside_is_refused_inside_works(self):
        outside = tempfile.mkdtemp(prefix="tarnwick-outside-")
        self.addCleanup(shutil.rmtree, outside, ignore_errors=True)
        template = b"u=${/secret/data/build/registry_user}\n"
        with open(os.path.join(outside, "app.conf"), "wb") as f:
            f.write(template)
        os.makedirs(os.path.join(self.dir, "real", "etc"))
        self.write("real/etc/app.conf", template)
        os.symlink(outside, os.path.join(self.dir, "config"))
        os.symlink("../" + os.path.basename(outside), os.path.join(self.dir, "rel"))
        os.symlink("real/etc", os.path.join(self.dir, "etc"))
        os.symlink(os.path.join(self.dir, "real"), os.path.join(self.dir, "abs"))
        for name, via in (("config/app.conf", f"config -> {outside}"),
                          ("rel/app.conf", f"rel -> ../{os.path.basename(outside)}"),
                          (os.path.join(outside, "app.conf"), None)):
            with self.subTest(name):
                r = self.replace(name)
                self.assertEqual(r.status, 1, r)
                self.assertEqual(r.messages("fatal"), [
                    f"Could not read '{name}' - '{name}' leads outside the working directory "
                    f"{os.path.realpath(self.dir)}" + (f" ({via})" if via else "")])
        self.assertEqual(read_bytes(os.path.join(outside, "app.conf")), template)
        self.assertEqual(sorted(os.listdir(outside)), ["app.conf"])
        self.assertEqual(self.vault.requests, [])
        for name in ("etc/app.conf", "abs/etc/app.conf"):
            with self.subTest(name):
                self.write("real/etc/app.conf", template)
                r = self.replace(name)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(read_bytes(os.path.join(self.dir, "real/etc/app.conf")), b"u=robot$1\n")
                self.assertTrue(os.path.islink(os.path.join(self.dir, name.split("/")[0])))

    def test_fifo_is_refused_at_once(self):
        os.mkfifo(os.path.join(self.dir, "pipe"))
        r = self.replace("pipe")
        self.assertEqual(r.status, 1, r)
        self.assertEqual(r.messages("fatal"), ["Could not read 'pipe' - read pipe: not a regular file"])
        self.assertEqual(self.vault.requests, [])
