#include "text/search_chunk.hpp"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <cstring>
#include <utility>
#include <vector>

#include "base/utf8.hpp"

namespace kl {

namespace {

// The non-ASCII characters whose lower case (as fold_lower makes it) holds an ASCII byte, with
// that byte: İ gives "i" + U+0307, the Kelvin sign gives "k". Found once from the tables.
const std::vector<std::pair<char32_t, char>>& ascii_lowering_characters() {
  static const std::vector<std::pair<char32_t, char>> table = [] {
    std::vector<std::pair<char32_t, char>> t;
    for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
      if (c == 0x3A3) continue;  // Σ lowers to σ or ς
      const UChar32 l = c == 0x130 ? U'i' : u_tolower(c);
      if (l < 0x80) t.emplace_back(static_cast<char32_t>(c), static_cast<char>(l));
    }
    return t;
  }();
  return table;
}

bool has_line_break(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

// Whether the expression means the same over a run of lines in multi-line mode as over each
// line alone: no text-edge anchors (\A, \z), no single byte (\C) that may split a character, and
// no flag group switching multi-line mode off. Decided on the text, erring towards no.
bool same_per_line(std::string_view p) {
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\' && i + 1 < p.size()) {
      const char e = p[i + 1];
      if (e == 'A' || e == 'z' || e == 'C') return false;
      ++i;
      continue;
    }
    if (p[i] == '(' && i + 1 < p.size() && p[i + 1] == '?') {
      bool off = false;
      for (std::size_t j = i + 2; j < p.size() && p[j] != ':' && p[j] != ')'; ++j) {
        if (p[j] == '-') off = true;
        if (off && p[j] == 'm') return false;
      }
    }
  }
  return true;
}

}  // namespace

std::optional<ChunkScanner> ChunkScanner::make(const SearchMatcher& matcher) {
  ChunkScanner s;
  switch (matcher.form()) {
    case SearchForm::ExactLiteral:
      if (matcher.literal().empty() || has_line_break(matcher.literal())) return std::nullopt;
      s.needle_ = matcher.literal();
      return s;
    case SearchForm::FoldedLiteral: {
      const std::string& n = matcher.literal();
      if (n.empty() || has_line_break(n)) return std::nullopt;
      for (unsigned char c : n)
        if (c >= 0x80) return std::nullopt;
      s.needle_ = n;
      s.folded_ = true;
      for (const auto& [c, lower] : ascii_lowering_characters()) {
        if (n.find(lower) == std::string::npos) continue;
        std::string bytes;
        append_utf8(bytes, c);
        s.special_.push_back(std::move(bytes));
      }
      return s;
    }
    case SearchForm::Regex: {
      const re2::RE2* re = matcher.regex();
      if (!re || !same_per_line(re->pattern())) return std::nullopt;
      auto multi = std::make_shared<const re2::RE2>("(?m)" + re->pattern(), re->options());
      if (!multi->ok()) return std::nullopt;
      s.regex_ = std::move(multi);
      return s;
    }
  }
  return std::nullopt;
}

bool ChunkScanner::begin(std::string_view chunk) {
  if (regex_) {
    // Per line the end of a line comes before its carriage return; over the chunk it would not.
    return std::memchr(chunk.data(), '\r', chunk.size()) == nullptr;
  }
  if (folded_) {
    for (const std::string& seq : special_)
      if (memmem(chunk.data(), chunk.size(), seq.data(), seq.size()) != nullptr) return false;
    lowered_.resize(chunk.size());
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      const char c = chunk[i];
      lowered_[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }
  }
  return true;
}

std::optional<ChunkMatch> ChunkScanner::find(std::string_view chunk, std::size_t pos) const {
  if (pos > chunk.size()) return std::nullopt;
  if (regex_) {
    re2::StringPiece m;
    if (!regex_->Match(re2::StringPiece(chunk.data(), chunk.size()), pos, chunk.size(),
                       re2::RE2::UNANCHORED, &m, 1))
      return std::nullopt;
    const auto start = static_cast<std::size_t>(m.data() - chunk.data());
    return ChunkMatch{start, start + m.size()};
  }
  const std::string_view hay = folded_ ? std::string_view(lowered_) : chunk;
  const void* hit = memmem(hay.data() + pos, hay.size() - pos, needle_.data(), needle_.size());
  if (hit == nullptr) return std::nullopt;
  const auto start = static_cast<std::size_t>(static_cast<const char*>(hit) - hay.data());
  return ChunkMatch{start, start + needle_.size()};
}

}  // namespace kl
