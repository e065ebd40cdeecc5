// Bookmarks, annotations and excerpts through the dispatcher, with the rows as stored.
#include <gtest/gtest.h>

#include "reader_records/records_fixture.hpp"

namespace kl {
namespace {

using nlohmann::json;
using testing::RecordsFixture;

class MarksTest : public RecordsFixture {
 protected:
  // Builds a complete annotation and lays the given fields over it. The merge is shallow: a passed
  // rects or anchor replaces the whole value. Answers the annotation as the command returned it.
  json add_annotation(json fields) {
    json a = {{"path", "/b/a.pdf"},
              {"engine", "pdf"},
              {"position", 7},
              {"color", "blue"},
              {"quote", "q"}};
    a.update(fields);
    return ok("reader_add_annotation", json{{"annotation", a}}.dump());
  }
};

TEST_F(MarksTest, BookmarksAreListedNewestFirstAndRemovedById) {
  // Positions are signed and not range-checked: -3 is accepted and comes back unchanged.
  auto first = ok("reader_add_bookmark", R"({"path":"/b/a.pdf","position":-3,"label":""})");
  auto second = ok("reader_add_bookmark", R"({"path":"/b/a.pdf","position":0,"label":"二"})");
  EXPECT_TRUE(first["id"].get<std::string>().starts_with("bm-"));
  EXPECT_NE(first["id"], second["id"]);
  // Moves the second bookmark later in time, so the order below rests on created_at and not on how
  // quickly the two calls followed each other.
  sql("UPDATE bookmark SET created_at = created_at + 10 WHERE id = '" +
      second["id"].get<std::string>() + "'");
  auto list = ok("reader_list_bookmarks", R"({"path":"/b/a.pdf"})");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["label"], "二");
  EXPECT_EQ(list[1].dump(), first.dump());  // keys and values as answered when added
  EXPECT_EQ(ok("reader_remove_bookmark", json{{"id", first["id"]}}.dump()), nullptr);
  // Removing an unknown id answers null, just like a real removal, so a caller cannot tell the two
  // apart.
  EXPECT_EQ(ok("reader_remove_bookmark", R"({"id":"bm-none"})"), nullptr);
  EXPECT_EQ(ok("reader_list_bookmarks", R"({"path":"/b/a.pdf"})").size(), 1u);
  EXPECT_EQ(
      err("reader_add_bookmark", R"({"path":"a.zip::x.pdf","position":1,"label":"x"})")["message"],
      "压缩包内的文件不记进度 / 书签 / 标注 / 摘录");
  // Archive members are refused when written, but a read simply answers an empty list.
  EXPECT_EQ(ok("reader_list_bookmarks", R"({"path":"a.zip::x.pdf"})"), json::array());
  // A fractional position fails while the arguments are parsed. That failure is a bare JSON
  // string, hence the leading quote, not an object with kind and message.
  EXPECT_TRUE(call("reader_add_bookmark", R"({"path":"/b","position":12.5,"label":"x"})")
                  .json.starts_with("\"invalid args `position` for command `reader_add_bookmark`"));
}

TEST_F(MarksTest, AColourOutsideTheFiveIsStoredAsYellowWithTheExactPayload) {
  auto a = add_annotation({{"color", "Pink"}});
  EXPECT_EQ(a["color"], "yellow");
  EXPECT_EQ(a["note"], nullptr);
  EXPECT_EQ(a["rects"], nullptr);
  EXPECT_EQ(a["anchor"], nullptr);
  // An absent note is stored as an explicit null, while absent rects and anchor leave no key at
  // all. The answer to the caller still shows all three as null.
  EXPECT_EQ(text("SELECT payload FROM annotation"),
            R"({"color":"yellow","quote":"q","note":null})");
  add_annotation({{"color", "purple"},
                  {"note", "n"},
                  {"rects", json::parse("[[0.1,2,3.5,-4e-7]]")},
                  {"anchor", {{"prefix", "p"}, {"suffix", "s"}, {"occurrence", 2}}}});
  // Rect numbers are stored as floating point, so 2 becomes 2.0 and -4e-7 is written as -4e-07.
  // This text is what the table holds, so a change in number formatting or key order shows up
  // here.
  EXPECT_EQ(
      text("SELECT payload FROM annotation WHERE payload LIKE '%purple%'"),
      R"({"color":"purple","quote":"q","note":"n","rects":[[0.1,2.0,3.5,-4e-07]],"anchor":{"prefix":"p","suffix":"s","occurrence":2}})");
  for (const char* c : {"red", "", "Yellow"})
    EXPECT_EQ(add_annotation({{"color", c}})["color"], "yellow");
  // An empty rect list is kept as a list and is not turned into null.
  EXPECT_EQ(add_annotation({{"rects", json::array()}})["rects"], json::array());
}

TEST_F(MarksTest, NonFiniteNumbersAreRefusedBeforeAnythingIsStored) {
  // The first two overflow a double, the third is a string and not a number, and the last two have
  // three and five values where a rect needs exactly four.
  const std::vector<std::string> bad = {R"([[1e400,0,0,0]])", R"([[0,-1e999,0,0]])",
                                        R"([["NaN",0,0,0]])", R"([[0,0,0]])", R"([[0,0,0,0,0]])"};
  for (const auto& rects : bad) {
    // The arguments are joined as text because a json value could not carry 1e400: the library
    // writes a non-finite number as null.
    std::string args =
        R"({"annotation":{"path":"/b","engine":"pdf","position":1,"color":"blue","quote":"q","rects":)" +
        rects + "}}";
    Reply r = call("reader_add_annotation", args);
    EXPECT_FALSE(r.ok) << rects;
    EXPECT_TRUE(r.json.starts_with("\"invalid args `annotation`")) << r.json;
  }
  // In turn: a number too large for a double, a bare word that is not valid JSON, a string, and a
  // fraction where an integer is required.
  for (const char* pos : {"1e400", "NaN", "\"NaN\"", "9.5"}) {
    Reply r = call("reader_add_bookmark",
                   std::string(R"({"path":"/b","label":"x","position":)") + pos + "}");
    EXPECT_FALSE(r.ok) << pos;
  }
  // Counts cannot be negative, so a sum of 0 proves both tables are empty.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM annotation") + scalar("SELECT COUNT(*) FROM bookmark"), 0);
}

TEST_F(MarksTest, UpdateRewritesNoteAndColourOnly) {
  auto a = add_annotation({{"note", "old"},
                           {"rects", json::parse("[[1,2,3,4]]")},
                           {"anchor", {{"prefix", "p"}, {"suffix", "s"}, {"occurrence", 0}}}});
  const std::string id = a["id"];
  // Leaving out the note clears it: the update writes both note and colour each time, so "old"
  // becomes null below. A caller that wants to keep the note must send it again.
  EXPECT_EQ(ok("reader_update_annotation", json{{"id", id}, {"color", "green"}}.dump()), true);
  auto listed = ok("reader_list_annotations", R"({"path":"/b/a.pdf"})");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["note"], nullptr);
  EXPECT_EQ(listed[0]["color"], "green");
  EXPECT_EQ(listed[0]["rects"], a["rects"]);
  EXPECT_EQ(listed[0]["anchor"], a["anchor"]);
  EXPECT_EQ(listed[0]["createdAt"], a["createdAt"]);
  // An empty note is stored as "" and stays distinct from null. "Blue" is not the known name
  // "blue", because case counts, so it falls back to yellow as it does when adding.
  EXPECT_EQ(
      ok("reader_update_annotation", json{{"id", id}, {"note", ""}, {"color", "Blue"}}.dump()),
      true);
  EXPECT_EQ(
      text("SELECT payload FROM annotation"),
      R"({"color":"yellow","quote":"q","note":"","rects":[[1.0,2.0,3.0,4.0]],"anchor":{"prefix":"p","suffix":"s","occurrence":0}})");
  // An unknown id answers false, not an error.
  EXPECT_EQ(ok("reader_update_annotation", R"({"id":"an-none","color":"blue"})"), false);
}

TEST_F(MarksTest, EqualTimesListTheLaterInsertFirstAndBadPayloadsAreHidden) {
  // Rows are inserted directly to get what the commands would not produce: two equal times and
  // payloads that cannot be read. With both at 500, an-2 comes first because it was inserted
  // later.
  sql("INSERT INTO annotation "
      "VALUES('an-1','/b/a.pdf','pdf',1,'{\"color\":\"blue\",\"quote\":\"one\"}',500)");
  sql("INSERT INTO annotation "
      "VALUES('an-2','/b/a.pdf','pdf',2,'{\"color\":\"blue\",\"quote\":\"two\",\"x\":1}',500)");
  sql("INSERT INTO annotation VALUES('an-3','/b/a.pdf','pdf',3,'not json',900)");
  // Valid JSON, but without a colour, so it is hidden as well. It sits under another path, so only
  // the listing of all annotations checks it.
  sql("INSERT INTO annotation VALUES('an-4','/b/c.pdf','pdf',3,'{\"quote\":\"no colour\"}',900)");
  auto list = ok("reader_list_annotations", R"({"path":"/b/a.pdf"})");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "an-2");
  EXPECT_EQ(list[1]["id"], "an-1");
  EXPECT_EQ(ok("reader_list_all_annotations").size(), 2u);
  // A row whose payload cannot be read is not updated: the answer is false and the stored text
  // stays as it was, so nothing is overwritten.
  EXPECT_EQ(ok("reader_update_annotation", R"({"id":"an-3","color":"blue"})"), false);
  EXPECT_EQ(text("SELECT payload FROM annotation WHERE id = 'an-3'"), "not json");
  // Unknown keys are gone after an update.
  EXPECT_EQ(ok("reader_update_annotation", R"({"id":"an-2","color":"blue"})"), true);
  // The payload is written anew from the known fields, which drops x and adds the null note that
  // the inserted row lacked.
  EXPECT_EQ(text("SELECT payload FROM annotation WHERE id = 'an-2'"),
            R"({"color":"blue","quote":"two","note":null})");
  // Removal goes by id alone, so even a row hidden from the lists can be deleted.
  EXPECT_EQ(ok("reader_remove_annotation", R"({"id":"an-3"})"), nullptr);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM annotation WHERE id = 'an-3'"), 0);
  EXPECT_EQ(ok("reader_list_annotations", R"({"path":"x.zip::a.pdf"})"), json::array());
}

TEST_F(MarksTest, ExcerptsKeepTheirAnchorInThePayload) {
  // A note excerpt needs neither path nor engine; both are stored as SQL NULL. "Green" becomes
  // yellow by the same colour rule as for annotations.
  auto note = ok(
      "reader_add_excerpt",
      R"({"excerpt":{"kind":"note","position":0,"quote":"","body":"b","title":"t","color":"Green"}})");
  EXPECT_EQ(note["color"], "yellow");
  EXPECT_EQ(note["path"], nullptr);
  EXPECT_TRUE(note["id"].get<std::string>().starts_with("ex-"));
  auto quote = ok(
      "reader_add_excerpt",
      R"({"excerpt":{"kind":"quote","path":"/b/a.pdf","engine":"pdf","position":4,"quote":"q","body":"","title":"","color":"green","anchor":{"prefix":"a","suffix":"b","occurrence":1}}})");
  // Only the anchor lives in the payload; kind, body, title and colour are columns. Without an
  // anchor the payload is an empty object.
  EXPECT_EQ(text("SELECT payload FROM excerpt WHERE kind = 'quote'"),
            R"({"anchor":{"prefix":"a","suffix":"b","occurrence":1}})");
  EXPECT_EQ(text("SELECT payload FROM excerpt WHERE kind = 'note'"), "{}");
  EXPECT_EQ(scalar("SELECT path IS NULL AND engine IS NULL FROM excerpt WHERE kind = 'note'"), 1);
  auto all = ok("reader_list_excerpts");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].dump(), quote.dump());
  EXPECT_EQ(ok("reader_list_excerpts", R"({"path":"/b/a.pdf"})").size(), 1u);
  // A null path means no filter, the same as leaving the argument out; it does not select the
  // excerpts without a path.
  EXPECT_EQ(ok("reader_list_excerpts", R"({"path":null})").size(), 2u);
  EXPECT_EQ(ok("reader_list_excerpts", R"({"path":"a.zip::b.pdf"})"), json::array());
  // A payload that is not JSON keeps the row, without an anchor.
  sql("UPDATE excerpt SET payload = '{broken' WHERE kind = 'quote'");
  // Annotations with a broken payload are hidden because their quote and colour are inside it. An
  // excerpt loses only its anchor, so its row stays listed.
  auto listed = ok("reader_list_excerpts", R"({"path":"/b/a.pdf"})");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["anchor"], nullptr);
  EXPECT_EQ(
      ok("reader_update_excerpt", json{{"id", quote["id"]}, {"body", "B"}, {"title", "T"}}.dump()),
      true);
  EXPECT_EQ(ok("reader_update_excerpt", R"({"id":"ex-none","body":"B","title":"T"})"), false);
  // Body and title were replaced, and the colour green was left alone.
  EXPECT_EQ(text("SELECT body || title || color FROM excerpt WHERE kind = 'quote'"), "BTgreen");
  EXPECT_EQ(ok("reader_remove_excerpt", json{{"id", note["id"]}}.dump()), nullptr);
  EXPECT_EQ(ok("reader_list_excerpts").size(), 1u);
  // This archive is not on disk, yet the path is still refused as a member. The colon after the
  // drive letter does not disturb the split at the double colon.
  EXPECT_EQ(
      err("reader_add_excerpt",
          R"({"excerpt":{"kind":"q","path":"D:/books/a.zip::c1.txt","position":0,"quote":"","body":"","title":"","color":"x"}})")
          ["message"],
      "压缩包内的文件不记进度 / 书签 / 标注 / 摘录");
  EXPECT_TRUE(call("reader_add_excerpt",
                   R"({"excerpt":{"position":0,"quote":"","body":"","title":"","color":"x"}})")
                  .json.find("missing field `kind`") != std::string::npos);
}

TEST_F(MarksTest, ListsCutToALimitKeepTheNewestInOrder) {
  // Odd numbers go to a.pdf and even ones to b.pdf, so a.pdf holds e1 and e3 while b.pdf holds e0,
  // e2 and e4. Rows added in the same instant are still expected in reverse order of insertion.
  for (int i = 0; i < 5; ++i) {
    add_annotation({{"quote", "a" + std::to_string(i)}});
    ok("reader_add_excerpt",
       json{{"excerpt",
             {{"kind", "quote"}, {"path", i % 2 ? "/b/a.pdf" : "/b/b.pdf"}, {"position", i},
              {"quote", "e" + std::to_string(i)}, {"body", ""}, {"title", ""}, {"color", "yellow"}}}}
           .dump());
  }
  const auto quotes = [](const json& list) {
    std::string q;
    for (const auto& r : list) q += r["quote"].get<std::string>() + ' ';
    return q;
  };
  struct Case {
    const char* command;
    const char* args;
    const char* want;
  };
  // A limit of 0 means no limit, and 9 is more than the five rows, so both list everything. With a
  // path the filter comes before the cut: limit 1 for a.pdf gives e3, although e4 is newer
  // overall.
  for (const Case& c : {
           Case{"reader_list_all_annotations", "{}", "a4 a3 a2 a1 a0 "},
           Case{"reader_list_all_annotations", R"({"limit":2})", "a4 a3 "},
           Case{"reader_list_all_annotations", R"({"limit":0})", "a4 a3 a2 a1 a0 "},
           Case{"reader_list_all_annotations", R"({"limit":9})", "a4 a3 a2 a1 a0 "},
           Case{"reader_list_excerpts", R"({"path":null,"limit":3})", "e4 e3 e2 "},
           Case{"reader_list_excerpts", R"({"path":"/b/a.pdf","limit":1})", "e3 "},
           Case{"reader_list_excerpts", R"({"limit":1})", "e4 "},
       })
    EXPECT_EQ(quotes(ok(c.command, c.args)), c.want) << c.command << ' ' << c.args;
  // A negative number, a fraction and a numeric string are all refused as arguments; none is
  // rounded or converted.
  for (const char* bad : {R"({"limit":-1})", R"({"limit":1.5})", R"({"limit":"2"})"})
    EXPECT_NE(call("reader_list_excerpts", bad).json.find("invalid args `limit`"), std::string::npos) << bad;
}

TEST_F(MarksTest, RecordTextNeverBecomesSql) {
  // The quote and bracket would end a string literal and its statement if the path were pasted
  // into SQL. Getting each record back by this exact path shows that it was handled as plain data.
  const std::string nasty = "/b/x'); DROP TABLE bookmark; --";
  ok("reader_add_bookmark",
     json{{"path", nasty}, {"position", 1}, {"label", "' OR 1=1 --"}}.dump());
  add_annotation({{"path", nasty}, {"note", "\"; DELETE FROM annotation; --"}, {"color", "'"}});
  EXPECT_EQ(ok("reader_list_bookmarks", json{{"path", nasty}}.dump()).size(), 1u);
  EXPECT_EQ(ok("reader_list_annotations", json{{"path", nasty}}.dump())[0]["note"],
            "\"; DELETE FROM annotation; --");
}

// A file on disk whose own name holds "::" is a document like any other: its records are kept
// and listed, split as opening splits it. A member of an archive on disk still gets none.
TEST_F(MarksTest, AFileNamedWithDoubleColonsKeepsItsRecords) {
  const std::string path = (dir_ / "notes::v2.pdf").string();
  // The file has to exist: the double colon is taken as part of the name because this path is a
  // file on disk, not a member of an archive called notes.
  write_file(path, "%PDF-1.4");
  const std::string zip = (dir_ / "a.zip").string();
  // Here the part before the double colon is itself a file on disk, so a path such as a.zip::x.pdf
  // is taken as a member of it.
  write_file(zip, "PK");
  const json progress = {{"progress",
                          {{"path", path}, {"position", 3}, {"size", 8}, {"mtime", 5},
                           {"lastOpened", 7}, {"percent", 40}}}};
  // Progress, bookmark, annotation and excerpt are each written and read back, since every kind of
  // record has to split the path the same way.
  EXPECT_EQ(ok("reader_save_progress", progress.dump()), nullptr);
  EXPECT_EQ(ok("reader_get_progress", json{{"path", path}}.dump())["position"], 3);
  ok("reader_add_bookmark", json{{"path", path}, {"position", 1}, {"label", "b"}}.dump());
  EXPECT_EQ(ok("reader_list_bookmarks", json{{"path", path}}.dump()).size(), 1u);
  add_annotation({{"path", path}});
  EXPECT_EQ(ok("reader_list_annotations", json{{"path", path}}.dump()).size(), 1u);
  ok("reader_add_excerpt",
     json{{"excerpt", {{"kind", "quote"}, {"path", path}, {"engine", "pdf"}, {"position", 1},
                       {"quote", "q"}, {"body", ""}, {"title", ""}, {"color", "green"}}}}
         .dump());
  EXPECT_EQ(ok("reader_list_excerpts", json{{"path", path}}.dump()).size(), 1u);
  // Inside a real archive: refused and listed empty, as before.
  const std::string member = zip + "::x.pdf";
  EXPECT_EQ(err("reader_add_bookmark", json{{"path", member}, {"position", 1}, {"label", "x"}}.dump())["message"],
            "压缩包内的文件不记进度 / 书签 / 标注 / 摘录");
  // Reading progress for a member answers null, while adding a bookmark to it is an error.
  EXPECT_EQ(ok("reader_get_progress", json{{"path", member}}.dump()), nullptr);
  EXPECT_EQ(ok("reader_list_annotations", json{{"path", member}}.dump()), json::array());
}

}  // namespace
}  // namespace kl
