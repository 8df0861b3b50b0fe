#include "util/dynlib.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// The first word of every line of packaging/lazy-libraries.
std::set<std::string> packagedSonames() {
  std::ifstream in(std::string(TARNWICK_TEST_DATA) + "/../packaging/lazy-libraries");
  EXPECT_TRUE(in.good());
  std::set<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string soname;
    words >> soname;
    names.insert(soname);
  }
  return names;
}

}  // namespace

TEST(Dynlib, EveryLazyLibraryIsBundledAndPackaged) {
  // The release bundle and the .deb's Depends come from the packaging list:
  // a library the loader opens but the list lacks would be missing there.
  auto packaged = packagedSonames();
  for (const auto& lib : dynlib::libraries()) {
    ASSERT_NE(lib.sonames[0], nullptr) << lib.name;
    EXPECT_TRUE(packaged.count(lib.sonames[0])) << lib.sonames[0] << " is not in packaging/lazy-libraries";
  }
}

TEST(Dynlib, OpensEachLibraryAndNamesItsVersionAndFile) {
  for (const auto& lib : dynlib::libraries()) {
    std::string error;
    void* h = dynlib::tryOpen(lib.lib, &error);
    ASSERT_NE(h, nullptr) << lib.name << ": " << error;
    EXPECT_EQ(dynlib::tryOpen(lib.lib, &error), h) << "opened once";
    std::string version = lib.version(h);
    EXPECT_FALSE(version.empty()) << lib.name;
    EXPECT_NE(version, "?") << lib.name;
    std::string file = dynlib::loadedFrom(h);
    EXPECT_NE(file.find(lib.sonames[0]), std::string::npos) << lib.name << " from " << file;
  }
  EXPECT_EQ(dynlib::loadedFrom(nullptr), "");
}
