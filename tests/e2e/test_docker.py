"""Docker commands end to end against a real daemon and a real registry
(needs_docker). scripts/test starts both through scripts/services; run on its
own, this module starts them itself and stops what it started."""
import base64
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import unittest
import urllib.request
import uuid

from harness import Services, TempDirTest, make_repo, parse_github_output

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DOCKER = "/usr/bin/docker"
_services = Services()
_config_dir = None


def setUpModule():
    global _config_dir
    _services.start()
    if docker("version").returncode != 0:
        raise unittest.SkipTest("no Docker daemon answers at " + os.environ.get("DOCKER_HOST", "the default socket"))
    _config_dir = tempfile.mkdtemp(prefix="tw-docker-config-")
    if REG():
        login = subprocess.run([DOCKER, "login", "-u", USER(), "--password-stdin", REG()], input=PASSWORD(),
                               capture_output=True, text=True, env=docker_env())
        if login.returncode != 0:
            raise unittest.SkipTest("cannot log in to the test registry: " + login.stderr)


def tearDownModule():
    if _config_dir:
        shutil.rmtree(_config_dir, ignore_errors=True)
    _services.stop()


def REG():
    return os.environ.get("TARNWICK_TEST_REGISTRY", "")


def USER():
    return os.environ.get("TARNWICK_TEST_REGISTRY_USER", "")


def PASSWORD():
    return os.environ.get("TARNWICK_TEST_REGISTRY_PASSWORD", "")


def BASE():
    return os.environ["TARNWICK_TEST_BASE_IMAGE"]


def docker_env():
    env = dict(os.environ)
    if _config_dir:
        env["DOCKER_CONFIG"] = _config_dir
    return env


def docker(*args, check=False):
    out = subprocess.run([DOCKER] + list(args), capture_output=True, text=True, env=docker_env())
    if check and out.returncode != 0:
        raise RuntimeError(f"docker {' '.join(args)}: {out.stderr}")
    return out


def image_exists(name):
    return docker("image", "inspect", name).returncode == 0


def registry_tags(repo):
    req = urllib.request.Request(f"http://{REG()}/v2/{repo}/tags/list")
    token = base64.b64encode(f"{USER()}:{PASSWORD()}".encode()).decode()
    req.add_header("Authorization", "Basic " + token)
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(req, timeout=10) as resp:
            return json.load(resp).get("tags") or []
    except urllib.error.HTTPError:
        return []


def registry_digest(repo, tag):
    """The digest the registry stores the tag's manifest under."""
    req = urllib.request.Request(f"http://{REG()}/v2/{repo}/manifests/{tag}", method="HEAD")
    token = base64.b64encode(f"{USER()}:{PASSWORD()}".encode()).decode()
    req.add_header("Authorization", "Basic " + token)
    req.add_header("Accept", ", ".join([
        "application/vnd.docker.distribution.manifest.v2+json",
        "application/vnd.docker.distribution.manifest.list.v2+json",
        "application/vnd.oci.image.manifest.v1+json", "application/vnd.oci.image.index.v1+json"]))
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(req, timeout=10) as resp:
        return resp.headers["Docker-Content-Digest"]


def unique(prefix):
    return f"{prefix}-{uuid.uuid4().hex[:8]}"


class DockerTest(TempDirTest):
    def setUp(self):
        super().setUp()
        self.commit = make_repo(self.dir)
        self.images = []
        self.addCleanup(self._remove_images)

    def _remove_images(self):
        for name in self.images:
            docker("rmi", "-f", name)

    def tw(self, *args, env=None):
        return self.run_tw(*args, env=env, timeout=300)


class BuildTest(DockerTest):
    def test_build_arguments_tags_and_dockerignore(self):
        name = unique("tw-e2e/build")
        self.images += [f"{name}:one", f"{name}:two", f"acme/widget:{self.commit}"]
        self.write("Dockerfile", f"FROM {BASE()}\nARG A\nARG B\nARG C\n"
                                 'RUN echo "A=[$A] B=[$B] C=[${C-unset}]" > /args\nCOPY . /ctx\n')
        self.write(".env", "GITHUB_TOKEN=very-secret\n")
        self.write("logs/keep.log", "kept\n")
        self.write("logs/drop.log", "dropped\n")
        self.write("sub/.env", "not at the root\n")
        # The Dockerfile itself is ignored for COPY but must still reach the daemon.
        self.write(".dockerignore", ".env\nlogs\n!logs/keep.log\nDockerfile\n.git\n")
        r = self.tw("docker", "build", "--build-arg", "A=first", "--build-arg", "A=b=c", "--build-arg", "B=",
                    "--build-arg", "C", "-t", f"{name}:one", "-t", f"{name}:two")
        self.assertEqual(r.status, 0, r)
        self.assertIn("The following build arguments will be passed:", r.messages("info"))
        self.assertIn("A" + " " * 29 + ": b=c", r.messages("info"))
        for image in self.images:
            self.assertTrue(image_exists(image), image)
        out = docker("run", "--rm", f"{name}:one", "sh", "-c", "cat /args; cd /ctx && find . -type f | sort",
                     check=True).stdout.split()
        self.assertEqual(out[:3], ["A=[b=c]", "B=[]", "C=[unset]"])
        self.assertEqual(out[3:], ["./.dockerignore", "./file0.txt", "./logs/keep.log", "./sub/.env"])

    def test_source_labels_leave_the_dockerfiles_own(self):
        self.write("Dockerfile", f"FROM {BASE()}\nLABEL org.opencontainers.image.source=\"https://mine.example/x\" \\\n"
                                 "      other=1\n")
        for flags in [[], ["--buildkit"]]:
            name = unique("tw-e2e/labels") + ":1"
            self.images += [name, f"acme/widget:{self.commit}"]
            r = self.tw("docker", "build", *flags, "-t", name, env={"GITHUB_SERVER_URL": "https://ghe.example"})
            self.assertEqual(r.status, 0, r)
            labels = json.loads(docker("image", "inspect", "--format", "{{json .Config.Labels}}", name,
                                       check=True).stdout)
            self.assertEqual(labels.get("org.opencontainers.image.revision"), self.commit, flags)
            self.assertEqual(labels.get("org.opencontainers.image.source"), "https://mine.example/x", flags)
            self.assertNotIn("org.opencontainers.image.created", labels, flags)

    def test_failing_step(self):
        self.write("Dockerfile", f"FROM {BASE()}\nRUN echo failing-now && exit 7\n")
        r = self.tw("docker", "build", "-t", unique("tw-e2e/fail") + ":1")
        self.assertIn("failing-now", r.stderr)
        self.assertEqual(r.messages("fatal"), [
            "Could not build image - The command '/bin/sh -c echo failing-now && exit 7' returned a non-zero code: 7"])
        self.assertEqual(r.status, 1)

    def test_intermediate_containers_removed_after_success_kept_after_failure(self):
        name = unique("tw-e2e/rm") + ":1"
        self.images += [name, f"acme/widget:{self.commit}"]
        self.write("Dockerfile", f"FROM {BASE()}\nRUN echo {uuid.uuid4().hex} > /a\nRUN echo step2\n")
        r = self.tw("docker", "build", "-t", name)
        self.assertEqual(r.status, 0, r)
        ran = re.findall(r"Running in ([0-9a-f]{12})", r.stderr)
        # The two RUN steps and the two OCI label steps the engine adds.
        self.assertEqual(len(ran), 4, r.stderr)
        for cid in ran:
            self.assertNotEqual(docker("container", "inspect", cid).returncode, 0, cid)

        self.write("Dockerfile", f"FROM {BASE()}\nRUN echo {uuid.uuid4().hex} && exit 3\n")
        r = self.tw("docker", "build", "-t", name)
        self.assertEqual(r.status, 1, r)
        ran = re.findall(r"Running in ([0-9a-f]{12})", r.stderr)
        self.assertEqual(len(ran), 1, r.stderr)
        self.addCleanup(docker, "rm", "-f", ran[0])
        self.assertEqual(docker("container", "inspect", ran[0]).returncode, 0)  # kept for inspection

    def test_dockerfile_in_subdirectory_and_missing_context(self):
        name = unique("tw-e2e/sub") + ":1"
        self.images += [name, f"acme/widget:{self.commit}"]
        self.write("ctx/build/Custom.df", f"FROM {BASE()}\nCOPY hello /hello\n")
        self.write("ctx/hello", "hi\n")
        sock = socket.socket(socket.AF_UNIX)
        sock.bind(os.path.join(self.dir, "ctx", "agent.sock"))
        self.addCleanup(sock.close)
        r = self.tw("docker", "build", "-f", "build/Custom.df", "-t", name, "ctx")
        self.assertEqual(r.status, 0, r)
        self.assertIn("Skipping 'agent.sock' in the build context: sockets cannot be sent", r.messages("warn"))
        self.assertEqual(docker("run", "--rm", name, "cat", "/hello").stdout, "hi\n")
        r = self.tw("docker", "build", "nowhere")
        self.assertEqual(r.messages("fatal"), ['Build error - unable to prepare context: path "nowhere" not found'])
        self.assertEqual(r.status, 1)


@unittest.skipUnless(os.environ.get("TARNWICK_TEST_REGISTRY") or not os.environ.get("TARNWICK_TEST_BASE_IMAGE"),
                     "no test registry")
class PushTest(DockerTest):
    def setUp(self):
        super().setUp()
        self.repo = unique("tw-e2e/push")
        self.commit_name = f"{REG()}/acme/widget:{self.commit}"
        self.images += [f"{REG()}/{self.repo}:1", f"{REG()}/{self.repo}", self.commit_name]
        for image in self.images:
            docker("tag", BASE(), image, check=True)

    def test_push_with_credentials(self):
        # The second name has a colon only in the registry's port: it goes as :latest.
        r = self.tw("docker", "push", "-r", REG(), "-u", USER(), "-p", PASSWORD(),
                    f"{REG()}/{self.repo}:1", f"{REG()}/{self.repo}")
        self.assertEqual(r.status, 0, r)
        self.assertEqual([m for m in r.messages("info") if m.startswith("Pushing")],
                         [f"Pushing '{REG()}/{self.repo}:1'", f"Pushing '{REG()}/{self.repo}'",
                          f"Pushing '{self.commit_name}'"])
        self.assertEqual(sorted(registry_tags(self.repo)), ["1", "latest"])
        self.assertIn(self.commit, registry_tags("acme/widget"))

    def test_wrong_password(self):
        r = self.tw("docker", "push", "-r", REG(), "-u", USER(), "-p", "wrong", f"{REG()}/{self.repo}:1")
        errors = r.messages("error")
        self.assertEqual(len(errors), 2, r)
        for e in errors:
            self.assertRegex(e, r"^Could not push image - .*(unauthorized|authentication)")
        self.assertEqual(r.status, 1)
        self.assertEqual(registry_tags(self.repo), [])

    def test_failed_name_does_not_stop_the_others(self):
        missing = f"{REG()}/{unique('tw-e2e/missing')}:1"
        out, summary = os.path.join(self.dir, "out"), os.path.join(self.dir, "summary")
        r = self.tw("docker", "push", "-r", REG(), "-u", USER(), "-p", PASSWORD(), missing,
                    env={"GITHUB_OUTPUT": out, "GITHUB_STEP_SUMMARY": summary})
        self.assertEqual(len(r.messages("error")), 1, r)
        self.assertTrue(r.messages("error")[0].startswith("Could not push image - "))
        self.assertIn(self.commit, registry_tags("acme/widget"))
        self.assertEqual(r.status, 1)
        # Step outputs name only what was pushed; the summary shows both.
        digest = registry_digest("acme/widget", self.commit)
        self.assertEqual(parse_github_output(out), [("pushed", self.commit_name),
                                                    ("digests", f"{self.commit_name}@{digest}"),
                                                    ("digest", digest)])
        with open(summary) as f:
            text = f.read()
        self.assertIn(f"| {self.commit_name} | pushed | {digest} |", text)
        self.assertIn(f"| {missing} | failed: ", text)

    def test_build_push(self):
        self.write("Dockerfile", f"FROM {BASE()}\nRUN echo built > /built\n")
        out = os.path.join(self.dir, "out")
        name = f"{REG()}/{self.repo}:bp"
        r = self.tw("docker", "buildPush", "-r", REG(), "-u", USER(), "-p", PASSWORD(), "-t", name,
                    env={"GITHUB_OUTPUT": out})
        self.assertEqual(r.status, 0, r)
        self.assertIn("bp", registry_tags(self.repo))
        both = f"{name}\n{self.commit_name}"
        # One image under two names: one digest, as the registry stored it.
        digest = registry_digest(self.repo, "bp")
        self.assertEqual(registry_digest("acme/widget", self.commit), digest)
        self.assertEqual(parse_github_output(out), [("tags", both), ("pushed", both),
                                                    ("digests", f"{name}@{digest}\n{self.commit_name}@{digest}"),
                                                    ("digest", digest)])


@unittest.skipUnless(os.environ.get("TARNWICK_TEST_REGISTRY") or not os.environ.get("TARNWICK_TEST_BASE_IMAGE"),
                     "no test registry")
class RunTest(DockerTest):
    def setUp(self):
        super().setUp()
        # The image to run lives in the registry, so that the pull is real.
        self.image = f"{REG()}/{unique('tw-e2e/run')}:1"
        docker("tag", BASE(), self.image, check=True)
        docker("push", self.image, check=True)
        self.images += [self.image, self.image + "-changed"]

    def run_image(self, *args, env=None, flags=()):
        return self.tw("docker", "run", "-u", USER(), "-p", PASSWORD(), *flags, self.image, "--", *args, env=env)

    def container_gone(self, r):
        created = [m for m in r.messages("info") if m.startswith("Container '")]
        self.assertEqual(len(created), 1, r)
        name = re.match(r"Container '(.*)' created", created[0]).group(1)
        self.assertRegex(name, r"^[a-z]+_[a-z]+$")
        self.assertEqual(docker("ps", "-aq", "--filter", f"name=^/{name}$").stdout.strip(), "")

    def test_status_output_saved_image_and_reuse(self):
        self.write(".env", "HANDMADE=1\n")  # rewritten before the run
        r = self.run_image("sh", "-c", "echo out-$REPO-$GITHUB_TOKEN-${HANDMADE-none}; pwd; "
                           "echo made > created.txt; touch /marker; exit 3", env={"GITHUB_TOKEN": "tok123"})
        self.assertEqual(r.status, 3, r)
        self.assertIn("out-acme/widget-tok123-none", r.stdout)
        self.assertIn("/install", r.stdout)
        self.assertIn("No suitable image with changes from previous run exists.", r.messages("info"))
        self.assertIn(f"Image '{self.image}' pulled successfully", r.messages("info"))
        self.assertIn(f"Mounting {os.path.realpath(self.dir)} as /install", r.messages("info"))
        self.assertIn("Assigning commands ['sh'], ['-c'], ['echo out-$REPO-$GITHUB_TOKEN-${HANDMADE-none}; pwd; "
                      "echo made > created.txt; touch /marker; exit 3']", r.messages("info"))
        with open(os.path.join(self.dir, "created.txt")) as f:
            self.assertEqual(f.read(), "made\n")
        self.assertTrue(image_exists(self.image + "-changed"))
        self.container_gone(r)

        r = self.run_image("test", "-f", "/marker")
        self.assertEqual(r.status, 0, r)
        self.assertIn("Using found image.", r.messages("info"))
        self.assertTrue(any(re.fullmatch(r"Found image with changes from previous run, created \d+s ago\.", m)
                            for m in r.messages("info")), r)
        self.assertFalse(any("pulled successfully" in m for m in r.messages("info")))

        # --clean starts from the named image again and commits over the saved one.
        r = self.run_image("test", "-f", "/marker", flags=("--clean",))
        self.assertEqual(r.status, 1, r)
        self.assertIn(f"Image '{self.image}' pulled successfully", r.messages("info"))
        r = self.run_image("test", "-f", "/marker")
        self.assertEqual(r.status, 1, r)
        self.assertIn("Using found image.", r.messages("info"))

    def test_old_saved_image_is_ignored(self):
        make_old_image(BASE(), self.image + "-changed", "2020-01-02T03:04:05Z")
        r = self.run_image("true")
        self.assertEqual(r.status, 0, r)
        self.assertIn("Ignoring saved image as it is over 1 hour old.", r.messages("warn"))
        self.assertIn(f"    docker rmi -f {self.image}-changed", r.messages("info"))
        self.assertIn(f"Image '{self.image}' pulled successfully", r.messages("info"))

    def test_reader_going_away_ends_only_the_copy(self):
        cmd = [os.environ.get("TARNWICK_BIN") or os.path.join(ROOT, "build", "tarnwick"), "docker", "run",
               "-u", USER(), "-p", PASSWORD(), self.image, "--", "sh", "-c", "yes | head -c 2000000; exit 4"]
        env = dict(os.environ, HOME=self.dir)
        proc = subprocess.Popen(cmd, cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        proc.stdout.read(10)
        proc.stdout.close()
        _, err = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, 4, err)
        self.assertTrue(image_exists(self.image + "-changed"))

    def test_start_failure_removes_the_container(self):
        r = self.run_image("/no/such/program")
        fatal = r.messages("fatal")
        self.assertEqual(len(fatal), 1, r)
        self.assertTrue(fatal[0].startswith("Could not start container - Error response from daemon: "), r)
        self.assertEqual(r.status, 1)
        self.container_gone(r)

    def test_no_image_and_absent_image(self):
        r = self.tw("docker", "run")
        self.assertEqual(r.messages("fatal"), ["No image was specified."])
        self.assertEqual(r.status, 1)
        self.assertTrue(os.path.exists(os.path.join(self.dir, ".env")))

        absent = f"{REG()}/{unique('tw-e2e/absent')}:1"
        r = self.tw("docker", "run", "-u", USER(), "-p", PASSWORD(), absent, "--", "true")
        self.assertEqual(len(r.messages("fatal")), 1, r)
        self.assertTrue(r.messages("fatal")[0].startswith(f"Could not pull image {absent} - "), r)
        self.assertFalse(any("pulled successfully" in m for m in r.messages("info")))
        self.assertEqual(r.status, 1)

    def test_refused_pull_of_a_local_only_image_still_runs(self):
        local = f"{REG()}/{unique('tw-e2e/localonly')}:1"
        docker("tag", BASE(), local, check=True)
        self.addCleanup(docker, "rmi", "-f", local, local + "-changed")
        r = self.tw("docker", "run", "--clean", "-u", USER(), "-p", PASSWORD(), local, "--", "true")
        self.assertEqual(r.status, 0, r)
        errors = r.messages("error")
        self.assertEqual(len(errors), 1, r)
        self.assertTrue(errors[0].startswith(f"Could not pull image {local} - "), r)
        self.assertFalse(any("pulled successfully" in m for m in r.messages("info")))
        self.assertTrue(image_exists(local + "-changed"))


def make_old_image(base, name, created):
    """Loads a copy of base under name whose creation time is `created`."""
    work = tempfile.mkdtemp(prefix="tw-old-image-")
    try:
        with open(os.path.join(work, "in.tar"), "wb") as f:
            subprocess.run([DOCKER, "save", base], stdout=f, check=True, env=docker_env())
        tree = os.path.join(work, "tree")
        os.makedirs(tree)
        subprocess.run(["tar", "-xf", os.path.join(work, "in.tar"), "-C", tree], check=True)
        with open(os.path.join(tree, "manifest.json")) as f:
            manifest = json.load(f)
        with open(os.path.join(tree, manifest[0]["Config"])) as f:
            config = json.load(f)
        config["created"] = created
        config["config"] = dict(config.get("config") or {}, Labels={"tarnwick.test": uuid.uuid4().hex})
        with open(os.path.join(tree, "old-config.json"), "w") as f:
            json.dump(config, f)
        manifest[0]["Config"] = "old-config.json"
        manifest[0]["RepoTags"] = [name]
        with open(os.path.join(tree, "manifest.json"), "w") as f:
            json.dump(manifest, f)
        out = os.path.join(work, "out.tar")
        subprocess.run(["tar", "-cf", out, "-C", tree, "."], check=True)
        docker("load", "-i", out, check=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
