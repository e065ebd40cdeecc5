// Small file operations shared across the program: the atomic write every file the program
// writes for itself goes through, SHA-256 of a whole file, file times as Unix milliseconds,
// the long-path form and the recovery manifest's location. No state, no locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kl {

// Writes `bytes` to `target` so that a reader sees either the old content or the whole new one:
// a temporary file beside the target (".<name>.<32 hex digits>.smtmp", locked while it is
// written), written in full, flushed to the disk, renamed over the target, then the folder
// flushed so the rename survives a crash.
// Fails with the operating system's error of the first step that failed; after a failure no
// temporary file is left behind and the target is untouched.
std::expected<void, std::error_code> write_atomic(const std::filesystem::path& target,
                                                  std::string_view bytes);

struct AtomicWriteOptions {
  // Permission bits (the low 12 bits) given to the new file before it replaces the target, so
  // that replacing a file keeps what its owner allowed; none: the usual 0666 less the umask.
  std::optional<std::uint32_t> mode;
};
std::expected<void, std::error_code> write_atomic(const std::filesystem::path& target,
                                                  std::string_view bytes,
                                                  const AtomicWriteOptions& options);

// The same for a content made piece by piece (a long text encoded as it is written, with no
// whole copy): `produce` is called once with a function that appends one piece to the
// temporary file (it answers false once a write has failed, whose error is then the result).
// When `produce` answers false the write is abandoned (std::errc::operation_canceled): as after
// every failure, the temporary is removed and the target untouched.
using AtomicPieceWrite = std::function<bool(std::string_view)>;
std::expected<void, std::error_code> write_atomic_pieces(
    const std::filesystem::path& target, const std::function<bool(const AtomicPieceWrite&)>& produce,
    const AtomicWriteOptions& options);

// The name of the temporary file write_atomic uses for `target` with the identifier `id`.
std::filesystem::path atomic_temp_path(const std::filesystem::path& target, std::string_view id);

// Whether a file name has the form of write_atomic's temporaries.
bool is_atomic_temp_name(std::string_view name);

// Removes the temporaries that write_atomic left in `folder` when a process ended in the middle
// of a write (killed, power lost): files of that name form, regular, owned by this user, last
// changed before `older_than` (the start of this process), and not locked by a writer that is
// still at work. Anything else is left alone. Returns how many were removed; never fails.
std::size_t remove_stale_atomic_temps(const std::filesystem::path& folder,
                                      std::chrono::system_clock::time_point older_than);
// The same, limited to the temporaries of one target (those write_atomic makes for `target`).
std::size_t remove_stale_atomic_temps_of(const std::filesystem::path& target,
                                         std::chrono::system_clock::time_point older_than);

// The path to open, and whether it differs from the one given.
struct LongPath {
  std::string path;
  bool changed = false;
};

// The Windows rule, kept as a pure function: a path of 240 bytes or more (UTF-8) gets "\\?\"
// in front, or "\\?\UNC\" in place of the two leading backslashes of a network path; a path
// that already starts with "\\?\" is left alone.
LongPath to_long_path_windows(std::string_view path);

// Linux has no classic path-length limit to lift: the path is used as it is.
LongPath to_long_path(std::string_view path);

// A Windows file time (100-nanosecond steps since 1601-01-01, as its two 32-bit halves) as whole
// Unix milliseconds; none before 1970-01-01.
std::optional<std::uint64_t> filetime_to_unix_ms(std::uint32_t low, std::uint32_t high);

// A file time of this system as whole Unix milliseconds, the sub-millisecond rest dropped;
// none before 1970-01-01.
std::optional<std::uint64_t> timespec_to_unix_ms(const struct timespec& ts);

// SHA-256 of bytes fed in pieces (a download hashed as it arrives). After a failed step every
// later call fails; finish() answers the 64 lower-case hexadecimal digits once.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  // Starts over, as if nothing had been fed.
  bool reset();
  bool update(const void* data, std::size_t size);
  std::expected<std::string, std::string> finish();

 private:
  void* ctx_ = nullptr;  // EVP_MD_CTX
  bool ok_ = false;
};

// SHA-256 of the whole file as 64 lower-case hexadecimal digits, streamed through one 64 KiB
// buffer. Fails with a Chinese text naming the step ("无法读取文件：..." for a missing file, a
// folder, or a pipe, socket or device, which are refused without reading); never a partial digest.
std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path);

// <data folder>/kestrolane-tmp-files/session.json; nothing is created.
std::filesystem::path session_manifest_path(const std::filesystem::path& data_dir);

}  // namespace kl
