"""The build context tarnwick sends, compared with what the Docker CLI sends.

Both the Docker CLI (legacy builder) and tarnwick build the same trees against
an engine double that captures the uploaded tar; entry names, types, link
targets, sizes, modes, contents and the build parameters must agree. The two
CLI generations on this machine (20.10 and the current one) are both peers:
where they agree, tarnwick must send exactly that; where they disagree,
tarnwick follows the documented rule (checked case by case in the table).
"""
import io
import json
import os
import random
import re
import shutil
import subprocess
import tarfile
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

from docker_engine_fake import FakeEngine
from harness import BIN, base_env, parse_log

NEW_CLI, OLD_CLI = "/usr/local/bin/docker", "/usr/bin/docker"
CLIS = [c for c in (NEW_CLI, OLD_CLI) if os.access(c, os.X_OK)]
GENERATED = re.compile(r"\.dockerfile\.[0-9a-f]{20}")
GENERATED_BYTES = re.compile(rb"\.dockerfile\.[0-9a-f]{20}")


class Sent:
    """What one client sent: exit status, stderr, build parameters, entries."""

    def __init__(self, status, stderr, query, entries):
        self.status, self.stderr, self.query, self.entries = status, stderr, query, entries

    def params(self):
        q = self.query or {}
        one = lambda k, d: (q.get(k) or [d])[0]
        # The current CLI leaves rm out: the engine's default is 1.
        return {"dockerfile": GENERATED.sub(".dockerfile.*", one("dockerfile", "Dockerfile")),
                "rm": one("rm", "1"), "forcerm": one("forcerm", "0")}

    def __repr__(self):
        return f"status={self.status} query={self.query}\n" + "\n".join(
            f"  {k}: {v}" for k, v in sorted((self.entries or {}).items())) + f"\n{self.stderr[-800:]}"


def read_tar(body):
    # The CLI sends a context with a Dockerfile from outside unpadded.
    body += b"\0" * (-len(body) % 512 + 1024)
    out = {}
    with tarfile.open(fileobj=io.BytesIO(body)) as tf:
        for m in tf.getmembers():
            data = tf.extractfile(m).read() if m.isreg() else b""
            name = GENERATED.sub(".dockerfile.*", m.name.rstrip("/"))
            out[name] = (m.type, m.linkname, m.size, m.mode & 0o7777, GENERATED_BYTES.sub(b".dockerfile.*", data))
    return out


ENGINES = {}  # one per client, so that the clients of one case run side by side


def setUpModule():
    for client in CLIS + [BIN]:
        eng = ENGINES[client] = FakeEngine().__enter__()
        eng.route("POST", "/build", body='{"stream":"Successfully built 0123456789ab\\n"}\n')
        eng.route("GET", "/version", body=json.dumps({"ApiVersion": "1.41", "MinAPIVersion": "1.12",
                                                      "Version": "20.10.24", "Os": "linux", "Arch": "amd64"}))


def tearDownModule():
    for eng in ENGINES.values():
        eng.__exit__(None, None, None)


def capture(argv, cwd, env):
    eng = ENGINES[argv[0]]
    eng.requests.clear()
    p = subprocess.run(argv, cwd=cwd, env=dict(env, DOCKER_HOST=eng.host), capture_output=True, timeout=60)
    builds = [r for r in eng.requests if r[1] == "/build"]
    stderr = p.stderr.decode(errors="replace")
    if not builds:
        return Sent(p.returncode, stderr, None, None)
    return Sent(p.returncode, stderr, builds[0][2], read_tar(builds[0][4]))


def run_cli(cli, ctx, args=()):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": ctx + "/../home",
           "DOCKER_CONFIG": ctx + "/../home/.docker", "DOCKER_BUILDKIT": "0", "LANG": "C.UTF-8"}
    return capture([cli, "build", *args, "."], ctx, env)


def run_tarnwick(ctx, args=(), cwd=None):
    env = base_env(ctx + "/../home")
    return capture([BIN, "docker", "build", "-t", "ctx/test:1", *args, "."], cwd or ctx, env)


def make_tree(root, tree):
    """tree: {path: content | ("dir",) | ("link", target) | ("hard", other) | ("fifo",)}"""
    for path, what in sorted(tree.items(), key=lambda kv: isinstance(kv[1], tuple) and kv[1][0] == "hard"):
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if isinstance(what, (str, bytes)):
            with open(full, "wb") as f:
                f.write(what.encode() if isinstance(what, str) else what)
        elif what[0] == "dir":
            os.makedirs(full, exist_ok=True)
        elif what[0] == "link":
            os.symlink(what[1], full)
        elif what[0] == "hard":
            os.link(os.path.join(root, what[1]), full)
        elif what[0] == "fifo":
            os.mkfifo(full)


BASE_TREE = {
    "Dockerfile": "FROM scratch\n", "keep.txt": "k", "package.json": "{}", "oldpackage.json": "{1}",
    "prod.env": "P=1", ".hidden": "h", "metadata/x": "m", "data/y": "d", "a/data/z": "z", "catalogs/c": "c",
    "logs/l.log": "l", "a/logs/l.log": "al", "x/zy": "zy", "x/y": "xy", "x/q/y": "xqy", "x/q/r/y": "xqry",
    "sub/package.json": "s", "keep/a.txt": "ka", "ab": "ab", "a/b/c.txt": "abc", "a/.h": "ah", "b/other": "bo",
    "b/keep/k": "bk", "README.md": "r", "README-secret.md": "rs", "README-public.md": "rp",
    "docs/README.md": "dr", "somedir/temporary.txt": "t", "somedir/temp": "t2", "somedir/subdir/temporary.txt": "t3",
    "tempa": "ta", "tempb": "tb", "tempab": "tab", "main.go": "m", "pkg/x/y.go": "g", "empty": ("dir",),
    "ln": ("link", "keep.txt"), "dangling": ("link", "nowhere"), "hard2": ("hard", "keep.txt"),
    "pipe": ("fifo",),
}

# (name, .dockerignore, expectation where the two CLIs disagree: "new"/"old")
PATTERN_CASES = [
    ("no ignore file", None, None),
    ("dot files anywhere", "**/.*\n", None),
    ("dot env anywhere", "**/.env\n", None),
    ("data anywhere", "**/data\n", None),
    ("logs anywhere", "**/logs\n", None),
    ("x any depth y", "x/**/y\n", None),
    ("one character names", "**/?\n", None),
    ("only package.json", "*\n!**/package.json\n", None),
    ("only keep", "*\n!keep\n", None),
    ("docs: markdown", "*.md\n!README*.md\nREADME-secret.md\n", None),
    ("docs: markdown reordered", "*.md\nREADME-secret.md\n!README*.md\n", None),
    ("docs: temp one below", "*/temp*\n", None),
    ("docs: temp two below", "*/*/temp*\n", None),
    ("docs: temp plus one", "temp?\n", None),
    ("docs: go anywhere", "**/*.go\n", None),
    ("docs: leading slash and comments", "# c\n/somedir/temp\n  \n/x/\n", None),
    ("docs: the dot is ignored", ".\n", None),
    ("excluded dockerfile and ignore file", "Dockerfile\n.dockerignore\n", None),
    ("excluded directory with an exception below", "b\n!b/keep\n", None),
    ("re-excluded parent", "a\n!a/b\na\n", "old"),
    ("exception names a parent", "**/*.txt\n!keep\n", "old"),
    ("segment count of a parent", "**/b\n!b/keep\n", "new"),
    ("exception with double star names a parent", "**/*.txt\n!**/keep\n", None),
    ("glued double star", "**.md\n", "old"),
    ("literal caret", "^keep.txt\n", "new"),
    ("literal plus", "a+b\n", "new"),
    ("anchor in a glob", "^k*\n", None),
    ("star in a class", "[*]\n", None),
    ("escapes", "\\*x\nte\\[mpa\n", None),
    ("hard link source excluded", "keep.txt\n", None),
    ("non-UTF-8 line", b"\xe9t\xe9\nab\n", None),
]

BAD_PATTERNS = [
    ("[-]\n", "syntax error in pattern"), ("ok\n[x-]\n", "syntax error in pattern"),
    ("[-x]\n", "syntax error in pattern"), ("[a-b-c]\n", "syntax error in pattern"),
    ("ab\\\n", "syntax error in pattern"), ("a\n!\n", 'illegal exclusion pattern: "!"'),
]


@unittest.skipUnless(CLIS, "no Docker CLI")
class ContextTest(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="tarnwick-ctx-")
        self.addCleanup(shutil.rmtree, self.base, ignore_errors=True)
        os.makedirs(os.path.join(self.base, "home", ".docker"))
        self.n = 0

    def tree(self, tree, ignore=None):
        self.n += 1
        ctx = os.path.join(self.base, f"c{self.n}", "ctx")
        os.makedirs(ctx)
        os.makedirs(os.path.join(ctx, "..", "home", ".docker"))
        make_tree(ctx, tree)
        if ignore is not None:
            with open(os.path.join(ctx, ".dockerignore"), "wb") as f:
                f.write(ignore.encode() if isinstance(ignore, str) else ignore)
        return ctx

    def compare(self, ctx, args=(), prefer=None, label=""):
        """Runs every CLI and tarnwick on ctx; returns tarnwick's capture."""
        with ThreadPoolExecutor(len(CLIS) + 1) as pool:
            runs = {cli: pool.submit(run_cli, cli, ctx, args) for cli in CLIS}
            tw = pool.submit(run_tarnwick, ctx, args).result()
            peers = {cli: f.result() for cli, f in runs.items()}
        for cli, sent in peers.items():
            self.assertEqual(sent.status, 0, f"{label} {cli}: {sent}")
        self.assertEqual(tw.status, 0, f"{label}: {tw}")
        sends = {cli: (s.entries, s.params()) for cli, s in peers.items()}
        mine = (tw.entries, tw.params())
        values = list(sends.values())
        if all(v == values[0] for v in values):
            expected = values[0]
        elif prefer is not None:
            expected = sends.get(NEW_CLI if prefer == "new" else OLD_CLI)
        else:
            self.assertIn(mine, values, f"{label}: the CLIs disagree and tarnwick follows neither")
            return tw, True
        self.assertEqual(set(mine[0]), set(expected[0]), label)
        self.assertEqual(mine, expected, label)
        return tw, False

    def test_pattern_table(self):
        for name, ignore, prefer in PATTERN_CASES:
            with self.subTest(name):
                tw, _ = self.compare(self.tree(BASE_TREE, ignore), prefer=prefer, label=name)
                # Every CLI decision is exercised; a hard link travels as a link.
                if ignore is None:
                    self.assertEqual(tw.entries["keep.txt"][:3], (tarfile.LNKTYPE, "hard2", 0))
                    self.assertEqual(tw.params(), {"dockerfile": "Dockerfile", "rm": "1", "forcerm": "0"})

    def test_bad_patterns_are_refused_before_anything_is_sent(self):
        for ignore, message in BAD_PATTERNS:
            with self.subTest(ignore):
                ctx = self.tree({"Dockerfile": "FROM scratch\n"}, ignore)
                for cli in CLIS:
                    sent = run_cli(cli, ctx)
                    self.assertIsNone(sent.entries, cli)
                    self.assertIn(f"error checking context: {message}", sent.stderr, cli)
                tw = run_tarnwick(ctx)
                self.assertIsNone(tw.entries)
                self.assertEqual(tw.status, 1)
                fatal = [e.message for e in parse_log(tw.stderr) if e.level == "fatal"]
                self.assertEqual(fatal, [f"Build error - error checking context: {message}"])

    def test_dockerfile_resolution(self):
        cases = [
            # Followed to its target, which is sent even though it is excluded.
            ("symlink", {"docker/real": "FROM a\n", "Dockerfile": ("link", "docker/real")}, "docker\nDockerfile\n",
             ()),
            ("absolute inside", {"sub/Df": "FROM c\n", "f": "x"}, None, ("-f", "@CTX/sub/Df")),
            ("outside with ignore file", {"f": "x", "g": "y", "../outside/Df": "FROM b\n"}, "f\n",
             ("-f", "../outside/Df")),
            ("outside without ignore file", {"f": "x", "../outside/Df": "FROM b\n"}, None, ("-f", "../outside/Df")),
            ("lower case", {"dockerfile": "FROM low\n"}, None, ()),
        ]
        for name, tree, ignore, args in cases:
            with self.subTest(name):
                ctx = self.tree(tree, ignore)
                args = tuple(a.replace("@CTX", ctx) for a in args)
                tw, _ = self.compare(ctx, args, label=name)
                if "outside" in name:
                    self.assertEqual(tw.params()["dockerfile"], ".dockerfile.*")
                    self.assertEqual(tw.entries[".dockerfile.*"][4], b"FROM b\n")
                    self.assertEqual(tw.entries[".dockerfile.*"][3], 0o600)

    def test_symlink_to_a_dockerfile_outside(self):
        # Both CLIs fail here ("unable to open Dockerfile: open : no such
        # file"); the link is followed like any other and its content sent.
        ctx = self.tree({"../outside/Df": "FROM o\n", "Dockerfile": ("link", "../outside/Df"), "f": "x"})
        tw = run_tarnwick(ctx)
        self.assertEqual(tw.status, 0, tw)
        self.assertEqual(tw.params()["dockerfile"], ".dockerfile.*")
        self.assertEqual(tw.entries[".dockerfile.*"][4], b"FROM o\n")
        self.assertEqual(tw.entries[".dockerignore"][4], b".dockerignore\n.dockerfile.*\n")
        self.assertEqual(tw.entries["Dockerfile"][:2], (tarfile.SYMTYPE, "../outside/Df"))

    def test_missing_or_dangling_dockerfile_fails_before_upload(self):
        cases = [({"f": "x"}, (), "Build error - unable to prepare context: cannot locate Dockerfile Dockerfile: "
                                  "No such file or directory"),
                 ({"Dockerfile": ("link", "nothere")}, (),
                  "Build error - unable to prepare context: the Dockerfile Dockerfile is a symbolic link to a "
                  "missing file"),
                 ({"sub/x": "x"}, ("-f", "sub"),
                  "Build error - unable to prepare context: the Dockerfile sub is not a regular file")]
        for tree, args, message in cases:
            with self.subTest(message):
                ctx = self.tree(tree)
                for cli in CLIS:
                    if not args:
                        self.assertIsNone(run_cli(cli, ctx, args).entries, cli)
                tw = run_tarnwick(ctx, args)
                self.assertIsNone(tw.entries)
                self.assertEqual([e.message for e in parse_log(tw.stderr) if e.level == "fatal"], [message])

    def test_tarnwicks_secret_files_are_never_sent(self):
        # A "!" line comes with the repository, which a pull request may change: it brings none of them back.
        tree = {"Dockerfile": "FROM scratch\n", ".env": "GITHUB_TOKEN=s3cret\n", ".token": "hvs.x",
                ".env.tmp123456": "GITHUB_TOKEN=s3cret\n", ".release.tmp9": "1", "sub/.env": "kept: not ours",
                "app.tmp": "kept", ".envrc": "kept"}
        everything = ".env, .env.tmp123456, .release.tmp9, .token"
        for ignore, left in [
                (None, everything),
                ("!.env\n", everything),
                ("*\n!Dockerfile\n!.env\n!.token\n!.*.tmp*\n", everything),
                (".token\n", ".env, .env.tmp123456, .release.tmp9"),  # the ignore file already did it
                ("*\n!Dockerfile\n", None)]:
            with self.subTest(ignore):
                ctx = self.tree(tree, ignore)
                env = base_env(ctx + "/../home")
                tw = capture([BIN, "docker", "build", "-t", "ctx/test:1", "."], ctx, env)
                self.assertEqual(tw.status, 0, tw)
                ours = {".env", ".token", ".env.tmp123456", ".release.tmp9"}
                self.assertEqual(ours & set(tw.entries), set())
                self.assertEqual([n for n, e in tw.entries.items() if b"s3cret" in e[4]], [])
                if ignore is None:
                    self.assertTrue({"sub/.env", "app.tmp", ".envrc"} <= set(tw.entries))
                info = [e.message for e in parse_log(tw.stderr) if e.level == "info" and "Left out" in e.message]
                self.assertEqual(info, [] if left is None else [
                    f"Left out of the build context (files tarnwick keeps secrets in, never sent): {left}"])

    def test_dockerfile_resolving_to_a_secret_file_fails_before_upload(self):
        outside = "Build error - unable to prepare context: the Dockerfile {} resolves to {}, a file tarnwick " \
                  "keeps secrets in; it is never sent"
        for tree, args, dockerfile, secret in [
                ({"Dockerfile": ("link", ".env")}, (), "Dockerfile", ".env"),
                ({"Dockerfile": ("link", ".token")}, (), "Dockerfile", ".token"),
                ({"sub/Dockerfile": ("link", "../.env")}, ("-f", "sub/Dockerfile"), "sub/Dockerfile", ".env"),
                ({}, ("-f", ".env"), ".env", ".env"),
                ({}, ("-f", ".Dockerfile.tmp42"), ".Dockerfile.tmp42", ".Dockerfile.tmp42")]:
            with self.subTest(tree=tree, args=args):
                ctx = self.tree(dict({".env": "GITHUB_TOKEN=s3cret\n", ".token": "hvs.x",
                                      ".Dockerfile.tmp42": "FROM scratch\n"}, **tree))
                tw = run_tarnwick(ctx, args)
                self.assertIsNone(tw.entries, "nothing may be uploaded")
                real = os.path.realpath(os.path.join(ctx, secret))
                self.assertEqual([e.message for e in parse_log(tw.stderr) if e.level == "fatal"],
                                 [outside.format(dockerfile, real)])

    def test_fifo_as_dockerignore_is_refused_at_once(self):
        ctx = self.tree({"Dockerfile": "FROM scratch\n", ".dockerignore": ("fifo",)})
        tw = run_tarnwick(ctx)
        self.assertIsNone(tw.entries)
        path = os.path.join(os.path.realpath(ctx), ".dockerignore")
        self.assertEqual([e.message for e in parse_log(tw.stderr) if e.level == "fatal"],
                         [f"Build error - error reading .dockerignore: read {path}: not a regular file"])

    def test_random_trees_and_patterns(self):
        rng = random.Random(1205)
        count = 200
        names = ["a", "b", "ab", "data", "metadata", "logs", "x", "y", ".env", ".h", "keep.txt", "package.json",
                 "oldpackage.json", "z.go", "README.md", "temp", "tempa", "c.txt"]
        prefixes = ["", "", "**/", "*/", "a/", "x/**/", "/", "a/**/", "**/x/"]
        bodies = ["*", "?", "*.txt", ".*", "data", "logs", "a*", "[a-c]*", "README*.md", "**", "keep.txt", "y",
                  "*/y", "temp?", "[^a]*", "x", "b"]
        disagreements = 0
        for i in range(count):
            tree = {"Dockerfile": "FROM scratch\n"}
            for _ in range(rng.randint(3, 14)):
                path = "/".join(rng.choice(names) for _ in range(rng.randint(1, 3)))
                if any(p == path or p.startswith(path + "/") or path.startswith(p + "/") for p in tree):
                    continue
                kind = rng.random()
                if path == ".env":
                    continue  # tarnwick's own file: left out on purpose (see above)
                tree[path] = ("link", rng.choice(names)) if kind < 0.1 else (
                    ("hard", "Dockerfile") if kind < 0.15 else f"{path} {i}")
            lines = []
            for _ in range(rng.randint(1, 4)):
                line = rng.choice(prefixes) + rng.choice(bodies) + ("/" if rng.random() < 0.1 else "")
                lines.append(("!" if rng.random() < 0.3 else "") + line)
            ignore = "\n".join(lines) + "\n"
            with self.subTest(i=i, ignore=ignore, tree=sorted(tree)):
                _, disagreed = self.compare(self.tree(tree, ignore), label=f"#{i} {ignore!r}")
                disagreements += disagreed
        # The CLIs seldom disagree; when they do tarnwick sends what one of them sends.
        self.assertLess(disagreements, count // 4)


if __name__ == "__main__":
    unittest.main()
