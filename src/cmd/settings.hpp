// Process-wide settings bound to flags. Several commands bind the same setting;
// one run executes one leaf, so values never mix. A setting holds its default
// until the parser stores a value given on the command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cmd {

struct Settings {
  // vault
  std::string vaultAddr;  // default: VAULT_ADDR or the organisation's server
  std::string vaultToken;
  std::string vaultPath;
  std::string destFilePath;
  std::string key;
  std::string project;
  std::string roleSet;
  std::string roleID;
  std::string secretID;
  std::string replaceFile;

  // github
  std::string gitHubToken;
  std::string commentRepository;
  std::string commentBranch;
  int64_t pullID = 0;
  std::string commentBody;
  std::string commentBodyFile;
  std::string commentSticky;
  bool skipPrereleases = false;
  std::string dispatchRepository;
  std::string dispatchEvent;

  // pypi
  std::string pypiUser;
  std::string pypiPassword;
  std::string incrementToken;
  std::string phase;
};

Settings& settings();

}  // namespace cmd
