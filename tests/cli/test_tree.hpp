// A small command tree for parser tests, its options owned by the root:
//
//   app [-v]
//     image [-r registry]     (persistent)
//       build [-f file] [-t tag]... [--build-arg a]...
//       run [-c] IMAGE [COMMAND...]
//     post --body|--body-file --token [-n count] [-R repos]
//     secret                  (hidden)
//     help [command]
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.hpp"

namespace clitest {

// Targets that the flags write to. Registered defaults override the initialisers: count starts at
// 0 here but is 3 when --count is not given.
struct Options {
  bool verbose = false;
  std::string registry, file, body, bodyFile, token;
  std::vector<std::string> tags, buildArgs, repos;
  bool clean = false;
  int64_t count = 0;
};

// o points into options that root keeps alive, so it is valid only as long as root is.
struct Tree {
  std::unique_ptr<cli::Command> root;
  Options* o = nullptr;
  std::vector<std::string> ran;  // path and positional words of each handler call
};

// The tree is returned by pointer because the handlers hold its address; the object must stay
// where it was made.
inline std::unique_ptr<Tree> makeTree() {
  auto t = std::make_unique<Tree>();
  t->root = cli::newCommand("app", "A test application.");
  auto* o = t->o = t->root->keep(std::make_shared<Options>());
  // One handler serves all runnable commands. It appends its words to ran and returns 7, which
  // cannot be mistaken for the 0 and 1 used for success and errors.
  auto handler = [tree = t.get()](const cli::Args& args) {
    for (const auto& a : args) tree->ran.push_back(a);
    return 7;
  };
  // Persistent flags are also found from the commands below, local ones only on their own command.
  cli::boolFlag(t->root->persistentFlags, &o->verbose, "verbose", 'v', false, "Say more");

  // Without a handler this is a group: selecting it shows its help.
  auto* image = t->root->add(cli::newCommand("image", "Image commands"));
  cli::stringFlag(image->persistentFlags, &o->registry, "registry", 'r', "", "Registry to use");
  auto* build = image->add(cli::newCommand("build [context]", "Build an image", "", handler));
  // The backquoted word names the value's type in the help text.
  cli::stringFlag(build->localFlags, &o->file, "file", 'f', "Dockerfile", "The `path` of the Dockerfile");
  cli::stringArrayFlag(build->localFlags, &o->tags, "tag", 't', "Tags to attach");
  // A shorthand of 0 means that the flag has none.
  cli::stringArrayFlag(build->localFlags, &o->buildArgs, "build-arg", 0, "Build-time variables");
  auto* run = image->add(cli::newCommand("run IMAGE [COMMAND...]", "Run an image", "", handler));
  cli::boolFlag(run->localFlags, &o->clean, "clean", 'c', false, "Remove the container afterwards");

  auto* post = t->root->add(cli::newCommand("post", "Post a comment", "Posts a comment.\nLong help.\n", handler));
  cli::stringFlag(post->localFlags, &o->body, "body", 0, "", "Comment text");
  cli::stringFlag(post->localFlags, &o->bodyFile, "body-file", 0, "", "File with the comment text");
  // The variable's value also counts as giving the required token, unless it is empty.
  cli::defaultFromEnvironment(cli::stringFlag(post->localFlags, &o->token, "token", 'k', "", "API token"),
                              "CLI_TEST_TOKEN");
  cli::intFlag(post->localFlags, &o->count, "count", 'n', 3, "How many times");
  cli::stringSliceFlag(post->localFlags, &o->repos, "repos", 'R', {"a/b", "c/d"}, "Repositories");
  // Deliberately out of alphabetical order with respect to the error message, which lists body
  // before token.
  post->required = {"token", "body"};
  // Either flag of the group fulfils the requirement for body, so with --body-file alone only
  // token is reported missing.
  post->requiredAlternatives = {{"body", "body-file"}};

  auto* secret = t->root->add(cli::newCommand("secret", "Never listed", "", handler));
  // Hidden keeps the command out of listings and suggestions, but it can still be selected by its
  // full name.
  secret->hidden = true;
  auto help = cli::newCommand("help [command]", "Help about any command");
  // Set before the move below, after which help no longer holds the command.
  help->isHelpCommand = true;
  t->root->add(std::move(help));
  return t;
}

}  // namespace clitest
