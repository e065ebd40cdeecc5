/*
 * Merges the font names of two sources into one sorted list, tolerating the failure of either.
 * Both pass through the same cleaning step into a shared set of lower-case keys, and the outcome
 * depends on whether any name survived: a list with notes, or one error text. compare_font_names
 * offers the same order to callers that hold plain names.
 */
#include "services/system_fonts.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/utf8.hpp"
#include "text/text_case.hpp"

namespace kl {

bool compare_font_names(std::string_view a, std::string_view b) {
  const std::string la = unicode_lower(a), lb = unicode_lower(b);
  if (la != lb) return la < lb;
  return a < b;
}

std::expected<std::vector<std::string>, std::string> merge_font_sources(
    const FontSourceResult& primary, const FontSourceResult& secondary,
    std::vector<std::string>& notes) {
  std::vector<std::pair<std::string, std::string>> kept;  // (lower-case key, name)
  std::unordered_set<std::string> keys;
  // A failed source adds nothing here; its error is reported further down.
  auto take = [&](const FontSourceResult& source) {
    if (!source) return;
    for (const std::string& raw : *source) {
      std::string_view name = trim_utf8_white_space(raw);
      // Trimmed again because blanks may follow the mark: "@ Foo" becomes "Foo". A lone "@"
      // becomes empty and is dropped.
      if (name.starts_with('@')) name = trim_utf8_white_space(name.substr(1));
      if (name.empty()) continue;
      std::string key = unicode_lower(name);
      if (!keys.insert(key).second) continue;
      kept.emplace_back(std::move(key), std::string(name));
    }
  };
  // The primary source goes first, so its spelling wins: "Arial" there keeps out "ARIAL" from the
  // secondary.
  take(primary);
  take(secondary);
  if (!kept.empty()) {
    // Sorts by the stored keys, which saves lowering the names again for each comparison.
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      return a.second < b.second;
    });
    if (!primary)
      notes.push_back(fmt::format("枚举系统字体：GDI 这一路失败（{}），已改用注册表那一路的结果",
                                  primary.error()));
    if (!secondary)
      notes.push_back(fmt::format("枚举系统字体：注册表这一路失败（{}），已改用 GDI 这一路的结果",
                                  secondary.error()));
    std::vector<std::string> names;
    names.reserve(kept.size());
    for (auto& k : kept) names.push_back(std::move(k.second));
    return names;
  }
  // No name survived, and `notes` is left untouched on this path.
  std::vector<std::string> parts;
  if (!primary)
    parts.push_back(fmt::format("GDI 枚举失败：{}", primary.error()));
  else if (primary->empty())
    parts.emplace_back("GDI 没有枚举到任何字体");
  // The last branch is reached with no parts only when both sources gave entries but each was
  // blank or a lone "@".
  if (!secondary)
    parts.push_back(fmt::format("注册表枚举失败：{}", secondary.error()));
  else if (secondary->empty())
    parts.emplace_back("注册表没有枚举到任何字体");
  else if (parts.empty())
    parts.emplace_back("GDI 和注册表都没有枚举到任何字体");
  return std::unexpected(fmt::format("枚举系统字体失败：{}", fmt::join(parts, "；")));
}

}  // namespace kl
