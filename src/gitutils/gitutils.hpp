// Questions about the Git repository in the working directory: which
// repository it is, which branches, tags and remote branches point at the
// checked-out commit, who authored it and its hash. The state lives in one
// process-wide place filled by LoadRepo and read by the queries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

struct git_repository;

namespace gitutils {

// A reference with a hash of its own (symbolic references have none).
struct Reference {
  std::string name;  // refs/heads/main, refs/tags/1.0, HEAD
  std::string hash;  // 40 lower-case hexadecimal digits
};

// Opens the repository in `path` (no search of parent directories), resolves
// HEAD and collects the references that point at it. Returns nullptr when no
// repository could be opened; ends the process when HEAD cannot be resolved.
git_repository* LoadRepo(const std::string& path);

std::string RepositoryName();
std::vector<std::string> CurrentBranches();
std::vector<std::string> CurrentTags();
std::vector<std::string> MatchingRemoteBranches();
std::string GetLatestAuthor();
std::string CurrentHash();

// Turns a detached HEAD into the local branch of the one remote-tracking
// branch at the checked-out commit; `expected` (may be empty) is the branch
// GitHub Actions says is being built.
void ResolveDetachedHead(const std::string& expected);

// --- building blocks, exposed for tests, fuzzing and benchmarks ---

// Name without refs/heads/, refs/tags/ or refs/remotes/.
std::string shortName(std::string_view refName);

// Path part of a remote URL (scheme URL, scp-like address or local path);
// nullopt when the URL cannot be parsed.
std::optional<std::string> remoteUrlPath(std::string_view url);

// Repository full name derived from a remote URL's path: one trailing ".git"
// removed, then every leading and trailing "/".
std::string repositoryNameFromPath(std::string path);

// The references under refs/ of `commonDir` whose hash equals `hash`, in
// listing order: loose references depth-first (each directory in byte order
// of names), then packed references not shadowed by a loose one, in file
// order. An error when a reference cannot be read.
util::Result<std::vector<Reference>> matchingReferences(const std::string& commonDir, std::string_view hash);

// Makes sure libgit2 is loaded and initialised.
void initLibGit2();

}  // namespace gitutils
