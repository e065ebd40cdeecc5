#include "reader/engine/office/sheets/xlsx_workbook.hpp"

#include <charconv>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "reader/container/part_paths.hpp"
#include "reader/container/rels.hpp"
#include "reader/container/xml_part_stream.hpp"
#include "reader/container/xml_tokenizer.hpp"
#include "reader/container/xml_tree.hpp"
#include "reader/core/paths.hpp"

namespace kl::sheets {
namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.ends_with(tail);
}

// A relationship target as a part path: absolute targets from the package root, relative ones
// from the source part's folder; none when it leaves the package.
std::optional<std::string> rel_target_path(std::string_view folder, std::string_view target) {
  if (target.starts_with('/')) {
    while (target.starts_with('/')) target.remove_prefix(1);
    return join_zip_path("", target);
  }
  return join_zip_path(folder, target);
}

std::string_view as_text(const Bytes& b) {
  std::string_view t(reinterpret_cast<const char*>(b.data()), b.size());
  if (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
  return t;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Appends `text` with invalid UTF-8 replaced; valid text (nearly always) without a copy.
void append_lossy(std::string& out, std::string_view text) {
  if (is_valid_utf8(text))
    out.append(text);
  else
    out += utf8_lossy(text);
}

// Text of an element's character data: entities decoded, invalid UTF-8 replaced.
bool append_decoded(std::string& out, const XmlEvent& ev) {
  if (ev.kind == XmlEventKind::CData || ev.content.find('&') == std::string_view::npos) {
    append_lossy(out, ev.content);
    return true;
  }
  auto decoded = xml_unescape(ev.content);
  if (!decoded) return false;
  append_lossy(out, *decoded);
  return true;
}

std::string xml_failure(std::string_view part, const std::string& why) {
  return std::string(part) + " XML 解析失败：" + why;
}

bool is_xml_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A cell written the common way, `<c ...>` `<v>text</v>` `</c>` with nothing between the tags,
// or `<c .../>`, at the start of `in`: the tag's content (as the tokenizer gives it), the value's
// raw text and the bytes the cell takes. False for any other form, and for a cell not whole in
// `in`; the tokenizer then reads it event by event. Accepts only what the tokenizer splits into
// exactly those events, so both roads read the same cells.
struct PlainCell {
  std::string_view tag;
  std::string_view text;
  bool empty = false;  // `<c .../>`
  std::size_t length = 0;
};

bool plain_cell(std::string_view in, PlainCell& out) {
  // The tag's name is "c": what follows it ends the name.
  if (in.size() < 4 || in[0] != '<' || in[1] != 'c' ||
      !(in[2] == '>' || in[2] == '/' || is_xml_space(in[2])))
    return false;
  // Its end: the first ">" outside quoted values.
  std::size_t gt = 2;
  for (char quote = 0; gt < in.size(); ++gt) {
    const char c = in[gt];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    }
  }
  if (gt >= in.size()) return false;
  std::string_view content = in.substr(1, gt - 1);
  if (content.ends_with('/')) {
    content.remove_suffix(1);
    out.tag = content;
    out.text = {};
    out.empty = true;
    out.length = gt + 1;
    return true;
  }
  std::string_view rest = in.substr(gt + 1);
  if (!rest.starts_with("<v>")) return false;
  const std::size_t lt = rest.find('<', 3);
  if (lt == std::string_view::npos) return false;
  if (rest.substr(lt, 8) != "</v></c>") return false;
  out.tag = content;
  out.text = rest.substr(3, lt - 3);
  out.empty = false;
  out.length = gt + 1 + lt + 8;
  return true;
}

// The shared strings: one text pool and the end of each string in it.
struct SharedStrings {
  std::string pool;
  std::vector<std::uint32_t> ends;

  std::size_t size() const { return ends.size(); }
  std::string_view at(std::size_t i) const {
    std::size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(pool).substr(begin, ends[i] - begin);
  }
};

// Collects the text of a string item (<si> or <is>): its <t> elements, rich runs joined,
// phonetic runs (<rPh>) left out. Called for each event inside the item.
class ItemText {
 public:
  // False when character data cannot be decoded.
  bool feed(const XmlEvent& ev, std::string& out) {
    switch (ev.kind) {
      case XmlEventKind::Start: {
        auto local = xml_local_name(ev.name());
        ++depth_;
        if (local == "rPh" && phonetic_ == 0) phonetic_ = depth_;
        if (local == "t" && phonetic_ == 0 && text_ == 0) text_ = depth_;
        break;
      }
      case XmlEventKind::End:
        if (depth_ == text_) text_ = 0;
        if (depth_ == phonetic_) phonetic_ = 0;
        if (depth_ > 0) --depth_;
        break;
      case XmlEventKind::Text:
      case XmlEventKind::CData:
        if (text_ != 0) return append_decoded(out, ev);
        break;
      default:
        break;
    }
    return true;
  }

 private:
  std::size_t depth_ = 0;
  std::size_t phonetic_ = 0;
  std::size_t text_ = 0;
};

std::expected<SharedStrings, std::string> read_shared_strings(std::string_view xml,
                                                              std::string_view part) {
  SharedStrings table;
  XmlTokenizer tok(xml);
  bool in_item = false;
  std::size_t item_depth = 0;
  std::string item;
  ItemText collector;
  auto finish = [&]() -> std::expected<void, std::string> {
    if (table.size() >= kMaxSharedStrings)
      return std::unexpected("共享字符串表过大（超过 " + std::to_string(kMaxSharedStrings) +
                             " 条）");
    if (table.pool.size() + item.size() > kMaxSharedStringBytes)
      return std::unexpected("共享字符串表过大（超过 256 MB）");
    table.pool += item;
    table.ends.push_back(static_cast<std::uint32_t>(table.pool.size()));
    item.clear();
    return {};
  };
  for (;;) {
    auto ev = tok.next();
    if (!ev) return std::unexpected(xml_failure(part, ev.error()));
    if (ev->kind == XmlEventKind::Eof) break;
    if (!in_item) {
      if (xml_local_name(ev->name()) != "si") continue;
      if (ev->kind == XmlEventKind::Empty) {
        if (auto done = finish(); !done) return std::unexpected(done.error());
      } else if (ev->kind == XmlEventKind::Start) {
        in_item = true;
        item_depth = tok.depth();
        collector = ItemText();
      }
      continue;
    }
    if (ev->kind == XmlEventKind::End && tok.depth() + 1 == item_depth) {
      in_item = false;
      if (auto done = finish(); !done) return std::unexpected(done.error());
      continue;
    }
    if (!collector.feed(*ev, item)) return std::unexpected(xml_failure(part, "无法解码的字符引用"));
    if (item.size() > kMaxSharedStringBytes)
      return std::unexpected("共享字符串表过大（超过 256 MB）");
  }
  return table;
}

class XlsxWorkbook final : public Workbook {
 public:
  XlsxWorkbook(OpcPackage package, std::vector<std::string> names, std::vector<std::string> parts,
               SharedStrings strings)
      : package_(std::move(package)),
        names_(std::move(names)),
        parts_(std::move(parts)),
        strings_(std::move(strings)) {}

  const std::vector<std::string>& sheet_names() const override { return names_; }
  ReadResult read_sheet(std::size_t index, CellSink& sink) const override;

 private:
  ReadResult stream_cells(XmlPartStream& tok, std::string_view part, CellSink& sink) const;
  ReadResult deliver(GridPos pos, std::string_view type, bool has_value, std::string& v,
                     bool inline_text, CellSink& sink) const;

  OpcPackage package_;
  std::vector<std::string> names_;
  std::vector<std::string> parts_;
  SharedStrings strings_;
};

ReadResult XlsxWorkbook::read_sheet(std::size_t index, CellSink& sink) const {
  if (index >= parts_.size()) return std::unexpected("没有这个工作表");
  // Streamed: a sheet of any size costs one piece of its XML and the sink's window.
  auto stream = XmlPartStream::open(package_.zip, parts_[index]);
  if (!stream)
    return std::unexpected("工作表部件 " + parts_[index] + " 无法读取：" + stream.error());
  if (!*stream) return std::unexpected("工作表部件 " + parts_[index] + " 缺失");
  return stream_cells(**stream, parts_[index], sink);
}

std::string ref_error(std::string_view ref) {
  return "单元格引用无效：" + utf8_lossy(ref.substr(0, 32));
}

ReadResult XlsxWorkbook::stream_cells(XmlPartStream& tok, std::string_view part,
                                      CellSink& sink) const {
  std::size_t data_depth = 0;  // depth of <sheetData> while inside it
  std::uint64_t row = 0;       // the current row (0-based)
  bool any_row = false;
  std::uint64_t next_col = 0;
  // The open cell.
  bool in_cell = false;
  std::size_t cell_depth = 0;
  GridPos pos;
  std::string type;  // kept across events, whose views do not outlive the next one
  std::string value;
  bool has_value = false, inline_text = false;
  std::size_t v_depth = 0, is_depth = 0;
  ItemText inline_collector;
  PageSetupReader print;  // the print setup, after the cells in the part
  // A cell's position: its reference, else the one after the row's previous cell.
  auto place = [&](std::string_view tag) -> ReadResult {
    if (auto r = xml_attribute_local(tag, "r")) {
      auto p = parse_cell_ref(*r);
      if (!p) return std::unexpected(ref_error(*r));
      pos = *p;
    } else {
      if (next_col >= kMaxGridCols) return std::unexpected("列数超出 XFD（16384 列）");
      pos = GridPos{static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(next_col)};
    }
    next_col = std::uint64_t{pos.col} + 1;
    return {};
  };
  for (;;) {
    // The cells written the common way are read here, straight from the input, with the
    // same checks and results as the events below, without an event for each of their tags.
    if (data_depth != 0 && !in_cell && tok.depth() + 2 <= tok.max_depth()) {
      std::string_view rest = tok.pending();
      PlainCell plain;
      std::size_t taken = 0;
      while (plain_cell(rest.substr(taken), plain)) {
        taken += plain.length;
        if (auto ok = place(plain.tag); !ok) return ok;
        if (plain.empty) continue;
        value.clear();
        if (!plain.text.empty() &&
            !append_decoded(value, XmlEvent{XmlEventKind::Text, plain.text, 0}))
          return std::unexpected(xml_failure(part, "无法解码的字符引用"));
        auto t = xml_attribute_local(plain.tag, "t").value_or(std::string_view{});
        if (auto ok = deliver(pos, t, true, value, false, sink); !ok) return ok;
      }
      tok.skip(taken);
    }
    auto ev = tok.next();
    if (!ev) return std::unexpected(xml_failure(part, ev.error()));
    if (ev->kind == XmlEventKind::Eof) break;
    // A tag's name, scanned once for the print setup and the cell reader.
    std::string_view qname;
    if (ev->kind == XmlEventKind::Start || ev->kind == XmlEventKind::Empty) {
      qname = ev->name();
      print.tag(qname, ev->content);
    }
    if (in_cell) {
      if (ev->kind == XmlEventKind::End && tok.depth() + 1 == cell_depth) {
        in_cell = false;
        if (auto ok = deliver(pos, type, has_value, value, inline_text, sink); !ok) return ok;
        continue;
      }
      if (is_depth != 0) {
        if (ev->kind == XmlEventKind::End && tok.depth() + 1 == is_depth) {
          is_depth = 0;
        } else if (!inline_collector.feed(*ev, value)) {
          return std::unexpected(xml_failure(part, "无法解码的字符引用"));
        }
        continue;
      }
      if (v_depth != 0) {
        if (ev->kind == XmlEventKind::End && tok.depth() + 1 == v_depth) {
          v_depth = 0;
        } else if (ev->kind == XmlEventKind::Text || ev->kind == XmlEventKind::CData) {
          if (!append_decoded(value, *ev))
            return std::unexpected(xml_failure(part, "无法解码的字符引用"));
        }
        continue;
      }
      if (ev->kind == XmlEventKind::Start || ev->kind == XmlEventKind::Empty) {
        auto local = xml_local_name(qname);
        // The first <v> or <is> holds the value; a formula (<f>) alone leaves the cell empty.
        if (local == "v" && !has_value) {
          has_value = true;
          inline_text = false;
          value.clear();
          if (ev->kind == XmlEventKind::Start) v_depth = tok.depth();
        } else if (local == "is" && !has_value) {
          has_value = true;
          inline_text = true;
          value.clear();
          if (ev->kind == XmlEventKind::Start) {
            is_depth = tok.depth();
            inline_collector = ItemText();
          }
        }
      }
      continue;
    }
    if (ev->kind != XmlEventKind::Start && ev->kind != XmlEventKind::Empty) {
      if (ev->kind == XmlEventKind::End && data_depth != 0 && tok.depth() + 1 == data_depth)
        data_depth = 0;
      continue;
    }
    auto local = xml_local_name(qname);
    if (data_depth == 0) {
      if (local == "sheetData" && ev->kind == XmlEventKind::Start) data_depth = tok.depth();
      continue;
    }
    if (local == "row") {
      if (auto r = xml_attribute_local(ev->content, "r")) {
        auto n = parse_u64(*r);
        if (!n || *n == 0 || *n > kMaxGridRows)
          return std::unexpected("行号无效：" + utf8_lossy(r->substr(0, 32)));
        row = *n - 1;
      } else {
        row = any_row ? row + 1 : 0;
        if (row >= kMaxGridRows) return std::unexpected("行数超出 1048576 行");
      }
      any_row = true;
      next_col = 0;
      continue;
    }
    if (local != "c") continue;
    if (auto ok = place(ev->content); !ok) return ok;
    if (ev->kind == XmlEventKind::Empty) continue;  // no value
    in_cell = true;
    cell_depth = tok.depth();
    type.assign(xml_attribute_local(ev->content, "t").value_or(std::string_view{}));
    has_value = inline_text = false;
    v_depth = is_depth = 0;
    value.clear();
  }
  sink.page_setup(part, print.setup());
  return {};
}

ReadResult XlsxWorkbook::deliver(GridPos pos, std::string_view type, bool has_value, std::string& v,
                                 bool inline_text, CellSink& sink) const {
  if (!has_value) return {};
  CellValue cell;
  if (inline_text) {
    cell.kind = CellKind::Text;
    cell.text = std::move(v);
  } else if (type == "s") {
    auto index = parse_u64(v);
    if (!index) return std::unexpected("共享字符串索引无效：" + v.substr(0, 32));
    if (*index >= strings_.size())
      return std::unexpected("共享字符串索引 " + std::to_string(*index) + " 超出共享字符串表（共 " +
                             std::to_string(strings_.size()) + " 条）");
    cell.kind = CellKind::Text;
    cell.text = strings_.at(*index);
  } else if (type == "str" || type == "inlineStr") {
    cell.kind = CellKind::Text;
    cell.text = std::move(v);
  } else if (type == "b") {
    if (v == "1" || v == "true") {
      cell.kind = CellKind::Bool;
      cell.b = true;
    } else if (v == "0" || v == "false") {
      cell.kind = CellKind::Bool;
    } else {
      return std::unexpected("布尔单元格的值无效：" + v.substr(0, 32));
    }
  } else if (type == "e") {
    cell.kind = CellKind::Error;
    cell.text = std::move(v);
  } else if (type == "d") {
    cell.kind = CellKind::IsoDateTime;
    cell.text = std::move(v);
  } else {
    if (v.empty()) return {};  // <v/>: no value
    auto n = parse_number_value(v);
    if (!n) return std::unexpected("数值单元格的值无效：" + v.substr(0, 32));
    cell = std::move(*n);
  }
  sink.cell(pos.row, pos.col, cell);
  return {};
}

}  // namespace

std::optional<GridPos> parse_cell_ref(std::string_view ref) {
  std::size_t i = 0;
  std::uint32_t col = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    char c = ref[i] >= 'a' ? static_cast<char>(ref[i] - 'a' + 'A') : ref[i];
    col = col * 26 + static_cast<std::uint32_t>(c - 'A' + 1);
    if (col > kMaxGridCols) return std::nullopt;
    ++i;
  }
  if (i == 0 || i == ref.size()) return std::nullopt;
  auto rest = ref.substr(i);
  std::uint32_t row = 0;
  auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), row);
  if (ec != std::errc() || p != rest.data() + rest.size() || row == 0 || row > kMaxGridRows)
    return std::nullopt;
  return GridPos{row - 1, col - 1};
}

std::optional<std::string> xlsx_workbook_part(const OpcPackage& package) {
  if (auto rels = read_opc_part_text(package, "_rels/.rels")) {
    for (const auto& rel : parse_rels(*rels)) {
      if (rel.external || !ends_with(rel.type, "/officeDocument")) continue;
      auto path = rel_target_path("", rel.target);
      if (path && path->ends_with(".xml") && package.zip.find(*path)) return path;
    }
  }
  if (package.zip.find("xl/workbook.xml") || package.zip.find_ascii_ci("xl/workbook.xml"))
    return std::string("xl/workbook.xml");
  return std::nullopt;
}

std::expected<std::unique_ptr<Workbook>, std::string> open_xlsx_workbook(
    const OpcPackage& package, const std::string& workbook_part) {
  auto workbook = read_opc_part(package, workbook_part);
  if (!workbook) return std::unexpected(workbook_part + " 无法读取");
  // Sheets in workbook order: (name, relationship id).
  std::vector<std::pair<std::string, std::string>> sheets;
  bool is_workbook = false;
  {
    XmlTokenizer tok(as_text(*workbook));
    for (;;) {
      auto ev = tok.next();
      if (!ev) return std::unexpected(xml_failure(workbook_part, ev.error()));
      if (ev->kind == XmlEventKind::Eof) break;
      if (ev->kind != XmlEventKind::Start && ev->kind != XmlEventKind::Empty) continue;
      auto local = xml_local_name(ev->name());
      if (local == "workbook") is_workbook = true;
      if (local != "sheet") continue;
      auto name = xml_attribute_local(ev->content, "name");
      auto id = xml_attribute_local(ev->content, "id");
      if (!id) continue;
      auto decoded_name = xml_unescape(name.value_or(std::string_view{}));
      auto decoded_id = xml_unescape(*id);
      if (!decoded_name || !decoded_id)
        return std::unexpected(xml_failure(workbook_part, "无法解码的字符引用"));
      sheets.emplace_back(utf8_lossy(*decoded_name), std::move(*decoded_id));
    }
  }
  if (!is_workbook)
    return std::unexpected("压缩包中没有工作簿（" + workbook_part + " 不是工作簿部件）");
  const std::string folder = zip_parent_dir(workbook_part);
  std::unordered_map<std::string, std::string> worksheets;
  std::optional<std::string> strings_part;
  if (auto rels = read_opc_part_text(package, rels_path_for(workbook_part))) {
    for (const auto& rel : parse_rels(*rels)) {
      if (rel.external) continue;
      auto path = rel_target_path(folder, rel.target);
      if (!path) continue;
      if (ends_with(rel.type, "/worksheet"))
        worksheets[rel.id] = *path;
      else if (ends_with(rel.type, "/sharedStrings") && !strings_part)
        strings_part = *path;
    }
  }
  std::vector<std::string> names, parts;
  for (auto& [name, id] : sheets) {
    auto it = worksheets.find(id);
    if (it == worksheets.end()) continue;  // a chart sheet, dialog sheet or macro sheet
    names.push_back(std::move(name));
    parts.push_back(it->second);
  }
  SharedStrings strings;
  const std::string sst_part =
      strings_part.value_or(folder.empty() ? "sharedStrings.xml" : folder + "/sharedStrings.xml");
  if (auto sst = read_opc_part(package, sst_part)) {
    auto table = read_shared_strings(as_text(*sst), sst_part);
    if (!table) return std::unexpected(table.error());
    strings = std::move(*table);
  } else if (auto idx = package.zip.find_ascii_ci(sst_part)) {
    // Present but unreadable (over the part cap, damaged): the cells that need it cannot show.
    (void)idx;
    return std::unexpected(sst_part + " 无法读取（过大或已损坏）");
  }
  return std::make_unique<XlsxWorkbook>(package, std::move(names), std::move(parts),
                                        std::move(strings));
}

}  // namespace kl::sheets
