// Compound files (the OLE2 structured storage of .xls, .doc and password-protected OOXML):
// the header, the sector allocation tables and the directory, read from bytes held in memory.
//
// Every number taken from the file is checked before use: sector numbers against the sector
// count, chains against loops (a visited set) and against the declared stream size, the
// directory tree against cycles. A stream is never larger than the file it comes from, and never
// larger than the caller's cap. Failures are short Chinese texts, ready to follow a "：".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kl {

// True when the bytes begin with the compound-file signature D0 CF 11 E0 A1 B1 1A E1.
bool looks_like_cfb(std::string_view bytes);

class CfbFile {
 public:
  // Reads the header, the allocation tables and the directory. The bytes must outlive the
  // object (streams are copied out of them on demand).
  static std::expected<CfbFile, std::string> open(std::string_view bytes);

  // Names of the streams directly under the root storage, in directory order.
  const std::vector<std::string>& root_streams() const { return root_streams_; }
  // A stream directly under the root, its name compared without regard to ASCII case.
  bool has_stream(std::string_view name) const;
  // The whole stream; a stream larger than max_bytes is refused.
  std::expected<std::string, std::string> read_stream(std::string_view name,
                                                      std::uint64_t max_bytes) const;
  // The stream where it lies in the file's bytes, without a copy, when it is held in one run of
  // consecutive regular sectors inside the file (the usual layout of a large stream) and is no
  // larger than max_bytes; none otherwise (read_stream then copies it, or says what is wrong).
  std::optional<std::string_view> stream_in_place(std::string_view name,
                                                  std::uint64_t max_bytes) const;

 private:
  struct Entry {
    std::string name;
    std::uint8_t type = 0;  // 1 storage, 2 stream, 5 root
    std::uint32_t left = 0, right = 0, child = 0;
    std::uint32_t start = 0;
    std::uint64_t size = 0;
  };

  std::expected<std::string, std::string> read_chain(const std::vector<std::uint32_t>& table,
                                                     std::uint32_t start, std::uint64_t size,
                                                     bool mini) const;
  bool whole_sector(std::uint32_t s) const;
  std::expected<std::uint32_t, std::string> find_root_stream(std::string_view name) const;

  std::string_view bytes_;
  std::uint32_t sector_size_ = 512;
  std::uint32_t mini_sector_size_ = 64;
  std::uint32_t mini_cutoff_ = 4096;
  std::uint64_t sector_count_ = 0;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> mini_fat_;
  std::string mini_stream_;
  std::vector<Entry> entries_;
  std::vector<std::string> root_streams_;
  std::vector<std::uint32_t> root_stream_ids_;
};

}  // namespace kl
