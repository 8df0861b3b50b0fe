/*
 * Writes one Markdown page per available command for a fixed list of command groups, under
 * ./docs/cli in the working directory. run builds a command tree, makes a directory per group and
 * lets writeTree walk down it, while markdownPage turns each command into text. Pages link to each
 * other by file name, so linkName serves both the links and the files.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cmd/group.hpp"
#include "logging/logging.hpp"
#include "util/files.hpp"

namespace cmd {
namespace docs_generateMarkdown {
namespace {

// A command path such as "a b c" becomes "a_b_c.md".
std::string linkName(const std::string& path) {
  std::string s = path;
  for (auto& c : s)
    if (c == ' ') c = '_';
  return s + ".md";
}

// Creates each prefix that ends before a slash, then the whole path: "./docs/cli/git" gives ".",
// "./docs", "./docs/cli" and "./docs/cli/git". The result of mkdir is ignored, which lets
// directories that already exist pass.
void mkdirAll(const std::string& dir) {
  std::string partial;
  size_t i = 0;
  while (i <= dir.size()) {
    size_t j = dir.find('/', i);
    if (j == std::string::npos) j = dir.size();
    partial = dir.substr(0, j);
    if (!partial.empty()) ::mkdir(partial.c_str(), 0777);
    i = j + 1;
  }
}

std::string markdownPage(const Command& c) {
  std::string out;
  out += "## " + c.path() + "\n\n";
  out += c.shortHelp + "\n\n";
  out += "### Synopsis\n\n";
  out += (c.longHelp.empty() ? c.shortHelp : c.longHelp) + "\n\n";
  if (c.runnable()) out += "```\n" + c.useLine() + "\n```\n\n";
  auto local = c.nonInheritedFlags();
  if (!local.empty()) out += "### Options\n\n```\n" + flagUsages(local) + "```\n\n";
  auto inherited = c.inheritedFlags();
  if (!inherited.empty())
    out += "### Options inherited from parent commands\n\n```\n" + flagUsages(inherited) + "```\n\n";
  // Settled before the heading is written, so a command with neither a parent nor an available
  // child gets no empty section.
  bool seeAlso = c.parent != nullptr;
  for (const auto& child : c.children)
    if (child->isAvailable()) seeAlso = true;
  if (seeAlso) {
    out += "### SEE ALSO\n\n";
    if (c.parent)
      out += "* [" + c.parent->path() + "](" + linkName(c.parent->path()) + ")\t - " + c.parent->shortHelp + "\n";
    for (Command* child : c.sortedChildren()) {
      if (!child->isAvailable()) continue;
      out += "* [" + child->path() + "](" + linkName(child->path()) + ")\t - " + child->shortHelp + "\n";
    }
    out += "\n";
  }
  return out;
}

// Writes the pages of c's subtree into dir; false stops the rest of the tree.
bool writeTree(const Command& c, const std::string& dir) {
  // Children are written before their parent. An unavailable child is skipped with its whole
  // subtree, just as markdownPage leaves out the link to it.
  for (Command* child : c.sortedChildren()) {
    if (!child->isAvailable()) continue;
    if (!writeTree(*child, dir)) return false;
  }
  std::string file = dir + "/" + linkName(c.path());
  return util::writeFileAtomic(file, markdownPage(c), 0666).ok();
}

struct Options {
  Args args;
};

int run(const Options&, Deps& deps) {
  logging::InitLogger().Info("Generating Markdown Documentation");
  auto root = buildTree(deps);
  static const char* groups[] = {"deploy", "docker", "git", "github", "pypi", "vault"};
  for (const char* g : groups) {
    Command* c = root->findChild(g);
    if (!c) continue;
    std::string dir = "./docs/cli/" + c->use;
    mkdirAll(dir);
    writeTree(*c, dir);
  }
  return 0;
}

}  // namespace
}  // namespace docs_generateMarkdown

void addDocsGenerateMarkdown(Command& group, Deps& deps) {
  addCommand<docs_generateMarkdown::Options>(
      group, {"generateMarkdown", "Generates Markdown documentation for the commands used by this tool"}, deps,
      docs_generateMarkdown::run);
}

}  // namespace cmd
