// Pictures as one-page bitmap documents. Formats the window shows by itself (JPEG, PNG, GIF,
// WebP, BMP, AVIF, SVG) are handed on byte for byte; TIFF and JPEG XL are converted to PNG,
// HEIC/HEIF/HIF to BMP through libheif and PSD to BMP through ffmpeg; camera RAW files are
// shown through their embedded JPEG preview. Converted pictures are kept in a decode cache
// of 8 entries so that open, page and thumbnail convert once.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "reader/core/engine.hpp"

namespace kl {

// "hif", "psd", "heic", "heif" (any letter case): pictures converted outside the decoders.
bool needs_ffmpeg_decode(std::string_view ext);

// The cache key of a source: "path|size|mtime" (mtime in Unix ms). For a file, size and mtime
// come from its metadata now; their failure is the "读取失败：{}" error.
ReaderResult<std::string> decode_cache_key(const DocSource& src);

class ImageEngine final : public Engine {
 public:
  static constexpr std::size_t kDecodeCacheEntries = 8;

  EngineKind kind() const override { return EngineKind::Image; }
  ReaderResult<DocMeta> open(const DocSource& src) const override;
  ReaderResult<RenderedImage> render_page(const Document& doc, std::uint32_t page,
                                          float zoom) const override;
  ReaderResult<RenderedImage> thumbnail(const Document& doc, std::uint32_t page) const override;

  // The converted picture (PNG, or BMP for the ffmpeg class), from the cache or made now.
  ReaderResult<RenderedImage> decode_image_to_png(const DocSource& src) const;
  // How many conversions the cache holds (for tests).
  std::size_t cached_conversions() const;

 private:
  ReaderResult<RenderedImage> render(const DocSource& src) const;

  mutable std::mutex cache_lock_;
  mutable std::map<std::string, Bytes, std::less<>> cache_;
  mutable std::deque<std::string> cache_order_;
};

}  // namespace kl
