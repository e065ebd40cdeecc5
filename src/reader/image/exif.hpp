// The EXIF Orientation tag (274) of a picture's primary image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "reader/image/picture.hpp"

namespace kl {

// The first value of tag 274 in IFD0, read as an unsigned integer whatever it is, from EXIF
// data found in a TIFF-structured file or in a JPEG (APP1 "Exif"), PNG (eXIf), WebP (EXIF)
// or HEIF container. Only headers and the EXIF block are read, never the pixels.
std::optional<std::uint32_t> exif_orientation_of_file(const std::string& path);
std::optional<std::uint32_t> exif_orientation_of_bytes(ByteView bytes);

// The orientation of a file: the EXIF reader above, else a scan of the first 64 KiB for a
// TIFF header (at offset 0, or right after "Exif\0\0") whose IFD0 holds tag 274 with a value
// of 1 to 8.
std::optional<std::uint32_t> read_exif_orientation(const std::string& path);
// The EXIF reader on bytes in memory.
std::optional<std::uint32_t> jpeg_bytes_orientation(ByteView bytes);

// The fallback scan alone, over the bytes read from the start of a file.
std::optional<std::uint32_t> scan_tiff_orientation(ByteView head);

}  // namespace kl
