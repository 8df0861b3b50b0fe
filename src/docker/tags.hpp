// Image names: the one place that decides how images are named and tagged.
#pragma once

#include <string>
#include <vector>

#include "environment/environment.hpp"

namespace docker {

struct ImageNames {
  std::vector<std::string> names;
  environment::Environment env;
};

// Explicit tags, then the commit hash, then (only without explicit tags) the
// tags of the build's kind: tag name and "stable", "pullN", "development" or
// "latest".
std::vector<std::string> AutoTags(const environment::Environment& env, const std::vector<std::string>& tags);

// Interrogates the environment once and turns each tag into a full name;
// an entry holding a colon is already a full name.
ImageNames AutoNames(const std::string& registry, const std::string& suffix, const std::vector<std::string>& tags);

// The full name of one tag-list entry.
std::string fullName(const std::string& registry, const std::string& suffix, const std::string& repository,
                     const std::string& tag);

}  // namespace docker
