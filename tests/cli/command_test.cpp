/*
 * Tests which flags a command finds by name or by shorthand, and how long options handed to a tree
 * stay alive. Most lookups are compared by pointer, which proves which command owns the flag and
 * not merely that a name matches. The trees come from makeTree or are put together by hand where
 * creation itself is under test.
 */
#include "cli/command.hpp"

#include <gtest/gtest.h>

#include "test_tree.hpp"

namespace {

TEST(CliCommands, EveryCommandHasItsHelpFlagOnceMade) {
  auto t = clitest::makeTree();
  const cli::Command& root = *t->root;
  const cli::Command& run = *root.findChild("image")->findChild("run");
  for (const cli::Command* c : {&root, &run}) {
    const cli::Flag* byName = c->lookup("help");
    ASSERT_NE(byName, nullptr) << c->path();
    EXPECT_EQ(c->lookupShort('h'), byName);
    EXPECT_EQ(byName->usage, "help for " + c->name());
  }
  // front() relies on help being registered when the command is made, ahead of run's own clean
  // flag.
  EXPECT_EQ(run.lookup("help"), run.localFlags.front().get()) << "not the root's: help is not inherited";

  cli::Command bare;  // made without newCommand, named before it joins a tree
  bare.use = "bare ARG";
  cli::Command* child = bare.add(std::make_unique<cli::Command>());
  // Only the first word of use is the name, so ARG does not appear.
  EXPECT_EQ(bare.lookup("help")->usage, "help for bare");
  EXPECT_NE(child->lookup("help"), nullptr);
  // A second add must not register help again on the parent.
  bare.add(std::make_unique<cli::Command>());
  EXPECT_EQ(bare.nonInheritedFlags().size(), 1u) << "added once";
}

TEST(CliCommands, LookupFollowsPersistentFlagsUpAndLocalFlagsNot) {
  auto t = clitest::makeTree();
  const cli::Command& image = *t->root->findChild("image");
  const cli::Command& build = *image.findChild("build");
  EXPECT_EQ(build.lookup("registry"), image.persistentFlags.front().get());
  EXPECT_EQ(build.lookupShort('v'), t->root->persistentFlags.front().get());
  EXPECT_EQ(image.lookup("file"), nullptr);
  EXPECT_EQ(build.lookupShort(0), nullptr) << "0 is no shorthand, though --build-arg has none";
  std::vector<std::string> inherited;
  for (const cli::Flag* f : build.inheritedFlags()) inherited.push_back(f->name);
  EXPECT_EQ(inherited, (std::vector<std::string>{"registry", "verbose"}));
}

TEST(CliCommands, KeptOptionsLiveAsLongAsTheTree) {
  std::weak_ptr<clitest::Options> watch;
  {
    auto root = cli::newCommand("x", "");
    auto owned = std::make_shared<clitest::Options>();
    watch = owned;
    // Moving the pointer in leaves the tree as the sole owner, so expiry after the block shows
    // that the tree let go.
    clitest::Options* o = root->keep(std::move(owned));
    cli::stringFlag(root->localFlags, &o->file, "file", 'f', "F", "");
    EXPECT_FALSE(watch.expired());
    // Registering the flag already stores its default, before anything is parsed.
    EXPECT_EQ(watch.lock()->file, "F");
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
