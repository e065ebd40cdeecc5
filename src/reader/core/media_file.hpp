// What the media route needs of the engine that plays audio and video: the file on disk and
// its MIME type, served by byte range and never read whole. A capability the media engine
// implements beside Engine (found with find_capability).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/reader_error.hpp"
#include "reader/core/records.hpp"

namespace kl {

struct MediaFile {
  std::string path;
  std::string mime;
  std::uint64_t size = 0;

  bool operator==(const MediaFile&) const = default;
};

class MediaFileSource {
 public:
  virtual ~MediaFileSource() = default;
  // The document's file with its MIME type and current size. Fails with "读取失败：{}" when the
  // file cannot be read any more, and with kRefuseMediaWhole for documents held in memory
  // (archive entries), whose bytes render_page gives. Any thread.
  virtual ReaderResult<MediaFile> media_file(const Document& doc) const = 0;
};

// Refusal of render_page for a media file on disk (it is played through media_file), and of
// media_file for a document held in memory.
inline constexpr std::string_view kRefuseMediaWhole = "媒体文件按字节范围播放，不整体读入内存";

}  // namespace kl
