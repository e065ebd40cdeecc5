// OPC packages (DOCX, PPTX, XLSX, Visio): a zip archive opened from bytes, whose parts are read
// by name (exactly, else ignoring ASCII case), plus the two small helpers every office reader
// uses: the MIME type of a picture extension and XML/HTML escaping.
#pragma once

#include "base/markup.hpp"  // xml_escape

#include "reader/core/media_types.hpp"  // media_mime_for_ext

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/reader_error.hpp"
#include "reader/container/zip_archive.hpp"
#include "reader/core/records.hpp"

namespace kl {

// An opened package. Copies share the bytes and the central-directory index; read-only.
struct OpcPackage {
  ZipArchive zip;
};

// Copies the bytes and reads the central directory. Fails with generic "无法打开该文件",
// "ZIP 容器打开失败：{reader text}" ("Could not find EOCD" for bytes that are not a zip).
ReaderResult<OpcPackage> open_opc_package(std::span<const std::uint8_t> bytes);
// The same over bytes the package shares instead of copying.
ReaderResult<OpcPackage> open_opc_package(SharedBytes bytes);

// The whole part, or none when it is missing or cannot be read (encrypted, unsupported
// method, bad checksum, larger than kMaxPartBytes). The exact name is tried first; when it
// is absent or unreadable, the first entry whose name equals the request with ASCII letters
// compared without case is read.
std::optional<Bytes> read_opc_part(const OpcPackage& package, std::string_view part_name);

// read_opc_part decoded as UTF-8 (a byte-order mark dropped, invalid sequences replaced).
std::optional<std::string> read_opc_part_text(const OpcPackage& package,
                                              std::string_view part_name);



}  // namespace kl
