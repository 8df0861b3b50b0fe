/*
 * Turns a package index's project page, JSON or HTML, into a sorted list of distinct version
 * strings. The JSON reader takes a ready list of versions when the page has one; otherwise, and
 * for HTML, file names go through versionFromFilename, which drops those of other projects.
 * Project names are compared in normalised form, so spelling differences do not matter. The result
 * is in plain string order, which puts 1.10 before 1.9.
 */
#include "versions/simple.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace versions {

std::string normalizeProjectName(std::string_view name) {
  std::string out;
  bool sep = false;
  for (char c : name) {
    if (c == '-' || c == '_' || c == '.') {
      sep = true;
      continue;
    }
    // A separator is written only once an ordinary character follows, so runs at either end
    // vanish: "--My__Pkg." gives "my-pkg".
    if (sep && !out.empty()) out += '-';
    sep = false;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// The text after the first "-" whose left part is the project's name, as pip
// reads a file name: "edge_case_pkg-1.0-1.tar.gz" of edge-case-pkg is 1.0-1.
static std::string afterProjectName(std::string_view base, std::string_view project) {
  std::string want = normalizeProjectName(project);
  // The project name may itself hold dashes, so each dash is tried from the left until the part
  // before it matches.
  for (size_t i = base.find('-'); i != std::string_view::npos; i = base.find('-', i + 1)) {
    if (normalizeProjectName(base.substr(0, i)) == want) return std::string(base.substr(i + 1));
  }
  return {};
}

std::string versionFromFilename(std::string_view f, std::string_view project) {
  // Wheels and eggs: name-version-...; the name has no "-" in them.
  if (f.ends_with(".whl") || f.ends_with(".egg")) {
    size_t a = f.find('-');
    if (a == std::string_view::npos || normalizeProjectName(f.substr(0, a)) != normalizeProjectName(project)) return {};
    size_t b = f.find('-', a + 1);
    // With no second dash the version runs up to the extension, four characters for both kinds:
    // "pkg-1.0.egg" has a = 3 and b = 7, which leaves "1.0".
    if (b == std::string_view::npos) b = f.size() - 4;
    return std::string(f.substr(a + 1, b - a - 1));
  }
  static const char* exts[] = {".tar.gz", ".tar.bz2", ".tar.xz", ".tar.Z", ".tgz", ".tbz", ".zip", ".tar"};
  for (const char* ext : exts) {
    if (!f.ends_with(ext)) continue;
    return afterProjectName(f.substr(0, f.size() - std::string_view(ext).size()), project);
  }
  return {};
}

static void sortUnique(std::vector<std::string>* v) {
  // std::unique drops only neighbouring duplicates, so the sort has to come first.
  std::sort(v->begin(), v->end());
  v->erase(std::unique(v->begin(), v->end()), v->end());
}

bool versionsFromSimpleJson(std::string_view body, std::string_view project, std::vector<std::string>* out) {
  out->clear();
  // The last argument turns exceptions off; malformed text gives a discarded value instead.
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return false;
  auto versions = doc.find("versions");
  // An empty "versions" array is still an answer: the result is true with no versions, and "files"
  // is not read.
  if (versions != doc.end() && versions->is_array()) {
    for (const auto& v : *versions)
      if (v.is_string()) out->push_back(v.get<std::string>());
    sortUnique(out);
    return true;
  }
  auto files = doc.find("files");
  if (files == doc.end() || !files->is_array()) return false;
  for (const auto& f : *files) {
    if (!f.is_object()) continue;
    auto name = f.find("filename");
    if (name == f.end() || !name->is_string()) continue;
    std::string v = versionFromFilename(name->get_ref<const std::string&>(), project);
    if (!v.empty()) out->push_back(v);
  }
  sortUnique(out);
  return true;
}

std::vector<std::string> versionsFromSimpleHtml(std::string_view body, std::string_view project) {
  // The link text may not contain a tag; the lazy group leaves blanks around the name outside the
  // capture.
  static const RE2 anchor("(?is)<a\\s[^>]*>\\s*([^<]*?)\\s*</a>");
  std::vector<std::string> out;
  re2::StringPiece in(body.data(), body.size());
  std::string text;
  while (RE2::FindAndConsume(&in, anchor, &text)) {
    std::string v = versionFromFilename(text, project);
    if (!v.empty()) out.push_back(v);
  }
  sortUnique(&out);
  return out;
}

}  // namespace versions
