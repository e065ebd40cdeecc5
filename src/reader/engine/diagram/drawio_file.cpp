#include "reader/engine/diagram/drawio_file.hpp"

#include <fmt/format.h>

#include "base/percent.hpp"
#include "base/utf8.hpp"
#include "reader/container/zip_archive.hpp"
#include "reader/engine/diagram/drawio_page.hpp"
#include "reader/engine/diagram/inflate.hpp"
#include "reader/engine/diagram/svg_writer.hpp"
#include "text/html_util.hpp"

namespace kl {
namespace {

ReaderError unparsable(std::string message) {
  return reader_error(ReaderErrorKind::Generic, kTitleDiagramUnparsable, std::move(message));
}

bool ascii_ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s.remove_prefix(s.size() - suffix.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// The first position of `needle` (lower case) at or after `from`, ASCII case ignored.
std::size_t find_ci(std::string_view hay, std::string_view needle, std::size_t from) {
  if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    std::size_t k = 0;
    for (; k < needle.size(); ++k) {
      char c = hay[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != needle[k]) break;
    }
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// The text of the XML entry a zip container holds: the first entry ending in ".xml" whose name
// contains "diagram", else the first ".xml" entry. Every entry must open.
ReaderResult<std::string> container_text(std::span<const std::uint8_t> bytes) {
  auto zip = ZipArchive::open_memory(make_shared_bytes(Bytes(bytes.begin(), bytes.end())));
  if (!zip) return std::unexpected(unparsable(fmt::format("ZIP 容器解析失败：{}", zip.error())));
  std::optional<Bytes> chosen;
  bool chosen_diagram = false;
  const auto& entries = zip->entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    {
      auto reader = zip->open_reader(i, 0);
      if (!reader)
        return std::unexpected(unparsable(fmt::format("读取条目失败：{}", reader.error().text)));
    }
    const bool folder = !e.name.empty() && e.name.back() == '/';
    if (folder || !ascii_ends_with_ci(e.name, ".xml")) continue;
    const bool diagram = e.name.find("diagram") != std::string::npos;
    if (chosen && (chosen_diagram || !diagram)) continue;
    auto content = zip->read(i, kMaxPartBytes);
    if (!content) {
      std::string text = content.error().failure == ZipReadFailure::TooLarge
                             ? fmt::format("条目超过 {} MiB 上限", kMaxPartBytes >> 20)
                             : content.error().text;
      return std::unexpected(unparsable(fmt::format("读取条目失败：{}", text)));
    }
    chosen = std::move(*content);
    chosen_diagram = diagram;
  }
  if (!chosen) return std::unexpected(unparsable("ZIP 容器里没有找到 XML 画布"));
  return decode_html_bytes(
      std::string_view(reinterpret_cast<const char*>(chosen->data()), chosen->size()));
}

// The page XML of one block's payload. `budget` is what the file may still inflate.
std::expected<std::string, std::string> payload_xml(std::string_view payload, std::size_t& budget) {
  const std::string_view p = trim_utf8_white_space(payload);
  if (p.empty()) return std::string();
  if (p.front() == '<') return std::string(p);
  auto xml = inflate_diagram_payload(p, budget);
  if (xml) return xml;
  // A cap reached is final: the second attempt would only inflate the same bytes again.
  if (xml.error().find("上限") != std::string::npos) return xml;
  return inflate_diagram_payload(percent_decode_lossy(p), budget);
}

}  // namespace

std::optional<std::uint8_t> base64_sextet(std::uint8_t c) {
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint8_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0' + 52);
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return std::nullopt;
}

std::expected<std::string, std::string> inflate_diagram_payload(std::string_view payload,
                                                                std::size_t& budget) {
  const std::string_view q = trim_utf8_white_space(payload);
  std::string raw;
  raw.reserve(q.size() / 4 * 3 + 3);
  std::uint32_t group = 0;
  int count = 0;
  for (char ch : q) {
    auto v = base64_sextet(static_cast<std::uint8_t>(ch));
    if (!v) continue;
    group = (group << 6) | *v;
    if (++count == 4) {
      raw += static_cast<char>(group >> 16);
      raw += static_cast<char>((group >> 8) & 0xFF);
      raw += static_cast<char>(group & 0xFF);
      group = 0;
      count = 0;
    }
  }
  if (count == 3) {
    raw += static_cast<char>(group >> 10);
    raw += static_cast<char>((group >> 2) & 0xFF);
  } else if (count == 2) {
    raw += static_cast<char>(group >> 4);
  }

  auto out = inflate_bounded(raw, InflateForm::Raw, kMaxDrawioPayloadBytes);
  if (!out) {
    if (!out.error().over_cap) return std::unexpected(out.error().text);
    return std::unexpected(fmt::format("解压结果超过 {} MiB 上限", kMaxDrawioPayloadBytes >> 20));
  }
  if (out->empty()) return std::unexpected(std::string("解压结果为空"));
  std::string text = decode_html_bytes(*out);
  std::string().swap(*out);
  // The desktop editor compresses the URI-encoded page: percent escapes inside the stream.
  if (const std::string_view t = trim_utf8_white_space(text); !t.empty() && t.front() != '<')
    text = percent_decode_lossy(t);
  // What the file's pages hold once decoded counts against the file's budget.
  if (text.size() > budget) {
    budget = 0;
    return std::unexpected(
        fmt::format("全部页面解压后超过 {} MiB 上限", kMaxDrawioInflatedBytes >> 20));
  }
  budget -= text.size();
  return text;
}

std::string split_diagram_attrs(std::string_view tag) {
  for (std::string_view key : {std::string_view("name=\""), std::string_view("id=\"")}) {
    const std::size_t k = tag.find(key);
    if (k == std::string_view::npos) continue;
    const std::size_t from = k + key.size();
    const std::size_t q = tag.find('"', from);
    if (q == std::string_view::npos) continue;
    const std::string_view v = trim_utf8_white_space(tag.substr(from, q - from));
    if (!v.empty()) return decode_html_entities(v);
  }
  return {};
}

ReaderResult<std::vector<SvgPage>> parse_drawio(std::span<const std::uint8_t> bytes) {
  std::string text;
  if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == 'K') {
    auto t = container_text(bytes);
    if (!t) return std::unexpected(std::move(t.error()));
    text = std::move(*t);
  } else {
    text = decode_html_bytes(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  // Leading white space only: the trailing end is part of the last block's payload.
  std::string_view t = text;
  {
    const std::string_view trimmed = trim_utf8_white_space(t);
    t = t.substr(static_cast<std::size_t>(trimmed.data() - t.data()));
  }

  // Each block is decoded, read and drawn before the next is looked at, so only one page's
  // XML is held at a time.
  std::vector<SvgPage> pages;
  auto add_page = [&pages](DrawioBlock block) -> ReaderResult<void> {
    auto page = parse_drawio_page(block.xml, block.name);
    if (!page) return std::unexpected(std::move(page.error()));
    std::string().swap(block.xml);
    if (auto svg = make_svg_page(std::move(block.name), *page)) pages.push_back(std::move(*svg));
    return {};
  };
  if (t.starts_with("<mxGraphModel")) {
    auto added = add_page({"页 1", std::string(t)});
    if (!added) return std::unexpected(std::move(added.error()));
    return pages;
  }
  std::size_t budget = kMaxDrawioInflatedBytes;
  std::size_t p = 0;
  std::size_t k = 1;
  for (;; ++k) {
    const std::size_t s = find_ci(t, "<diagram", p);
    if (s == std::string_view::npos) break;
    const std::size_t g = t.find('>', s);
    if (g == std::string_view::npos) break;
    const std::size_t e = find_ci(t, "</diagram>", g);
    const std::string_view payload =
        e == std::string_view::npos ? t.substr(g + 1) : t.substr(g + 1, e - g - 1);
    auto xml = payload_xml(payload, budget);
    if (!xml)
      return std::unexpected(
          unparsable(fmt::format("第 {} 页的压缩载荷解不开：{}", k, xml.error())));
    auto added = add_page({split_diagram_attrs(t.substr(s, g - s + 1)), std::move(*xml)});
    if (!added) return std::unexpected(std::move(added.error()));
    if (e == std::string_view::npos) {
      ++k;
      break;
    }
    p = g + 1;
  }
  if (k == 1)
    return std::unexpected(
        unparsable("没有找到 <diagram> 画布（文件可能已损坏或不是 drawio 格式）"));
  return pages;
}

}  // namespace kl
