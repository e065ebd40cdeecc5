/*
 * Turns design files (drawio, ProcessOn, PDM, Visio) into SVG pages with their text lines, and
 * answers page, contents, text and search requests from them. These requests go through
 * load_diagram, which returns the cached pages while the size and modification time still match
 * and otherwise reads and parses the file again. Parsed pages are shared as constants, so a
 * request can go on using them after the cache has let them go. The extension alone chooses the
 * parser.
 */
#include "reader/engine/diagram/diagram_engine.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "reader/core/file_errors.hpp"
#include "reader/engine/diagram/drawio_file.hpp"
#include "reader/engine/diagram/pdm_reader.hpp"
#include "reader/engine/diagram/processon_reader.hpp"
#include "reader/engine/diagram/visio_reader.hpp"
#include "reader/image/source_bytes.hpp"
#include "text/text_case.hpp"

namespace kl {
namespace {

// Counted in characters, not bytes, so a search snippet is not cut inside a character.
constexpr std::size_t kSnippetChars = 120;

ReaderError unparsable(std::string message) {
  return reader_error(ReaderErrorKind::Generic, kTitleDiagramUnparsable, std::move(message));
}

// The first `n` characters of a UTF-8 text.
std::string first_chars(std::string_view s, std::size_t n) {
  // A byte that starts no valid sequence has length 0 and is stepped over as one character, so the
  // loop always moves on. For "é!" and n = 1 the result is the two bytes of "é".
  std::size_t end = 0;
  for (std::size_t c = 0; c < n && end < s.size(); ++c) {
    const std::size_t len = utf8_sequence(s, end);
    end += len == 0 ? 1 : len;
  }
  return std::string(s.substr(0, end));
}

std::string lower_ext(std::string_view ext) {
  return ascii_lower(ext);
}

bool is_visio_ext(std::string_view ext) {
  return ext == "vsdx" || ext == "vsdm" || ext == "vstx" || ext == "vstm";
}

}  // namespace

// Built on first use, once even if several searches run together, so documents that are never
// searched without case do not pay for it. Entry [p][i] matches pages[p].texts[i], so the pages
// must not change afterwards.
const std::vector<std::vector<std::string>>& DiagramDoc::lowered() const {
  std::call_once(lowered_once_, [this] {
    lowered_.reserve(pages.size());
    for (const auto& page : pages) {
      auto& lines = lowered_.emplace_back();
      lines.reserve(page.texts.size());
      for (const auto& t : page.texts) lines.push_back(unicode_lower(t));
    }
  });
  return lowered_;
}

// The comparisons are exact, so the extension must come in lower case and without its dot.
ReaderResult<std::vector<SvgPage>> parse_design_file(std::string_view ext,
                                                     std::span<const std::uint8_t> bytes) {
  if (ext == "drawio" || ext == "dio") return parse_drawio(bytes);
  if (ext == "pos" || ext == "posf" || ext == "posm") return parse_processon(bytes);
  if (ext == "pdm") return parse_pdm(bytes);
  if (is_visio_ext(ext)) return parse_visio(bytes);
  return std::unexpected(unparsable(fmt::format("扩展名 .{} 不属于设计类引擎", ext)));
}

// Each line ends in a line feed and each page after the first is preceded by one more: pages "a"
// and "b" give a, an empty line, then b.
TextContent join_page_texts(const std::vector<SvgPage>& pages) {
  TextContent t;
  t.encoding = "utf-8";
  t.confidence = 1.0f;
  t.line_ending = "lf";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) t.text += '\n';
    for (const auto& line : pages[i].texts) {
      t.text += line;
      t.text += '\n';
    }
  }
  return t;
}

ReaderResult<SvgPages> DiagramEngine::load_diagram(const Document& doc) const {
  const FileRef& file = doc.meta.file;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  // Bytes in memory have no file to ask, so their own length and the modification time that came
  // with the reference stand for the version.
  if (doc.data) {
    size = doc.data->size();
    mtime_ns = file.mtime;
  } else {
    struct stat st {};
    if (::stat(file.path.c_str(), &st) != 0)
      return std::unexpected(file_stat_error(file.path, errno));
    size = static_cast<std::uint64_t>(st.st_size);
    mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  }
  if (auto hit = cache_.get(doc.doc_id); hit && hit->size == size && hit->mtime_ns == mtime_ns)
    return hit->pages;

  // Refused by size before anything is read into memory.
  if (size > kMaxDiagramFileBytes) {
    return std::unexpected(reader_error_generic(fmt::format(
        "设计文件过大（{} MB），超出 {} MB 上限", size >> 20, kMaxDiagramFileBytes >> 20)));
  }
  DocSource src{file, doc.data};
  auto bytes = read_doc_bytes(src);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Checked again on what was really read, as the file may have grown since the stat.
  if (bytes->size() > kMaxDiagramFileBytes) {
    return std::unexpected(
        reader_error_generic(fmt::format("设计文件过大（{} MB），超出 {} MB 上限",
                                         bytes->size() >> 20, kMaxDiagramFileBytes >> 20)));
  }
  const std::string ext = lower_ext(file.ext);
  // A package keeps the file's bytes for its parts: handed over, not copied.
  auto pages = is_visio_ext(ext) ? parse_visio(make_shared_bytes(std::move(*bytes)))
                                 : parse_design_file(ext, *bytes);
  if (!pages) return std::unexpected(std::move(pages.error()));
  // An empty result is an error, so a document that loads has at least one page.
  if (pages->empty()) return std::unexpected(unparsable("文件里没有可识别的画布内容"));

  // The cache is told the SVG bytes plus 64 for each page, so that even a page with an empty SVG
  // costs something: two pages of 1,000 bytes count as 2,128.
  std::uint64_t svg_bytes = 0;
  for (const auto& p : *pages) svg_bytes += p.svg.size() + 64;
  auto doc_pages = std::make_shared<DiagramDoc>();
  doc_pages->pages = std::move(*pages);
  SvgPages shared = std::move(doc_pages);
  cache_.put(doc.doc_id, Entry{shared, size, mtime_ns}, svg_bytes);
  return shared;
}

ReaderResult<DocMeta> DiagramEngine::open(const DocSource& src) const {
  DocMeta meta;
  meta.doc_id = doc_id_for_path(src.file.path);
  meta.file = src.file;
  meta.engine = EngineKind::Diagram;
  meta.kind = DocKind::Bitmap;
  meta.title = src.file.name;
  const bool pdm = lower_ext(src.file.ext) == "pdm";
  // This copy of meta is taken before pages and text are known; load_diagram reads just the id,
  // the file reference and the data from it.
  Document doc{meta.doc_id, meta, src.data};
  auto pages = load_diagram(doc);
  if (!pages) return std::unexpected(std::move(pages.error()));
  meta.pages = (*pages)->pages.size();
  // The same rule as in toc: a PDM has contents even with one page, the others from two pages on.
  meta.has_toc = pdm || meta.pages >= 2;
  meta.text = join_page_texts((*pages)->pages);
  return meta;
}

ReaderResult<RenderedImage> DiagramEngine::render_page(const Document& doc, std::uint32_t page,
                                                       float) const {
  auto pages = load_diagram(doc);
  if (!pages) return std::unexpected(std::move(pages.error()));
  // Pages count from 1, and 0 is taken as the first. Page 3 of 2 gives index 2 and is refused.
  const std::size_t index = page == 0 ? 0 : page - 1;
  if (index >= (*pages)->pages.size())
    return std::unexpected(
        reader_error_generic(fmt::format("页码越界：{} / {}", page, (*pages)->pages.size())));
  const std::string& svg = (*pages)->pages[index].svg;
  return RenderedImage{Bytes(svg.begin(), svg.end()), "image/svg+xml"};
}

ReaderResult<RenderedImage> DiagramEngine::thumbnail(const Document& doc,
                                                     std::uint32_t page) const {
  return render_page(doc, page, 100.0f);
}

std::optional<std::vector<TocEntry>> DiagramEngine::toc(const Document& doc) const {
  auto pages = load_diagram(doc);
  if (!pages) return std::nullopt;
  if ((*pages)->pages.size() < 2 && lower_ext(doc.meta.file.ext) != "pdm") return std::nullopt;
  std::vector<TocEntry> out;
  out.reserve((*pages)->pages.size());
  for (std::size_t i = 0; i < (*pages)->pages.size(); ++i)
    out.push_back(
        TocEntry{(*pages)->pages[i].name, static_cast<std::uint32_t>(i + 1), 0, std::nullopt});
  return out;
}

std::optional<TextContent> DiagramEngine::text_payload(const Document& doc) const {
  auto pages = load_diagram(doc);
  if (!pages) return std::nullopt;
  return join_page_texts((*pages)->pages);
}

std::optional<SearchResult> DiagramEngine::search(const Document& doc, std::string_view query,
                                                  std::size_t max_hits, SearchOptions options,
                                                  CancelFlag cancel) const {
  auto pages = load_diagram(doc);
  if (!pages) return std::nullopt;
  SearchResult result;
  // The needle is lowered by the same function as the lines, or the two could not meet.
  const std::string needle = options.case_sensitive ? std::string(query) : unicode_lower(query);
  if (needle.empty()) return result;

  std::unique_ptr<RE2> word;
  if (options.whole_word) {
    RE2::Options o;
    o.set_case_sensitive(options.case_sensitive);
    o.set_log_errors(false);
    // Just ASCII letters, digits and the underscore count as parts of a word: "id" is found in "id
    // 7" but not in "grid", and a Chinese character next to it is a boundary.
    const std::string pattern = "(^|[^0-9A-Za-z_])" + RE2::QuoteMeta(query) + "([^0-9A-Za-z_]|$)";
    word = std::make_unique<RE2>(pattern, o);
    if (!word->ok()) word.reset();  // searched as if whole words were not asked for
  }

  for (std::size_t p = 0; p < (*pages)->pages.size(); ++p) {
    // Looked at once per page; the hits found so far are still returned.
    if (cancel && cancel->load()) {
      result.cancelled = true;
      break;
    }
    bool stop = false;
    const auto& lines = (*pages)->pages[p].texts;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& t = lines[i];
      // Every whole-word match contains the needle, so the regex runs only on lines that do
      // (lowering and the regex's case folding differ only for U+017F, which is not sought).
      const bool has_needle =
          (options.case_sensitive ? t : (*pages)->lowered()[p][i]).find(needle) !=
          std::string::npos;
      const bool match = has_needle && (!word || RE2::PartialMatch(t, *word));
      if (!match) continue;
      // Tested when a further match turns up, so exactly max_hits matches do not count as
      // truncated.
      if (result.hits.size() >= max_hits) {
        result.truncated = true;
        stop = true;
        break;
      }
      result.hits.push_back(SearchHit{static_cast<std::uint32_t>(p + 1),
                                      {},
                                      first_chars(trim_utf8_white_space(t), kSnippetChars),
                                      std::nullopt});
    }
    if (stop) break;
  }
  // The number of hits returned, which is not the full count after a truncated or cancelled
  // search.
  result.total = result.hits.size();
  return result;
}

}  // namespace kl
