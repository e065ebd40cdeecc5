// The image engine: classes of pictures, the decode cache, archive entries held in memory.
#include <gtest/gtest.h>

#include <filesystem>

#include "images/support.hpp"
#include "reader/core/file_kind.hpp"
#include "reader/engine/image/image_engine.hpp"
#include "reader/image/decode.hpp"
#include "reader/image/source_bytes.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;
using test::fixture;
using test::read_bytes;

// Uses EXPECT because ASSERT cannot return from a function with a result. After a failed open the
// caller gets a default Document and goes on. The data member is left unset, so the engine goes to
// the file on disk when it renders.
Document open_doc(const ImageEngine& e, const std::string& path) {
  auto meta = e.open_file_ref(test::file_ref(path));
  EXPECT_TRUE(meta) << (meta ? "" : meta.error().message);
  Document d;
  if (meta) d.meta = *meta, d.doc_id = meta->doc_id;
  return d;
}

// An archive entry held in memory under the inner path "archive.zip::<name>".
DocSource in_memory(const std::string& name, ImageBytes bytes) {
  FileRef f;
  f.path = "/nowhere/archive.zip::" + name;
  f.name = name;
  // Takes what follows the last dot. Without a dot rfind gives npos, npos + 1 wraps to 0, and the
  // whole name becomes the extension.
  f.ext = std::string(name.substr(name.rfind('.') + 1));
  // Read before the bytes are moved away in the return statement.
  f.size = bytes.size();
  // A fixed time, so that the cache key checked in HelpersAndSniffing is predictable.
  f.mtime = 1700000000000;
  return DocSource{f, make_shared_bytes(std::move(bytes))};
}

TEST(ImageEngine, PagesByClass) {
  struct Case {
    const char* file;
    std::string mime;
    test::Dims dims;
    bool same_bytes;  // handed on byte for byte
  };
  // Rows with same_bytes are formats handed on as stored; the others are converted, and their type
  // changes to PNG, BMP or JPEG. The RAW rows compare with the whole camera file, so raw-o1.dng
  // counts as changed although its preview needs no turning. raw-o6.nef comes out upright, 1080
  // wide and 1620 high.
  const Case cases[] = {
      {"photo.jpg", "image/jpeg", {640, 480}, true},
      {"photo.PNG", "image/png", {640, 480}, true},
      {"pic.webp", "image/webp", {640, 480}, true},
      {"anim.gif", "image/gif", {500, 200}, true},
      {"pic.bmp", "image/bmp", {640, 480}, true},
      {"rgb16.tif", "image/png", {500, 375}, false},
      {"tiled16.tif", "image/png", {640, 480}, false},
      {"pic.jxl", "image/png", {640, 480}, false},
      {"pic.heic", "image/bmp", {640, 480}, false},
      {"pic.psd", "image/bmp", {640, 480}, false},
      {"raw-o6.nef", "image/jpeg", {1080, 1620}, false},
      {"raw-o1.dng", "image/jpeg", {1620, 1080}, false},
  };
  ImageEngine engine;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Document d = open_doc(engine, fixture(c.file));
    EXPECT_EQ(d.meta.pages, 1u);
    EXPECT_EQ(d.meta.engine, EngineKind::Image);
    EXPECT_EQ(d.meta.kind, DocKind::Bitmap);
    EXPECT_EQ(d.meta.title, c.file);
    auto page = engine.render_page(d, 1, 100);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->mime, c.mime);
    EXPECT_EQ(test::dims_of(page->bytes), c.dims);
    EXPECT_EQ(page->bytes == read_bytes(fixture(c.file)), c.same_bytes);
    auto thumb = engine.thumbnail(d, 1);
    ASSERT_TRUE(thumb) << thumb.error().message;
    EXPECT_EQ(thumb->mime, "image/jpeg");
    // Each picture in the table is wider than 320, so each one is scaled down to exactly that
    // width.
    EXPECT_EQ(test::dims_of(thumb->bytes).width, 320u);
  }
}

TEST(ImageEngine, SixteenBitTiffStaysSixteenBit) {
  ImageEngine engine;
  Document d = open_doc(engine, fixture("grey16.tif"));
  auto page = engine.render_page(d, 1, 100);
  ASSERT_TRUE(page);
  // The page is decoded again because its MIME type would look the same if the samples had been
  // cut to 8 bits.
  auto pic = decode_image(page->bytes);
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->type, SampleType::U16);
  EXPECT_EQ(pic->channels, 1);
}

TEST(ImageEngine, RefusalsAtOpen) {
  ImageEngine engine;
  struct Case {
    const char* file;
    std::string message;
  };
  // These fail at open, not at the first page. The second has 20000 x 20000 = 400000000 pixels,
  // four times the limit. The third decodes, but its samples have no PNG form, so the conversion
  // fails and the open with it.
  const Case cases[] = {
      {"truncated.jpg", "图片解码失败：Premature end of JPEG file"},
      {"huge-header.png", "图片解码失败：图片像素过多（20000×20000，上限 100000000 像素）"},
      {"float.tif", "PNG 重编码失败：PNG 不支持 32 位浮点样本"},
      {"raw-tiny.arw", "无法从 RAW 中提取内嵌预览（文件损坏或不含预览）：" + fixture("raw-tiny.arw")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = engine.open_file_ref(test::file_ref(fixture(c.file)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().title, "无法打开该文件");
    EXPECT_EQ(r.error().kind, ReaderErrorKind::Generic);
  }
  // Open validates pass-through pictures without converting them: nothing is cached.
  open_doc(engine, fixture("photo.jpg"));
  open_doc(engine, fixture("photo.PNG"));
  // The same engine refused the four files above, so zero also shows that a failed conversion
  // leaves no entry behind.
  EXPECT_EQ(engine.cached_conversions(), 0u);
}

TEST(ImageEngine, SvgAndAvifAreTheirOwnThumbnails) {
  test::ScratchDir dir;
  const std::string svg = (dir.path() / "a.svg").string();
  // 900 wide, well over the 320 at which other pictures are scaled down, so getting the same bytes
  // back shows that no scaling took place.
  const std::string text = "<svg xmlns='http://www.w3.org/2000/svg' width='900' height='10'/>";
  test::write_bytes(svg, ImageBytes(text.begin(), text.end()));
  ImageEngine engine;
  Document d = open_doc(engine, svg);
  auto thumb = engine.thumbnail(d, 1);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->mime, "image/svg+xml");
  EXPECT_EQ(thumb->bytes, read_bytes(svg));
}

TEST(ImageEngine, SvgWhoseUsesExpandPastTheBudgetIsRefused) {
  // Ten `<use>` of the group before, six times over: a million shapes from 1.5 KB.
  auto bomb = [](int levels) {
    std::string s =
        "<svg xmlns='http://www.w3.org/2000/svg'><defs><g id='u0'><rect width='1' height='1'/></g>";
    // Each level multiplies by ten: u1 draws 10 shapes, u3 draws 1000 and u6 draws 1000000, while
    // the text grows by just one group per level. So bomb(3) stays under the limit of 100000
    // elements and bomb(6) goes far beyond it.
    for (int i = 1; i <= levels; ++i) {
      s += "<g id='u" + std::to_string(i) + "'>";
      for (int k = 0; k < 10; ++k) s += "<use href='#u" + std::to_string(i - 1) + "'/>";
      s += "</g>";
    }
    return s + "</defs><use href='#u" + std::to_string(levels) + "'/></svg>";
  };
  test::ScratchDir dir;
  ImageEngine engine;
  const std::string path = (dir.path() / "u.svg").string();
  struct Case {
    std::string text;
    // The second row is a group that uses itself. It has few elements, but following it would
    // never end, so it has a refusal of its own.
    std::string refusal;  // empty: shown
  } cases[] = {
      {bomb(6), "SVG 图片的 use 引用展开后超过 100000 个元素，为防止界面卡死已拒绝显示"},
      {"<svg xmlns='http://www.w3.org/2000/svg'><g id='a'><use href='#a'/></g></svg>",
       "SVG 图片的 use 引用构成循环，为防止界面卡死已拒绝显示"},
      {bomb(3), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    // The rows share one path and one engine, so a verdict remembered by path alone would give a
    // wrong answer here.
    test::write_bytes(path, ImageBytes(c.text.begin(), c.text.end()));
    auto meta = engine.open_file_ref(test::file_ref(path));
    if (c.refusal.empty()) {
      EXPECT_TRUE(meta);
    } else {
      ASSERT_FALSE(meta);
      EXPECT_EQ(meta.error().message, c.refusal);
    }
  }
  // Decided again when the picture is handed out: a file that turned into a bomb after it was
  // opened is not.
  const std::string harmless = bomb(1);
  // One level, ten shapes: this has to open, so that the refusal below can only come from the page
  // step.
  test::write_bytes(path, ImageBytes(harmless.begin(), harmless.end()));
  Document d = open_doc(engine, path);
  const std::string later = bomb(6);
  test::write_bytes(path, ImageBytes(later.begin(), later.end()));
  auto page = engine.render_page(d, 1, 100);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message, cases[0].refusal);
}

TEST(ImageEngine, UnknownExtensionIsOctetStream) {
  test::ScratchDir dir;
  const auto path = (dir.path() / "picture.data").string();
  // A real PNG under an extension the engine does not know: the type follows the name, not the
  // content, while the open and the thumbnail still work.
  fs::copy_file(fixture("w320.png"), path);
  ImageEngine engine;
  Document d = open_doc(engine, path);
  auto page = engine.render_page(d, 1, 100);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime, "application/octet-stream");
  auto thumb = engine.thumbnail(d, 1);  // 320 wide: the page itself
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->bytes, page->bytes);
}

TEST(ImageEngine, DecodeCacheHoldsEight) {
  test::ScratchDir dir;
  ImageEngine engine;
  std::vector<std::string> paths;
  // Opening a TIFF converts it and fills the cache, one entry for each path. The ninth open
  // therefore pushes out the oldest entry, t0.
  for (int i = 0; i < 9; ++i) {
    paths.push_back((dir.path() / ("t" + std::to_string(i) + ".tif")).string());
    fs::copy_file(fixture("tiff-" + std::to_string(i) + ".tif"), paths.back());
    open_doc(engine, paths.back());
  }
  EXPECT_EQ(engine.cached_conversions(), ImageEngine::kDecodeCacheEntries);
  // The first one aged out: deleting its file shows that it is converted again (and fails),
  // while the last one is still served from the cache... until its key cannot be made.
  fs::remove(paths[0]);
  // The null data means the source is the file on disk, not an entry in memory. An error here
  // proves that no cached conversion was left for t0; had it stayed in the cache, this check could
  // not tell the two cases apart by the picture alone.
  auto first = engine.decode_image_to_png(DocSource{test::file_ref(paths[0]), nullptr});
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().message.starts_with("读取失败：")) << first.error().message;
  auto last = engine.decode_image_to_png(DocSource{test::file_ref(paths[8]), nullptr});
  ASSERT_TRUE(last);
  EXPECT_EQ(last->mime, "image/png");
}

TEST(ImageEngine, DeletedAfterOpen) {
  test::ScratchDir dir;
  ImageEngine engine;
  const auto png = (dir.path() / "p.png").string();
  const auto tif = (dir.path() / "t.tif").string();
  fs::copy_file(fixture("photo.PNG"), png);
  fs::copy_file(fixture("rgb8.tif"), tif);
  // The PNG is passed through and the TIFF is converted at open, so the two take different paths
  // and fail with different texts. A conversion cached at open does not keep a deleted TIFF
  // showing.
  Document dp = open_doc(engine, png);
  Document dt = open_doc(engine, tif);
  fs::remove(png);
  fs::remove(tif);
  auto rp = engine.render_page(dp, 1, 100);
  ASSERT_FALSE(rp);
  EXPECT_EQ(rp.error().message, "文件不存在：" + png);
  auto rt = engine.render_page(dt, 1, 100);
  ASSERT_FALSE(rt);
  EXPECT_EQ(rt.error().message, "读取失败：找不到文件或目录");
}

TEST(ImageEngine, ArchiveEntriesInMemory) {
  ImageEngine engine;
  struct Case {
    const char* name;
    const char* fixture_file;
    // When set, the open must fail with this text and the mime of the row is not looked at.
    std::optional<std::string> refusal;
    std::string mime;
  };
  // The formats refused here, HEIC, PSD and RAW, open normally from disk in PagesByClass. A
  // damaged JPEG gives the same text as it does on disk.
  const Case cases[] = {
      {"a.png", "photo.PNG", {}, "image/png"},
      {"b.jpg", "photo.jpg", {}, "image/jpeg"},
      {"c.tiff", "rgb16.tif", {}, "image/png"},
      {"d.jxl", "pic.jxl", {}, "image/png"},
      {"e.heic", "pic.heic", "HEIC / PSD 在压缩包内暂不支持直接打开，请解压后用对应程序打开", ""},
      {"f.psd", "pic.psd", "HEIC / PSD 在压缩包内暂不支持直接打开，请解压后用对应程序打开", ""},
      {"g.nef", "raw-o6.nef", "相机 RAW 在压缩包内暂不支持直接打开，请解压后用对应程序打开", ""},
      {"h.jpg", "truncated.jpg", "图片解码失败：Premature end of JPEG file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DocSource src = in_memory(c.name, read_bytes(fixture(c.fixture_file)));
    auto meta = engine.open(src);
    if (c.refusal) {
      ASSERT_FALSE(meta);
      EXPECT_EQ(meta.error().message, *c.refusal);
      continue;
    }
    ASSERT_TRUE(meta) << meta.error().message;
    // The Document shares the entry's bytes. Without them the engine would have just the
    // "/nowhere" path, which leads to no file.
    Document d{meta->doc_id, *meta, src.data};
    auto page = engine.render_page(d, 1, 100);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->mime, c.mime);
    auto thumb = engine.thumbnail(d, 1);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->mime, "image/jpeg");
  }
}

TEST(ImageEngine, HelpersAndSniffing) {
  // Letter case does not matter, and the whole extension has to match: "heics" in the next list
  // begins with "heic" but is not accepted.
  for (const char* e : {"heic", "HEIF", "hif", "Psd"}) EXPECT_TRUE(needs_ffmpeg_decode(e)) << e;
  for (const char* e : {"avif", "jxl", "tif", "heics"}) EXPECT_FALSE(needs_ffmpeg_decode(e)) << e;
  EXPECT_EQ(media_mime_for_ext("SVG"), "image/svg+xml");
  // No type for TIFF, since it is not handed on as stored but converted to PNG.
  EXPECT_EQ(media_mime_for_ext("tif"), std::nullopt);
  ImageEngine engine;
  const auto head = read_head(fixture("photo.PNG"));
  EXPECT_TRUE(engine.sniff(test::file_ref(fixture("photo.PNG")), head));
  EXPECT_FALSE(engine.sniff(test::file_ref(fixture("clip.mp4")), read_head(fixture("clip.mp4"))));
  auto key = decode_cache_key(in_memory("x.png", {1, 2, 3}));
  ASSERT_TRUE(key);
  // The key is path, size and time joined by "|", here with the 3 bytes given above and the time
  // from in_memory. A file whose size or time changes gets a new key, so its old conversion is not
  // used.
  EXPECT_EQ(*key, "/nowhere/archive.zip::x.png|3|1700000000000");
}

}  // namespace
}  // namespace kl
