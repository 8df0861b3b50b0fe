"""Docker commands against a scripted engine double: broken and hostile
message streams, error statuses, credentials header, API version, a daemon that
is not there, and the pull-request check against the GitHub double."""
import base64
import json
import os
import re
import time
import unittest

from docker_engine_fake import FakeEngine
from github_fake import GitHubFake
from harness import TempDirTest, make_repo

PULL = "POST"


def fatal(r):
    return r.messages("fatal")


class EngineDoubleTest(TempDirTest):
    def setUp(self):
        super().setUp()
        self.commit = make_repo(self.dir)
        self.eng = FakeEngine().__enter__()
        self.addCleanup(self.eng.__exit__, None, None, None)

    def tw(self, *args, env=None, **kw):
        e = {"DOCKER_HOST": self.eng.host}
        e.update(env or {})
        return self.run_tw(*args, env=e, **kw)


class PullStreamTest(EngineDoubleTest):
    def run_image(self, *flags):
        # Create is answered 404, so the run ends right after the pull.
        self.eng.route("POST", "/containers/create", status=404, body='{"message":"No such image: img:1"}')
        self.eng.route("GET", "/images/json", body="[]")
        return self.tw("docker", "run", *flags, "img:1", "--", "true")

    def test_error_inside_the_stream_is_an_error_not_a_success(self):
        self.eng.route("POST", "/images/create",
                       body='{"status":"Pulling from library/img"}\n'
                            '{"errorDetail":{"message":"unexpected EOF"},"error":"unexpected EOF"}\n')
        r = self.run_image()
        self.assertIn("Pulling image 'img:1'...", r.messages("info"))
        self.assertEqual(r.messages("error"), ["Could not pull image img:1 - unexpected EOF"])
        self.assertNotIn("Image 'img:1' pulled successfully", r.messages("info"))
        # The run went on to create the container.
        self.assertEqual(fatal(r), ["Could not create container - Error response from daemon: No such image: img:1"])
        self.assertEqual(r.status, 1)
        q = [x for x in self.eng.requests if x[1] == "/images/create"][0][2]
        self.assertEqual((q["fromImage"], q["tag"]), (["img"], ["1"]))

    def test_status_lines_and_success(self):
        self.eng.route("POST", "/images/create",
                       body='{"status":"Pulling from library/img","id":"1"}'
                            '{"status":"Downloading","id":"abc","progressDetail":{"current":1,"total":9}}'
                            '{"status":"Status: Digest is here"}'
                            '{"status":"Digest: sha256:00"}{"status":"Status: Downloaded newer image for img:1"}')
        r = self.run_image()
        info = r.messages("info")
        self.assertIn("Pulling image 'img:1'...", info)
        self.assertIn("Digest: sha256:00", info)
        self.assertNotIn("Status: Digest is here", info)  # matched at the start only
        self.assertIn("Image 'img:1' pulled successfully", info)

    def test_endless_garbage_ends_after_one_warning(self):
        self.eng.route("POST", "/images/create", body='{"status":"Pulling from x"}', endless=30)
        start = time.time()
        r = self.run_image()
        self.assertLess(time.time() - start, 15)
        warns = r.messages("warn")
        self.assertEqual(len([w for w in warns if w.startswith("Could not decode JSON - ")]), 1, r)
        self.assertNotIn("Image 'img:1' pulled successfully", r.messages("info"))

    def test_truncated_stream_warns(self):
        self.eng.route("POST", "/images/create", body='{"status":"Pulling from x"}{"status":"Dig')
        r = self.run_image()
        self.assertIn("Could not decode JSON - unexpected EOF", r.messages("warn"))
        self.assertNotIn("Image 'img:1' pulled successfully", r.messages("info"))

    def test_refused_pull_is_fatal(self):
        self.eng.route("POST", "/images/create", status=404,
                       body='{"message":"pull access denied for img, repository does not exist"}')
        r = self.run_image()
        self.assertEqual(fatal(r), ["Could not pull image img:1 - Error response from daemon: "
                                    "pull access denied for img, repository does not exist"])
        self.assertEqual(r.status, 1)
        self.assertNotIn("/containers/create", self.eng.paths())

    def test_credentials_header(self):
        self.eng.route("POST", "/images/create", body='{"status":"Digest: x"}')
        self.run_image("-u", "jane", "-p", "s3cr?t>>")
        hdr = [x for x in self.eng.requests if x[1] == "/images/create"][0][3]["X-Registry-Auth"]
        self.assertEqual(len(hdr) % 4, 0)
        self.assertNotRegex(hdr, r"[+/]")
        self.assertEqual(json.loads(base64.urlsafe_b64decode(hdr)), {"username": "jane", "password": "s3cr?t>>"})

    def test_credentials_from_the_client_configuration(self):
        # Docker Hub's login sits under its URL; a token login sends the token alone.
        config = os.path.join(self.dir, "cfg")
        os.makedirs(config)
        with open(os.path.join(config, "config.json"), "w") as f:
            json.dump({"auths": {"https://index.docker.io/v1/": {"auth": base64.b64encode(b"hub:pw1").decode()},
                                 "reg.example:5000": {"auth": base64.b64encode(b"jane:").decode(),
                                                      "identitytoken": "tok-123"}}}, f)
        self.eng.route("POST", "/images/create", body='{"status":"Digest: x"}')
        self.eng.route("POST", "/containers/create", status=404, body='{"message":"No such image"}')
        self.eng.route("GET", "/images/json", body="[]")
        for image, expected in [
                ("img:1", {"username": "hub", "password": "pw1", "serveraddress": "https://index.docker.io/v1/"}),
                ("reg.example:5000/img:1", {"identitytoken": "tok-123", "serveraddress": "reg.example:5000"})]:
            self.eng.requests.clear()
            r = self.tw("docker", "run", image, "--", "true", env={"DOCKER_CONFIG": config})
            self.assertNotIn("tok-123", r.stdout + r.stderr)
            hdr = [x for x in self.eng.requests if x[1] == "/images/create"][0][3]["X-Registry-Auth"]
            self.assertEqual(json.loads(base64.urlsafe_b64decode(hdr)), expected, image)


class SavedImageTest(EngineDoubleTest):
    def test_first_of_several_matches_is_used(self):
        now = int(time.time())
        self.eng.route("GET", "/images/json", body=json.dumps([
            {"Id": "sha256:a", "Created": now - 5, "RepoTags": ["img:1-changed"]},
            {"Id": "sha256:b", "Created": now - 7200, "RepoTags": ["img:1-changed"]}]))
        self.eng.route("POST", "/containers/create", status=409, body='{"message":"Conflict"}')
        r = self.tw("docker", "run", "img:1", "--", "make", "test")
        self.assertIn("Found multiple images with name img:1-changed, returning first", r.messages("warn"))
        self.assertTrue(any(re.fullmatch(r"Found image with changes from previous run, created [5-9]s ago\.", m)
                            for m in r.messages("info")), r)
        self.assertIn("Using found image.", r.messages("info"))
        self.assertNotIn("/images/create", self.eng.paths())  # nothing pulled
        body = json.loads([x for x in self.eng.requests if x[1] == "/containers/create"][0][4])
        self.assertEqual((body["Image"], body["Cmd"]), ("img:1-changed", ["make", "test"]))
        filters = json.loads([x for x in self.eng.requests if x[1] == "/images/json"][0][2]["filters"][0])
        self.assertEqual(filters, {"reference": {"img:1-changed": True}})
        self.assertEqual(r.messages("fatal"), ["Could not create container - Error response from daemon: Conflict"])

    def test_list_failure_ends_the_run(self):
        self.eng.route("GET", "/images/json", status=500, body='{"message":"store broken"}')
        self.eng.route("POST", "/images/create", body='{"status":"Digest: x"}')
        r = self.tw("docker", "run", "img:1")
        self.assertEqual(r.status, 1)
        self.assertEqual(fatal(r), ["Could not list images - Error response from daemon: store broken"])
        self.assertNotIn("/images/create", self.eng.paths())


class BuildStreamTest(EngineDoubleTest):
    def setUp(self):
        super().setUp()
        with open(os.path.join(self.dir, "Dockerfile"), "w") as f:
            f.write("FROM scratch\n")

    def test_truncated_build_stream_fails(self):
        self.eng.route("POST", "/build", body='{"stream":"Step 1/1 : FROM scratch\\n"}{"stream":"cut')
        r = self.tw("docker", "build")
        self.assertIn("Step 1/1 : FROM scratch", r.stderr)
        self.assertEqual(fatal(r), ["Could not build image - unexpected EOF"])
        self.assertEqual(r.status, 1)

    def test_error_status_is_a_build_error(self):
        self.eng.route("POST", "/build", status=400, body='{"message":"dockerfile parse error line 1: unknown"}')
        r = self.tw("docker", "build")
        self.assertEqual(fatal(r), ["Build error - Error response from daemon: dockerfile parse error line 1: unknown"])
        self.assertEqual(r.status, 1)

    def test_request_carries_tags_args_and_the_whole_context(self):
        self.eng.route("POST", "/build", body='{"aux":{"ID":"sha256:1"}}{"stream":"Successfully built 1\\n"}')
        r = self.tw("docker", "build", "-t", "x/y:1", "--build-arg", "A=b=c", "--build-arg", "B",
                    "--build-arg", "NPM_TOKEN=s3cret-value")
        self.assertEqual(r.status, 0, r)
        req = [x for x in self.eng.requests if x[1] == "/build"][0]
        q = req[2]
        self.assertEqual(q["t"], ["x/y:1", f"acme/widget:{self.commit}"])
        self.assertEqual(json.loads(q["buildargs"][0]), {"A": "b=c", "B": None, "NPM_TOKEN": "s3cret-value"})
        # A secret-looking argument is passed on but never shown.
        self.assertIn("NPM_TOKEN" + " " * 21 + ": (redacted)", r.messages("info"))
        self.assertNotIn("s3cret-value", r.stderr + r.stdout)
        # Intermediate containers removed after success, kept after a failure.
        self.assertEqual((q["rm"], q["forcerm"]), (["1"], ["0"]))
        self.assertEqual(q["dockerfile"], ["Dockerfile"])
        self.assertEqual(req[3]["Content-Type"], "application/x-tar")
        self.assertEqual(req[3].get("Transfer-Encoding"), "chunked")
        self.assertIn(b"Dockerfile", req[4])
        self.assertEqual(req[5], "1.41")

    def test_version_negotiated_down_or_fixed(self):
        self.eng.route("POST", "/build", body='{"stream":"ok\\n"}')
        self.eng.api_version = "1.39"
        self.assertEqual(self.tw("docker", "build").status, 0)
        self.assertEqual([x[5] for x in self.eng.requests if x[1] == "/build"], ["1.39"])
        self.eng.requests.clear()
        self.assertEqual(self.tw("docker", "build", env={"DOCKER_API_VERSION": "1.30"}).status, 0)
        self.assertEqual(self.eng.paths(), ["/build"])  # no ping when the version is fixed
        self.assertEqual(self.eng.requests[0][5], "1.30")


class PushStreamTest(EngineDoubleTest):
    def test_every_name_tried_and_failure_fails_the_step(self):
        self.eng.route("POST", "/images/reg/a/push",
                       body='{"status":"The push refers to repository [reg/a]"}'
                            '{"errorDetail":{"code":401,"message":"unauthorized"},"error":"unauthorized"}')
        self.eng.route("POST", "/images/reg/b/push", body='{"status":"1: digest: sha256:0 size: 1"}')
        self.eng.route("POST", "/images/acme/widget/push", body='{"status":"pushed"}')
        r = self.tw("docker", "push", "reg/a:1", "reg/b:2")
        self.assertEqual(r.messages("error"), ["Could not push image - authentication is required"])
        pushes = [(x[1], x[2].get("tag")) for x in self.eng.requests if x[1].endswith("/push")]
        self.assertEqual(pushes, [("/images/reg/a/push", ["1"]), ("/images/reg/b/push", ["2"]),
                                  ("/images/acme/widget/push", [self.commit])])
        self.assertEqual(r.status, 1)
        # Without credentials the header is an empty object, never absent.
        for x in self.eng.requests:
            if x[1].endswith("/push"):
                self.assertEqual(x[3].get("X-Registry-Auth"), "e30=")

    PROGRESS = ('{"status":"Preparing","id":"l1","progressDetail":{}}'
                '{"status":"Pushing","id":"l1","progressDetail":{"current":512,"total":1024},"progress":"[=>  ]"}'
                '{"status":"Pushed","id":"l1","progressDetail":{}}{"status":"1: digest: sha256:0"}')

    def test_plain_mode_leaves_out_progress_bars(self):
        self.eng.route("POST", "/images/", body=self.PROGRESS)
        r = self.tw("docker", "push", "reg/a:1")
        self.assertEqual(r.status, 0, r)
        self.assertIn("l1: Preparing\nl1: Pushed\n1: digest: sha256:0\n", r.stderr)
        self.assertNotIn("l1: Pushing", r.stderr)
        self.assertNotIn("\x1b[1A", r.stderr)

    def test_terminal_mode_moves_the_cursor(self):
        import pty
        import subprocess
        from harness import BIN, base_env
        self.eng.route("POST", "/images/", body=self.PROGRESS)
        master, slave = pty.openpty()
        env = base_env(self.dir, {"DOCKER_HOST": self.eng.host})
        proc = subprocess.Popen([BIN, "docker", "push", "reg/a:1"], cwd=self.dir, env=env,
                                stdout=subprocess.DEVNULL, stderr=slave)
        os.close(slave)
        out = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
        os.close(master)
        self.assertEqual(proc.wait(timeout=60), 0)
        text = out.decode(errors="replace")
        self.assertIn("\x1b[1A\x1b[2K\rl1: Pushing ", text)
        self.assertIn("512B/1.024kB", text)
        self.assertIn("\x1b[1B", text)

    def test_all_pushed_is_success(self):
        self.eng.route("POST", "/images/", body='{"status":"done"}')
        r = self.tw("docker", "push")
        self.assertEqual(r.status, 0, r)
        self.assertIn(f"Pushing 'acme/widget:{self.commit}'", r.messages("info"))


class NoDaemonTest(TempDirTest):
    def test_daemon_down(self):
        make_repo(self.dir)
        with open(os.path.join(self.dir, "Dockerfile"), "w") as f:
            f.write("FROM scratch\n")
        host = "unix://" + os.path.join(self.dir, "no-such.sock")
        r = self.run_tw("docker", "build", env={"DOCKER_HOST": host})
        self.assertEqual(fatal(r), [f"Build error - Cannot connect to the Docker daemon at {host}. "
                                    "Is the docker daemon running?"])
        self.assertEqual(r.status, 1)

    def test_unusable_configuration(self):
        make_repo(self.dir)
        r = self.run_tw("docker", "build", env={"DOCKER_HOST": "localhost:2375"})
        self.assertEqual(fatal(r), ["Could not create Docker client instance - "
                                    "unable to parse docker host `localhost:2375`"])
        self.assertEqual(r.status, 1)


class IfNoPullRequestTest(TempDirTest):
    def setUp(self):
        super().setUp()
        make_repo(self.dir, branch="feature")
        with open(os.path.join(self.dir, "Dockerfile"), "w") as f:
            f.write("FROM scratch\n")
        self.gh = GitHubFake().start()
        self.addCleanup(self.gh.stop)
        self.gh.add_repo("acme/widget", branches=("master", "feature"))
        # No daemon: the check must end the run before any engine call.
        self.env = {"GITHUB_API_URL": self.gh.url,
                    "DOCKER_HOST": "unix://" + os.path.join(self.dir, "none.sock")}

    def test_open_pull_request_stops_build_and_push(self):
        self.gh.add_pull("acme/widget", "feature")
        for cmd in ("build", "buildPush", "push"):
            r = self.run_tw("docker", cmd, "--if-no-pr", "--github-token", "t0k", env=self.env)
            self.assertEqual(r.status, 0, r)
            self.assertIn("Not building Docker image. Exiting...", r.messages("info"))
            self.assertEqual(fatal(r), [])

    def test_without_token_ends_with_status_2(self):
        r = self.run_tw("docker", "build", "--if-no-pr", env=self.env)
        self.assertEqual(r.status, 2)

    def test_no_pull_request_goes_on_to_build(self):
        r = self.run_tw("docker", "build", "--if-no-pr", "--github-token", "t0k", env=self.env)
        self.assertEqual(r.status, 1)
        self.assertTrue(fatal(r)[0].startswith("Build error - Cannot connect to the Docker daemon"), r)


if __name__ == "__main__":
    unittest.main()
