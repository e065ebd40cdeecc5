#include "reader/engine/comic/comic_engine.hpp"

#include "reader/image/thumbnail.hpp"

namespace kl {

// Page thumbnails are the image library's 320-pixel JPEGs; a page it cannot shrink (too
// narrow, undecodable) is handed out as stored.
ThumbnailMaker default_thumbnail_maker() {
  return [](std::span<const std::uint8_t> bytes) -> std::optional<Bytes> {
    return make_thumbnail_jpeg(bytes);
  };
}

}  // namespace kl
