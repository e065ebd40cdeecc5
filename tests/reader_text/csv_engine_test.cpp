/*
 * Runs the CSV scanner, its line callback and the caching engine on files written for each test.
 * The scan tests pin down record counts, header columns and checkpoints, which are pairs of record
 * number and byte offset, and the messages for refused input. The engine tests then use those
 * checkpoints to read pages from the middle of a file, and check when a cached scan is replaced or
 * dropped. The last test scans generated bodies on one thread and on several and expects equal
 * results. Files live in a TempDir local to the test, so scans and page reads must happen before
 * it goes out of scope.
 */
#include "reader/engine/csv/csv_engine.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "reader_text/test_files.hpp"

namespace kl {
namespace {

using testing_files::file_ref;
using testing_files::TempDir;
using Checkpoints = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
using Rows = std::vector<std::vector<std::string>>;

// ASSERT macros return void and can't be used in a helper with a result, so a failed scan is
// recorded with EXPECT and an empty CsvScan goes back; the caller's checks then run without
// dereferencing an error.
CsvScan scan_of(const std::string& path) {
  auto s = csv_scan_file(file_ref(path));
  EXPECT_TRUE(s) << (s ? "" : s.error().message);
  return s ? *s : CsvScan{};
}

TEST(CsvScan, TwoLinesWithAndWithoutMark) {
  TempDir dir;
  const auto plain = scan_of(dir.file("a.csv", "a,b\n1,2\n"));
  EXPECT_EQ(plain.columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(plain.total_rows, 2u);
  // The header is record 0 at byte 0 and counts in total_rows, hence 2 for a header and one data
  // line.
  EXPECT_EQ(plain.checkpoints, (Checkpoints{{0, 0}}));
  EXPECT_EQ(plain.bom_len, 0u);
  // The literal is split after the mark because a hex escape takes every hex digit that follows,
  // and the "a" would become part of \xBF.
  const auto marked = scan_of(dir.file("b.csv",
                                       "\xEF\xBB\xBF"
                                       "a,b\n1,2"));
  EXPECT_EQ(marked.columns, (std::vector<std::string>{"a", "b"}));
  // The offset points past the three mark bytes, so reading from the checkpoint never meets them.
  // The last line counts though no line feed ends it.
  EXPECT_EQ(marked.checkpoints, (Checkpoints{{0, 3}}));
  EXPECT_EQ(marked.encoding_name, "UTF-8");
  EXPECT_EQ(marked.total_rows, 2u);
}

TEST(CsvScan, BlankLinesQuotedLineFeedsAndCheckpoints) {
  TempDir dir;
  const auto blanks = scan_of(dir.file("c.csv", "\n  \t\r\nh1,\"h\n2\"\n\nx,y\n"));
  EXPECT_EQ(blanks.checkpoints, (Checkpoints{{0, 6}}));
  EXPECT_EQ(blanks.columns, (std::vector<std::string>{"h1", "h\n2"}));
  EXPECT_EQ(blanks.total_rows, 2u);

  std::string data = "id,v\n";
  // starts[i] is the byte offset of record i, with the header as record 0. The final record has no
  // line feed.
  std::vector<std::uint64_t> starts = {0};
  for (int i = 1; i < 2500; ++i) {
    starts.push_back(data.size());
    data += std::to_string(i) + ",x" + (i == 2499 ? "" : "\n");
  }
  const auto big = scan_of(dir.file("d.csv", data));
  EXPECT_EQ(big.total_rows, 2500u);
  // One checkpoint per 1000 records: 2500 records give 0, 1000 and 2000, and none for the end.
  EXPECT_EQ(big.checkpoints, (Checkpoints{{0, 0}, {1000, starts[1000]}, {2000, starts[2000]}}));
}

TEST(CsvScan, Utf16InMemoryPathAndItsLimit) {
  TempDir dir;
  // The length is given because the text is full of zero bytes and a plain C string would end at
  // the first: 2 for the mark, 8 for the header line, 18 for the second. The literal breaks before
  // the "1" so that \0 and 1 don't join into one octal escape.
  const std::string le = std::string(
      "\xFF\xFE"
      "a\0,\0b\0\n\0"
      "1\0,\0\"\0x\0\n\0y\0\"\0\r\0\n\0",
      28);
  const auto scan = scan_of(dir.file("u.csv", le));
  EXPECT_EQ(scan.encoding_name, "UTF-16LE");
  EXPECT_EQ(scan.columns, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(scan.rows);
  EXPECT_EQ(*scan.rows, (Rows{{"a", "b"}, {"1", "x\ny"}}));
  // UTF-16 rows are kept in `rows`, so there are no byte offsets to go with them.
  EXPECT_TRUE(scan.checkpoints.empty());
  EXPECT_EQ(scan.total_rows, 2u);

  // Without the mark it is still UTF-16 (the detector of the text engine and the workspace),
  // not single bytes with a NUL between them.
  const auto bare = scan_of(dir.file("bare.csv", le.substr(2)));
  EXPECT_EQ(bare.encoding_name, "UTF-16LE");
  EXPECT_EQ(bare.columns, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(bare.rows);
  EXPECT_EQ(*bare.rows, (Rows{{"a", "b"}, {"1", "x\ny"}}));

  // One byte over the limit. The file is sparse, so the size is real to the scanner but takes next
  // to no disk space.
  const auto huge = csv_scan_file(file_ref(dir.sparse("h.csv", "\xFF\xFE", kCsvUtf16Limit + 1)));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message, "UTF-16 编码的 CSV 过大（64 MB），超出预览上限");
}

TEST(CsvScan, RefusalsBeforeReading) {
  TempDir dir;
  FileRef big = file_ref(dir.file("big.csv", "a\n"));
  // Only the size in the reference is raised; the file itself holds two bytes. The refusal must
  // therefore come from the reference, before any content is read.
  big.size = kCsvRefuseAbove + 1;
  EXPECT_EQ(csv_scan_file(big).error().message, "文件过大（2 GB），超出只读预览上限（2 GB）");
  const std::string fifo = dir.path() + "/p.csv";
  // A plain open of a FIFO for reading waits for a writer, and none ever comes, so the scan has to
  // refuse it by file type or this test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto r = csv_scan_file(file_ref(fifo));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().title, "无法打开该文件");
  EXPECT_EQ(csv_scan_file(file_ref(dir.path() + "/none.csv")).error().message,
            "文件不存在：" + dir.path() + "/none.csv");
}

TEST(CsvScan, StrayQuoteEndsTheScanInBoundedMemory) {
  TempDir dir;
  // A header, then a stray quote and 200 MiB without another quote (a sparse file of zeros).
  const std::string path = dir.sparse("stray.csv", "h1,h2\nbad\"row\n", 200ull << 20);
  // ru_maxrss is the highest resident size the process has reached, in KiB on Linux, so the
  // difference is how far the scan pushed that peak.
  struct rusage before {};
  ::getrusage(RUSAGE_SELF, &before);
  const auto r = csv_scan_file(file_ref(path));
  struct rusage after {};
  ::getrusage(RUSAGE_SELF, &after);
  ASSERT_FALSE(r);
  // The header line is 6 bytes long, so the bad record starts at byte 6. The quote in the middle
  // of bad"row opens a quoted stretch, and the line feed after it no longer ends the record.
  EXPECT_EQ(r.error().message, "扫描失败：第 6 字节起的记录超过 64 MB（引号可能未配对）");
  // Peak RSS grows by far less than the record bound.
  const long grown_kib = after.ru_maxrss - before.ru_maxrss;
  // 16 MiB, a quarter of the 64 MB a record may reach: holding the open record in memory would
  // fail here.
  EXPECT_LT(grown_kib, 16 * 1024);
  std::printf("peak RSS %ld KiB (grew %ld KiB)\n", after.ru_maxrss, grown_kib);
}

// A record past the bound without any quote is a line too long, not a quote left open.
TEST(CsvScan, OverlongLineWithoutQuotesIsNotBlamedOnQuotes) {
  TempDir dir;
  // Again the record starts at byte 6 and runs past 64 MB, since the zeros hold no line feed; only
  // the reason in the message differs from the stray quote case.
  const std::string path = dir.sparse("long-line.csv", "h1,h2\nno quotes here", 80ull << 20);
  const auto r = csv_scan_file(file_ref(path));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "扫描失败：第 6 字节起的记录超过 64 MB（单行过长，其中没有换行）");
}

TEST(CsvLineCallback, SkipsThenFillsAPage) {
  // Skip three records, start with no rows, collect two.
  CsvPageState state{3, {}, 2, "UTF-8"};
  std::vector<bool> results;
  for (int i = 0; i < 6; ++i)
    results.push_back(csv_line_callback(state, "r" + std::to_string(i) + ",x\r"));
  // r0 to r2 are skipped, r3 and r4 fill the page, and the call for r5 returns false without
  // storing it. So the call that fills the page still returns true, and the stop comes one record
  // later. The trailing \r, left from a CR LF, is not part of the last field.
  EXPECT_EQ(results, (std::vector<bool>{true, true, true, true, true, false}));
  EXPECT_EQ(state.rows, (Rows{{"r3", "x"}, {"r4", "x"}}));
}

TEST(CsvEngine, CacheRescansChangedFilesAndEvictsTheOldest) {
  TempDir dir;
  CsvEngine engine;
  const std::string p = dir.file("t.csv", "a\n1\n");
  auto info = engine.csv_scan_for(file_ref(p));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->total_rows, 2u);
  // Plain ASCII without a mark is reported as windows-1252, not as UTF-8.
  EXPECT_EQ(info->encoding, "windows-1252");
  // The same path with other contents and another mtime is scanned again.
  dir.file("t.csv", "a\n1\n2\n3\n");
  ::utimensat(AT_FDCWD, p.c_str(), nullptr, 0);
  // A fixed time makes the change certain even when both writes fall within one tick of the file
  // system clock; UTIME_OMIT leaves the access time alone.
  struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
  info = engine.csv_scan_for(file_ref(p));
  EXPECT_EQ(info->total_rows, 4u);

  const std::string first_id = doc_id_for_path(p);
  // Scanning 64 other files after t.csv is enough to push it out. `cached_scan` only looks in the
  // cache, so it can show the entry is gone, and csv_scan_for then brings it back.
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(engine.csv_scan_for(file_ref(dir.file("n" + std::to_string(i) + ".csv", "x\n"))));
  }
  EXPECT_FALSE(engine.cached_scan(first_id));
  EXPECT_TRUE(engine.csv_scan_for(file_ref(p)));
  EXPECT_TRUE(engine.cached_scan(first_id));
}

TEST(CsvEngine, OpenAndReadPages) {
  TempDir dir;
  std::string data = "id,name\n";
  // The header is record 0, so each data record's number equals its id, which makes the pages
  // below easy to check.
  for (int i = 1; i <= 2500; ++i) data += std::to_string(i) + ",\"n " + std::to_string(i) + "\"\n";
  const std::string p = dir.file("rows.csv", data);
  CsvEngine engine;
  auto meta = engine.open(DocSource{file_ref(p), nullptr});
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->engine, EngineKind::Csv);
  EXPECT_EQ(meta->kind, DocKind::Text);
  EXPECT_FALSE(meta->has_toc);
  ASSERT_TRUE(meta->text);
  EXPECT_EQ(meta->text->text, data);
  auto rows = engine.csv_read_rows(meta->doc_id, 1999, 3);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->rows, (Rows{{"1999", "n 1999"}, {"2000", "n 2000"}, {"2001", "n 2001"}}));
  // 1999 - 1000 = 999 records are passed over, rather than the 1999 that a read from the start of
  // the file would need.
  EXPECT_EQ(rows->skipped, 999u);  // from the checkpoint at record 1000
  // The page ends at record 2001 and the last one is 2500.
  EXPECT_TRUE(rows->has_more);
  const Document d{meta->doc_id, *meta, nullptr};
  EXPECT_EQ(engine.render_page(d, 1, 100).error().message, "结构型文本不提供位图（前端自渲染）");
  EXPECT_TRUE(engine.auto_toc(d).empty());
  // A member of an archive comes as bytes in memory, and this engine refuses to open it.
  EXPECT_FALSE(engine.open(
      DocSource{FileRef{"z.zip::a.csv", "a.csv", "csv", 1, 0}, make_shared_bytes(Bytes{'a'})}));
}

}  // namespace
}  // namespace kl

namespace kl {
namespace {

// A CSV body whose quoted fields hold line feeds, CR LF pairs, doubled quotes and delimiters,
// with blank and white-space-only lines between records; made from a fixed seed.
std::string generated_csv(unsigned seed, int records, bool final_break) {
  // The standard fixes the numbers mt19937 yields for a seed, so they repeat from run to run and a
  // failing case can be run again by its seed. pick(n) gives 0 to n - 1.
  std::mt19937 rng(seed);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::string out = "id,name,note\n";
  for (int i = 0; i < records; ++i) {
    // About one record in six has a blank or white-space line before it, which must not be
    // counted.
    switch (pick(12)) {
      case 0: out += "\n"; break;
      case 1: out += "  \t\r\n"; break;
      default: break;
    }
    out += std::to_string(i) + ",";
    if (pick(2)) {
      out += '"';
      const int parts = 1 + pick(4);
      for (int k = 0; k < parts; ++k) {
        // A run of up to 39 equal letters and then a break, a doubled quote, a delimiter with an
        // empty line, or a space. Four long parts make a record of over 150 bytes, which the small
        // bounds below rely on.
        out += std::string(static_cast<std::size_t>(pick(40)), "abcxyz"[pick(6)]);
        switch (pick(5)) {
          case 0: out += "\n"; break;
          case 1: out += "\r\n"; break;
          case 2: out += "\"\""; break;
          case 3: out += ",\n\n"; break;
          default: out += " "; break;
        }
      }
      out += '"';
    } else {
      out += std::string(static_cast<std::size_t>(pick(30)), 'p');
    }
    out += ",";
    // The quoted form reads as q, a quote and a line feed, so a doubled quote sits right before a
    // quoted break.
    out += pick(3) ? "\"q\"\"\n\"" : "tail";
    // Without `final_break` the last record ends at the end of the file.
    if (i + 1 < records || final_break) out += pick(4) ? "\n" : "\r\n";
  }
  return out;
}

// The scan over every core gives what the scan on one thread gives: the same records,
// checkpoints and header, whatever piece size cuts the quoted line breaks, and the same
// failure for a record past the bound.
TEST(CsvScan, PiecesOnEveryCoreMatchOneThread) {
  TempDir dir;
  struct Case {
    unsigned seed;
    int records;
    bool final_break;
    bool mark;
    // Piece size in bytes. At 64 a piece is shorter than many records, so cuts fall inside quoted
    // fields and between doubled quotes.
    std::uint64_t piece;
    unsigned threads;
    std::uint64_t max_record;
  };
  const Case cases[] = {
      {1, 3000, true, false, 64, 4, kCsvMaxRecord},
      {2, 3000, false, false, 128, 3, kCsvMaxRecord},
      {3, 2500, true, true, 192, 8, kCsvMaxRecord},
      {4, 4000, true, false, 4096, 2, kCsvMaxRecord},
      {5, 1200, false, true, 64, 16, kCsvMaxRecord},
      {6, 3000, true, false, 256, 4, 150},  // records past a small bound: the same failure
      {7, 3000, true, false, 64, 4, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", piece " << c.piece);
    std::string body = generated_csv(c.seed, c.records, c.final_break);
    if (c.mark) body = "\xEF\xBB\xBF" + body;
    const std::string path = dir.file("gen-" + std::to_string(c.seed) + ".csv", body);
    CsvScanTuning one;
    one.threads = 1;
    one.max_record = c.max_record;
    CsvScanTuning many;
    many.threads = c.threads;
    many.piece = c.piece;
    // The bodies are small, so the size from which a scan is split is set to 0; otherwise both
    // scans could run the same way.
    many.parallel_from = 0;
    many.max_record = c.max_record;
    const auto a = csv_scan_file(file_ref(path), one);
    const auto b = csv_scan_file(file_ref(path), many);
    ASSERT_EQ(bool(a), bool(b));
    EXPECT_EQ(bool(a), c.max_record == kCsvMaxRecord);  // the small bounds are crossed
    if (!a) {
      // The message names the byte where the record starts, so both scans must blame the same
      // record.
      EXPECT_EQ(a.error().message, b.error().message);
      continue;
    }
    // Makes sure the comparison covers a checkpoint after the first; even the smallest body, with
    // 1200 records, passes record 1000.
    EXPECT_GT(a->checkpoints.size(), 1u);
    EXPECT_EQ(a->total_rows, b->total_rows);
    EXPECT_EQ(a->checkpoints, b->checkpoints);
    EXPECT_EQ(a->columns, b->columns);
    EXPECT_EQ(a->columns, (std::vector<std::string>{"id", "name", "note"}));
  }
}

}  // namespace
}  // namespace kl
