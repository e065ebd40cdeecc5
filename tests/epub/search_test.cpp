// The chapter search: literal queries, case folding, text segments, snippets, the hit limit,
// cancellation between chapters and unreadable chapters.
#include <gtest/gtest.h>

#include "epub/epub_fixtures.hpp"
#include "reader/engine/epub/epub_search.hpp"

namespace kl {
namespace {

using testing::epub_fixture;
using testing::open_book;

// Gives one entry per hit, in hit order and with repeats kept, so comparing with a list of pages
// checks the count and the order of the hits as well.
std::vector<std::uint32_t> pages_of(const SearchResult& r) {
  std::vector<std::uint32_t> out;
  for (const auto& h : r.hits) out.push_back(h.page);
  return out;
}

// Runs each query over the whole book and compares the chapter numbers hit. The limit of 500 lies
// far above the three hits expected at most, so none of these cases may report truncation.
TEST(EpubSearch, FindsTextAsTheReaderSeesIt) {
  EpubEngine engine;
  Document doc = open_book(engine, epub_fixture("nav.epub"));
  struct Case {
    const char* query;
    bool case_sensitive;
    std::vector<std::uint32_t> pages;
  } cases[] = {
      {"&", false, {1}},            // written as &amp;
      {"apple", false, {1, 2, 3}},  // "app<b>le</b>", script, style and head never match
      {"Apple", true, {2}},         // case kept when asked
      {"APPLE", false, {1, 2, 3}},  // simple case folding
      {"apple.", false, {1}},       // "." is literal
      {"   ", false, {}},           // blank query: empty result
      {"footnote", false, {}},      // the non-linear notes are not searched
  };
  for (const auto& c : cases) {
    auto r = engine.search(doc, c.query, 500, SearchOptions{c.case_sensitive, true}, nullptr);
    ASSERT_TRUE(r.has_value()) << c.query;
    EXPECT_EQ(pages_of(*r), c.pages) << c.query;
    EXPECT_EQ(r->total, c.pages.size()) << c.query;
    EXPECT_FALSE(r->truncated || r->cancelled || r->no_text_layer) << c.query;
    // Chapter hits carry no rectangles, only a page, a snippet and an ordinal.
    for (const auto& h : r->hits) EXPECT_TRUE(h.rects.empty());
  }
  // The match sits at character 4 with 20 characters after it, so both sides fit into the
  // snippet's 30 characters of context and no ellipsis is added.
  auto amp = engine.search(doc, "&", 500, {}, nullptr);
  EXPECT_EQ(amp->hits[0].text, "Tom & Jerry ate an apple.");
  EXPECT_EQ(amp->hits[0].ordinal, std::optional<std::uint64_t>(0));
}

// The book holds three matches for "apple". With a limit of 2 the total is 2, so it counts the
// hits returned and not the matches that exist.
TEST(EpubSearch, TheHitLimitTruncates) {
  EpubEngine engine;
  Document doc = open_book(engine, epub_fixture("nav.epub"));
  auto two = engine.search(doc, "apple", 2, {}, nullptr);
  EXPECT_EQ(pages_of(*two), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_TRUE(two->truncated);
  EXPECT_EQ(two->total, 2u);
  // A limit equal to the number of matches is no truncation: the flag needs a further match beyond
  // the limit.
  auto three = engine.search(doc, "apple", 3, {}, nullptr);
  EXPECT_EQ(three->hits.size(), 3u);
  EXPECT_FALSE(three->truncated);
}

TEST(EpubSearch, ACancelSetAfterChapterOneKeepsItsHits) {
  EpubEngine engine;
  Document doc = open_book(engine, epub_fixture("nav.epub"));
  // search_epub_chapters takes the opened package directly, which lets the test pass a chapter
  // callback that the engine.search calls here do not have.
  auto pkg = engine.epub_open_package(doc);
  ASSERT_TRUE(pkg.has_value());
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // The callback sets the flag at chapter 1. The hit of that chapter must survive, while chapters
  // 2 and 3, which also contain the word, must add nothing.
  auto r = search_epub_chapters(**pkg, doc.source(), "apple", 500, {}, cancel,
                                [&](std::uint32_t chapter) {
                                  if (chapter == 1) cancel->store(true);
                                });
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(pages_of(r), (std::vector<std::uint32_t>{1}));
  cancel->store(true);
  // A flag set before the search starts still gives a result and not an error: cancelled, with no
  // hits.
  auto before = engine.search(doc, "apple", 500, {}, cancel);
  EXPECT_TRUE(before->cancelled);
  EXPECT_TRUE(before->hits.empty());
}

// The result jumps from page 1 to page 3: the chapter in between fails to read, yet it keeps its
// number, so later hits still point at the right chapter.
TEST(EpubSearch, AnUnreadableChapterIsSkippedAndNumberingAdvances) {
  EpubEngine engine;
  Document doc = open_book(engine, epub_fixture("bomb.epub"));
  auto r = engine.search(doc, "needle", 500, {}, nullptr);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(pages_of(*r), (std::vector<std::uint32_t>{1, 3}));
}

TEST(EpubSearch, SnippetsKeepThirtyCharactersOfContext) {
  EpubEngine engine;
  Document doc = open_book(engine, epub_fixture("snippets.epub"));
  auto r = engine.search(doc, "XY", 500, SearchOptions{true, false}, nullptr);
  ASSERT_TRUE(r.has_value());
  // An ellipsis marks only a side where text was cut. With 40 characters before the match the last
  // 30 stay and get one; with exactly 30 nothing is lost and none appears.
  const std::vector<std::string> want = {
      "…" + std::string(30, 'a') + "XY" + std::string(30, 'b') + "…",  // match at 40
      std::string(30, 'a') + "XY" + std::string(30, 'b'),              // at 30, 30 after
      "…" + std::string(30, 'a') + "XY z",                             // line feed as space
      "…" + std::string(30, 'x') + "XY末",                             // characters, not bytes
  };
  ASSERT_EQ(r->hits.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(r->hits[i].text, want[i]) << i;
    // Ordinals run 0, 1, 2, 3 over the hits, although all four are on page 1.
    EXPECT_EQ(r->hits[i].ordinal, std::optional<std::uint64_t>(i));
    EXPECT_EQ(r->hits[i].page, 1u);
  }
}

// Entities are decoded, while title and script text is left out. The blank run between the
// elements yields no segment, but " c " keeps its own spaces.
TEST(EpubSearch, ChapterSegments) {
  EXPECT_EQ(chapter_text_segments("<html><head><title>T</title></head><body><p>a &amp; b</p>"
                                  "<script>x</script>  <p> c </p></body></html>"),
            (std::vector<std::string>{"a & b", " c "}));
  // The three bytes in front are the UTF-8 byte order mark, which must not become part of the
  // text. Input without any markup still gives a segment.
  EXPECT_EQ(chapter_text_segments("\xEF\xBB\xBFplain"), (std::vector<std::string>{"plain"}));
}

TEST(EpubSearch, AQueryTooLongToCompileGivesAnEmptyResult) {
  EpubEngine engine;
  Document doc = open_book(engine, epub_fixture("nav.epub"));
  ::testing::internal::CaptureStderr();
  // The failure is reported on stderr only. The caller gets an ordinary empty result, so stderr
  // has to be captured before this call.
  auto r = engine.search(doc, std::string(1'500'000, 'q'), 500, {}, nullptr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->hits.empty());
  EXPECT_FALSE(r->truncated || r->cancelled);
  EXPECT_TRUE(err.starts_with(std::string(kEpubQueryTooLong))) << err;
}

}  // namespace
}  // namespace kl
