/*
 * Helpers that format, split and assemble the text used around containers and images: durations
 * and ages, references, container names and the JSON sent to the daemon. They depend on their
 * arguments alone and share no changing state, so they can be called in any order.
 */
#include <nlohmann/json.hpp>

#include <random>

#include "docker/docker.hpp"

namespace docker {
namespace {

// Word lists for container names; any pair makes a valid container name.
const char* const kAdjectives[] = {
    "admiring", "bold",    "brave",    "calm",    "clever",   "cool",      "dazzling", "eager",   "elastic",
    "festive",  "focused", "friendly", "gallant", "gifted",   "happy",     "hopeful",  "jolly",   "keen",
    "kind",     "lucid",   "modest",   "nifty",   "peaceful", "practical", "quirky",   "relaxed", "serene",
    "sharp",    "stoic",   "sweet",    "tender",  "vibrant",  "wizardly",  "youthful", "zealous", "zen"};
const char* const kSurnames[] = {"agnesi",   "babbage", "bell",    "bohr",   "curie",   "darwin",   "dijkstra",
                                 "einstein", "euler",   "faraday", "fermi",  "gauss",   "goldberg", "hopper",
                                 "hypatia",  "johnson", "kepler",  "knuth",  "lamarr",  "lovelace", "maxwell",
                                 "meitner",  "newton",  "noether", "pascal", "ritchie", "shannon",  "somerville",
                                 "thompson", "turing",  "volta",   "wozniak"};

}  // namespace

// Units below the largest non-zero one are kept even when zero: 3600 gives "1h0m0s" and 125 gives
// "2m5s". Negative input reads as "0s".
std::string durationText(int64_t seconds) {
  if (seconds <= 0) return "0s";
  int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h > 0) return std::to_string(h) + "h" + std::to_string(m) + "m" + std::to_string(s) + "s";
  if (m > 0) return std::to_string(m) + "m" + std::to_string(s) + "s";
  return std::to_string(s) + "s";
}

// created is in seconds and nowNanos in nanoseconds, so created is scaled first. A creation time
// ahead of the clock gives a negative age.
int64_t imageAge(int64_t created, int64_t nowNanos) {
  int64_t diff = nowNanos - created * 1000000000;
  // Nearest second, halves away from zero.
  if (diff >= 0) return (diff + 500000000) / 1000000000;
  // Integer division truncates toward zero, so the half is added to the magnitude and the sign put
  // back: -1.5 s becomes -2, as 1.5 s becomes 2.
  return -((-diff + 500000000) / 1000000000);
}

// The hour itself still counts as recent, and so does a negative age.
bool recentEnough(int64_t ageSeconds) { return ageSeconds <= 3600; }

std::pair<std::string, std::string> splitReference(const std::string& ref) {
  // The digest is looked for first because it holds a colon itself: "app@sha256:ab" must split
  // into "app" and "sha256:ab".
  if (size_t at = ref.find('@'); at != std::string::npos) return {ref.substr(0, at), ref.substr(at + 1)};
  size_t slash = ref.rfind('/');
  size_t colon = ref.rfind(':');
  // A colon before the last slash belongs to a registry port, not a tag: "host:5000/app" comes
  // back whole with an empty tag.
  if (colon != std::string::npos && (slash == std::string::npos || colon > slash))
    return {ref.substr(0, colon), ref.substr(colon + 1)};
  return {ref, ""};
}

// The same seed gives the same name. There are 36 x 32 = 1152 pairs, so different seeds can
// collide; a caller needing a unique name must handle that.
std::string randomName(uint64_t seed) {
  std::mt19937_64 gen(seed);
  constexpr size_t na = sizeof kAdjectives / sizeof kAdjectives[0];
  constexpr size_t ns = sizeof kSurnames / sizeof kSurnames[0];
  std::string a = kAdjectives[gen() % na];
  std::string s = kSurnames[gen() % ns];
  return a + "_" + s;
}

std::string commandList(const std::vector<std::string>& command) {
  std::string out;
  for (size_t i = 0; i < command.size(); ++i) {
    if (i) out += ", ";
    out += "['" + command[i] + "']";
  }
  return out;
}

// Strips the slashes around each name and joins the names with one: {"/a", "/b"} gives "a/b", and
// an empty list gives "".
std::string cleanupName(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string_view n = names[i];
    while (!n.empty() && n.front() == '/') n.remove_prefix(1);
    while (!n.empty() && n.back() == '/') n.remove_suffix(1);
    if (i) out += '/';
    out += n;
  }
  return out;
}

std::string buildArgsJSON(const BuildArgs& args) {
  nlohmann::json j = nlohmann::json::object();
  // An argument without a value becomes JSON null, which stays distinct from one set to the empty
  // string.
  for (const auto& [k, v] : args) j[k] = v ? nlohmann::json(*v) : nlohmann::json(nullptr);
  return j.dump();
}

std::string containerCreateBody(const std::string& image, const std::vector<std::string>& command,
                                const std::vector<std::string>& env, const std::string& cwd) {
  nlohmann::json body = {
      {"Image", image},
      {"Env", env},
      {"WorkingDir", "/install"},
      {"AttachStdin", true},
      {"Tty", true},
      {"HostConfig",
       {{"Mounts",
         {{{"Type", "bind"}, {"Source", cwd}, {"Target", "/install"}},
          {{"Type", "bind"}, {"Source", "/var/run/docker.sock"}, {"Target", "/var/run/docker.sock"}}}}}},
  };
  // No command: the image's own command runs.
  if (!command.empty()) body["Cmd"] = command;
  // With the replace handler, bytes that are not valid UTF-8 in a path, variable or command become
  // U+FFFD; the default handler would throw.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Adding the suffix is idempotent, so saving an already changed image reuses its name.
std::string SavedImageName(const std::string& image) {
  static const std::string suffix = "-changed";
  if (image.size() >= suffix.size() && image.compare(image.size() - suffix.size(), suffix.size(), suffix) == 0)
    return image;
  return image + suffix;
}

}  // namespace docker
