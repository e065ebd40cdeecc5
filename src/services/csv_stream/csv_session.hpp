// CSV stream sessions: the shared record of one streamed CSV file, the process-wide registry
// of at most 4 of them, the private session folder with its locked lease, the sweep of the
// folders that dead processes left behind, and the source's version text.
//
// Linux stand-ins: the temporary folder is $TMPDIR or /tmp; the lease is held exclusively with
// open(O_CREAT|O_EXCL|O_NOFOLLOW) plus flock(LOCK_EX|LOCK_NB); the source's identity is st_dev
// and st_ino, the inode number written as its high and low 32-bit halves so that the version
// keeps its three identity parts.
//
// /tmp is shared between users, so a session folder is created new with mode 0700 and must
// be a real folder of this user; the sweep never follows a link and removes only folders it
// proved, with lstat and the lease, to belong to a dead session.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.hpp"
#include "base/guarded.hpp"
#include "services/csv_stream/csv_status.hpp"

namespace kl {

inline constexpr std::string_view kCsvFolderPrefix = "kestrolane-csv-";
inline constexpr std::string_view kCsvOldFolderPrefix = "kestrolaneor-csv-";
inline constexpr std::string_view kCsvLeaseName = ".lease";
inline constexpr std::string_view kCsvLeaseText = "Kestrolane CSV stream v1\n";  // 25 bytes
inline constexpr std::size_t kCsvMaxSessions = 4;
inline constexpr std::size_t kCsvMaxQueries = 4;

// What the session keeps behind its state lock.
struct CsvState {
  CsvSessionStatus status;
  std::vector<bool> numeric_columns;
  std::map<std::string, CsvQueryEntry> queries;
};

class CsvSession {
 public:
  CsvSession() = default;
  // The release: the lease is closed and the folder removed with everything in it.
  ~CsvSession();
  CsvSession(const CsvSession&) = delete;
  CsvSession& operator=(const CsvSession&) = delete;

  int lease = -1;
  std::filesystem::path source_path;
  std::filesystem::path folder;
  Guarded<CsvState> state{"CSV state lock poisoned"};
  std::atomic<std::uint64_t> cancel_count{0};
  std::atomic<std::uint64_t> last_used{0};
  char32_t delimiter = U',';
  std::atomic<bool> busy{true};
  std::atomic<bool> closed{false};

  // The source's metadata when its version text was last proven equal to the session's.
  struct Verified {
    bool valid = false;
    std::uint64_t dev = 0, ino = 0, size = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    bool operator==(const Verified&) const = default;
  };
  std::mutex verified_mutex;
  Verified verified;
};

using CsvSessionRef = std::shared_ptr<CsvSession>;
using CsvRegistryMap = std::map<std::string, CsvSessionRef>;

// The process-wide registry (created on first use).
Guarded<CsvRegistryMap>& csv_registry();

// A stamp of the process-wide use sequence (starts at 1).
std::uint64_t csv_use_stamp();

AppResult<Guarded<CsvState>::Locked> lock_csv_state(CsvSession& s);
AppResult<CsvSessionStatus> snapshot_session_status(CsvSession& s);

// The version text of a source: identity (three hex parts), size, last-write time, change
// time and sample hash joined by ":".
AppResult<std::string> open_csv_source(const std::filesystem::path& path);
AppResult<void> check_source_unchanged(CsvSession& s, std::string_view version);

AppResult<CsvSessionRef> lookup_csv_session(std::string_view id);

// The lease file: with `create` a new file (0600, no link followed) locked and given the
// 25-byte header; without it an existing regular file, locked without waiting. The result
// is the descriptor or the errno of the failure.
std::expected<int, int> open_lease(const std::filesystem::path& path, bool create);

// $TMPDIR when set and absolute, else /tmp.
std::filesystem::path csv_temp_dir();

// Whether `rest` is a UUID in one of its four text forms.
bool is_uuid_text(std::string_view rest);

// Removes the session folders in `dir` whose lease no live session holds.
void sweep_stale_csv_folders(const std::filesystem::path& dir);
// The sweep of csv_temp_dir(), the first time it is called in the process; concurrent first
// callers wait for its end.
void sweep_stale_csv_folders_once();

// Creates "<dir>/kestrolane-csv-<id>" new, mode 0700, and checks it is a folder of this user.
AppResult<std::filesystem::path> create_session_folder(const std::filesystem::path& dir,
                                                       std::string_view id);

// Takes the session out of the registry, marks it closed and cancels its work; the reference
// is handed back so that the caller lets go of it where the release may run. Unknown ids are
// no error.
AppResult<CsvSessionRef> csv_stream_close(std::string_view id);
AppResult<void> csv_stream_cancel(std::string_view id);

// The cancel check of running work: closed, or the counter moved from `expected`.
bool csv_cancelled(const CsvSession& s, std::uint64_t expected);
AppError csv_cancelled_error();

}  // namespace kl
