// The MIME types of the pictures the reader serves as they are stored (page images of comics,
// pictures inside office and EPUB packages, pass-through images).
#pragma once

#include <optional>
#include <string_view>

namespace kl {

// png, jpg/jpeg, gif, bmp, svg, webp, avif (any ASCII case) -> their MIME type; else none.
std::optional<std::string_view> media_mime_for_ext(std::string_view ext);

// The media type of an entry of a book or an office package by the lower-cased text after the
// last "." of its path (the whole path when none): the picture types above, then xhtml/xht,
// html/htm, css, js, ttf, otf, woff, woff2, mp3, mp4; else "application/octet-stream".
std::string_view epub_media_type(std::string_view path);

}  // namespace kl
