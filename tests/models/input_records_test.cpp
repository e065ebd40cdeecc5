// Reading the shared argument records: both JSON forms, defaults, and the refusal texts.
#include <functional>

#include <gtest/gtest.h>

#include "base/json_text.hpp"
#include "base/strict_json.hpp"
#include "models/csv_query.hpp"
#include "models/reader_records.hpp"
#include "models/text_records.hpp"

namespace kl {
namespace {

using nlohmann::json;

// Checks how JSON turns into the argument records and back again. A table pairs a record name and
// a JSON text with the refusal it must give; read_error looks the name up among the readers,
// parses the text and returns the error, and the first test compares the two. Because that table
// sees only success or refusal, a second test looks inside records that were read, at the values
// that left-out keys take. The last test writes filled records, parses the text and reads it back,
// so writer and reader have to agree on key names and value forms.
struct Case {
  // Must equal a key of the map in read_error, which is the C++ type name letter for letter.
  const char* record;
  // Has to be well-formed JSON. A syntax error would throw in the parser before a reader sees the
  // value.
  const char* json;
  const char* error;  // empty: read successfully
};

// Reads `text` as the named record and returns the error text, or "" when it was read.
std::string read_error(std::string_view record, const char* text) {
  // Built on the first call and kept. The macro makes each key from the type name itself, so a key
  // cannot drift from the type its reader produces. The keys are views of string literals, which
  // live as long as the program. A new record needs one more KL_READER line here before the table
  // can name it.
  static const std::map<std::string_view, std::function<std::string(const json&)>> readers = {
#define KL_READER(T)                                                                       \
  {                                                                                        \
#T, [](const json& v) { auto r = sj::get_as<T>(v); return r ? std::string() : r.error(); } \
  }
      KL_READER(FileRef),
      KL_READER(Progress),
      KL_READER(TextAnchor),
      KL_READER(AnnotationInput),
      KL_READER(ExcerptInput),
      KL_READER(Query),
      KL_READER(Filter),
      KL_READER(Sort),
      KL_READER(LineEnding),
      KL_READER(TextEncoding),
      KL_READER(EolCounts),
      KL_READER(MinorityLineInfo),
      KL_READER(EolProfileSummary),
      KL_READER(EditWindow),
#undef KL_READER
  };
  // at() throws for a name that is not in the map, so a misspelt record fails the test instead of
  // passing as read.
  return readers.at(record)(json::parse(text));
}

// Both forms are covered: an object, where unknown keys are ignored, and an array in field order.
// The length in a too-short array's refusal is the position of the first field that cannot be
// filled, not the number of values given. For Query, [null] fills search, filters falls back to
// its default, and sort at position 2 has nothing: length 2. AnnotationInput refuses seven values
// although an object may leave out anchor. Fields are read in order and the first failure wins, so
// [1] for ExcerptInput complains of the type, not the length. Integers refuse 1.0 as well as 1.5.
const Case kCases[] = {
    // FileRef
    {"FileRef", R"({"path":"/a/b.pdf","name":"b.pdf","ext":"pdf","size":10,"mtime":5})", ""},
    {"FileRef", R"({"path":"/a","name":"a","ext":"","size":0,"mtime":-5,"extra":{"x":[1]}})", ""},
    {"FileRef", R"({"path":"/a","name":"a","ext":"","size":0})", "missing field `mtime`"},
    {"FileRef", R"({"path":"/a","name":"a","ext":"","size":-1,"mtime":0})",
     "invalid value: integer `-1`, expected u64"},
    {"FileRef", R"({"path":"/a","name":"a","ext":"","size":1.5,"mtime":0})",
     "invalid type: floating point `1.5`, expected u64"},
    {"FileRef", R"({"path":"/a","name":"a","ext":"","size":1,"mtime":1.0})",
     "invalid type: floating point `1.0`, expected i64"},
    {"FileRef", R"({"path":7,"name":"a","ext":"","size":1,"mtime":1})",
     "invalid type: integer `7`, expected a string"},
    {"FileRef", R"(["/a","a","",3,4])", ""},
    {"FileRef", R"(["/a","a","",3])", "invalid length 4, expected struct FileRef with 5 elements"},
    {"FileRef", R"(["/a","a","",3,4,5])", "invalid length 6, expected fewer elements in array"},
    {"FileRef", R"("/a")", "invalid type: string \"/a\", expected struct FileRef"},
    {"FileRef", R"(null)", "invalid type: null, expected struct FileRef"},
    // Progress
    {"Progress", R"({"path":"p","position":-1,"size":1,"mtime":2,"lastOpened":3,"percent":50})",
     ""},
    {"Progress", R"({"path":"p","position":1,"size":1,"mtime":2,"percent":50})",
     "missing field `lastOpened`"},
    {"Progress", R"(5)", "invalid type: integer `5`, expected struct Progress"},
    // TextAnchor
    {"TextAnchor", R"({"prefix":"a","suffix":"b","occurrence":4294967295})", ""},
    {"TextAnchor", R"({"prefix":"a","suffix":"b","occurrence":4294967296})",
     "invalid value: integer `4294967296`, expected u32"},
    {"TextAnchor", R"(true)", "invalid type: boolean `true`, expected struct TextAnchor"},
    // AnnotationInput
    {"AnnotationInput", R"({"path":"p","engine":"pdf","position":3,"color":"yellow","quote":"q"})",
     ""},
    {"AnnotationInput",
     R"({"path":"p","engine":"pdf","position":3,"color":"y","quote":"q","note":null,"rects":null,"anchor":null})",
     ""},
    {"AnnotationInput",
     R"({"path":"p","engine":"pdf","position":3,"color":"y","quote":"q","rects":[[1,2,3,4],[0.5,1,2,3]]})",
     ""},
    {"AnnotationInput",
     R"({"path":"p","engine":"pdf","position":3,"color":"y","quote":"q","rects":[[1,2,3]]})",
     "invalid length 3, expected an array of length 4"},
    {"AnnotationInput",
     R"({"path":"p","engine":"pdf","position":3,"color":"y","quote":"q","rects":[[1,2,3,4,5]]})",
     "invalid length 5, expected fewer elements in array"},
    {"AnnotationInput",
     R"({"path":"p","engine":"pdf","position":3,"color":"y","quote":"q","anchor":{"prefix":"a","suffix":"b"}})",
     "missing field `occurrence`"},
    {"AnnotationInput", R"([])",
     "invalid length 0, expected struct AnnotationInput with 8 elements"},
    {"AnnotationInput", R"(["p","pdf",3,"y","q",null,null])",
     "invalid length 7, expected struct AnnotationInput with 8 elements"},
    {"AnnotationInput", R"(["p","pdf",3,"y","q",null,null,null])", ""},
    {"AnnotationInput", R"({})", "missing field `path`"},
    // ExcerptInput
    {"ExcerptInput", R"({"kind":"k","position":0,"quote":"q","body":"b","title":"t","color":"c"})",
     ""},
    {"ExcerptInput", R"({"kind":"k","position":0,"quote":"q","body":"b","color":"c"})",
     "missing field `title`"},
    {"ExcerptInput", R"([1])", "invalid type: integer `1`, expected a string"},
    {"ExcerptInput", R"("x")", "invalid type: string \"x\", expected struct ExcerptInput"},
    // Query, Filter, Sort
    {"Query", R"({})", ""},
    {"Query", R"({"filters":null})", "invalid type: null, expected a sequence"},
    {"Query", R"({"search":null,"sort":null,"statsColumn":null})", ""},
    {"Query", R"({"filters":[{"column":1,"value":"x"},{"column":2}]})", "missing field `value`"},
    {"Query", R"({"statsColumn":-1})", "invalid value: integer `-1`, expected u64"},
    {"Query", R"([])", "invalid length 0, expected struct Query with 4 elements"},
    {"Query", R"([null])", "invalid length 2, expected struct Query with 4 elements"},
    {"Query", R"([null,[],null,null])", ""},
    {"Query", R"([])", "invalid length 0, expected struct Query with 4 elements"},
    {"Query", R"(1)", "invalid type: integer `1`, expected struct Query"},
    {"Filter", R"({"column":0,"value":"v"})", ""},
    {"Filter", R"([0])", "invalid length 2, expected struct Filter with 3 elements"},
    {"Filter", R"("f")", "invalid type: string \"f\", expected struct Filter"},
    {"Sort", R"({"column":3})", "missing field `descending`"},
    {"Sort", R"({"column":3,"descending":true})", ""},
    {"Sort", R"([3,false])", ""},
    {"Sort", R"([3])", "invalid length 1, expected struct Sort with 3 elements"},
    {"Sort", R"([3,false,true,1])", "invalid length 4, expected fewer elements in array"},
    {"Sort", R"({"column":3,"descending":1})", "invalid type: integer `1`, expected a boolean"},
    {"Sort", R"(null)", "invalid type: null, expected struct Sort"},
    // LineEnding, TextEncoding
    {"LineEnding", R"("crlf")", ""},
    {"LineEnding", R"({"cr":null})", ""},
    {"LineEnding", R"("CRLF")", "unknown variant `CRLF`, expected one of `lf`, `crlf`, `cr`"},
    {"LineEnding", R"(0)", "invalid type: integer `0`, expected string or map"},
    {"TextEncoding", R"("utf8bom")", ""},
    {"TextEncoding", R"("UTF8")",
     "unknown variant `UTF8`, expected one of `utf8`, `utf8bom`, `utf16le`, `utf16be`, `gbk`, "
     "`ansi`, `shiftjis`, `euckr`, `big5`, `windows1252`"},
    // EolCounts, MinorityLineInfo, EolProfileSummary
    {"EolCounts", R"({"lf":1,"crlf":2,"cr":3})", ""},
    {"EolCounts", R"({"lf":1,"crlf":2})", "missing field `cr`"},
    {"EolCounts", R"("x")", "invalid type: string \"x\", expected struct EolCounts"},
    {"MinorityLineInfo", R"({"line":4,"kind":"cr"})", ""},
    {"MinorityLineInfo", R"({"line":4,"kind":"CR"})",
     "unknown variant `CR`, expected one of `lf`, `crlf`, `cr`"},
    {"MinorityLineInfo", R"(1)", "invalid type: integer `1`, expected struct MinorityLineInfo"},
    {"EolProfileSummary",
     R"({"dominant":"lf","counts":{"lf":9,"crlf":1,"cr":0},"minority":[{"line":3,"kind":"crlf"}],"minorityTotal":1,"mixed":true})",
     ""},
    {"EolProfileSummary",
     R"({"dominant":"lf","counts":{"lf":9,"crlf":1,"cr":0},"minorityTotal":1,"mixed":true})",
     "missing field `minority`"},
    {"EolProfileSummary",
     R"({"dominant":"lf","counts":[1,2],"minority":[],"minorityTotal":1,"mixed":true})",
     "invalid length 2, expected struct EolCounts with 3 elements"},
    {"EolProfileSummary", R"([])",
     "invalid length 0, expected struct EolProfileSummary with 5 elements"},
    {"EolProfileSummary", R"(false)",
     "invalid type: boolean `false`, expected struct EolProfileSummary"},
    // EditWindow
    {"EditWindow",
     R"({"startLine":0,"lineCount":10,"atEof":false,"startByte":0,"endByte":100,"fileSize":1000,"eol":"lf","encoding":"utf8"})",
     ""},
    {"EditWindow",
     R"({"startLine":0,"lineCount":10,"atEof":false,"startByte":0,"endByte":100,"fileSize":1000,"eol":"lf"})",
     "missing field `encoding`"},
    {"EditWindow",
     R"({"startLine":0,"lineCount":10,"atEof":false,"startByte":0,"endByte":100,"fileSize":1000,"eol":"lf","encoding":"UTF8"})",
     "unknown variant `UTF8`, expected one of `utf8`, `utf8bom`, `utf16le`, `utf16be`, `gbk`, "
     "`ansi`, `shiftjis`, `euckr`, `big5`, `windows1252`"},
    {"EditWindow", R"([0,10,null,false,0,100,1000,"lf","gbk"])", ""},
    {"EditWindow", R"([0,10,null,false,0,100,1000,"lf"])",
     "invalid length 8, expected struct EditWindow with 11 elements"},
    {"EditWindow", R"({})", "missing field `startLine`"},
    {"EditWindow", R"("w")", "invalid type: string \"w\", expected struct EditWindow"},
};

// One test walks the whole table. The texts are compared in full, so a change of wording,
// backquote or type name such as u64 in a reader shows up here.
TEST(InputRecords, ReadOrRefuseWithTheReadersTexts) {
  for (const auto& c : kCases) {
    // A non-fatal check, so a wrong row does not hide the ones after it. The record and its JSON
    // are printed because the rows carry no other label.
    EXPECT_EQ(read_error(c.record, c.json), c.error) << c.record << " " << c.json;
  }
}

// Looks at the values themselves, which the table above cannot do.
TEST(InputRecords, ValuesAndDefaults) {
  // The array form has no names, so position alone decides: 10 must land in size and -5 in mtime.
  // The negative time also shows that mtime is signed while size is not.
  auto ref = sj::get_as<FileRef>(json::parse(R"(["/a/b.pdf","b.pdf","pdf",10,-5])"));
  // Fatal on purpose: the next line dereferences the result, which is allowed only when it holds a
  // value. The other reads in this test follow the same pattern.
  ASSERT_TRUE(ref);
  EXPECT_EQ(*ref, (FileRef{"/a/b.pdf", "b.pdf", "pdf", 10, -5}));

  // note is given as null while rects and anchor are left out. Both ways must end in an empty
  // optional.
  auto ann = sj::get_as<AnnotationInput>(json::parse(
      R"({"path":"p","engine":"pdf","position":3,"color":"y","quote":"q","note":null})"));
  ASSERT_TRUE(ann);
  EXPECT_FALSE(ann->note);
  EXPECT_FALSE(ann->rects);
  EXPECT_FALSE(ann->anchor);

  // Neither path nor engine is in the text, and their absence is no error, unlike that of title in
  // the table.
  auto ex = sj::get_as<ExcerptInput>(
      json::parse(R"({"kind":"k","position":0,"quote":"q","body":"b","title":"t","color":"c"})"));
  ASSERT_TRUE(ex);
  EXPECT_FALSE(ex->path);
  EXPECT_FALSE(ex->engine);

  // An empty object has to equal a default-constructed Query, so the member initialisers of the
  // struct are also the defaults of the JSON form. Changing one changes the other's meaning.
  auto q = sj::get_as<Query>(json::parse("{}"));
  ASSERT_TRUE(q);
  EXPECT_EQ(*q, Query{});

  // op is a plain string, not an optional: left out, it becomes the empty string instead of
  // causing a refusal.
  auto f = sj::get_as<Filter>(json::parse(R"({"column":2,"value":"x"})"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->op, "");

  // The array stops after two of three values. The last field has a default, so it becomes false,
  // whereas stopping after one value is refused because descending has none.
  auto s = sj::get_as<Sort>(json::parse("[3,true]"));
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (Sort{3, true, false}));

  // Eight of the eleven fields are given. eol uses the map form of an enum, a single key with
  // null, which must mean the same as the plain string "crlf".
  auto w = sj::get_as<EditWindow>(json::parse(
      R"({"startLine":5,"lineCount":10,"atEof":true,"startByte":7,"endByte":100,"fileSize":1000,"eol":{"crlf":null},"encoding":"utf16be"})"));
  ASSERT_TRUE(w);
  // The three fields left out: both flags fall back to false and the line total stays empty, which
  // means not known rather than zero.
  EXPECT_FALSE(w->lossy);
  EXPECT_FALSE(w->truncated);
  EXPECT_FALSE(w->total_lines);
  EXPECT_EQ(w->eol, LineEnding::Crlf);
  EXPECT_EQ(w->encoding, TextEncoding::Utf16Be);
}

// What is written is read back as the same record.
TEST(InputRecords, RoundTrips) {
  // Every optional is filled here. The quote holds a quotation mark, a tab and Chinese text, so
  // escaping and UTF-8 have to survive the trip, and the position is negative.
  AnnotationInput ann{"p",
                      "pdf",
                      -3,
                      "red",
                      "引文\"\t",
                      "note",
                      std::vector<Rect>{{0.5, 1.0, 2.25, 3.0}},
                      TextAnchor{"前", "后", 2}};
  EXPECT_EQ(*sj::get_as<AnnotationInput>(json::parse(dump_json(json_of(ann)))), ann);
  // The opposite case: path and anchor are empty, and must come back empty and not as empty
  // strings or records.
  ExcerptInput ex{"quote", std::nullopt, "epub", 9, "q", "b", "t", "c", std::nullopt};
  EXPECT_EQ(*sj::get_as<ExcerptInput>(json::parse(dump_json(json_of(ex)))), ex);
  // The numbers differ from one another, so two swapped keys would break the equality.
  Progress p{"/x", -1, 2, 3, 4, 100};
  EXPECT_EQ(*sj::get_as<Progress>(json::parse(dump_json(json_of(p)))), p);
  // The second filter has an empty op, which must stay equal to the default. The last Sort field
  // is true, the opposite of its default, so a key lost in writing would be noticed.
  Query q{"s", {Filter{1, "gt", "5"}, Filter{0, "", "a"}}, Sort{2, true, true}, 4};
  EXPECT_EQ(*sj::get_as<Query>(json::parse(dump_json(json_of(q)))), q);
  EditWindow w{1, 2, 30, true, 4, 5, 6, LineEnding::Cr, TextEncoding::Gbk, true, false};
  EXPECT_EQ(*sj::get_as<EditWindow>(json::parse(dump_json(json_of(w)))), w);
  // Nested records go through the same trip: the three counts are distinct, and the minority list
  // carries an enum inside a record inside an array.
  EolProfileSummary e{LineEnding::Crlf, {1, 2, 3}, {{7, LineEnding::Lf}}, 1, true};
  EXPECT_EQ(*sj::get_as<EolProfileSummary>(json::parse(dump_json(json_of(e)))), e);
}

}  // namespace
}  // namespace kl
