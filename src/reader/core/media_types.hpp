// The MIME types of the pictures the reader serves as they are stored (page images of comics,
// pictures inside office and EPUB packages, pass-through images).
#pragma once

#include <optional>
#include <string_view>

namespace kl {

// png, jpg/jpeg, gif, bmp, svg, webp, avif (any ASCII case) -> their MIME type; else none.
std::optional<std::string_view> media_mime_for_ext(std::string_view ext);

}  // namespace kl
