#include "reader/engine/epub/epub_toc.hpp"

#include <re2/re2.h>

#include "base/ascii.hpp"
#include "reader/engine/epub/epub_markup.hpp"

namespace kl {
namespace {

using re2::StringPiece;

// Matches of `re` within [from, to) of `text`. `to` is always the start of a tag ("<a" or
// "<content"), so no opening or closing list tag can straddle it and the search can stop
// there: scanning to the end of the text for every link would make long contents quadratic.
std::int64_t count_matches(const RE2& re, StringPiece text, std::size_t from, std::size_t to) {
  std::int64_t n = 0;
  StringPiece m;
  while (from < to && re.Match(text, from, to, RE2::UNANCHORED, &m, 1)) {
    const auto at = static_cast<std::size_t>(m.data() - text.data());
    ++n;
    from = at + std::max<std::size_t>(m.size(), 1);
  }
  return n;
}

// Running difference of opening and closing matches before successive positions.
class Depth {
 public:
  Depth(const RE2& open, const RE2& close, StringPiece text)
      : open_(open), close_(close), text_(text) {}

  std::uint32_t level_before(std::size_t at) {
    if (at > pos_) {
      depth_ += count_matches(open_, text_, pos_, at) - count_matches(close_, text_, pos_, at);
      pos_ = at;
    }
    return depth_ - 1 < 0 ? 0 : static_cast<std::uint32_t>(depth_ - 1);
  }

 private:
  const RE2& open_;
  const RE2& close_;
  StringPiece text_;
  std::size_t pos_ = 0;
  std::int64_t depth_ = 0;
};

}  // namespace

std::vector<RawTocEntry> parse_nav_toc(std::string_view text, std::string_view folder) {
  static const RE2 kNav("(?is)(<nav\\b[^>]*>)(.*?)</nav\\s*>");
  static const RE2 kAnchor("(?is)(<a\\b([^>]*)>(.*?)</a\\s*>)");
  static const RE2 kOlOpen("(?is)<ol\\b");
  static const RE2 kOlClose("(?is)</ol\\s*>");

  std::optional<StringPiece> body;
  {
    StringPiece input(text.data(), text.size());
    StringPiece tag, inner;
    while (RE2::FindAndConsume(&input, kNav, &tag, &inner)) {
      if (!body) body = inner;
      auto type = tag_attr(std::string_view(tag.data(), tag.size()), "type");
      if (type && ascii_lower(*type).find("toc") != std::string::npos) {
        body = inner;
        break;
      }
    }
  }
  std::vector<RawTocEntry> out;
  if (!body) return out;

  Depth depth(kOlOpen, kOlClose, *body);
  StringPiece input = *body;
  StringPiece whole, attrs, label;
  while (RE2::FindAndConsume(&input, kAnchor, &whole, &attrs, &label)) {
    auto href = tag_attr(std::string_view(whole.data(), whole.size()), "href");
    if (!href) continue;
    auto path = resolve_href(folder, *href);
    if (!path) continue;
    std::string title =
        trimmed(strip_tags(collapse_white_space(std::string_view(label.data(), label.size()))));
    if (title.empty()) continue;
    const std::uint32_t level = depth.level_before(whole.data() - body->data());
    out.push_back(RawTocEntry{std::move(*path), std::move(title), level});
  }
  return out;
}

std::vector<RawTocEntry> parse_ncx_toc(std::string_view text, std::string_view folder) {
  static const RE2 kContent("(?is)(<content\\b[^>]*>)");
  static const RE2 kText("(?is)(<text\\b[^>]*>(.*?)</text\\s*>)");
  static const RE2 kPointOpen("(?is)<navPoint\\b[^>]*>");
  static const RE2 kPointClose("(?is)</navPoint\\s*>");

  const StringPiece all(text.data(), text.size());
  Depth depth(kPointOpen, kPointClose, all);
  std::vector<RawTocEntry> out;

  // Labels are taken in order as the content tags advance: the last one that ends before a
  // content tag is its label.
  StringPiece labels = all;
  StringPiece next_whole, next_label;
  bool have_next = RE2::FindAndConsume(&labels, kText, &next_whole, &next_label);
  std::optional<StringPiece> label;

  StringPiece input = all;
  StringPiece tag;
  while (RE2::FindAndConsume(&input, kContent, &tag)) {
    const auto at = static_cast<std::size_t>(tag.data() - all.data());
    while (have_next &&
           static_cast<std::size_t>(next_whole.data() + next_whole.size() - all.data()) <= at) {
      label = next_label;
      have_next = RE2::FindAndConsume(&labels, kText, &next_whole, &next_label);
    }
    auto src = tag_attr(std::string_view(tag.data(), tag.size()), "src");
    if (!src) continue;
    auto path = resolve_href(folder, *src);
    if (!path || !label) continue;
    std::string title = trimmed(strip_tags(std::string_view(label->data(), label->size())));
    if (title.empty()) continue;
    out.push_back(RawTocEntry{std::move(*path), std::move(title), depth.level_before(at)});
  }
  return out;
}

SpineToc map_toc_to_spine(const std::vector<RawTocEntry>& raw,
                          const std::vector<std::string>& spine) {
  std::unordered_map<std::string_view, std::uint32_t> position;
  for (std::size_t i = 0; i < spine.size(); ++i) position.emplace(spine[i], std::uint32_t(i));
  SpineToc out;
  for (const auto& e : raw) {
    auto it = position.find(e.path);
    if (it == position.end()) continue;
    out.toc.push_back(TocEntry{e.title, it->second + 1, e.level, std::nullopt});
    out.titles.emplace(e.path, e.title);
  }
  return out;
}

}  // namespace kl
