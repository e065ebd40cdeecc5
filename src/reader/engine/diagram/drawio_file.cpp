#include "reader/engine/diagram/drawio_file.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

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

ReaderError drawio_unparsable(std::string message) {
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

// The first position of `needle` (lower case, starting with a character that has no case,
// such as "<") at or after `from`, ASCII case ignored. The first character is found by
// memchr, which passes over megabytes of base64 payload at once.
std::size_t find_ci(std::string_view hay, std::string_view needle, std::size_t from) {
  if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    i = hay.find(needle[0], i);
    if (i == std::string_view::npos || i + needle.size() > hay.size()) break;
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
  if (!zip) return std::unexpected(drawio_unparsable(fmt::format("ZIP 容器解析失败：{}", zip.error())));
  std::optional<Bytes> chosen;
  bool chosen_diagram = false;
  const auto& entries = zip->entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    {
      auto reader = zip->open_reader(i, 0);
      if (!reader)
        return std::unexpected(drawio_unparsable(fmt::format("读取条目失败：{}", reader.error().text)));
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
      return std::unexpected(drawio_unparsable(fmt::format("读取条目失败：{}", text)));
    }
    chosen = std::move(*content);
    chosen_diagram = diagram;
  }
  if (!chosen) return std::unexpected(drawio_unparsable("ZIP 容器里没有找到 XML 画布"));
  return decode_html_bytes(
      std::string_view(reinterpret_cast<const char*>(chosen->data()), chosen->size()));
}

// Buffers reused from page to page, so that a file of many pages decodes without allocating
// (and faulting in) fresh memory for every page.
struct PayloadBuffers {
  std::string raw;  // the payload's base64 decoded
  std::string xml;  // the inflated, decoded page XML
  DrawioScratch scratch;
  DiagramPage page;
};

// The lenient base64 of a payload (digits of both alphabets; anything else skipped) into `raw`.
void decode_base64_into(std::string_view q, std::string& raw) {
  raw.clear();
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
}

// inflate_diagram_payload into `buf.xml`.
std::expected<void, std::string> inflate_payload_into(std::string_view payload, std::size_t& budget,
                                                      PayloadBuffers& buf) {
  decode_base64_into(trim_utf8_white_space(payload), buf.raw);
  std::string& text = buf.xml;
  auto out = inflate_bounded_into(text, buf.raw, InflateForm::Raw, kMaxDrawioPayloadBytes);
  if (!out) {
    text.clear();
    if (!out.error().over_cap) return std::unexpected(out.error().text);
    return std::unexpected(fmt::format("解压结果超过 {} MiB 上限", kMaxDrawioPayloadBytes >> 20));
  }
  if (text.empty()) return std::unexpected(std::string("解压结果为空"));
  text = decode_html_bytes(std::move(text));
  // The desktop editor compresses the URI-encoded page: percent escapes inside the stream.
  if (const std::string_view t = trim_utf8_white_space(text); !t.empty() && t.front() != '<') {
    const std::size_t lead = static_cast<std::size_t>(t.data() - text.data());
    text.resize(lead + t.size());
    text.erase(0, lead);
    percent_decode_lossy_in_place(text);
  }
  // What the file's pages hold once decoded counts against the file's budget.
  if (text.size() > budget) {
    budget = 0;
    text.clear();
    return std::unexpected(
        fmt::format("全部页面解压后超过 {} MiB 上限", kMaxDrawioInflatedBytes >> 20));
  }
  budget -= text.size();
  return {};
}

// The page XML of one block's payload: a view into the payload itself when it is plain XML,
// else into `buf.xml`. `budget` is what the file may still inflate.
std::expected<std::string_view, std::string> payload_xml(std::string_view payload,
                                                         std::size_t& budget, PayloadBuffers& buf) {
  const std::string_view p = trim_utf8_white_space(payload);
  if (p.empty()) return std::string_view();
  if (p.front() == '<') return p;
  auto xml = inflate_payload_into(p, budget, buf);
  if (xml) return std::string_view(buf.xml);
  // A cap reached is final: the second attempt would only inflate the same bytes again.
  if (xml.error().find("上限") != std::string::npos) return std::unexpected(std::move(xml.error()));
  auto again = inflate_payload_into(percent_decode_lossy(p), budget, buf);
  if (!again) return std::unexpected(std::move(again.error()));
  return std::string_view(buf.xml);
}

// One <diagram> block: its start tag and its payload, views into the file's text.
struct DiagramBlock {
  std::string_view tag;
  std::string_view payload;
};

// What one block gives on its own: the bytes its payload decoded to (counted against the
// file's budget in page order) or the payload's failure, then the page read and drawn.
struct BlockOutcome {
  std::expected<std::size_t, std::string> decoded;
  ReaderResult<std::optional<SvgPage>> page{std::nullopt};
  std::exception_ptr thrown;  // a bug or an allocation failure, rethrown in the caller
};

BlockOutcome read_block(const DiagramBlock& block, PayloadBuffers& buf) {
  BlockOutcome out;
  try {
    std::size_t budget = kMaxDrawioInflatedBytes;
    auto xml = payload_xml(block.payload, budget, buf);
    if (!xml) {
      out.decoded = std::unexpected(std::move(xml.error()));
      return out;
    }
    out.decoded = kMaxDrawioInflatedBytes - budget;
    std::string name = split_diagram_attrs(block.tag);
    auto page = parse_drawio_page_into(*xml, name, buf.scratch, buf.page);
    if (!page) {
      out.page = std::unexpected(std::move(page.error()));
      return out;
    }
    out.page = make_svg_page(std::move(name), buf.page);
  } catch (...) {
    out.thrown = std::current_exception();
  }
  return out;
}

// Pages are independent but for the budget, so a few workers decode, read and draw them at
// once, each with its own buffers; the outcomes are then taken in page order, which decides
// the budget and the first failure exactly as one page after another would. Workers stop
// taking pages once a failure or the budget is certain.
ReaderResult<std::vector<SvgPage>> read_blocks(const std::vector<DiagramBlock>& blocks) {
  const std::size_t n = blocks.size();
  std::vector<std::optional<BlockOutcome>> outcomes(n);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> decoded_total{0};
  std::atomic<bool> stop{false};
  auto work = [&] {
    PayloadBuffers buf;
    while (!stop.load(std::memory_order_relaxed)) {
      const std::size_t i = next.fetch_add(1);
      if (i >= n) break;
      BlockOutcome o = read_block(blocks[i], buf);
      const bool failed = o.thrown || !o.decoded || !o.page;
      if (!failed && decoded_total.fetch_add(*o.decoded) + *o.decoded > kMaxDrawioInflatedBytes)
        stop = true;
      if (failed) stop = true;
      outcomes[i] = std::move(o);
    }
  };
  const std::size_t workers =
      std::min<std::size_t>({n, kDrawioWorkers, std::max(1u, std::thread::hardware_concurrency())});
  {
    std::vector<std::thread> threads;
    for (std::size_t w = 1; w < workers; ++w) {
      try {
        threads.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // no more threads now: fewer workers do the pages
      }
    }
    work();
    for (auto& th : threads) th.join();
  }

  std::vector<SvgPage> pages;
  pages.reserve(n);
  std::size_t used = 0;
  PayloadBuffers buf;
  for (std::size_t k = 0; k < n; ++k) {
    if (!outcomes[k]) outcomes[k] = read_block(blocks[k], buf);  // passed over by a worker
    BlockOutcome& o = *outcomes[k];
    if (o.thrown) std::rethrow_exception(o.thrown);
    if (!o.decoded)
      return std::unexpected(
          drawio_unparsable(fmt::format("第 {} 页的压缩载荷解不开：{}", k + 1, o.decoded.error())));
    if (*o.decoded > kMaxDrawioInflatedBytes - used)
      return std::unexpected(
          drawio_unparsable(fmt::format("第 {} 页的压缩载荷解不开：全部页面解压后超过 {} MiB 上限", k + 1,
                                 kMaxDrawioInflatedBytes >> 20)));
    used += *o.decoded;
    if (!o.page) return std::unexpected(std::move(o.page.error()));
    if (*o.page) pages.push_back(std::move(**o.page));
    outcomes[k].reset();
  }
  return pages;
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
  PayloadBuffers buf;
  auto done = inflate_payload_into(payload, budget, buf);
  if (!done) return std::unexpected(std::move(done.error()));
  return std::move(buf.xml);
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

  if (t.starts_with("<mxGraphModel")) {
    auto page = parse_drawio_page(t, "页 1");
    if (!page) return std::unexpected(std::move(page.error()));
    std::vector<SvgPage> pages;
    if (auto svg = make_svg_page("页 1", *page)) pages.push_back(std::move(*svg));
    return pages;
  }
  std::vector<DiagramBlock> blocks;
  for (std::size_t p = 0;;) {
    const std::size_t s = find_ci(t, "<diagram", p);
    if (s == std::string_view::npos) break;
    const std::size_t g = t.find('>', s);
    if (g == std::string_view::npos) break;
    const std::size_t e = find_ci(t, "</diagram>", g);
    blocks.push_back({t.substr(s, g - s + 1),
                      e == std::string_view::npos ? t.substr(g + 1) : t.substr(g + 1, e - g - 1)});
    if (e == std::string_view::npos) break;
    p = g + 1;
  }
  if (blocks.empty())
    return std::unexpected(
        drawio_unparsable("没有找到 <diagram> 画布（文件可能已损坏或不是 drawio 格式）"));
  return read_blocks(blocks);
}

}  // namespace kl
