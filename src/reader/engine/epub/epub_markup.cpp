/*
 * Picks tags, attributes and text out of markup by pattern matching and scanning instead of
 * building a tree. A caller can take start tags with find_start_tags, read their attributes with
 * tag_attr, and pass a value on to has_token or resolve_href. The scanning loops work on UTF-8 and
 * step over a malformed byte singly. Apart from compiled patterns, nothing is kept between calls.
 */
#include "reader/engine/epub/epub_markup.hpp"

#include <re2/re2.h>

#include "base/ascii.hpp"
#include "base/percent.hpp"
#include "base/utf8.hpp"
#include "reader/core/paths.hpp"
#include "text/html_util.hpp"
#include "text/regex_cache.hpp"

namespace kl {
namespace {

// The length of the Unicode white-space character at s[i], or 0 when there is none.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  const std::size_t len = utf8_sequence(s, i);
  if (len == 0) return 0;
  return trim_utf8_white_space(s.substr(i, len)).empty() ? len : 0;
}

}  // namespace

std::vector<std::string> find_start_tags(std::string_view markup, std::string_view element) {
  // The word boundary keeps "item" from matching an itemref tag, and the optional prefix lets
  // opf:item match.
  const auto re = cached_regex("(?is)(<(?:[\\w.-]+:)?" + RE2::QuoteMeta(element) + "\\b[^>]*>)");
  std::vector<std::string> out;
  if (!re) return out;
  re2::StringPiece input(markup.data(), markup.size());
  re2::StringPiece tag;
  while (RE2::FindAndConsume(&input, *re, &tag)) out.emplace_back(tag.data(), tag.size());
  return out;
}

std::optional<std::string> tag_attr(std::string_view tag, std::string_view name) {
  const auto re =
      cached_regex("(?is)\\b" + RE2::QuoteMeta(name) + "\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)')");
  if (!re) return std::nullopt;
  re2::StringPiece dq, sq;
  if (!RE2::PartialMatch(re2::StringPiece(tag.data(), tag.size()), *re, &dq, &sq))
    return std::nullopt;
  // An unmatched group leaves a null piece; an empty value is a value.
  if (dq.data() != nullptr) return std::string(dq.data(), dq.size());
  return std::string(sq.data(), sq.size());
}

bool has_token(std::string_view list, std::string_view word) {
  const std::string want = ascii_lower(word);
  std::size_t i = 0;
  while (i < list.size()) {
    if (std::size_t ws = white_space_at(list, i)) {
      i += ws;
      continue;
    }
    std::size_t j = i;
    while (j < list.size() && white_space_at(list, j) == 0) {
      const std::size_t len = utf8_sequence(list, j);
      // Moving on by at least one byte keeps the loop finite on malformed UTF-8.
      j += len == 0 ? 1 : len;
    }
    if (ascii_lower(list.substr(i, j - i)) == want) return true;
    i = j;
  }
  return false;
}

std::optional<std::string> resolve_href(std::string_view folder, std::string_view link) {
  // Cutting comes before percent-decoding, so "a%23b.xhtml#p2" loses only "#p2" and its name
  // becomes "a#b.xhtml"; a link that is only a fragment gives no value.
  link = link.substr(0, link.find('#'));
  link = link.substr(0, link.find('?'));
  if (link.empty()) return std::nullopt;
  return join_zip_path(folder, percent_decode_lossy(link));
}

std::string strip_tags(std::string_view text) {
  static const RE2 kTag("(?is)<[^>]*>");
  std::string out(text);
  RE2::GlobalReplace(&out, kTag, "");
  // Decoding comes last, so that an escaped less-than sign in the text is not taken for the start
  // of a tag.
  return decode_entities(out);
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  bool gap = false;
  while (i < text.size()) {
    if (std::size_t ws = white_space_at(text, i)) {
      gap = true;
      i += ws;
      continue;
    }
    // A gap is written only once another character follows, so both ends stay trimmed: "  a   b "
    // becomes "a b".
    if (gap && !out.empty()) out.push_back(' ');
    gap = false;
    const std::size_t len = utf8_sequence(text, i);
    const std::size_t n = len == 0 ? 1 : len;
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

std::string trimmed(std::string_view text) {
  return std::string(trim_utf8_white_space(text));
}

}  // namespace kl
