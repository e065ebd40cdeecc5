// The `tl` route without a window: requests in, status, headers and bodies out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>

#include "services/reader_protocol/reader_protocol.hpp"
#include "reader/core/page_cache.hpp"
#include "reader/core/documents.hpp"
#include "stand_in.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;

// Calls the route function directly on a core, with no dispatcher or application state. Each test
// starts with a three-page document whose page images are 100 bytes long.
class RouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("kl-route-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    engine_ = std::make_shared<test::RoadEngine>();
    core_ = std::make_shared<ReaderCore>(std::vector<EnginePtr>{engine_}, nullptr);
    doc_ = open("road.pdf", 3, 100);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string open(const std::string& name, std::uint64_t pages, std::size_t body) {
    const auto path = (dir_ / name).string();
    test::write_road_doc(path, pages, body);
    auto doc = open_document(*core_, FileRef{path, name, "pdf", 0, 0});
    // An ASSERT cannot be used in a function that returns a value, so a failed open is recorded
    // here and the caller goes on with an empty id.
    EXPECT_TRUE(doc.has_value());
    return doc ? doc->doc_id : std::string();
  }

  // A document of a kind with parts, registered without an engine (no part is read).
  std::string register_kind(EngineKind kind, const std::string& name) {
    Document d;
    d.meta.file = FileRef{(dir_ / name).string(), name, "x", 1, 1};
    // The id is stored both in the document and in its meta record, and the two must agree.
    d.doc_id = d.meta.doc_id = doc_id_for_path(d.meta.file.path);
    d.meta.engine = kind;
    d.meta.kind = DocKind::Text;
    EXPECT_TRUE(register_document(*core_, d).has_value());
    return d.doc_id;
  }

  ReaderResponse get(const std::string& uri, std::optional<std::string> range = std::nullopt) {
    ResponseHeaders headers;
    // Without a range no header is sent at all, which is a different request from one with an
    // empty Range value.
    if (range) headers.emplace_back("Range", *range);
    auto res = route_reader_request(*core_, reader_request_from_uri(uri, headers));
    // Shown in the test log: what a view would receive.
    std::cout << uri << (range ? "  Range: " + *range : "") << "\n  " << res.status;
    for (const auto& [k, v] : res.headers) std::cout << "\n  " << k << ": " << v;
    // Only a refusal is printed as text; the body of another answer may be binary.
    if (res.status == 404) std::cout << "\n  " << std::string(res.body.begin(), res.body.end());
    std::cout << "\n";
    return res;
  }
  static std::string text(const ReaderResponse& r) { return {r.body.begin(), r.body.end()}; }

  fs::path dir_;
  std::shared_ptr<test::RoadEngine> engine_;
  std::shared_ptr<ReaderCore> core_;
  std::string doc_;
};

TEST_F(RouteTest, FullPageAnswerHasItsFiveHeadersInOrder) {
  auto r = get("tl://localhost/doc/" + doc_ + "/page/2?zoom=150&v=1");
  EXPECT_EQ(r.status, 200);
  // The headers are compared as a list, so their order counts as well as their values.
  EXPECT_EQ(r.headers, (ResponseHeaders{{"Content-Type", "image/png"},
                                        {"Accept-Ranges", "bytes"},
                                        {"Cache-Control", "max-age=3600"},
                                        {"Access-Control-Allow-Origin", "*"},
                                        {"Content-Security-Policy",
                                         std::string(kDocumentAnswerPolicy)}}));
  EXPECT_EQ(r.body, test::counting_bytes(100));
  // Served from the page cache under the zoom key.
  EXPECT_TRUE(page_cache_get(*core_, doc_, 2, 150));
}

// For a 200 the slice is the whole body, so first is 0 and count is 100.
struct RangeCase {
  std::string range;
  int status;
  std::string content_range;  // "" for a 200
  std::size_t first, count;   // expected slice of the 100-byte body
};

// A range that can be read is clamped to the body: "5000-" becomes byte 99 and "-500" becomes
// 0-99, still as a 206. One that cannot be honoured is ignored and the whole body is sent with
// 200: several ranges, a reversed one, "-0", or a unit not spelled exactly "bytes". An unreadable
// start counts as absent, so "abc-10" means the last ten bytes.
TEST_F(RouteTest, ByteRangesOfAHundredByteBody) {
  const RangeCase cases[] = {
      {"bytes=-10", 206, "bytes 90-99/100", 90, 10},
      {"bytes=5000-", 206, "bytes 99-99/100", 99, 1},
      {"bytes=0-1,5-6", 200, "", 0, 100},
      {"bytes=0-0", 206, "bytes 0-0/100", 0, 1},
      {"bytes=-500", 206, "bytes 0-99/100", 0, 100},
      {"bytes=50-10", 200, "", 0, 100},
      {"bytes=-0", 200, "", 0, 100},
      {"items=0-1", 200, "", 0, 100},
      {"bytes=abc-10", 206, "bytes 90-99/100", 90, 10},
      {"  bytes= 10 - 19 ", 206, "bytes 10-19/100", 10, 10},
      {"bytes=+5-+6", 206, "bytes 5-6/100", 5, 2},
      {"Bytes=0-1", 200, "", 0, 100},
      {"bytes=10", 200, "", 0, 100},
      {"bytes=0-99999999999999999999", 206, "bytes 0-99/100", 0, 100},
      {"bytes=0-1\x7f", 200, "", 0, 100},  // not a header text: ignored
  };
  const auto body = test::counting_bytes(100);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto r = get("tl://localhost/doc/" + doc_ + "/page/1", c.range);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("Content-Range"), c.content_range);
    EXPECT_EQ(r.body, Bytes(body.begin() + c.first, body.begin() + c.first + c.count));
    if (c.status == 206) {
      // The count stays at five because Content-Range takes third place while Cache-Control is
      // dropped.
      EXPECT_EQ(r.headers.size(), 5u);
      EXPECT_EQ(r.header("Cache-Control"), "");  // a partial answer is not cached
      EXPECT_EQ(r.header("Content-Security-Policy"), kDocumentAnswerPolicy);
      EXPECT_EQ(r.headers[2].first, "Content-Range");
    }
  }
}

// An empty body has no byte 0 to clamp to, so the range is ignored and no 206 is sent.
TEST_F(RouteTest, AnEmptyBodyIsAlwaysWhole) {
  const auto empty = open("empty.pdf", 1, 0);
  auto r = get("tl://localhost/doc/" + empty + "/page/1", "bytes=0-0");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body.empty());
}

struct PathCase {
  std::string path;
  std::string body;  // the 404 text
};

// The checks run in a fixed order, visible in the texts: first the shape of the path, then the
// number, then the resource name, then the document. So "foo/x" complains about the number and
// "foo/3" about the resource, although both name an unknown resource.
TEST_F(RouteTest, RefusedPathsAnswer404WithTheirText) {
  const PathCase cases[] = {
      {"/", "tl:// path invalid: "},
      {"//doc/d1", "tl:// path invalid: doc/d1"},
      {"/docs/d1/page/1", "tl:// path invalid: docs/d1/page/1"},
      {"/doc/d1/page", "page invalid: "},
      {"/doc/d1/page/", "page invalid: "},
      {"/doc/d1/page/7x", "page invalid: 7x"},
      {"/doc/d1/page/-1", "page invalid: -1"},
      {"/doc/d1/page/+", "page invalid: +"},
      {"/doc/d1/page/ 7", "page invalid:  7"},
      {"/doc/d1/page/18446744073709551616", "page invalid: 18446744073709551616"},
      {"/doc/d1/foo/3", "unknown tl resource: foo"},
      {"/doc/d1/foo/x", "page invalid: x"},
      {"/doc/d1/page/1", "无法打开该文件: 文档未打开：d1（请先 open_document）"},
      {"/doc//thumb/1", "无法打开该文件: 文档未打开：（请先 open_document）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = get("tl://localhost" + c.path);
    EXPECT_EQ(r.status, 404);
    // A refusal has its content type as the single header.
    EXPECT_EQ(r.headers, (ResponseHeaders{{"Content-Type", "text/plain; charset=utf-8"}}));
    EXPECT_EQ(text(r), c.body);
  }
}

// Each request asks for a different page, so no answer comes from the cache and all three reach
// the engine. "+2" is read as 2, the first of two zoom values wins, an unreadable zoom becomes
// 100, and the fragment is cut off before the zoom is read.
TEST_F(RouteTest, PageNumberAndZoomReading) {
  get("tl://localhost/doc/" + doc_ + "/page/+2?v=5&zoom=150&zoom=50");
  get("tl://localhost/doc/" + doc_ + "/page/3?zoom=abc");
  get("tl://localhost/doc/" + doc_ + "/page/1?zoom=62.5#frag");
  auto renders = engine_->renders();
  ASSERT_EQ(renders.size(), 3u);
  EXPECT_EQ(renders[0], (std::pair<std::uint32_t, float>{2, 150.0f}));
  EXPECT_EQ(renders[1], (std::pair<std::uint32_t, float>{3, 100.0f}));
  EXPECT_EQ(renders[2], (std::pair<std::uint32_t, float>{1, 62.5f}));
}

// The thumbnail is an image of its own, 50 bytes here against the page's 100, and a zoom in the
// query does not change it.
TEST_F(RouteTest, ThumbnailIgnoresZoom) {
  auto a = get("tl://localhost/doc/" + doc_ + "/thumb/1?v=3");
  auto b = get("tl://localhost/doc/" + doc_ + "/thumb/1?zoom=300");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, test::counting_bytes(50));
  EXPECT_EQ(a.body, b.body);
}

// The 404 body joins the title and message of the engine's error with a colon, giving a view the
// same text that the commands return in separate fields.
TEST_F(RouteTest, EngineRefusalIsA404WithTitleAndMessage) {
  auto r = get("tl://localhost/doc/" + doc_ + "/page/9");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(text(r), "无法打开该文件: 页码越界：9/3");
}

// Percent signs are decoded before the path is checked, so "%2E%2E" is refused like "..", yet the
// message repeats the path as it was sent. In "a/../../x.png" the first ".." cancels "a" and the
// second would climb above the root.
TEST_F(RouteTest, ResourcePathsAreNormalisedOrRefused) {
  const auto office = register_kind(EngineKind::Office, "a.docx");
  const std::string base = "tl://localhost/doc/" + office + "/res/";
  for (std::string bad : {"../x.png", "C:/x.png", "", "a/../../x.png", "%2E%2E/x.png"}) {
    SCOPED_TRACE(bad);
    auto r = get(base + bad);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(text(r), "无法打开该文件: 非法资源路径：" + bad);
  }
  // A valid path: the package is read from the document's file, which is not there.
  auto r = get(base + "word/media/a.png");
  // The path passes the check this time and the failure comes from reading a.docx, which
  // register_kind never writes.
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(text(r), "无法打开该文件: 读取失败：entity not found");

  // The pdf has no parts at all, whatever the path.
  auto p = get("tl://localhost/doc/" + doc_ + "/res/../x.png");
  // The engine kind is checked before the path: "../x.png" would otherwise give the message about
  // an illegal path.
  EXPECT_EQ(text(p), "无法打开该文件: 该文档不提供内部资源（engine=Pdf）");
}

// The path is decoded first and normalised afterwards: OEBPS/images/../a b.css becomes OEBPS/a
// b.css. The injected reader records what it was asked for and needs no real epub.
TEST_F(RouteTest, PartReaderGetsTheNormalisedPath) {
  const auto epub = register_kind(EngineKind::Epub, "b.epub");
  ReaderProtocolOptions opts;
  std::string asked;
  opts.epub_part = [&](const Document&, const std::string& path) -> ReaderResult<EntryContent> {
    asked = path;
    return EntryContent{test::counting_bytes(10), "text/css"};
  };
  auto req =
      reader_request_from_uri("tl://localhost/doc/" + epub + "/res/OEBPS%2Fimages%2F..%2Fa%20b.css",
                              {{"range", "bytes=2-3"}});
  auto r = route_reader_request(*core_, req, opts);
  EXPECT_EQ(asked, "OEBPS/a b.css");
  EXPECT_EQ(r.status, 206);
  // Header names are matched without regard to case, here and for the "range" header sent above.
  EXPECT_EQ(r.header("content-type"), "text/css");
  // The byte at position n of the counting body has the value n here, so the range 2-3 gives 2 and
  // 3.
  EXPECT_EQ(r.body, (Bytes{2, 3}));
}

// Whether a part is refused depends on both its type and its content. Entity declarations are
// refused in XHTML and SVG, while a plain DOCTYPE without any is served.
TEST_F(RouteTest, XmlPartsWithMarkupDeclarationsAreRefused) {
  const auto epub = register_kind(EngineKind::Epub, "c.epub");
  ReaderProtocolOptions opts;
  std::string served;
  std::string mime;
  // Captures by reference, so each case sets served and mime before its request and the reader
  // returns those.
  opts.epub_part = [&](const Document&, const std::string&) -> ReaderResult<EntryContent> {
    return EntryContent{Bytes(served.begin(), served.end()), mime};
  };
  const std::string bomb = "<!DOCTYPE html [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;\">]><html>&b;</html>";
  struct Case {
    std::string body;
    std::string mime;
    std::optional<std::string> range;
    int status;
  } cases[] = {
      {bomb, "application/xhtml+xml", std::nullopt, 404},
      {bomb, "image/svg+xml", std::nullopt, 404},
      {bomb, "application/xhtml+xml", "bytes=60-70", 404},  // a range of it as well
      {bomb, "text/html", std::nullopt, 200},  // the HTML parser declares no entities
      {"<!DOCTYPE html><html/>", "application/xhtml+xml", std::nullopt, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mime + " " + c.body);
    served = c.body;
    mime = c.mime;
    ResponseHeaders headers;
    if (c.range) headers.emplace_back("Range", *c.range);
    auto r = route_reader_request(
        *core_, reader_request_from_uri("tl://localhost/doc/" + epub + "/res/OEBPS/c1.xhtml", headers), opts);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 404) {
      EXPECT_EQ(text(r), "无法打开该文件: " + std::string(kRefusedMarkupMessage));
    }
  }
}

// Decoding happens before the split into segments, so an encoded slash separates like a plain one,
// and a backslash does too. A malformed escape such as "%zz" stays as written, and bytes that are
// not valid UTF-8 become U+FFFD. A path that climbs out, starts with a drive or has nothing left,
// like "a/..", gives no value.
TEST(PartPath, DecodingAndNormalising) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"OEBPS%2Fimages%2Fa%20b.png", "OEBPS/images/a b.png"},
      {"a/../b.png", "b.png"},
      {"./a//b/./c.png", "a/b/c.png"},
      {"a\\b.png", "a/b.png"},
      {"100%.png", "100%.png"},
      {"a%2", "a%2"},
      {"a%zz", "a%zz"},
      {"%E4%B8%AD.png", "中.png"},
      {"%FF.png", "\uFFFD.png"},
      {"%E4%B8.png", "\uFFFD.png"},
      {"../x.png", std::nullopt},
      {"C:/x.png", std::nullopt},
      {"", std::nullopt},
      {"./", std::nullopt},
      {"a/..", std::nullopt},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(normalize_part_path(in), want);
  }
}

// The header name is matched without regard to case, and other headers are ignored. An address
// with just a host gives an empty path, and its query is absent, not empty.
TEST(RequestParsing, UriPathQueryAndRange) {
  auto r = reader_request_from_uri("tl://localhost/doc/d1/page/2?zoom=1&v=2",
                                   {{"Accept", "*/*"}, {"RANGE", "bytes=0-1"}});
  EXPECT_EQ(r.path, "/doc/d1/page/2");
  EXPECT_EQ(r.query, "zoom=1&v=2");
  EXPECT_EQ(r.range, "bytes=0-1");
  auto bare = reader_request_from_uri("tl://localhost", {});
  EXPECT_EQ(bare.path, "");
  EXPECT_FALSE(bare.query);
  EXPECT_FALSE(bare.range);
}

TEST(RequestParsing, Numbers) {
  EXPECT_EQ(parse_u64_decimal("+7"), 7u);
  EXPECT_EQ(parse_u64_decimal("18446744073709551615"), 18446744073709551615ULL);
  // A plus sign is allowed but no minus sign, not even in "-0". Spaces are not trimmed, and a
  // value one above the 64-bit maximum is refused instead of wrapping.
  for (auto bad : {"", "+", "-", "-0", " 1", "1 ", "0x1", "18446744073709551616", "++1"})
    EXPECT_FALSE(parse_u64_decimal(bad)) << bad;

  // A value outside the range of a float is still read: 1e39 becomes infinity and 1e-50 becomes 0.
  const std::pair<std::string, float> floats[] = {
      {"150", 150.0f}, {"150.9", 150.9f}, {"+2.5e1", 25.0f},      {"-1", -1.0f},
      {".5", 0.5f},    {"1.", 1.0f},      {"1e39", INFINITY},     {"-1e39", -INFINITY},
      {"1e-50", 0.0f}, {"inf", INFINITY}, {"Infinity", INFINITY},
  };
  for (const auto& [in, want] : floats) EXPECT_EQ(parse_f32_decimal(in), want) << in;
  // NaN is unequal to itself, so it cannot go in the table above.
  EXPECT_TRUE(std::isnan(*parse_f32_decimal("NaN")));
  for (auto bad : {"", "abc", "1e", "0x10", "nan(1)", " 1", "1,5", "+-1", "."})
    EXPECT_FALSE(parse_f32_decimal(bad)) << bad;

  EXPECT_EQ(query_zoom(std::nullopt), 100.0f);
  EXPECT_EQ(query_zoom(std::string("")), 100.0f);
  EXPECT_EQ(query_zoom(std::string("v=5&zoom=150&zoom=50")), 150.0f);
  // The first zoom key decides even when its value is unreadable: the result is the default 100,
  // not the 50 that follows. The key is case-sensitive, so "Zoom" is not seen at all.
  EXPECT_EQ(query_zoom(std::string("zoom=abc&zoom=50")), 100.0f);
  EXPECT_EQ(query_zoom(std::string("Zoom=50")), 100.0f);
}

}  // namespace
}  // namespace kl
