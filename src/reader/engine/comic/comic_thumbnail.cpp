#include "reader/engine/comic/comic_engine.hpp"

namespace kl {

ThumbnailMaker default_thumbnail_maker() {
  return [](std::span<const std::uint8_t>) -> std::optional<Bytes> { return std::nullopt; };
}

}  // namespace kl
