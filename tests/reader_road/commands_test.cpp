// The reader commands through the dispatcher, as the pages and klctl call them.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "commands/reader/reader_commands.hpp"
#include "services/reader_protocol/reader_protocol.hpp"
#include "reader/core/page_cache.hpp"
#include "reader/core/documents.hpp"
#include "reader/builtin/builtin_engines.hpp"
#include "stand_in.hpp"
#include "app/app_fixture.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The program's command set over a reader core with the stand-in engine.
class ReaderCommandsTest : public testing::AppFixture {
 protected:
  // The engine is kept in a member because the tests ask it which pages were rendered and at what
  // zoom. The short delays let prefetching and warm-up finish quickly.
  void SetUp() override {
    AppFixture::SetUp();
    engine_ = std::make_shared<test::RoadEngine>();
    CoreOptions opts;
    opts.prefetch_delay = std::chrono::milliseconds(1);
    opts.warm_up_pause = std::chrono::milliseconds(0);
    core_ = std::make_shared<ReaderCore>(std::vector<EnginePtr>{engine_}, nullptr, opts);
    start();
    state_->reader = core_;
    register_reader_commands(dispatcher_->registry());
  }

  // Returns the full path of the written document, which the tests use both as the command
  // argument and as the source of the expected document id.
  std::string road_doc(const std::string& name, std::uint64_t pages, std::size_t body = 100) {
    const auto path = (dir_ / name).string();
    test::write_road_doc(path, pages, body);
    return path;
  }
  // The defaults of 0 stand for an unknown size and time, which opening then reads from disk. The
  // extension is "pdf" whatever the name says, so a test of another format must overwrite it.
  static std::string file_arg(const std::string& path, std::uint64_t size = 0,
                              std::int64_t mtime = 0) {
    json f = {{"path", path},
              {"name", fs::path(path).filename().string()},
              {"ext", "pdf"},
              {"size", size},
              {"mtime", mtime}};
    return json{{"file", f}}.dump();
  }
  // Works out the expected mtime independently of the program, in whole milliseconds: 5 s and
  // 250,000,000 ns give 5250.
  std::int64_t mtime_ms(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  }

  std::shared_ptr<test::RoadEngine> engine_;
  std::shared_ptr<ReaderCore> core_;
};

// Compares the reply as text, so the order of the keys is part of the contract, and text and error
// must be written as null instead of being left out.
TEST_F(ReaderCommandsTest, OpenAnswersTheRecordInItsOrder) {
  const auto path = road_doc("road.pdf", 3);
  Reply r = call("reader_open_document", file_arg(path));
  ASSERT_TRUE(r.ok) << r.json;
  // The id can be computed from the path alone, which lets the test build the expected text
  // without reading it from the reply.
  const auto id = doc_id_for_path(path);
  const auto size = fs::file_size(path);
  EXPECT_EQ(r.json, "{\"docId\":\"" + id + "\",\"meta\":{\"docId\":\"" + id +
                        "\",\"file\":{\"path\":" + json(path).dump() +
                        ",\"name\":\"road.pdf\",\"ext\":\"pdf\",\"size\":" + std::to_string(size) +
                        ",\"mtime\":" + std::to_string(mtime_ms(path)) +
                        "},\"engine\":\"pdf\",\"kind\":\"bitmap\",\"pages\":3,\"title\":"
                        "\"road.pdf\",\"hasToc\":false,\"text\":null,\"error\":null}}");
}

// A zero in either field makes both be read from disk: the sent mtime 12345 is replaced because
// the size was 0. When both are non-zero, as with 7 and 9, nothing is looked up.
TEST_F(ReaderCommandsTest, SizeAndTimeAreFilledOnlyWhenOneIsMissing) {
  const auto path = road_doc("road.pdf", 3);
  const auto real_size = fs::file_size(path);
  auto meta = ok("reader_open_document", file_arg(path, 0, 12345))["meta"]["file"];
  EXPECT_EQ(meta["size"], real_size);
  EXPECT_EQ(meta["mtime"], mtime_ms(path));
  meta = ok("reader_open_document", file_arg(path, 7, 9))["meta"]["file"];
  EXPECT_EQ(meta["size"], 7);  // stale, kept as sent
  EXPECT_EQ(meta["mtime"], 9);

  // Written before 1970: time 0.
  struct timeval times[2] = {{-86400, 0}, {-86400, 0}};
  // Sets the file's time to one day before the epoch, -86400 s. The answer is 0 and not a negative
  // number, while the size is still filled in.
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
  meta = ok("reader_open_document", file_arg(path))["meta"]["file"];
  EXPECT_EQ(meta["mtime"], 0);
  EXPECT_EQ(meta["size"], real_size);
}

TEST_F(ReaderCommandsTest, MissingAndUnclaimedFilesAnswerReaderErrors) {
  const auto missing = (dir_ / "gone.pdf").string();
  EXPECT_EQ(
      err("reader_open_document", file_arg(missing)),
      (json{{"kind", "generic"}, {"title", "文件不存在"}, {"message", "文件不存在：" + missing}}));
  const auto junk = (dir_ / "junk.xyz").string();
  write_file(junk, "nothing anyone reads");
  json f = json::parse(file_arg(junk));
  // The format is judged by the extension sent with the request, and the error message repeats it.
  f["file"]["ext"] = "xyz";
  EXPECT_EQ(
      err("reader_open_document", f.dump()),
      (json{{"kind", "generic"}, {"title", "无法打开该文件"}, {"message", "暂不支持该格式：xyz"}}));
}

// The one-page document is opened but never enters the set, since it has no further pages to
// prepare. Opening the second document twice leaves its id there once.
TEST_F(ReaderCommandsTest, WarmUpStartsOncePerMultiPageDocument) {
  const auto one = road_doc("one.pdf", 1);
  const auto two = road_doc("two.pdf", 2);
  ok("reader_open_document", file_arg(one));
  ok("reader_open_document", file_arg(two));
  ok("reader_open_document", file_arg(two));
  auto warmed = core_->warmed_documents.lock();
  ASSERT_TRUE(warmed);
  // The first star unwraps the result of taking the lock, the second reaches the guarded set; the
  // assertion above must come first.
  EXPECT_EQ(**warmed, (std::unordered_set<std::string>{doc_id_for_path(two)}));
}

// Two zoom values are at work. The requested page is rendered and addressed at exactly 150.9,
// while the cache key and the neighbours' renders use the truncated 150.
TEST_F(ReaderCommandsTest, PageUrlAtAFractionalZoomPrefetchesTheNeighbours) {
  const auto path = road_doc("ten.pdf", 10);
  const auto id = ok("reader_open_document", file_arg(path))["docId"].get<std::string>();
  const auto url = ok("reader_page_url", json{{"docId", id}, {"page", 5}, {"zoom", 150.9}}.dump());
  EXPECT_EQ(url,
            "tl://localhost/doc/" + id + "/page/5?zoom=150.9&v=" + std::to_string(mtime_ms(path)));
  // Prefetching runs on a pool, so the renders can be counted reliably only once it is idle.
  core_->prefetch_pool->wait_idle();

  auto renders = engine_->renders();
  ASSERT_EQ(renders.size(), 5u);
  // The requested page is rendered before its neighbours are queued, so its place is fixed. The
  // neighbours may finish in any order and are therefore collected in a set.
  EXPECT_EQ(renders[0], (std::pair<std::uint32_t, float>{5, 150.9f}));
  std::set<std::uint32_t> neighbours;
  for (std::size_t i = 1; i < renders.size(); ++i) {
    EXPECT_EQ(renders[i].second, 150.0f);  // the truncated zoom
    neighbours.insert(renders[i].first);
  }
  EXPECT_EQ(neighbours, (std::set<std::uint32_t>{3, 4, 6, 7}));
  // Page 5 is found under 150 as well, although it was rendered at 150.9.
  for (std::uint32_t p : {3, 4, 5, 6, 7}) EXPECT_TRUE(page_cache_get(*core_, id, p, 150)) << p;

  // Everything is cached now: a second call renders nothing and starts no prefetch.
  ok("reader_page_url", json{{"docId", id}, {"page", 5}, {"zoom", 150.9}}.dump());
  // Without this wait, an unwanted second prefetch could still be running when the renders are
  // counted.
  core_->prefetch_pool->wait_idle();
  EXPECT_EQ(engine_->renders().size(), 5u);
}

TEST_F(ReaderCommandsTest, RefusedPageAnswersTheEngineErrorAndPrefetchesNothing) {
  const auto path = road_doc("three.pdf", 3);
  const auto id = ok("reader_open_document", file_arg(path))["docId"].get<std::string>();
  EXPECT_EQ(err("reader_page_url", json{{"docId", id}, {"page", 9}, {"zoom", 100}}.dump()),
            (json{{"kind", "generic"}, {"title", "无法打开该文件"}, {"message", "页码越界：9/3"}}));
  core_->prefetch_pool->wait_idle();
  // The one recorded render is the refused attempt at page 9 itself; a prefetch of its neighbours
  // would raise the count.
  EXPECT_EQ(engine_->renders().size(), 1u);
  // An id that was never opened fails with its own message, which tells the caller to open the
  // document first.
  EXPECT_EQ(
      err("reader_page_url", json{{"docId", "d0"}, {"page", 1}, {"zoom", 100}}.dump())["message"],
      "文档未打开：d0（请先 open_document）");
}

// A thumbnail address has no zoom, but it carries the file's mtime as v like a page address does.
// The page number is checked here already, before anything asks for the image.
TEST_F(ReaderCommandsTest, ThumbnailAddress) {
  const auto path = road_doc("three.pdf", 3);
  const auto id = ok("reader_open_document", file_arg(path))["docId"].get<std::string>();
  EXPECT_EQ(ok("reader_page_thumbnail", json{{"docId", id}, {"page", 3}}.dump()),
            "tl://localhost/doc/" + id + "/thumb/3?v=" + std::to_string(mtime_ms(path)));
  EXPECT_EQ(err("reader_page_thumbnail", json{{"docId", id}, {"page", 4}}.dump())["message"],
            "页码越界：4/3");
}

TEST_F(ReaderCommandsTest, TheAddressServesTheCachedImage) {
  const auto path = road_doc("three.pdf", 3);
  const auto id = ok("reader_open_document", file_arg(path))["docId"].get<std::string>();
  const auto url = ok("reader_page_url", json{{"docId", id}, {"page", 2}, {"zoom", 62.5}}.dump());
  // Only renders of the requested page count: the neighbours' prefetch runs meanwhile.
  const auto renders_of_page = [&] {
    const auto all = engine_->renders();
    // Matches page and zoom together. Neighbours are rendered at the truncated 62, so they cannot
    // be mistaken for this render.
    return std::count(all.begin(), all.end(), std::pair<std::uint32_t, float>{2, 62.5f});
  };
  // Counted before the request, so that a render made by the route itself would show up as a
  // difference.
  const auto before = renders_of_page();
  auto res = route_reader_request(*core_, reader_request_from_uri(url.get<std::string>(), {}));
  EXPECT_EQ(res.status, 200);
  // 100 bytes is the default body length that road_doc writes.
  EXPECT_EQ(res.body, test::counting_bytes(100));
  EXPECT_EQ(before, 1);
  EXPECT_EQ(renders_of_page(), before);  // no render: it came from the cache
}

// The text is the shortest one that still names the same float, and it never uses an exponent:
// 1e20 is written with all its zeros and 1e-7 as 0.0000001. A whole number has no decimal point.
TEST(ZoomText, ShortestPlainForm) {
  const std::pair<float, std::string> cases[] = {
      {100.0f, "100"},
      {62.5f, "62.5"},
      {150.9f, "150.9"},
      {0.1f, "0.1"},
      {-5.0f, "-5"},
      {0.0f, "0"},
      {1e20f, "100000000000000000000"},
      {1e-7f, "0.0000001"},
      {INFINITY, "inf"},
      {-INFINITY, "-inf"},
      {33.333332f, "33.333332"},
  };
  for (const auto& [z, want] : cases) EXPECT_EQ(format_zoom(z), want) << want;
  // The base already ends in a slash. The version is signed, so a negative time is written as it
  // is.
  EXPECT_EQ(page_address("tl://localhost/", "d1", 5, 100.0f, -3),
            "tl://localhost/doc/d1/page/5?zoom=100&v=-3");
  EXPECT_EQ(thumb_address("tl://localhost/", "d1", 3, 0), "tl://localhost/doc/d1/thumb/3?v=0");
}

// The real PDF engine over libpdfium.so built with the program.
class PdfRoadTest : public testing::AppFixture {
 protected:
  // The library path goes into the environment before the engines are built, because it has to be
  // in place when PDFium is loaded.
  void SetUp() override {
    ::setenv("PDFIUM_DLL_PATH", KL_BINARY_DIR "/bin/lib/libpdfium.so", 1);
    AppFixture::SetUp();
    auto core = builtin_engines(std::shared_ptr<ThumbStore>{});
    ASSERT_TRUE(core) << core.error();
    core_ = *core;
    start();
    state_->reader = core_;
    register_reader_commands(dispatcher_->registry());
  }
  static std::string fixture(const std::string& name) {
    return std::string(KL_FIXTURES_DIR) + "/" + name;
  }
  // Takes the extension separately, so that a file can be offered under a format nobody claims.
  // Size and time are 0 and get filled from disk.
  static std::string file_arg(const std::string& path, const std::string& ext) {
    return json{{"file",
                 {{"path", path},
                  {"name", fs::path(path).filename().string()},
                  {"ext", ext},
                  {"size", 0},
                  {"mtime", 0}}}}
        .dump();
  }
  std::shared_ptr<ReaderCore> core_;
};

TEST_F(PdfRoadTest, ThreePagePdfOpensAsBitmapPages) {
  auto rec = ok("reader_open_document", file_arg(fixture("pdf/three-pages.pdf"), "pdf"));
  EXPECT_EQ(rec["meta"]["pages"], 3);
  EXPECT_EQ(rec["meta"]["kind"], "bitmap");
  EXPECT_EQ(rec["meta"]["engine"], "pdf");
}

// The two files fail at different stages. The .pdf is claimed by its extension and then fails to
// open, so its message is only required to be non-empty; the .bin is claimed by no engine, which
// gives a fixed message.
TEST_F(PdfRoadTest, GarbageFilesAnswerReaderErrors) {
  auto e = err("reader_open_document", file_arg(fixture("reader-road/garbage.pdf"), "pdf"));
  EXPECT_EQ(e["kind"], "generic");
  EXPECT_EQ(e["title"], "无法打开该文件");
  EXPECT_FALSE(e["message"].get<std::string>().empty());
  EXPECT_EQ(
      err("reader_open_document", file_arg(fixture("reader-road/garbage.bin"), "bin")),
      (json{{"kind", "generic"}, {"title", "无法打开该文件"}, {"message", "暂不支持该格式：bin"}}));
}

// The command and the tl route must both refuse a bitmap over the limit for a single render, the
// command with a reader error and the route with a 404.
TEST_F(PdfRoadTest, OversizedZoomIsRefusedNotAllocated) {
  const auto id =
      ok("reader_open_document", file_arg(fixture("pdf/three-pages.pdf"), "pdf"))["docId"]
          .get<std::string>();
  auto e = err("reader_page_url", json{{"docId", id}, {"page", 1}, {"zoom", 1e9}}.dump());
  EXPECT_EQ(e["title"], "无法打开该文件");
  EXPECT_NE(e["message"].get<std::string>().find("超过单次渲染上限"), std::string::npos)
      << e["message"];
  // "inf" is a readable number, so it reaches the size limit instead of falling back to the
  // default zoom of 100, which would answer 200.
  for (std::string zoom : {"1e9", "inf", "5000000"}) {
    auto res = route_reader_request(
        *core_, reader_request_from_uri("tl://localhost/doc/" + id + "/page/1?zoom=" + zoom, {}));
    EXPECT_EQ(res.status, 404) << zoom;
    // A refusal carries a single header, so none of the image headers, caching included, go out
    // with it.
    EXPECT_EQ(res.headers.size(), 1u);
  }
  // A sane zoom still renders.
  auto res = route_reader_request(
      *core_, reader_request_from_uri("tl://localhost/doc/" + id + "/page/1?zoom=50", {}));
  // The same document still answers after the refusals, so they leave it usable.
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.header("Content-Type"), "image/png");
}

}  // namespace
}  // namespace kl
