// Chapters and resources of an open book through the `tl` resource route, and the book's
// contents and thumbnail through the reader core, with the EPUB engine registered.
#include <gtest/gtest.h>

#include "epub/epub_fixtures.hpp"
#include "reader/core/documents.hpp"
#include "reader/core/thumb_cache.hpp"
#include "services/reader_protocol/reader_protocol.hpp"

namespace kl {
namespace {

using testing::epub_fixture;

class EpubRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core_ = std::make_shared<ReaderCore>(std::vector<EnginePtr>{std::make_shared<EpubEngine>()},
                                         nullptr);
  }
  std::string open(const std::string& name) {
    auto doc = open_document(*core_, file_ref_for_path(epub_fixture(name)));
    EXPECT_TRUE(doc.has_value()) << name << ": " << (doc ? "" : doc.error().message);
    return doc ? doc->doc_id : std::string();
  }
  ReaderResponse get(const std::string& path) {
    return route_reader_request(*core_, reader_request_from_uri("tl://localhost/" + path, {}));
  }
  static std::string body(const ReaderResponse& r) { return {r.body.begin(), r.body.end()}; }

  std::shared_ptr<ReaderCore> core_;
};

TEST_F(EpubRouteTest, ServesEntriesTypedByTheManifest) {
  const std::string id = open("nav.epub");
  struct Case {
    std::string arg;
    int status;
    std::string mime;
  } cases[] = {
      {"OEBPS/Text/c1.xhtml", 200, "application/xhtml+xml"},
      {"OEBPS%2FImages%2Fa%20b.png", 200, "image/png"},
      {"OEBPS/Text/../Images/a%20b.png", 200, "image/png"},
      {"OEBPS/Styles/main.css", 200, "text/x-declared"},
      {"mimetype", 200, "application/octet-stream"},
  };
  for (const auto& c : cases) {
    auto r = get("doc/" + id + "/res/" + c.arg);
    EXPECT_EQ(r.status, c.status) << c.arg << ": " << body(r);
    EXPECT_EQ(r.header("Content-Type"), c.mime) << c.arg;
    // A chapter opened as a document of its own runs no script.
    EXPECT_NE(r.header("Content-Security-Policy").find("script-src 'none'"), std::string::npos)
        << c.arg;
  }
  EXPECT_EQ(body(get("doc/" + id + "/res/mimetype")), "application/epub+zip");
  struct Refusal {
    std::string arg;
    std::string text;
  } refusals[] = {
      {"../x.png", "无法打开该文件: 非法资源路径：../x.png"},
      {"C:/x.png", "无法打开该文件: 非法资源路径：C:/x.png"},
      {"", "无法打开该文件: 非法资源路径："},
      {"OEBPS/none.png", "无法打开该文件: EPUB 内缺少条目：OEBPS/none.png"},
  };
  for (const auto& c : refusals) {
    auto r = get("doc/" + id + "/res/" + c.arg);
    EXPECT_EQ(r.status, 404) << c.arg;
    EXPECT_EQ(body(r), c.text) << c.arg;
  }
  // A byte range of a chapter.
  auto ranged = route_reader_request(
      *core_, reader_request_from_uri("tl://localhost/doc/" + id + "/res/mimetype",
                                      {{"Range", "bytes=0-10"}}));
  EXPECT_EQ(ranged.status, 206);
  EXPECT_EQ(body(ranged), "application");
}

TEST_F(EpubRouteTest, ContentsAndThumbnailsThroughTheCore) {
  const std::string id = open("nav.epub");
  auto toc = get_toc(*core_, id);
  ASSERT_EQ(toc.size(), 5u);
  EXPECT_EQ(toc[3], (TocEntry{"Deep", 2, 2, std::nullopt}));
  auto thumb = get_thumbnail(*core_, id, 3);
  ASSERT_TRUE(thumb.has_value()) << thumb.error().message;
  EXPECT_EQ(thumb->mime, "image/jpeg");
  auto page = get("doc/" + id + "/page/1");
  EXPECT_EQ(page.status, 404);
  EXPECT_EQ(body(page), "无法打开该文件: EPUB 不提供位图页（章节走 tl://…/res/ 资源路由）");
  const std::string svg = open("svg-cover.epub");
  auto r = get("doc/" + svg + "/thumb/1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "image/svg+xml");
  // Opened as a document of its own (a new window, a frame), the cover runs no script and
  // loads nothing from elsewhere.
  const std::string policy = r.header("Content-Security-Policy");
  EXPECT_NE(policy.find("script-src 'none'"), std::string::npos) << policy;
  EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
}

}  // namespace
}  // namespace kl
