// The compact JSON forms of the result records: key order, null for none, omitted keys.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/json_text.hpp"
#include "models/reader_records.hpp"
#include "models/text_records.hpp"

namespace kl {
namespace {

// Pins the JSON text of the result records down to the order of the keys. The helper hands a write
// function an empty string and a record and returns what was written, and the tests compare that
// with a literal. Records differ in how they show a missing value: some write null, while the text
// content record drops the key. The last test covers the entry writers, which add a single key to
// an object the caller owns, so the order of calls is the order of keys.
template <typename F, typename R>
std::string written(F write, const R& record) {
  std::string out;
  write(out, record);
  return out;
}

TEST(OutputRecords, ReaderRows) {
  EXPECT_EQ(
      written(write_bookmark, Bookmark{"bm-1", "/a.pdf", 3, "第三页", 1700000000000}),
      R"({"id":"bm-1","path":"/a.pdf","position":3,"label":"第三页","createdAt":1700000000000})");

  // The three {} are note, rects and anchor. Without a value they keep their keys and are written
  // as null.
  Annotation bare{"an-2", "/a.txt", "text", 0, "yellow", "q", {}, {}, {}, 5};
  EXPECT_EQ(written(write_annotation, bare),
            R"({"id":"an-2","path":"/a.txt","engine":"text","position":0,"color":"yellow",)"
            R"("quote":"q","note":null,"rects":null,"anchor":null,"createdAt":5})");

  // Starts from a copy, so the two expected texts differ in just the three fields set below.
  Annotation full = bare;
  full.note = "n";
  // JSON has no infinity, so that coordinate becomes null while its rectangle keeps four places.
  // Whole doubles keep a fraction: 2 is written as 2.0.
  full.rects = std::vector<Rect>{{1.0, std::numeric_limits<double>::infinity(), 0.5, 2}};
  full.anchor = TextAnchor{"a", "b", 1};
  EXPECT_EQ(written(write_annotation, full),
            R"({"id":"an-2","path":"/a.txt","engine":"text","position":0,"color":"yellow",)"
            R"("quote":"q","note":"n","rects":[[1.0,null,0.5,2.0]],)"
            R"("anchor":{"prefix":"a","suffix":"b","occurrence":1},"createdAt":5})");

  Excerpt ex{"ex-3", "quote", {}, {}, -1, "q", "b", "t", "c", {}, 9};
  EXPECT_EQ(written(write_excerpt, ex),
            R"({"id":"ex-3","kind":"quote","path":null,"engine":null,"position":-1,"quote":"q",)"
            R"("body":"b","title":"t","color":"c","anchor":null,"createdAt":9})");

  EXPECT_EQ(written(write_progress, Progress{"/p", 1, 2, 3, 4, 5}),
            R"({"path":"/p","position":1,"size":2,"mtime":3,"lastOpened":4,"percent":5})");
  // The size is 2^64 - 1, the largest 64-bit value. It would lose digits on the way through a
  // double and turn negative in a signed integer.
  EXPECT_EQ(
      written(write_file_ref, FileRef{"/d/x.cbz", "x.cbz", "cbz", 18446744073709551615u, -2}),
      R"({"path":"/d/x.cbz","name":"x.cbz","ext":"cbz","size":18446744073709551615,"mtime":-2})");
}

TEST(OutputRecords, TextDocumentAlwaysHasSixteenKeys) {
  // Five fields are set below; the rest of the expected text shows the defaults, such as utf8,
  // normal, lf and decodedLosslessly true.
  TextDocument doc;
  doc.id = "6f1c2b9e-0000-4000-8000-000000000000";
  doc.path = "/t/a.txt";
  doc.title = "a.txt";
  doc.content = "第一行\r\n\"二\"";
  doc.size = 12;
  EXPECT_EQ(written(write_text_document, doc),
            R"({"id":"6f1c2b9e-0000-4000-8000-000000000000","path":"/t/a.txt","title":"a.txt",)"
            R"("content":"第一行\r\n\"二\"","encoding":"utf8","encodingDetected":false,"size":12,)"
            R"("tier":"normal","isDirty":false,"mtime":null,"lineCount":0,"lineEnding":"lf",)"
            R"("eolProfile":null,"isBinary":false,"decodedLosslessly":true,"magic":null})");
  // The optional fields now get values, to show that the number of keys does not depend on them.
  doc.mtime = 77;
  doc.tier = SizeTier::Huge;
  doc.encoding = TextEncoding::Utf16Le;
  doc.line_ending = LineEnding::Crlf;
  doc.eol_profile = EolProfileSummary{LineEnding::Crlf, {1, 5, 0}, {{2, LineEnding::Lf}}, 1, true};
  doc.magic = MagicEntry{"zip", "ZIP archive", MagicCategory::Archive};
  // This parser type sorts its keys, so from here on values and the key count are checked; the
  // order was checked on the text above.
  auto j = nlohmann::json::parse(written(write_text_document, doc));
  EXPECT_EQ(j.size(), 16u);
  EXPECT_EQ(j["tier"], "huge");
  EXPECT_EQ(j["encoding"], "utf16le");
  EXPECT_EQ(j["mtime"], 77);
  EXPECT_EQ(j["lineEnding"], "crlf");
  EXPECT_EQ(dump_json(json_of(*doc.eol_profile)),
            R"({"dominant":"crlf","counts":{"lf":1,"crlf":5,"cr":0},)"
            R"("minority":[{"line":2,"kind":"lf"}],"minorityTotal":1,"mixed":true})");
  // The keys appear alphabetically because of the sorting parser, which says nothing about the
  // order in which they are written.
  EXPECT_EQ(j["magic"].dump(), R"({"category":"archive","id":"zip","label":"ZIP archive"})");
}

TEST(OutputRecords, TextContentLeavesOutWhatIsAbsent) {
  // The confidence is a float and must be written with the shortest digits for a float. Widened to
  // double first, it would read 0.9900000095367432. The two {} and the false flag leave no key
  // behind.
  TextContent c{"GB18030", 0.99f, "crlf", "正文", {}, {}, false};
  EXPECT_EQ(written(write_text_content, c),
            R"({"encoding":"GB18030","confidence":0.99,"lineEnding":"crlf","text":"正文"})");
  // NaN has no JSON form either. The key stays, with null, since confidence is not one of the keys
  // that may be dropped.
  c.confidence = std::nanf("");
  c.raw_text = "<p>正文</p>";
  c.sanitize = SanitizeStats{1, 2, 3};
  c.truncated = true;
  EXPECT_EQ(written(write_text_content, c),
            R"({"encoding":"GB18030","confidence":null,"lineEnding":"crlf","text":"正文",)"
            R"("rawText":"<p>正文</p>","sanitize":{"scriptsRemoved":1,"linksRemoved":2,)"
            R"("imagesReplaced":3},"truncated":true})");
}

TEST(OutputRecords, LargeFileRecords) {
  // 5000000000 does not fit in 32 bits. The last initialiser is mtime, which is written third:
  // struct order and key order differ here.
  EXPECT_EQ(written(write_probe_meta, ProbeMeta{"/big.log", 5000000000u, TextEncoding::Gbk, true,
                                                std::nullopt, false, 0.3f, std::nullopt}),
            R"({"path":"/big.log","size":5000000000,"mtime":null,"encoding":"gbk","encodingDetected":true,)"
            R"("totalLines":null,"indexed":false,"indexProgress":0.3})");
  EXPECT_EQ(
      written(write_probe_meta, ProbeMeta{"/x", 0, TextEncoding::Utf8, false, 10, true, 1.0f, std::nullopt}),
      R"({"path":"/x","size":0,"mtime":null,"encoding":"utf8","encodingDetected":false,)"
      R"("totalLines":10,"indexed":true,"indexProgress":1.0})");
  EXPECT_EQ(
      written(write_line_window, LineWindow{4, {"a", "", "\x01"}, 7, true, std::nullopt, true}),
      R"({"startLine":4,"lines":["a","","\u0001"],"nextLine":7,"atEof":true,)"
      R"("totalLines":null,"lossy":true})");
  // lossy and truncated are written even when false, unlike truncated in the text content record.
  EXPECT_EQ(
      written(write_edit_window, EditWindow{0, 3, std::nullopt, false, 0, 10, 99, LineEnding::Lf,
                                            TextEncoding::Ansi, false, false}),
      R"({"startLine":0,"lineCount":3,"totalLines":null,"atEof":false,"startByte":0,)"
      R"("endByte":10,"fileSize":99,"eol":"lf","encoding":"ansi","lossy":false,)"
      R"("truncated":false})");
}

TEST(OutputRecords, PluginInfo) {
  // An empty extension list is written as [] and not as null, while a missing error is null.
  EXPECT_EQ(written(write_plugin_info,
                    PluginInfo{"toml", true, "1.0", "TOML", {}, "toml.json", 120, std::nullopt}),
            R"({"id":"toml","enabled":true,"version":"1.0","description":"TOML","extensions":[],)"
            R"("manifest":"toml.json","sizeBytes":120,"error":null})");
  EXPECT_EQ(written(write_plugin_info,
                    PluginInfo{"x", false, "", "", {"a", "b"}, "x.json", 0, "清单无效"}),
            R"({"id":"x","enabled":false,"version":"","description":"","extensions":["a","b"],)"
            R"("manifest":"x.json","sizeBytes":0,"error":"清单无效"})");
}

TEST(OutputRecords, SharedEntries) {
  // The ordered type keeps insertion order; a plain json object would sort the keys and the
  // comparison below would fail.
  nlohmann::ordered_json obj = nlohmann::ordered_json::object();
  write_tier_entry(obj, SizeTier::Large);
  write_eol_profile_entry(obj, std::nullopt);
  // The key name comes from the caller, so the same writer can serve records that name the field
  // differently.
  write_line_ending_entry(obj, "dominant", LineEnding::Cr);
  EXPECT_EQ(dump_json(obj), R"({"tier":"large","eolProfile":null,"dominant":"cr"})");
}

}  // namespace
}  // namespace kl
