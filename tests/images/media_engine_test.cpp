// The media engine: MIME types, opening without reading, thumbnails through ffmpeg.
#include <gtest/gtest.h>

#include <filesystem>

#include "images/support.hpp"
#include "reader/engine/media/media_engine.hpp"
#include "reader/media_tools/ffmpeg.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;
using test::fixture;
using test::read_bytes;

// The path leads to no file, so what a test gets must come from the bytes in memory. The size is
// read before the bytes are moved; an empty list gives size 0, which Refusals relies on.
DocSource memory_entry(const std::string& name, Bytes bytes) {
  FileRef f;
  f.path = "/nowhere/a.zip::" + name;
  f.name = name;
  f.ext = name.substr(name.rfind('.') + 1);
  f.size = bytes.size();
  return DocSource{f, make_shared_bytes(std::move(bytes))};
}

TEST(MediaEngine, MimeTable) {
  struct Case {
    const char* ext;
    const char* mime;
    bool audio;
  };
  // The type alone does not tell sound from video: weba is served as video/webm yet counts as
  // audio. mkv gets the general type and is not audio. The upper-case rows show that case is
  // ignored.
  const Case cases[] = {
      {"mp4", "video/mp4", false},   {"M4V", "video/mp4", false},   {"mov", "video/quicktime", false},
      {"webm", "video/webm", false}, {"weba", "video/webm", true},  {"MP3", "audio/mpeg", true},
      {"m4a", "audio/mp4", true},    {"wav", "audio/wav", true},    {"aac", "audio/aac", true},
      {"flac", "audio/flac", true},  {"ogg", "audio/ogg", true},    {"oga", "audio/ogg", true},
      {"opus", "audio/ogg", true},   {"mkv", "application/octet-stream", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(media_mime_for_media_ext(c.ext), c.mime) << c.ext;
    EXPECT_EQ(is_audio_ext(c.ext), c.audio) << c.ext;
  }
}

TEST(MediaEngine, OpensWithoutReadingAndNamesTheFile) {
  MediaEngine engine;
  auto meta = engine.open_file_ref(test::file_ref(fixture("clip.mp4")));
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(meta->engine, EngineKind::Media);
  EXPECT_EQ(meta->kind, DocKind::Bitmap);
  EXPECT_EQ(meta->pages, 1u);
  EXPECT_EQ(meta->title, "clip.mp4");
  // Null data marks a file on disk; VideoInsideAnArchive passes the bytes instead and gets a
  // different answer from render_page.
  Document d{meta->doc_id, *meta, nullptr};
  auto file = engine.media_file(d);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->path, fixture("clip.mp4"));
  EXPECT_EQ(file->mime, "video/mp4");
  EXPECT_EQ(file->size, fs::file_size(fixture("clip.mp4")));
  // The file is never read whole: render answers that it is played by range.
  auto page = engine.render_page(d, 1, 100);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message, kRefuseMediaWhole);
}

TEST(MediaEngine, Refusals) {
  MediaEngine engine;
  auto empty = engine.open_file_ref(test::file_ref(fixture("empty.mp4")));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "文件为空");
  // An empty archive entry is refused with the same text as an empty file on disk.
  auto empty_entry = engine.open(memory_entry("e.mp4", {}));
  ASSERT_FALSE(empty_entry);
  EXPECT_EQ(empty_entry.error().message, "文件为空");
  auto missing = engine.open_file_ref(test::file_ref(fixture("none.mp4")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "读取失败：找不到文件或目录");
}

TEST(MediaEngine, DeletedAfterOpen) {
  test::ScratchDir dir;
  const auto path = (dir.path() / "v.mp4").string();
  fs::copy_file(fixture("small.mp4"), path);
  MediaEngine engine;
  auto meta = engine.open_file_ref(test::file_ref(path));
  ASSERT_TRUE(meta);
  fs::remove(path);
  Document d{meta->doc_id, *meta, nullptr};
  auto page = engine.render_page(d, 1, 100);
  ASSERT_FALSE(page);
  // The missing file is reported ahead of the usual refusal to hand out a media file whole, which
  // this call would give if the file were still there.
  EXPECT_EQ(page.error().message, "读取失败：文件不存在");
}

TEST(MediaEngine, Thumbnails) {
  // The engine looks for ffmpeg itself here, unlike the runner's tests, which pass a path, so the
  // test is skipped where the search finds none.
  if (!locate_ffmpeg()) GTEST_SKIP() << "no ffmpeg on this machine";
  MediaEngine engine;
  struct Case {
    const char* file;
    std::string mime;   // empty when refused
    std::string error;
  };
  // A frame wider than 320 is scaled down and becomes a JPEG; a narrower one stays the BMP that
  // ffmpeg wrote. The audio file opens without trouble and is refused only when a thumbnail is
  // asked for.
  const Case cases[] = {
      {"clip.mp4", "image/jpeg", ""},
      {"small.mp4", "image/bmp", ""},  // 160 wide: the frame itself
      {"song.mp3", "", "音频无缩略图"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto meta = engine.open_file_ref(test::file_ref(fixture(c.file)));
    ASSERT_TRUE(meta);
    Document d{meta->doc_id, *meta, nullptr};
    auto t = engine.thumbnail(d, 1);
    if (!c.error.empty()) {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->mime, c.mime);
  }
  auto clip_meta = engine.open_file_ref(test::file_ref(fixture("clip.mp4")));
  auto thumb = engine.thumbnail(Document{clip_meta->doc_id, *clip_meta, nullptr}, 1);
  ASSERT_TRUE(thumb);
  // The clip is 640 x 360, so halving the width to 320 gives a height of 180.
  EXPECT_EQ(test::dims_of(thumb->bytes), (test::Dims{320, 180}));
}

TEST(MediaEngine, VideoInsideAnArchive) {
  MediaEngine engine;
  DocSource src = memory_entry("v.mp4", read_bytes(fixture("small.mp4")));
  auto meta = engine.open(src);
  ASSERT_TRUE(meta);
  Document d{meta->doc_id, *meta, src.data};
  auto page = engine.render_page(d, 1, 100);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime, "video/mp4");
  // An entry in memory is handed out whole, since there is no file on disk to play by range.
  EXPECT_EQ(page->bytes, *src.data);
  auto thumb = engine.thumbnail(d, 1);
  ASSERT_FALSE(thumb);
  EXPECT_EQ(thumb.error().message, "压缩包内的视频暂无缩略图");
  // A copy with another extension, over the same video bytes. The audio text comes back, so the
  // thumbnail step goes by the extension in the meta and checks for audio before it checks for an
  // archive.
  Document weba_doc = d;
  weba_doc.meta.file.ext = "weba";
  auto weba = engine.thumbnail(weba_doc, 1);
  ASSERT_FALSE(weba);
  EXPECT_EQ(weba.error().message, "音频无缩略图");
}

}  // namespace
}  // namespace kl
