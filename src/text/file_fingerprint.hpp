// File access under every probe read: the I/O error value, reading exact byte ranges, the
// version fingerprint of a file (identity, times, size and a SHA-256 over at most 17
// samples), the newline finder of the line scans and the forced-probe switch.
//
// Linux stand-ins: the identity is st_dev and st_ino ("<dev>:<ino>" in lower-case hex); the
// last-write and change times are st_mtim and st_ctim counted, like file times, in
// 100-nanosecond steps since 1601-01-01.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/app_error.hpp"

namespace kl {

enum class ProbeIoKind : std::uint8_t { Os, InvalidInput, InvalidData, Interrupted, UnexpectedEof, Other };

// The I/O error of the probe: a system error (errno in `err`) or one of its own.
struct ProbeIoError {
  ProbeIoKind kind = ProbeIoKind::Os;
  int err = 0;
  std::string message;
};

ProbeIoError os_io_error(int err);
ProbeIoError probe_io_error(ProbeIoKind kind, std::string message);
// notfound / permission for those system errors, io for everything else; the message is the
// error's text.
AppError app_error_from_probe_io(const ProbeIoError& e);
AppError io_error_with_context(std::string_view context, const ProbeIoError& e);

// A read that ended before its buffer was full.
inline constexpr std::string_view kUnexpectedEofText = "failed to fill whole buffer";
// Pipes, sockets and devices have no fixed content: reading them may never end.
inline constexpr std::string_view kNotRegularFileText = "这不是普通文件（管道、套接字或设备），不能按文本打开";
inline constexpr std::string_view kChangedWhileSamplingText = "文件在版本取样期间发生变化，请重新载入";
inline constexpr std::string_view kChangedExternallyText = "文件已被外部程序修改，请重新载入";

// An owned file descriptor.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& o) noexcept : fd_(o.release()) {}
  FileHandle& operator=(FileHandle&& o) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();
  int get() const { return fd_; }
  int release();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens a path for reading, following links, without blocking on a FIFO. A folder fails
// with EISDIR; a pipe, socket or device with kNotRegularFileText (kind InvalidInput).
std::expected<FileHandle, ProbeIoError> open_regular_file(const std::string& path);

// Reads exactly out.size() bytes at `offset` (interrupted reads are retried); the file
// position is not moved. A file that ends first fails with kind UnexpectedEof.
std::expected<void, ProbeIoError> read_exact_at(int fd, std::uint64_t offset, std::span<char> out);

// The version of a file: equal fingerprints mean the same file with the same content.
struct FileFingerprint {
  std::int64_t last_write_time = 0;  // 100-ns steps since 1601-01-01
  std::int64_t change_time = 0;
  std::uint64_t size = 0;
  std::string identity;     // "<st_dev>:<st_ino>", lower-case hex
  std::string sample_hash;  // 64 lower-case hex digits; empty in a bare identity
  bool operator==(const FileFingerprint&) const = default;
};

inline constexpr std::uint64_t kHeadSampleBytes = 65536;
inline constexpr std::uint64_t kFingerprintSamples = 17;
inline constexpr std::uint64_t kFingerprintSampleBytes = 16384;
inline constexpr std::uint64_t kWholeFileHashLimit = kFingerprintSamples * kFingerprintSampleBytes;  // 278,528

// Up to 64 KiB from offset 0 (fewer when the file ends first).
std::expected<std::string, ProbeIoError> read_head_sample(int fd, std::uint64_t size);
std::expected<FileFingerprint, ProbeIoError> file_identity(int fd);
// Identity plus the SHA-256 of the whole file (up to 278,528 bytes) or of 17 samples of
// 16 KiB, each preceded by its offset as 8 little-endian bytes. Fails when the file changes
// while it is sampled. The file position is left where it was.
std::expected<FileFingerprint, ProbeIoError> file_version_fingerprint(int fd);
std::expected<FileFingerprint, ProbeIoError> fingerprint_path(const std::string& path);

// The first newline unit at or after `from`: one byte for width 1, a two-byte unit at an
// even offset for width 2 (an odd `from` moves up; a trailing odd byte never matches).
std::optional<std::size_t> find_newline(std::string_view buffer, std::size_t from, std::string_view unit,
                                        int width);

// SEMMICK_FORCE_PROBE is "1" or "true" (any ASCII case); read once per process.
bool force_probe_enabled();
// The rule itself, for any value of the variable (none when it is unset).
bool force_probe_value_enabled(const char* value);

}  // namespace kl
