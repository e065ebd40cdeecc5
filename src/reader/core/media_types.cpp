/*
 * Looks up MIME types by linear search of two small constant tables, after ASCII lower-casing the
 * extension. The lookup for package entries asks the picture lookup first, so picture types are
 * kept in one table only.
 */
#include "reader/core/media_types.hpp"

#include "base/ascii.hpp"

namespace kl {

// The extension comes without its dot: ".png" matches no row. The returned view points at a string
// literal, so it outlives the call.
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

std::string_view epub_media_type(std::string_view path) {
  const auto dot = path.rfind('.');
  // Slashes are not considered: "a.b/c" gives "b/c", which matches no row and ends at the default
  // type.
  const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  if (auto image = media_mime_for_ext(ext)) return *image;
  struct Row {
    std::string_view ext, mime;
  };
  static constexpr Row kRows[] = {
      {"xhtml", "application/xhtml+xml"},
      {"xht", "application/xhtml+xml"},
      {"html", "text/html"},
      {"htm", "text/html"},
      {"css", "text/css"},
      {"js", "text/javascript"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"mp3", "audio/mpeg"},
      {"mp4", "video/mp4"},
  };
  const std::string lower = ascii_lower(ext);
  for (const auto& r : kRows)
    if (lower == r.ext) return r.mime;
  return "application/octet-stream";
}

}  // namespace kl
