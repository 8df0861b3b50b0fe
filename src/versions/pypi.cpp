#include "versions/pypi.hpp"

#include <strings.h>
#include <algorithm>
#include <charconv>

#include "http/client.hpp"
#include "logging/logging.hpp"
#include "util/endpoints.hpp"
#include "util/scrub.hpp"
#include "util/strings.hpp"
#include "versions/simple.hpp"

namespace versions {
namespace {

// Shorter unexpected answers are shown in the log.
constexpr size_t kShownBody = 300;

// The credentials a request to the index carries.
util::Scrubber credentials(const PackageIndex& index) {
  util::Scrubber s;
  if (!index.Username.empty() && !index.Password.empty()) s.addBasic(index.Username, index.Password);
  return s;
}

// Texts of the index's answers may echo the request: never its credentials.
std::string shown(const PackageIndex& index, std::string_view text) { return credentials(index)(text); }

struct Fetched {
  bool ok = false;    // the answer arrived whole (or its body was not wanted)
  std::string error;  // transport error text
  std::string note;   // why a rate limit was not waited for
  long status = 0;
  std::string prefix;  // the first kShownBody bytes of the body
  uint64_t size = 0;   // bytes of body seen
};

// One GET of the project document. A 200 body goes to `reader` (when given)
// as it arrives; other bodies are kept only as far as the log may show them.
Fetched fetch(const PackageIndex& index, const std::string& pkgName, ReleaseDocReader* reader) {
  Fetched f;
  bool responded = false;
  http::Request req;
  req.url = index.projectUrl(pkgName);
  if (!index.Username.empty() && !index.Password.empty()) req.basicAuth = {index.Username, index.Password};
  req.onHeaders = [&](long status, const std::vector<http::Header>& headers) {
    responded = true;
    f.status = status;
    if (!reader || status != 200) return;
    for (const auto& h : headers) {
      if (strcasecmp(h.name.c_str(), "Content-Length") != 0) continue;
      uint64_t size = 0;
      auto [end, ec] = std::from_chars(h.value.data(), h.value.data() + h.value.size(), size);
      if (ec == std::errc() && end == h.value.data() + h.value.size()) reader->expect(size);
    }
  };
  req.onBody = [&](std::string_view chunk) {
    if (!reader || f.status == 404) return false;
    if (f.prefix.size() < kShownBody) f.prefix.append(chunk.substr(0, kShownBody - f.prefix.size()));
    f.size += chunk.size();
    if (f.status != 200) return f.size < kShownBody;
    // The document is parsed as it arrives and never held whole: no size cap
    // applies, only the stall limit and the connection end it. A bad document is still read to its end, so a broken
    // transfer is reported as such.
    if (!reader->failed()) reader->feed(chunk);
    return true;
  };
  auto r = index.Http->perform(req);
  f.ok = r.ok;
  f.error = r.error;
  f.note = r.note;
  if (r.response.status) f.status = r.response.status;
  if (!r.ok && !responded) {
    logging::InitLogger().Fatalf("Could not retrieve versions from %s - %s", index.Name, shown(index, r.error));
  }
  return f;
}

void logUnexpected(const PackageIndex& index, std::string_view body) {
  auto& log = logging::InitLogger();
  log.Error("Server response was unexpected:");
  log.Error(shown(index, util::trim(body)));
}

// Keys that are not versions are left out: an index that echoes the
// request could otherwise put the password in the list.
VersionList parseKeys(const PackageIndex& index, const ReleaseData& data, const std::string& pkgName) {
  auto& log = logging::InitLogger();
  VersionList out;
  out.reserve(data.releaseKeys.size());
  for (const auto& key : data.releaseKeys) {
    auto v = ValidPEP440(key) && shown(index, key) == key ? NewVersion(key) : util::fail("not a version");
    if (!v) {
      log.Warnf("Could not parse version %s of %s", shown(index, key), pkgName);
      continue;
    }
    out.push_back(std::move(*v));
  }
  return out;
}

http::Request simpleRequest(const PackageIndex& index, const std::string& pkgName) {
  http::Request req;
  req.url =
      util::trimTrailingSlashes(index.URL) + "/simple/" + http::escapePathSegment(normalizeProjectName(pkgName)) + "/";
  // PEP 691 JSON first; an index that only has the PEP 503 HTML page answers with that.
  req.headers.push_back({"Accept", "application/vnd.pypi.simple.v1+json, text/html;q=0.01"});
  if (!index.Username.empty() && !index.Password.empty()) req.basicAuth = {index.Username, index.Password};
  return req;
}

// The versions of the Simple API page, for an index whose JSON project page
// is missing (projectPage false) or has no "releases" (projectPage true).
Result<ReleaseData> simpleReleaseData(const PackageIndex& index, const std::string& pkgName, bool projectPage) {
  auto r = index.Http->perform(simpleRequest(index, pkgName));
  if (!r.ok && r.response.status == 0)
    logging::InitLogger().Fatalf("Could not retrieve versions from %s - %s", index.Name, shown(index, r.error));
  if (!r.ok)
    return util::fail(logging::gosprintf("Could not read versions from %s- %s", index.Name, shown(index, r.error)));
  const auto& resp = r.response;
  if (resp.status == 404) {
    if (!projectPage) return util::fail(kPackageDoesNotExist);
    return ReleaseData{};
  }
  if (resp.status != 200) {
    if (resp.body.size() < kShownBody) logUnexpected(index, resp.body);
    return util::fail(logging::gosprintf("%s answered with HTTP status %d", index.Name, resp.status));
  }
  ReleaseData data;
  data.hasReleases = true;
  std::string type = resp.header("Content-Type");
  if (type.find("html") != std::string::npos) {
    data.releaseKeys = versionsFromSimpleHtml(resp.body, pkgName);
  } else if (!versionsFromSimpleJson(resp.body, pkgName, &data.releaseKeys)) {
    if (resp.body.size() < kShownBody) logUnexpected(index, resp.body);
    return util::fail(logging::gosprintf("Could not parse versions from %s", index.Name));
  }
  return data;
}

template <class Keep>
Result<VersionPtr> latestWhere(const PackageIndex& index, const std::string& pkgName, Keep keep) {
  auto data = index.getReleaseData(pkgName);
  if (!data) return util::errorOf(data);
  VersionList all = parseKeys(index, *data, pkgName);
  VersionList kept;
  for (auto& v : all)
    if (keep(*v)) kept.push_back(v);
  return selectLatest(kept);
}

}  // namespace

PackageIndex NewPublicPyPI(http::Transport& http, const std::string& url) {
  return PackageIndex{"Public PyPI", url, "", "", &http};
}

PackageIndex NewInternalPyPI(http::Transport& http, const std::string& url, const std::string& username,
                             const std::string& password) {
  return PackageIndex{"Morvane PyPI", url, username, password, &http};
}

std::string PackageIndex::projectUrl(const std::string& pkgName) const {
  // The name is escaped so that it can only ever name one project.
  return util::trimTrailingSlashes(URL) + "/pypi/" + http::escapePathSegment(pkgName) + "/json";
}

std::string PackageIndex::hideCredentials(std::string_view text) const { return shown(*this, text); }

std::string PackageIndex::hostName() const {
  std::string_view u = URL;
  if (size_t p = u.find("://"); p != std::string_view::npos) u.remove_prefix(p + 3);
  u = u.substr(0, u.find_first_of("/?#"));
  if (size_t at = u.rfind('@'); at != std::string_view::npos) u.remove_prefix(at + 1);
  if (!u.empty() && u.front() == '[') {
    size_t close = u.find(']');
    return std::string(close == std::string_view::npos ? u.substr(1) : u.substr(1, close - 1));
  }
  return std::string(u.substr(0, u.find(':')));
}

Result<ReleaseData> PackageIndex::getReleaseData(const std::string& pkgName) const {
  logging::InitLogger().Infof("Getting versions of '%s' from %s", pkgName, Name);
  ReleaseDocReader reader;
  Fetched f = fetch(*this, pkgName, &reader);
  if (f.status == 404) return simpleReleaseData(*this, pkgName, false);
  if (f.status != 200) {
    // An error page must never read as a package without releases.
    if (f.size < kShownBody) logUnexpected(*this, f.prefix);
    std::string note = f.note.empty() ? std::string() : " (" + f.note + ")";
    return util::fail(logging::gosprintf("%s answered with HTTP status %d", Name, f.status) + note);
  }
  if (!f.ok) return util::fail(logging::gosprintf("Could not read versions from %s- %s", Name, shown(*this, f.error)));
  if (!reader.finish()) {
    if (f.size < kShownBody) logUnexpected(*this, f.prefix);
    return util::fail(logging::gosprintf("Could not parse versions from %s", Name));
  }
  ReleaseData data = reader.take();
  if (!data.hasReleases) return simpleReleaseData(*this, pkgName, true);
  return data;
}

Result<VersionList> PackageIndex::GetAllReleases(const std::string& pkgName) const {
  auto data = getReleaseData(pkgName);
  if (!data) return util::errorOf(data);
  VersionList all = parseKeys(*this, *data, pkgName);
  sortByRecency(all);
  return all;
}

bool PackageIndex::PackageExists(const std::string& pkgName) const {
  logging::InitLogger().Infof("Checking if '%s' exists on %s", pkgName, Name);
  long status = fetch(*this, pkgName, nullptr).status;
  if (status != 404) return status == 200;
  auto r = Http->perform(simpleRequest(*this, pkgName));
  if (!r.ok && r.response.status == 0)
    logging::InitLogger().Fatalf("Could not retrieve versions from %s - %s", Name, shown(*this, r.error));
  return r.response.status == 200;
}

Result<VersionPtr> PackageIndex::GetLatestVersionMatching(const std::string& pkgName, int64_t major, int64_t minor,
                                                          int64_t patch, const std::string& phase) const {
  return latestWhere(*this, pkgName, [&](const PEP440Version& v) {
    return v.Major == major && v.Minor == minor && v.Patch == patch && v.Phase == phase;
  });
}

Result<VersionPtr> PackageIndex::GetLatestVersionWithPhase(const std::string& pkgName, const std::string& phase) const {
  return latestWhere(*this, pkgName, [&](const PEP440Version& v) { return v.Phase == phase; });
}

Result<VersionPtr> PackageIndex::GetLatestVersionWithoutPhase(const std::string& pkgName,
                                                              const std::string& phase) const {
  return latestWhere(*this, pkgName, [&](const PEP440Version& v) { return v.Phase != phase; });
}

Result<VersionPtr> PackageIndex::GetLatestNonDevVersion(const std::string& pkgName) const {
  return GetLatestVersionWithoutPhase(pkgName, "dev");
}

VersionPtr selectLatest(VersionList& list) {
  if (list.empty()) return nullptr;
  sortByRecency(list);
  auto& log = logging::InitLogger();
  if (logging::Logger::enabled(logging::Level::Debug)) {
    for (const auto& v : list) log.Debug(v->ToString());
  }
  VersionPtr chosen = list.back();
  log.Debugf("Selecting %s", chosen->ToString());
  return chosen;
}

}  // namespace versions
