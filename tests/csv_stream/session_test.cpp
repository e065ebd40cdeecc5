// CSV sessions end to end below the commands: opening, the index files against the python
// reference, malformed input, the session folder and its lease, the sweep, eviction, cancel,
// close and the source check.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/utf8.hpp"
#include "csv_stream/csv_test_support.hpp"
#include "services/csv_stream/csv_query.hpp"
#include "services/csv_stream/csv_scanner.hpp"

namespace kl {
namespace {

using namespace csvtest;
using nlohmann::json;

// Splits the rows file into its entries: a head of 12 bytes, then the payload. Fewer than 12 bytes
// at the end stop the loop.
std::vector<std::vector<std::string>> rows_records(const std::string& rows) {
  std::vector<std::vector<std::string>> out;
  std::size_t at = 0;
  while (at + 12 <= rows.size()) {
    std::uint32_t len = 0;
    // The length takes the last four bytes of the head, lowest byte first, so it is built from the
    // highest one down: 05 01 00 00 gives 0x0105, which is 261.
    for (int i = 3; i >= 0; --i) len = len << 8 | static_cast<unsigned char>(rows[at + 8 + i]);
    std::vector<std::string> fields;
    EXPECT_TRUE(parse_csv_payload(std::string_view(rows).substr(at + 12, len), fields));
    out.push_back(fields);
    at += 12 + len;
  }
  return out;
}

TEST(CsvSessionOpen, AnswersTheFirstStatusAtOnce) {
  auto p = write_file("first.csv", "a,b\n1,2\n");
  auto st = open(p);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(st->sessionId.size(), 36u);
  // The answer to opening is a snapshot from before the index has run. It keeps saying busy and
  // not ready however fast the index ends.
  EXPECT_FALSE(st->ready);
  EXPECT_TRUE(st->busy);
  EXPECT_EQ(st->operation, "index");
  EXPECT_EQ(st->fileBytes, 8u);
  std::string j = session_status_json(*st);
  // Compared as text from the encoding member to the end, so the order of the members and the way
  // values are written are part of what is checked.
  EXPECT_EQ(
      j.substr(j.find("\"encoding\"")),
      "\"encoding\":\"utf8\",\"ready\":false,\"totalRecords\":0,\"columns\":0,\"header\":[],"
      "\"scannedBytes\":0,\"fileBytes\":8,\"error\":null,\"busy\":true,\"operation\":\"index\","
      "\"progressRecords\":0,\"numericColumns\":[],\"limits\":{\"pageRows\":200,\"pageCells\":"
      "50000,"
      "\"pageBytes\":2097152,\"fieldBytes\":131072,\"recordBytes\":262144,\"columns\":2048,"
      "\"tempBytes\":2147483648}}");
  // Version: identity (three parts), size, two times, the sample hash.
  EXPECT_EQ(std::count(st->version.begin(), st->version.end(), ':'), 6);
  const fs::path folder = session_folder(st->sessionId);
  struct stat fst {};
  // lstat looks at the entry itself, so a link to a private folder would not pass for one. The
  // mask 07777 takes in the set-id and sticky bits along with the permissions.
  ASSERT_EQ(::lstat(folder.c_str(), &fst), 0);
  EXPECT_EQ(fst.st_mode & 07777, 0700u);
  EXPECT_EQ(read_file(folder / ".lease"), "Kestrolane CSV stream v1\n");
  CsvSessionStatus done = wait_indexed(st->sessionId);
  EXPECT_TRUE(done.ready);
  EXPECT_EQ(done.totalRecords, 1u);
  EXPECT_EQ(done.header, (std::vector<std::string>{"a", "b"}));
  // The header names are text, yet both columns are numeric, because the header does not take part
  // in that test.
  EXPECT_EQ(done.numericColumns, (std::vector<bool>{true, true}));
  EXPECT_EQ(done.scannedBytes, 8u);
  EXPECT_EQ(done.operation, "idle");
  close(st->sessionId);
  EXPECT_FALSE(fs::exists(folder));
  // Closing removes the folder and also forgets the id, so a later lookup is told the session has
  // expired.
  EXPECT_EQ(lookup_csv_session(st->sessionId).error().kind, AppErrorKind::Expired);
  // Closing again is no error.
  EXPECT_TRUE(csv_stream_close(st->sessionId));
}

TEST(CsvSessionOpen, RefusesBadPathsAndDelimiters) {
  auto missing = open(work_dir() / "missing.csv");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, AppErrorKind::Io);
  // The system's own error text follows this beginning, so the rest is left open.
  EXPECT_TRUE(missing.error().message.starts_with(
      "CSV temporary/source I/O failed (check disk space and permissions): "));
  auto folder = open(work_dir());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "CSV source must be a regular file");
  auto p = write_file("delims.csv", "a,b\n");
  // The last case is built with a length because a plain literal holding a zero byte would end up
  // as an empty string and repeat the first case.
  struct Case {
    std::string delim, error;
  } cases[] = {
      {"", "CSV delimiter is empty"},
      {"ab", "CSV delimiter must be one non-quote, non-newline character"},
      {"\"", "CSV delimiter must be one non-quote, non-newline character"},
      {"\n", "CSV delimiter must be one non-quote, non-newline character"},
      {"\r", "CSV delimiter must be one non-quote, non-newline character"},
      {std::string(1, '\0'), "CSV delimiter must be one non-quote, non-newline character"}};
  for (const auto& c : cases) {
    auto r = open(p, c.delim);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
  // One character is what counts, not one byte: the full-width semicolon takes three.
  for (std::string ok : {"\t", "；"}) {
    auto r = open(p, ok);
    ASSERT_TRUE(r) << r.error().message;
    wait_indexed(r->sessionId);
    close(r->sessionId);
  }
}

// The delimiter found most often outside quotes in the first record wins. A tie and a record
// without any candidate both give a comma, as "a,b;c" and "onecolumn" show. A line break inside
// quotes does not end the record, so counting goes on behind it.
TEST(CsvDelimiter, DetectsFromTheFirstRecord) {
  // The limit includes the line end: 262143 characters and a line feed fit, 262144 and a line feed
  // do not, though 262144 with no line end do. A bad byte matters within the first record; behind
  // it detection has already stopped, and the answer is a semicolon.
  struct Case {
    std::string text;
    std::string want;  // the delimiter, or the error text
  } cases[] = {
      {"", ","},
      {"a;b;c\n1,2,3\n", ";"},
      {"a,b;c\n", ","},
      {"a|b|c;d\n", "|"},
      {"a\tb\tc\n", "\t"},
      {"\"x;y\",z\n", ","},
      {"\"a\nb;c;d\",e\n", ","},
      {"onecolumn", ","},
      {std::string(262143, 'x') + "\n", ","},
      {std::string(262144, 'x') + "\n",
       "CSV first logical record exceeds 262144 decoded bytes during delimiter detection"},
      {std::string(262144, 'x'), ","},
      {"\"open;quote", "CSV unterminated quoted field during delimiter detection"},
      {"a;b\xff\n", "CSV invalid Utf8 byte sequence during delimiter detection"},
      {"a;b\n\xff", ";"},
  };
  for (const auto& c : cases) {
    auto p = write_file("detect.csv", c.text);
    const int fd = ::open(p.c_str(), O_RDONLY);
    auto d = detect_csv_delimiter(fd, TextEncoding::Utf8);
    ::close(fd);
    // The delimiter found or the error text goes into one string, so a single expected column in
    // the table serves both outcomes.
    std::string got;
    if (d)
      append_utf8(got, *d);
    else
      got = d.error().message;
    EXPECT_EQ(got, c.want) << c.text.substr(0, 30);
  }
  // UTF-16LE with its mark, encoding detected from the head.
  std::string u16 = "\xFF\xFE";
  // UTF-16LE stores the low byte first, so an ASCII character becomes itself followed by a zero
  // byte. No encoding is passed to open, and the mark at the front has to settle it.
  for (char c : std::string("a;b;c\r\n1;2;3\r\n")) u16 += std::string{c, '\0'};
  auto st = open(write_file("u16.csv", u16));
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(st->encoding, TextEncoding::Utf16Le);
  CsvSessionStatus done = wait_indexed(st->sessionId);
  EXPECT_EQ(done.header, (std::vector<std::string>{"a", "b", "c"}));
  close(st->sessionId);
}

// Opens, waits and compares everything with the python reference.
void expect_like_reference(const fs::path& p, std::optional<TextEncoding> enc,
                           const std::string& label) {
  auto st = open(p, std::nullopt, enc);
  // ASSERT leaves this helper but not the test that called it, which is why each message carries
  // the label.
  ASSERT_TRUE(st) << label << ": " << st.error().message;
  CsvSessionStatus done = wait_indexed(st->sessionId);
  const fs::path folder = session_folder(st->sessionId);
  // Runs after the session because it is given the encoding the session settled on. It is told to
  // use a comma while the session detects its delimiter, so files passed in must be ones where
  // detection gives a comma too.
  const json ref =
      reference(p, encoding_tag_name(done.encoding), ",", work_dir() / ("ref-" + label));
  if (ref["ok"].get<bool>()) {
    EXPECT_TRUE(done.ready) << label << ": " << done.error.value_or("");
    EXPECT_EQ(done.totalRecords, ref["records"].size()) << label;
    EXPECT_EQ(done.header, ref["header"].get<std::vector<std::string>>()) << label;
    EXPECT_EQ(done.columns, ref["columns"].get<std::uint64_t>()) << label;
    EXPECT_EQ(done.numericColumns, ref["numeric"].get<std::vector<bool>>()) << label;
    // The bytes are compared inside EXPECT_TRUE, so a difference prints the label and not two
    // whole files.
    EXPECT_TRUE(read_file(folder / "rows") == read_file(work_dir() / ("ref-" + label) / "rows"))
        << label;
    EXPECT_TRUE(read_file(folder / "index") == read_file(work_dir() / ("ref-" + label) / "index"))
        << label;
  } else {
    EXPECT_FALSE(done.ready) << label;
    EXPECT_EQ(done.error.value_or(""), ref["error"].get<std::string>()) << label;
    // A failed index leaves neither file behind, so nothing half-written can be taken for a
    // result.
    EXPECT_FALSE(fs::exists(folder / "rows"));
    EXPECT_FALSE(fs::exists(folder / "index"));
  }
  // Holds after success and after failure alike: the session has to be free again either way.
  EXPECT_FALSE(done.busy);
  EXPECT_EQ(done.operation, "idle");
  close(st->sessionId);
}

TEST(CsvIndex, GeneratedFilesEqualPythonReading) {
  const fs::path gen = work_dir() / "gen";
  fs::create_directories(gen);
  ASSERT_EQ(run(std::string("python3 '") + KL_CSV_REFERENCE + "' generate '" + gen.string() + "'"),
            0);
  struct Case {
    const char* name;
    TextEncoding enc;
  } cases[] = {{"mixed-utf8", TextEncoding::Utf8},       {"mixed-gbk", TextEncoding::Gbk},
               {"mixed-utf16le", TextEncoding::Utf16Le}, {"wide-utf8", TextEncoding::Utf8},
               {"wide-gbk", TextEncoding::Gbk},          {"wide-utf16le", TextEncoding::Utf16Le}};
  // Each file is checked twice: byte for byte against the reference's own index, then against the
  // records python's csv module read, which the generator stored as JSON beside the file. The
  // second check needs a session of its own, as the helper closes the one it opened.
  for (const auto& c : cases) {
    const fs::path p = gen / (std::string(c.name) + ".csv");
    expect_like_reference(p, c.enc, c.name);
    // The records themselves equal python's csv module.
    auto st = open(p, std::nullopt, c.enc);
    ASSERT_TRUE(st);
    CsvSessionStatus done = wait_indexed(st->sessionId);
    ASSERT_TRUE(done.ready) << c.name << done.error.value_or("");
    auto want =
        json::parse(read_file(p.string() + ".json")).get<std::vector<std::vector<std::string>>>();
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(done.header, want.front()) << c.name;
    // The stored JSON has the header as its first record, while the rows file starts with the
    // first data record.
    want.erase(want.begin());
    EXPECT_EQ(rows_records(read_file(session_folder(st->sessionId) / "rows")), want) << c.name;
    close(st->sessionId);
  }
}

TEST(CsvIndex, MalformedInputFailsWithTextAndPosition) {
  // Offsets count from 0 in the raw bytes. "a,b" and its line feed take 0 to 3 and "1," takes 4
  // and 5, so the bad byte is at 6. The three-byte mark moves it to 9, where a lead byte is
  // followed by a line feed instead of its continuation.
  struct Case {
    const char* label;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"bare-quote", "a,b\n1,x\"y\n", "CSV quote inside unquoted field"},
      {"after-quote", "a,b\n\"1\"x,2\n", "CSV unexpected character after closing quote"},
      {"unterminated", "a,b\n\"1,2\n", "CSV unterminated quoted field"},
      {"long-field", "a\n" + std::string(131073, 'f') + "\n",
       "CSV field exceeds 131072 decoded bytes"},
      {"wide-record", "a\n" + std::string(2048, ',') + "\n", "CSV column limit exceeded (2048)"},
      {"bad-utf8", "a,b\n1,\xff\n", "CSV invalid Utf8 byte sequence near input offset 6"},
      {"bad-utf8-bom",
       "\xEF\xBB\xBF"
       "a,b\n1,\xC3\n",
       "CSV invalid Utf8 byte sequence near input offset 9"},
      {"long-record", "a\n" + std::string(131072, 'x') + "," + std::string(131072, 'y') + "\n",
       "CSV logical record exceeds 262144 decoded bytes"},
  };
  for (const auto& c : cases) {
    auto p = write_file(std::string(c.label) + ".csv", c.bytes);
    auto st = open(p, std::string(","), TextEncoding::Utf8);
    // Opening succeeds even for these files; the error appears in the status once the index
    // reaches the bad place.
    ASSERT_TRUE(st) << c.label;
    CsvSessionStatus done = wait_indexed(st->sessionId);
    EXPECT_EQ(done.error.value_or(""), c.error) << c.label;
    close(st->sessionId);
    // Here the delimiter was given, while the helper lets it be detected. The file has to fail
    // with the same text both ways.
    expect_like_reference(p, TextEncoding::Utf8, c.label);
  }
}

TEST(CsvIndex, EdgeCasesOfTheIndex) {
  // The column count follows the widest record, header included. A column is numeric when it has
  // at least one value and all its values that are not empty are numbers: " 1 " and an empty one
  // are numeric, "x" and an empty one are not. Without data records no column is.
  struct Case {
    std::string text;
    std::uint64_t records, columns;
    std::vector<bool> numeric;
  } cases[] = {
      {"", 0, 0, {}},
      {"a,b,c\n", 0, 3, {false, false, false}},
      {"h\r\n1\r\n", 1, 1, {true}},
      {"x\n\ny", 2, 1, {false}},
      {"a\n1,2,3\n4\n", 2, 3, {true, true, true}},
      {"a,b,c\n 1 ,,x\n,2.5,\n", 2, 3, {true, true, false}},
      {"a,b\n1,n/a\n", 1, 2, {true, false}},
      {"\xEF\xBB\xBFname\nv\n", 1, 1, {false}},
  };
  for (const auto& c : cases) {
    auto st = open(write_file("edge.csv", c.text));
    ASSERT_TRUE(st);
    CsvSessionStatus done = wait_indexed(st->sessionId);
    EXPECT_TRUE(done.ready) << c.text;
    EXPECT_EQ(done.totalRecords, c.records) << c.text;
    EXPECT_EQ(done.columns, c.columns) << c.text;
    EXPECT_EQ(done.numericColumns, c.numeric) << c.text;
    // A header shorter than the widest record is filled up: "a" followed by "1,2,3" gives three
    // header entries.
    EXPECT_EQ(done.header.size(), c.columns);
    if (c.text.starts_with("\xEF")) {
      // The mark at the start of the file must not become part of the first column's name.
      EXPECT_EQ(done.header[0], "name");
    }
    close(st->sessionId);
  }
}

// The index shared out among the cores, cut into pieces small enough to fall inside quoted
// line breaks, marks and multi-byte characters, gives the bytes and errors of the reference.
TEST(CsvIndex, SharedOutAmongCoresLikeTheReference) {
  const fs::path gen = work_dir() / "gen-cores";
  fs::create_directories(gen);
  ASSERT_EQ(run(std::string("python3 '") + KL_CSV_REFERENCE + "' generate '" + gen.string() + "'"),
            0);
  // In the files named late, the fault lies behind earlier records, so it can fall into a piece
  // other than the first. The first file has a field of 300 characters and a quoted line break,
  // and the second has a mark at the start of a later line as well.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"quoted-breaks", "h1,h2\n\"a\nb\",1\n\"x\"\"\ny\",2\r\n" + std::string(300, 'z') +
                            ",\"\n\"\n3,4\n"},
      {"mark", "\xEF\xBB\xBFname,v\n\xC3\xA9t\xC3\xA9,1\n\xEF\xBB\xBF,2\n"},
      {"header-after-blank", "\n\nh\n1\n2\n"},
      {"bare-quote-late", "a,b\n" + std::string(500, '1') + ",2\n1,x\"y\n"},
      {"bad-utf8-late", "a,b\n" + std::string(700, '1') + ",2\n1,\xff\n"},
      {"unterminated-late", "a,b\n1,2\n3,4\n\"5,6\n7,8\n"},
  };
  // The smallest cut, with pieces of 7 bytes, breaks up nearly all the records; the largest leaves
  // the small files in very few pieces.
  struct Cut {
    std::size_t head, piece;
  } cuts[] = {{1, 7}, {100, 333}, {4096, 4096}};
  for (const Cut& cut : cuts) {
    set_csv_index_tuning({0, cut.head, cut.piece});
    // The sizes go into the label, so each cut writes its reference into a folder of its own, such
    // as ref-mark-1-7.
    const std::string at = "-" + std::to_string(cut.head) + "-" + std::to_string(cut.piece);
    for (const char* name : {"mixed-utf8", "wide-utf8"})
      expect_like_reference(gen / (std::string(name) + ".csv"), TextEncoding::Utf8, name + at);
    for (const auto& [name, bytes] : files)
      expect_like_reference(write_file(name + ".csv", bytes), TextEncoding::Utf8, name + at);
  }
  // The tuning is global and would otherwise stay in force for the tests that follow.
  set_csv_index_tuning({});
}

// While the index runs on every core, each record the status counts can already be read
// back: a round's rows are written before its records are published, the next round being
// scanned meanwhile.
TEST(CsvIndex, PublishedRecordsCanBeReadWhileTheIndexRuns) {
  std::string text = "n,v\n";
  // Each record spans two lines through a quoted line break, so a piece of the file can begin in
  // the middle of a record. Both fields carry the record's position, which lets a reader check
  // what it gets.
  for (int i = 0; i < 200000; ++i) text += std::to_string(i) + ",\"v\n" + std::to_string(i) + "\"\n";
  const fs::path p = write_file("grow.csv", text);
  set_csv_index_tuning({0, 64, 4096});
  auto st = open(p);
  ASSERT_TRUE(st);
  auto s = lookup_csv_session(st->sessionId);
  ASSERT_TRUE(s);
  std::uint64_t seen = 0, reads = 0, last = 0;
  // The bound keeps an index that does not end from holding this loop for ever.
  for (int i = 0; i < 300000; ++i) {
    // The flag is read before the total, and this order matters. Once it is seen clear, the total
    // read after it is final, so the last records are still checked before the loop ends.
    const bool busy = (*s)->busy.load();
    const std::uint64_t total = snapshot_session_status(**s)->totalRecords;
    ASSERT_GE(total, last);
    last = total;
    if (total > seen) {
      // Reads the newest published record, the one whose rows were written last. If counting ran
      // ahead of writing, it would fail here first.
      auto page = read_csv_page(**s, st->version, std::nullopt, total - 1, 1);
      ASSERT_TRUE(page) << page.error().message << " at " << total;
      ASSERT_EQ(page->rows.size(), 1u);
      EXPECT_EQ(page->rows[0][0], std::to_string(total - 1));
      EXPECT_EQ(page->rows[0][1], "v\n" + std::to_string(total - 1));
      seen = total;
      ++reads;
    }
    if (!busy) break;
  }
  set_csv_index_tuning({});
  CsvSessionStatus done = wait_indexed(st->sessionId);
  EXPECT_TRUE(done.ready);
  EXPECT_EQ(done.totalRecords, 200000u);
  // Shows that the loop read at least one record, so the checks inside it cannot have passed by
  // not running.
  EXPECT_GE(reads, 1u);
  close(st->sessionId);
}

TEST(CsvIndex, CorpusFilesIndexOrFailLikeTheReference) {
  const fs::path dir = fs::path(KL_CORPUS_DIR) / "csv";
  if (!fs::exists(dir)) GTEST_SKIP() << "no corpus at " << dir;
  int seen = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".csv") continue;
    ++seen;
    // No encoding is given, so these files also test its detection; the helper hands the detected
    // one to the reference.
    expect_like_reference(e.path(), std::nullopt, "corpus-" + e.path().stem().string());
  }
  // A corpus folder with hardly any CSV files in it fails, instead of passing without having
  // compared much.
  EXPECT_GT(seen, 5);
}

TEST(CsvSessionLife, CancelBeforeTheTaskEndsIt) {
  auto p = write_file("cancel.csv", "a\n1\n");
  // The job is caught instead of started, so the cancel is sure to come before the index begins.
  std::function<void()> held;
  auto st = open_csv_session(p.string(), std::nullopt, std::nullopt,
                             [&](std::function<void()> job) { held = std::move(job); });
  ASSERT_TRUE(st);
  ASSERT_TRUE(csv_stream_cancel(st->sessionId));
  // Runs the job on this thread with the cancel already counted. It has to stop by itself, record
  // the error, clear the busy flag and leave no rows file.
  held();
  CsvSessionStatus done = wait_indexed(st->sessionId);
  EXPECT_EQ(done.error.value_or(""), "CSV operation cancelled");
  EXPECT_FALSE(done.ready);
  EXPECT_FALSE(done.busy);
  EXPECT_FALSE(fs::exists(session_folder(st->sessionId) / "rows"));
  close(st->sessionId);
  // Cancelling a closed session is an error, unlike closing it a second time.
  EXPECT_EQ(csv_stream_cancel(st->sessionId).error().message,
            "CSV session expired or closed; reopen the file");
}

TEST(CsvSessionLife, ChangedSourceMakesTheSessionStale) {
  auto p = write_file("change.csv", "a\n1\n");
  auto st = open(p);
  ASSERT_TRUE(st);
  wait_indexed(st->sessionId);
  auto s = lookup_csv_session(st->sessionId);
  ASSERT_TRUE(s);
  EXPECT_TRUE(check_source_unchanged(**s, st->version));
  const auto before = (*s)->cancel_count.load();
  EXPECT_EQ(check_source_unchanged(**s, "other").error().message,
            "CSV source changed; close and reopen this session");
  // A wrong version also counts as a cancel, so an operation still running on the stale session is
  // stopped.
  EXPECT_EQ((*s)->cancel_count.load(), before + 1);
  // The version passed next is the right one. The appended bytes change the file's size, and the
  // check has to find that on the disk.
  std::ofstream(p, std::ios::app) << "2\n";
  EXPECT_EQ(check_source_unchanged(**s, st->version).error().message,
            "CSV source changed; close and reopen this session");
  s->reset();
  close(st->sessionId);
}

TEST(CsvSessionLife, FifthOpenEvictsTheLeastRecentlyUsedIdleSession) {
  auto p = write_file("evict.csv", "a\n1\n");
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    auto st = open(p);
    ASSERT_TRUE(st);
    // Waits for the index each time, since a session that is still busy is not idle and could not
    // be evicted later.
    wait_indexed(st->sessionId);
    ids.push_back(st->sessionId);
  }
  // Touch the first: the second is now the least recently used.
  ASSERT_TRUE(snapshot_session_status(**lookup_csv_session(ids[0])));
  auto fifth = open(p);
  ASSERT_TRUE(fifth) << fifth.error().message;
  EXPECT_FALSE(lookup_csv_session(ids[1]));
  EXPECT_FALSE(fs::exists(session_folder(ids[1])));
  EXPECT_TRUE(lookup_csv_session(ids[0]));
  wait_indexed(fifth->sessionId);
  // Puts the new session in the place of the evicted one, so the list again names the four that
  // are open.
  ids[1] = fifth->sessionId;
  // While every session is held by someone else, the budget holds.
  std::vector<CsvSessionRef> held;
  // All four are idle, but a reference held elsewhere protects a session from eviction. With
  // nothing to evict, a further open is refused.
  for (const auto& id : ids) held.push_back(*lookup_csv_session(id));
  // Folders are counted before and after, so a refused open that left its session folder behind
  // would be noticed.
  const auto folders_before =
      std::distance(fs::directory_iterator(csv_temp_dir()), fs::directory_iterator());
  auto refused = open(p);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "CSV session budget reached (4 active sessions); close another CSV");
  EXPECT_EQ(std::distance(fs::directory_iterator(csv_temp_dir()), fs::directory_iterator()),
            folders_before);
  held.clear();
  for (const auto& id : ids) close(id);
}

TEST(CsvSweep, RemovesOnlyProvenDeadSessions) {
  const fs::path dir = work_dir() / "sweep";
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The identifier has 36 characters. Taking the first 35 and adding a digit or letter gives each
  // case below a different one that is still well formed.
  const std::string uuid = "0123abcd-4567-89ab-cdef-0123456789ab";
  const std::string upper = "0123ABCD-4567-89AB-CDEF-0123456789AB";
  const auto folder = [&](const std::string& name, const std::string& lease) {
    fs::create_directories(dir / name);
    std::ofstream(dir / name / ".lease", std::ios::binary) << lease;
    return dir / name;
  };
  const std::string good = std::string(kCsvLeaseText);
  // Accepted forms of the identifier are plain, in braces and upper case, with the URN prefix and
  // without hyphens. Two name prefixes are swept. Each of these folders has the exact lease text
  // and no holder.
  std::vector<fs::path> gone = {
      folder("kestrolane-csv-" + uuid, good),
      folder("kestrolane-csv-{" + upper + "}", good),
      folder("kestrolane-csv-URN:UUID:" + uuid, good),
      folder("kestrolane-csv-0123abcd456789abcdef0123456789ab", good),
      folder("kestrolaneor-csv-" + uuid.substr(0, 35) + "c", good),
  };
  // Each of these breaks one condition: an identifier one character too long, a name that is no
  // identifier, a lease without its final line feed, and a lease with another version in its text.
  std::vector<fs::path> stay = {
      folder("kestrolane-csv-" + uuid + "x", good),
      folder("kestrolane-csv-notauuid", good),
      folder("kestrolane-csv-" + uuid.substr(0, 35) + "0", "Kestrolane CSV stream v1"),
      folder("kestrolane-csv-" + uuid.substr(0, 35) + "1", "Kestrolane CSV stream v2\n"),
  };
  fs::create_directories(dir / ("kestrolane-csv-" + uuid.substr(0, 35) + "2"));  // no lease
  stay.push_back(dir / ("kestrolane-csv-" + uuid.substr(0, 35) + "2"));
  fs::create_directories(dir / ("kestrolane-csv-" + uuid.substr(0, 35) + "3") /
                         ".lease");  // lease is a folder
  stay.push_back(dir / ("kestrolane-csv-" + uuid.substr(0, 35) + "3"));
  // A lease that is a link to a good lease.
  fs::create_directories(dir / ("kestrolane-csv-" + uuid.substr(0, 35) + "4"));
  fs::create_symlink(gone[0] / ".lease",
                     dir / ("kestrolane-csv-" + uuid.substr(0, 35) + "4") / ".lease");
  stay.push_back(dir / ("kestrolane-csv-" + uuid.substr(0, 35) + "4"));
  // A file named like a session folder; a link to a dead session's folder.
  std::ofstream(dir / ("kestrolane-csv-" + uuid.substr(0, 35) + "5")) << good;
  stay.push_back(dir / ("kestrolane-csv-" + uuid.substr(0, 35) + "5"));
  // The folder's own name does not match, but the link to it does. Following the link would delete
  // a folder the sweep has no claim to.
  const fs::path target = folder("target-" + uuid, good);
  fs::create_directory_symlink(target, dir / ("kestrolane-csv-" + uuid.substr(0, 35) + "6"));
  stay.push_back(dir / ("kestrolane-csv-" + uuid.substr(0, 35) + "6"));
  stay.push_back(target);
  // A lease held by a live session.
  const fs::path live = dir / ("kestrolane-csv-" + uuid.substr(0, 35) + "7");
  fs::create_directories(live);
  // The lease counts as held for as long as this descriptor stays open, which is what tells a live
  // session from a dead one.
  auto lease = open_lease(live / ".lease", true);
  ASSERT_TRUE(lease);
  stay.push_back(live);

  sweep_stale_csv_folders(dir);
  for (const auto& p : gone) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
  // symlink_status looks at the entry itself, so the link is checked as a link and not by what it
  // points to.
  for (const auto& p : stay) EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p;
  // The folder behind the link has kept its contents, not just its name.
  EXPECT_TRUE(fs::exists(target / ".lease"));
  ::close(*lease);
  // The same folder goes once its lease is released, so the held lease was what had kept it in the
  // first sweep.
  sweep_stale_csv_folders(dir);
  EXPECT_FALSE(fs::exists(live));
}

TEST(CsvSessionFolder, IsCreatedNewAndPrivate) {
  const fs::path dir = work_dir() / "folders";
  fs::create_directories(dir);
  const std::string id = "00000000-0000-4000-8000-000000000000";
  // A link already has the name the session wants. Creation must fail; accepting what is there
  // would put session files into the folder the link leads to.
  fs::create_directory_symlink(work_dir(), dir / ("kestrolane-csv-" + id));
  auto r = create_session_folder(dir, id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AppErrorKind::Io);
  // With the mask at zero, the process takes no permission bits away, so the 0700 checked below
  // has to come from the call itself. The old mask is put back at once, as it applies to the whole
  // process.
  const mode_t old = ::umask(0);
  auto ok = create_session_folder(dir, "00000000-0000-4000-8000-000000000001");
  ::umask(old);
  ASSERT_TRUE(ok);
  struct stat st {};
  ASSERT_EQ(::lstat(ok->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

}  // namespace
}  // namespace kl

namespace {
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object and deletes it, so nothing here does; the variable exists to make the call happen.
[[maybe_unused]] ::testing::Environment* const kCleanup =
    ::testing::AddGlobalTestEnvironment(new kl::csvtest::TempRootCleanup);
}  // namespace
