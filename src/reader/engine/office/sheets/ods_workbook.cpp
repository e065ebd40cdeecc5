/*
 * Opens an OpenDocument spreadsheet and streams the cells of one sheet at a time into a sink.
 * Opening rejects encrypted packages, then scans content.xml once to note the name and byte offset
 * of each outer table. Reading a sheet starts a new tokenizer at that offset and follows rows,
 * cells and paragraphs by element depth, so nothing parsed is kept between reads. Repeated rows
 * and cells are passed on as one block with counts, not expanded. Failures travel back as error
 * texts.
 */
#include "reader/engine/office/sheets/ods_workbook.hpp"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "reader/container/xml_tokenizer.hpp"
#include "reader/container/xml_tree.hpp"

namespace kl::sheets {
namespace {

// A repeat count larger than this is refused: no office suite writes one, and position
// arithmetic stays far from overflow.
constexpr std::uint64_t kMaxRepeat = 1ULL << 32;
// Spaces one <text:s> may stand for.
constexpr std::uint64_t kMaxSpaceRun = 32'767;

// An attribute whose entities cannot be decoded gives the same result as an absent one, so callers
// cannot tell the two apart.
std::optional<std::string> attr_text(std::string_view tag, std::string_view local) {
  auto raw = xml_attribute_local(tag, local);
  if (!raw) return std::nullopt;
  auto decoded = xml_unescape(*raw);
  if (!decoded) return std::nullopt;
  return utf8_lossy(*decoded);
}

// A repeat attribute: absent → 1; present, it must be a whole number from 1 to kMaxRepeat.
std::expected<std::uint64_t, std::string> repeat_count(std::string_view tag,
                                                       std::string_view local) {
  auto raw = xml_attribute_local(tag, local);
  if (!raw) return 1;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(raw->data(), raw->data() + raw->size(), n);
  // The parse stops at the first character that is not a digit, so the end pointer must be
  // compared too, or "3x" would pass as 3. Zero is refused because it would make a block without
  // cells.
  if (ec != std::errc() || p != raw->data() + raw->size() || n == 0 || n > kMaxRepeat)
    return std::unexpected(std::string(local) + " 的重复次数无效：" +
                           utf8_lossy(raw->substr(0, 32)));
  return n;
}

std::string xml_failure(const std::string& why) {
  return "content.xml XML 解析失败：" + why;
}

// Positions past 2^32 (rows or columns) are refused: far beyond what any office suite makes.
constexpr std::uint64_t kMaxPosition = 1ULL << 32;

// Hands one block to the sink after checking its far edge, which is exclusive. Row 5, column 2
// with 3 rows and 4 columns covers rows 5 to 7 and columns 2 to 5. Positions count from zero; the
// error text adds one. Blank cells never come here, so a long blank tail is not held against the
// limit.
ReadResult deliver(CellSink& sink, std::uint64_t row, std::uint64_t col, std::uint64_t rows,
                   std::uint64_t cols, const CellValue& value) {
  if (row + rows > kMaxPosition || col + cols > kMaxPosition)
    return std::unexpected("单元格位置超出范围（第 " + std::to_string(row + 1) + " 行，第 " +
                           std::to_string(col + 1) + " 列）");
  sink.cells(row, col, rows, cols, value);
  return {};
}

struct Table {
  std::string name;
  std::size_t offset = 0;  // of its start tag in content.xml
};

// Owns the text of content.xml, which the table offsets index into, so that text must stay
// unchanged for the object's lifetime. Names and tables share one order, which makes a sheet's
// index valid for both.
class OdsWorkbook final : public Workbook {
 public:
  OdsWorkbook(std::string content, std::vector<Table> tables)
      : content_(std::move(content)), tables_(std::move(tables)) {
    // Reads the member, since the parameter has already been moved from.
    for (const auto& t : tables_) names_.push_back(t.name);
  }
  const std::vector<std::string>& sheet_names() const override { return names_; }
  ReadResult read_sheet(std::size_t index, CellSink& sink) const override;

 private:
  std::string content_;
  std::vector<Table> tables_;
  std::vector<std::string> names_;
};

// The value a cell's start tag declares; the text of string cells is gathered from its
// paragraphs afterwards.
struct CellStart {
  CellValue value;
  bool text_from_paragraphs = false;
};

// Decides kind and value from the start tag alone. The error marker is tested before the office
// type, which would otherwise decide the kind. When text_from_paragraphs stays false, the declared
// value stands and the displayed paragraphs are ignored.
std::expected<CellStart, std::string> cell_start(std::string_view tag) {
  CellStart out;
  // LibreOffice marks error results in its own namespace, beside the office type.
  if (tag.find("calcext:value-type=\"error\"") != std::string_view::npos) {
    out.value.kind = CellKind::Error;
    out.text_from_paragraphs = true;
    return out;
  }
  // The office namespace's type: the first attribute of that local name.
  auto type = attr_text(tag, "value-type");
  // Blank cells take this path as well: with no paragraph they stay an empty Text, which
  // read_sheet leaves out.
  if (!type) {
    // No declared type: a cell that still has paragraphs shows them as text.
    out.value.kind = CellKind::Text;
    out.text_from_paragraphs = true;
    return out;
  }
  // The declared number is used, not its display form: a percentage with value 0.5 shown as "50%"
  // is read from "0.5".
  if (*type == "float" || *type == "percentage" || *type == "currency") {
    auto raw = attr_text(tag, "value");
    if (!raw) return std::unexpected("数值单元格缺少 office:value");
    auto n = parse_number_value(*raw);
    if (!n) return std::unexpected("数值单元格的值无效：" + raw->substr(0, 32));
    out.value = std::move(*n);
  } else if (*type == "date") {
    // Date and time texts are passed on as written, without checking their form.
    auto raw = attr_text(tag, "date-value");
    if (!raw) return std::unexpected("日期单元格缺少 office:date-value");
    out.value.kind = CellKind::IsoDateTime;
    out.value.text = std::move(*raw);
  } else if (*type == "time") {
    auto raw = attr_text(tag, "time-value");
    if (!raw) return std::unexpected("时间单元格缺少 office:time-value");
    out.value.kind = CellKind::IsoDuration;
    out.value.text = std::move(*raw);
  } else if (*type == "boolean") {
    auto raw = attr_text(tag, "boolean-value");
    out.value.kind = CellKind::Bool;
    if (raw && (*raw == "true" || *raw == "1"))
      out.value.b = true;
    else if (raw && (*raw == "false" || *raw == "0"))
      out.value.b = false;
    else
      return std::unexpected("布尔单元格的值无效");
  } else {
    // "string" and unknown types: the paragraphs, else the declared string value.
    out.value.kind = CellKind::Text;
    out.text_from_paragraphs = true;
    // read_sheet replaces this text as soon as the cell has one direct paragraph, even an empty
    // one.
    if (auto s = attr_text(tag, "string-value")) out.value.text = std::move(*s);
  }
  return out;
}

// Runs as a small state machine: outside a row, inside a row, inside a cell, inside a paragraph of
// that cell. Cells go to the sink as they close, so an error partway through comes after earlier
// cells were already delivered.
ReadResult OdsWorkbook::read_sheet(std::size_t index, CellSink& sink) const {
  if (index >= tables_.size()) return std::unexpected("没有这个工作表");
  XmlTokenizer tok(std::string_view(content_).substr(tables_[index].offset),
                   XmlOptions{.check_end_names = false});
  std::uint64_t row = 0, col = 0;
  std::uint64_t row_repeat = 1;
  bool in_row = false;
  std::size_t row_depth = 0;
  // The open cell.
  bool in_cell = false;
  std::size_t cell_depth = 0;
  std::uint64_t cell_repeat = 1;
  CellStart cell;
  // Kept apart from the text so that a cell with one empty paragraph differs from a cell with
  // none.
  bool any_paragraph = false;
  std::size_t para_depth = 0;  // depth of the open <text:p> directly inside the cell
  std::string paragraphs;
  bool first = true;
  for (;;) {
    auto ev = tok.next();
    if (!ev) return std::unexpected(xml_failure(ev.error()));
    if (ev->kind == XmlEventKind::Eof) break;
    if (first) {  // the table's own start tag
      first = false;
      if (ev->kind == XmlEventKind::Empty) break;
      continue;
    }
    // The tokenizer began at the table's own tag, so depth zero after an end tag means that table
    // has closed. Stopping here keeps the following sheets out.
    if (ev->kind == XmlEventKind::End && tok.depth() == 0) break;  // the table ends
    if (in_cell) {
      // Depth after an end tag no longer counts the closed element, hence the plus one: a cell
      // opened at depth 3 ends when the depth reads 2.
      if (ev->kind == XmlEventKind::End && tok.depth() + 1 == cell_depth) {
        in_cell = false;
        CellValue& v = cell.value;
        if (cell.text_from_paragraphs && any_paragraph) v.text = std::move(paragraphs);
        // Only Text cells can be blank; an error cell is delivered even without text. A blank cell
        // is not delivered but still moves the column on below.
        bool empty = cell.text_from_paragraphs && !any_paragraph && v.text.empty() &&
                     v.kind == CellKind::Text;
        // A typed string cell without paragraphs still holds a (possibly empty) text.
        if (empty && !cell.value.text.empty()) empty = false;
        if (!empty) {
          if (auto ok = deliver(sink, row, col, row_repeat, cell_repeat, v); !ok) return ok;
        }
        col += cell_repeat;
        continue;
      }
      const bool opening = ev->kind == XmlEventKind::Start || ev->kind == XmlEventKind::Empty;
      if (para_depth == 0) {
        // A start tag already counts itself in the depth and an empty tag does not: in a cell at
        // depth 3, a direct paragraph reads 4 when opened and 3 when empty. Deeper paragraphs,
        // such as those of a nested table, are passed over.
        if (opening && tok.depth() == cell_depth + (ev->kind == XmlEventKind::Start ? 1 : 0) &&
            xml_local_name(ev->name()) == "p") {
          // The break goes in before each paragraph but the first, so "a", an empty paragraph and
          // "b" give "a\n\nb".
          if (any_paragraph) paragraphs += '\n';
          any_paragraph = true;
          if (ev->kind == XmlEventKind::Start) para_depth = tok.depth();
        }
        continue;
      }
      if (ev->kind == XmlEventKind::End && tok.depth() + 1 == para_depth) {
        para_depth = 0;
        continue;
      }
      // Other elements inside the paragraph add nothing themselves, but the text within them is
      // still gathered.
      if (opening) {
        auto local = xml_local_name(ev->name());
        if (local == "s") {
          std::uint64_t n = 1;
          if (auto c = xml_attribute_local(ev->content, "c")) {
            std::uint64_t parsed = 0;
            auto [p, ec] = std::from_chars(c->data(), c->data() + c->size(), parsed);
            // A malformed or zero count falls back to one space instead of failing the sheet,
            // unlike the repeat counts. A count of 100000 is cut to 32767 below, which bounds the
            // memory a short tag can claim.
            if (ec == std::errc() && p == c->data() + c->size() && parsed > 0) n = parsed;
          }
          paragraphs.append(static_cast<std::size_t>(std::min(n, kMaxSpaceRun)), ' ');
        } else if (local == "tab") {
          paragraphs += '\t';
        } else if (local == "line-break") {
          paragraphs += '\n';
        }
      } else if (ev->kind == XmlEventKind::Text || ev->kind == XmlEventKind::CData) {
        // CDATA is literal, so only ordinary text has its entities decoded.
        if (ev->kind == XmlEventKind::CData) {
          paragraphs += utf8_lossy(ev->content);
        } else {
          auto decoded = xml_unescape(ev->content);
          if (!decoded) return std::unexpected(xml_failure(decoded.error()));
          paragraphs += utf8_lossy(*decoded);
        }
      }
      continue;
    }
    if (ev->kind == XmlEventKind::End) {
      // End tags of row groups and other wrappers do not match the row's depth and leave the
      // position alone.
      if (in_row && tok.depth() + 1 == row_depth) {
        in_row = false;
        row += row_repeat;
      }
      continue;
    }
    if (ev->kind != XmlEventKind::Start && ev->kind != XmlEventKind::Empty) continue;
    auto local = xml_local_name(ev->name());
    if (!in_row) {
      if (local != "table-row") continue;  // columns, row groups, header rows: pass through
      auto rep = repeat_count(ev->content, "number-rows-repeated");
      if (!rep) return std::unexpected(rep.error());
      // Stays in force until the row closes, because each cell of the row is delivered with this
      // many rows.
      row_repeat = *rep;
      col = 0;
      // An empty row tag has no end event here, so the row position must advance at once.
      if (ev->kind == XmlEventKind::Empty) {
        row += row_repeat;
        continue;
      }
      in_row = true;
      row_depth = tok.depth();
      continue;
    }
    // Cells covered by a merge still occupy columns; skipping them would shift the cells after
    // them to the left.
    if (local != "table-cell" && local != "covered-table-cell") continue;
    auto rep = repeat_count(ev->content, "number-columns-repeated");
    if (!rep) return std::unexpected(rep.error());
    cell_repeat = *rep;
    auto start = cell_start(ev->content);
    if (!start) return std::unexpected(start.error());
    cell = std::move(*start);
    paragraphs.clear();
    any_paragraph = false;
    para_depth = 0;
    if (ev->kind == XmlEventKind::Empty) {
      // The same blank test as for a closing cell, without paragraphs to consider. Typed values,
      // errors and a declared string value are still delivered.
      const bool empty =
          cell.text_from_paragraphs && cell.value.kind == CellKind::Text && cell.value.text.empty();
      if (!empty) {
        if (auto ok = deliver(sink, row, col, row_repeat, cell_repeat, cell.value); !ok) return ok;
      }
      col += cell_repeat;
      continue;
    }
    in_cell = true;
    cell_depth = tok.depth();
  }
  return {};
}

// Whether the manifest lists content.xml with encryption data (a password-protected document).
bool content_encrypted(const OpcPackage& package) {
  // A missing or malformed manifest counts as not encrypted, leaving the outcome to the reading of
  // content.xml.
  auto manifest = read_opc_part_text(package, "META-INF/manifest.xml");
  if (!manifest) return false;
  XmlTokenizer tok(*manifest, XmlOptions{.check_end_names = false});
  std::size_t entry_depth = 0;  // depth of the open file entry of content.xml
  for (;;) {
    auto ev = tok.next();
    if (!ev || ev->kind == XmlEventKind::Eof) return false;
    if (ev->kind == XmlEventKind::End) {
      // The end of a child leaves the depth equal to the entry's; only the entry's own end brings
      // it lower.
      if (entry_depth != 0 && tok.depth() < entry_depth) entry_depth = 0;
      continue;
    }
    if (ev->kind != XmlEventKind::Start && ev->kind != XmlEventKind::Empty) continue;
    auto local = xml_local_name(ev->name());
    // Only a start tag opens an entry, since an empty one cannot contain encryption data.
    if (local == "file-entry" && ev->kind == XmlEventKind::Start &&
        attr_text(ev->content, "full-path") == "content.xml")
      entry_depth = tok.depth();
    else if (entry_depth != 0 && local == "encryption-data")
      return true;
  }
}

}  // namespace

std::expected<std::unique_ptr<Workbook>, std::string> open_ods_workbook(const OpcPackage& package) {
  // Checked first, so a protected document gets its own message instead of an XML failure.
  if (content_encrypted(package)) return std::unexpected(std::string(kEncryptedOds));
  auto content = read_opc_part_text(package, "content.xml");
  if (!content) return std::unexpected("content.xml 缺失或无法读取");
  std::vector<Table> tables;
  // Reads the part to its end, so malformed markup anywhere fails the opening, not a later sheet
  // read.
  XmlTokenizer tok(*content);
  std::size_t table_depth = 0;  // depth of the open top-level table
  for (;;) {
    auto ev = tok.next();
    if (!ev) return std::unexpected(xml_failure(ev.error()));
    if (ev->kind == XmlEventKind::Eof) break;
    if (ev->kind == XmlEventKind::End) {
      if (table_depth != 0 && tok.depth() + 1 == table_depth) table_depth = 0;
      continue;
    }
    if (table_depth != 0) continue;  // tables inside a table's cells are part of that table
    if (ev->kind != XmlEventKind::Start && ev->kind != XmlEventKind::Empty) continue;
    if (xml_local_name(ev->name()) != "table") continue;
    // A table without a name is kept under an empty one, so sheet indexes still follow document
    // order.
    tables.push_back({attr_text(ev->content, "name").value_or(std::string{}), ev->offset});
    if (ev->kind == XmlEventKind::Start) table_depth = tok.depth();
  }
  // The offsets are plain numbers and the names are copies, so both outlive the move of the text;
  // the tokenizer over it is not used again.
  return std::make_unique<OdsWorkbook>(std::move(*content), std::move(tables));
}

}  // namespace kl::sheets
