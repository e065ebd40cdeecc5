// The diagram engine: the document record, pages as SVG images, contents, text, search, the
// cache (changed files, eviction) and the refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "reader/core/doc_id.hpp"
#include "reader/core/paths.hpp"
#include "reader/engine/diagram/diagram_engine.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;

// Joins the name to the fixture folder without checking that the file exists; SetUp looks for
// flow.drawio alone.
std::string diagram_fixture(const std::string& name) {
  return std::string(KL_FIXTURES_DIR) + "/diagram/" + name;
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own engine
// and an empty folder of its own.
class DiagramEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also skips the test body and leaves tmp_ empty.
    if (!fs::exists(diagram_fixture("flow.drawio")))
      GTEST_SKIP() << "fixtures missing: run scripts/make-fixtures build/dev/fixtures";
    // The process id and the test name keep parallel runs apart; the removal below clears what an
    // earlier process with the same id may have left.
    tmp_ = fs::temp_directory_path() /
           ("kl-diagram-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
  }
  void TearDown() override {
    // TearDown runs even after a skipped SetUp, when tmp_ is still empty and there is nothing to
    // remove.
    if (!tmp_.empty()) fs::remove_all(tmp_);
  }

  // ASSERT macros need a void function, so a failed open is recorded with EXPECT and an empty
  // Document comes back; the calling test goes on with that.
  Document opened(const std::string& path) {
    auto meta = engine.open_file_ref(file_ref_for_path(path));
    EXPECT_TRUE(meta) << path << ": " << (meta ? "" : meta.error().message);
    if (!meta) return {};
    return make_document(std::move(*meta), nullptr);
  }

  // The new name also picks the extension, which lets tests hand the same bytes to another reader.
  std::string copy_to_tmp(const std::string& name, const std::string& as) {
    const fs::path to = tmp_ / as;
    fs::copy_file(diagram_fixture(name), to, fs::copy_options::overwrite_existing);
    return to.string();
  }

  // A failed search is recorded as a test failure and gives an empty result, so callers can read
  // its fields without a check.
  SearchResult find(const Document& doc, std::string_view q, SearchOptions o, std::size_t max = 500,
                    CancelFlag cancel = nullptr) {
    auto r = engine.search(doc, q, max, o, std::move(cancel));
    EXPECT_TRUE(r);
    return r ? *r : SearchResult{};
  }

  static std::vector<std::string> texts(const SearchResult& r) {
    std::vector<std::string> out;
    for (const auto& h : r.hits) out.push_back(h.text);
    return out;
  }

  DiagramEngine engine;
  fs::path tmp_;
};

TEST_F(DiagramEngineTest, OpensPagesTocAndText) {
  const std::string path = diagram_fixture("flow.drawio");
  const Document doc = opened(path);
  EXPECT_EQ(doc.doc_id, doc_id_for_path(path));
  EXPECT_EQ(doc.meta.engine, EngineKind::Diagram);
  EXPECT_EQ(doc.meta.kind, DocKind::Bitmap);
  EXPECT_EQ(doc.meta.pages, 3u);
  EXPECT_TRUE(doc.meta.has_toc);
  EXPECT_EQ(doc.meta.title, "flow.drawio");
  EXPECT_FALSE(doc.meta.paper);
  ASSERT_TRUE(doc.meta.text);
  // Each text stands on its own line and a blank line separates the pages, here two blank lines
  // for three pages.
  EXPECT_EQ(
      doc.meta.text->text,
      "Start\nx abc-y\na < b\nchild\ngo\nto point\n\nBold words next\nabcd\n_abc\n\n第三页 abc\n");
  EXPECT_EQ(doc.meta.text->encoding, "utf-8");
  EXPECT_EQ(engine.text_payload(doc), doc.meta.text);

  auto toc = engine.toc(doc);
  ASSERT_TRUE(toc);
  ASSERT_EQ(toc->size(), 3u);
  EXPECT_EQ((*toc)[2], (TocEntry{"第三页", 3, 0, std::nullopt}));
  EXPECT_EQ(engine.auto_toc(doc), *toc);

  auto first = engine.render_page(doc, 1, 100);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->mime, "image/svg+xml");
  // Page 0 gives the same image as page 1, and the last argument, 250 against 100, makes no
  // difference to it.
  EXPECT_EQ(engine.render_page(doc, 0, 250), first);
  EXPECT_EQ(engine.thumbnail(doc, 1), first);
  // Page 4 is the first one past the end of three pages, and the message names both numbers.
  auto beyond = engine.render_page(doc, 4, 100);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().title, "无法打开该文件");
  EXPECT_EQ(beyond.error().message, "页码越界：4 / 3");
}

// Without a table of contents toc() reports a failure, while auto_toc() answers with an empty
// list. The mixed-case extension is accepted as well.
TEST_F(DiagramEngineTest, SinglePageHasNoToc) {
  const Document doc = opened(copy_to_tmp("bare.drawio", "one.DrawIO"));
  EXPECT_EQ(doc.meta.pages, 1u);
  EXPECT_FALSE(doc.meta.has_toc);
  EXPECT_FALSE(engine.toc(doc));
  EXPECT_TRUE(engine.auto_toc(doc).empty());
}

// The first option makes the search case-sensitive, the second limits it to whole words. An
// underscore counts as part of a word and a hyphen does not, so a whole-word "abc" is found in "x
// abc-y" but not in "_abc" or "abcd".
TEST_F(DiagramEngineTest, Search) {
  const Document doc = opened(diagram_fixture("flow.drawio"));
  EXPECT_EQ(texts(find(doc, "abc", {false, true})),
            (std::vector<std::string>{"x abc-y", "第三页 abc"}));
  EXPECT_EQ(texts(find(doc, "ABC", {false, true})).size(), 2u);
  EXPECT_EQ(texts(find(doc, "ABC", {true, true})).size(), 0u);
  EXPECT_EQ(texts(find(doc, "abc", {false, false})),
            (std::vector<std::string>{"x abc-y", "abcd", "_abc", "第三页 abc"}));
  EXPECT_EQ(find(doc, "abc", {false, false}).hits[3].page, 3u);
  EXPECT_EQ(find(doc, "a.c", {false, true}).total, 0u) << "metacharacters are literal";

  auto empty = find(doc, "", {});
  EXPECT_EQ(empty.total, 0u);
  EXPECT_FALSE(empty.truncated);

  // Truncated means that more hits exist than the limit let through: a limit of 2 cuts the four
  // hits, a limit of 4 returns them all and leaves the flag false.
  auto two = find(doc, "abc", {}, 2);
  EXPECT_EQ(two.total, 2u);
  EXPECT_TRUE(two.truncated);
  auto four = find(doc, "abc", {}, 4);
  EXPECT_EQ(four.total, 4u);
  EXPECT_FALSE(four.truncated);

  // The flag is raised before the search starts; a cancelled search still returns a result, marked
  // as cancelled and without hits, instead of an error.
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  auto stopped = find(doc, "abc", {}, 500, cancel);
  EXPECT_TRUE(stopped.cancelled);
  EXPECT_EQ(stopped.total, 0u);
}

TEST_F(DiagramEngineTest, ChangedFileIsReadAgain) {
  const std::string path = copy_to_tmp("flow.drawio", "doc.drawio");
  EXPECT_EQ(opened(path).meta.pages, 3u);
  // The path stays the same, and with it the document id, so the engine has to notice that its
  // cached copy is out of date.
  fs::copy_file(diagram_fixture("flow2.drawio"), path, fs::copy_options::overwrite_existing);
  // A different size alone tells the change; the time is moved as well.
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
  const Document again = opened(path);
  EXPECT_EQ(again.meta.pages, 2u);
  // Page 3 existed in the first content only, so this refusal shows that rendering uses the new
  // one too.
  EXPECT_FALSE(engine.render_page(again, 3, 100));
}

// Opening 65 files under different names exceeds the limit of 64 by one, which pushes out the
// first, docs[0].
TEST_F(DiagramEngineTest, CacheKeepsSixtyFourDocuments) {
  std::vector<Document> docs;
  for (int i = 0; i < 65; ++i)
    docs.push_back(opened(copy_to_tmp("bare.drawio", "d" + std::to_string(i) + ".drawio")));
  EXPECT_FALSE(engine.cached(docs[0].doc_id));
  EXPECT_TRUE(engine.cached(docs[1].doc_id));
  EXPECT_TRUE(engine.cached(docs[64].doc_id));
  // The evicted document is read again on its next use.
  EXPECT_TRUE(engine.render_page(docs[0], 1, 100));
  EXPECT_TRUE(engine.cached(docs[0].doc_id));
  // Reading docs[0] again pushes out docs[1], now the oldest. This also relies on cached() being a
  // mere query: if the check above had renewed docs[1], docs[2] would have gone instead.
  EXPECT_FALSE(engine.cached(docs[1].doc_id));
}

TEST_F(DiagramEngineTest, OpensVisioPackages) {
  // The same package is opened under four extensions, one in capitals, and has to give the same
  // four pages each time.
  for (const char* ext : {"vsdx", "vsdm", "vstx", "VSTM"}) {
    const Document doc = opened(copy_to_tmp("plan.vsdx", std::string("plan.") + ext));
    EXPECT_EQ(doc.meta.pages, 4u) << ext;
    auto toc = engine.toc(doc);
    ASSERT_TRUE(toc);
    ASSERT_EQ(toc->size(), 4u);
    EXPECT_EQ((*toc)[0].title, "页 1");
    // The title comes out with a plain ampersand, which XML can store only in escaped form.
    EXPECT_EQ((*toc)[2], (TocEntry{"R&D notes", 3, 0, std::nullopt}));
    auto first = engine.render_page(doc, 1, 100);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->mime, "image/svg+xml");
  }
}

TEST_F(DiagramEngineTest, FromMemory) {
  std::ifstream in(diagram_fixture("flow.drawio"), std::ios::binary);
  Bytes bytes(std::istreambuf_iterator<char>(in), {});
  // The size is read here, before the bytes are moved away in the next statement. The path names
  // an entry inside an archive and not a file on disk, so the content has to come from the bytes
  // passed along.
  FileRef ref{"box.zip::flow.drawio", "flow.drawio", "drawio", bytes.size(), 0};
  auto meta = engine.open(DocSource{ref, make_shared_bytes(std::move(bytes))});
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(meta->pages, 3u);
}

// The file's existence is checked before its extension: a missing .xml file reports that it is
// missing, while an existing one is refused for its extension. The refusals share the Generic kind
// and differ in title and message.
TEST_F(DiagramEngineTest, Refusals) {
  const struct {
    std::string path;
    std::string title;
    std::string message;
  } cases[] = {
      {diagram_fixture("xml.xml"), "无法解析该设计文件", "扩展名 .xml 不属于设计类引擎"},
      {(tmp_ / "missing.xml").string(), "文件不存在",
       "文件不存在：" + (tmp_ / "missing.xml").string()},
      // draw.io bytes under the names of the other readers: refused by those readers.
      {copy_to_tmp("bare.drawio", "x.pos"), "无法解析该设计文件", "JSON 解析失败："},
      {copy_to_tmp("bare.drawio", "x.PDM"), "无法解析该设计文件", "没有解析出表结构。"},
      {copy_to_tmp("bare.drawio", "x.vsdx"), "无法解析该设计文件",
       "ZIP 容器解析失败：ZIP 容器打开失败："},
      {copy_to_tmp("bare.drawio", "noext"), "无法解析该设计文件", "扩展名 . 不属于设计类引擎"},
  };
  for (const auto& c : cases) {
    auto meta = engine.open_file_ref(file_ref_for_path(c.path));
    ASSERT_FALSE(meta) << c.path;
    EXPECT_EQ(meta.error().kind, ReaderErrorKind::Generic);
    EXPECT_EQ(meta.error().title, c.title) << c.path;
    // An expected message ending in a full-width colon or full stop is compared as a prefix, as
    // further detail may follow it; the others must match exactly.
    if (c.message.ends_with("：") || c.message.ends_with("。"))
      EXPECT_TRUE(meta.error().message.starts_with(c.message)) << meta.error().message;
    else
      EXPECT_EQ(meta.error().message, c.message) << c.path;
  }
  // A page without anything to draw leaves no page: the file has no canvas.
  const std::string blank = (tmp_ / "blank.drawio").string();
  // The temporary stream is closed at the end of this statement, so the content is on disk before
  // the engine opens the file.
  std::ofstream(blank) << "<mxGraphModel><root><mxCell id=\"0\"/></root></mxGraphModel>";
  auto meta = engine.open_file_ref(file_ref_for_path(blank));
  ASSERT_FALSE(meta);
  EXPECT_EQ(meta.error().message, "文件里没有可识别的画布内容");
  DocMeta blank_meta;
  blank_meta.file = file_ref_for_path(blank);
  // This Document is put together by hand and never went through a successful open. Contents, text
  // and search must therefore each report a failure for a file without a canvas.
  const Document none{"x", blank_meta, nullptr};
  EXPECT_FALSE(engine.toc(none));
  EXPECT_FALSE(engine.text_payload(none));
  EXPECT_FALSE(engine.search(none, "a", 5, {}, nullptr));
}

TEST_F(DiagramEngineTest, HugeFileRefusedUnread) {
  const fs::path big = tmp_ / "huge.drawio";
  { std::ofstream(big).put('<'); }
  // 257 shifted left by 20 bits is 257 MB, one more than the limit. The file holds a single '<'
  // and then zeros, yet the answer is about its size and not about broken content.
  fs::resize_file(big, (257ULL << 20));  // sparse: nothing is written
  auto meta = engine.open_file_ref(file_ref_for_path(big.string()));
  ASSERT_FALSE(meta);
  EXPECT_EQ(meta.error().message, "设计文件过大（257 MB），超出 256 MB 上限");
}

TEST_F(DiagramEngineTest, UnreadableFileSaysPermissionDenied) {
  // Root ignores the permission bits, so the open would succeed and the check would mean nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file; run as a user to check this";
  const std::string path = copy_to_tmp("bare.drawio", "locked.drawio");
  // TearDown can still delete the locked file, because removal depends on the rights of the folder
  // and not on those of the file.
  fs::permissions(path, fs::perms::none);
  auto meta = engine.open_file_ref(file_ref_for_path(path));
  ASSERT_FALSE(meta);
  EXPECT_EQ(meta.error().kind, ReaderErrorKind::Generic);
  EXPECT_EQ(meta.error().title, "没有读取权限");
}

}  // namespace
}  // namespace kl
