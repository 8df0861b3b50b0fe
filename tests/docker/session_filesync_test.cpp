/*
 * Tests the sending side of a directory transfer against a fake receiver, on real files in a
 * temporary directory. serveDiffCopy lists entries through write() and takes requests through
 * read(); FakeEngine answers from inside write(), queueing a request for each listed file a test
 * wants and a FIN once the listing and all requested content are in. An entry's position in the
 * listing is its id in requests and data packets. Tests set the fake's hooks before the call and
 * look at its recorded packets, stats and content after it. The last two tests check the packet
 * encoding, mode conversion and pattern matching directly.
 */
#include "docker/session_filesync.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "../support/test_support.hpp"

namespace docker {
namespace {

using filesync::Packet;
using filesync::Stat;

// Leaves `stat` unset, so a kStat packet made here is the end-of-listing marker until a caller
// fills it in.
Packet packet(uint32_t type, uint32_t id = 0, std::string data = "") {
  Packet p;
  p.type = type;
  p.id = id;
  p.data = std::move(data);
  return p;
}

// The engine's side of a DiffCopy call: the fsutil receiver. It checks the
// listing as the engine's validator does, asks for the entries `want`
// chooses, collects their content and says FIN once it has all of it.
class FakeEngine : public grpc::Call {
 public:
  explicit FakeEngine(grpc::Metadata md = {}) : md_(std::move(md)) {}

  const std::string& method() const override { return method_; }
  const grpc::Metadata& metadata() const override { return md_; }

  // Blocks until a packet is queued or the call is closed. Queued packets are still handed out
  // after closing; nullopt comes once the queue is empty.
  std::optional<std::string> read() override {
    std::unique_lock<std::mutex> lk(mu_);
    // Counted and announced before waiting, so that write() can tell a reader that is blocked here
    // from one still busy with the last packet.
    ++readCalls_;
    cv_.notify_all();
    cv_.wait(lk, [&] { return !inbox_.empty() || closed_; });
    if (inbox_.empty()) return std::nullopt;
    std::string m = std::move(inbox_.front());
    inbox_.pop_front();
    ++delivered_;
    return m;
  }

  // Plays the receiver's whole part for one packet while holding mu_. Returns false once the call
  // is closed or when the packet can't be decoded.
  bool write(std::string msg) override {
    std::unique_lock<std::mutex> lk(mu_);
    if (closed_) return false;
    Packet p;
    std::string err;
    if (!filesync::decodePacket(msg, &p, &err)) {
      ADD_FAILURE() << "undecodable packet: " << err;
      return false;
    }
    if (p.type == filesync::kData) {
      EXPECT_LE(p.data.size(), filesync::kChunkSize);
    }
    // Adds up full encoded sizes, not just payloads, to compare with what onProgress reports. The
    // two empty markers, end of listing and end of file, are left out.
    if ((p.type == filesync::kStat && p.stat) || (p.type == filesync::kData && !p.data.empty())) counted += msg.size();
    log.push_back(p);
    if (afterRequests && p.type == filesync::kStat) {
      // Holds the listing back until the sender has taken in every request
      // so far and waits for more.
      cv_.wait_for(lk, std::chrono::seconds(5), [&] { return inbox_.empty() && readCalls_ > delivered_; });
    }
    switch (p.type) {
      case filesync::kStat:
        // A stat packet without a stat closes the listing.
        if (p.stat) {
          onStat(*p.stat);
        } else {
          listingDone = true;
          if (closeAfterListing) closed_ = true;
        }
        break;
      case filesync::kData: {
        // Data must belong to an open request. An id never asked for, or one already finished,
        // ends up in the failure branch.
        auto it = outstanding.find(p.id);
        if (it == outstanding.end()) {
          ADD_FAILURE() << "invalid file request " << p.id;
          break;
        }
        // An empty data packet marks the end of one file and closes its request, so an empty file
        // consists of this packet alone.
        if (p.data.empty()) {
          outstanding.erase(it);
          ++completed;
        } else {
          // The id indexes `stats`, as onStat() numbers entries in the order they arrive. Chunks
          // are appended, so their order matters too.
          content[stats[p.id].path] += p.data;
        }
        break;
      }
      case filesync::kFin: finFromSender = true; break;
      case filesync::kErr:
        error = p.data;
        closed_ = true;  // the engine fails and ends the call
        break;
      default: ADD_FAILURE() << "unexpected packet type " << p.type;
    }
    // Checked after each packet, because either the end of the listing or the last file's end can
    // come last. finSent keeps it to one FIN, and a closed call gets none.
    if (listingDone && outstanding.empty() && !finSent && !closed_) {
      finSent = true;
      push(packet(filesync::kFin));
    }
    cv_.notify_all();
    return true;
  }

  bool ended() const override { return closed_; }

  // Queued for the sender's reads before the call starts.
  void push(const Packet& p) {
    // Takes no lock: write() and onStat() call it with mu_ held, and locking a std::mutex twice in
    // one thread is undefined. Tests may therefore call it just before the sender starts.
    inbox_.push_back(filesync::encodePacket(p));
    cv_.notify_all();
  }

  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& s : stats) out.push_back(s.path);
    return out;
  }

  // The pointer goes into `stats`, so it is good until the next entry is added.
  const Stat* find(const std::string& path) const {
    for (const auto& s : stats)
      if (s.path == path) return &s;
    return nullptr;
  }

  // Asks for nothing by default, which makes a listing-only test end as soon as the listing does.
  // It is consulted for regular files alone.
  std::function<bool(const Stat&)> want = [](const Stat&) { return false; };
  // Extra requests sent when an entry is listed: (stat, its id).
  std::function<std::vector<uint32_t>(const Stat&, uint32_t)> extraRequests;
  // Called when an entry is listed, before it is asked for.
  std::function<void(const Stat&)> onListed;
  // Makes write() hold each stat packet until earlier requests have been read, for tests of
  // listing and sending at the same time.
  bool afterRequests = false;
  // Ends the call at the end of the listing, before a FIN could be queued.
  bool closeAfterListing = false;

  std::vector<Packet> log;
  std::vector<Stat> stats;
  std::map<std::string, std::string> content;
  // Ids asked for and not yet finished. Being a set, it holds an id once even if it was requested
  // twice.
  std::set<uint32_t> outstanding;
  int completed = 0;
  bool listingDone = false;
  bool finSent = false;
  bool finFromSender = false;
  std::string error;
  uint64_t counted = 0;

 private:
  // Runs with mu_ held, called from write(). The id is the number of entries before this one, so
  // it has to be taken before the entry is added.
  void onStat(const Stat& s) {
    // Before the entry joins `stats`, so a hard link can't be accepted as pointing to itself or to
    // a later name.
    validate(s);
    auto id = static_cast<uint32_t>(stats.size());
    stats.push_back(s);
    // Runs before the request is queued, so a change a test makes to the file here is in place by
    // the time the sender is asked for it.
    if (onListed) onListed(s);
    // No type bits means a regular file. Directories, links and pipes are listed but not asked
    // for.
    if ((s.mode & filesync::kModeType) == 0 && want(s)) {
      outstanding.insert(id);
      push(packet(filesync::kReq, id));
    }
    // Skips the check above on purpose: this is how tests ask for directories, repeated ids and
    // ids that don't exist.
    if (extraRequests)
      for (uint32_t r : extraRequests(s, id)) {
        outstanding.insert(r);
        push(packet(filesync::kReq, r));
      }
  }

  // fsutil's validator: clean relative paths, each after its parent, names
  // in byte order within a directory; hard links to an earlier file.
  void validate(const Stat& s) {
    EXPECT_EQ(s.path, std::filesystem::path(s.path).lexically_normal().string()) << "unclean path";
    EXPECT_NE(s.path.front(), '/');
    // dirs_ is a stack of open directories, each with the last name seen in it. For a, a/b, a.txt:
    // "a" is recorded in the root and opened, "b" is checked inside it, then "a.txt" closes it and
    // is compared with "a". Sorting whole paths as text would give another order, since '.' comes
    // before '/', and put a.txt ahead of a/b.
    size_t slash = s.path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : s.path.substr(0, slash);
    std::string base = s.path.substr(slash == std::string::npos ? 0 : slash + 1);
    while (dirs_.size() > 1 && dirs_.back().first != dir) dirs_.pop_back();
    // Fails if the parent was never listed or was already left; the loop above stops at the root
    // entry, so the stack is never empty here.
    EXPECT_EQ(dirs_.back().first, dir) << "changes out of order: " << s.path;
    // Strictly less, so a name listed twice in a directory fails too.
    EXPECT_LT(dirs_.back().second, base) << "changes out of order: " << s.path;
    dirs_.back().second = base;
    if (s.mode & filesync::kModeDir) dirs_.emplace_back(s.path, "");
    // A link name without the symlink bit means a hard link. Its target must be an earlier entry
    // that is not itself a hard link or symlink, so links don't chain.
    if (!s.linkname.empty() && !(s.mode & filesync::kModeSymlink)) {
      const Stat* target = find(s.linkname);
      EXPECT_TRUE(target && target->linkname.empty()) << "invalid link " << s.path << " to " << s.linkname;
    }
  }

  std::string method_ = "/moby.filesync.v1.FileSync/DiffCopy";
  grpc::Metadata md_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> inbox_;
  bool closed_ = false;
  int readCalls_ = 0;
  int delivered_ = 0;
  // Starts with the root, whose path and last name are empty; any real name sorts after the empty
  // one.
  std::vector<std::pair<std::string, std::string>> dirs_{{"", ""}};
};

class DiffCopyTest : public ::testing::Test {
 protected:
  // Creates missing parents, and sets the mode with chmod because the process's umask would cut
  // down a mode given at creation. The stream is a temporary, so the data is written and the file
  // closed before that.
  void file(const std::string& rel, const std::string& data, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(tmp_ / rel).parent_path());
    std::ofstream(tmp_ / rel, std::ios::binary) << data;
    ASSERT_EQ(::chmod((tmp_ / rel).c_str(), mode), 0);
  }
  void dir(const std::string& rel, mode_t mode = 0755) {
    std::filesystem::create_directories(tmp_ / rel);
    ASSERT_EQ(::chmod((tmp_ / rel).c_str(), mode), 0);
  }
  void link(const std::string& rel, const std::string& target) {
    ASSERT_EQ(::symlink(target.c_str(), (tmp_ / rel).c_str()), 0);
  }
  // The directory most tests serve: named as contextCall() asks for it, with owners reset to 0.
  SyncedDir context(std::set<std::string> leaveOut = {}) { return {"context", tmp_.path(), true, std::move(leaveOut)}; }

  grpc::Status serve(FakeEngine& e, const SyncedDir& d, DiffCopyHooks hooks = {}) {
    return serveDiffCopy(e, {d}, hooks);
  }

  testsupport::TempDir tmp_;
};

// Metadata is a list of pairs, not a map, so a key such as "followpaths" can be given several
// times.
grpc::Metadata contextCall(std::initializer_list<std::pair<std::string, std::string>> more = {}) {
  grpc::Metadata md{{"dir-name", "context"}};
  md.insert(md.end(), more.begin(), more.end());
  return md;
}

TEST_F(DiffCopyTest, ListsInWalkOrderWithGoModesAndServesFilesByListingIndex) {
  dir("a");
  file("a/b", "bee", 0600);
  file("a.txt", "text");
  file("exec.sh", "#!/bin/sh\n", 0755);
  // mkfifo's mode is cut by the umask, hence the chmod after it.
  ASSERT_EQ(::mkfifo((tmp_ / "fifo").c_str(), 0640), 0);
  ASSERT_EQ(::chmod((tmp_ / "fifo").c_str(), 0640), 0);
  link("ln", "a.txt");
  dir("s", 03775);
  // The nanoseconds are not zero, so a modification time cut to whole seconds or microseconds
  // would show.
  struct timespec times[2] = {{1600000000, 123456789}, {1600000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (tmp_ / "a.txt").c_str(), times, 0), 0);

  FakeEngine e(contextCall());
  e.want = [](const Stat&) { return true; };
  grpc::Status st = serve(e, context());
  ASSERT_TRUE(st.isOk()) << st.message;

  using namespace filesync;
  struct Want {
    std::string path;
    uint32_t mode;
    int64_t size;
    std::string linkname;
  };
  // Modes are in Go's layout: permissions in the low nine bits, the type in high bits. 0x1ED is
  // octal 0755, so 0x800001ED is a directory with 0755. A symlink's size is the length of its
  // target, 5 for "a.txt"; directories and pipes give 0 whatever the file system says.
  std::vector<Want> want = {
      {"a", 0x800001ED, 0, ""},
      {"a/b", 0600, 3, ""},
      {"a.txt", 0x1A4, 4, ""},
      {"exec.sh", 0755, 10, ""},
      {"fifo", kModeNamedPipe | 0640, 0, ""},
      {"ln", 0x080001FF, 5, "a.txt"},
      {"s", kModeDir | kModeSetgid | kModeSticky | 0775, 0, ""},
  };
  ASSERT_EQ(e.stats.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].path);
    EXPECT_EQ(e.stats[i].path, want[i].path);
    EXPECT_EQ(e.stats[i].mode, want[i].mode);
    EXPECT_EQ(e.stats[i].size, want[i].size);
    EXPECT_EQ(e.stats[i].linkname, want[i].linkname);
    EXPECT_EQ(e.stats[i].uid, 0u);
    EXPECT_EQ(e.stats[i].gid, 0u);
  }
  EXPECT_EQ(e.find("a.txt")->modTime, 1600000000123456789);

  // The engine asked for each file by its index among all entries listed.
  std::map<std::string, std::string> data = {{"a/b", "bee"}, {"a.txt", "text"}, {"exec.sh", "#!/bin/sh\n"}};
  // The ids asked for were 1, 2 and 3, as directory "a" took 0. Counting files alone would have
  // paired names with the wrong content. The pipe is absent: reading one with no writer could
  // block.
  EXPECT_EQ(e.content, data);
  EXPECT_EQ(e.completed, 3);
  EXPECT_TRUE(e.finFromSender);
  EXPECT_EQ(e.log.back().type, kFin);
}

// Serves the same file twice, and resetOwner alone decides whether its real owner and group or 0
// are sent.
TEST_F(DiffCopyTest, KeepsOwnersUnlessReset) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file another owner";
  file("f", "x");
  ASSERT_EQ(::chown((tmp_ / "f").c_str(), 1234, 5678), 0);
  for (bool reset : {false, true}) {
    FakeEngine e(grpc::Metadata{{"dir-name", "dockerfile"}});
    ASSERT_TRUE(serve(e, {"dockerfile", tmp_.path(), reset, {}}).isOk());
    ASSERT_EQ(e.stats.size(), 1u);
    EXPECT_EQ(e.stats[0].uid, reset ? 0u : 1234u);
    EXPECT_EQ(e.stats[0].gid, reset ? 0u : 5678u);
  }
}

TEST_F(DiffCopyTest, FiltersAsTheEngineAsks) {
  file(".dockerignore", "node_modules\n");
  file(".env", "TOKEN=x\n");
  file("Dockerfile", "FROM scratch\n");
  file("build/out.o", "o");
  file("caf\xC3\xA9", "c");
  file("docs/readme.md", "r");
  link("lnk", "src/lib");
  file("node_modules/keep/x.js", "x");
  file("node_modules/pkg/index.js", "i");
  file("src/lib/util.c", "u");
  file("src/main.c", "m");
  // Everything created above in the expected listing order, parent directories included. Cases
  // that drop entries are built from it, which keeps that order.
  std::vector<std::string> all = {".dockerignore",
                                  ".env",
                                  "Dockerfile",
                                  "build",
                                  "build/out.o",
                                  "caf\xC3\xA9",
                                  "docs",
                                  "docs/readme.md",
                                  "lnk",
                                  "node_modules",
                                  "node_modules/keep",
                                  "node_modules/keep/x.js",
                                  "node_modules/pkg",
                                  "node_modules/pkg/index.js",
                                  "src",
                                  "src/lib",
                                  "src/lib/util.c",
                                  "src/main.c"};
  auto without = [&](std::set<std::string> drop) {
    std::vector<std::string> out;
    for (const auto& p : all)
      if (!drop.count(p)) out.push_back(p);
    return out;
  };

  struct Case {
    std::string name;
    grpc::Metadata md;
    std::set<std::string> leaveOut;
    std::vector<std::string> listed;
  };
  std::vector<Case> cases = {
      {"no filter", {}, {}, all},
      {"left out whatever the patterns say",
       {{"followpaths", ".env"}, {"followpaths", "Dockerfile"}, {"exclude-patterns", "!.env"}},
       {".env"},
       {"Dockerfile"}},
      {"excluded directories pruned",
       {{"exclude-patterns", "node_modules"}, {"exclude-patterns", "build"}},
       {},
       without({"build", "build/out.o", "node_modules", "node_modules/keep", "node_modules/keep/x.js",
                "node_modules/pkg", "node_modules/pkg/index.js"})},
      {"excluded directory walked for an exception below it",
       {{"exclude-patterns", "node_modules"}, {"exclude-patterns", "!node_modules/keep"}},
       {},
       without({"node_modules/pkg", "node_modules/pkg/index.js"})},
      {"double star", {{"exclude-patterns", "**/*.md"}}, {}, without({"docs/readme.md"})},
      {"include takes a whole directory",
       {{"include-patterns", "src"}},
       {},
       {"src", "src/lib", "src/lib/util.c", "src/main.c"}},
      {"partial include lets parents through only",
       {{"include-patterns", "./src/lib/*.c"}},
       {},
       {"src", "src/lib", "src/lib/util.c"}},
      {"include and exclude",
       {{"include-patterns", "src"}, {"exclude-patterns", "src/lib"}},
       {},
       {"src", "src/main.c"}},
      {"followpaths through a symlink",
       {{"followpaths", "lnk/util.c"}},
       {},
       {"lnk", "src", "src/lib", "src/lib/util.c"}},
      {"followpaths of the Dockerfile call",
       {{"followpaths", "Dockerfile"}, {"followpaths", ".dockerignore"}},
       {},
       {".dockerignore", "Dockerfile"}},
      {"followpaths with a glob", {{"followpaths", "src/*.c"}}, {}, {"src", "src/main.c"}},
      {"followpaths naming the root add no filter",
       {{"followpaths", "src"}, {"followpaths", "."}},
       {".env"},
       without({".env"})},
      {"followpaths of a missing file", {{"followpaths", "nope/missing"}}, {}, {}},
      {"escaped values of newer engines",
       {{"followpaths", "caf%C3%A9"}, {"followpaths-encoded", "true"}},
       {},
       {"caf\xC3\xA9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    grpc::Metadata md = contextCall();
    // Added after dir-name and in order, since a later exclude pattern can take back an earlier
    // one.
    md.insert(md.end(), c.md.begin(), c.md.end());
    FakeEngine e(md);
    grpc::Status st = serve(e, context(c.leaveOut));
    ASSERT_TRUE(st.isOk()) << st.message;
    EXPECT_EQ(e.paths(), c.listed);
  }
}

// What the build decides per entry: a rule for files made after it was
// prepared, and the Dockerfile's folder offering its Dockerfile alone.
TEST_F(DiffCopyTest, NeverSendRuleAndOnlyNames) {
  file("Dockerfile", "FROM x\n");
  file("Dockerfile.dockerignore", "*\n");
  file("other.txt", "not offered");
  file("sub/.env", "SECRET=1");
  file("sub/.token", "t");
  file("sub/kept", "k");
  SyncedDir ctx = context();
  // Matches by suffix with the slash included, so this rule covers entries in subdirectories:
  // "sub/.env" matches, a bare ".env" would not.
  ctx.neverSend = [](std::string_view rel) { return rel.ends_with("/.env") || rel.ends_with("/.token"); };
  FakeEngine e(contextCall());
  ASSERT_TRUE(serve(e, ctx).isOk());
  EXPECT_EQ(e.paths(),
            (std::vector<std::string>{"Dockerfile", "Dockerfile.dockerignore", "other.txt", "sub", "sub/kept"}));

  SyncedDir df = context();
  df.name = "dockerfile";
  df.resetOwner = false;
  // Names the sole entries on offer, so other.txt and all of sub vanish without any pattern in the
  // request.
  df.only = std::set<std::string>{"Dockerfile", "Dockerfile.dockerignore"};
  grpc::Metadata md = contextCall();
  // The requested dir-name has to match the name of the served directory, or the call is refused.
  for (auto& [k, v] : md)
    if (k == "dir-name") v = "dockerfile";
  FakeEngine d(md);
  ASSERT_TRUE(serve(d, df).isOk());
  EXPECT_EQ(d.paths(), (std::vector<std::string>{"Dockerfile", "Dockerfile.dockerignore"}));
}

// Three names share one file. The first one sent carries the content, and later ones name it with
// size 0. With x excluded, that role passes to y: a link to x would point at something the
// receiver never got.
TEST_F(DiffCopyTest, HardLinksNameTheFirstNameSent) {
  file("x", "shared");
  ASSERT_EQ(::link((tmp_ / "x").c_str(), (tmp_ / "y").c_str()), 0);
  ASSERT_EQ(::link((tmp_ / "x").c_str(), (tmp_ / "z").c_str()), 0);
  struct Case {
    std::string exclude;
    std::vector<std::pair<std::string, std::string>> listed;  // path, linkname
  };
  for (const Case& c : {Case{"", {{"x", ""}, {"y", "x"}, {"z", "x"}}}, Case{"x", {{"y", ""}, {"z", "y"}}}}) {
    SCOPED_TRACE(c.exclude);
    grpc::Metadata md = contextCall();
    if (!c.exclude.empty()) md.emplace_back("exclude-patterns", c.exclude);
    FakeEngine e(md);
    e.want = [](const Stat& s) { return s.linkname.empty(); };
    ASSERT_TRUE(serve(e, context()).isOk());
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& s : e.stats) {
      got.emplace_back(s.path, s.linkname);
      // "shared" is 6 bytes long.
      EXPECT_EQ(s.size, s.linkname.empty() ? 6 : 0) << s.path;
    }
    EXPECT_EQ(got, c.listed);
    EXPECT_EQ(e.content[c.listed[0].first], "shared");
  }
}

// Ids here are 0 for "a" and 1 for "a/f". An id is good for one request for a regular file. In the
// last case the first request for 1 is valid, and it is the second that ends the call.
TEST_F(DiffCopyTest, RefusesRequestsForIdsItDidNotOffer) {
  dir("a");
  file("a/f", "data");
  struct Case {
    std::string name;
    std::function<std::vector<uint32_t>(const Stat&, uint32_t)> requests;
    std::string error;
  };
  std::vector<Case> cases = {
      {"beyond the listing", [](const Stat&, uint32_t) { return std::vector<uint32_t>{999}; }, "invalid file id 999"},
      {"a directory",
       [](const Stat& s, uint32_t id) { return s.path == "a" ? std::vector<uint32_t>{id} : std::vector<uint32_t>{}; },
       "invalid file id 0"},
      {"a file twice",
       [](const Stat& s, uint32_t id) {
         return s.path == "a/f" ? std::vector<uint32_t>{id, id} : std::vector<uint32_t>{};
       },
       "invalid file id 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngine e(contextCall());
    // `want` stays at its default, so these requests are the only ones the sender sees.
    e.extraRequests = c.requests;
    grpc::Status st = serve(e, context());
    EXPECT_FALSE(st.isOk());
    EXPECT_EQ(st.message, c.error);
  }
}

TEST_F(DiffCopyTest, StreamsLargeFilesInChunksAndCountsWhatItSends) {
  // 123 bytes over 1 MiB, so the last chunk is not a full one.
  std::string big(1024 * 1024 + 123, '\0');
  // i * 7 alone repeats every 256 bytes, so swapped chunks would look alike. Adding i / 4096 makes
  // each chunk of this file different.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  file("big", big);
  file("empty", "");
  FakeEngine e(contextCall());
  e.want = [](const Stat&) { return true; };
  uint64_t lastBytes = 0;
  int doneCalls = 0;
  DiffCopyHooks hooks;
  hooks.onProgress = [&](const std::string& dir, uint64_t bytes, bool done) {
    EXPECT_EQ(dir, "context");
    // The count is a running total for the call and must not go back.
    EXPECT_GE(bytes, lastBytes);
    lastBytes = bytes;
    doneCalls += done;
  };
  ASSERT_TRUE(serve(e, context(), hooks).isOk());
  // Compared inside EXPECT_TRUE, as EXPECT_EQ would print a megabyte of data on failure.
  EXPECT_TRUE(e.content["big"] == big) << "content differs";
  // Its one data packet is the end marker, so nothing was ever stored under its name, yet it
  // counts as completed.
  EXPECT_EQ(e.content.count("empty"), 0u);
  EXPECT_EQ(e.completed, 2);
  std::map<uint32_t, int> chunks;
  for (const auto& p : e.log)
    if (p.type == filesync::kData) ++chunks[p.id];
  // 1 MiB in 32 full chunks means 32 KiB each; then come the 123 bytes left over and the empty end
  // packet, 34 in all.
  EXPECT_EQ(chunks[0], 32 + 1 + 1);  // full chunks, the rest, the end
  EXPECT_EQ(chunks[1], 1);           // only the end
  EXPECT_EQ(doneCalls, 1);
  EXPECT_EQ(lastBytes, e.counted);
}

TEST_F(DiffCopyTest, ServesRequestsWhileStillListing) {
  // Numbers from 100 to 139 have the same width, so the names sort in the order they are made.
  for (int i = 0; i < 40; ++i) file("f" + std::to_string(100 + i), "content " + std::to_string(i));
  FakeEngine e(contextCall());
  e.want = [](const Stat&) { return true; };
  e.afterRequests = true;
  ASSERT_TRUE(serve(e, context()).isOk());
  ASSERT_EQ(e.content.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(e.content["f" + std::to_string(100 + i)], "content " + std::to_string(i));
  // Positions in the packet log: the first file data, and the stat packet without a stat that
  // closes the listing.
  std::optional<size_t> firstData, endOfListing;
  for (size_t i = 0; i < e.log.size(); ++i) {
    if (e.log[i].type == filesync::kData && !firstData) firstData = i;
    if (e.log[i].type == filesync::kStat && !e.log[i].stat) endOfListing = i;
  }
  ASSERT_TRUE(firstData && endOfListing);
  EXPECT_LT(*firstData, *endOfListing);
  // The first file is asked for as soon as it is listed, and the next stat packet is held until
  // that request is read. Data should follow within a few packets, not just somewhere before the
  // end.
  EXPECT_LT(*firstData, 5u);
}

// Content must come from the file that was listed. The two cases swap in a symlink at the file
// itself and at its parent directory, as refusing links in the last path component would not cover
// the second.
TEST_F(DiffCopyTest, NeverReadsThroughALinkPutInPlaceAfterTheListing) {
  testsupport::TempDir outside;
  std::ofstream(outside / "f") << "SECRET";
  struct Case {
    std::string listed;  // replaced by a symlink once listed
    std::string target;
    std::string requested;
  };
  for (const Case& c : {Case{"f", outside / "f", "f"}, Case{"d", outside.path(), "d/f"}}) {
    SCOPED_TRACE(c.requested);
    // Clears what the previous case left. Its symlink has to go first, or file() would write
    // through it into `outside`. remove_all deletes a symlink itself, not its target.
    std::filesystem::remove_all(tmp_.path() + "/d");
    std::filesystem::remove_all(tmp_.path() + "/f");
    file("d/f", "mine");
    file("f", "mine");
    FakeEngine e(contextCall());
    e.want = [&](const Stat& s) { return s.path == c.requested; };
    e.onListed = [&](const Stat& s) {
      if (s.path != c.listed) return;
      // The original is renamed, not deleted, so the listed file still exists and just its old
      // path leads elsewhere.
      std::filesystem::rename(tmp_ / c.listed, tmp_ / "moved");
      ASSERT_EQ(::symlink(c.target.c_str(), (tmp_ / c.listed).c_str()), 0);
    };
    grpc::Status st = serve(e, context());
    std::filesystem::remove_all(tmp_ / "moved");
    EXPECT_FALSE(st.isOk());
    EXPECT_NE(e.error.find("can't open '" + c.requested + "'"), std::string::npos) << e.error;
    // Looks through every packet, error text included, for the outside file's content.
    for (const auto& p : e.log) EXPECT_EQ(p.data.find("SECRET"), std::string::npos);
  }
}

TEST_F(DiffCopyTest, SkipsSockets) {
  file("a", "a");
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  std::string path = tmp_ / "sock";
  // Strictly less leaves room for the terminating null that strcpy adds.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path.c_str());
  // bind() creates the socket's entry in the directory; no one needs to listen on it.
  ASSERT_EQ(::bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
  FakeEngine e(contextCall());
  std::vector<std::string> skipped;
  DiffCopyHooks hooks;
  hooks.onSkipped = [&](const std::string& dir, const std::string& p) { skipped.push_back(dir + ":" + p); };
  ASSERT_TRUE(serve(e, context(), hooks).isOk());
  ::close(fd);
  EXPECT_EQ(e.paths(), std::vector<std::string>{"a"});
  // A skipped entry is reported with the directory's name and its path, and takes no place in the
  // listing.
  EXPECT_EQ(skipped, std::vector<std::string>{"context:sock"});
}

TEST_F(DiffCopyTest, FailuresReachTheEngine) {
  file("a", "a");
  {
    // A name that isn't served is refused through the call's status before any packet is written.
    FakeEngine e(grpc::Metadata{{"dir-name", "nope"}});
    grpc::Status st = serve(e, context());
    EXPECT_EQ(st.code, grpc::Code::NotFound);
    EXPECT_EQ(st.message, "no access allowed to dir \"nope\"");
    EXPECT_TRUE(e.log.empty());
  }
  {
    // The bad pattern is found before anything is listed, so the error packet is the only one in
    // the log and has the same text as the status.
    FakeEngine e(contextCall({{"exclude-patterns", "a["}}));
    int done = 0;
    DiffCopyHooks hooks;
    hooks.onProgress = [&](const std::string&, uint64_t, bool last) { done += last; };
    grpc::Status st = serve(e, context(), hooks);
    EXPECT_EQ(done, 1);  // the caller's progress line ends on failures too
    EXPECT_FALSE(st.isOk());
    ASSERT_EQ(e.log.size(), 1u);
    EXPECT_EQ(e.log[0].type, filesync::kErr);
    EXPECT_EQ(e.error, st.message);
    EXPECT_NE(st.message.find("invalid excludepatterns"), std::string::npos) << st.message;
  }
  {
    FakeEngine e(contextCall());
    // Queued before the call starts, so it is waiting at the sender's first read.
    e.push(packet(filesync::kErr, 0, "disk full"));
    grpc::Status st = serve(e, context());
    EXPECT_EQ(st.message, "error from receiver: disk full");
  }
  {
    // The engine goes away without FIN.
    FakeEngine e(contextCall());
    // With the call closed, read() gives nullopt where the sender expects a FIN. A complete
    // listing is not enough for success.
    e.closeAfterListing = true;
    grpc::Status st = serve(e, context());
    EXPECT_EQ(st.code, grpc::Code::Cancelled);
  }
}

TEST(FileSyncWire, EncodesAndDecodesPackets) {
  using namespace filesync;
  // The negative time, before 1970, checks that the sign survives the round trip.
  Stat s{"dir/file", 0x800001ED, 1000, 1000, 1 << 20, -1500000000, "target", 8, 1};
  struct Case {
    Packet p;
    std::string bytes;  // empty: only checked by the round trip
  };
  Packet withStat = packet(kStat);
  withStat.stat = s;
  Packet emptyStat = packet(kStat);
  emptyStat.stat = Stat{};
  // Zero and empty fields are not written. That makes the end marker no bytes at all, while a stat
  // that is present but empty still takes 12 00: field 2, length 0. The two must stay apart, or an
  // empty stat would end the listing. 300 is encoded as ac 02: 0x2c is 44, plus 2 times 128.
  std::vector<Case> cases = {
      {packet(kStat), ""},  // the end of the listing is no bytes at all
      {emptyStat, std::string("\x12\x00", 2)},
      {packet(kData, 7), "\x08\x02\x18\x07"},
      {packet(kData, 0, "ab"),
       "\x08\x02\x22\x02"
       "ab"},
      {packet(kReq, 300), "\x08\x01\x18\xac\x02"},
      {withStat, ""},
  };
  for (const auto& c : cases) {
    std::string enc = encodePacket(c.p);
    // The end marker expects truly empty bytes, so it is compared here as well; for other cases an
    // empty `bytes` means nothing to compare.
    if (!c.bytes.empty() || c.p == packet(kStat)) {
      EXPECT_EQ(enc, c.bytes);
    }
    Packet back;
    std::string err;
    ASSERT_TRUE(decodePacket(enc, &back, &err)) << err;
    EXPECT_TRUE(back == c.p);
  }

  Packet p;
  std::string err;
  // After type 1 and id 5 come field 5, a number, and field 10, one byte long. The length is
  // passed along with the bytes, as a literal with a zero in it would otherwise be cut short.
  EXPECT_TRUE(decodePacket(std::string("\x08\x01\x18\x05\x28\x01\x52\x01z", 9), &p, &err)) << err;
  EXPECT_EQ(p.id, 5u);  // unknown fields skipped
  // In turn: a field with no value, the type sent as a length-delimited field, a number that
  // breaks off inside the stat, and a data length of 5 with two bytes following.
  for (std::string bad : {std::string("\x08"), std::string("\x0a\x00", 2), std::string("\x12\x02\x08\xff"),
                          std::string("\x22\x05"
                                      "ab")}) {
    // Emptied each time, so that a message left by the previous input can't pass for this one's.
    err.clear();
    EXPECT_FALSE(decodePacket(bad, &p, &err));
    EXPECT_FALSE(err.empty());
  }
}

TEST(FileSyncGo, ModeBitsAndMatch) {
  using namespace filesync;
  struct ModeCase {
    mode_t in;
    uint32_t out;
  };
  // Go keeps the type and the setuid bit in places of its own, so the system's mode can't be
  // passed on as it is. A character device gets two bits, a block device just the general one.
  for (auto c : std::vector<ModeCase>{{S_IFDIR | 0755, 0x800001ED},
                                      {S_IFLNK | 0777, 0x080001FF},
                                      {S_IFREG | 0644, 0x1A4},
                                      {S_IFREG | 04755, kModeSetuid | 0755},
                                      {S_IFCHR | 0620, kModeDevice | kModeCharDevice | 0620},
                                      {S_IFBLK | 0660, kModeDevice | 0660},
                                      {S_IFIFO | 0600, kModeNamedPipe | 0600},
                                      {S_IFSOCK | 0755, kModeSocket | 0755}})
    EXPECT_EQ(goFileMode(c.in), c.out) << std::oct << c.in;

  struct MatchCase {
    std::string pattern, name;
    bool match;
  };
  // Neither `*` nor `?` crosses a slash. In "*x*y" on "axbxy" the second star has to take "bx", so
  // stopping at the first fit is not enough. A character class compares whole UTF-8 characters:
  // the two bytes in brackets are one. A malformed pattern matches nothing, not even its own text.
  for (const auto& c : std::vector<MatchCase>{{"*", "abc", true},
                                              {"*", "a/b", false},
                                              {"a/*", "a/b", true},
                                              {"a*b", "a/b", false},
                                              {"*x*y", "axbxy", true},
                                              {"a?c", "abc", true},
                                              {"a?c", "a/c", false},
                                              {"[a-c]x", "bx", true},
                                              {"[^a-c]x", "bx", false},
                                              {"caf[\xC3\xA9]", "caf\xC3\xA9", true},
                                              {"\\*", "*", true},
                                              {"\\*", "a", false},
                                              {"[", "[", false},
                                              {"a[", "a", false}})
    EXPECT_EQ(goMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

}  // namespace
}  // namespace docker
