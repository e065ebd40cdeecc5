/*
 * Finds, cancels and closes CSV sessions, checks that their source file is still the version that
 * was opened, and looks after their temporary folders. A folder counts as in use while an
 * exclusive flock on its lease file is held; the sweep tries that lock without waiting and removes
 * a folder only when it gets it and the lease text matches. Cancelling raises cancel_count, and an
 * operation stops once the count differs from the one it was given. Closing takes the session out
 * of the registry before marking it closed; the destructor then releases the lease and removes the
 * folder.
 */
#include "services/csv_stream/csv_session.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "services/csv_stream/csv_files.hpp"
#include "text/file_fingerprint.hpp"

namespace kl {

namespace fs = std::filesystem;

CsvSession::~CsvSession() {
  if (lease >= 0) ::close(lease);
  lease = -1;
  if (!folder.empty()) {
    // Removal errors are dropped, as a destructor has no one to report them to; a folder left
    // behind can still be swept later if its lease file remains.
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
}

Guarded<CsvRegistryMap>& csv_registry() {
  // Never destroyed: sessions still open when the process ends keep their folders, which a
  // later process sweeps once their leases are free.
  static auto* registry = new Guarded<CsvRegistryMap>("CSV registry lock poisoned");
  return *registry;
}

std::uint64_t csv_use_stamp() {
  static std::atomic<std::uint64_t> sequence{1};
  // Numbers grow with each call, so of two stamps the larger is the later use.
  return sequence.fetch_add(1);
}

AppResult<Guarded<CsvState>::Locked> lock_csv_state(CsvSession& s) {
  return s.state.lock();
}

AppResult<CsvSessionStatus> snapshot_session_status(CsvSession& s) {
  s.last_used.store(csv_use_stamp());
  auto st = lock_csv_state(s);
  if (!st) return std::unexpected(st.error());
  CsvSessionStatus copy = (*st)->status;
  // numeric_columns and busy are kept outside status, so they are filled in on the copy. Taking a
  // snapshot also counts as a use of the session.
  copy.numericColumns = (*st)->numeric_columns;
  copy.busy = s.busy.load();
  return copy;
}

namespace {

// "<dev>:<ino>" -> "<dev>:<ino high>:<ino low>".
std::string three_part_identity(const std::string& identity) {
  const auto colon = identity.find(':');
  if (colon == std::string::npos) return identity;
  // The inode is read as hexadecimal: "803:1a2b3c4d5" becomes "803:1:a2b3c4d5", with no zero
  // padding.
  const std::uint64_t ino = std::strtoull(identity.c_str() + colon + 1, nullptr, 16);
  return fmt::format("{}:{:x}:{:x}", identity.substr(0, colon), ino >> 32, ino & 0xffffffffu);
}

}  // namespace

AppResult<std::string> open_csv_source(const fs::path& path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the
  // regular-file test then refuses.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(csv_io_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected(csv_io_error(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(app_error(AppErrorKind::Internal, "CSV source must be a regular file"));
  }
  auto fp = file_version_fingerprint(fd);
  ::close(fd);
  if (!fp) return std::unexpected(csv_io_error(fp.error().message));
  // The result is a version string to compare, not an open file: a difference in any one part
  // makes it another version.
  return fmt::format("{}:{}:{}:{}:{}", three_part_identity(fp->identity), fp->size,
                     fp->last_write_time, fp->change_time, fp->sample_hash);
}

namespace {

CsvSession::Verified source_metadata(const fs::path& path) {
  CsvSession::Verified v;
  struct stat st{};
  // On failure valid stays false, which sends the caller on to open the file and report the actual
  // error.
  if (::stat(path.c_str(), &st) != 0) return v;
  v.valid = true;
  v.dev = st.st_dev;
  v.ino = st.st_ino;
  v.size = static_cast<std::uint64_t>(st.st_size);
  v.mtime_ns = st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec;
  v.ctime_ns = st.st_ctim.tv_sec * 1000000000ll + st.st_ctim.tv_nsec;
  return v;
}

}  // namespace

AppResult<void> check_source_unchanged(CsvSession& s, std::string_view version) {
  auto snap = snapshot_session_status(s);
  if (!snap) return std::unexpected(snap.error());
  if (s.closed.load())
    return std::unexpected(app_error(AppErrorKind::Internal, "CSV session closed"));
  const auto changed = [&] {
    // Raising the count also stops the session's other running operations, since they read the
    // same source.
    s.cancel_count.fetch_add(1);
    return std::unexpected(
        app_error(AppErrorKind::Internal, "CSV source changed; close and reopen this session"));
  };
  if (version != snap->version) return changed();
  // Every change of a file's content through the file system moves its change time, which
  // no program can set back; while identity, size and both times are those of the last
  // proven version, the content is that version's and the sampled hash need not be taken
  // again (checks run every 1,024 records and twice per page).
  const CsvSession::Verified meta = source_metadata(s.source_path);
  {
    std::lock_guard lock(s.verified_mutex);
    if (meta.valid && s.verified == meta) return {};
  }
  auto now = open_csv_source(s.source_path);
  if (!now) return std::unexpected(now.error());
  if (*now != snap->version) return changed();
  // The metadata was taken before the fingerprint. If the file changes in between, the stored
  // times are the older ones, so the next check does not match them and fingerprints the file
  // again.
  std::lock_guard lock(s.verified_mutex);
  s.verified = meta;
  return {};
}

AppResult<CsvSessionRef> lookup_csv_session(std::string_view id) {
  auto reg = csv_registry().lock();
  if (!reg) return std::unexpected(reg.error());
  auto it = (*reg)->find(std::string(id));
  // A closed session has been erased from the map, so it gives the same error as an id that never
  // existed.
  if (it == (*reg)->end())
    return std::unexpected(
        app_error(AppErrorKind::Expired, "CSV session expired or closed; reopen the file"));
  return it->second;
}

std::expected<int, int> open_lease(const fs::path& path, bool create) {
  // O_EXCL makes creation fail if a lease already exists, and O_NOFOLLOW refuses a symbolic link
  // in its place. The returned descriptor carries the lock: the caller owns it, and closing it
  // gives up the lease.
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT | O_EXCL : 0);
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return std::unexpected(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = errno ? errno : EINVAL;
    ::close(fd);
    return std::unexpected(err);
  }
  // A sweep of another process may hold a brand-new lease for the moment it takes to read it;
  // the creator waits for that, everyone else gives up at once.
  if (::flock(fd, LOCK_EX | (create ? 0 : LOCK_NB)) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(err);
  }
  if (create) {
    std::size_t done = 0;
    while (done < kCsvLeaseText.size()) {
      ssize_t w = ::write(fd, kCsvLeaseText.data() + done, kCsvLeaseText.size() - done);
      if (w < 0 && errno == EINTR) continue;
      // A write of zero bytes is treated as an I/O error, so the loop cannot spin without
      // progress.
      if (w <= 0) {
        const int err = w < 0 ? errno : EIO;
        ::close(fd);
        return std::unexpected(err);
      }
      done += static_cast<std::size_t>(w);
    }
  }
  return fd;
}

fs::path csv_temp_dir() {
  const char* t = std::getenv("TMPDIR");
  // A relative TMPDIR is ignored, as its meaning would depend on the working directory.
  if (t && t[0] == '/') return fs::path(t);
  return fs::path("/tmp");
}

namespace {

bool all_hex(std::string_view s) {
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool hyphenated_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

}  // namespace

bool is_uuid_text(std::string_view rest) {
  // The length picks the form: 32 plain hex digits, 36 with hyphens, 38 in braces, and 45 for the
  // nine characters of "urn:uuid:" plus 36.
  switch (rest.size()) {
    case 32:
      return all_hex(rest);
    case 36:
      return hyphenated_uuid(rest);
    case 38:
      return rest.front() == '{' && rest.back() == '}' && hyphenated_uuid(rest.substr(1, 36));
    case 45:
      return ascii_lower(rest.substr(0, 9)) == "urn:uuid:" && hyphenated_uuid(rest.substr(9));
    default:
      return false;
  }
}

void sweep_stale_csv_folders(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  // All names are collected before anything is removed, so the directory does not change while it
  // is being read.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  for (const std::string& name : names) {
    std::string_view rest = name;
    if (rest.starts_with(kCsvFolderPrefix))
      rest.remove_prefix(kCsvFolderPrefix.size());
    else if (rest.starts_with(kCsvOldFolderPrefix))
      rest.remove_prefix(kCsvOldFolderPrefix.size());
    else
      continue;
    if (!is_uuid_text(rest)) continue;
    const fs::path folder = dir / name;
    struct stat st {};
    // lstat does not follow links, so a symbolic link with a fitting name is skipped, as is a
    // folder owned by another user.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    const fs::path lease_path = folder / kCsvLeaseName;
    if (::lstat(lease_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto lease = open_lease(lease_path, false);
    if (!lease) continue;
    // The comparison below also compares lengths, so this size must stay equal to that of
    // kCsvLeaseText or no folder would ever match.
    char head[25];
    std::size_t got = 0;
    while (got < sizeof head) {
      ssize_t n = ::read(*lease, head + got, sizeof head - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // A lease that its creator has not yet written is too short to match, so a folder caught in
    // that moment is kept.
    if (got == sizeof head && std::string_view(head, sizeof head) == kCsvLeaseText) {
      // Removed while the lease is still held, so no process can take the folder meanwhile.
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
    ::close(*lease);
  }
}

void sweep_stale_csv_folders_once() {
  static std::once_flag once;
  std::call_once(once, [] { sweep_stale_csv_folders(csv_temp_dir()); });
}

AppResult<fs::path> create_session_folder(const fs::path& dir, std::string_view id) {
  fs::path folder = dir / (std::string(kCsvFolderPrefix) + std::string(id));
  // mkdir fails when the name exists, so a folder already there is not taken over.
  if (::mkdir(folder.c_str(), 0700) != 0) return std::unexpected(csv_io_error(errno));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected(csv_io_error(EEXIST));
  }
  // A umask must not open the copy of the user's file to others, nor close it to its owner.
  if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    const int err = errno;
    std::error_code ec;
    fs::remove_all(folder, ec);
    return std::unexpected(csv_io_error(err));
  }
  return folder;
}

AppResult<CsvSessionRef> csv_stream_close(std::string_view id) {
  CsvSessionRef removed;
  {
    // The registry lock covers only the lookup and erase. The session is returned to the caller,
    // so the slow removal of its folder does not happen under this lock.
    auto reg = csv_registry().lock();
    if (!reg) return std::unexpected(reg.error());
    auto it = (*reg)->find(std::string(id));
    if (it != (*reg)->end()) {
      removed = std::move(it->second);
      (*reg)->erase(it);
    }
  }
  if (removed) {
    removed->closed.store(true);
    removed->cancel_count.fetch_add(1);
  }
  // An unknown id is not an error here: the caller gets an empty reference.
  return removed;
}

AppResult<void> csv_stream_cancel(std::string_view id) {
  auto s = lookup_csv_session(id);
  if (!s) return std::unexpected(s.error());
  (*s)->cancel_count.fetch_add(1);
  return {};
}

bool csv_cancelled(const CsvSession& s, std::uint64_t expected) {
  // A count lets later work go on where a flag would need resetting: an operation given 3 stops
  // when a cancel makes it 4, while one started afterwards with 4 runs.
  return s.closed.load() || s.cancel_count.load() != expected;
}

AppError csv_cancelled_error() {
  return app_error(AppErrorKind::Internal, "CSV operation cancelled");
}

}  // namespace kl
