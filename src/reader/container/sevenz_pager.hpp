// Whole-entry reads from 7z archives that stay linear when a reader pages through a solid
// archive. Reading one entry of a solid block decodes the block from its start up to it; the
// pager therefore keeps, for the few archives read last, the open stream positioned after the
// entry read last and the entries it decoded on the way (bounded in bytes). The next read is
// served from those neighbours, or continues the stream, and only reopens the archive when the
// wanted entry lies behind the stream. Keyed by path, size and modification time, so an archive
// changed on disk is read afresh.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "reader/container/sevenz_archive.hpp"

namespace kl {

enum class SevenZipMatch : std::uint8_t {
  Exact,       // stored name equals the wanted name byte for byte
  Normalized,  // normalize_entry_path(stored name) equals the wanted path
};

struct SevenZipRead {
  std::string path;  // the archive on disk
  std::string wanted;
  SevenZipMatch match = SevenZipMatch::Exact;
  std::uint64_t max_bytes = 0;
  std::string_view tag;  // names the step in failure texts ("单页解压", "条目解压")
  // Which passed entries are worth keeping as neighbours (null: every entry with data).
  std::function<bool(const SevenZipEntry&)> keep;
};

// Not found, or a failure of the 7z reader.
struct SevenZipReadError {
  bool not_found = false;
  bool too_large = false;
  std::uint64_t size = 0;  // too_large: the entry's declared size
  SevenZipFailure failure;
};

class SevenZipPager {
 public:
  explicit SevenZipPager(std::uint64_t neighbour_bytes = 134'217'728ULL,  // 128 MiB
                         std::size_t archives = 2);
  ~SevenZipPager();
  SevenZipPager(const SevenZipPager&) = delete;
  SevenZipPager& operator=(const SevenZipPager&) = delete;

  std::expected<Bytes, SevenZipReadError> read(const SevenZipRead& request) const;

  // How many times an archive was opened for reading (tests and benchmarks).
  std::uint64_t opens() const;

  struct State;

 private:
  mutable std::mutex lock_;
  mutable std::deque<std::shared_ptr<State>> states_;  // most recent last
  mutable std::uint64_t opens_ = 0;
  std::uint64_t neighbour_bytes_;
  std::size_t archives_;
};

}  // namespace kl
