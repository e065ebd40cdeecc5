/*
 * Turns the bytes of a zipped Visio document into one DiagramPage per page and, through
 * parse_visio, into SVG pages. The page list and its relations are read first, then the masters
 * and style sheets that all pages share; after that each page in turn has its images loaded, its
 * shapes collected and its geometry converted. The lists are cut up by plain text search, while
 * shapes go through the XML tokenizer. A missing page part fails the whole read, but missing
 * masters, styles or images just leave their tables emptier. One image budget runs across the
 * pages, so earlier pages use it up first.
 */
#include "reader/engine/diagram/visio_reader.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "reader/container/opc_package.hpp"
#include "reader/container/rels.hpp"
#include "reader/container/xml_tokenizer.hpp"
#include "reader/core/number_text.hpp"
#include "reader/core/paths.hpp"
#include "reader/engine/diagram/svg_writer.hpp"
#include "reader/engine/diagram/visio_shapes.hpp"

namespace kl {
namespace {

constexpr std::string_view kPagesPart = "visio/pages/pages.xml";
constexpr std::string_view kPagesRels = "visio/pages/_rels/pages.xml.rels";
constexpr std::string_view kMastersPart = "visio/masters/masters.xml";
constexpr std::string_view kMastersRels = "visio/masters/_rels/masters.xml.rels";
constexpr std::string_view kDocumentPart = "visio/document.xml";

ReaderError failure(std::string message) {
  return reader_error(ReaderErrorKind::Generic, kTitleDiagramUnparsable, std::move(message));
}

ReaderError missing_part(std::string_view part) {
  return failure(fmt::format("容器里缺 {}", part));
}

struct VisioPageEntry {
  std::string name;
  std::string path;
  double height = 0;  // inches; 0 when absent or no number
};

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Calls `fn` with each block between `open` and `close`. The closing marker is searched from
// the opening marker on; a missing one makes the block run to the end of the text.
template <typename Fn>
void scan_blocks(std::string_view text, std::string_view open, std::string_view close,
                 bool include_close, Fn&& fn) {
  // Blocks are views into `text`. Each pass resumes at the end of the last block, and the loop
  // advances because the closing markers in use cannot match at the place where the opening one
  // does.
  std::size_t pos = 0;
  for (;;) {
    const std::size_t start = text.find(open, pos);
    if (start == std::string_view::npos) return;
    const std::size_t end = text.find(close, start);
    if (end == std::string_view::npos) {
      fn(text.substr(start));
      return;
    }
    const std::size_t stop = include_close ? end + close.size() : end;
    fn(text.substr(start, stop - start));
    pos = stop;
  }
}

// The first "r:id=" value of a block, delimited by the character right after "=".
std::string block_rel_id(std::string_view block) {
  // Reading the quote from the text lets single and double quotes both work: r:id="rId4" has its
  // quote at offset 5 and its value from offset 6, giving rId4. A missing attribute or an unclosed
  // value gives an empty id.
  const std::size_t at = block.find("r:id=");
  if (at == std::string_view::npos || at + 5 >= block.size()) return {};
  const char quote = block[at + 5];
  const std::size_t end = block.find(quote, at + 6);
  if (end == std::string_view::npos) return {};
  return std::string(block.substr(at + 6, end - at - 6));
}

// The closing marker is left out, and a missing one lets the block run to the end. No opening
// marker gives an empty view, in which find_cell_number finds nothing and returns 0.
std::string_view first_block(std::string_view text, std::string_view open, std::string_view close) {
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find(close, start);
  return end == std::string_view::npos ? text.substr(start) : text.substr(start, end - start);
}

std::vector<VisioShape> shapes_of(std::string_view part_text) {
  XmlTokenizer reader(part_text);
  return collect_visio_shapes(reader, "__eof__");
}

// Keys are master IDs, as shapes refer to them. Without the list or its relations the map is
// empty, and shapes are then drawn from their own cells; a master that lacks an id, relation or
// part is skipped by itself.
std::unordered_map<std::string, VisioMaster> read_masters(const OpcPackage& pkg) {
  std::unordered_map<std::string, VisioMaster> masters;
  auto list = read_opc_part_text(pkg, kMastersPart);
  auto rels_text = read_opc_part_text(pkg, kMastersRels);
  if (!list || !rels_text) return masters;
  const auto rels = read_rels_basenames(*rels_text);
  scan_blocks(*list, "<Master ", "</Master>", false, [&](std::string_view block) {
    // Just the opening tag is searched, so an ID on an element inside the master is not taken for
    // the master's own.
    const std::string id = find_attr_value(block.substr(0, block.find('>')), "ID");
    const std::string ref = block_rel_id(block);
    if (id.empty() || ref.empty()) return;
    auto file = rels.find(ref);
    if (file == rels.end()) return;
    auto part = read_opc_part_text(pkg, "visio/masters/" + file->second);
    if (!part) return;
    VisioMaster master;
    auto shapes = shapes_of(*part);
    // The index has to be built before the next line moves the first shape out, or it would be
    // filled from an emptied one.
    for (const auto& s : shapes) index_master_shapes(s, master.shapes_by_id);
    if (!shapes.empty()) master.top_shape = std::move(shapes.front());
    masters.insert_or_assign(id, std::move(master));
  });
  return masters;
}

std::unordered_map<std::string, VisioStyleSheet> read_style_sheets(const OpcPackage& pkg) {
  std::unordered_map<std::string, VisioStyleSheet> sheets;
  auto doc = read_opc_part_text(pkg, kDocumentPart);
  if (!doc) return sheets;
  scan_blocks(*doc, "<StyleSheet ", "</StyleSheet>", false, [&](std::string_view block) {
    std::string id = find_attr_value(block, "ID");
    VisioStyleSheet sheet;
    const std::size_t gt = block.find('>');
    // Without a section, find gives npos and min turns that into the block's length. The test
    // below then keeps the length passed to substr from wrapping round when the first ">" comes
    // after the section's start.
    const std::size_t section = std::min(block.find("<Section"), block.size());
    if (gt != std::string_view::npos && gt + 1 <= section) {
      const std::string_view top = block.substr(gt + 1, section - gt - 1);
      // Just the cells ahead of the first section belong to the sheet itself. A repeated name
      // keeps its last value.
      scan_blocks(top, "<Cell ", "/>", true, [&](std::string_view cell) {
        std::string name = find_attr_value(cell, "N");
        if (!name.empty()) sheet[std::move(name)] = find_attr_value(cell, "V");
      });
    }
    if (!id.empty()) sheets.insert_or_assign(std::move(id), std::move(sheet));
  });
  return sheets;
}

// Data URI bytes still allowed in one document: those read from image parts and those the
// pages draw (one image drawn by many shapes counts each time).
struct ImageBudget {
  // doc_left is charged while images are read and drawn_left after each page is converted, so
  // loading and drawing are limited separately.
  std::size_t doc_left = kMaxVisioDocImageUriBytes;
  std::size_t drawn_left = kMaxVisioDocImageUriBytes;
};

// Each started group of 3 bytes takes 4 characters: 3 bytes give 4, 4 bytes give 8, and 0 give 0.
std::size_t base64_size(std::size_t n) {
  return (n + 2) / 3 * 4;
}

// The declared size of a part, looked up as read_opc_part finds it; none when absent.
std::optional<std::uint64_t> declared_size(const OpcPackage& pkg, std::string_view name) {
  auto index = pkg.zip.find(name);
  if (!index) index = pkg.zip.find_ascii_ci(name);
  if (!index) return std::nullopt;
  return pkg.zip.entries()[*index].size;
}

// Keys are relation ids, matching a shape's image_rel. An image that fails a check is left out and
// the rest go on, so reading images cannot fail a page.
std::unordered_map<std::string, std::shared_ptr<const std::string>> read_page_images(const OpcPackage& pkg,
                                                              std::string_view path,
                                                              ImageBudget& budget) {
  std::unordered_map<std::string, std::shared_ptr<const std::string>> images;
  // For "visio/pages/page1.xml" the relations are in "visio/pages/_rels/page1.xml.rels". The path
  // needs a slash, which the caller's "visio/pages/" prefix provides.
  const std::size_t slash = path.rfind('/');
  const std::string_view folder = path.substr(0, slash);
  const std::string_view file = path.substr(slash + 1);
  auto rels = read_opc_part_text(pkg, fmt::format("{}/_rels/{}.rels", folder, file));
  if (!rels) return images;
  std::size_t page_left = kMaxVisioPageImageUriBytes;
  for (const auto& rel : parse_rels(*rels)) {
    // An external target lies outside the package, so there is no part to read.
    if (rel.external) continue;
    const std::size_t dot = rel.target.rfind('.');
    const std::string ext =
        ascii_lower(dot == std::string::npos ? rel.target : rel.target.substr(dot + 1));
    const auto mime = media_mime_for_ext(ext);
    if (!mime) continue;
    auto part = join_zip_path(folder, rel.target);
    if (!part) continue;
    // Oversized and over-budget images are passed over before they are inflated.
    auto uri_size = [&](std::size_t n) { return 5 + mime->size() + 8 + base64_size(n); };
    // The size tested is that of the finished URI: "data:" is 5 characters and ";base64," is 8, so
    // 3 bytes of image/png come to 5 + 9 + 8 + 4 = 26.
    const auto declared = declared_size(pkg, *part);
    if (!declared || *declared > kMaxVisioImageBytes) continue;
    const std::size_t left = std::min(page_left, budget.doc_left);
    if (uri_size(*declared) > left) continue;
    auto bytes = read_opc_part(pkg, *part);
    // The limits are tested again on the bytes really read, because the declared size is just what
    // the archive states. Passing here also means that the subtractions below cannot go under
    // zero.
    if (!bytes || bytes->size() > kMaxVisioImageBytes || uri_size(bytes->size()) > left) continue;
    auto uri = std::make_shared<std::string>();
    uri->reserve(uri_size(bytes->size()));
    *uri += "data:";
    *uri += *mime;
    *uri += ";base64,";
    append_base64(*uri, *bytes);
    // Frees the raw bytes, which are no longer needed once the URI holds them.
    bytes.reset();
    // Both budgets are charged before the insert, since moving the pointer leaves `uri` null.
    page_left -= uri->size();
    budget.doc_left -= uri->size();
    images.insert_or_assign(rel.id, std::move(uri));
  }
  return images;
}

}  // namespace

// Tries the single-quoted form over the whole text, then the double-quoted one. A missing
// attribute and an empty value both give an empty string.
std::string find_attr_value(std::string_view text, std::string_view name) {
  if (name.empty()) return {};
  for (const char quote : {'\'', '"'}) {
    const std::string needle = fmt::format("{}={}", name, quote);
    std::size_t at = text.find(needle);
    // The name must follow white space, so looking for "ID" does not stop at BaseID='3'. A match
    // at position 0 is passed over too, which keeps text[at - 1] in range.
    while (at != std::string_view::npos && (at == 0 || !is_blank(text[at - 1])))
      at = text.find(needle, at + 1);
    if (at == std::string_view::npos) continue;
    const std::size_t from = at + needle.size();
    const std::size_t end = text.find(quote, from);
    if (end == std::string_view::npos) continue;
    const std::string_view raw = text.substr(from, end - from);
    auto decoded = xml_unescape(raw);
    // A value that cannot be unescaped is returned as it was written.
    return decoded ? std::move(*decoded) : std::string(raw);
  }
  return {};
}

// Matches single-quoted attributes: N='PageHeight' V='11' gives 11. Each failure gives 0, which
// read_visio_diagrams takes as "no height stated".
double find_cell_number(std::string_view text, std::string_view name) {
  const std::size_t cell = text.find(fmt::format("N='{}'", name));
  if (cell == std::string_view::npos) return 0;
  const std::size_t v = text.find("V='", cell);
  if (v == std::string_view::npos) return 0;
  const std::size_t end = text.find('\'', v + 3);
  if (end == std::string_view::npos) return 0;
  return parse_plain_double(text.substr(v + 3, end - v - 3)).value_or(0.0);
}

// Cuts each target down to its file name, "../masters/master1.xml" to "master1.xml", because
// callers put their own fixed folder in front. A target without a slash stays as it is.
std::unordered_map<std::string, std::string> read_rels_basenames(std::string_view rels_text) {
  auto map = read_rels_map(rels_text);
  for (auto& [id, target] : map) {
    const std::size_t slash = target.rfind('/');
    if (slash != std::string::npos) target.erase(0, slash + 1);
  }
  return map;
}

void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t at = out.size();
  // Sized once and written in place: no capacity check per character.
  out.resize(at + base64_size(bytes.size()));
  // Taken after the resize, which may have moved the buffer.
  char* o = out.data() + at;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, o += 4) {
    // Three bytes make 24 bits, read as four 6-bit digits from the top: "Man" becomes "TWFu".
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    o[0] = kDigits[v >> 18];
    o[1] = kDigits[(v >> 12) & 63];
    o[2] = kDigits[(v >> 6) & 63];
    o[3] = kDigits[v & 63];
  }
  // One or two bytes left over are padded to four characters: "M" gives "TQ==" and "Ma" gives
  // "TWE=".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const std::uint32_t v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    o[0] = kDigits[v >> 18];
    o[1] = kDigits[(v >> 12) & 63];
    o[2] = rest == 2 ? kDigits[(v >> 6) & 63] : '=';
    o[3] = '=';
  }
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

// Copies the span into shared bytes, so the caller's buffer need not outlive the call.
ReaderResult<std::vector<VisioDiagram>> read_visio_diagrams(std::span<const std::uint8_t> bytes) {
  return read_visio_diagrams(make_shared_bytes(Bytes(bytes.begin(), bytes.end())));
}

ReaderResult<std::vector<VisioDiagram>> read_visio_diagrams(SharedBytes bytes) {
  auto pkg = open_opc_package(std::move(bytes));
  if (!pkg)
    return std::unexpected(failure(fmt::format("ZIP 容器解析失败：{}", pkg.error().message)));
  auto pages_text = read_opc_part_text(*pkg, kPagesPart);
  if (!pages_text) return std::unexpected(missing_part(kPagesPart));
  auto pages_rels = read_opc_part_text(*pkg, kPagesRels);
  if (!pages_rels) return std::unexpected(missing_part(kPagesRels));
  const auto page_files = read_rels_basenames(*pages_rels);

  std::vector<VisioPageEntry> entries;
  scan_blocks(*pages_text, "<Page ", "</Page>", true, [&](std::string_view block) {
    std::string name = find_attr_value(block, "Name");
    if (name.empty()) name = find_attr_value(block, "NameU");
    // A page whose relation is unknown is skipped without an error.
    auto file = page_files.find(block_rel_id(block));
    if (file == page_files.end()) return;
    // The search is confined to the page's own sheet, so a cell elsewhere in the block is not
    // taken for the page height.
    const double height =
        find_cell_number(first_block(block, "<PageSheet", "</PageSheet>"), "PageHeight");
    // The number counts the pages kept so far, so it is made after the skip above: with two
    // entries kept, the next unnamed page is 页 3.
    if (name.empty()) name = fmt::format("页 {}", entries.size() + 1);
    entries.push_back({std::move(name), "visio/pages/" + file->second, height});
  });
  if (entries.empty()) return std::unexpected(failure("pages.xml 里没有页（文件可能已损坏）"));

  VisioLookups lookups;
  lookups.masters = read_masters(*pkg);
  lookups.style_sheets = read_style_sheets(*pkg);

  ImageBudget budget;
  std::vector<VisioDiagram> out;
  for (const auto& entry : entries) {
    auto text = read_opc_part_text(*pkg, entry.path);
    // One missing page fails the whole call; the pages already converted are dropped.
    if (!text) return std::unexpected(missing_part(entry.path));
    lookups.images = read_page_images(*pkg, entry.path, budget);
    const auto shapes = shapes_of(*text);
    text.reset();
    double height = entry.height > 0 ? entry.height * 96 : 0;
    // Without a stated height, the top of the content plus 2 inches is used: content reaching 5
    // inches gives 480 + 192 = 672 pixels. The height is needed before conversion, as each y is
    // flipped against it.
    if (height == 0) height = visio_content_top(shapes, 0, 0, lookups.masters) * 96 + 192;
    // A page may draw up to its own limit or what the document has left, whichever is smaller.
    VisioConverter conv{DiagramPage{}, lookups, height, 96.0,
                        std::min(kMaxVisioPageImageUriBytes, budget.drawn_left)};
    const std::size_t image_bytes = conv.image_bytes_left;
    visio_shape_geometry(conv, shapes, 0, 0, std::nullopt);
    // The drop in the converter's allowance is what this page drew, repeats included, and later
    // pages have that much less.
    budget.drawn_left -= image_bytes - conv.image_bytes_left;
    // Images that no shape took are released here, before the next page loads its own.
    lookups.images.clear();
    out.push_back({entry.name, std::move(conv.page)});
  }
  return out;
}

ReaderResult<std::vector<SvgPage>> parse_visio(std::span<const std::uint8_t> bytes) {
  return parse_visio(make_shared_bytes(Bytes(bytes.begin(), bytes.end())));
}

ReaderResult<std::vector<SvgPage>> parse_visio(SharedBytes bytes) {
  auto diagrams = read_visio_diagrams(std::move(bytes));
  if (!diagrams) return std::unexpected(std::move(diagrams.error()));
  std::vector<SvgPage> out;
  for (auto& d : *diagrams) {
    // A page that draws nothing is left out, so the result can be shorter than the page list, or
    // empty, without being an error.
    if (auto page = make_svg_page(std::move(d.name), d.page)) out.push_back(std::move(*page));
    // Frees each page once its SVG is made, so that the diagrams and their SVG text do not all
    // pile up in memory together.
    d.page = DiagramPage{};
  }
  return out;
}

}  // namespace kl
