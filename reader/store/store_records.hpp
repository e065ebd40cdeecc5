// What the reading store keeps inside its columns and how rows become records: the JSON
// payloads of annotations and excerpts, the row mappers (columns read by position, in the
// order of the list statements), record numbers and time stamps, and the small routines
// shared by the reader commands.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "base/ids.hpp"

namespace kl {

// Records the rows map to. They mirror the shared output records and are kept here as plain
// data until the shared records library carries them; only their fields matter to the store.
namespace rs {

struct TextAnchor {
  std::string prefix;
  std::string suffix;
  std::uint32_t occurrence = 0;
  bool operator==(const TextAnchor&) const = default;
};

using Rect = std::array<double, 4>;

struct Bookmark {
  std::string id;
  std::string path;
  std::int64_t position = 0;
  std::string label;
  std::int64_t created_at = 0;
};

struct Annotation {
  std::string id;
  std::string path;
  std::string engine;
  std::int64_t position = 0;
  std::string color;
  std::string quote;
  std::optional<std::string> note;
  std::optional<std::vector<Rect>> rects;
  std::optional<TextAnchor> anchor;
  std::int64_t created_at = 0;
};

struct Excerpt {
  std::string id;
  std::string kind;
  std::optional<std::string> path;
  std::optional<std::string> engine;
  std::int64_t position = 0;
  std::string quote;
  std::string body;
  std::string title;
  std::string color;
  std::optional<TextAnchor> anchor;
  std::int64_t created_at = 0;
};

struct Progress {
  std::string path;
  std::int64_t position = 0;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::int64_t last_opened = 0;
  std::int64_t percent = 0;
};

}  // namespace rs

// The JSON text of annotation.payload.
struct AnnotationPayload {
  std::string color;
  std::string quote;
  std::optional<std::string> note;
  std::optional<std::vector<rs::Rect>> rects;
  std::optional<rs::TextAnchor> anchor;
};

// The JSON text of excerpt.payload.
struct ExcerptPayload {
  std::optional<rs::TextAnchor> anchor;
};

// Compact: {"color","quote","note"(null when none)} then "rects" and "anchor" only when set;
// non-finite numbers are written as null.
std::string write_annotation_payload(const AnnotationPayload& p);
// {"anchor":{...}} with an anchor, else "{}".
std::string write_excerpt_payload(const ExcerptPayload& p);
// Strict reads: one JSON value (whitespace around it allowed), unknown keys skipped, a
// repeated field key refused, the field-order array form accepted. None when invalid.
std::optional<AnnotationPayload> read_annotation_payload(std::string_view text);
std::optional<ExcerptPayload> read_excerpt_payload(std::string_view text);

// Row mappers. The error names the first column that could not be read.
std::expected<rs::Bookmark, std::string> read_bookmark_row(sqlite3_stmt* row);
std::expected<rs::Progress, std::string> read_progress_row(sqlite3_stmt* row);
std::expected<std::pair<std::string, std::int64_t>, std::string> read_daily_row(sqlite3_stmt* row);
// Step a prepared query to its end (or to the first failed step) and keep the rows that
// map: an annotation row whose payload is invalid is left out; an excerpt row whose payload
// is invalid keeps no anchor.
std::vector<rs::Annotation> collect_annotation_rows(sqlite3_stmt* query);
std::vector<rs::Excerpt> read_excerpt_rows(sqlite3_stmt* query);

// Wall-clock nanoseconds since 1970 plus a process-wide counter (counter alone before 1970),
// raised where needed so that every number is greater than the one issued before it.
std::uint64_t new_record_number();

// "yellow", "green", "blue", "pink" or "purple" as given; anything else "yellow".
std::string normalize_color(std::string_view color);

// The comparison key of a path: "/" -> "\", trailing "\" removed (a lone "\" stays), then
// full Unicode lower-casing.
std::string reading_path_key(std::string_view path);

// Proleptic Gregorian date of a day number since 1970-01-01, as YYYY-MM-DD.
std::string format_day_key(std::int64_t day);

}  // namespace kl
