#include "reader/engine/epub/epub_search.hpp"

#include <cstdio>
#include <optional>

#include <re2/re2.h>

#include "base/utf8.hpp"
#include "reader/container/zip_container.hpp"
#include "text/html_util.hpp"

namespace kl {
namespace {

constexpr std::size_t kContext = 30;  // characters of context on each side of a hit

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += is_continuation(c) ? 0 : 1;
  return n;
}

// The byte offset `chars` characters before `at` (stopping at 0).
std::size_t back_chars(std::string_view s, std::size_t at, std::size_t chars) {
  while (at > 0 && chars > 0) {
    --at;
    while (at > 0 && is_continuation(s[at])) --at;
    --chars;
  }
  return at;
}

// The byte offset `chars` characters after `at` (stopping at the end).
std::size_t forward_chars(std::string_view s, std::size_t at, std::size_t chars) {
  while (at < s.size() && chars > 0) {
    ++at;
    while (at < s.size() && is_continuation(s[at])) ++at;
    --chars;
  }
  return at;
}

// Searches one segment; false when the hit limit stopped the search.
bool search_segment(const RE2& re, std::string_view seg, std::uint32_t chapter,
                    std::uint64_t& ordinal, std::size_t max_hits, SearchResult& out) {
  const re2::StringPiece text(seg.data(), seg.size());
  std::size_t pos = 0;
  std::size_t chars_before = 0;  // characters of seg[0, counted_to)
  std::size_t counted_to = 0;
  std::optional<std::size_t> total_chars;
  re2::StringPiece m;
  while (pos <= seg.size() && re.Match(text, pos, seg.size(), RE2::UNANCHORED, &m, 1)) {
    if (out.hits.size() >= max_hits) {
      out.truncated = true;
      return false;
    }
    const std::size_t start = static_cast<std::size_t>(m.data() - seg.data());
    const std::size_t end = start + m.size();
    chars_before += count_chars(seg.substr(counted_to, start - counted_to));
    counted_to = start;
    const std::size_t n = chars_before;
    const std::size_t match_chars = count_chars(seg.substr(start, end - start));
    if (!total_chars) total_chars = count_chars(seg);
    const std::size_t c = *total_chars;

    const std::size_t from = back_chars(seg, start, kContext);
    const std::size_t to = forward_chars(seg, end, kContext);
    std::string snippet(seg.substr(from, to - from));
    for (char& ch : snippet)
      if (ch == '\n') ch = ' ';
    std::string hit_text;
    if (n > kContext) hit_text = "…";
    hit_text += snippet;
    if (n + match_chars + kContext < c) hit_text += "…";
    out.hits.push_back(SearchHit{chapter, {}, std::move(hit_text), ordinal++});
    pos = end > start ? end : end + 1;
  }
  return true;
}

}  // namespace

namespace {

// The chapter's text with scripts, styles, embedded frames and objects, then the head, removed.
std::string chapter_markup(std::string_view bytes) {
  static const std::vector<std::string> kHidden = {"script", "style",  "iframe",
                                                   "frame",  "object", "embed"};
  static const std::vector<std::string> kHead = {"head"};
  std::string text = decode_html_bytes(bytes);
  if (std::string_view(text).starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return strip_elements(strip_elements(text, kHidden), kHead);
}

// Calls fn with each piece of text between tags (the matches of "<[^>]+>": a "<", at least one
// character that is not ">", then ">"), pieces of zero length included; stops when fn answers
// false. Written out rather than matched with a pattern because it runs over every chapter of
// a search and a scan for "<" and ">" gives exactly the pattern's leftmost matches.
template <typename Fn>
void for_each_text_piece(std::string_view text, Fn&& fn) {
  std::size_t pos = 0;
  std::size_t lt = text.find('<');
  while (lt != std::string_view::npos) {
    if (lt + 1 < text.size() && text[lt + 1] != '>') {
      const std::size_t gt = text.find('>', lt + 1);
      if (gt == std::string_view::npos) break;  // no later "<" can close either
      if (!fn(text.substr(pos, lt - pos))) return;
      pos = gt + 1;
      lt = text.find('<', pos);
    } else {
      lt = text.find('<', lt + 1);
    }
  }
  fn(text.substr(pos));
}

}  // namespace

std::vector<std::string> chapter_text_segments(std::string_view bytes) {
  std::vector<std::string> segments;
  for_each_text_piece(chapter_markup(bytes), [&](std::string_view piece) {
    push_text_segment(segments, piece);
    return true;
  });
  return segments;
}

SearchResult search_epub_chapters(const EpubPackage& pkg, const DocSource& source,
                                  std::string_view query, std::size_t max_hits,
                                  SearchOptions options, const CancelFlag& cancel,
                                  const std::function<void(std::uint32_t)>& after_chapter) {
  SearchResult out;
  const std::string_view needle = trim_utf8_white_space(query);
  if (needle.empty()) return out;

  RE2::Options opts;
  opts.set_literal(true);  // the query matches as written, metacharacters included
  opts.set_case_sensitive(options.case_sensitive);
  opts.set_log_errors(false);
  const RE2 re(re2::StringPiece(needle.data(), needle.size()), opts);
  if (!re.ok()) {
    std::fprintf(stderr, "%.*s%s\n", int(kEpubQueryTooLong.size()), kEpubQueryTooLong.data(),
                 re.error().c_str());
    return out;
  }

  auto zip = open_zip_container_archive(source);  // once for the whole book
  std::uint32_t chapter = 0;
  for (const auto& path : pkg.spine) {
    ++chapter;
    if (cancel && cancel->load()) {
      out.cancelled = true;
      break;
    }
    ReaderResult<Bytes> bytes = zip ? read_zip_container_entry(*zip, path)
                                    : ReaderResult<Bytes>(std::unexpected(zip.error()));
    if (!bytes) {
      if (after_chapter) after_chapter(chapter);
      continue;
    }
    const std::string text = chapter_markup(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    std::uint64_t ordinal = 0;
    bool go_on = true;
    // Each piece is searched as push_text_segment would keep it: references decoded, skipped
    // when empty or blank.
    for_each_text_piece(text, [&](std::string_view piece) {
      if (piece.empty()) return true;
      if (piece.find('&') == std::string_view::npos) {
        if (trim_utf8_white_space(piece).empty()) return true;
        return go_on = search_segment(re, piece, chapter, ordinal, max_hits, out);
      }
      const std::string decoded = decode_entities(piece);
      if (trim_utf8_white_space(decoded).empty()) return true;
      return go_on = search_segment(re, decoded, chapter, ordinal, max_hits, out);
    });
    if (!go_on) break;
    if (after_chapter) after_chapter(chapter);
  }
  out.total = out.hits.size();
  return out;
}

}  // namespace kl
