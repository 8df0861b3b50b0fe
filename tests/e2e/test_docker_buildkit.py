"""BuildKit builds (DOCKER_BUILDKIT / --buildkit) end to end against the real
daemon and registry (needs_docker); the services are found or started as in
test_docker."""
import os
import re
import time
import unittest
import uuid

import test_docker
from test_docker import BASE, PASSWORD, REG, USER, DockerTest, docker, image_exists, registry_tags, unique
from harness import parse_github_output

setUpModule = test_docker.setUpModule
tearDownModule = test_docker.tearDownModule

FAILED = "executor failed running [/bin/sh -c echo failing-now && exit 7]: exit code: 7"


class BuildKitTest(DockerTest):
    def test_cache_mount_skipped_stage_build_args_and_file_in_subfolder(self):
        name = unique("tw-e2e/bk")
        self.images += [f"{name}:1", f"{name}:2", f"acme/widget:{self.commit}"]
        cache = uuid.uuid4().hex  # a cache of this test's own
        self.write("ctx/docker/Build.df", f"""FROM {BASE()} AS unused
RUN sleep 30
FROM {BASE()}
ARG GREETING
RUN --mount=type=cache,id={cache},target=/cache echo "greeting=$GREETING" && echo "$GREETING" >> /cache/seen \\
    && cp /cache/seen /seen
COPY hello /hello
""")
        self.write("ctx/hello", "hi\n")
        out, summary = os.path.join(self.dir, "out"), os.path.join(self.dir, "summary")
        started = time.monotonic()
        r = self.tw("docker", "build", "-f", "docker/Build.df", "--build-arg", "GREETING=first", "-t", f"{name}:1",
                    "ctx", env={"DOCKER_BUILDKIT": "1", "GITHUB_OUTPUT": out, "GITHUB_STEP_SUMMARY": summary})
        elapsed = time.monotonic() - started
        self.assertEqual(r.status, 0, r)
        # The stage nobody uses is never run.
        self.assertLess(elapsed, 25, r)
        self.assertNotIn("sleep 30", r.stderr)
        self.assertRegex(r.stderr, r"(?m)^#(\d+) \[stage-1 2/3\] RUN --mount=type=cache,id=\w+,target=/cache echo "
                                   r"\"greeting=first\".*\n#\1 \d+\.\d{3} greeting=first\n#\1 DONE \d+\.\ds$")
        self.assertRegex(r.stderr, r"(?m)^#\d+ exporting to image$")
        self.assertIn(f"Successfully tagged {name}:1\n", r.stderr)
        self.assertEqual(parse_github_output(out), [("tags", f"{name}:1\nacme/widget:{self.commit}")])
        with open(summary) as f:
            self.assertIn(f"| {name}:1 |", f.read())
        self.assertEqual(docker("run", "--rm", f"{name}:1", "cat", "/seen", "/hello").stdout, "first\nhi\n")

        # The flag does the same; the cache mount kept what the first build wrote.
        r = self.tw("docker", "build", "--buildkit", "-f", "docker/Build.df", "--build-arg", "GREETING=second",
                    "-t", f"{name}:2", "ctx")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(docker("run", "--rm", f"{name}:2", "cat", "/seen").stdout, "first\nsecond\n")

    def test_failing_step(self):
        self.write("Dockerfile", f"FROM {BASE()}\nRUN echo failing-now && exit 7\n")
        name = unique("tw-e2e/bkfail") + ":1"
        self.images.append(f"acme/widget:{self.commit}")
        r = self.tw("docker", "build", "-t", name, env={"DOCKER_BUILDKIT": "true"})
        self.assertEqual(r.status, 1, r)
        self.assertRegex(r.stderr, r"(?m)^#(\d+) \[2/2\] RUN echo failing-now && exit 7\n#\1 \d+\.\d{3} failing-now\n"
                                   r"#\1 ERROR: " + re.escape(FAILED) + "$")
        self.assertEqual(r.messages("fatal"), ["Could not build image - " + FAILED])
        self.assertFalse(image_exists(name))

    def test_switch_values(self):
        self.write("Dockerfile", f"FROM {BASE()}\nLABEL built=yes\n")
        name = unique("tw-e2e/bksw") + ":1"
        self.images += [name, f"acme/widget:{self.commit}"]
        # Not a boolean as Go reads one: refused before anything is built.
        r = self.tw("docker", "build", "-t", name, env={"DOCKER_BUILDKIT": "yes"})
        self.assertEqual(r.messages("fatal"), [
            'Build error - DOCKER_BUILDKIT environment variable expects boolean value: strconv.ParseBool: '
            'parsing "yes": invalid syntax'])
        self.assertEqual(r.status, 1)
        self.assertFalse(image_exists(name))
        # Off (or unset): the legacy builder.
        r = self.tw("docker", "build", "-t", name, env={"DOCKER_BUILDKIT": "0"})
        self.assertEqual(r.status, 0, r)
        self.assertRegex(r.stderr, r"Step 1/\d+ : FROM")
        self.assertNotIn("#1 ", r.stderr)


@unittest.skipUnless(os.environ.get("TARNWICK_TEST_REGISTRY") or not os.environ.get("TARNWICK_TEST_BASE_IMAGE"),
                     "no test registry")
class BuildKitPushTest(DockerTest):
    def test_build_push(self):
        repo = unique("tw-e2e/bkpush")
        name = f"{REG()}/{repo}:bp"
        commit_name = f"{REG()}/acme/widget:{self.commit}"
        self.images += [name, commit_name]
        self.write("Dockerfile", f"FROM {BASE()}\nRUN echo built > /built\n")
        out = os.path.join(self.dir, "out")
        r = self.tw("docker", "buildPush", "--buildkit", "-r", REG(), "-u", USER(), "-p", PASSWORD(), "-t", name,
                    env={"GITHUB_OUTPUT": out})
        self.assertEqual(r.status, 0, r)
        self.assertRegex(r.stderr, r"(?m)^#\d+ \[2/2\] RUN echo built > /built$")
        self.assertEqual(registry_tags(repo), ["bp"])
        both = f"{name}\n{commit_name}"
        outputs = dict(parse_github_output(out))
        self.assertEqual((outputs["tags"], outputs["pushed"]), (both, both))
        self.assertRegex(outputs["digest"], r"^sha256:[0-9a-f]{64}$")
        self.assertEqual(outputs["digests"], "\n".join(f"{n}@{outputs['digest']}" for n in (name, commit_name)))


if __name__ == "__main__":
    unittest.main()
