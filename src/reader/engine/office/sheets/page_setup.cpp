/*
 * Takes the print settings of a worksheet from its start tags. PageSetupReader::tag sorts the tags
 * by local name and passes their content to one of two readers, which write into the one
 * SheetPageSetup it keeps. A number that does not parse leaves its field as it was, so a good
 * earlier value survives a bad later one.
 */
#include "reader/engine/office/sheets/page_setup.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "base/ascii.hpp"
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

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  // from_chars takes no plus sign, hence the step above. "9x" fails for the unread rest,
  // 4294967296 for its range.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

constexpr std::string_view kPageSetup = "pageSetup";
constexpr std::string_view kPageMargins = "pageMargins";

}  // namespace

void read_page_setup(std::string_view tag, SheetPageSetup& setup) {
  if (auto size = xml_attribute_decoded(tag, "paperSize"))
    if (auto code = parse_u32(trim(*size))) setup.paperSize = *code;
  if (auto orientation = xml_attribute_decoded(tag, "orientation"))
    setup.landscape = ascii_iequals(trim(*orientation), "landscape");
}

void read_page_margins(std::string_view tag, SheetPageSetup& setup) {
  // Collected aside, so a tag with three good margins and a bad one changes nothing.
  std::array<double, 4> m{};
  const char* names[] = {"top", "right", "bottom", "left"};
  for (int i = 0; i < 4; ++i) {
    auto raw = xml_attribute_decoded(tag, names[i]);
    if (!raw) return;
    auto v = parse_plain_double(trim(*raw));
    if (!v || !std::isfinite(*v) || *v < 0) return;
    m[i] = *v;
  }
  setup.margins = m;
}

// The length test can use the prefixed name: a prefix only lengthens it, so under 9 characters
// neither local name fits.
void PageSetupReader::tag(std::string_view name, std::string_view content) {
  // Names shorter than "pageSetup" (c, v, row, is, ...) are most of a sheet: one comparison.
  if (setup_.paperSize || name.size() < kPageSetup.size()) return;
  const std::string_view local = xml_local_name(name);
  if (local == kPageMargins)
    read_page_margins(content, setup_);
  else if (local == kPageSetup)
    read_page_setup(content, setup_);
}

}  // namespace kl
