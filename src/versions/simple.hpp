// The Simple Repository API of a package index (PEP 691 JSON, PEP 503 HTML),
// asked for a package's versions when its JSON project page is missing or
// has no "releases" (deprecated on the public index, absent on many private
// ones).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace versions {

// PEP 503 normalised name: lower case, runs of "-", "_" and "." as one "-".
std::string normalizeProjectName(std::string_view name);

// The version part of a distribution file name (wheel, sdist, egg) of the
// project; "" when the name has no recognisable form or names another project.
std::string versionFromFilename(std::string_view filename, std::string_view project);

// Versions from a PEP 691 JSON page: its "versions" list (PEP 700), else the
// file names of "files". False when the body is not such a page.
bool versionsFromSimpleJson(std::string_view body, std::string_view project, std::vector<std::string>* out);

// Versions from the file names linked by a PEP 503 HTML page.
std::vector<std::string> versionsFromSimpleHtml(std::string_view body, std::string_view project);

}  // namespace versions
