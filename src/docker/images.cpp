#include <chrono>

#include <nlohmann/json.hpp>

#include "docker/docker.hpp"
#include "docker/engine.hpp"
#include "logging/logging.hpp"

namespace docker {

util::Result<std::optional<ImageSummary>> FindImageByName(const EngineFactory& engines, const std::string& name) {
  auto& log = logging::InitLogger();
  Engine engine = engines();
  nlohmann::json filters = {{"reference", {{name, true}}}};
  auto r = engine.call(http::Request{}, "/images/json", {{"all", "1"}, {"filters", filters.dump()}});
  if (std::string failure = engine.failure(r); !failure.empty()) return util::fail(failure);
  auto j = nlohmann::json::parse(r.response.body, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return util::fail("unexpected image list from the daemon");
  std::vector<ImageSummary> found;
  for (const auto& item : j) {
    if (!item.is_object()) continue;
    ImageSummary s;
    if (auto it = item.find("Id"); it != item.end() && it->is_string()) s.id = it->get<std::string>();
    if (auto it = item.find("Created"); it != item.end() && it->is_number()) s.created = it->get<int64_t>();
    if (auto it = item.find("RepoTags"); it != item.end() && it->is_array())
      for (const auto& t : *it)
        if (t.is_string()) s.repoTags.push_back(t.get<std::string>());
    found.push_back(std::move(s));
  }
  if (found.empty()) return std::optional<ImageSummary>{};
  if (found.size() > 1) log.Warnf("Found multiple images with name %s, returning first", name);
  return std::optional<ImageSummary>{std::move(found.front())};
}

util::Result<bool> SavedImageExists(const EngineFactory& engines, const std::string& image) {
  auto& log = logging::InitLogger();
  std::string saved = SavedImageName(image);
  auto found = FindImageByName(engines, saved);
  if (!found) return util::errorOf(found);
  const std::optional<ImageSummary>& summary = *found;
  if (!summary) return false;
  int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  int64_t age = imageAge(summary->created, now);
  log.Infof("Found image with changes from previous run, created %s ago.", durationText(age));
  if (!recentEnough(age)) {
    log.Warn("Ignoring saved image as it is over 1 hour old.");
    log.Info("Run the following to delete it:");
    log.Infof("    docker rmi -f %s", saved);
    return false;
  }
  return true;
}

std::optional<Container> FindByID(const EngineFactory& engines, const std::string& id) {
  auto& log = logging::InitLogger();
  Engine engine = engines();
  auto r = engine.call(http::Request{}, "/containers/json", {{"all", "1"}});
  std::string failure = engine.failure(r);
  if (failure.empty()) {
    auto j = nlohmann::json::parse(r.response.body, nullptr, false);
    if (j.is_discarded() || !j.is_array()) {
      failure = "unexpected container list from the daemon";
    } else {
      for (const auto& item : j) {
        if (!item.is_object()) continue;
        auto it = item.find("Id");
        if (it == item.end() || !it->is_string() || it->get<std::string>() != id) continue;
        Container c{id, {}};
        if (auto n = item.find("Names"); n != item.end() && n->is_array())
          for (const auto& name : *n)
            if (name.is_string()) c.names.push_back(name.get<std::string>());
        return c;
      }
    }
  }
  if (!failure.empty()) log.Errorf("Could not list containers - %s", failure);
  log.Info("No existing container was found.");
  return std::nullopt;
}

}  // namespace docker
