// What is being built (repository, branch, tag, author, commit, pull
// request), from explicit variables, GitHub Actions variables and the Git
// repository in the working directory; and the variables handed to build
// containers through .env.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace logging {
class Logger;
}

namespace environment {

struct EnvVariable {
  std::string Key;
  std::string Value;

  // KEY=VALUE
  std::string ToString() const;
  // True when an underscore-delimited part of the key is PASS, PASSWORD,
  // TOKEN, KEY or AUTH (any case).
  bool IsSensitive() const;
};

EnvVariable NewEnvVariable(std::string key, std::string value);
// The variable with the process environment's current value ("" when unset).
EnvVariable GetExisting(const std::string& key);

struct Environment {
  std::string Repository;
  std::string RepositoryShortName;
  std::string Branch;
  std::string Tag;
  std::string Author;
  std::string CommitHash;
  int64_t PRNumber = 0;

  std::vector<std::string> CheckForCompleteness() const;
  std::vector<EnvVariable> ToEnvVars() const;
  void LogDetails(logging::Logger& log) const;
  void WriteToFile() const;
};

// Builds the record from variables and the repository in "."; logs a report.
Environment Interrogate();

// Value of the first variable in `names` that is set (non-empty), else "".
std::string CheckEnvVars(const std::vector<std::string>& names);
std::string BranchFromGitHub();
std::string TagFromGitHub();
int64_t PRNoFromGitHub();
// GITHUB_REF when it begins with `prefix`, else "".
std::string parseGitHubRef(std::string_view prefix);

// Decimal integer with an optional sign; 0 for anything else; clamped to the
// signed 64-bit range.
int64_t parseInteger(std::string_view text);

// One report row: "%-30v: %s".
void writeEnvDetail(logging::Logger& log, std::string_view label, std::string_view value);

// .env in the working directory.
void ClearEnvFile();
void WriteToFile(const std::vector<EnvVariable>& vars);
// Logs the variables a container will receive, secrets hidden.
void Report(const std::vector<EnvVariable>& vars);

}  // namespace environment
