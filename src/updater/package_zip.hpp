// Read access to an update package (a zip archive) entry by entry, with the facts the
// package checks need: name, folder or not, file type from the Unix attributes, encryption,
// compression method and declared size, and a bounded streamed copy of an entry's bytes.
//
// The document readers' zip layer answers other questions (parts by name, case-insensitive
// lookup, entries held in memory); the package checks need the Unix file type and mode and a
// copy to a file descriptor that stops one byte past the declared size, so this is its own
// small reader over libzip.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kl {

struct PackageEntry {
  std::string name;                        // as stored
  bool folder = false;                     // the name ends with "/" or "\"
  std::optional<std::uint32_t> unix_mode;  // st_mode, when the entry was made on Unix
  bool encrypted = false;
  bool method_supported = true;
  std::uint16_t method = 0;
  std::uint64_t size = 0;  // declared uncompressed size

  // A regular file, or an entry without a Unix file type (made elsewhere).
  bool regular() const;
  // Any execute bit in the Unix mode.
  bool executable() const;
};

// How a copy ended. `copied` counts the bytes written; a copy never reads more than the
// declared size plus one byte, so copied > size means the entry is longer than it says.
struct EntryCopy {
  std::uint64_t copied = 0;
  std::optional<std::string> read_error;   // the archive could not deliver the bytes
  std::optional<std::string> write_error;  // writing a full buffer failed
  std::optional<std::string> flush_error;  // writing the last partial buffer failed
};

class PackageZip {
 public:
  // "打开更新包失败: {}" (the operating system's error) or "更新包不是有效的 zip: {}".
  static std::expected<PackageZip, std::string> open(const std::filesystem::path& path);

  PackageZip(PackageZip&&) noexcept;
  PackageZip& operator=(PackageZip&&) noexcept;
  ~PackageZip();

  std::uint64_t count() const;
  // The entry's facts, or "读取更新包失败: {}".
  std::expected<PackageEntry, std::string> entry(std::uint64_t index) const;
  // Streams the entry's bytes into `fd` through a buffer of `buffer` bytes, reading at most
  // entry.size + 1 bytes.
  EntryCopy copy_to(std::uint64_t index, const PackageEntry& entry, int fd,
                    std::size_t buffer) const;

 private:
  struct Impl;
  explicit PackageZip(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kl
