// The short EXIF summary of a picture: maker, model, lens, time taken, aperture, shutter,
// ISO, focal length and software, in that order, as display rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kl {

struct ExifRow {
  std::string label;
  std::string value;
  bool operator==(const ExifRow&) const = default;
};

// The rows present in the file's primary image; empty when the file has no EXIF data or
// cannot be read.
std::vector<ExifRow> read_exif_rows(const std::string& path);

// The number forms of the rows: the shortest decimal that reads back to the same double
// (2.8, 0.5, 50); an exposure below a second as "1/" + denominator ÷ numerator.
std::string shortest_decimal(double v);
std::string exposure_text(std::int64_t num, std::int64_t den);
// "2024:05:01 10:20:30" -> "2024-05-01 10:20:30"; other texts unchanged.
std::string exif_date_text(const std::string& raw);

}  // namespace kl
