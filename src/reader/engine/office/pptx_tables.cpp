#include "reader/engine/office/pptx_tables.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/utf8.hpp"
#include "reader/container/xml_part_stream.hpp"
#include "reader/container/xml_tokenizer.hpp"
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

namespace {

void chart_table_open(PptxHtmlOut& out) {
  out.html +=
      "<div class=\"tl-ppt-chart\"><table class=\"tl-ppt-chart-tbl\"><thead><tr><th>系列</th>"
      "<th>分类</th><th>数值</th></tr></thead><tbody>";
}

void chart_table_close(PptxHtmlOut& out) {
  out.html +=
      "</tbody></table><p class=\"tl-doc-note\">图表以数据表呈现（只读，不还原图形）</p></div>";
}

// The rows of one series (`categories` and `values` give the texts in index order, each with
// its `size()` and `text(i)`); false once the output is full (the rest is left out).
template <typename Texts>
bool chart_series_rows(std::string_view name, const Texts& categories, const Texts& values,
                       PptxHtmlOut& out) {
  const std::size_t n = std::max(categories.size(), values.size());
  // Room for the rows at once, up to the budget, rather than growing the page row by row.
  const std::size_t row = 40 + name.size() + 2 * 16;
  const std::size_t room = out.limit > out.html.size() ? out.limit - out.html.size() : 0;
  if (n > 64) out.html.reserve(out.html.size() + std::min(room, n * row) + 4096);
  for (std::size_t i = 0; i < n; ++i) {
    if (out.full()) {
      out.cut = true;
      return false;
    }
    out.html += "<tr><td>";
    out.escaped(name);
    out.html += "</td><td>";
    if (i < categories.size()) out.escaped(categories.text(i));
    out.html += "</td><td>";
    if (i < values.size()) out.escaped(values.text(i));
    out.html += "</td></tr>";
  }
  return true;
}

struct TextList {
  const std::vector<std::string>& texts;
  std::size_t size() const { return texts.size(); }
  std::string_view text(std::size_t i) const { return texts[i]; }
};

// The cached points of one cache as the event reader keeps them: their texts one after another
// in one string, each point its index and its place there.
struct PointList {
  struct Point {
    std::uint64_t idx;
    std::size_t off;
    std::size_t len;
  };
  std::vector<Point> points;
  std::string texts;

  void clear() {
    points.clear();
    texts.clear();
  }
  bool empty() const { return points.empty(); }
  std::size_t size() const { return points.size(); }
  std::string_view text(std::size_t i) const {
    return std::string_view(texts).substr(points[i].off, points[i].len);
  }
  // Points in index order, those of one index in the order written. Caches are written in
  // order as a rule, so the sort (and its buffer) is skipped when they already are.
  void order() {
    auto by_index = [](const Point& a, const Point& b) { return a.idx < b.idx; };
    if (!std::is_sorted(points.begin(), points.end(), by_index))
      std::stable_sort(points.begin(), points.end(), by_index);
  }
};

std::string decoded_text(std::string_view raw) {
  auto decoded = xml_unescape(raw);
  return decoded ? utf8_lossy(*decoded) : utf8_lossy(raw);
}

// The chart's data table from the part's events, element by element: a stack of what each open
// element is to the chart, and the cached points of the series being read. Follows the tree
// accessors render_pptx_chart uses: the first `plotArea` anywhere, chart kinds directly under
// it, `ser` directly under those, per series the first direct `tx`, `cat` and `val`, in each the
// first `strCache` (and for `cat` and `val` the first `numCache`) anywhere below, the direct
// `pt` children of that cache and the first direct `v` of each.
class ChartEventReader {
 public:
  ChartEventReader(std::size_t held_limit, PptxHtmlOut& out) : limit_(held_limit), out_(out) {}

  template <typename Events>
  bool run(Events& events) {
    const std::size_t html_before = out_.html.size();
    const bool cut_before = out_.cut;
    for (;;) {
      if (held_ >= limit_) {
        finish();
        out_.cut = true;
        break;
      }
      auto ev = events.next();
      if (!ev) {
        out_.html.resize(html_before);
        out_.cut = cut_before;
        return false;
      }
      if (ev->kind == XmlEventKind::Eof) {
        finish();
        break;
      }
      event(*ev);
    }
    if (!opened_) return false;
    chart_table_close(out_);
    return true;
  }

 private:
  enum class Role : std::uint8_t { Outside, Plot, Kind, Ser, Inner, Cache, Pt, V };
  // The caches of a series: tx's strings, cat's strings and numbers, val's strings and numbers.
  enum List : std::uint8_t { kTx, kCatStr, kCatNum, kValStr, kValNum, kLists, kNone = kLists };
  enum Part : std::uint8_t { kNoPart, kTxPart, kCatPart, kValPart };
  struct Frame {
    Role role;
    Part part = kNoPart;
    List list = kNone;
    bool v_seen = false;           // Pt: its first `v` was met
    std::size_t point = kNoPoint;  // Pt and V: the point kept for it in `list`, if any
  };
  static constexpr std::size_t kNoPoint = SIZE_MAX;

  void event(const XmlEvent& ev) {
    switch (ev.kind) {
      case XmlEventKind::Start:
      case XmlEventKind::Empty: {
        held_ += xml_element_cost(ev.content);
        open(ev);
        if (ev.kind == XmlEventKind::Empty) close();
        break;
      }
      case XmlEventKind::End:
        if (!stack_.empty()) close();
        break;
      case XmlEventKind::Text:
      case XmlEventKind::CData:
        if (!stack_.empty() && stack_.back().role == Role::V && stack_.back().point != kNoPoint) {
          // The point read is the last of its list, so its text is the end of the list's texts.
          PointList& l = lists_[stack_.back().list];
          const std::size_t before = l.texts.size();
          if (ev.content.find('&') == std::string_view::npos && is_valid_utf8(ev.content))
            l.texts += ev.content;
          else
            l.texts +=
                ev.kind == XmlEventKind::Text ? decoded_text(ev.content) : utf8_lossy(ev.content);
          l.points.back().len += l.texts.size() - before;
          held_ += l.texts.size() - before;
        } else {
          held_ += ev.content.size();
        }
        break;
      default:
        break;
    }
  }

  void open(const XmlEvent& ev) {
    const std::string_view name = xml_local_name(ev.name());
    const Frame parent = stack_.empty() ? Frame{Role::Outside} : stack_.back();
    Frame f{Role::Outside, parent.part};
    switch (parent.role) {
      case Role::Outside:
        if (name == "plotArea" && !plot_seen_) {
          plot_seen_ = true;
          f.role = Role::Plot;
        }
        break;
      case Role::Plot:
        f.role = is_chart_kind(name) ? Role::Kind : Role::Inner;
        break;
      case Role::Kind:
        if (name == "ser") {
          f.role = Role::Ser;
          start_series();
        } else {
          f.role = Role::Inner;
        }
        break;
      case Role::Ser:
        f.role = Role::Inner;
        if (name == "tx" && !part_seen_[kTxPart])
          f.part = kTxPart;
        else if (name == "cat" && !part_seen_[kCatPart])
          f.part = kCatPart;
        else if (name == "val" && !part_seen_[kValPart])
          f.part = kValPart;
        if (f.part != kNoPart) part_seen_[f.part] = true;
        break;
      case Role::Cache:
        if (name == "pt") {
          f.role = Role::Pt;
          f.list = parent.list;
          f.point = start_point(ev.content, parent.list);
          break;
        }
        f.role = Role::Inner;
        break;
      case Role::Pt:
        if (name == "v" && !stack_.back().v_seen) {
          stack_.back().v_seen = true;
          f.role = Role::V;
          f.list = parent.list;
          f.point = parent.point;
          break;
        }
        f.role = Role::Inner;
        break;
      default:
        f.role = Role::Inner;
        break;
    }
    if (f.role == Role::Inner && f.part != kNoPart) {
      const List str = f.part == kTxPart ? kTx : f.part == kCatPart ? kCatStr : kValStr;
      if (name == "strCache" && !cache_seen_[str]) {
        cache_seen_[str] = true;
        f.role = Role::Cache;
        f.list = str;
      } else if (name == "numCache" && f.part != kTxPart) {
        const List num = f.part == kCatPart ? kCatNum : kValNum;
        if (!cache_seen_[num]) {
          cache_seen_[num] = true;
          f.role = Role::Cache;
          f.list = num;
        }
      }
    }
    stack_.push_back(f);
  }

  void close() {
    const Frame f = stack_.back();
    stack_.pop_back();
    if (f.role == Role::V && f.point != kNoPoint) trim_last(lists_[f.list]);
    if (f.role == Role::Ser) end_series();
  }

  // Open elements are closed as the tree closes them when the input ends or the bound is met.
  void finish() {
    while (!stack_.empty()) close();
  }

  void start_series() {
    for (auto& l : lists_) l.clear();
    for (bool& b : cache_seen_) b = false;
    for (bool& b : part_seen_) b = false;
  }

  // The index of the point kept for a `pt` of `list`: none once the table is full, nor past the
  // first point of the name's cache.
  std::size_t start_point(std::string_view tag, List list) {
    if (stopped_ || (list == kTx && !lists_[kTx].empty())) return kNoPoint;
    std::uint64_t index = 0;
    // The last unprefixed `idx`, as the tree's attribute map keeps it.
    XmlAttributeCursor cur(tag);
    XmlAttribute a;
    std::optional<std::string_view> idx;
    while (cur.next(a))
      if (a.name == "idx") idx = a.value;
    if (idx)
      if (auto v = parse_pptx_u64(decoded_text(*idx))) index = *v;
    PointList& l = lists_[list];
    l.points.push_back({index, l.texts.size(), 0});
    return l.points.size() - 1;
  }

  // The text of the list's last point without the white space around it, as the tree's reader
  // trims a `v`.
  static void trim_last(PointList& l) {
    auto& p = l.points.back();
    const std::string_view all = std::string_view(l.texts).substr(p.off, p.len);
    const std::string_view t = trim_utf8_white_space(all);
    if (t.size() == all.size()) return;
    const std::size_t lead = static_cast<std::size_t>(t.data() - all.data());
    l.texts.erase(p.off, lead);
    p.len = t.size();
    l.texts.resize(p.off + p.len);
  }

  void end_series() {
    if (!opened_) {
      chart_table_open(out_);
      opened_ = true;
    }
    if (stopped_) return;
    // Point texts were trimmed as their `v` closed.
    const std::string_view name = lists_[kTx].empty() ? "" : lists_[kTx].text(0);
    auto& categories = cache_seen_[kCatStr] ? lists_[kCatStr] : lists_[kCatNum];
    auto& values = cache_seen_[kValStr] ? lists_[kValStr] : lists_[kValNum];
    categories.order();
    values.order();
    if (!chart_series_rows(name, categories, values, out_)) stopped_ = true;
  }

  std::size_t limit_;
  PptxHtmlOut& out_;
  std::size_t held_ = 0;
  std::vector<Frame> stack_;
  PointList lists_[kLists];
  bool cache_seen_[kLists] = {};
  bool part_seen_[4] = {};
  bool plot_seen_ = false;
  bool opened_ = false;
  bool stopped_ = false;
};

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
  chart_table_open(out);
  for (const XmlNode* ser : series) {
    // One series at a time: only its caches are held besides the tree.
    const ChartSeries s{series_name(*ser), chart_cache_values(*ser, "cat"),
                        chart_cache_values(*ser, "val")};
    if (!chart_series_rows(s.name, TextList{s.categories}, TextList{s.values}, out)) break;
  }
  chart_table_close(out);
  return true;
}

bool render_pptx_chart_part(XmlPartStream& part, std::size_t held_limit, PptxHtmlOut& out) {
  return ChartEventReader(held_limit, out).run(part);
}

bool render_pptx_chart_part(std::string_view part_bytes, std::size_t held_limit, PptxHtmlOut& out) {
  XmlTokenizer tok(part_bytes, XmlOptions{.check_end_names = false});
  return ChartEventReader(held_limit, out).run(tok);
}

}  // namespace kl
