#include "reader/engine/office/docx_html.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/ascii.hpp"
#include "base/markup.hpp"
#include "base/utf8.hpp"
#include "reader/container/opc_package.hpp"
#include "reader/container/part_paths.hpp"
#include "reader/container/xml_part_stream.hpp"
#include "reader/container/xml_tokenizer.hpp"
#include "reader/container/xml_tree.hpp"
#include "reader/core/number_text.hpp"

namespace kl {
namespace {

bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ws(s.back())) s.remove_suffix(1);
  return s;
}

// An unsigned 8-bit decimal: an optional "+", then digits only.
std::optional<int> parse_u8(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > 255) return std::nullopt;
  }
  return v;
}

// Attribute readers over a start tag's content. An attribute's local name is the part of its
// name after the last ":".
std::optional<std::string> attr_string(std::string_view tag, std::string_view local) {
  return xml_attribute_decoded(tag, local);
}

std::optional<double> attr_f64(std::string_view tag, std::string_view local) {
  auto s = attr_string(tag, local);
  if (!s) return std::nullopt;
  return parse_plain_double(*s);
}

bool br_is_page_break(std::string_view tag) {
  for (const auto& a : xml_attributes(tag)) {
    if (xml_local_name(a.name) != "type") continue;
    auto decoded = xml_unescape(a.value);
    if (decoded && *decoded == "page") return true;
  }
  return false;
}

// A toggle property such as <w:b/>: on unless its val says "0", "false" or "off".
bool toggle_on(std::string_view tag) {
  auto v = attr_string(tag, "val");
  return !v || !(*v == "0" || *v == "false" || *v == "off");
}

ReaderError xml_failed(std::string_view detail) {
  std::string msg(kDocxXmlFailed);
  msg += detail;
  return reader_error_generic(std::move(msg));
}

enum class PendingBreak { None, Before, After };

struct Paragraph {
  std::string runs;
  std::string style;
  bool list = false;
  bool bold = false;
  bool italic = false;
};

struct Table {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string cell;
};

struct PaperState {
  std::optional<double> width, height;
  std::optional<std::array<double, 4>> margins;  // top, right, bottom, left
  bool active = false;
};

// Elements whose whole content is not shown: the fallback copy of alternative content, and
// text moved away by a tracked change (shown where it was moved to).
bool skipped_element(std::string_view name) {
  return name == "Fallback" || name == "moveFrom";
}

class DocxConverter {
 public:
  DocxConverter(std::unordered_map<std::string, std::string> rels, std::string_view doc_id,
                std::size_t budget)
      : rels_(std::move(rels)), doc_id_(doc_id), budget_(budget) {}

  // `events` is the part's event source (the streamed part, or a tokenizer over bytes in
  // memory); `part_size` its length, for the output's reservation. The part is read only as
  // far as the budget goes: a part that expands past it is never inflated whole.
  template <class Events>
  ReaderResult<DocxHtml> run(Events& tok, std::size_t part_size) {
    // The HTML is rarely longer than the XML it comes from: reserving that much (never more
    // than the budget) saves the copies of a growing buffer; untouched pages cost nothing.
    out_.reserve(std::min(part_size, budget_ + budget_ / 16) + 4096);
    std::size_t skip_below = 0;  // inside a fallback copy: skip until the depth drops below
    // Invalid UTF-8 is replaced event by event, which gives what replacing it in the whole
    // part would: a bad sequence never swallows the ASCII markup around it.
    std::string repaired;
    auto valid = [&repaired](std::string_view s) -> std::string_view {
      if (is_valid_utf8(s)) return s;
      repaired = utf8_lossy(s);
      return repaired;
    };
    while (true) {
      auto ev = tok.next();
      if (!ev) return std::unexpected(xml_failed(ev.error()));
      if (ev->kind == XmlEventKind::Eof) break;
      if (skip_below) {
        if (ev->kind == XmlEventKind::End && tok.depth() < skip_below) skip_below = 0;
        continue;
      }
      switch (ev->kind) {
        case XmlEventKind::Start:
          if (skipped_element(xml_local_name(ev->name()))) {
            skip_below = tok.depth();
            break;
          }
          start(xml_local_name(ev->name()), valid(ev->content), true);
          break;
        case XmlEventKind::Empty:
          start(xml_local_name(ev->name()), valid(ev->content), false);
          break;
        case XmlEventKind::End:
          end(xml_local_name(ev->name()));
          break;
        case XmlEventKind::Text: {
          auto r = text(valid(ev->content));
          if (!r) return std::unexpected(std::move(r.error()));
          break;
        }
        default:
          break;
      }
      if (emitted_ > budget_) {
        truncated_ = true;
        break;
      }
    }
    return finish();
  }

 private:
  // Start and empty tags. `open` is false for an empty tag.
  void start(std::string_view name, std::string_view tag, bool open) {
    if (name.empty()) return;
    switch (name[0]) {
      case 'p':
        if (name == "p" && open) {
          if (p_depth_ > 0) outer_.push_back(std::move(para_));
          para_ = Paragraph{};
          if (tables_.empty()) has_content_ = false;
          ++p_depth_;
        } else if (name == "pStyle") {
          para_.style = last_raw_val(tag);
        } else if (name == "pgSz" && paper_.active) {
          if (auto w = attr_f64(tag, "w")) paper_.width = w;
          if (auto h = attr_f64(tag, "h")) paper_.height = h;
        } else if (name == "pgMar" && paper_.active) {
          auto t = attr_f64(tag, "top"), r = attr_f64(tag, "right"), b = attr_f64(tag, "bottom"),
               l = attr_f64(tag, "left");
          if (t && r && b && l) paper_.margins = std::array<double, 4>{*t, *r, *b, *l};
        }
        break;
      case 'r':
        if (name == "r" && open) para_.bold = para_.italic = false;
        break;
      case 'b':
        if (name == "b") {
          para_.bold = toggle_on(tag);
        } else if (name == "br") {
          if (br_is_page_break(tag)) page_break_marker();
        } else if (name == "blip") {
          image(tag);
        }
        break;
      case 'i':
        if (name == "i") para_.italic = toggle_on(tag);
        break;
      case 'n':
        if (name == "numPr") para_.list = true;
        break;
      case 'l':
        if (name == "lastRenderedPageBreak") page_break_marker();
        break;
      case 't':
        if (!open) break;
        if (name == "t") {
          ++t_depth_;
        } else if (name == "tbl") {
          tables_.emplace_back();
          has_content_ = false;
        } else if (name == "tc" && !tables_.empty()) {
          tables_.back().cell.clear();
        }
        break;
      case 'd':
        if (name == "drawing" && open) ++drawing_depth_;
        break;
      case 'e':
        if (name == "extent" && drawing_depth_ > 0) {
          auto cx = attr_f64(tag, "cx");
          extent_cx_ = cx && *cx > 0 ? cx : std::nullopt;
        }
        break;
      case 's':
        if (name == "sectPr" && open && !paper_.width) {
          paper_.active = true;
          paper_.height.reset();
          paper_.margins.reset();
        }
        break;
      default:
        break;
    }
  }

  void end(std::string_view name) {
    if (name == "p") {
      paragraph_html();
      if (p_depth_ > 1 && !outer_.empty()) {
        para_ = std::move(outer_.back());
        outer_.pop_back();
      }
      if (p_depth_ > 0) --p_depth_;
    } else if (name == "t") {
      if (t_depth_ > 0) --t_depth_;
    } else if (name == "tbl") {
      paragraph_html();
      close_table();
    } else if (name == "tr") {
      paragraph_html();
      if (!tables_.empty() && !tables_.back().row.empty()) {
        auto& t = tables_.back();
        t.rows.push_back(std::move(t.row));
        t.row.clear();
      }
    } else if (name == "tc") {
      paragraph_html();
      if (!tables_.empty()) {
        auto& t = tables_.back();
        t.row.push_back(std::move(t.cell));
        t.cell.clear();
      }
    } else if (name == "drawing") {
      if (drawing_depth_ > 0) --drawing_depth_;
      extent_cx_.reset();
    } else if (name == "sectPr") {
      paper_.active = false;
    }
  }

  // Character data: only the text elements of runs are document text; white space between
  // elements, deleted text and field instructions are not. Every reference is still decoded,
  // so that a broken one fails the document wherever it stands.
  std::expected<void, ReaderError> text(std::string_view raw) {
    if (raw.empty()) return {};
    std::string decoded;
    std::string_view value = raw;
    if (raw.find('&') != std::string_view::npos) {
      auto d = xml_unescape(raw);
      if (!d) return std::unexpected(xml_failed(d.error()));
      decoded = std::move(*d);
      value = decoded;
    }
    if (t_depth_ == 0 || value.empty()) return {};
    // One text longer than what the budget has left is cut there (at a character boundary):
    // the document ends with it.
    const std::size_t left = budget_ > emitted_ ? budget_ - emitted_ : 0;
    if (value.size() > left) {
      std::size_t cut = left;
      while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
      value = value.substr(0, cut);
      emitted_ = budget_ + 1;
      truncated_ = true;
    }
    const std::size_t before = para_.runs.size();
    const bool b = para_.bold, i = para_.italic;
    if (b) para_.runs += "<strong>";
    if (i) para_.runs += "<em>";
    append_escaped(para_.runs, value);
    if (i) para_.runs += "</em>";
    if (b) para_.runs += "</strong>";
    emitted_ += para_.runs.size() - before;
    has_content_ = true;
    broke_after_ = false;
    return {};
  }

  static void append_escaped(std::string& out, std::string_view text) {
    std::size_t from = 0;
    for (std::size_t k = 0; k < text.size(); ++k) {
      const char c = text[k];
      if (c != '&' && c != '<' && c != '>' && c != '"' && c != '\'') continue;
      out.append(text.substr(from, k - from));
      out += xml_escape(text.substr(k, 1));
      from = k + 1;
    }
    out.append(text.substr(from));
  }

  // The raw value of the last attribute named "val" (entities kept, bad UTF-8 replaced).
  static std::string last_raw_val(std::string_view tag) {
    std::string_view found;
    for (const auto& a : xml_attributes(tag))
      if (xml_local_name(a.name) == "val") found = a.value;
    return utf8_lossy(found);
  }

  void image(std::string_view tag) {
    if (drawing_depth_ == 0) return;
    auto id = attr_string(tag, "embed");
    if (!id) id = attr_string(tag, "id");
    if (!id) return;
    auto it = rels_.find(*id);
    if (it == rels_.end()) return;
    const std::size_t before = para_.runs.size();
    para_.runs += "<img class=\"tl-doc-img\" src=\"";
    para_.runs += xml_escape(tl_resource_url(doc_id_, it->second));
    para_.runs += "\" alt=\"\"";
    if (extent_cx_) {
      const double pt = *extent_cx_ / 12700.0;
      if (std::isfinite(pt) && pt > 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, " style=\"width:%.1fpt\"", pt);
        para_.runs += buf;
      }
    }
    para_.runs += ">";
    emitted_ += para_.runs.size() - before;
    has_content_ = true;
    broke_after_ = false;
  }

  void page_break_marker() {
    if (pending_ != PendingBreak::None) return;
    if (broke_after_ && !has_content_) {
      broke_after_ = false;
      return;
    }
    pending_ = !tables_.empty() || has_content_ ? PendingBreak::After : PendingBreak::Before;
  }

  // Closes the current paragraph: a block on the page, or a line of the open table's cell.
  void paragraph_html() {
    std::string runs = std::move(para_.runs);
    const bool list = para_.list;
    const std::string style = std::move(para_.style);
    para_.runs.clear();
    para_.style.clear();
    para_.list = false;
    if (!tables_.empty()) {
      if (runs.empty()) return;
      auto& cell = tables_.back().cell;
      if (!cell.empty()) {
        cell += "<br>";
        emitted_ += 4;
      }
      cell += runs;
      has_content_ = true;
      return;
    }
    if (runs.empty() && !list) return;
    std::string block;
    if (list) {
      block.reserve(runs.size() + 72);
      block += "<p class=\"tl-doc-li\"><span class=\"tl-doc-li-mark\">•</span>";
      block += runs;
      block += "</p>";
    } else {
      const int level = docx_heading_level(style);
      const std::string tag = level >= 1 && level <= 6 ? "h" + std::to_string(level) : "p";
      block.reserve(runs.size() + 10);
      block += "<" + tag + ">";
      block += runs;
      block += "</" + tag + ">";
    }
    emitted_ += block.size() - runs.size();
    push_block(std::move(block));
  }

  // Ends the innermost open table: it goes into the cell of the table around it, or onto the
  // page.
  void close_table() {
    if (tables_.empty()) return;
    Table t = std::move(tables_.back());
    tables_.pop_back();
    std::string html = "<table class=\"tl-doc-table\">";
    std::size_t cells = 0;
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
      html += "<tr>";
      const char* open = r == 0 ? "<th>" : "<td>";
      const char* close = r == 0 ? "</th>" : "</td>";
      for (auto& c : t.rows[r]) {
        html += open;
        html += c;
        html += close;
        cells += c.size();
      }
      html += "</tr>";
    }
    html += "</table>";
    emitted_ += html.size() - cells;
    if (!tables_.empty()) {
      tables_.back().cell += html;
      has_content_ = true;
    } else {
      push_block(std::move(html));
    }
  }

  void push_block(std::string_view block) {
    switch (pending_) {
      case PendingBreak::Before:
        pending_ = PendingBreak::None;
        flush_page();
        broke_after_ = false;
        add_to_page(block);
        break;
      case PendingBreak::After:
        pending_ = PendingBreak::None;
        add_to_page(block);
        if (flush_page()) broke_after_ = true;
        break;
      case PendingBreak::None:
        add_to_page(block);
        break;
    }
  }

  // Pages are written straight into the output: a page's opening tag goes in with its first
  // block (blocks are never blank), so a page without blocks never appears.
  void add_to_page(std::string_view block) {
    if (!page_open_) {
      out_ += "<div class=\"tl-page\" data-page=\"";
      out_ += std::to_string(pages_ + 1);
      out_ += "\">";
      page_open_ = true;
    }
    out_ += block;
  }

  bool flush_page() {
    if (!page_open_) return false;
    out_ += "</div>";
    ++pages_;
    page_open_ = false;
    return true;
  }

  ReaderResult<DocxHtml> finish() {
    if (truncated_) {
      // Close whatever is open, innermost first, then end with the note.
      while (p_depth_ > 0) end("p");
      while (!tables_.empty()) {
        paragraph_html();
        auto& t = tables_.back();
        if (!t.cell.empty()) t.row.push_back(std::move(t.cell));
        if (!t.row.empty()) t.rows.push_back(std::move(t.row));
        close_table();
      }
    }
    paragraph_html();
    if (truncated_) add_to_page(kOfficeTruncatedNoteHtml);
    if (pages_ == 0 && !page_open_)
      return std::unexpected(
          reader_error_str(ReaderErrorKind::Generic, kTitleNoContent, kDocxNoContent));
    flush_page();

    DocxHtml out;
    out_.reserve(out_.size() + kOfficeWrapperBytes);
    out.html = std::move(out_);
    if (paper_.width && paper_.height && std::isfinite(*paper_.width) &&
        std::isfinite(*paper_.height) && *paper_.width > 0 && *paper_.height > 0) {
      Paper p;
      p.width_pt = *paper_.width / 20.0;
      p.height_pt = *paper_.height / 20.0;
      if (paper_.margins) {
        for (std::size_t k = 0; k < 4; ++k) p.margin_pt[k] = (*paper_.margins)[k] / 20.0;
      } else {
        p.margin_pt = {72.0, 72.0, 72.0, 72.0};
      }
      out.paper = p;
    }
    out.truncated = truncated_;
    return out;
  }

  std::unordered_map<std::string, std::string> rels_;
  std::string_view doc_id_;
  std::size_t budget_;
  std::size_t emitted_ = 0;
  bool truncated_ = false;

  std::string out_;         // the finished pages
  std::size_t pages_ = 0;   // how many
  bool page_open_ = false;  // the current page has blocks
  Paragraph para_;
  std::vector<Paragraph> outer_;  // paragraphs suspended by one nested inside them
  std::size_t p_depth_ = 0;
  std::vector<Table> tables_;  // open tables, innermost last
  std::size_t t_depth_ = 0;
  std::size_t drawing_depth_ = 0;
  std::optional<double> extent_cx_;
  PendingBreak pending_ = PendingBreak::None;
  bool broke_after_ = false;
  bool has_content_ = false;
  PaperState paper_;
};

}  // namespace

int docx_heading_level(std::string_view style_id) {
  const std::string_view s = trim(style_id);
  std::optional<int> level;
  if (ascii_iequals(s, "Title")) {
    level = 1;
  } else if ((s.starts_with("Heading") || s.starts_with("heading")) && s.size() > 7) {
    level = parse_u8(s.substr(7));
  } else {
    level = parse_u8(s);
  }
  return level && *level >= 1 && *level <= 6 ? *level : 0;
}

ReaderResult<DocxHtml> render_docx(std::span<const std::uint8_t> bytes, std::string_view doc_id,
                                   std::size_t budget) {
  auto package = open_opc_package(bytes);
  if (!package) return std::unexpected(std::move(package.error()));
  auto index = package->zip.find("word/document.xml");
  if (!index) index = package->zip.find_ascii_ci("word/document.xml");
  if (!index) return std::unexpected(reader_error_generic(std::string(kDocxNoDocument)));
  // Larger than a part may be: say so rather than call it missing.
  const std::uint64_t declared = package->zip.entries()[*index].size;
  if (declared > kMaxPartBytes)
    return std::unexpected(reader_error_generic(std::string(kDocxPartTooLarge) +
                                                std::to_string(declared / 1'048'576ULL) + " MB）"));
  // The part is inflated piece by piece as the conversion goes: only what the budget takes is
  // ever read, in the memory of one piece.
  auto stream = XmlPartStream::open(package->zip, package->zip.entries()[*index].name);
  if (!stream || !*stream) return std::unexpected(reader_error_generic(std::string(kDocxNoDocument)));
  auto rels_text = read_opc_part_text(*package, "word/_rels/document.xml.rels");
  auto rels = resolve_rels_map(rels_text ? *rels_text : std::string(), "word");
  DocxConverter converter(std::move(rels), doc_id, budget);
  return converter.run(**stream, static_cast<std::size_t>(declared));
}

}  // namespace kl
