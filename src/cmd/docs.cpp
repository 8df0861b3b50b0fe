#include "cmd/group.hpp"

namespace cmd {

// The group's commands, one file each.
using AddDocsCommand = void(Command& group, Deps& deps);
AddDocsCommand addDocsGenerateMarkdown;

void addDocsGroup(Command& root, Deps& deps) {
  Command& docs = *root.add(newGroup("docs", "Commands related to documentation generation"));
  docs.hidden = true;
  addDocsGenerateMarkdown(docs, deps);
}

}  // namespace cmd
