// The text search over the chapters of a book: each chapter's markup is reduced to text
// segments (scripts, styles, embedded frames and the head removed, tags cut, character
// references decoded) and each segment is searched for the query as a literal, ignoring case
// by Unicode simple case folding unless asked otherwise. Linear time (RE2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/core/epub_package.hpp"
#include "reader/core/records.hpp"

namespace kl {

// The stderr line of a query the pattern engine refuses (too long for its memory bound).
inline constexpr std::string_view kEpubQueryTooLong = "[epub] 搜索词无法编译为正则（过长？）：";

// The text segments of one chapter's bytes, in order; no segment is empty or white space only.
std::vector<std::string> chapter_text_segments(std::string_view bytes);

// Searches the chapters of `pkg` read from `source`. Chapters that cannot be read (missing,
// encrypted, inflating past the part cap) are skipped, and chapter numbers still advance.
// `cancel` is read before each chapter; at most `max_hits` hits are kept (truncated when a
// further one is found). `after_chapter`, when given, is told each chapter number once that
// chapter is done (progress).
SearchResult search_epub_chapters(const EpubPackage& pkg, const DocSource& source,
                                  std::string_view query, std::size_t max_hits,
                                  SearchOptions options, const CancelFlag& cancel,
                                  const std::function<void(std::uint32_t)>& after_chapter = {});

}  // namespace kl
