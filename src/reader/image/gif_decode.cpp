// GIF decoding through giflib: the first frame only, drawn on the logical screen.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "reader/image/decoders.hpp"

namespace kl::image_detail {
namespace {

// The cursor giflib reads through. `pos` never passes the end of `bytes`, which keeps the
// subtraction in read_gif from wrapping.
struct Reader {
  ByteView bytes;
  std::size_t pos = 0;
};

// Copies at most what is left: with 10 bytes remaining and a len of 16 it returns 10, and giflib
// treats the short count as a read error.
int read_gif(GifFileType* gif, GifByteType* out, int len) {
  auto* r = static_cast<Reader*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(len), r->bytes.size() - r->pos);
  std::memcpy(out, r->bytes.data() + r->pos, n);
  r->pos += n;
  return static_cast<int>(n);
}

// GifErrorString returns null for a code it does not know, and a std::string must not be built
// from null.
std::string gif_error(int code) {
  const char* text = GifErrorString(code);
  return text ? text : "GIF 解码失败";
}

struct GifCloser {
  void operator()(GifFileType* g) const {
    int err = 0;
    DGifCloseFile(g, &err);
  }
};
using GifPtr = std::unique_ptr<GifFileType, GifCloser>;

// The handle keeps a pointer to `reader`, so the caller's Reader has to outlive it; both callers
// declare it first, so it is destroyed last.
std::expected<GifPtr, std::string> open_gif(Reader& reader) {
  int err = 0;
  GifFileType* gif = DGifOpen(&reader, read_gif, &err);
  if (!gif) return std::unexpected(gif_error(err));
  return GifPtr(gif);
}

}  // namespace

// Opening already reads the logical screen descriptor, so no record is read here.
std::expected<PictureSize, std::string> gif_size(ByteView bytes) {
  Reader reader{bytes, 0};
  auto gif = open_gif(reader);
  if (!gif) return std::unexpected(gif.error());
  return PictureSize{ImageFormat::Gif, static_cast<std::uint32_t>((*gif)->SWidth),
                     static_cast<std::uint32_t>((*gif)->SHeight)};
}

std::expected<Picture, std::string> decode_gif(ByteView bytes) {
  Reader reader{bytes, 0};
  auto opened = open_gif(reader);
  if (!opened) return std::unexpected(opened.error());
  GifFileType* gif = opened->get();
  // No palette index equals this start value, so nothing is transparent until a graphics control
  // block names a colour. The last such block before the frame wins.
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
    if (type == TERMINATE_RECORD_TYPE) return std::unexpected(std::string("GIF 中没有图像帧"));
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) {
        return std::unexpected(gif_error(gif->Error));
      }
      // ext[0] is the block's length byte; its data starts at ext + 1.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) {
          transparent = gcb.TransparentColor;
        }
      }
      // The remaining sub-blocks must be consumed up to the null terminator, or the next record
      // type would be read from the middle of the extension.
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) {
          return std::unexpected(gif_error(gif->Error));
        }
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    // The first frame: read it and stop; later frames are never read.
    if (DGifGetImageDesc(gif) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
    const GifImageDesc& d = gif->Image;
    if (d.Width <= 0 || d.Height <= 0) return std::unexpected(std::string("GIF 帧尺寸无效"));
    // A screen size of zero falls back to the frame's far edge: Left 3 and Width 10 give 13.
    std::uint32_t sw = gif->SWidth > 0 ? gif->SWidth : d.Left + d.Width;
    std::uint32_t sh = gif->SHeight > 0 ? gif->SHeight : d.Top + d.Height;
    // The frame can be larger than the screen and each sizes its own buffer below, so both must
    // pass.
    if (auto b = check_pixel_budget(sw, sh); !b.empty()) return std::unexpected(b);
    if (auto b = check_pixel_budget(d.Width, d.Height); !b.empty()) return std::unexpected(b);
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map) return std::unexpected(std::string("GIF 缺少调色板"));
    ImageBytes indices(std::size_t(d.Width) * d.Height);
    // Interlaced rows arrive in four passes: for a height of 10 they are 0 8, then 4, then 2 6,
    // then 1 3 5 7 9. Each is stored at its final y, so the drawing loop needs no second case.
    if (d.Interlace) {
      static constexpr int kStart[] = {0, 4, 2, 1};
      static constexpr int kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < d.Height; y += kStep[pass]) {
          if (DGifGetLine(gif, indices.data() + std::size_t(y) * d.Width, d.Width) == GIF_ERROR) {
            return std::unexpected(gif_error(gif->Error));
          }
        }
      }
    } else {
      for (int y = 0; y < d.Height; ++y) {
        if (DGifGetLine(gif, indices.data() + std::size_t(y) * d.Width, d.Width) == GIF_ERROR) {
          return std::unexpected(gif_error(gif->Error));
        }
      }
    }
    // Zero filled, so pixels the frame does not cover or skips stay fully transparent.
    Picture pic{sw, sh, 4, SampleType::U8, ImageBytes(std::size_t(sw) * sh * 4, 0)};
    for (int y = 0; y < d.Height; ++y) {
      // Signed 64-bit sums cannot overflow, and parts of the frame outside the screen are clipped.
      const std::int64_t cy = std::int64_t(d.Top) + y;
      if (cy < 0 || cy >= sh) continue;
      for (int x = 0; x < d.Width; ++x) {
        const std::int64_t cx = std::int64_t(d.Left) + x;
        if (cx < 0 || cx >= sw) continue;
        const int idx = indices[std::size_t(y) * d.Width + x];
        // An index past the palette is left transparent too; the test must come before Colors is
        // read.
        if (idx == transparent || idx >= map->ColorCount) continue;
        std::uint8_t* px = pic.data.data() + (std::size_t(cy) * sw + cx) * 4;
        px[0] = map->Colors[idx].Red;
        px[1] = map->Colors[idx].Green;
        px[2] = map->Colors[idx].Blue;
        px[3] = 255;
      }
    }
    return pic;
  }
}

}  // namespace kl::image_detail
