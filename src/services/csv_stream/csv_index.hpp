// The index task of a CSV session, and the two files it writes into the session folder:
// "rows" (per data record: record number u64 LE, payload length u32 LE, JSON payload) and
// "index" (per data record: its offset in "rows", u64 LE). It also opens a session.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.hpp"
#include "models/text_enums.hpp"
#include "services/csv_stream/csv_session.hpp"

namespace kl {

// A column as the index task sees it: a non-blank value occurred; every one was numeric.
struct ColumnStat {
  bool seen = false;
  bool numeric = true;
};

std::vector<bool> numeric_column_flags(const std::vector<ColumnStat>& stats);

// The variant name of an encoding in the decoder's messages: "Utf8", "Utf8Bom", ...
std::string_view encoding_variant_name(TextEncoding enc);

// How the index of a large UTF-8 file is shared out among the cores: files from
// `parallel_from` bytes on, a first read of `head` bytes (the table's first screen), then
// pieces of `piece` bytes, two per core at a time. Tests set small sizes.
struct CsvIndexTuning {
  std::uint64_t parallel_from = 8u << 20;
  std::size_t head = 64u << 10;
  std::size_t piece = 2u << 20;
};
void set_csv_index_tuning(const CsvIndexTuning& tuning);

// Runs once per session, on a worker: everything it finds is written into the session.
void csv_index_task(const CsvSessionRef& session);

// Starts a job on the blocking pool (the index task of a new session).
using CsvJobRunner = std::function<void(std::function<void()>)>;

// The first logical record's most frequent delimiter among , ; TAB | (ties in that order;
// the comma when none occurs). `fd` is read from offset 0.
AppResult<char32_t> detect_csv_delimiter(int fd, TextEncoding enc);

// Opens a session on `path`, registers it (evicting the least recently used idle session when
// 4 are open) and starts its index task with `run`. The answer is the first status.
AppResult<CsvSessionStatus> open_csv_session(std::string_view path,
                                             const std::optional<std::string>& delimiter,
                                             std::optional<TextEncoding> encoding,
                                             const CsvJobRunner& run);

}  // namespace kl
