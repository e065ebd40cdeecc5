// One zip entry read through libarchive's zip reader, for the compression methods that libzip
// cannot inflate (LZMA, method 14, in Debian's libzip). The archive is read from the same
// descriptor with pread (the descriptor's own position, which libzip uses, is left alone) or
// from the same bytes. The listing stays libzip's; only the entry's data comes from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kl {

class LibarchiveZipEntry {
 public:
  // The first entry whose stored name is `raw_name` (the bytes as stored), opened for reading:
  // from the descriptor `fd` when it is not -1, else from `memory` (which must outlive the
  // reader). Fails with libarchive's text, or "No such entry".
  static std::expected<LibarchiveZipEntry, std::string> open(
      int fd, std::span<const std::uint8_t> memory, std::string_view raw_name);

  LibarchiveZipEntry(LibarchiveZipEntry&&) noexcept;
  LibarchiveZipEntry& operator=(LibarchiveZipEntry&&) noexcept;
  ~LibarchiveZipEntry();

  // Up to out.size() bytes of the entry's data; 0 at its end.
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> out);

  struct State;

 private:
  explicit LibarchiveZipEntry(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

}  // namespace kl
