/*
 * Identifies audio and video files by extension and describes each as a one-page document, without
 * reading their contents. Opening only checks that there is something to play; the later calls
 * work from the path and extension kept in the document's metadata and look at the disk again.
 * Whole-page rendering succeeds only for bytes already in memory, while files on disk go through
 * the same checks that give the media server its path, type and size. The engine keeps no state
 * between calls.
 */
#include "reader/engine/media/media_engine.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "reader/core/paths.hpp"
#include "reader/image/source_bytes.hpp"
#include "reader/image/thumbnail.hpp"
#include "reader/media_tools/ffmpeg.hpp"
#include "base/app_error.hpp"

namespace kl {
namespace {

ReaderError generic(std::string message) { return reader_error_generic(std::move(message)); }

}  // namespace

// The extension must come without its dot: "MP4" is lowered and matches, ".mp4" falls through to
// the default. The returned view points at a string literal, so it stays valid after the call.
std::string_view media_mime_for_media_ext(std::string_view ext) {
  struct Row {
    std::string_view ext, mime;
  };
  static constexpr Row kRows[] = {
      {"mp4", "video/mp4"},   {"m4v", "video/mp4"},   {"mov", "video/quicktime"},
      {"webm", "video/webm"}, {"weba", "video/webm"}, {"mp3", "audio/mpeg"},
      {"m4a", "audio/mp4"},   {"wav", "audio/wav"},   {"aac", "audio/aac"},
      {"flac", "audio/flac"}, {"ogg", "audio/ogg"},   {"oga", "audio/ogg"},
      {"opus", "audio/ogg"},
  };
  const std::string lower = ascii_lower(ext);
  for (const auto& r : kRows) {
    if (lower == r.ext) return r.mime;
  }
  return "application/octet-stream";
}

// This list can't be derived from the MIME table: weba counts as audio here although its type
// there is "video/webm".
bool is_audio_ext(std::string_view ext) {
  static constexpr std::string_view kAudio[] = {"flac", "opus", "weba", "mp3", "m4a",
                                                "wav",  "aac",  "ogg",  "oga"};
  const std::string lower = ascii_lower(ext);
  for (auto a : kAudio) {
    if (lower == a) return true;
  }
  return false;
}

ReaderResult<DocMeta> MediaEngine::open(const DocSource& src) const {
  // With bytes in memory the size recorded in the source decides, and the disk is not touched.
  if (src.data) {
    if (src.file.size == 0) return std::unexpected(generic("文件为空"));
  } else {
    struct stat st{};
    if (::stat(src.file.path.c_str(), &st) != 0) {
      return std::unexpected(generic(fmt::format("读取失败：{}", os_error_words(errno))));
    }
    if (st.st_size == 0) return std::unexpected(generic("文件为空"));
  }
  DocMeta m;
  m.doc_id = doc_id_for_path(src.file.path);
  m.file = src.file;
  m.engine = EngineKind::Media;
  m.kind = DocKind::Bitmap;
  m.pages = 1;
  m.title = src.file.name;
  return m;
}

namespace {

// An entry of an archive, held in memory or played by range from the archive.
bool is_archive_entry(const Document& doc) {
  return doc.in_memory() || split_archive_path_on_disk(doc.meta.file.path).has_value();
}

}  // namespace

ReaderResult<MediaFile> MediaEngine::media_file(const Document& doc) const {
  // Must come before stat: an entry's path leads into an archive, not to a file of its own.
  if (is_archive_entry(doc)) return std::unexpected(generic(std::string(kRefuseMediaWhole)));
  struct stat st{};
  if (::stat(doc.meta.file.path.c_str(), &st) != 0) {
    return std::unexpected(read_failure_error(std::error_code(errno, std::generic_category())));
  }
  // Anything but a regular file, a pipe or device included, is reported as a directory.
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(read_failure_error(std::make_error_code(std::errc::is_a_directory)));
  }
  return MediaFile{doc.meta.file.path, std::string(media_mime_for_media_ext(doc.meta.file.ext)),
                   static_cast<std::uint64_t>(st.st_size)};
}

ReaderResult<RenderedImage> MediaEngine::render_page(const Document& doc, std::uint32_t,
                                                     float) const {
  const std::string mime(media_mime_for_media_ext(doc.meta.file.ext));
  // Has to precede media_file, which refuses every in-memory document.
  if (doc.in_memory()) return RenderedImage{*doc.data, mime};
  auto file = media_file(doc);
  if (!file) return std::unexpected(file.error());
  return std::unexpected(generic(std::string(kRefuseMediaWhole)));
}

ReaderResult<RenderedImage> MediaEngine::thumbnail(const Document& doc, std::uint32_t) const {
  // Tested before the archive check, so a song inside an archive gets the audio message.
  if (is_audio_ext(doc.meta.file.ext)) return std::unexpected(generic("音频无缩略图"));
  if (is_archive_entry(doc)) return std::unexpected(generic("压缩包内的视频暂无缩略图"));
  auto frame = extract_video_frame(doc.meta.file.path);
  if (!frame) return std::unexpected(generic(frame.error()));
  // If no JPEG can be made, the extracted frame is still intact and goes out as BMP.
  if (auto jpeg = make_thumbnail_jpeg(*frame)) return RenderedImage{std::move(*jpeg), "image/jpeg"};
  return RenderedImage{std::move(*frame), "image/bmp"};
}

}  // namespace kl
