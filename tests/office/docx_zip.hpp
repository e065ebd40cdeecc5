// Small DOCX packages written in memory for the converter tests: a stored (uncompressed) zip of
// the given parts, and a document.xml around a body.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "reader/core/records.hpp"

namespace kl::testing {

// Writes the low byte first, as zip fields require, and drops everything above bit 15: put16(b,
// 0x12345) appends 45 23. put32 builds on this by sending the low half and then the high half.
inline void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(Bytes& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// `declared` replaces the uncompressed size the central directory gives for every entry (0:
// the real size).
inline Bytes stored_zip(const std::vector<std::pair<std::string, std::string>>& parts,
                        std::uint32_t declared = 0) {
  // The local headers and data go straight into out, while the directory records gather in
  // central. They are kept apart because the directory has to follow the last entry and each
  // record needs the offset of a local header already written.
  Bytes out, central;
  for (const auto& [name, data] : parts) {
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    const auto size = static_cast<std::uint32_t>(data.size());
    const auto name_len = static_cast<std::uint32_t>(name.size());
    // Local file header signature; low byte first it comes out as "PK", 3, 4.
    put32(out, 0x04034b50);
    // Version needed 20, no flags, method 0 (stored), time 0, date 0x21. A zip date keeps the day
    // in bits 0-4 and the month in bits 5-8, so 0x21 is 1 January 1980.
    put16(out, 20), put16(out, 0), put16(out, 0), put16(out, 0), put16(out, 0x21);
    // Compressed and uncompressed size are equal because the data is stored. `declared` is not
    // used here, so with a nonzero value the local header and the directory disagree.
    put32(out, crc), put32(out, size), put32(out, size);
    put16(out, name_len), put16(out, 0);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), data.begin(), data.end());
    put32(central, 0x02014b50);
    put16(central, 20), put16(central, 20), put16(central, 0), put16(central, 0);
    put16(central, 0), put16(central, 0x21);
    // Only the second size, the uncompressed one, takes `declared`; the compressed size stays
    // real, so the data can still be located.
    put32(central, crc), put32(central, size), put32(central, declared ? declared : size);
    put16(central, name_len), put16(central, 0), put16(central, 0), put16(central, 0);
    put16(central, 0), put32(central, 0), put32(central, offset);
    central.insert(central.end(), name.begin(), name.end());
  }
  // Both values must be taken before central is appended: out.size() is the directory's start only
  // until then.
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  const auto cd_size = static_cast<std::uint32_t>(central.size());
  out.insert(out.end(), central.begin(), central.end());
  put32(out, 0x06054b50);
  put16(out, 0), put16(out, 0);
  // The entry count goes in twice, for this disk and for the whole archive. The field has 16 bits,
  // so it holds at most 65535 parts.
  put16(out, static_cast<std::uint32_t>(parts.size()));
  put16(out, static_cast<std::uint32_t>(parts.size()));
  put32(out, cd_size), put32(out, cd_offset), put16(out, 0);
  return out;
}

inline constexpr const char* kDocxNamespaces =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" )"
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
    R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006")";

// The body is pasted in unescaped, so callers pass well-formed markup and may use only the
// prefixes declared above: w, r, wp, a and mc.
inline std::string document_xml(const std::string& body) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document )") +
         kDocxNamespaces + "><w:body>" + body + "</w:body></w:document>";
}

// A package with word/document.xml around `body` and a relationship rId5 -> media/image1.png.
inline Bytes docx_with_body(const std::string& body) {
  return stored_zip(
      {{"[Content_Types].xml", "<Types/>"},
       {"word/document.xml", document_xml(body)},
       {"word/_rels/document.xml.rels",
        R"(<Relationships><Relationship Id="rId5" Type="image" Target="media/image1.png"/>)"
        R"(<Relationship Id="rId6" Type="hyperlink" Target="http://x/" TargetMode="External"/>)"
        R"(</Relationships>)"},
       {"word/media/image1.png", "not really a png"}});
}

}  // namespace kl::testing
