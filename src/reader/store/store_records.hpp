// What the reading store keeps inside its columns and how rows become the shared records of
// models/reader_records.hpp: the JSON payloads of annotations and excerpts, the row mappers
// (columns read by position, in the order of the list statements), record numbers and time
// stamps, and the small routines shared by the reader commands.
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
#include "models/reader_records.hpp"

namespace kl {

// The JSON text of annotation.payload: the fields of an Annotation that have no column of
// their own. A column format, not the record's JSON form: "rects" and "anchor" are left out
// when absent where the record writes null, and its reader skips what it cannot use.
struct AnnotationPayload {
  std::string color;
  std::string quote;
  std::optional<std::string> note;
  std::optional<std::vector<Rect>> rects;
  std::optional<TextAnchor> anchor;
};

// The JSON text of excerpt.payload: the anchor, the one field of an Excerpt without a column.
struct ExcerptPayload {
  std::optional<TextAnchor> anchor;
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
std::expected<Bookmark, std::string> read_bookmark_row(sqlite3_stmt* row);
std::expected<Progress, std::string> read_progress_row(sqlite3_stmt* row);
std::expected<std::pair<std::string, std::int64_t>, std::string> read_daily_row(sqlite3_stmt* row);
// Step a prepared query to its end (or to the first failed step) and keep the rows that
// map: an annotation row whose payload is invalid is left out; an excerpt row whose payload
// is invalid keeps no anchor.
std::vector<Annotation> collect_annotation_rows(sqlite3_stmt* query);
std::vector<Excerpt> read_excerpt_rows(sqlite3_stmt* query);

// Wall-clock nanoseconds since 1970 plus a process-wide counter (counter alone before 1970),
// raised where needed so that every number is greater than the one issued before it.
std::uint64_t store_unique_stamp();

// "yellow", "green", "blue", "pink" or "purple" as given; anything else "yellow".
std::string normalize_color(std::string_view color);

// The comparison key of a path: "/" -> "\", trailing "\" removed (a lone "\" stays), then
// full Unicode lower-casing.
std::string reading_path_key(std::string_view path);

// Proleptic Gregorian date of a day number since 1970-01-01, as YYYY-MM-DD.
std::string format_day_key(std::int64_t day);

}  // namespace kl
