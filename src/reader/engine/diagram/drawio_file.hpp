// A draw.io file read into finished pages: the optional zip container, the text's encoding,
// the page blocks (<diagram> elements, or one bare mxGraphModel), their names, and compressed
// payloads (base64 of raw deflate, possibly of the URI-encoded page).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/reader_error.hpp"
#include "reader/engine/diagram/diagram_page.hpp"

namespace kl {

// Bounds on what one file may inflate to: each payload's inflated bytes, and the page XML that
// all compressed payloads of a file decode to.
inline constexpr std::size_t kMaxDrawioPayloadBytes = 64ULL << 20;
inline constexpr std::size_t kMaxDrawioInflatedBytes = 256ULL << 20;
// Pages of one file decoded, read and drawn at once, at most (and no more than the machine
// has cores), as many as a batch search of files runs.
inline constexpr std::size_t kDrawioWorkers = 8;

// The pages of the file (possibly none), or a ReaderError titled "无法解析该设计文件".
ReaderResult<std::vector<SvgPage>> parse_drawio(std::span<const std::uint8_t> bytes);

// The page name of a "<diagram ...>" start tag: name="..." if non-blank, else id="...",
// trimmed and entity-decoded; empty when neither gives one.
std::string split_diagram_attrs(std::string_view start_tag);

// A compressed payload (lenient base64 of a raw deflate stream) to the page XML, percent-decoded
// when the inflated text does not begin with "<". `budget` is what the file's pages may still
// decode to; it is reduced by this page's XML. Fails with the decompressor's text, "解压结果为空",
// or a text naming the cap that was passed.
std::expected<std::string, std::string> inflate_diagram_payload(std::string_view payload,
                                                                std::size_t& budget);

// The value of a base64 digit of the standard or the URL-safe alphabet.
std::optional<std::uint8_t> base64_sextet(std::uint8_t c);

}  // namespace kl
