// What the EXIF module (lib/libkl_exif.so, the only code that touches libexiv2) reports of one
// picture: for each asked tag, the value's text and its first number and fraction. The
// program loads the module the first time a picture's information is asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kl {

struct ExifFieldQuery {
  std::uint16_t tag = 0;
  const char* group = "";  // "Image": IFD0; "Photo": the Exif sub-directory
};

struct ExifField {
  bool found = false;
  std::string text;        // the value as text
  std::size_t count = 0;   // how many components the value has
  std::int64_t number = 0; // the first component as an integer (when count > 0)
  std::int64_t num = 0;    // the first component as a fraction (when count > 0)
  std::int64_t den = 0;
  bool number_ok = false;   // false: the value has no integer form
  bool fraction_ok = false; // false: the value has no fraction form
};

// Fills out[i] for queries[i]; false when the file cannot be read or holds no EXIF data.
using ExifReadFields = bool (*)(const char* path, const ExifFieldQuery* queries, std::size_t n,
                                ExifField* out);
inline constexpr char kExifModuleFile[] = "libkl_exif.so";
inline constexpr char kKlExifReadFields[] = "kl_exif_read_fields";

}  // namespace kl
