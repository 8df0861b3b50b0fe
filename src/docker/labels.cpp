#include "docker/labels.hpp"

#include <re2/re2.h>

#include <cctype>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/files.hpp"

namespace docker {
namespace {

bool labelBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && labelBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && labelBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The engine's word split of LABEL arguments: whitespace outside quotes ends
// a word; quotes and escapes stay in the word for the key's own reading.
std::vector<std::string> words(std::string_view s, char escape) {
  std::vector<std::string> out;
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (!quote && labelBlank(c)) {
      if (inWord) out.push_back(std::move(word)), word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    word += c;
    if (c == escape && quote != '\'' && i + 1 < s.size()) {
      word += s[++i];
    } else if (quote && c == quote) {
      quote = 0;
    } else if (!quote && (c == '"' || c == '\'')) {
      quote = c;
    }
  }
  if (inWord) out.push_back(std::move(word));
  return out;
}

// A key without its quotes and escapes; "*" when a variable makes it.
std::string keyOf(std::string_view raw, char escape) {
  std::string key;
  char quote = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      else key += c;
    } else if (c == escape && i + 1 < raw.size()) {
      key += raw[++i];
    } else if (c == '$') {
      return "*";
    } else if (quote && c == quote) {
      quote = 0;
    } else if (!quote && (c == '"' || c == '\'')) {
      quote = c;
    } else {
      key += c;
    }
  }
  return key;
}

void labelKeys(std::string_view instruction, char escape, std::set<std::string>& keys) {
  std::string_view s = trimLeft(instruction);
  size_t end = 0;
  while (end < s.size() && !labelBlank(s[end])) ++end;
  std::string name(s.substr(0, end));
  for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (name != "LABEL") return;
  std::vector<std::string> args = words(s.substr(end), escape);
  if (args.empty()) return;
  // "LABEL key value with blanks": the first word is the key.
  if (args.front().find('=') == std::string::npos) {
    keys.insert(keyOf(args.front(), escape));
    return;
  }
  for (const auto& w : args) keys.insert(keyOf(std::string_view(w).substr(0, w.find('=')), escape));
}

}  // namespace

std::set<std::string> dockerfileLabelKeys(std::string_view dockerfile) {
  static const RE2 directive(R"(#\s*([a-zA-Z][a-zA-Z0-9]*)\s*=\s*(.*?)\s*)");
  std::set<std::string> keys;
  char escape = '\\';
  bool directives = true;
  std::string pending;
  bool continued = false;
  size_t at = 0;
  while (at <= dockerfile.size()) {
    size_t eol = dockerfile.find('\n', at);
    if (eol == std::string_view::npos) eol = dockerfile.size();
    std::string_view line = dockerfile.substr(at, eol - at);
    at = eol + 1;
    if (directives) {
      std::string dname, value;
      if (RE2::FullMatch(re2::StringPiece(line.data(), line.size()), directive, &dname, &value)) {
        for (auto& c : dname) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (dname == "escape" && (value == "`" || value == "\\")) escape = value[0];
        continue;
      }
      directives = false;
    }
    std::string_view text = trimLeft(line);
    // Comments and blank lines are dropped, also inside a continued instruction.
    if (text.empty() || text.front() == '#') continue;
    std::string_view body = trimRight(line);
    if (!body.empty() && body.back() == escape) {
      pending.append(body.substr(0, body.size() - 1));
      continued = true;
      continue;
    }
    pending.append(body);
    labelKeys(pending, escape, keys);
    pending.clear();
    continued = false;
  }
  if (continued) labelKeys(pending, escape, keys);
  return keys;
}

std::string ociLabels(const ImageSource& source, const std::set<std::string>& dockerfileKeys) {
  if (dockerfileKeys.count("*")) return {};
  nlohmann::json labels = nlohmann::json::object();
  auto add = [&](const char* key, const std::string& value) {
    if (!value.empty() && !dockerfileKeys.count(key)) labels[key] = value;
  };
  add("org.opencontainers.image.revision", source.revision);
  add("org.opencontainers.image.source", source.url);
  return labels.empty() ? std::string() : labels.dump();
}

util::Result<std::string> dockerfileText(const BuildContext& context) {
  if (context.generated) return context.outsideDockerfile;
  return util::readFile(context.root + "/" + context.dockerfile);
}

util::Result<std::string> ociLabels(const ImageSource& source, const BuildContext& context) {
  if (source.revision.empty() && source.url.empty()) return std::string();
  auto text = dockerfileText(context);
  if (!text) return util::fail("error reading the Dockerfile: " + text.error());
  return ociLabels(source, dockerfileLabelKeys(*text));
}

}  // namespace docker
