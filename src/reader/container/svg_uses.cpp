#include "reader/container/svg_uses.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "reader/container/xml_prolog.hpp"
#include "reader/container/xml_tokenizer.hpp"

namespace kl {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// Appends code point `cp` as UTF-8 (surrogates and values past U+10FFFF too, in the same
// generic form: the scan only needs equal names to stay equal).
void append_unit(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | ((cp >> 18) & 0x07)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The input in UTF-8 when it is UTF-16 or UTF-32 (detected as the prolog scanner detects it),
// else none: ASCII-compatible input is read as it is.
std::optional<std::string> widened_to_utf8(std::string_view b) {
  auto byte = [&](std::size_t i) {
    return i < b.size() ? static_cast<unsigned char>(b[i]) : 0x100u;
  };
  std::size_t width = 0, skip = 0;
  bool big = false;
  if (byte(0) == 0x00 && byte(1) == 0x00 && byte(2) == 0xFE && byte(3) == 0xFF) {
    width = 4, big = true, skip = 4;
  } else if (byte(0) == 0xFF && byte(1) == 0xFE && byte(2) == 0x00 && byte(3) == 0x00) {
    width = 4, skip = 4;
  } else if (byte(0) == 0xFE && byte(1) == 0xFF) {
    width = 2, big = true, skip = 2;
  } else if (byte(0) == 0xFF && byte(1) == 0xFE) {
    width = 2, skip = 2;
  } else if (byte(0) == 0 && byte(1) == 0 && byte(2) == 0 && byte(3) == '<') {
    width = 4, big = true;
  } else if (byte(0) == '<' && byte(1) == 0 && byte(2) == 0 && byte(3) == 0) {
    width = 4;
  } else if (byte(0) == 0 && byte(1) == '<') {
    width = 2, big = true;
  } else if (byte(0) == '<' && byte(1) == 0) {
    width = 2;
  } else {
    return std::nullopt;
  }
  std::string out;
  out.reserve((b.size() - skip) / width + 16);
  for (std::size_t i = skip; i + width <= b.size(); i += width) {
    std::uint32_t cp = 0;
    for (std::size_t k = 0; k < width; ++k) {
      const auto v = static_cast<unsigned char>(b[i + (big ? k : width - 1 - k)]);
      cp = (cp << 8) | v;
    }
    append_unit(out, cp);
  }
  return out;
}

std::string_view local_name(std::string_view qname) {
  const auto colon = qname.rfind(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

std::string decoded(std::string_view raw) {
  auto d = xml_unescape(raw);
  return d ? std::move(*d) : std::string(raw);
}

std::string_view trimmed(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

// Base64 as a browser reads a data URL: blanks and padding skipped, other characters ending it.
std::string base64_decoded(std::string_view s) {
  std::string out;
  out.reserve(s.size() / 4 * 3 + 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '=') continue;
    const int v = base64_value(c);
    if (v < 0) break;
    acc = (acc << 6) | std::uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

bool ascii_iprefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The picture a "data:image/svg+xml" URL carries, none for any other value.
std::optional<std::string> svg_data_url_payload(std::string_view value) {
  const std::string_view v = trimmed(value);
  if (!ascii_iprefix(v, "data:")) return std::nullopt;
  const auto comma = v.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view header = v.substr(5, comma - 5);
  if (!svg_mime(header)) return std::nullopt;
  bool base64 = false;
  for (std::size_t at = header.find(';'); at != std::string_view::npos;
       at = header.find(';', at + 1)) {
    std::string_view param = trimmed(header.substr(at + 1, header.find(';', at + 1) - at - 1));
    if (param.size() == 6 && ascii_iprefix(param, "base64")) base64 = true;
  }
  const std::string_view body = v.substr(comma + 1);
  return base64 ? base64_decoded(percent_decoded(body)) : percent_decoded(body);
}

// Pictures inside pictures ("data:" SVG in an `<image>`) are followed this deep at most.
constexpr int kMaxNesting = 4;

struct Element {
  std::uint32_t parent = kNone;
  std::uint32_t first_child = kNone;
  std::uint32_t next_sibling = kNone;
  std::uint32_t last_child = kNone;
  std::uint32_t first_ref = kNone;  // index into the reference names, for a `<use>`
  std::uint32_t ref_count = 0;
  std::uint64_t drawn_inside = 0;  // elements of an embedded "data:" SVG it draws
};

class Scan {
 public:
  Scan(SvgUseLimits limits, int nesting) : limits_(limits), nesting_(nesting) {}

  SvgUseCheck run(std::string_view text) {
    SvgUseCheck out;
    if (!read(text)) {
      out.verdict = inner_verdict_;
      out.elements = elements_.size() + 1;
      return out;
    }
    out.elements = elements_.size();
    return expand(out);
  }

 private:
  // Reads elements until the end or the first fault; false when there are too many, or when an
  // embedded picture is refused (inner_verdict_ says why).
  bool read(std::string_view text) {
    XmlTokenizer tok(text);
    std::vector<std::uint32_t> open;
    for (;;) {
      auto ev = tok.next();
      if (!ev || ev->kind == XmlEventKind::Eof) return true;
      if (ev->kind == XmlEventKind::End) {
        if (!open.empty()) open.pop_back();
        continue;
      }
      if (ev->kind != XmlEventKind::Start && ev->kind != XmlEventKind::Empty) continue;
      if (elements_.size() >= limits_.max_elements) {
        inner_verdict_ = SvgUseVerdict::TooManyElements;
        return false;
      }
      const auto index = static_cast<std::uint32_t>(elements_.size());
      Element el;
      el.parent = open.empty() ? kNone : open.back();
      elements_.push_back(el);
      if (el.parent != kNone) {
        Element& p = elements_[el.parent];
        if (p.last_child == kNone)
          p.first_child = index;
        else
          elements_[p.last_child].next_sibling = index;
        p.last_child = index;
      }
      const bool use = local_name(ev->name()) == "use";
      XmlAttributeCursor cur(ev->content);
      XmlAttribute a;
      while (cur.next(a)) {
        const std::string_view local = local_name(a.name);
        if (local == "id" && (a.name == "id" || a.name == "xml:id")) {
          // The first element of a name is the one a reference finds.
          ids_.try_emplace(decoded(a.value), index);
        } else if (local == "href") {
          const std::string value = decoded(a.value);
          if (use) add_reference(index, value);
          if (!embedded(index, value)) return false;
        }
      }
      if (ev->kind == XmlEventKind::Start) open.push_back(index);
    }
  }

  // An embedded "data:" SVG (an `<image>`, a filter's picture, a `<use>` of another document) is
  // drawn with the element that names it: it is judged by the same rules, and what it draws counts
  // here. False when it is refused.
  bool embedded(std::uint32_t index, const std::string& value) {
    auto inner = svg_data_url_payload(value);
    if (!inner) return true;
    if (nesting_ >= kMaxNesting) {
      inner_verdict_ = SvgUseVerdict::OverBudget;
      return false;
    }
    if (scan_xml_prolog(*inner) != XmlProlog::Plain) {
      inner_verdict_ = SvgUseVerdict::Declarations;
      return false;
    }
    const SvgUseCheck c = Scan(limits_, nesting_ + 1).run(widened_to_utf8(*inner).value_or(*inner));
    if (c.verdict != SvgUseVerdict::Bounded) {
      inner_verdict_ = c.verdict;
      return false;
    }
    elements_[index].drawn_inside += c.elements + c.copies;
    return true;
  }

  // A reference "#name" of a `<use>`; the name is looked up as written and percent-decoded
  // (whichever the view follows, the dearer one is counted).
  void add_reference(std::uint32_t index, const std::string& value) {
    const std::string_view v = trimmed(value);
    if (v.empty() || v.front() != '#') return;  // another document: not fetched for a picture
    Element& el = elements_[index];
    if (el.first_ref == kNone) el.first_ref = static_cast<std::uint32_t>(ref_names_.size());
    ref_names_.emplace_back(v.substr(1));
    ++el.ref_count;
    if (v.find('%') != std::string_view::npos) {
      ref_names_.push_back(percent_decoded(v.substr(1)));
      ++el.ref_count;
    }
  }

  // Each element's drawn cost (itself, its children, and for a `<use>` the dearest of its
  // targets), memoised; computed depth-first with an explicit stack so that long reference
  // chains need no recursion. An element met again while still open is a cycle.
  SvgUseCheck expand(SvgUseCheck out) {
    const std::size_t n = elements_.size();
    const std::uint64_t cap = limits_.copy_budget + n + 1;  // past this the answer is known
    std::vector<std::uint32_t> targets(ref_names_.size(), kNone);
    for (std::size_t i = 0; i < ref_names_.size(); ++i)
      if (auto it = ids_.find(ref_names_[i]); it != ids_.end()) targets[i] = it->second;
    ref_names_.clear();
    ids_.clear();

    enum : std::uint8_t { kNew, kOpen, kDone };
    std::vector<std::uint8_t> state(n, kNew);
    std::vector<std::uint64_t> cost(n, 0);
    // A frame: the element, how far through its dependencies (children, then targets), the
    // dearest target so far, and whether its parent frame reached it as a target.
    struct Frame {
      std::uint32_t el;
      std::uint32_t next_child;
      std::uint32_t next_ref;
      std::uint64_t best_ref;
      bool via_ref;
    };
    std::vector<Frame> stack;
    std::uint64_t total = 0;
    auto add = [&](std::uint64_t a, std::uint64_t b) { return std::min(cap, a + b); };
    auto settle = [&](Frame& into, std::uint32_t from, bool via_ref) {
      if (via_ref)
        into.best_ref = std::max(into.best_ref, cost[from]);
      else
        cost[into.el] = add(cost[into.el], cost[from]);
    };
    auto open = [&](std::uint32_t el, bool via_ref) {
      state[el] = kOpen;
      cost[el] = add(1, elements_[el].drawn_inside);
      stack.push_back({el, elements_[el].first_child, 0, 0, via_ref});
    };
    for (std::uint32_t root = 0; root < n; ++root) {
      if (elements_[root].parent != kNone || state[root] != kNew) continue;
      open(root, false);
      while (!stack.empty()) {
        Frame& f = stack.back();
        const Element& el = elements_[f.el];
        std::uint32_t dep = kNone;
        bool via_ref = false;
        if (f.next_child != kNone) {
          dep = f.next_child;
          f.next_child = elements_[dep].next_sibling;
        } else if (f.next_ref < el.ref_count) {
          dep = targets[el.first_ref + f.next_ref++];
          via_ref = true;
          if (dep == kNone) continue;  // names no element: the `<use>` draws nothing more
        } else {
          const Frame done = f;
          cost[done.el] = add(cost[done.el], done.best_ref);
          state[done.el] = kDone;
          stack.pop_back();
          if (stack.empty())
            total = add(total, cost[done.el]);
          else
            settle(stack.back(), done.el, done.via_ref);
          continue;
        }
        if (state[dep] == kOpen) {
          out.verdict = SvgUseVerdict::Cycle;
          return out;
        }
        if (state[dep] == kDone)
          settle(f, dep, via_ref);
        else
          open(dep, via_ref);
      }
    }
    out.copies = total > n ? total - n : 0;
    if (out.copies > limits_.copy_budget) out.verdict = SvgUseVerdict::OverBudget;
    return out;
  }

  SvgUseLimits limits_;
  int nesting_;
  SvgUseVerdict inner_verdict_ = SvgUseVerdict::TooManyElements;
  std::vector<Element> elements_;
  std::unordered_map<std::string, std::uint32_t> ids_;
  std::vector<std::string> ref_names_;
};

}  // namespace

SvgUseCheck check_svg_uses(std::string_view bytes, SvgUseLimits limits) {
  if (auto wide = widened_to_utf8(bytes)) return Scan(limits, 0).run(*wide);
  return Scan(limits, 0).run(bytes);
}

std::optional<std::string> svg_use_refusal(std::string_view bytes, SvgUseLimits limits) {
  const SvgUseCheck c = check_svg_uses(bytes, limits);
  switch (c.verdict) {
    case SvgUseVerdict::Bounded:
      return std::nullopt;
    case SvgUseVerdict::Cycle:
      return std::string("SVG 图片的 use 引用构成循环，为防止界面卡死已拒绝显示");
    case SvgUseVerdict::OverBudget:
      return fmt::format("SVG 图片的 use 引用展开后超过 {} 个元素，为防止界面卡死已拒绝显示",
                         limits.copy_budget);
    case SvgUseVerdict::TooManyElements:
      return fmt::format("SVG 图片的元素超过 {} 个，为防止界面卡死已拒绝显示", limits.max_elements);
    case SvgUseVerdict::Declarations:
      return std::string(
          "SVG 图片内嵌图片的文档类型声明含内部子集（实体声明），为防止界面卡死已拒绝显示");
  }
  return std::nullopt;
}

std::string svg_too_large_refusal(std::uint64_t limit_bytes) {
  return fmt::format("SVG 图片大于 {} MB，无法先行检查 use 引用，为防止界面卡死已拒绝显示",
                     limit_bytes / (1024 * 1024));
}

bool svg_mime(std::string_view mime) {
  std::string_view m = mime.substr(0, mime.find(';'));
  while (!m.empty() && (m.back() == ' ' || m.back() == '\t')) m.remove_suffix(1);
  while (!m.empty() && (m.front() == ' ' || m.front() == '\t')) m.remove_prefix(1);
  static constexpr std::string_view kSvg = "image/svg+xml";
  if (m.size() != kSvg.size()) return false;
  for (std::size_t i = 0; i < m.size(); ++i) {
    char c = m[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kSvg[i]) return false;
  }
  return true;
}

}  // namespace kl
