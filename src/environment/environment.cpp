/*
 * Presents a filled Environment in three forms: warnings about missing facts, variables for build
 * containers, and rows in the log. The methods only read the record, so it must be complete before
 * they are called.
 */
#include "environment/environment.hpp"

#include <string>

#include "logging/logging.hpp"

namespace environment {

std::vector<std::string> Environment::CheckForCompleteness() const {
  std::vector<std::string> warnings;
  // Either form of the name is enough; likewise a branch or a tag alone satisfies the next check.
  if (Repository.empty() && RepositoryShortName.empty()) warnings.emplace_back("Repository name is unknown");
  if (Branch.empty() && Tag.empty()) warnings.emplace_back("Neither a branch nor tag are checked out");
  if (Author.empty()) warnings.emplace_back("Commit author is unknown");
  if (CommitHash.empty()) warnings.emplace_back("Commit hash is unknown");
  return warnings;
}

// Unknown values are still listed, as empty strings, and a missing pull request appears as PRNO=0.
std::vector<EnvVariable> Environment::ToEnvVars() const {
  return {
      NewEnvVariable("REPO", Repository),
      NewEnvVariable("REPO_SHORT", RepositoryShortName),
      NewEnvVariable("BRANCH", Branch),
      NewEnvVariable("TAG", Tag),
      NewEnvVariable("AUTHOR", Author),
      NewEnvVariable("COMMIT", CommitHash),
      NewEnvVariable("PRNO", std::to_string(PRNumber)),
  };
}

void writeEnvDetail(logging::Logger& log, std::string_view label, std::string_view value) {
  log.Infof("%-30v: %s", label, value);
}

void Environment::LogDetails(logging::Logger& log) const {
  log.Info("Gathered the following information about the environment:");
  writeEnvDetail(log, "Repository", Repository);
  writeEnvDetail(log, "Repository Short Name", RepositoryShortName);
  if (!Branch.empty()) writeEnvDetail(log, "Branch", Branch);
  if (!Tag.empty()) writeEnvDetail(log, "Tag", Tag);
  writeEnvDetail(log, "Author", Author);
  writeEnvDetail(log, "Commit", CommitHash);
  if (PRNumber >= 1) writeEnvDetail(log, "PR No.", std::to_string(PRNumber));
}

// The qualification is needed: inside the class the member's own name hides the free function that
// takes the list.
void Environment::WriteToFile() const { environment::WriteToFile(ToEnvVars()); }

}  // namespace environment
