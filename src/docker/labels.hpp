// The OCI annotations a build adds to its image, so that registries and
// scanners can link the image to the commit and repository it came from.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "docker/context_tar.hpp"
#include "util/result.hpp"

namespace docker {

// Where an image comes from; a blank field adds no label.
struct ImageSource {
  std::string revision;  // the commit
  std::string url;       // the repository's web address
};

// The keys the Dockerfile's LABEL instructions set, in every stage, read
// as the engine's parser reads them: line continuations, the escape
// directive, quoted keys and values, the legacy "LABEL key value" form.
// Instructions in ONBUILD set labels of other images and do not count.
// A key built from a variable cannot be known here: it puts "*" in the set.
std::set<std::string> dockerfileLabelKeys(std::string_view dockerfile);

// The engine's "labels" build parameter (a JSON object) with the revision
// and source labels, less every key the Dockerfile sets: the parameter would
// override the Dockerfile's LABEL, and the Dockerfile's own word wins. With
// a key that cannot be known ("*") nothing is added. "" when there is no
// label to send. The creation time is never added, so that a rebuild of the
// same commit gives the same image.
std::string ociLabels(const ImageSource& source, const std::set<std::string>& dockerfileKeys);

// The text of the context's Dockerfile.
util::Result<std::string> dockerfileText(const BuildContext& context);

// ociLabels for the context's Dockerfile; an error when it cannot be read.
util::Result<std::string> ociLabels(const ImageSource& source, const BuildContext& context);

}  // namespace docker
