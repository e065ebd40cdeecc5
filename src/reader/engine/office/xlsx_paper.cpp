/*
 * Finds the paper of the first worksheet, in workbook order, that names a size in the table below.
 * The workbook part gives the sheet order as name and relationship id pairs, the relationships
 * part turns each id into a part path, and the page setup behind that path comes from the caller's
 * map or from a scan of the part. A sheet that fails at any of these steps is passed over for the
 * next one. Sizes are held in twips and leave as points.
 */
#include "reader/engine/office/xlsx_paper.hpp"

#include <unordered_map>
#include <utility>
#include <vector>

#include "reader/container/opc_package.hpp"
#include "reader/container/rels.hpp"
#include "reader/container/xml_part_stream.hpp"
#include "reader/container/xml_tokenizer.hpp"
#include "reader/container/xml_tree.hpp"
#include "reader/core/paths.hpp"

namespace kl {
namespace {

// Portrait sizes in twips, twentieths of a point: code 9 is 11906 by 16838, which comes out as
// 595.3 by 841.9 points.
struct Twips {
  std::uint32_t code, width, height;
};
constexpr Twips kPaperSizes[] = {
    {1, 12240, 15840},  {2, 12240, 15840},  {3, 15840, 24480},  {5, 12240, 20160},
    {6, 7920, 12240},   {7, 10440, 15120},  {8, 16838, 23811},  {9, 11906, 16838},
    {10, 11906, 16838}, {11, 8391, 11906},  {12, 14175, 20016}, {13, 10319, 14572},
    {14, 12240, 18720}, {15, 12192, 15552}, {16, 14400, 20160}, {17, 15840, 24480},
    {42, 14175, 20016},
};

std::string_view as_text(const Bytes& b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

// The setup of one worksheet part, streamed through 8 KiB pieces: its start tags up to the
// first that sets a paper size.
SheetPageSetup scan_sheet(const ZipArchive& zip, const std::string& part) {
  PageSetupReader reader;
  auto stream = XmlPartStream::open(zip, part, {}, 8 * 1024);
  if (!stream || !*stream) return {};
  XmlPartStream& tok = **stream;
  for (;;) {
    auto ev = tok.next();
    if (!ev) return SheetPageSetup{};  // malformed: no paper size
    if (ev->kind == XmlEventKind::Eof) break;
    if (ev->kind != XmlEventKind::Start && ev->kind != XmlEventKind::Empty) continue;
    reader.tag(ev->name(), ev->content);
    // In SpreadsheetML the margins element comes before pageSetup, so margins are already
    // collected here, and the cells, which come earlier still, are streamed rather than held.
    if (reader.setup().paperSize) break;
  }
  return reader.setup();
}

}  // namespace

std::optional<std::array<std::uint32_t, 2>> xlsx_paper_twips(std::uint32_t code) {
  for (const auto& p : kPaperSizes)
    if (p.code == code) return std::array<std::uint32_t, 2>{p.width, p.height};
  return std::nullopt;
}

std::string xlsx_paper_source(std::string_view sheet) {
  return "工作表「" + std::string(sheet) + "」";
}

// Each overload hands its open result on as it is; a package that failed to open becomes "no
// paper" in the last one.
std::optional<SheetPaper> read_xlsx_paper(std::span<const std::uint8_t> bytes,
                                          const SheetPageSetups& known) {
  return read_xlsx_paper(open_opc_package(bytes), known);
}

std::optional<SheetPaper> read_xlsx_paper(const SharedBytes& bytes, const SheetPageSetups& known) {
  return read_xlsx_paper(open_opc_package(bytes), known);
}

std::optional<SheetPaper> read_xlsx_paper(const ReaderResult<OpcPackage>& package,
                                          const SheetPageSetups& known) {
  if (!package) return std::nullopt;
  auto workbook = read_opc_part(*package, "xl/workbook.xml");
  if (!workbook) return std::nullopt;

  std::vector<std::pair<std::string, std::string>> sheets;
  {
    XmlTokenizer tok(as_text(*workbook));
    for (;;) {
      auto ev = tok.next();
      if (!ev || ev->kind == XmlEventKind::Eof) break;  // an error keeps what was found
      if (ev->kind != XmlEventKind::Start && ev->kind != XmlEventKind::Empty) continue;
      if (xml_local_name(ev->name()) != "sheet") continue;
      std::string name = xml_attribute_decoded(ev->content, "name").value_or(std::string{});
      std::string id;
      // An attribute spelled exactly r:id wins, and the lookup by "id" runs only when there is
      // none. An r:id that cannot be unescaped leaves the id empty, which drops the sheet below.
      bool exact = false;
      for (const auto& a : xml_attributes(ev->content)) {
        if (a.name != "r:id") continue;
        if (auto decoded = xml_unescape(a.value)) id = std::move(*decoded);
        exact = true;
        break;
      }
      if (!exact) id = xml_attribute_decoded(ev->content, "id").value_or(std::string{});
      if (!name.empty() && !id.empty()) sheets.emplace_back(std::move(name), std::move(id));
    }
  }
  if (sheets.empty()) return std::nullopt;

  std::unordered_map<std::string, std::string> worksheets;
  const std::string rels = read_opc_part_text(*package, "xl/_rels/workbook.xml.rels").value_or("");
  for (const auto& rel : parse_rels(rels)) {
    if (!rel.type.ends_with("/worksheet")) continue;
    // Both "/xl/worksheets/sheet1.xml" and "worksheets/sheet1.xml" are reduced to the part after
    // "xl/", so that one prefix can be put back and the keys match those of the known setups.
    std::string_view target = rel.target;
    while (target.starts_with('/')) target.remove_prefix(1);
    if (target.starts_with("xl/")) target.remove_prefix(3);
    if (auto path = join_zip_path("", target)) worksheets[rel.id] = "xl/" + *path;
  }

  for (const auto& [name, id] : sheets) {
    auto it = worksheets.find(id);
    if (it == worksheets.end()) continue;
    if (!package->zip.find(it->second)) continue;  // by its exact name only
    const auto seen = known.find(it->second);
    const SheetPageSetup setup =
        seen != known.end() ? seen->second : scan_sheet(package->zip, it->second);
    if (!setup.paperSize) continue;
    auto twips = xlsx_paper_twips(*setup.paperSize);
    if (!twips) continue;
    double w = (*twips)[0], h = (*twips)[1];
    // The table is portrait, so landscape code 9 becomes 16838 by 11906 twips.
    if (setup.landscape) std::swap(w, h);
    Paper paper;
    paper.width_pt = w / 20;
    paper.height_pt = h / 20;
    if (setup.margins) {
      // Margins are read in inches: 0.75 becomes 54 points. Without any, the sides alternate
      // between 0.75 and 0.7 inch.
      for (int i = 0; i < 4; ++i) paper.margin_pt[i] = (*setup.margins)[i] * 72;
    } else {
      paper.margin_pt = {54, 50.4, 54, 50.4};
    }
    return SheetPaper{name, paper};
  }
  return std::nullopt;
}

}  // namespace kl
