// State shared by the gitutils sources; not for other packages.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <vector>

#include "gitutils/gitutils.hpp"

namespace gitutils::detail {

struct State {
  git_repository* repo = nullptr;
  std::optional<Reference> head;  // HEAD resolved to the reference naming a commit
  std::vector<Reference> matchingRefs;
};

State& state();

// The message of libgit2's last error.
std::string lastError();

}  // namespace gitutils::detail
