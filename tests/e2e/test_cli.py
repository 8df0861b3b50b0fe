"""Command tree: selection, help, flag errors, required flags, configuration."""
import os

from harness import BIN, TempDirTest


class CommandTreeTest(TempDirTest):
    def test_no_arguments_and_groups_print_help(self):
        for args in ([], ["git"], ["vault", "dump"], ["git", "nonsense"], ["docs"]):
            r = self.run_tw(*args)
            self.assertEqual(r.status, 0, (args, r))
            self.assertIn("Usage:", r.stdout)
            self.assertEqual(r.stderr, "")
        root = self.run_tw()
        self.assertTrue(root.stdout.startswith(
            "A collection of tools used for Continuous Integration purposes within Morvane.\n\nUsage:\n"))
        self.assertNotIn("docs", root.stdout)

    def test_unknown_command(self):
        r = self.run_tw("doker")
        self.assertEqual(r.status, 1)
        msg = 'unknown command "doker" for "tarnwick"\n\nDid you mean this?\n\tdocker\n'
        self.assertEqual(r.stderr, "Error: " + msg + "\nRun 'tarnwick --help' for usage.\n")
        self.assertEqual(r.stdout, msg + "\n")
        plain = self.run_tw("zzz")
        self.assertEqual(plain.stdout, 'unknown command "zzz" for "tarnwick"\n')

    def test_flag_errors(self):
        cases = [
            (["docker", "tag", "--nope"], "unknown flag: --nope"),
            (["docker", "tag", "-x"], "unknown shorthand flag: 'x' in -x"),
            (["docker", "tag", "--suffix"], "flag needs an argument: --suffix"),
            (["docker", "tag", "-t"], "flag needs an argument: 't' in -t"),
            (["github", "commentPullRequest", "--pull-id", "abc"],
             'invalid argument "abc" for "--pull-id" flag: strconv.ParseInt: parsing "abc": invalid syntax'),
            (["docker", "run", "--clean=maybe"],
             'invalid argument "maybe" for "-c, --clean" flag: strconv.ParseBool: parsing "maybe": invalid syntax'),
        ]
        for args, msg in cases:
            r = self.run_tw(*args)
            self.assertEqual(r.status, 1, args)
            self.assertEqual(r.stdout, msg + "\n")
            self.assertTrue(r.stderr.startswith("Error: " + msg + "\nUsage:\n"), r.stderr)

    def test_required_flags_after_config_line(self):
        with open(os.path.join(self.dir, ".tarnwick.yaml"), "w") as f:
            f.write("a: b\n")
        with open(os.path.join(self.dir, ".tarnwick.json"), "w") as f:
            f.write('{"a": 1}')
        r = self.run_tw("github", "commentPullRequest")
        self.assertEqual(r.status, 1)
        path = os.path.join(self.dir, ".tarnwick.json")
        self.assertEqual(r.stdout, f"Using config file: {path}\n"
                         'required flag(s) "body", "repository" not set\n')

    def test_invalid_config_is_silent_and_help_skips_config(self):
        with open(os.path.join(self.dir, ".tarnwick.json"), "w") as f:
            f.write("{not json")
        r = self.run_tw("github", "dispatch", "-r", "a/b", "-e", "x")
        self.assertEqual(r.stdout, 'required flag(s) "token" not set\n')
        with open(os.path.join(self.dir, ".tarnwick.json"), "w") as f:
            f.write("{}")
        h = self.run_tw("github", "dispatch", "--help")
        self.assertEqual(h.status, 0)
        self.assertNotIn("Using config file", h.stdout)

    def test_help_command(self):
        r = self.run_tw("help", "docker", "build")
        self.assertEqual(r.status, 0)
        self.assertIn("tarnwick docker build [flags]", r.stdout)
        r = self.run_tw("docker", "build", "-h")
        self.assertEqual(r.status, 0)
        self.assertIn("      --build-arg stringArray    Set build-time variables\n", r.stdout)


class VersionTest(TempDirTest):
    def test_version_command_and_flag_agree(self):
        with open(os.path.join(os.path.dirname(os.path.abspath(BIN)), "version.txt")) as f:
            version = f.read().strip()
        flag, command = self.run_tw("--version"), self.run_tw("version")
        for r in (flag, command):
            self.assertEqual(r.status, 0, r)
            self.assertEqual(r.stderr, "")
        self.assertEqual(flag.stdout, command.stdout)
        lines = flag.stdout.splitlines()
        self.assertEqual(lines[0], "tarnwick version " + version)
        self.assertRegex(lines[1], r"^commit ([0-9a-f]{40}|unknown)$")
        for lib in ("libcurl", "libgit2", "libarchive", "libcrypto", "libnghttp2"):
            self.assertRegex(flag.stdout, rf"\n{lib} \S.* from /\S+\n")
