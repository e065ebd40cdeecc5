// The matching below reproduces, by hand, two case-insensitive patterns:
//   tags:       <(?:[\w.-]+:)?Relationship\b[^>]*>
//   attribute:  \bNAME\s*=\s*(?:"([^"]*)"|'([^']*)')
// (hand-written so that the package layer needs no C++ regex library, which keeps it usable
// in the fuzzing build). Word characters are ASCII letters, digits, "_" and every byte of a
// multi-byte UTF-8 character.
#include "reader/container/rels.hpp"

#include <optional>

namespace kl {

namespace {

bool is_word(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c >= 0x80;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ci_at(std::string_view s, std::size_t at, std::string_view word) {
  if (at + word.size() > s.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lower(s[at + i]) != lower(word[i])) return false;
  return true;
}

// Where "Relationship" (with its \b) ends when it matches at `at`, else npos.
std::size_t match_word_at(std::string_view s, std::size_t at) {
  constexpr std::string_view kWord = "relationship";
  if (!equals_ci_at(s, at, kWord)) return std::string_view::npos;
  std::size_t end = at + kWord.size();
  if (end < s.size() && is_word(static_cast<unsigned char>(s[end]))) return std::string_view::npos;
  return end;
}

// The value of attribute `name` in one tag's text: the first match of the attribute pattern.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  for (std::size_t at = 0; at + name.size() <= tag.size(); ++at) {
    if (at > 0 && is_word(static_cast<unsigned char>(tag[at - 1]))) continue;
    if (!equals_ci_at(tag, at, name)) continue;
    std::size_t i = at + name.size();
    while (i < tag.size() && is_space(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && is_space(tag[i])) ++i;
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) continue;
    char quote = tag[i];
    auto close = tag.find(quote, i + 1);
    if (close == std::string_view::npos) continue;
    return std::string(tag.substr(i + 1, close - i - 1));
  }
  return std::nullopt;
}

}  // namespace

std::vector<Relationship> parse_rels(std::string_view text) {
  std::vector<Relationship> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto lt = text.find('<', pos);
    if (lt == std::string_view::npos) break;
    std::size_t name_at = lt + 1;
    // Optional prefix: a run of [\w.-] ending in ":".
    std::size_t run = name_at;
    while (run < text.size() &&
           (is_word(static_cast<unsigned char>(text[run])) || text[run] == '.' || text[run] == '-'))
      ++run;
    std::size_t word_end = std::string_view::npos;
    if (run > name_at && run < text.size() && text[run] == ':')
      word_end = match_word_at(text, run + 1);
    if (word_end == std::string_view::npos) word_end = match_word_at(text, name_at);
    if (word_end == std::string_view::npos) {
      pos = lt + 1;
      continue;
    }
    auto gt = text.find('>', word_end);
    if (gt == std::string_view::npos) break;
    std::string_view tag = text.substr(lt, gt - lt + 1);
    pos = gt + 1;
    auto id = attribute(tag, "Id");
    if (!id) continue;
    auto target = attribute(tag, "Target");
    if (!target) continue;
    Relationship r{std::move(*id), std::move(*target), attribute(tag, "Type").value_or(""),
                   attribute(tag, "TargetMode") == std::optional<std::string>("External")};
    out.push_back(std::move(r));
  }
  return out;
}

std::unordered_map<std::string, std::string> read_rels_map(std::string_view text) {
  std::unordered_map<std::string, std::string> map;
  for (auto& r : parse_rels(text))
    if (!r.external) map.insert_or_assign(std::move(r.id), std::move(r.target));
  return map;
}

}  // namespace kl
