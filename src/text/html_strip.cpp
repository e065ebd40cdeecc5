// Removal of whole elements from markup, by regular expression (kept apart from the decoders
// in html_util.cpp, which need no regex engine).
#include <re2/re2.h>

#include "base/ascii.hpp"
#include "text/html_util.hpp"
#include "text/regex_cache.hpp"

namespace kl {

std::string strip_elements(std::string_view text, const std::vector<std::string>& tags) {
  std::string out(text);
  // A tag whose name appears nowhere in the text (ASCII case ignored) cannot match, and removing
  // an element never joins two pieces into a name, so its pattern is skipped. The only other
  // characters that fold to ASCII letters are U+017F and U+212A; with either present, every
  // pattern runs.
  const bool folds = text.find("\xC5\xBF") != std::string_view::npos ||
                     text.find("\xE2\x84\xAA") != std::string_view::npos;
  const std::string lower = folds ? std::string() : ascii_lower(text);
  for (const auto& tag : tags) {
    if (!folds && lower.find(ascii_lower(tag)) == std::string::npos) continue;
    const std::string quoted = RE2::QuoteMeta(tag);
    const auto re = cached_regex("(?is)<(?:[\\w.-]+:)?" + quoted + "\\b[^>]*>.*?</(?:[\\w.-]+:)?" +
                                 quoted + "\\s*>");
    if (!re) continue;
    RE2::GlobalReplace(&out, *re, " ");
  }
  return out;
}

}  // namespace kl
