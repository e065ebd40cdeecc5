// PowerDesigner physical data models (.pdm): the XML form of the model, plain or compressed
// with gzip, zlib or raw deflate, read in one pass into one card per table (its columns with
// key and mandatory marks, and the foreign keys to parent tables), each card a standalone SVG.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/reader_error.hpp"
#include "reader/engine/diagram/diagram_page.hpp"

namespace kl {

// Each decompression of the model is cut off here (a bomb passes to the next form).
inline constexpr std::size_t kMaxPdmInflatedBytes = 256ULL << 20;

ReaderResult<std::vector<SvgPage>> parse_pdm(std::span<const std::uint8_t> bytes);

// The value of the attribute whose whole name equals `name` in ASCII lower case (a prefixed
// name never matches), references resolved; empty when absent or not decodable. `tag` is the
// content of a start or empty tag (name and attributes).
std::string pdm_attr(std::string_view tag, std::string_view name);

}  // namespace kl
