/*
 * Writes namespace-teardown.sh, a script that deletes the Kubernetes namespace belonging to the
 * current branch. The branch must contain a JIRA key and, once lowercased, be a valid namespace
 * name. If either check fails, the run logs a warning and returns 0 without a script or an output.
 * The namespace is the whole lowercased branch name and not just the key in it.
 */
#include <re2/re2.h>

#include "cmd/group.hpp"
#include "environment/environment.hpp"
#include "logging/logging.hpp"
#include "util/actions.hpp"
#include "util/files.hpp"

namespace cmd {
namespace deploy_generateTeardownCode {
namespace {

// At least four capitals, a hyphen and at least three digits: "ABCD-123" matches, "ABC-123" does
// not.
constexpr const char* kJiraKey = "[A-Z]{4,}\\-[0-9]{3,}";

// A Kubernetes namespace name is an RFC 1123 label.
bool validNamespace(const std::string& name) {
  // The length check also guards the front() and back() calls below, which are undefined on an
  // empty string.
  if (name.empty() || name.size() > 63) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return name.front() != '-' && name.back() != '-';
}

struct Options {
  Args args;
};

int run(const Options&, Deps&) {
  auto& log = logging::InitLogger();
  environment::Environment env = environment::Interrogate();
  for (const auto& warning : env.CheckForCompleteness()) log.Warn(warning);

  const std::string& branch = env.Branch;
  // Compiled once, on the first call. PartialMatch accepts the key anywhere in the name, so
  // "feature/ABCD-123" passes here and is turned down later because of its slash.
  static const RE2 jira(kJiraKey);
  if (!RE2::PartialMatch(branch, jira)) {
    log.Warnf("Branch '%s' did not match required regex '%s'. Not creating a teardown script", branch, kJiraKey);
    return 0;
  }
  // Works on a copy, so the warning below can show both spellings. "ABCD-123-fix" becomes
  // "abcd-123-fix"; characters other than A-Z stay as they are and are left for validNamespace to
  // judge.
  std::string ns = branch;
  for (char& c : ns)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (!validNamespace(ns)) {
    log.Warnf("Branch '%s' does not give a valid Kubernetes namespace name ('%s'). Not creating a teardown script",
              branch, ns);
    return 0;
  }
  log.Info("Creating namespace-teardown.sh file and writing script to it");
  // After validNamespace the name has only a-z, 0-9 and inner hyphens, so it stands unquoted in
  // the script as one word that kubectl cannot take for an option. "|| true" lets the script
  // succeed when the namespace is already gone, and mode 0755 makes it executable.
  auto st = util::writeFileAtomic("namespace-teardown.sh", "#!/bin/bash\nkubectl delete namespace " + ns + " || true\n",
                                  0755);
  if (!st) log.Fatal(st.error());
  util::actions::setOutput("script", util::absolutePath("namespace-teardown.sh"));
  return 0;
}

}  // namespace
}  // namespace deploy_generateTeardownCode

void addDeployGenerateTeardownCode(Command& group, Deps& deps) {
  addCommand<deploy_generateTeardownCode::Options>(
      group,
      {"generateTeardownCode",
       "Generates a script that deletes the namespace for the currently checked out git branch if "
       "it matches a JIRA key."},
      deps, deploy_generateTeardownCode::run);
}

}  // namespace cmd
