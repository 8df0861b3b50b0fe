"""docs generateMarkdown: the page set, the page layout, re-runs, a blocked group."""
import os

from harness import TempDirTest, ENTRY

EXPECTED = {
    "deploy": ["tarnwick_deploy_generateDeploymentCode.md", "tarnwick_deploy_generateTeardownCode.md",
               "tarnwick_deploy.md"],
    "docker": ["tarnwick_docker_build.md", "tarnwick_docker_buildPush.md", "tarnwick_docker_env.md",
               "tarnwick_docker_push.md", "tarnwick_docker_run.md", "tarnwick_docker_tag.md",
               "tarnwick_docker.md"],
    "git": ["tarnwick_git_clone.md", "tarnwick_git_undetach.md", "tarnwick_git.md"],
    "github": ["tarnwick_github_commentPullRequest.md", "tarnwick_github_dispatch.md",
               "tarnwick_github_latestRelease.md", "tarnwick_github.md"],
    "pypi": ["tarnwick_pypi_morvane_increment.md", "tarnwick_pypi_morvane_list.md",
             "tarnwick_pypi_morvane.md", "tarnwick_pypi_public_exists.md",
             "tarnwick_pypi_public_list.md", "tarnwick_pypi_public.md", "tarnwick_pypi.md"],
    "vault": ["tarnwick_vault_dump_approles.md", "tarnwick_vault_dump_policies.md",
              "tarnwick_vault_dump.md", "tarnwick_vault_gcpKey.md", "tarnwick_vault_get.md",
              "tarnwick_vault_getAll.md", "tarnwick_vault_login.md", "tarnwick_vault_replace.md",
              "tarnwick_vault.md"],
}

TAG_PAGE = """## tarnwick docker tag

Show tags that would be automatically assigned to a Docker build of the currently checked out commit of the repository in the current working directory.

### Synopsis

Show tags that would be automatically assigned to a Docker build of the currently checked out commit of the repository in the current working directory.

```
tarnwick docker tag [flags]
```

### Options

```
  -h, --help              help for tag
      --suffix string     (optional) Suffix to add to the end of the Docker image. E.g If the repo is 'python' and the suffix is '-test', the resulting name will be 'python-test'
  -t, --tag stringArray   Tags to attach to image. If none are supplied, tags will be automatically determined based on Git status.
```

### Options inherited from parent commands

```
      --github-token string   GitHub token to run queries with (only required for the --if-no-pr flag in build commands)
  -p, --password string       Container registry password (only required for push commands and pull of private images)
  -r, --registry string       Container registry (leave empty for Docker Hub, i.e. docker.io)
  -u, --user string           Container registry username (only required for push commands and pull of private images)
```

### SEE ALSO

* [tarnwick docker](tarnwick_docker.md)\t - Commands related to Docker

"""


class MarkdownTest(TempDirTest):
    def read_all(self):
        pages = {}
        for group in EXPECTED:
            d = os.path.join(self.dir, "docs", "cli", group)
            for name in sorted(os.listdir(d)):
                with open(os.path.join(d, name)) as f:
                    pages[(group, name)] = f.read()
        return pages

    def test_pages_layout_and_rerun(self):
        r = self.run_tw("docs", "generateMarkdown", "ignored-argument")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.messages("info"), ["Generating Markdown Documentation"])
        self.assertTrue(r.entries[0].caller.startswith("cmd/docs_generateMarkdown.cpp:"))
        self.assertEqual(sorted(os.listdir(os.path.join(self.dir, "docs", "cli"))), sorted(EXPECTED))
        for group, names in EXPECTED.items():
            self.assertEqual(sorted(os.listdir(os.path.join(self.dir, "docs", "cli", group))),
                             sorted(names))
        first = self.read_all()
        self.assertEqual(first[("docker", "tarnwick_docker_tag.md")], TAG_PAGE.replace("\\t", "\t"))
        group_page = first[("vault", "tarnwick_vault_dump.md")]
        self.assertIn("### Options\n\n```\n  -h, --help           help for dump\n", group_page)
        self.assertNotIn("[flags]", group_page)
        self.assertIn("* [tarnwick vault](tarnwick_vault.md)\t - Vault-related functionality\n", group_page)
        self.assertIn("* [tarnwick vault dump approles](tarnwick_vault_dump_approles.md)\t - "
                      "Dump all Vault AppRoles to a given folder.\n", group_page)
        top = first[("git", "tarnwick_git.md")]
        self.assertIn("* [tarnwick](tarnwick.md)\t - A collection of tools", top)
        for page in first.values():
            self.assertNotIn("Auto generated", page)
        self.run_tw("docs", "generateMarkdown")
        self.assertEqual(self.read_all(), first)

    def test_blocked_group_stops_only_that_group(self):
        os.makedirs(os.path.join(self.dir, "docs", "cli"))
        # A file where the docker directory should be: nothing can be written there.
        with open(os.path.join(self.dir, "docs", "cli", "docker"), "w") as f:
            f.write("not a directory")
        r = self.run_tw("docs", "generateMarkdown")
        self.assertEqual(r.status, 0)
        for group in EXPECTED:
            if group == "docker":
                continue
            self.assertEqual(len(os.listdir(os.path.join(self.dir, "docs", "cli", group))),
                             len(EXPECTED[group]))
