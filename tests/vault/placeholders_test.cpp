/*
 * Checks how ${/path/key} placeholders are found in a text and how the reference inside one splits
 * into path and key.
 */
#include "vault/placeholders.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Turns the offset and length given to the callback back into text, so the tables can compare
// whole placeholders in the order they are reported.
std::vector<std::string> found(std::string_view text) {
  std::vector<std::string> out;
  vault::forEachPlaceholder(text, [&](size_t offset, size_t length) { out.emplace_back(text.substr(offset, length)); });
  return out;
}

using List = std::vector<std::string>;

}  // namespace

TEST(Placeholders, EachMatchedOnItsOwn) {
  // A match runs from ${/ to the next }, so "${/x${/a/b}" is one placeholder. In "${${/a/b}}" the
  // outer ${ lacks the slash, so the inner one matches and the last brace is left over.
  struct Case {
    std::string text;
    List want;
  } cases[] = {
      {"a ${/secret/data/x/k} b", {"${/secret/data/x/k}"}},
      {"${/a/b}:${/c/d} ${/a/b}", {"${/a/b}", "${/c/d}", "${/a/b}"}},
      {"${HOME} ${VAR} $/x} ${ /x}", {}},
      {"${/HOME}", {"${/HOME}"}},
      {"${/}", {"${/}"}},
      {"${/a\n/b}", {}},
      {"${/a\r/b}", {"${/a\r/b}"}},
      {"${/x${/a/b}", {"${/x${/a/b}"}},
      {"${${/a/b}}", {"${/a/b}"}},
      {std::string("${/\xff\x00/k}", 8), {std::string("${/\xff\x00/k}", 8)}},
      {"${/unterminated", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.text), c.want) << c.text;
}

TEST(Placeholders, ReferenceSplitAtLastSlash) {
  struct Case {
    const char* placeholder;
    const char* path;
    const char* key;
  } cases[] = {
      {"${/secret/data/build/registry_user}", "/secret/data/build", "registry_user"},
      {"${/HOME}", "", "HOME"},
      {"${/secret/data/build/}", "/secret/data/build", ""},
  };
  // The split at the last slash leaves an empty path for /HOME and an empty key for a reference
  // ending in a slash; neither is refused here.
  for (const auto& c : cases) {
    auto [path, key] = vault::splitReference(vault::placeholderReference(c.placeholder));
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(key, c.key);
  }
}
