// The two kinds of slide graphic frame that carry data: tables become HTML tables that keep
// their cells' text and spans (rebuilt from merge markers where a table only marks merged
// cells), charts become a three-column data table (series, category, value) read from the
// values cached in the chart part. Both write into a bounded output and escape all text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kl {

struct XmlNode;
class XmlPartStream;

// HTML under construction and the size it should stop at. Writers check `full()` before each
// row, paragraph or shape and set `cut` when they leave content out; closing tags are always
// written, so a cut document stays well formed.
struct PptxHtmlOut {
  std::string html;
  std::size_t limit = 0;
  bool cut = false;

  bool full() const { return html.size() >= limit; }
  // Appends `text` escaped; stops at a character boundary once the limit is reached (and
  // sets `cut`).
  void escaped(std::string_view text);
  // As `escaped`, with each "\n" written as "<br>".
  void escaped_lines(std::string_view text);
};

struct PptxCell {
  std::string text;  // HTML-ready
  std::uint64_t colspan = 1;
  std::uint64_t rowspan = 1;
};

struct ChartSeries {
  std::string name;
  std::vector<std::string> categories;
  std::vector<std::string> values;
};

struct ChartPoint {
  std::uint64_t idx = 0;
  std::string text;
};

// A paragraph's text: every `t`, "\n" for `br`, a tab for `tab`; paragraph and end-of-paragraph
// properties are not read.
std::string collect_run_text(const XmlNode& p);

// Appends the table of a `tbl` node; false (nothing written) when it has no rows.
bool render_pptx_table(const XmlNode& tbl, PptxHtmlOut& out);

// Appends the data table of a parsed chart part; false (nothing written) when no series of a
// known chart kind was found.
bool render_pptx_chart(const XmlNode& chart_part, PptxHtmlOut& out);

// The same table read from the chart part's events, without a tree: it gives what
// render_pptx_chart gives on the part's tree bounded by `held_limit` (parse_xml_tree_bounded),
// holding only the cached points of one series, and stops reading where that tree would stop
// (then `out.cut` is set). Malformed markup before that point: false, nothing written, as when
// the tree cannot be built.
bool render_pptx_chart_part(XmlPartStream& part, std::size_t held_limit, PptxHtmlOut& out);
bool render_pptx_chart_part(std::string_view part_bytes, std::size_t held_limit, PptxHtmlOut& out);

// The texts of a series' "cat" or "val" cache (strings, else numbers), ordered by index.
std::vector<std::string> chart_cache_values(const XmlNode& series, std::string_view which);

ChartPoint chart_point(const XmlNode& pt);

// An unsigned decimal with an optional leading "+", digits only, within 64 bits.
std::optional<std::uint64_t> parse_pptx_u64(std::string_view s);

}  // namespace kl
