/*
 * Reads a PowerDesigner physical model and draws one SVG page per table, with its columns and
 * foreign keys. The bytes are first turned into XML text, inflated if need be. One pass over the
 * XML events then fills the tables and references, guided by a stack of open element names and a
 * few flags. References name their tables by id, so their lines are composed only after the pass,
 * and each table is then drawn with the lines that belong to it.
 */
#include "reader/engine/diagram/pdm_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>

#include "base/markup.hpp"
#include "base/utf8.hpp"
#include "reader/container/xml_tokenizer.hpp"
#include "reader/core/number_text.hpp"
#include "reader/engine/diagram/inflate.hpp"

namespace kl {

namespace {

// The primary flag is not read with the column: it is set later, when the table refers to a key
// that lists the column's id.
struct PdmColumn {
  std::string name, code, data_type;
  bool mandatory = false;
  bool primary = false;
};

struct PdmTable {
  std::string id, name, code;
  std::vector<PdmColumn> columns;
};

// Both tables are ids as written in the file, not names.
struct PdmReference {
  std::string name, parent_table, child_table;
};

constexpr const char* kTitle = "无法解析该设计文件";
// Shown when the content is not XML in any form find_xml tries.
constexpr const char* kBinVariant =
    "这是 PowerDesigner 的 bin 变体（压缩存储），压缩算法未公开，解不开。\n"
    "请在 PowerDesigner 里用「另存为 → Physical Data Model (xml)」导出 XML 格式后再打开。";
// Shown when XML was found but the pass over it met no table.
constexpr const char* kNoTables =
    "没有解析出表结构。可能原因：① bin 变体（解不开压缩）② 格式版本差异 ③ 不是 PDM 文件。\n"
    "请在 PowerDesigner 里用「另存为 → Physical Data Model (xml)」导出 XML 格式后再打开。";

// Touches ASCII letters only, so the bytes of UTF-8 names pass unchanged.
std::string pdm_ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

struct TagName {
  std::string local;    // after the last ":", lower case
  bool object = false;  // the qualified name begins with "o:"
};

// "o:Table" gives local "table" with object set; "a:Column.Mandatory" gives "column.mandatory"
// without it.
TagName tag_name(std::string_view qualified) {
  std::string lower = pdm_ascii_lower(qualified);
  TagName t;
  t.object = lower.starts_with("o:");
  const auto colon = lower.rfind(':');
  t.local = colon == std::string::npos ? lower : lower.substr(colon + 1);
  return t;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Unlike the plain text path of find_xml, this allows no blanks before the "<".
bool begins_xml(std::string_view s) {
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  return !s.empty() && s.front() == '<';
}

// The first bytes the stream inflates to (fewer when it ends or breaks before), so that a
// payload which cannot be XML is passed over without inflating the rest of it.
std::string inflated_prefix(std::string_view input, InflateForm form, std::size_t n) {
  z_stream zs{};
  // zlib's window setting picks the format: negative for a bare stream, 15 for a zlib header, 16
  // more for gzip.
  const int bits = form == InflateForm::Raw ? -15 : form == InflateForm::Zlib ? 15 : 15 + 16;
  if (inflateInit2(&zs, bits) != Z_OK) return {};
  std::string out(n, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  // avail_in is narrower than size_t, hence the limit; a few bytes of output need only the start
  // of the input.
  zs.avail_in = static_cast<uInt>(std::min<std::size_t>(input.size(), 1u << 30));
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(n);
  // Ends when the prefix is full, or at the first result other than Z_OK: stream end, corrupt data
  // or no more input.
  while (zs.avail_out > 0 && inflate(&zs, Z_NO_FLUSH) == Z_OK) {
  }
  out.resize(n - zs.avail_out);
  inflateEnd(&zs);
  return out;
}

// The model's XML text, or none for content that is neither XML nor one of the three
// compressed forms of it.
std::optional<std::string> find_xml(std::string_view content) {
  // Plain XML is tried first, with leading blanks allowed. Otherwise each compressed form is
  // probed in turn, and one that fails, gives nothing or goes over the cap leads on to the next.
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  std::size_t i = 0;
  while (i < content.size() && is_blank(content[i])) ++i;
  if (i < content.size() && content[i] == '<') return utf8_lossy(content);
  // Gzip and zlib have headers that can be checked. A bare stream has none, so it comes last.
  for (InflateForm form : {InflateForm::Gzip, InflateForm::Zlib, InflateForm::Raw}) {
    // Four bytes are just enough for a byte order mark of three and the "<" after it.
    if (!begins_xml(inflated_prefix(content, form, 4))) continue;
    auto out = inflate_bounded(content, form, kMaxPdmInflatedBytes);
    if (!out || out->empty() || !begins_xml(*out)) continue;
    std::string_view text = *out;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return utf8_lossy(text);
  }
  return std::nullopt;
}

std::string num(double v) {
  return format_shortest_plain(v);
}

// Name "User", code "USER_ID" and type "int" give "User (USER_ID) : int". When name and code are
// equal, or only the code is set, the code stands alone before the type; a column with only a name
// is shown without its type.
std::string column_text(const PdmColumn& c) {
  if (!c.name.empty() && !c.code.empty() && c.name != c.code)
    return c.name + " (" + c.code + ") : " + c.data_type;
  if (!c.code.empty()) return c.code + " : " + c.data_type;
  return c.name;
}

// Draws the table and also fills the page's plain texts. `k` counts from 1 and serves only to name
// the page of a table without a name.
SvgPage make_page(const PdmTable& t, std::size_t k, const std::vector<std::string>& fks) {
  std::vector<std::string> lines;
  // One line per column in the same order, so the drawing loop can use one index for both.
  for (const auto& c : t.columns)
    lines.push_back((c.primary ? "PK  " : c.mandatory ? "!   " : "    ") + column_text(c));
  const std::size_t n = t.columns.size() + fks.size();
  // Rows are 20 high, with room for one even in an empty table. Three columns and one foreign key
  // give 80 + 48 = 128; their baselines run from 66 to 126.
  const double h = static_cast<double>(std::max<std::size_t>(20 * n, 20) + 36 + 12);
  std::string title;
  if (!t.name.empty() && !t.code.empty() && t.name != t.code)
    title = t.name + " (" + t.code + ")";
  else if (!t.name.empty())
    title = t.name;
  else
    title = t.code;
  if (title.empty()) title = "未命名表";

  std::string svg;
  svg.reserve(2048);
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 360 " + num(h) +
         "\" width=\"360\" height=\"" + num(h) +
         "\" font-family=\"'Segoe UI','Microsoft YaHei',sans-serif\">";
  svg += "<rect x=\"0\" y=\"0\" width=\"360\" height=\"" + num(h) + "\" fill=\"#ffffff\"/>";
  svg +=
      "<rect x=\"10\" y=\"10\" width=\"340\" height=\"36\" rx=\"4\" fill=\"#dbe4ff\" "
      "stroke=\"#4a6fe3\" stroke-width=\"1.2\"/>";
  // Text from the model is escaped here and in the rows below, since a "<" or "&" in a name would
  // break the SVG.
  svg += "<text x=\"20\" y=\"33\" font-size=\"14\" font-weight=\"bold\" fill=\"#1a3aa0\">" +
         xml_escape(title) + "</text>";
  double y = 66;
  for (std::size_t i = 0; i < lines.size(); ++i, y += 20) {
    const bool pk = t.columns[i].primary;
    // xml:space keeps the blanks that start a line without a mark; by default SVG would drop them.
    svg += "<text x=\"20\" y=\"" + num(y) + "\" font-size=\"12\" fill=\"" +
           (pk ? "#b3540a" : "#333333") + "\" font-weight=\"" + (pk ? "bold" : "normal") +
           "\" xml:space=\"preserve\">" + xml_escape(lines[i]) + "</text>";
  }
  // y carries on from the last column, so the foreign keys follow in the same grid.
  for (const auto& fk : fks) {
    svg += "<text x=\"20\" y=\"" + num(y) + "\" font-size=\"11\" fill=\"#6a7482\">" +
           xml_escape(fk) + "</text>";
    y += 20;
  }
  svg += "</svg>";

  SvgPage page;
  page.name = t.name.empty() ? "表 " + std::to_string(k) : t.name;
  page.svg = std::move(svg);
  const std::string& head = t.name.empty() ? t.code : t.name;
  if (!head.empty()) page.texts.push_back(head);
  // The texts differ from the drawn lines: no mark for mandatory columns, and the type is left out
  // with its colon when empty.
  for (const auto& c : t.columns) {
    std::string line = c.primary ? "PK " : "";
    line += c.name;
    if (!c.code.empty() && c.code != c.name) line += " (" + c.code + ")";
    if (!c.data_type.empty()) line += " : " + c.data_type;
    page.texts.push_back(std::move(line));
  }
  page.texts.insert(page.texts.end(), fks.begin(), fks.end());
  return page;
}

}  // namespace

// Compares names without regard to ASCII case, so "id" finds "Id". The first match decides; a
// value that cannot be unescaped gives an empty string, just like a missing attribute.
std::string pdm_attr(std::string_view tag, std::string_view name) {
  const std::string want = pdm_ascii_lower(name);
  for (const auto& a : xml_attributes(tag)) {
    if (pdm_ascii_lower(a.name) != want) continue;
    auto v = xml_unescape(a.value);
    return v ? *v : std::string();
  }
  return {};
}

// Fails only when no XML is found or no table was read. A syntax error after the first table still
// gives pages for what came before it.
ReaderResult<std::vector<SvgPage>> parse_pdm(std::span<const std::uint8_t> bytes) {
  const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto xml = find_xml(content);
  if (!xml) return std::unexpected(reader_error_str(ReaderErrorKind::Generic, kTitle, kBinVariant));

  std::vector<PdmTable> tables;
  std::vector<PdmReference> refs;
  std::vector<std::string> stack;  // local names of the open elements
  bool in_table = false, in_column = false, in_reference = false, in_parent = false;
  bool table_since_end = false;
  // The id of the key now open; unset outside keys and in a key without an id, whose columns are
  // then not collected.
  std::optional<std::string> key_id;
  // Key id to the ids of its columns, in the order read.
  std::unordered_map<std::string, std::vector<std::string>> keys;
  // Column id to the column's position within its own table.
  std::unordered_map<std::string, std::size_t> column_index;

  XmlTokenizer tok(*xml);
  for (;;) {
    auto ev = tok.next();
    if (!ev || ev->kind == XmlEventKind::Eof) break;  // a syntax error ends the model silently
    switch (ev->kind) {
      case XmlEventKind::Start: {
        const TagName t = tag_name(ev->name());
        if (t.local == "key" && t.object) {
          std::string id = pdm_attr(ev->content, "id");
          if (!id.empty()) {
            // Must come before the move below, which empties `id`. A repeated id keeps the list it
            // already has.
            keys.try_emplace(id);
            key_id = std::move(id);
          } else {
            key_id.reset();
          }
        } else if (t.local == "table" && t.object) {
          tables.emplace_back();
          tables.back().id = pdm_attr(ev->content, "id");
          in_table = true;
          table_since_end = true;
        } else if (t.local == "column" && t.object && in_table) {
          auto& cols = tables.back().columns;
          cols.emplace_back();
          std::string id = pdm_attr(ev->content, "id");
          // The position is stored rather than a pointer, since the column vector may move as it
          // grows.
          if (!id.empty()) column_index[id] = cols.size() - 1;
          in_column = true;
        } else if (t.local == "reference" && t.object) {
          refs.emplace_back();
          in_reference = true;
        } else if (t.local == "childtable") {
          in_parent = false;
        } else if (t.local == "parenttable") {
          in_parent = true;
        }
        // Only start tags are pushed. Self-closing elements are handled whole in their own case,
        // so pushes and pops stay paired.
        stack.push_back(t.local);
        break;
      }
      case XmlEventKind::End: {
        // An end tag without an open element is ignored. Otherwise the innermost name is popped,
        // and that name, not the tag's own, decides which flags are cleared.
        if (stack.empty()) break;
        const std::string local = std::move(stack.back());
        stack.pop_back();
        if (local == "key") {
          key_id.reset();
        } else if (local == "table") {
          if (table_since_end) in_table = false;
          table_since_end = false;
        } else if (local == "column") {
          in_column = false;
        } else if (local == "reference") {
          in_reference = false;
          in_parent = false;
        } else if (local == "parenttable") {
          in_parent = false;
        }
        break;
      }
      case XmlEventKind::Empty: {
        const TagName t = tag_name(ev->name());
        // Self-closing elements matter only as references to something defined elsewhere, so one
        // without a ref is skipped.
        const std::string ref = pdm_attr(ev->content, "ref");
        if (ref.empty()) break;
        // A key reference inside a table marks the key's columns as primary. If key k1 lists c1
        // and c2, the first two columns of the table, positions 0 and 1 are marked. The key and
        // its columns must have been read by then; a ref to an unknown key marks nothing.
        if (t.local == "key" && t.object && in_table && !keys.empty() && !tables.empty()) {
          auto it = keys.find(ref);
          if (it == keys.end()) break;
          auto& cols = tables.back().columns;
          for (const auto& col_id : it->second) {
            auto ci = column_index.find(col_id);
            if (ci != column_index.end() && ci->second < cols.size())
              cols[ci->second].primary = true;
          }
        } else if (t.local == "column" && t.object && key_id &&
                   std::find(stack.begin(), stack.end(), "key.columns") != stack.end()) {
          // Inside the column list of an open key, a column reference is collected for that key.
          auto it = keys.find(*key_id);
          if (it != keys.end()) it->second.push_back(ref);
        } else if (t.local == "table" && in_reference && !refs.empty()) {
          (in_parent ? refs.back().parent_table : refs.back().child_table) = ref;
        }
        break;
      }
      case XmlEventKind::Text: {
        // Text counts only by the element it stands in and that element's parent. A name inside a
        // key, for instance, has "key" as its parent and so does not become the table's name.
        if (stack.empty()) break;
        auto decoded = xml_unescape(ev->content);
        if (!decoded) break;
        const std::string text(trim_utf8_white_space(*decoded));
        if (text.empty()) break;
        const std::string& cur = stack.back();
        const std::string& par = stack.size() >= 2 ? stack[stack.size() - 2] : stack.back();
        // Both pointers are taken afresh for each text, because adding a table or column may move
        // the vectors they point into.
        PdmColumn* col = in_table && in_column && !tables.empty() && !tables.back().columns.empty()
                             ? &tables.back().columns.back()
                             : nullptr;
        PdmTable* table = in_table && !tables.empty() ? &tables.back() : nullptr;
        // The first text that is not empty wins; later ones for the same field are ignored.
        auto set_once = [&](std::string& field) {
          if (field.empty()) field = text;
        };
        if (cur == "column.mandatory" && col) {
          col->mandatory = text == "1";
        } else if (cur == "datatype" && col) {
          set_once(col->data_type);
        } else if (cur == "name" || cur == "code") {
          const bool is_name = cur == "name";
          if (par == "table" && table)
            set_once(is_name ? table->name : table->code);
          else if (par == "column" && col)
            set_once(is_name ? col->name : col->code);
          else if (par == "reference" && is_name && in_reference && !refs.empty())
            set_once(refs.back().name);
        }
        break;
      }
      default:
        break;
    }
  }

  if (tables.empty())
    return std::unexpected(reader_error_str(ReaderErrorKind::Generic, kTitle, kNoTables));
  // Built after the whole pass, so a reference finds its parent table wherever that stood in the
  // file.
  std::unordered_map<std::string, std::string> table_names;
  for (const auto& t : tables)
    if (!t.id.empty()) table_names[t.id] = t.name;
  std::unordered_map<std::string, std::vector<std::string>> fk_lines;
  for (const auto& r : refs) {
    // Without a child table there is no page to put the line on.
    if (r.child_table.empty()) continue;
    auto it = table_names.find(r.parent_table);
    std::string line;
    // A parent that is unknown or has no name is shown by its id after "#".
    if (it != table_names.end() && !it->second.empty())
      line =
          r.name.empty() ? "外键 → 父表 " + it->second : "外键 " + r.name + " → 父表 " + it->second;
    else
      line = r.name.empty() ? "外键 → 父表 #" + r.parent_table
                            : "外键 " + r.name + " → 父表 #" + r.parent_table;
    // Lines are grouped under the child table, the side that holds the foreign key; several
    // references of one child keep document order.
    fk_lines[r.child_table].push_back(std::move(line));
  }
  std::vector<SvgPage> pages;
  pages.reserve(tables.size());
  static const std::vector<std::string> kNone;
  for (std::size_t k = 0; k < tables.size(); ++k) {
    const auto& t = tables[k];
    // A table without an id cannot be the target of a reference, so it gets no foreign key lines.
    auto it = t.id.empty() ? fk_lines.end() : fk_lines.find(t.id);
    pages.push_back(make_page(t, k + 1, it == fk_lines.end() ? kNone : it->second));
  }
  return pages;
}

}  // namespace kl
