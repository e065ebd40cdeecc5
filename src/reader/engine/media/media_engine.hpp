// Audio and video files as one-page documents that the reader's media view plays. The engine
// decodes nothing and never reads a media file into memory: it names the file and its MIME
// type for the media server, which serves it by byte range. Its one piece of work is a
// video's thumbnail, the first frame taken by ffmpeg.
#pragma once

#include <string_view>

#include "reader/core/engine.hpp"
#include "reader/core/media_file.hpp"

namespace kl {

// The MIME type by extension (any letter case): mp4/m4v "video/mp4", mov "video/quicktime",
// webm/weba "video/webm", mp3 "audio/mpeg", m4a "audio/mp4", wav "audio/wav", aac "audio/aac",
// flac "audio/flac", ogg/oga/opus "audio/ogg", else "application/octet-stream".
std::string_view media_mime_for_media_ext(std::string_view ext);
// flac, opus, weba, mp3, m4a, wav, aac, ogg, oga: no thumbnail. Everything else is video.
bool is_audio_ext(std::string_view ext);

class MediaEngine final : public Engine, public MediaFileSource {
 public:
  EngineKind kind() const override { return EngineKind::Media; }
  ReaderResult<DocMeta> open(const DocSource& src) const override;
  // An archive entry: its bytes with the MIME type. A file: media_file's checks, then the
  // refusal kRefuseMediaWhole (the media route serves it).
  ReaderResult<RenderedImage> render_page(const Document& doc, std::uint32_t page,
                                          float zoom) const override;
  ReaderResult<RenderedImage> thumbnail(const Document& doc, std::uint32_t page) const override;
  ReaderResult<MediaFile> media_file(const Document& doc) const override;
};

}  // namespace kl
