"""Runs the built tarnwick binary in a controlled environment and parses its log."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

BIN = os.environ.get("TARNWICK_BIN") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "tarnwick")

ENTRY = re.compile(
    r"^\x1b\[90m(\d\d:\d\d:\d\d\.\d{3})\x1b\[0m\t\x1b\[(\d+)m([a-z]+)\x1b\[0m\t"
    r"\x1b\[90m(.*?)\x1b\[0m\t(.*)$")


class Entry:
    def __init__(self, time, color, level, caller, message, sparse=False):
        self.time, self.color, self.level = time, color, level
        self.caller, self.message, self.sparse = caller, message, sparse
        self.stack = []  # [(function, "path:line")]

    def __repr__(self):
        return f"<{self.level or 'sparse'} {self.message!r}>"


def parse_log(stderr):
    """Splits stderr into main-logger entries (with their stack traces) and
    sparse lines (group markers, blank lines, anything else)."""
    entries = []
    lines = stderr.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    i = 0
    while i < len(lines):
        m = ENTRY.match(lines[i])
        if not m:
            entries.append(Entry(None, None, None, None, lines[i], sparse=True))
            i += 1
            continue
        e = Entry(m.group(1), int(m.group(2)), m.group(3), m.group(4), m.group(5))
        i += 1
        if e.level in ("error", "fatal"):
            while i + 1 < len(lines) and lines[i + 1].startswith("\t") and not ENTRY.match(lines[i]):
                e.stack.append((lines[i], lines[i + 1][1:]))
                i += 2
        entries.append(e)
    return entries


class Result:
    def __init__(self, proc):
        self.status = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr
        self.entries = parse_log(proc.stderr)

    def messages(self, level=None):
        return [e.message for e in self.entries
                if not e.sparse and (level is None or e.level == level)]

    def sparse(self):
        """Bare lines of the log, without the runner commands of masks()."""
        return [e.message for e in self.entries if e.sparse and not e.message.startswith("::add-mask::")]

    def masks(self):
        """The values of the ::add-mask:: commands on stderr, in order."""
        return [e.message[len("::add-mask::"):] for e in self.entries
                if e.sparse and e.message.startswith("::add-mask::")]

    def unmasked_stderr(self):
        """stderr without the mask commands, which name the secrets on purpose."""
        return "\n".join(line for line in self.stderr.split("\n") if not line.startswith("::add-mask::"))

    def has(self, level, message):
        return message in self.messages(level)

    def __repr__(self):
        return f"status={self.status}\nstdout={self.stdout!r}\nstderr={self.stderr}"


def base_env(home, extra=None):
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": home,
        "LANG": "C.UTF-8",
        "TZ": "UTC",
        # Doubles are plain HTTP on loopback; never go through a proxy.
        "NO_PROXY": "*",
        "no_proxy": "*",
    }
    for k in ("DOCKER_HOST", "DOCKER_API_VERSION", "DOCKER_CERT_PATH", "DOCKER_TLS_VERIFY",
              "ASAN_OPTIONS", "UBSAN_OPTIONS", "LD_LIBRARY_PATH"):
        if k in os.environ:
            env[k] = os.environ[k]
    if extra:
        for k, v in extra.items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = v
    return env


def run(args, cwd, env=None, home=None, stdin=None, timeout=120, binary=None):
    """Runs tarnwick with args in cwd. env adds to (or, with None values, removes
    from) a minimal environment without any GITHUB_* variable."""
    home = home or cwd
    proc = subprocess.run([binary or BIN] + list(args), cwd=cwd, env=base_env(home, env),
                          input=stdin, capture_output=True, text=True, timeout=timeout,
                          errors="surrogateescape")
    return Result(proc)


def git(cwd, *args, env=None):
    e = dict(os.environ)
    e.update({"GIT_AUTHOR_NAME": "Jane Q. Doe", "GIT_AUTHOR_EMAIL": "jane@example.com",
              "GIT_COMMITTER_NAME": "Jane Q. Doe", "GIT_COMMITTER_EMAIL": "jane@example.com",
              "GIT_CONFIG_NOSYSTEM": "1", "HOME": cwd})
    if env:
        e.update(env)
    out = subprocess.run(["git"] + list(args), cwd=cwd, env=e, capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError(f"git {' '.join(args)} failed: {out.stderr}")
    return out.stdout.strip()


def make_repo(path, remote="https://github.com/acme/widget.git", commits=1, branch="main"):
    """A repository with `commits` commits on `branch` and an origin remote."""
    os.makedirs(path, exist_ok=True)
    git(path, "init", "-q", "-b", branch)
    for i in range(commits):
        with open(os.path.join(path, f"file{i}.txt"), "w") as f:
            f.write(f"content {i}\n")
        git(path, "add", ".")
        git(path, "commit", "-q", "-m", f"commit {i}")
    if remote:
        git(path, "remote", "add", "origin", remote)
    return git(path, "rev-parse", "HEAD")


def parse_github_output(path):
    """Reads a GITHUB_OUTPUT file as the runner does: name=value lines and
    name<<DELIMITER blocks. Returns a list of (name, value) in file order."""
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    out, i = [], 0
    while i < len(lines):
        line = lines[i]
        eq, heredoc = line.find("="), line.find("<<")
        if heredoc != -1 and (eq == -1 or heredoc < eq):
            name, delimiter = line[:heredoc], line[heredoc + 2:]
            value, i = [], i + 1
            while lines[i] != delimiter:
                value.append(lines[i])
                i += 1
            out.append((name, "\n".join(value)))
        else:
            out.append((line[:eq], line[eq + 1:]))
        i += 1
    return out


class TempDirTest(unittest.TestCase):
    """Gives each test a fresh working directory (self.dir)."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarnwick-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def run_tw(self, *args, **kw):
        kw.setdefault("cwd", self.dir)
        return run(list(args), **kw)

    def write(self, rel, text):
        """Writes a file below the working directory, making its folders."""
        path = os.path.join(self.dir, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


class Services:
    """The real services of scripts/services for a module run on its own:
    start() starts them only when the suite has not (no
    TARNWICK_TEST_BASE_IMAGE), stop() stops only what start() started."""

    root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

    def __init__(self):
        self.env_file = None

    def start(self):
        if os.environ.get("TARNWICK_TEST_BASE_IMAGE"):
            return
        fd, self.env_file = tempfile.mkstemp(prefix="tw-services-")
        os.close(fd)
        out = subprocess.run([os.path.join(self.root, "scripts", "services"), "start", self.env_file],
                             capture_output=True, text=True)
        with open(self.env_file) as f:
            for line in f:
                if "=" in line:
                    k, v = line.rstrip("\n").split("=", 1)
                    os.environ[k] = v
        if out.returncode != 0:
            raise unittest.SkipTest("the services could not be started: " + out.stderr.strip()[-500:])

    def stop(self):
        if self.env_file:
            subprocess.run([os.path.join(self.root, "scripts", "services"), "stop", self.env_file])
            os.unlink(self.env_file)
            self.env_file = None

