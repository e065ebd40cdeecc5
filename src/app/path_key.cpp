/*
 * Turns a path into comparable text from its bytes alone: the file system is not asked, so links
 * and ".." parts stay unresolved. Both forms trim first and drop the final separator last, when
 * collapsing has left at most one. A blank path gives an empty key.
 */
#include "app/path_key.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "models/unicode_text.hpp"

namespace kl {

std::string normalize_path_key(std::string_view path) {
  std::string_view t = trim_unicode_ws(path);
  std::string out;
  out.reserve(t.size());
  for (char c : t) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string normalize_path_key_windows(std::string_view path) {
  std::string_view t = trim_unicode_ws(path);
  if (t.empty()) return {};
  std::string_view work = t;
  if (t.size() >= 4 && t.substr(0, 4) == "\\\\?\\") {
    std::string_view rest = t.substr(4);
    auto ascii_upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    bool unc = rest.size() >= 4 && ascii_upper(rest[0]) == 'U' && ascii_upper(rest[1]) == 'N' &&
               ascii_upper(rest[2]) == 'C' && rest[3] == '\\';
    work = rest;
    if (unc) {
      // `work` is a view read after this block ends, so the joined text needs storage that
      // outlives the block.
      static thread_local std::string joined;
      joined = "\\\\";
      joined += rest.substr(4);
      work = joined;
    }
  }
  std::string rebuilt;
  rebuilt.reserve(work.size());
  bool in_sep = false;
  for (char c : work) {
    if (c == '/' || c == '\\') {
      // The leading pair of a network path collapses too: "\\?\UNC\srv\a" and "\\srv\a" both end
      // as "\srv\a".
      if (!in_sep) rebuilt += '\\';
      in_sep = true;
    } else {
      rebuilt += c;
      in_sep = false;
    }
  }
  // "C:\" has 3 bytes and stays whole; "C:\a\" has 5 and becomes "C:\a".
  if (rebuilt.size() > 3 && rebuilt.back() == '\\') rebuilt.pop_back();
  std::string lowered;
  icu::UnicodeString::fromUTF8(rebuilt).toLower(icu::Locale::getRoot()).toUTF8String(lowered);
  return lowered;
}

}  // namespace kl
