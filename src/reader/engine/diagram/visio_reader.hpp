// Visio drawing packages (.vsdx, .vsdm, .vstx, .vstm): the page list, masters, style sheets
// and page images of the zip container, and one SVG page per drawing page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/reader_error.hpp"
#include "reader/core/records.hpp"
#include "reader/engine/diagram/diagram_page.hpp"

namespace kl {

// Embedded images: each part at most this size; their data URIs at most so many bytes a page
// and a document (the engine keeps every page's SVG). Further images are left out.
inline constexpr std::size_t kMaxVisioImageBytes = 4ULL << 20;
inline constexpr std::size_t kMaxVisioPageImageUriBytes = 64ULL << 20;
inline constexpr std::size_t kMaxVisioDocImageUriBytes = 256ULL << 20;

ReaderResult<std::vector<SvgPage>> parse_visio(std::span<const std::uint8_t> bytes);
// The same over bytes the package shares instead of copying.
ReaderResult<std::vector<SvgPage>> parse_visio(SharedBytes bytes);

// One drawing page before it is drawn.
struct VisioDiagram {
  std::string name;
  DiagramPage page;
};

// The pages of the package converted but not yet drawn (parse_visio draws each and drops
// those that draw nothing).
ReaderResult<std::vector<VisioDiagram>> read_visio_diagrams(std::span<const std::uint8_t> bytes);
ReaderResult<std::vector<VisioDiagram>> read_visio_diagrams(SharedBytes bytes);

// The value of the first attribute `name`='...' (then "...") that follows a blank, found by
// text search; references decoded (kept as written when one cannot be decoded); empty when
// there is none.
std::string find_attr_value(std::string_view text, std::string_view name);

// The number of the first cell N='name' (its V='...' value), 0 when missing or no number.
double find_cell_number(std::string_view text, std::string_view name);

// Id -> last path segment of the Target, for the internal relationships of a rels part.
std::unordered_map<std::string, std::string> read_rels_basenames(std::string_view rels_text);

// The characters of `bytes` in standard base64 with "=" padding and no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// The same, appended to `out`.
void append_base64(std::string& out, std::span<const std::uint8_t> bytes);

}  // namespace kl
