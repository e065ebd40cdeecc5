// The print setup a SpreadsheetML worksheet part declares in its pageMargins and pageSetup tags,
// and the rule that takes it from the part's start tags in document order: every pageMargins
// and pageSetup tag is read until one sets a paper size, the tags after it are left alone.
// The worksheet reader applies it while it streams a sheet, so the paper of a workbook costs no
// second pass over a part that has been read already.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kl {

struct SheetPageSetup {
  std::optional<std::array<double, 4>> margins;  // top, right, bottom, left, in inches
  std::optional<std::uint32_t> paperSize;
  bool landscape = false;

  bool operator==(const SheetPageSetup&) const = default;
};

// Setups of worksheet parts read to their end, by exact part name.
using SheetPageSetups = std::unordered_map<std::string, SheetPageSetup>;

// A pageSetup start tag's content: paperSize (unsigned 32-bit decimal, white space trimmed)
// and orientation ("landscape" in any ASCII case).
void read_page_setup(std::string_view tag, SheetPageSetup& setup);
// A pageMargins start tag's content: all four of top, right, bottom, left, finite and not
// negative, or nothing.
void read_page_margins(std::string_view tag, SheetPageSetup& setup);

// Takes one start (or empty) tag of a worksheet part in document order: `name` as written
// (with its prefix), `content` the tag's content. Cheap for the tags of cells and rows.
class PageSetupReader {
 public:
  void tag(std::string_view name, std::string_view content);
  // The setup as read so far; final once the part has been read to its end.
  const SheetPageSetup& setup() const { return setup_; }

 private:
  SheetPageSetup setup_;
};

}  // namespace kl
