#include "versions/pypi.hpp"

#include <algorithm>
#include <strings.h>

#include <cstdlib>

#include "http/client.hpp"
#include "logging/logging.hpp"
#include "util/endpoints.hpp"

namespace versions {
namespace {

// A project document beyond this is refused rather than exhausting memory.
constexpr size_t kMaxDocument = size_t(1) << 30;
// Shorter unexpected answers are shown in the log.
constexpr size_t kShownBody = 300;

std::string trimSpace(std::string_view s) {
  const char* ws = " \t\n\r\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

struct Fetched {
  bool responded = false;  // status line and headers arrived
  bool ok = false;         // and the body arrived whole (or was not wanted)
  std::string error;       // transport error text
  long status = 0;
  std::string body;        // whole for 200; the first bytes otherwise
  bool bodyCut = false;    // body holds only a prefix of the answer
  bool tooLarge = false;
};

// One GET of the project document. With wantBody false the answer's body is
// not read at all.
Fetched fetch(const PackageIndex& index, const std::string& pkgName, bool wantBody) {
  Fetched f;
  http::Request req;
  req.url = index.projectUrl(pkgName);
  if (!index.Username.empty() && !index.Password.empty()) req.basicAuth = {index.Username, index.Password};
  req.onHeaders = [&](long status, const std::vector<http::Header>& headers) {
    f.responded = true;
    f.status = status;
    if (!wantBody || status != 200) return;
    for (const auto& h : headers) {
      if (h.name.size() == 14 && strncasecmp(h.name.c_str(), "Content-Length", 14) == 0) {
        unsigned long long n = std::strtoull(h.value.c_str(), nullptr, 10);
        f.body.reserve(static_cast<size_t>(std::min<unsigned long long>(n, kMaxDocument)));
      }
    }
  };
  req.onBody = [&](std::string_view chunk) {
    if (!wantBody || f.status == 404) return false;
    if (f.status != 200) {
      // Only enough to show a short answer in the log.
      size_t room = kShownBody - std::min(kShownBody, f.body.size());
      f.body.append(chunk.substr(0, room));
      if (chunk.size() >= room) {
        f.bodyCut = true;
        return false;
      }
      return true;
    }
    if (f.body.size() + chunk.size() > kMaxDocument) {
      f.tooLarge = true;
      return false;
    }
    f.body.append(chunk);
    return true;
  };
  http::Client client;
  auto r = client.perform(req);
  f.ok = r.ok;
  f.error = r.error;
  if (r.response.status) f.status = r.response.status;
  if (!r.ok && !f.responded) {
    logging::InitLogger().Fatalf("Could not retrieve versions from %s - %s", index.Name, r.error);
  }
  f.responded = true;
  return f;
}

void logUnexpected(std::string_view body) {
  auto& log = logging::InitLogger();
  log.Error("Server response was unexpected:");
  log.Error(trimSpace(body));
}

VersionList parseKeys(const ReleaseData& data, const std::string& pkgName) {
  auto& log = logging::InitLogger();
  VersionList out;
  out.reserve(data.releaseKeys.size());
  for (const auto& key : data.releaseKeys) {
    auto v = NewVersion(key);
    if (!v.version) {
      log.Warnf("Could not parse version %s of %s", key, pkgName);
      continue;
    }
    out.push_back(std::move(v.version));
  }
  return out;
}

template <class Keep>
Result<VersionPtr> latestWhere(const PackageIndex& index, const std::string& pkgName, Keep keep) {
  auto data = index.getReleaseData(pkgName);
  if (data.failed) return Result<VersionPtr>::fail(data.error);
  VersionList all = parseKeys(data.value, pkgName);
  VersionList kept;
  for (auto& v : all)
    if (keep(*v)) kept.push_back(v);
  return {selectLatest(kept)};
}

}  // namespace

PackageIndex NewPublicPyPI() { return PackageIndex{"Public PyPI", util::publicPyPIUrl(), "", ""}; }

PackageIndex NewInternalPyPI(const std::string& username, const std::string& password) {
  return PackageIndex{"Morvane PyPI", util::morvanePyPIUrl(), username, password};
}

std::string PackageIndex::projectUrl(const std::string& pkgName) const {
  // The name is escaped so that it can only ever name one project.
  return util::trimTrailingSlashes(URL) + "/pypi/" + http::escapePathSegment(pkgName) + "/json";
}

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
  using R = Result<ReleaseData>;
  logging::InitLogger().Infof("Getting versions of '%s' from %s", pkgName, Name);
  Fetched f = fetch(*this, pkgName, true);
  if (f.status == 404) return R::fail(kPackageDoesNotExist);
  if (f.status != 200) {
    // An error page must never read as a package without releases.
    if (!f.bodyCut && f.body.size() < kShownBody) logUnexpected(f.body);
    return R::fail(logging::gosprintf("%s answered with HTTP status %d", Name, f.status));
  }
  if (f.tooLarge) return R::fail(logging::gosprintf("Could not read versions from %s- %s", Name,
                                                    "the answer is larger than 1 GiB"));
  if (!f.ok) return R::fail(logging::gosprintf("Could not read versions from %s- %s", Name, f.error));
  R r;
  std::string err;
  if (!decodeReleaseData(f.body, &r.value, &err)) {
    if (f.body.size() < kShownBody) logUnexpected(f.body);
    return R::fail(logging::gosprintf("Could not parse versions from %s", Name));
  }
  return r;
}

Result<VersionList> PackageIndex::GetAllReleases(const std::string& pkgName) const {
  auto data = getReleaseData(pkgName);
  if (data.failed) return Result<VersionList>::fail(data.error);
  Result<VersionList> r{parseKeys(data.value, pkgName)};
  sortByRecency(r.value);
  return r;
}

bool PackageIndex::PackageExists(const std::string& pkgName) const {
  logging::InitLogger().Infof("Checking if '%s' exists on %s", pkgName, Name);
  return fetch(*this, pkgName, false).status == 200;
}

Result<VersionPtr> PackageIndex::GetLatestVersionMatching(const std::string& pkgName, int64_t major, int64_t minor,
                                                          int64_t patch, const std::string& phase) const {
  return latestWhere(*this, pkgName, [&](const PEP440Version& v) {
    return v.Major == major && v.Minor == minor && v.Patch == patch && v.Phase == phase;
  });
}

Result<VersionPtr> PackageIndex::GetLatestVersionWithPhase(const std::string& pkgName,
                                                           const std::string& phase) const {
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
