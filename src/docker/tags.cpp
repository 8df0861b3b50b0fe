/*
 * Builds the full image names for a build. AutoNames gathers the environment, AutoTags widens the
 * tag list from it, and fullName expands each entry with the repository found there.
 */
#include "docker/tags.hpp"

namespace docker {

std::vector<std::string> AutoTags(const environment::Environment& env, const std::vector<std::string>& tags) {
  std::vector<std::string> out = tags;
  out.push_back(env.CommitHash);
  if (!tags.empty()) return out;
  // The first match wins: a tagged commit on master gets its tag and "stable", not "latest". Other
  // branches keep just the hash.
  if (!env.Tag.empty()) {
    out.push_back(env.Tag);
    out.emplace_back("stable");
  } else if (env.PRNumber > 0) {
    out.push_back("pull" + std::to_string(env.PRNumber));
  } else if (env.Branch == "develop" || env.Branch == "development") {
    out.emplace_back("development");
  } else if (env.Branch == "master") {
    out.emplace_back("latest");
  }
  return out;
}

std::string fullName(const std::string& registry, const std::string& suffix, const std::string& repository,
                     const std::string& tag) {
  if (tag.find(':') != std::string::npos) return tag;
  // The suffix joins the registry if there is one, else the repository: "reg-s/app:1" against
  // "app-s:1".
  if (!registry.empty()) return registry + suffix + "/" + repository + ":" + tag;
  return repository + suffix + ":" + tag;
}

ImageNames AutoNames(const std::string& registry, const std::string& suffix, const std::vector<std::string>& tags) {
  ImageNames result{{}, environment::Interrogate()};
  for (const auto& t : AutoTags(result.env, tags))
    result.names.push_back(fullName(registry, suffix, result.env.Repository, t));
  return result;
}

}  // namespace docker
