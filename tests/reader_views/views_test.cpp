// The reader views' commands through the dispatcher, over the engines of the program.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/app_fixture.hpp"
#include "commands/reader/reader_commands.hpp"
#include "commands/reader/search_cancel.hpp"
#include "commands/reader/view_caches.hpp"
#include "reader/builtin/builtin_engines.hpp"
#include "reader/core/documents.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string fixture(const std::string& name) {
  return std::string(KL_FIXTURES_DIR) + "/" + name;
}

// The extension loses its dot, so "pdf/outline.pdf" gives "pdf", and a name without an extension
// gives "". Size and mtime are sent as 0 whatever the file holds, which is why the CSV test below
// expects "size":0 in its reply.
json file_arg(const std::string& path) {
  const fs::path p(path);
  std::string ext = p.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  return json{
      {"file",
       {{"path", path}, {"name", p.filename().string()}, {"ext", ext}, {"size", 0}, {"mtime", 0}}}};
}

// Builds a new set of engines for each test and hands it to the commands through state_. Tests
// then work as a client would: open() yields a docId, and the later commands are given that docId.
class ReaderViewsTest : public testing::AppFixture {
 protected:
  // The library path goes into the environment before the engines are built, and the final 1
  // replaces a value already set there. The core and the commands are put in place only after
  // start(), and before a test body makes its first call.
  void SetUp() override {
    ::setenv("PDFIUM_DLL_PATH", KL_BINARY_DIR "/bin/lib/libpdfium.so", 1);
    AppFixture::SetUp();
    auto core = builtin_engines(std::shared_ptr<ThumbStore>{});
    // A fatal failure leaves SetUp here, before *core is read, and gtest then does not run the
    // test body.
    ASSERT_TRUE(core) << core.error();
    core_ = *core;
    start();
    state_->reader = core_;
    register_reader_commands(dispatcher_->registry());
  }
  // Gives "" when the reply has no docId, so a test that cares about the opening itself must check
  // for an empty id.
  std::string open(const std::string& path) {
    auto rec = ok("reader_open_document", file_arg(path).dump());
    return rec.value("docId", "");
  }
  // Returns the reply as text, because parsing it into json would sort the keys and hide the order
  // the writers keep. A failed call is recorded with EXPECT, as ASSERT cannot be used in a
  // function that returns a value; the error text is then returned to the caller.
  std::string raw(std::string_view name, const json& args) {
    Reply r = call(name, args.dump());
    EXPECT_TRUE(r.ok) << name << ": " << r.json;
    return r.json;
  }
  // The same core the commands read, kept here so that a test can erase a document from the
  // registry and see which answers come from a cache.
  ReaderCorePtr core_;
};

// ---- contents ----

TEST(CodeOutline, FollowsTheRulesTopToBottom) {
  // The pairs show where a title ends. A leading "pub" is dropped, a function stops before its "("
  // but keeps <T>, an enum loses its <T>, and a tuple struct stays whole with its semicolon. "impl
  // Foo  {" has two blanks and keeps one. A keyword with no name after it, or "impl<T>" with no
  // blank after "impl", gives no entry.
  struct Case {
    std::string line;
    std::string title;  // "" = no entry
  } cases[] = {
      {"pub fn parse(a, b) {", "fn parse"},
      {"fn max<T>(a, b)", "fn max<T>"},
      {"struct Point { x }", "struct Point"},
      {"pub struct Wrapper(u32);", "struct Wrapper(u32);"},
      {"enum Shape<T> {", "enum Shape"},
      {"use a::b::c;", "use a::b::c"},
      {"impl Display for Point {", "impl Display for Point"},
      {"impl Foo  {", "impl Foo "},
      {"impl<T> Foo for Bar<T> {", ""},
      {"// fn f()", ""},
      {"struct", ""},
      {"struct ", ""},
      {" \t\u3000pub fn indented()", "fn indented"},
  };
  for (const auto& c : cases) {
    auto entries = code_outline(c.line);
    if (c.title.empty()) {
      EXPECT_TRUE(entries.empty()) << c.line;
    } else {
      // Fatal, because entries[0] is read next; it ends the test without trying the remaining
      // lines.
      ASSERT_EQ(entries.size(), 1u) << c.line;
      EXPECT_EQ(entries[0].title, c.title);
      // The page of an outline entry is its line number counted from 1, and each case here is a
      // text of one line.
      EXPECT_EQ(entries[0].page, 1u);
      EXPECT_EQ(entries[0].level, 0u);
      EXPECT_FALSE(entries[0].frag);
    }
  }
}

TEST(CodeOutline, CrlfAndLfGiveTheSameLines) {
  const std::string lf = "use x;\n\nfn a()\nstruct B {\n";
  std::string crlf;
  // Only the line ends differ between the two texts, so equal outlines also show that no carriage
  // return is left in a title.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(code_outline(lf), code_outline(crlf));
  auto e = code_outline(lf);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[1].page, 3u);
  EXPECT_EQ(e[2].page, 4u);
}

// Compared as exact text, which fixes the key order and the escaping of quotes as well as the
// missing frag of the first entry.
TEST(TocEntries, FragIsLeftOutWhenAbsent) {
  EXPECT_EQ(
      write_toc_entries({{"A \"q\"", 2, 1, std::nullopt}, {"B", 3, 0, "x"}}),
      R"([{"title":"A \"q\"","page":2,"level":1},{"title":"B","page":3,"level":0,"frag":"x"}])");
}

TEST_F(ReaderViewsTest, ContentsOfAPdfWithAndWithoutOutline) {
  const auto with = open(fixture("pdf/outline.pdf"));
  auto toc = json::parse(raw("reader_doc_toc", {{"docId", with}}));
  ASSERT_FALSE(toc.empty());
  // Three keys are title, page and level.
  EXPECT_EQ(toc[0].size(), 3u) << toc.dump();  // no frag key
  // When the PDF brings its own outline, the automatic contents are that same outline.
  EXPECT_EQ(json::parse(raw("reader_doc_auto_toc", {{"docId", with}})), toc);

  // Without an outline the plain command answers an empty list, while the automatic one still
  // finds entries.
  const auto without = open(fixture("pdf-engine/headings.pdf"));
  EXPECT_EQ(raw("reader_doc_toc", {{"docId", without}}), "[]");
  auto detected = json::parse(raw("reader_doc_auto_toc", {{"docId", without}}));
  EXPECT_FALSE(detected.empty());
  // Answered from the cache afterwards, even once the document has left the registry.
  (void)core_->documents.with([&](auto& m) { m.erase(without); });
  // This works only because the earlier call for the same docId filled the cache before the erase.
  EXPECT_EQ(json::parse(raw("reader_doc_auto_toc", {{"docId", without}})), detected);
  // The plain contents command still needs the open document, so after the erase it reports the
  // document as not open.
  EXPECT_EQ(err("reader_doc_toc", json{{"docId", without}}.dump())["message"],
            "文档未打开：" + without + "（请先 open_document）");
}

// A document that is not open is said to be so by every command that reads one, never answered
// with an empty list or a search without hits.
TEST_F(ReaderViewsTest, UnknownDocumentsAreNotOpenEverywhere) {
  // The whole error object is compared, so kind and title must match as well as the message.
  const json not_open = {{"kind", "generic"},
                         {"title", "无法打开该文件"},
                         {"message", "文档未打开：d-never（请先 open_document）"}};
  for (auto name : {"reader_doc_toc", "reader_doc_auto_toc", "reader_doc_outline"})
    EXPECT_EQ(err(name, json{{"docId", "d-never"}}.dump()), not_open) << name;
  // Page, query and zoom are given ordinary values, so that the unknown docId is the one thing to
  // refuse.
  EXPECT_EQ(err("reader_page_text_layout", json{{"docId", "d-never"}, {"page", 1}}.dump()),
            not_open);
  EXPECT_EQ(err("reader_search_text", json{{"docId", "d-never"}, {"query", "x"}}.dump()),
            not_open);
  EXPECT_EQ(err("reader_page_url", json{{"docId", "d-never"}, {"page", 1}, {"zoom", 100}}.dump()),
            not_open);
}

// A PDF whose text cannot be read is not answered as a search without hits (nor as one
// without a text layer): the search says it could not read the text.
TEST_F(ReaderViewsTest, SearchOfAPdfWhoseTextCannotBeReadSaysSo) {
  const auto damaged = open(fixture("pdf-torture/damaged.pdf"));
  // Opening the damaged file succeeds and yields an id; the failure appears only when the search
  // needs the text.
  ASSERT_FALSE(damaged.empty());
  auto e = err("reader_search_text", json{{"docId", damaged}, {"query", "kestrel"}}.dump());
  EXPECT_EQ(e["message"], "这份 PDF 的文字无法读取（文档或其中的页面无法解析），搜索没有进行");
}

TEST_F(ReaderViewsTest, OutlineOfARustFileAndNothingForOtherKinds) {
  const auto rs = open(fixture("reader-views/outline.rs"));
  auto outline = json::parse(raw("reader_doc_outline", {{"docId", rs}}));
  std::vector<std::pair<std::string, int>> got;
  for (const auto& e : outline) got.emplace_back(e["title"], e["page"]);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"use std::fmt", 1},
                                                           {"struct Wrapper(u32);", 3},
                                                           {"struct Point", 4},
                                                           {"enum Shape", 5},
                                                           {"fn parse", 6},
                                                           {"fn max<T>", 7},
                                                           {"impl Display for Point", 8},
                                                           {"impl Foo ", 9}}));
  const auto pdf = open(fixture("pdf/outline.pdf"));
  // An open document of another kind is answered with an empty list, not with an error as an
  // unknown docId is.
  EXPECT_EQ(raw("reader_doc_outline", {{"docId", pdf}}), "[]");
}

// ---- search ----

TEST_F(ReaderViewsTest, SearchStopsAtFiveHundredHits) {
  // The first file has more hits than the limit and the second exactly 500. Both report a total of
  // 500, so only truncated tells that hits were left out.
  const auto six = open(fixture("pdf-engine/hits-600.pdf"));
  auto r = json::parse(raw("reader_search_text", {{"docId", six}, {"query", "falcon"}}));
  EXPECT_EQ(r["total"], 500);
  EXPECT_EQ(r["hits"].size(), 500u);
  EXPECT_EQ(r["truncated"], true);
  EXPECT_EQ(r["cancelled"], false);
  // A PDF hit is located by its page and by rectangles of four numbers, and the ordinal key is
  // absent.
  EXPECT_FALSE(r["hits"][0].contains("ordinal"));
  EXPECT_EQ(r["hits"][0]["rects"][0].size(), 4u);
  const auto five = open(fixture("pdf-engine/hits-500.pdf"));
  r = json::parse(raw("reader_search_text", {{"docId", five}, {"query", "falcon"}}));
  EXPECT_EQ(r["total"], 500);
  EXPECT_EQ(r["truncated"], false);
  const auto scanned = open(fixture("pdf-engine/scanned.pdf"));
  r = json::parse(raw("reader_search_text", {{"docId", scanned}, {"query", "falcon"}}));
  // Separates a PDF without text to search from one that was searched without finding the word.
  EXPECT_EQ(r["noTextLayer"], true);
}

TEST_F(ReaderViewsTest, CancelAfterTheSearchEndedFindsNothing) {
  const auto six = open(fixture("pdf-engine/hits-600.pdf"));
  // The call returns once the search has ended, and by then its id is no longer registered, so the
  // cancel that follows answers false.
  raw("reader_search_text", {{"docId", six}, {"query", "falcon"}, {"queryId", "q-done"}});
  EXPECT_EQ(raw("reader_search_cancel", {{"queryId", "q-done"}}), "false");
  // A blank id registers nothing.
  raw("reader_search_text", {{"docId", six}, {"query", "falcon"}, {"queryId", "   "}});
  EXPECT_EQ(raw("reader_search_cancel", {{"queryId", "   "}}), "false");
}

// Each search holds its own flag under the id. Cancelling sets the flags of all searches entered
// under it, and leaving takes the flag as well as the id, so that one search ending does not
// remove another.
TEST(SearchCancel, TwoSearchesUnderOneIdAreBothCancelled) {
  auto first = enter_search_cancel("same");
  auto second = enter_search_cancel("same");
  EXPECT_TRUE(cancel_search("same"));
  EXPECT_TRUE(first->load());
  EXPECT_TRUE(second->load());
  leave_search_cancel("same", first);
  // The second search is still reachable after the first one ended.
  auto third = enter_search_cancel("same");
  EXPECT_TRUE(cancel_search("same"));
  // The third flag was entered after the first cancel, so it can only have been set by the second
  // one.
  EXPECT_TRUE(third->load());
  leave_search_cancel("same", second);
  leave_search_cancel("same", third);
  // The id is unknown again once every flag entered under it has left.
  EXPECT_FALSE(cancel_search("same"));
}

TEST(SearchResultJson, KeysInOrderAndOrdinalOnlyWhenPresent) {
  SearchResult r;
  // The numbers are floats and are written in the shortest form that reads back as the same float:
  // 0.1 stays 0.1 and a third becomes 0.33333334. Widened to double, they would show more digits.
  r.hits.push_back({2, {{0.1f, 0.5f, 0.25f, 1.0f / 3.0f}}, "a", std::nullopt});
  // An empty list of rectangles is written as [], while an absent ordinal drops its key
  // altogether.
  r.hits.push_back({3, {}, "b \"c\"", 4});
  r.total = 2;
  EXPECT_EQ(write_search_result(r),
            R"({"total":2,"truncated":false,"hits":[{"page":2,"rects":[[0.1,0.5,0.25,0.33333334]],)"
            R"("text":"a"},{"page":3,"rects":[],"text":"b \"c\"","ordinal":4}],)"
            R"("noTextLayer":false,"cancelled":false})");
  // JSON has no infinity, so null stands in its place and the text stays parseable.
  r.hits[0].rects[0][0] = std::numeric_limits<float>::infinity();
  EXPECT_NE(write_search_result(r).find("[[null,0.5"), std::string::npos);
}

// ---- text layer and text content ----

TEST_F(ReaderViewsTest, TextLayerOfPagesAndPastTheEnd) {
  const auto doc = open(fixture("pdf-engine/letter.pdf"));
  const std::string text = raw("reader_page_text_layout", {{"docId", doc}, {"page", 1}});
  // Checked on the raw text, because text must be the first key of each run.
  EXPECT_TRUE(text.starts_with(R"([{"text":")")) << text;
  auto runs = json::parse(text);
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs[0]["rect"].size(), 4u);
  EXPECT_EQ(raw("reader_page_text_layout", {{"docId", doc}, {"page", 4}}), "[]");
  // 2^40 does not fit in 32 bits and would become 0 if it were narrowed on the way; it must count
  // as a page past the end.
  EXPECT_EQ(raw("reader_page_text_layout", {{"docId", doc}, {"page", 1ull << 40}}), "[]");
  // Kept: answered after the document has left the registry.
  (void)core_->documents.with([&](auto& m) { m.erase(doc); });
  // Page 1 was kept by the first call. Page 2 was never asked for, so below it needs the document
  // and fails.
  EXPECT_EQ(json::parse(raw("reader_page_text_layout", {{"docId", doc}, {"page", 1}})), runs);
  // A page not kept of a document no longer open: the document is not open.
  EXPECT_EQ(err("reader_page_text_layout", json{{"docId", doc}, {"page", 2}}.dump())["message"],
            "文档未打开：" + doc + "（请先 open_document）");
}

TEST(TextLayoutCache, KeepsTheLast48PagesFirstInFirstOut) {
  ReaderViewCaches caches;
  // One page more than the cache holds: putting page 49 pushes out page 1, the oldest, and pages 2
  // to 49 remain, which makes 48.
  for (std::uint64_t p = 1; p <= 49; ++p)
    caches.text_layouts.put({"d", p}, {TextItem{"t", {0, 0, 1, 1}}});
  EXPECT_FALSE(caches.text_layouts.get({"d", 1}));
  EXPECT_TRUE(caches.text_layouts.get({"d", 2}));
  EXPECT_EQ(caches.text_layouts.size(), 48u);
}

// This command takes the file itself, so nothing is opened first. A picture is refused with a
// message of its own instead of an empty text.
TEST_F(ReaderViewsTest, TextContentOfAPdfAndNoneOfAPicture) {
  auto text = ok("reader_get_text_content", file_arg(fixture("pdf-engine/letter.pdf")).dump());
  EXPECT_NE(text["text"].get<std::string>().find("kestrel"), std::string::npos);
  auto e = err("reader_get_text_content", file_arg(fixture("images/alpha.png")).dump());
  EXPECT_EQ(e["message"], "该格式无文本载荷");
}

// ---- CSV pages ----

TEST_F(ReaderViewsTest, CsvPagesFromCheckpoints) {
  const auto path = fixture("reader-views/rows.csv");
  const std::string opened = raw("reader_csv_open", file_arg(path));
  auto info = json::parse(opened);
  EXPECT_EQ(info["columns"], json({"id", "name"}));
  // The header counts as row 0, so 2501 is the header and 2500 rows of data.
  EXPECT_EQ(info["totalRows"], 2501);
  // The docId and the encoding are copied from the parsed reply, so this comparison fixes the key
  // order and the remaining values, with the size as it was sent.
  EXPECT_EQ(opened, R"({"docId":")" + info["docId"].get<std::string>() +
                        R"(","columns":["id","name"],"totalRows":2501,"encoding":")" +
                        info["encoding"].get<std::string>() + R"(","size":0})");
  const std::string id = info["docId"];
  // A maxRows of 0 still gives one row, here the header.
  auto page = ok("reader_csv_page", json{{"docId", id}, {"startRow", 0}, {"maxRows", 0}}.dump());
  EXPECT_EQ(page["rows"], json::array({json({"id", "name"})}));
  EXPECT_EQ(page["hasMore"], true);
  page = ok("reader_csv_page", json{{"docId", id}, {"startRow", 10}, {"maxRows", 2}}.dump());
  // Rows are counted by record, not by line of text: the quoted field of row 10 holds a line
  // break, and row 11 follows it directly.
  EXPECT_EQ(page["rows"], json::array({json({"10", "two\nlines"}), json({"11", "n 11"})}));
  // Only rows 2499 and 2500 are left, so a large maxRows gives 2 rows and hasMore is false.
  page = ok("reader_csv_page", json{{"docId", id}, {"startRow", 2499}, {"maxRows", 10000}}.dump());
  EXPECT_EQ(page["rows"].size(), 2u);
  EXPECT_EQ(page["hasMore"], false);
  page = ok("reader_csv_page", json{{"docId", id}, {"startRow", 9000}, {"maxRows", 5}}.dump());
  // A start past the end is returned unchanged with no rows; it is neither moved back nor refused.
  EXPECT_EQ(page["startRow"], 9000);
  EXPECT_TRUE(page["rows"].empty());
  EXPECT_EQ(page["hasMore"], false);
  auto e = err("reader_csv_page", json{{"docId", "dX"}, {"startRow", 0}, {"maxRows", 5}}.dump());
  EXPECT_EQ(e["message"], "CSV 未扫描：dX（请先 csv_open）");
  // The same path twice: the same docId.
  EXPECT_EQ(ok("reader_csv_open", file_arg(path).dump())["docId"], id);
}

// ---- archive tree ----

TEST_F(ReaderViewsTest, ArchiveTreeListsEntriesWithFullPaths) {
  const auto zip = open(fixture("reader-views/parts.zip"));
  auto tree = json::parse(raw("reader_archive_tree", {{"docId", zip}}));
  // Entries are picked by path, so their order does not matter. The flag makes the test fail if
  // the image in the folder is not listed at all.
  bool found = false;
  for (const auto& e : tree) {
    if (e["path"] == "img/p q.png") {
      found = true;
      EXPECT_EQ(e["name"], "p q.png");
    }
    if (e["path"] == "a.txt") {
      EXPECT_EQ(e["name"], "a.txt");
    }
    if (e["path"] == "big.bin") {
      // The size is in bytes.
      EXPECT_EQ(e["size"], 200000);
    }
  }
  EXPECT_TRUE(found) << tree.dump();
  auto e = err("reader_archive_tree", json{{"docId", "d-never"}}.dump());
  EXPECT_EQ(e["message"], "文档未打开：d-never（请先 open_document）");
  const auto pdf = open(fixture("pdf/outline.pdf"));
  // The document is open but is no archive, so the message names its engine instead of asking to
  // open it first.
  e = err("reader_archive_tree", json{{"docId", pdf}}.dump());
  EXPECT_EQ(e["message"], "该文档不是归档文档（engine=Pdf）");
}

}  // namespace
}  // namespace kl
