/*
 * Exercises the page cache, the prefetch pool, the thumbnail levels and the warm-up over a fake
 * engine that counts its calls. A test opens generated documents through one core, asks for pages
 * or thumbnails, then compares the engine's counters and the core's locked maps with what caching
 * should have left. Limits come from opts when a core is built, so a test that needs other limits
 * changes opts first and then replaces core. Prefetching and warm-up work on other threads, so
 * their tests wait for the pool or for a counter before they judge the result.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "reader/core/page_cache.hpp"
#include "reader/core/paths.hpp"
#include "reader/core/documents.hpp"
#include "reader/core/thumb_cache.hpp"
#include "reader/builtin/store_thumbs.hpp"
#include "test_engines.hpp"

namespace kl {
namespace {

using namespace std::chrono_literals;

// The engine and the store are shared with the core so that a test can read their counters while
// the core uses them. core is declared last, so the fixture lets go of it before the temporary
// folder and the fakes.
struct Caches : ::testing::Test {
  std::shared_ptr<test::BitmapEngine> pdf = std::make_shared<test::BitmapEngine>();
  std::shared_ptr<test::MemoryThumbStore> store = std::make_shared<test::MemoryThumbStore>();
  test::TempDir dir;
  CoreOptions opts = fast();
  std::shared_ptr<ReaderCore> core;

  // Shortens the two pauses so that background work comes due within milliseconds and the waits in
  // the tests stay short.
  static CoreOptions fast() {
    CoreOptions o;
    o.warm_up_pause = 1ms;
    o.prefetch_delay = 5ms;
    return o;
  }
  // Each core gets the same engine, so call counts carry on from one core to the next, while the
  // memory caches start empty.
  std::shared_ptr<ReaderCore> new_core(std::shared_ptr<ThumbStore> s) {
    return std::make_shared<ReaderCore>(std::vector<EnginePtr>{pdf}, std::move(s), opts);
  }
  void SetUp() override { core = new_core(store); }
  // Writes the file only when it is absent. A second call with the same name therefore opens the
  // file as it stands, with its mtime kept, and ignores the page count passed.
  Document open(const std::string& name, std::uint32_t pages) {
    if (::access((dir / name).c_str(), F_OK) != 0) test::write_file(dir / name, test::bitmap_doc(pages));
    auto d = open_document(*core, file_ref_for_path(dir / name));
    EXPECT_TRUE(d);
    return *d;
  }
  // Polls for up to 2000 sleeps of 1 ms and returns without a failure when the count is not
  // reached; the expectations after the call have to report that.
  void wait_for_thumbs(int n) {
    for (int i = 0; i < 2000 && pdf->thumb_total() < n; ++i) std::this_thread::sleep_for(1ms);
  }
};

TEST_F(Caches, PagesCarryTheirNumbers) {
  auto doc = open("n.pdf", 12);
  auto img = render_page_cached(*core, doc.doc_id, 12, 100);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->mime, "image/bmp");
  // The fake image carries its page number, so a mix-up between pages shows in the bytes.
  EXPECT_EQ(test::read_number_bmp(img->bytes), 12u);
}

TEST_F(Caches, ZoomKeys) {
  // The key drops the fraction towards zero (100.9 gives 100, -0.5 gives 0), turns NaN into 0 and
  // clamps values beyond the int range to its ends.
  EXPECT_EQ(zoom_key(100.9f), 100);
  EXPECT_EQ(zoom_key(99.99f), 99);
  EXPECT_EQ(zoom_key(std::nanf("")), 0);
  EXPECT_EQ(zoom_key(-0.5f), 0);
  EXPECT_EQ(zoom_key(1e20f), 2147483647);
  // The lowest int is written as a subtraction because 2147483648 does not fit an int literal.
  EXPECT_EQ(zoom_key(-1e20f), -2147483647 - 1);
  auto doc = open("z.pdf", 3);
  ASSERT_TRUE(render_page_cached(*core, doc.doc_id, 1, 100.0f));
  ASSERT_TRUE(render_page_cached(*core, doc.doc_id, 1, 100.9f));
  ASSERT_TRUE(render_page_cached(*core, doc.doc_id, 1, 99.99f));
  // Three requests make two renders: 100.0 and 100.9 share key 100, while 99.99 has key 99.
  EXPECT_EQ((pdf->render_calls[{doc.doc_id, 1}]), 2);
}

TEST_F(Caches, PageNumbersAboveU32AreRefused) {
  auto doc = open("big.pdf", 3);
  // This is 2^32 + 1, which a cast to 32 bits would turn into 1, a valid page of this document.
  auto r = render_page_cached(*core, doc.doc_id, 0x1'0000'0001ULL, 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "页码超出范围：4294967297");
  EXPECT_TRUE(pdf->render_calls.empty());  // never rendered as page 1
  EXPECT_FALSE(get_thumbnail(*core, doc.doc_id, 0x1'0000'0001ULL));
}

TEST_F(Caches, PageCacheEvictsByInsertionCountAndBytes) {
  auto doc = open("many.pdf", 200);
  // One insertion more than the default limit holds: after 97 pages, page 1 is gone and page 2 is
  // still there, so 96 remain.
  for (std::uint32_t p = 1; p <= 97; ++p) {
    ASSERT_TRUE(render_page_cached(*core, doc.doc_id, p, 100));
    if (p == 50) {
      EXPECT_TRUE(page_cache_get(*core, doc.doc_id, 1, 100));  // a read refreshes nothing
    }
  }
  EXPECT_FALSE(page_cache_get(*core, doc.doc_id, 1, 100));
  EXPECT_TRUE(page_cache_get(*core, doc.doc_id, 2, 100));

  // Now the byte budget is the limit that binds: ten pages do not fit in 1000 bytes, so entries go
  // well before the count limit matters.
  opts.page_cache_bytes = 1000;
  core = new_core(store);
  auto d2 = open("bytes.pdf", 10);
  for (std::uint32_t p = 1; p <= 10; ++p) ASSERT_TRUE(render_page_cached(*core, d2.doc_id, p, 100));
  auto l = core->page_cache.lock();
  ASSERT_TRUE(l);
  EXPECT_LE((*l)->bytes, 1000u);
  EXPECT_LT((*l)->map.size(), 10u);
}

TEST_F(Caches, AnImageEvictedBeforeReadBackIsStillReturned) {
  opts.page_cache_bytes = 10;  // every page is larger than the whole budget
  core = new_core(store);
  auto doc = open("tiny.pdf", 3);
  // The new entry cannot stay in the cache, so the image has to reach the caller without depending
  // on a lookup after the insertion.
  auto img = render_page_cached(*core, doc.doc_id, 2, 100);
  ASSERT_TRUE(img) << img.error().message;
  EXPECT_EQ(test::read_number_bmp(img->bytes), 2u);
}

TEST_F(Caches, AFailedRenderIsNotCached) {
  auto doc = open("fail.pdf", 2);
  // Page 5 of a two-page document fails in the engine. The second request has to reach the engine
  // again, which the count of 2 shows.
  EXPECT_FALSE(render_page_cached(*core, doc.doc_id, 5, 100));
  EXPECT_FALSE(render_page_cached(*core, doc.doc_id, 5, 100));
  EXPECT_EQ((pdf->render_calls[{doc.doc_id, 5}]), 2);
}

// Engines that may draw beside another render do so for the page a reader waits for alone.
TEST_F(Caches, OnlyThePageAskedForRendersMarkedOnScreen) {
  auto doc = open("marks.pdf", 10);
  ASSERT_TRUE(render_page_cached(*core, doc.doc_id, 5, 100));
  // Queues the two pages on either side of 5. The expected map below is exact, so a missing page,
  // an extra page or a wrong mark fails the test.
  prefetch_neighbours(*core, doc.doc_id, 5, 100);
  core->prefetch_pool->wait_idle();
  EXPECT_FALSE(OnScreenRender::active());  // the mark ends with the render
  std::lock_guard g(pdf->mu);
  const std::map<std::uint32_t, bool> expected = {{3, false}, {4, false}, {5, true}, {6, false}, {7, false}};
  EXPECT_EQ(pdf->rendered_on_screen, expected);
}

TEST_F(Caches, PrefetchNeighboursOnceEach) {
  auto doc = open("pre.pdf", 10);
  prefetch_neighbours(*core, doc.doc_id, 1, 100);
  // The repeated call comes while the first jobs are queued, running or already cached; in each
  // case pages 2 and 3 must not be rendered twice.
  prefetch_neighbours(*core, doc.doc_id, 1, 100);
  core->prefetch_pool->wait_idle();
  EXPECT_EQ((pdf->render_calls[{doc.doc_id, 2}]), 1);
  EXPECT_EQ((pdf->render_calls[{doc.doc_id, 3}]), 1);
  // Page 1 has no lower neighbours, so page 0 must never reach the engine. count is used because
  // operator[] would insert the key it looks for.
  EXPECT_EQ(pdf->render_calls.count({doc.doc_id, 0}), 0u);
  // Beyond the last page: the jobs fail quietly and leave nothing in flight.
  prefetch_neighbours(*core, doc.doc_id, 10, 100);
  core->prefetch_pool->wait_idle();
  auto l = core->prefetching.lock();
  ASSERT_TRUE(l);
  EXPECT_TRUE((*l)->empty());
  EXPECT_FALSE(page_cache_get(*core, doc.doc_id, 11, 100));
}

TEST_F(Caches, OnScreenRequestsGoFirstAndDropPrefetchesTheReaderLeft) {
  opts.prefetch_delay = 150ms;  // nothing is due before the requests below are in place
  core = new_core(store);
  auto doc = open("first.pdf", 40);
  auto& pool = *core->prefetch_pool;
  prefetch_neighbours(*core, doc.doc_id, 20, 100);  // 19, 18, 21, 22
  {
    // The request for 21 takes that job over; 18, 19 and 22 are near enough to stay.
    PrefetchPool::Visible at21(pool, doc.doc_id, 21);
    // Four jobs were queued and the request for 21 took one away, which leaves 18, 19 and 22.
    EXPECT_EQ(pool.queued(), 3u);
    prefetch_neighbours(*core, doc.doc_id, 30, 100);  // 29, 28, 31, 32
    // The reader jumped to 31: its own job goes, and so do 18, 19 and 22.
    PrefetchPool::Visible at31(pool, doc.doc_id, 31);
    // The second call brought the queue to seven. Taking over 31 and dropping three stale jobs
    // leaves 28, 29 and 32.
    EXPECT_EQ(pool.queued(), 3u);
    // Jobs taken over by a request, 21 and 31, are not counted as stale.
    EXPECT_EQ(pool.dropped_stale(), 3u);
    // Past every due time, nothing starts while pages on screen are being rendered.
    std::this_thread::sleep_for(400ms);
    // The peak is checked rather than the current number, so a job that started and ended during
    // the sleep would show too.
    EXPECT_EQ(pool.peak_running(), 0u);
  }
  // Both Visible marks ended with the block above, so the remaining jobs may start now.
  pool.wait_idle();
  for (std::uint32_t p : {28u, 29u, 32u}) EXPECT_EQ((pdf->render_calls[{doc.doc_id, p}]), 1) << p;
  // 21 and 31 stay unrendered because this test only announces those requests and never renders
  // their pages itself.
  for (std::uint32_t p : {18u, 19u, 21u, 22u, 31u})
    EXPECT_EQ(pdf->render_calls.count({doc.doc_id, p}), 0u) << p;
  auto l = core->prefetching.lock();
  ASSERT_TRUE(l);
  EXPECT_TRUE((*l)->empty());  // dropped jobs leave nothing in flight
}

TEST_F(Caches, AnOnScreenRequestRendersOnceWhatAPrefetchAlreadyMade) {
  auto doc = open("made.pdf", 10);
  prefetch_neighbours(*core, doc.doc_id, 4, 100);
  core->prefetch_pool->wait_idle();
  ASSERT_TRUE(render_page_cached(*core, doc.doc_id, 5, 100));
  // Page 5 was made as a neighbour of page 4, so the request finds it in the cache and the count
  // stays at 1.
  EXPECT_EQ((pdf->render_calls[{doc.doc_id, 5}]), 1);
}

TEST_F(Caches, FiveHundredRapidRequestsStayWithinThePool) {
  // The delay makes renders slow enough for prefetches to pile up behind the rapid requests.
  pdf->render_delay = 2ms;
  auto doc = open("rapid.pdf", 600);
  {
    std::lock_guard g(pdf->mu);
    pdf->render_threads.clear();
  }
  const auto main_id = std::this_thread::get_id();
  for (std::uint32_t p = 1; p <= 500; ++p) {
    ASSERT_TRUE(render_page_cached(*core, doc.doc_id, p, 100));
    prefetch_neighbours(*core, doc.doc_id, p, 100);
  }
  core->prefetch_pool->wait_idle();
  std::lock_guard g(pdf->mu);
  // The main thread renders the pages that no prefetch had ready in time, so its id is taken out
  // before the rest is compared with the pool's limit.
  std::size_t prefetch_threads = pdf->render_threads.size() - pdf->render_threads.count(main_id);
  EXPECT_LE(prefetch_threads, opts.prefetch_threads);
  EXPECT_LE(core->prefetch_pool->peak_running(), opts.prefetch_threads);
  EXPECT_LE(core->prefetch_pool->workers_started(), opts.prefetch_threads);
}

TEST_F(Caches, WarmUpRendersPagesOneTo24OncePerDocument) {
  auto doc = open("warm.pdf", 30);
  ASSERT_TRUE(start_thumbnail_warm_up(core, doc));
  wait_for_thumbs(24);
  // With a pause of 1 ms between pages, this leaves time for a wrong 25th render to show up.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(start_thumbnail_warm_up(core, open("warm.pdf", 30)));
  std::lock_guard g(pdf->mu);
  EXPECT_EQ(pdf->thumb_calls.size(), 24u);
  for (std::uint32_t p = 1; p <= 24; ++p) EXPECT_EQ((pdf->thumb_calls[{doc.doc_id, p}]), 1);
  EXPECT_EQ(pdf->thumb_calls.count({doc.doc_id, 25}), 0u);
}

TEST_F(Caches, WarmUpRules) {
  // A document with a single page gets no warm-up.
  EXPECT_FALSE(start_thumbnail_warm_up(core, open("one.pdf", 1)));
  pdf->fail_thumb_page = 3;
  auto doc = open("three.pdf", 10);
  ASSERT_TRUE(start_thumbnail_warm_up(core, doc));
  wait_for_thumbs(3);
  std::this_thread::sleep_for(30ms);
  // The failing call counts as well: pages 1, 2 and 3 were asked for, and 4 to 10 never were.
  EXPECT_EQ(pdf->thumb_total(), 3);  // stopped at the failure
}

TEST_F(Caches, ThumbnailLevelsAndStoredSizes) {
  auto doc = open("t.pdf", 5);
  ASSERT_TRUE(get_thumbnail(*core, doc.doc_id, 1));
  ASSERT_TRUE(get_thumbnail(*core, doc.doc_id, 1));
  // The second request is answered without the engine, and one row has been stored.
  EXPECT_EQ(pdf->thumb_total(), 1);
  EXPECT_EQ(store->rows.size(), 1u);

  // 262,144 bytes is the largest thumbnail that gets stored. One byte more, or an SVG of any size
  // such as the 10 bytes below, is still returned to the caller but leaves no row.
  pdf->thumb_bytes = 262'144;
  ASSERT_TRUE(get_thumbnail(*core, doc.doc_id, 2));
  pdf->thumb_bytes = 262'145;
  ASSERT_TRUE(get_thumbnail(*core, doc.doc_id, 3));
  pdf->thumb_bytes = 10;
  pdf->thumb_mime = "image/svg+xml";
  ASSERT_TRUE(get_thumbnail(*core, doc.doc_id, 4));
  EXPECT_TRUE(store->rows.contains({doc.doc_id, 2}));
  EXPECT_FALSE(store->rows.contains({doc.doc_id, 3}));
  EXPECT_FALSE(store->rows.contains({doc.doc_id, 4}));

  const int gets = store->gets;
  auto never = get_thumbnail(*core, "d0000000000000000", 1);
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().message, "文档未打开：d0000000000000000（请先 open_document）");
  // An unknown id is refused before the store is asked, so the number of gets does not move.
  EXPECT_EQ(store->gets, gets);
}

TEST_F(Caches, MemoryThumbnailsEvictInInsertionOrder) {
  // With room for four, the fifth thumbnail pushes out page 1, the first one inserted.
  opts.thumb_memory_entries = 4;
  core = new_core(store);
  auto doc = open("m.pdf", 10);
  for (std::uint32_t p = 1; p <= 5; ++p) ASSERT_TRUE(get_thumbnail(*core, doc.doc_id, p));
  auto l = core->thumb_memory.lock();
  ASSERT_TRUE(l);
  EXPECT_FALSE((*l)->map.contains({doc.doc_id, 1}));
  EXPECT_TRUE((*l)->map.contains({doc.doc_id, 5}));
}

// Two cores over one thumbnail table stand for two runs of the program.
void second_process_serves_from_store(Caches& t, std::shared_ptr<ThumbStore> first,
                                      std::shared_ptr<ThumbStore> second) {
  t.core = t.new_core(first);
  auto doc = t.open("p.pdf", 3);
  ASSERT_TRUE(get_thumbnail(*t.core, doc.doc_id, 2));
  EXPECT_EQ(t.pdf->thumb_total(), 1);

  // Replacing the core drops its thumbnails in memory, so the next answer can only come from the
  // store or the engine.
  t.core = t.new_core(second);
  auto again = t.open("p.pdf", 3);
  auto img = get_thumbnail(*t.core, again.doc_id, 2);
  ASSERT_TRUE(img);
  EXPECT_EQ(test::read_number_bmp(img->bytes), 2u);
  EXPECT_EQ(t.pdf->thumb_total(), 1);  // the engine was not asked

  // Touching the file: the next open sees another mtime; its cached thumbnail is dropped
  // and the stored row no longer matches, so the engine renders again.
  struct timeval times[2] = {{1'000'000, 0}, {1'000'000, 0}};
  // Only the mtime changes here, to 1,000,000 seconds after the epoch; the content stays, and the
  // open that follows does not rewrite the file.
  ASSERT_EQ(::utimes((t.dir / "p.pdf").c_str(), times), 0);
  auto touched = t.open("p.pdf", 3);
  ASSERT_TRUE(get_thumbnail(*t.core, touched.doc_id, 2));
  EXPECT_EQ(t.pdf->thumb_total(), 2);
}

TEST_F(Caches, SecondRunServesThumbnailsFromTheMemoryStore) {
  second_process_serves_from_store(*this, store, store);
}

TEST_F(Caches, SecondRunServesThumbnailsFromReaderDb) {
  const auto db = std::filesystem::path(dir.path) / "data" / "reader.db";
  std::filesystem::create_directories(db.parent_path());
  auto s1 = open_reading_store(db);
  ASSERT_TRUE(s1);
  // The schema is created through the first connection, before the second one is opened on the
  // same file.
  ASSERT_TRUE(store_create_schema(**s1));
  auto s2 = open_reading_store(db);  // a second connection, as a second process has
  ASSERT_TRUE(s2);
  second_process_serves_from_store(*this, reading_store_thumbs(*s1), reading_store_thumbs(*s2));
}

TEST_F(Caches, ReRegisteringAChangedFileDropsItsCachedPages) {
  auto doc = open("c.pdf", 3);
  ASSERT_TRUE(render_page_cached(*core, doc.doc_id, 1, 100));
  ASSERT_TRUE(get_thumbnail(*core, doc.doc_id, 1));
  open("c.pdf", 3);  // unchanged: stays cached
  EXPECT_TRUE(page_cache_get(*core, doc.doc_id, 1, 100));
  // The added text changes the size as well as the content, while the page count stays 3.
  test::write_file(dir / "c.pdf", test::bitmap_doc(3) + "grown");
  open("c.pdf", 3);
  // The id from the first open is still the right key, since it depends on the path and not on the
  // content.
  EXPECT_FALSE(page_cache_get(*core, doc.doc_id, 1, 100));
  auto l = core->thumb_memory.lock();
  ASSERT_TRUE(l);
  EXPECT_FALSE((*l)->map.contains({doc.doc_id, 1}));
}

}  // namespace
}  // namespace kl
