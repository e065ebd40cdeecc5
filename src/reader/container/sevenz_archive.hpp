// 7z archives read forward through libarchive, always without a password: the entry pass
// (names and sizes, no data) and whole-entry reads. Failures carry whether they are the
// password kind (encrypted header or encrypted data) so that callers can name them.
#pragma once

#include <archive.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/reader_error.hpp"
#include "reader/core/records.hpp"

namespace kl {

struct SevenZipFailure {
  bool password = false;  // a password is required (or the empty one was wrong)
  std::string text;       // the reader's own text, for the other failures
  bool unpack = false;    // the entry was refused or failed while unpacking (a bomb)
};

// Password failures: "encrypted-archive" with the reading wording; unpack failures: generic
// "解压失败：{text}"; anything else: generic "压缩包解析失败：{text}".
ReaderError sevenz_error_to_reader_error(const SevenZipFailure& failure);

struct SevenZipEntry {
  std::string name;  // stored name as UTF-8, not normalised
  std::uint64_t size = 0;
  bool is_folder = false;
  bool has_data = false;  // a file with at least one byte
  std::size_t index = 0;  // position in the archive's entry order
};

class SevenZipStream {
 public:
  static std::expected<SevenZipStream, SevenZipFailure> open(const std::string& path);
  SevenZipStream(SevenZipStream&& o) noexcept
      : a_(o.a_), index_(o.index_), archive_bytes_(o.archive_bytes_) {
    o.a_ = nullptr;
  }
  SevenZipStream& operator=(SevenZipStream&& o) noexcept;
  SevenZipStream(const SevenZipStream&) = delete;
  SevenZipStream& operator=(const SevenZipStream&) = delete;
  ~SevenZipStream();

  // The next entry, or none at the end of the archive.
  std::expected<std::optional<SevenZipEntry>, SevenZipFailure> next();
  // The data of the entry `next` returned last, whole. More than `max_bytes` (or more than
  // the declared size) fails, and so does a large entry that declares more than
  // kMaxInflateRatio times the archive's whole size (a bomb), before anything is unpacked;
  // `tag` names the step in the failure text.
  std::expected<Bytes, SevenZipFailure> read_data(const SevenZipEntry& entry,
                                                  std::uint64_t max_bytes, std::string_view tag);
  // The next piece of the data of the entry `next` returned last, up to out.size() bytes;
  // 0 at its end. For entries read in pieces within a fixed buffer.
  std::expected<std::size_t, SevenZipFailure> read_some(std::span<std::uint8_t> out,
                                                        std::string_view tag);
  // A bomb (see read_data), or none.
  std::optional<SevenZipFailure> inflate_ratio_failure(const SevenZipEntry& entry) const;

 private:
  explicit SevenZipStream(archive* a) : a_(a) {}
  SevenZipFailure failure(std::string_view tag = {}) const;
  archive* a_ = nullptr;
  std::size_t index_ = 0;
  std::uint64_t archive_bytes_ = 0;  // the archive file's size: no entry packs into more
};

}  // namespace kl
