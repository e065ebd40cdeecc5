// TIFF decoding through libtiff, from memory: the first page. Grey and RGB pictures with or
// without alpha keep their 8 or 16-bit unsigned (or 32-bit floating-point) samples; every
// other layout (palette, CMYK, YCbCr, 1 to 4-bit, separate planes) goes through libtiff's RGBA
// reader and comes out as 8-bit RGBA.

#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "reader/image/codec_libraries.hpp"
#include "reader/image/decoders.hpp"

namespace kl::image_detail {
namespace {

// The in-memory file behind a TIFF handle. libtiff keeps its address for reading and for error
// reports, so it must outlive the handle; callers declare it before their TiffPtr, which is
// therefore closed first.
struct Source {
  ByteView bytes;
  std::uint64_t pos = 0;
  std::string error;
};

tmsize_t read_proc(thandle_t h, void* buf, tmsize_t size) {
  auto* s = static_cast<Source*>(h);
  // pos may lie past the end after a seek; that reads as end of file, and the subtraction below
  // cannot wrap.
  if (size < 0 || s->pos >= s->bytes.size()) return 0;
  const auto n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), s->bytes.size() - s->pos);
  std::memcpy(buf, s->bytes.data() + s->pos, n);
  s->pos += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t write_proc(thandle_t, void*, tmsize_t) { return -1; }
toff_t seek_proc(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<Source*>(h);
  std::uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : s->bytes.size();
  // off is unsigned, so a backward step arrives as a huge number and the sum wraps to the right
  // place: pos 100 with an offset of -10 gives 90.
  s->pos = base + off;
  return s->pos;
}
int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t h) { return static_cast<Source*>(h)->bytes.size(); }
// Refuses mapping, so libtiff goes through read_proc and seek_proc.
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* s = static_cast<Source*>(user);
  // Keeps the first message, since later ones tend to follow from it. Text beyond 511 characters
  // is cut by vsnprintf.
  if (s->error.empty()) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    s->error = module ? std::string(module) + ": " + buf : std::string(buf);
  }
  // Nonzero tells libtiff the message is dealt with, so its global handler stays quiet.
  return 1;
}
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The table once open_tiff has loaded it: every other call follows an open that succeeded.
const TiffApi& tiff() { return *tiff_api(); }

struct TiffCloser {
  void operator()(TIFF* t) const { tiff().TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TiffPtr open_tiff(Source& src) {
  if (const auto& api = tiff_api(); !api) {
    src.error = "TIFF 解码器不可用：" + api.error();
    return nullptr;
  }
  TIFFOpenOptions* opts = tiff().TIFFOpenOptionsAlloc();
  tiff().TIFFOpenOptionsSetErrorHandlerExtR(opts, on_error, &src);
  tiff().TIFFOpenOptionsSetWarningHandlerExtR(opts, on_warning, &src);
  // One allocation never exceeds what the pixel budget allows for 16-bit RGBA.
  tiff().TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(kMaxPicturePixels * 8));
  TIFF* t = tiff().TIFFClientOpenExt("memory", "rm", &src, read_proc, write_proc, seek_proc, close_proc,
                              size_proc, map_proc, unmap_proc, opts);
  // libtiff copies what it needs from the options while opening, so they can go whether or not the
  // open succeeded.
  tiff().TIFFOpenOptionsFree(opts);
  // A failed open gives an empty pointer, for which the closer is not run; the reason is then in
  // src.error.
  return TiffPtr(t);
}

std::string fail_text(const Source& src, const char* fallback) {
  return src.error.empty() ? std::string(fallback) : src.error;
}

// libtiff converts the page straight into the picture's buffer, one 32-bit word per pixel, so no
// second copy is needed. The caller has already checked w and h against the pixel budget.
std::expected<Picture, std::string> read_rgba(TIFF* t, Source& src, std::uint32_t w,
                                              std::uint32_t h) {
  Picture pic{w, h, 4, SampleType::U8, {}};
  pic.data.resize(pic.row_bytes() * h);
  auto* raster = reinterpret_cast<std::uint32_t*>(pic.data.data());
  // The top-left orientation puts the first row first; libtiff's plain RGBA call starts at the
  // bottom. The final 0 lets it carry on after a damaged part where it can.
  if (!tiff().TIFFReadRGBAImageOriented(t, w, h, raster, ORIENTATION_TOPLEFT, 0)) {
    return std::unexpected(fail_text(src, "TIFF 解码失败"));
  }
  // Each pixel is packed as ABGR in a 32-bit word: R G B A in memory on little-endian.
  if constexpr (std::endian::native == std::endian::big) {
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
      // The word is read before its bytes are rewritten, because p and raster[i] share the same
      // memory.
      const std::uint32_t v = raster[i];
      std::uint8_t* p = pic.data.data() + i * 4;
      p[0] = TIFFGetR(v), p[1] = TIFFGetG(v), p[2] = TIFFGetB(v), p[3] = TIFFGetA(v);
    }
  }
  return pic;
}

}  // namespace

std::expected<PictureSize, std::string> tiff_size(ByteView bytes) {
  Source src{bytes, 0, {}};
  TiffPtr t = open_tiff(src);
  if (!t) return std::unexpected(fail_text(src, "TIFF 打开失败"));
  // A missing tag leaves its dimension at 0.
  std::uint32_t w = 0, h = 0;
  tiff().TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w);
  tiff().TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &h);
  return PictureSize{ImageFormat::Tiff, w, h};
}

std::expected<Picture, std::string> decode_tiff(ByteView bytes) {
  Source src{bytes, 0, {}};
  TiffPtr owner = open_tiff(src);
  if (!owner) return std::unexpected(fail_text(src, "TIFF 打开失败"));
  TIFF* t = owner.get();
  std::uint32_t w = 0, h = 0;
  std::uint16_t bps = 1, spp = 1, photometric = 0, planar = PLANARCONFIG_CONTIG,
                format = SAMPLEFORMAT_UINT;
  tiff().TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  tiff().TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  // Comes before any buffer is sized from w and h.
  if (auto b = check_pixel_budget(w, h); !b.empty()) return std::unexpected(b);
  tiff().TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
  tiff().TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  tiff().TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  tiff().TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
  // This tag has no default in libtiff, so a file without it is taken as grey with 0 as black.
  if (!tiff().TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISBLACK;

  // Grey with 0 as white is left out on purpose: its samples would need inverting, which the RGBA
  // reader does.
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK && (spp == 1 || spp == 2);
  const bool rgb = photometric == PHOTOMETRIC_RGB && (spp == 3 || spp == 4);
  const bool direct_type = (format == SAMPLEFORMAT_UINT && (bps == 8 || bps == 16)) ||
                           (format == SAMPLEFORMAT_IEEEFP && bps == 32);
  // Direct reading needs samples that already lie in memory as Picture holds them. An RGB page at
  // 16 bits passes; the same page in separate planes goes to read_rgba, and in floating point it
  // is refused.
  if (!(grey || rgb) || !direct_type || planar != PLANARCONFIG_CONTIG) {
    if (format == SAMPLEFORMAT_IEEEFP) return std::unexpected(std::string("TIFF 浮点样本布局不支持"));
    return read_rgba(t, src, w, h);
  }

  Picture pic{w, h, static_cast<std::uint8_t>(spp),
              bps == 8 ? SampleType::U8 : bps == 16 ? SampleType::U16 : SampleType::F32, {}};
  const std::size_t stride = pic.row_bytes();
  pic.data.resize(stride * h);
  if (tiff().TIFFIsTiled(t)) {
    std::uint32_t tw = 0, th = 0;
    tiff().TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
    tiff().TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
    // The tile size comes from the file, so it meets the same budget as the picture before a
    // buffer is allocated for it.
    if (tw == 0 || th == 0 || !check_pixel_budget(tw, th).empty()) {
      return std::unexpected(std::string("TIFF 分块尺寸无效"));
    }
    const std::size_t tile_row = std::size_t{tw} * spp * pic.sample_bytes();
    const tmsize_t tile_size = tiff().TIFFTileSize(t);
    // The copy below steps through the tile by tile_row for up to th rows, so a smaller tile would
    // be read past its end.
    if (tile_size <= 0 || static_cast<std::size_t>(tile_size) < tile_row * th) {
      return std::unexpected(fail_text(src, "TIFF 分块尺寸无效"));
    }
    ImageBytes tile(static_cast<std::size_t>(tile_size));
    for (std::uint32_t y = 0; y < h; y += th) {
      for (std::uint32_t x = 0; x < w; x += tw) {
        if (tiff().TIFFReadTile(t, tile.data(), x, y, 0, 0) < 0) {
          return std::unexpected(fail_text(src, "TIFF 分块读取失败"));
        }
        // Tiles come at full size even at the right and bottom edges, where the surplus is
        // padding. With w = 1000 and tw = 256 the last tile starts at 768 and gives 232 columns;
        // with h = 600 and th = 256 the last row of tiles gives 88 rows.
        const std::uint32_t cols = std::min(tw, w - x);
        const std::size_t bytes_per_px = std::size_t{spp} * pic.sample_bytes();
        for (std::uint32_t r = 0; r < th && y + r < h; ++r) {
          // Source rows are tile_row apart and target rows stride apart, so each row is copied by
          // itself.
          std::memcpy(pic.data.data() + (y + r) * stride + x * bytes_per_px,
                      tile.data() + r * tile_row, cols * bytes_per_px);
        }
      }
    }
  } else {
    // TIFFReadScanline writes a full line straight into the picture, so a longer line would run
    // into the next row, or past the buffer on the last one.
    if (static_cast<std::size_t>(tiff().TIFFScanlineSize(t)) != stride) {
      return std::unexpected(fail_text(src, "TIFF 行长度异常"));
    }
    // Rows are read in rising order, because compressed strips can only be decoded from their
    // start onwards.
    for (std::uint32_t y = 0; y < h; ++y) {
      if (tiff().TIFFReadScanline(t, pic.data.data() + y * stride, y, 0) < 0) {
        return std::unexpected(fail_text(src, "TIFF 行读取失败"));
      }
    }
  }
  return pic;
}

}  // namespace kl::image_detail
