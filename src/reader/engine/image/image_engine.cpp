#include "reader/engine/image/image_engine.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "reader/container/svg_uses.hpp"
#include "reader/container/xml_prolog.hpp"
#include "reader/core/file_kind.hpp"
#include "reader/image/bmp_encode.hpp"
#include "reader/image/decode.hpp"
#include "reader/image/png_encode.hpp"
#include "reader/image/raw_preview.hpp"
#include "reader/image/source_bytes.hpp"
#include "reader/image/thumbnail.hpp"
#include "reader/media_tools/ffmpeg.hpp"
#include "base/app_error.hpp"

namespace kl {
namespace {

constexpr std::string_view kRawInArchive =
    "相机 RAW 在压缩包内暂不支持直接打开，请解压后用对应程序打开";
constexpr std::string_view kFfmpegInArchive =
    "HEIC / PSD 在压缩包内暂不支持直接打开，请解压后用对应程序打开";
// libheif stands in for ffmpeg for HEIF pictures; a picture it cannot read is answered as
// ffmpeg's unreadable output is.
constexpr std::string_view kDeclaresMarkup =
    "SVG 图片的文档类型声明含内部子集（实体声明），为防止界面卡死已拒绝显示";
constexpr std::string_view kNoDecodableFrame = "解码失败：文件损坏或不含可解码的图像数据";

ReaderError generic(std::string message) { return reader_error_generic(std::move(message)); }

// Why an SVG may not go to the window, decided on the whole file; none when it may.
std::optional<std::string> svg_refusal(const Bytes& bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (scan_xml_prolog(text) != XmlProlog::Plain) return std::string(kDeclaresMarkup);
  return svg_use_refusal(text);
}

bool is_heif_ext(std::string_view lower) {
  return lower == "heic" || lower == "heif" || lower == "hif";
}

bool is_converted_ext(std::string_view lower) {
  return lower == "tif" || lower == "tiff" || lower == "jxl" || needs_ffmpeg_decode(lower);
}

std::string_view converted_mime(std::string_view lower) {
  return needs_ffmpeg_decode(lower) ? "image/bmp" : "image/png";
}

// The conversion itself (no cache): BMP bytes for the ffmpeg class, PNG for the rest.
ReaderResult<Bytes> convert(const DocSource& src, std::string_view lower) {
  if (needs_ffmpeg_decode(lower)) {
    if (src.data) return std::unexpected(generic(std::string(kFfmpegInArchive)));
    if (is_heif_ext(lower)) {
      auto bytes = read_source_bytes(src);
      if (!bytes) return std::unexpected(bytes.error());
      auto pic = decode_heif(*bytes);
      if (!pic) return std::unexpected(generic(std::string(kNoDecodableFrame)));
      auto bmp = encode_bmp(*pic);
      if (!bmp) return std::unexpected(generic(std::string(kNoDecodableFrame)));
      return std::move(*bmp);
    }
    if (!locate_ffmpeg()) return std::unexpected(generic(missing_ffmpeg_message()));
    auto frame = extract_video_frame(src.file.path);
    if (!frame) return std::unexpected(generic(frame.error()));
    return std::move(*frame);
  }
  std::expected<Picture, std::string> pic;
  if (lower == "jxl") {
    auto bytes = read_source_bytes(src);
    if (!bytes) return std::unexpected(bytes.error());
    pic = decode_jxl(*bytes);
    if (!pic) return std::unexpected(generic(pic.error()));
  } else {
    auto bytes = read_source_bytes(src);
    if (!bytes) return std::unexpected(bytes.error());
    pic = decode_image(*bytes);
    if (!pic) return std::unexpected(generic(fmt::format("图片解码失败：{}", pic.error())));
  }
  auto png = encode_png(*pic);
  if (!png) return std::unexpected(generic(fmt::format("PNG 重编码失败：{}", png.error())));
  return std::move(*png);
}

DocMeta image_meta(const DocSource& src) {
  DocMeta m;
  m.doc_id = doc_id_for_path(src.file.path);
  m.file = src.file;
  m.engine = EngineKind::Image;
  m.kind = DocKind::Bitmap;
  m.pages = 1;
  m.title = src.file.name;
  return m;
}

}  // namespace

bool needs_ffmpeg_decode(std::string_view ext) {
  const std::string lower = ascii_lower(ext);
  return lower == "hif" || lower == "psd" || lower == "heic" || lower == "heif";
}

ReaderResult<std::string> decode_cache_key(const DocSource& src) {
  if (src.data) return fmt::format("{}|{}|{}", src.file.path, src.file.size, src.file.mtime);
  struct stat st{};
  if (::stat(src.file.path.c_str(), &st) != 0) {
    return std::unexpected(generic(fmt::format("读取失败：{}", os_error_words(errno))));
  }
  std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  if (st.st_mtim.tv_sec < 0) ms = 0;
  return fmt::format("{}|{}|{}", src.file.path, static_cast<std::uint64_t>(st.st_size), ms);
}

ReaderResult<RenderedImage> ImageEngine::decode_image_to_png(const DocSource& src) const {
  auto key = decode_cache_key(src);
  if (!key) return std::unexpected(key.error());
  const std::string lower = ascii_lower(src.file.ext);
  const std::string mime(converted_mime(lower));
  {
    std::lock_guard lock(cache_lock_);
    if (auto it = cache_.find(*key); it != cache_.end()) return RenderedImage{it->second, mime};
  }
  auto bytes = convert(src, lower);
  if (!bytes) return std::unexpected(bytes.error());
  {
    std::lock_guard lock(cache_lock_);
    if (!cache_.contains(*key)) {
      while (cache_.size() >= kDecodeCacheEntries && !cache_order_.empty()) {
        cache_.erase(cache_order_.front());
        cache_order_.pop_front();
      }
      cache_order_.push_back(*key);
      cache_.emplace(*key, *bytes);
    }
  }
  return RenderedImage{std::move(*bytes), mime};
}

std::size_t ImageEngine::cached_conversions() const {
  std::lock_guard lock(cache_lock_);
  return cache_.size();
}

ReaderResult<DocMeta> ImageEngine::open(const DocSource& src) const {
  const std::string lower = ascii_lower(src.file.ext);
  if (is_raw_ext(lower)) {
    if (src.data) return std::unexpected(generic(std::string(kRawInArchive)));
    auto preview = extract_raw_preview(src.file.path);
    if (!preview) return std::unexpected(preview.error());
  } else if (lower == "avif") {
    // Shown by the window as it is; never decoded here.
  } else if (lower == "svg") {
    // Shown by the window as it is, once its prolog declares no markup (the window's XML
    // parser would expand the entities of an internal subset without bound) and its `<use>`
    // references expand to a bounded drawing.
    auto bytes = read_source_bytes(src);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto refused = svg_refusal(*bytes)) return std::unexpected(generic(std::move(*refused)));
  } else if (is_converted_ext(lower)) {
    auto converted = decode_image_to_png(src);
    if (!converted) return std::unexpected(converted.error());
  } else {
    // A picture handed on as it is only has to prove that it decodes: same checks and texts
    // as the conversion, without the PNG encoding and without filling the cache.
    auto key = decode_cache_key(src);
    if (!key) return std::unexpected(key.error());
    auto bytes = read_source_bytes(src);
    if (!bytes) return std::unexpected(bytes.error());
    auto ok = validate_image(*bytes);
    if (!ok) return std::unexpected(generic(fmt::format("图片解码失败：{}", ok.error())));
  }
  return image_meta(src);
}

ReaderResult<RenderedImage> ImageEngine::render(const DocSource& src) const {
  const std::string lower = ascii_lower(src.file.ext);
  if (is_raw_ext(lower)) {
    if (src.data) return std::unexpected(generic(std::string(kRawInArchive)));
    return extract_raw_preview(src.file.path);
  }
  if (is_converted_ext(lower)) return decode_image_to_png(src);
  auto bytes = read_source_bytes(src);
  if (!bytes) return std::unexpected(bytes.error());
  // Decided again on the bytes handed out: the file may have changed since it was opened.
  if (lower == "svg")
    if (auto refused = svg_refusal(*bytes)) return std::unexpected(generic(std::move(*refused)));
  const auto mime = media_mime_for_ext(lower);
  return RenderedImage{std::move(*bytes), std::string(mime.value_or("application/octet-stream"))};
}

ReaderResult<RenderedImage> ImageEngine::render_page(const Document& doc, std::uint32_t,
                                                     float) const {
  return render(doc.source());
}

ReaderResult<RenderedImage> ImageEngine::thumbnail(const Document& doc, std::uint32_t) const {
  auto page = render(doc.source());
  if (!page) return page;
  if (auto jpeg = make_thumbnail_jpeg(page->bytes)) {
    return RenderedImage{std::move(*jpeg), "image/jpeg"};
  }
  return page;
}

}  // namespace kl
