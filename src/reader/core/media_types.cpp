#include "reader/core/media_types.hpp"

#include "base/ascii.hpp"

namespace kl {

std::optional<std::string_view> media_mime_for_ext(std::string_view ext) {
  struct Row {
    std::string_view ext, mime;
  };
  static constexpr Row kRows[] = {
      {"png", "image/png"},   {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},   {"bmp", "image/bmp"},   {"svg", "image/svg+xml"},
      {"webp", "image/webp"}, {"avif", "image/avif"},
  };
  const std::string lower = ascii_lower(ext);
  for (const auto& r : kRows)
    if (lower == r.ext) return r.mime;
  return std::nullopt;
}

}  // namespace kl
