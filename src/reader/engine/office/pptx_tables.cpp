#include "reader/engine/office/pptx_tables.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/utf8.hpp"
#include "reader/container/xml_tree.hpp"

namespace kl {

namespace {

const char* escape_of(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      return nullptr;
  }
}

void append_escaped(PptxHtmlOut& out, std::string_view text, bool lines) {
  std::size_t from = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    // Check the bound at character starts only, so a cut never splits a character.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 &&
        out.html.size() + (k - from) >= out.limit) {
      out.html.append(text.substr(from, k - from));
      out.cut = true;
      return;
    }
    const char* esc = escape_of(c);
    if (!esc && !(lines && c == '\n')) continue;
    out.html.append(text.substr(from, k - from));
    out.html += esc ? esc : "<br>";
    from = k + 1;
  }
  out.html.append(text.substr(from));
}

}  // namespace

void PptxHtmlOut::escaped(std::string_view text) {
  append_escaped(*this, text, false);
}
void PptxHtmlOut::escaped_lines(std::string_view text) {
  append_escaped(*this, text, true);
}

std::optional<std::uint64_t> parse_pptx_u64(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::string collect_run_text(const XmlNode& p) {
  // Walked with an explicit stack: the depth of a part is only bounded by the parser.
  std::string out;
  std::vector<std::pair<const XmlNode*, std::size_t>> stack{{&p, 0}};
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    if (next == node->children.size()) {
      stack.pop_back();
      continue;
    }
    const XmlNode& c = node->children[next++];
    if (c.name == "t") {
      out += c.text;
    } else if (c.name == "br") {
      out += '\n';
    } else if (c.name == "tab") {
      out += '\t';
    } else if (c.name != "pPr" && c.name != "endParaRPr") {
      stack.emplace_back(&c, 0);
    }
  }
  return out;
}

namespace {

const XmlNode* tc_property_node(const XmlNode& tc) {
  return child_by_name(tc, "tcPr");
}

// The attribute of the cell, else of its properties.
std::optional<std::string> cell_attr(const XmlNode& tc, const XmlNode* tc_pr,
                                     std::string_view name) {
  if (auto v = node_attr(tc, name)) return v;
  if (tc_pr) return node_attr(*tc_pr, name);
  return std::nullopt;
}

std::uint64_t span_of(const std::optional<std::string>& text) {
  if (!text) return 1;
  auto v = parse_pptx_u64(*text);
  return v && *v > 0 ? *v : 1;
}

bool continues_merge(const std::optional<std::string>& marker) {
  return marker && *marker != "restart";
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Columns past this one have no owner recorded: a span of billions of columns must not
// become a list of billions of entries, and no real slide table comes near it.
constexpr std::uint64_t kTrackedColumns = 4096;

std::string cell_text(const XmlNode& tc) {
  std::string text;
  const XmlNode* body = find_child(tc, "txBody");
  if (!body) return text;
  for (const auto& p : body->children) {
    if (p.name != "p") continue;
    const std::string t = collect_run_text(p);
    if (trim_utf8_white_space(t).empty()) continue;
    PptxHtmlOut piece{{}, SIZE_MAX, false};
    piece.escaped(t);
    if (!text.empty()) text += "<br>";
    text += piece.html;
  }
  return text;
}

}  // namespace

bool render_pptx_table(const XmlNode& tbl, PptxHtmlOut& out) {
  struct Owner {
    std::size_t row = 0, cell = 0;
  };
  std::vector<std::vector<PptxCell>> rows;
  std::vector<std::optional<Owner>> owners;  // per grid column, kept across rows
  for (const auto& tr : tbl.children) {
    if (tr.name != "tr") continue;
    const std::size_t r = rows.size();
    rows.emplace_back();
    std::uint64_t column = 0;
    for (const auto& tc : tr.children) {
      if (tc.name != "tc") continue;
      const XmlNode* pr = tc_property_node(tc);
      std::optional<std::string> col_attr;
      for (const char* name : {"colSpan", "gridSpan"}) {
        if (!col_attr) col_attr = node_attr(tc, name);
        if (!col_attr && pr) col_attr = node_attr(*pr, name);
      }
      const std::uint64_t colspan = span_of(col_attr);
      const std::uint64_t rowspan = span_of(cell_attr(tc, pr, "rowSpan"));
      if (continues_merge(cell_attr(tc, pr, "vMerge"))) {
        // The cell that owns this column spans down to this row, never less than it says.
        if (column < owners.size() && owners[column]) {
          const Owner o = *owners[column];
          auto& cell = rows[o.row][o.cell];
          cell.rowspan = std::max<std::uint64_t>(cell.rowspan, r - o.row + 1);
        }
      } else if (!continues_merge(cell_attr(tc, pr, "hMerge"))) {
        rows[r].push_back(PptxCell{cell_text(tc), colspan, rowspan});
        const Owner me{r, rows[r].size() - 1};
        const std::uint64_t end = std::min(saturating_add(column, colspan), kTrackedColumns);
        if (owners.size() < end) owners.resize(end);
        for (std::uint64_t c = column; c < end; ++c) owners[c] = me;
      }
      column = saturating_add(column, colspan);
      const std::uint64_t reach = std::min(column, kTrackedColumns);
      if (owners.size() < reach) owners.resize(reach);
    }
  }
  if (rows.empty()) return false;
  out.html += "<table class=\"tl-ppt-tbl\">";
  for (const auto& row : rows) {
    if (out.full()) {
      out.cut = true;
      break;
    }
    out.html += "<tr>";
    for (const auto& cell : row) {
      out.html += "<td";
      if (cell.colspan > 1) out.html += " colspan=\"" + std::to_string(cell.colspan) + "\"";
      if (cell.rowspan > 1) out.html += " rowspan=\"" + std::to_string(cell.rowspan) + "\"";
      out.html += ">";
      out.html += cell.text;
      out.html += "</td>";
    }
    out.html += "</tr>";
  }
  out.html += "</table>";
  return true;
}

ChartPoint chart_point(const XmlNode& pt) {
  ChartPoint p;
  if (auto idx = node_attr(pt, "idx"))
    if (auto v = parse_pptx_u64(*idx)) p.idx = *v;
  if (const XmlNode* v = child_by_name(pt, "v")) p.text = trim_utf8_white_space(v->text);
  return p;
}

std::vector<std::string> chart_cache_values(const XmlNode& series, std::string_view which) {
  std::vector<std::string> out;
  const XmlNode* part = child_by_name(series, which);
  if (!part) return out;
  const XmlNode* cache = find_child(*part, "strCache");
  if (!cache) cache = find_child(*part, "numCache");
  if (!cache) return out;
  std::vector<ChartPoint> points;
  for (const auto& c : cache->children)
    if (c.name == "pt") points.push_back(chart_point(c));
  std::stable_sort(points.begin(), points.end(),
                   [](const ChartPoint& a, const ChartPoint& b) { return a.idx < b.idx; });
  out.reserve(points.size());
  for (auto& p : points) out.push_back(std::move(p.text));
  return out;
}

namespace {

constexpr std::string_view kChartKinds[] = {
    "barChart",     "bar3DChart",  "lineChart",     "line3DChart", "pieChart",
    "pie3DChart",   "ofPieChart",  "doughnutChart", "areaChart",   "area3DChart",
    "scatterChart", "bubbleChart", "radarChart",    "stockChart",  "surfaceChart"};

bool is_chart_kind(std::string_view name) {
  return std::find(std::begin(kChartKinds), std::end(kChartKinds), name) != std::end(kChartKinds);
}

std::string series_name(const XmlNode& ser) {
  const XmlNode* tx = child_by_name(ser, "tx");
  if (!tx) return {};
  const XmlNode* cache = find_child(*tx, "strCache");
  if (!cache) return {};
  const XmlNode* pt = child_by_name(*cache, "pt");
  if (!pt) return {};
  const XmlNode* v = child_by_name(*pt, "v");
  if (!v) return {};
  return std::string(trim_utf8_white_space(v->text));
}

}  // namespace

bool render_pptx_chart(const XmlNode& chart_part, PptxHtmlOut& out) {
  const XmlNode* plot = find_child(chart_part, "plotArea");
  if (!plot) return false;
  std::vector<const XmlNode*> series;
  for (const auto& kind : plot->children) {
    if (!is_chart_kind(kind.name)) continue;
    for (const auto& ser : kind.children)
      if (ser.name == "ser") series.push_back(&ser);
  }
  if (series.empty()) return false;
  out.html +=
      "<div class=\"tl-ppt-chart\"><table class=\"tl-ppt-chart-tbl\"><thead><tr><th>系列</th>"
      "<th>分类</th><th>数值</th></tr></thead><tbody>";
  bool stopped = false;
  for (const XmlNode* ser : series) {
    // One series at a time: only its caches are held besides the tree.
    const ChartSeries s{series_name(*ser), chart_cache_values(*ser, "cat"),
                        chart_cache_values(*ser, "val")};
    const std::size_t n = std::max(s.categories.size(), s.values.size());
    for (std::size_t i = 0; i < n && !stopped; ++i) {
      if (out.full()) {
        out.cut = stopped = true;
        break;
      }
      out.html += "<tr><td>";
      out.escaped(s.name);
      out.html += "</td><td>";
      if (i < s.categories.size()) out.escaped(s.categories[i]);
      out.html += "</td><td>";
      if (i < s.values.size()) out.escaped(s.values[i]);
      out.html += "</td></tr>";
    }
    if (stopped) break;
  }
  out.html +=
      "</tbody></table><p class=\"tl-doc-note\">图表以数据表呈现（只读，不还原图形）</p></div>";
  return true;
}

}  // namespace kl
