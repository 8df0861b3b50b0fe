// The FileSync service of a build session. The engine pulls each directory it
// was given a name for through DiffCopy: the client lists the tree (one STAT
// packet per entry, in the engine's walk order), the engine asks for the files
// it lacks by their index in that listing, the client streams them in
// chunks, and the engine says when it has everything.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "grpc/call.hpp"

namespace docker {

// A directory the session lets the engine read.
struct SyncedDir {
  std::string name;                // the engine's dir-name: "context", "dockerfile"
  std::string root;                // absolute path; nothing outside it is ever read
  bool resetOwner = false;         // uid and gid sent as 0 (the Docker CLI does it for "context")
  std::set<std::string> leaveOut;  // paths below root never listed, whatever the patterns say
  // Entries other than folders never listed either, decided as they are met,
  // so that one made after the build was prepared stays out too.
  std::function<bool(std::string_view rel)> neverSend;
  // When set, the only names at the top of root that may be listed (the
  // Dockerfile's folder is no context: it offers the Dockerfile alone).
  std::optional<std::set<std::string>> only;
};

// Called on the handler's thread; handlers of parallel calls call them
// concurrently.
struct DiffCopyHooks {
  // An entry the engine cannot take (a socket) was left out.
  std::function<void(const std::string& dir, const std::string& path)> onSkipped;
  // Bytes of listing and content sent so far on this call; once more with
  // done set when the call ends, whatever the outcome.
  std::function<void(const std::string& dir, uint64_t bytes, bool done)> onProgress;
};

// Serves one /moby.filesync.v1.FileSync/DiffCopy call until the engine has
// what it asked for. A file that cannot be read when the engine asks for it
// fails the transfer (ERR to the engine, an error status here) instead of
// arriving empty. The engine's requests are read on a second thread for the
// length of the call; the call returns once that thread is done reading:
// after the engine's FIN or ERR, or once the call has ended (the engine ends
// it on any error sent to it).
grpc::Status serveDiffCopy(grpc::Call& call, const std::vector<SyncedDir>& dirs, const DiffCopyHooks& hooks = {});

namespace filesync {

// fsutil.types.PacketType
enum PacketType : uint32_t { kStat = 0, kReq = 1, kData = 2, kFin = 3, kErr = 4 };

// Go's os.FileMode bits, which Stat.mode carries instead of st_mode.
inline constexpr uint32_t kModeDir = 1u << 31;
inline constexpr uint32_t kModeSymlink = 1u << 27;
inline constexpr uint32_t kModeDevice = 1u << 26;
inline constexpr uint32_t kModeNamedPipe = 1u << 25;
inline constexpr uint32_t kModeSocket = 1u << 24;
inline constexpr uint32_t kModeSetuid = 1u << 23;
inline constexpr uint32_t kModeSetgid = 1u << 22;
inline constexpr uint32_t kModeCharDevice = 1u << 21;
inline constexpr uint32_t kModeSticky = 1u << 20;
inline constexpr uint32_t kModeIrregular = 1u << 19;
inline constexpr uint32_t kModeType =
    kModeDir | kModeSymlink | kModeNamedPipe | kModeSocket | kModeDevice | kModeCharDevice | kModeIrregular;

// The largest content chunk sent; fsutil reads with a buffer of this size.
inline constexpr size_t kChunkSize = 32 * 1024;

// fsutil.types.Stat, without the xattrs (never sent; skipped when read).
struct Stat {
  std::string path;
  uint32_t mode = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  int64_t size = 0;
  int64_t modTime = 0;  // nanoseconds since the epoch
  std::string linkname;
  int64_t devMajor = 0;
  int64_t devMinor = 0;
  bool operator==(const Stat&) const = default;
};

// fsutil.types.Packet. The end of the listing is a STAT without a stat.
struct Packet {
  uint32_t type = kStat;
  std::optional<Stat> stat;
  uint32_t id = 0;
  std::string data;
  bool operator==(const Packet&) const = default;
};

std::string encodeStat(const Stat& s);
std::string encodePacket(const Packet& p);
// False and *err on a malformed message; unknown fields are skipped.
bool decodeStat(std::string_view in, Stat* out, std::string* err);
bool decodePacket(std::string_view in, Packet* out, std::string* err);

// st_mode as Go's os.Lstat reports it.
uint32_t goFileMode(mode_t mode);

// Go's filepath.Match on "/"-separated paths; false for a malformed pattern.
bool goMatch(std::string_view pattern, std::string_view name);

}  // namespace filesync
}  // namespace docker
