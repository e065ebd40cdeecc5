/*
 * Drives the probe commands through the app as a front end would: JSON arguments go in, and a JSON
 * result or error comes back. Metadata, ranges, tails and edit windows are answered directly,
 * while an index build returns at once and goes on in the background, reporting through events.
 * Tests that need the finished index therefore call join_all before they look at results or
 * events. Background jobs are entered in a shared registry, which limits their number, passes on
 * cancellation and holds the cached indexes; two tests work on that registry directly.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

#include "probe/probe_fixture.hpp"
#include "services/probe/probe_jobs.hpp"

namespace kl {
namespace {

using testing::Json;
using testing::numbered_lines;

class ProbeCommands : public testing::ProbeApp {};

// The file's last write in whole Unix milliseconds, as stat gives it.
std::int64_t mtime_ms(const std::string& path) {
  // The struct keyword is needed because stat is also the name of the function called below.
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  // The division drops the part below a millisecond, so the expected value is cut and not rounded.
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// The meta carries the last write time, so a reader can tell that the file changed under it.
TEST_F(ProbeCommands, MetaFollowsTheLastWrite) {
  const auto path = put("grow.log", numbered_lines(1, 10));
  // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the write
  // time. 1700000000 s and 250000000 ns make 1700000000250 ms.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 250000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(ok("probe_meta", {{"path", path}})["mtime"], 1700000000250);
  const struct timespec later[2] = {{0, UTIME_OMIT}, {1700000001, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
  // Only the time was changed, not the content, so the meta must be taken from the file again and
  // not from an earlier answer.
  EXPECT_EQ(ok("probe_meta", {{"path", path}})["mtime"], 1700000001000);
}

TEST_F(ProbeCommands, MetaOpenRangeAndTail) {
  const auto path = put("log.txt", numbered_lines(1, 2500));
  Json meta = ok("probe_meta", {{"path", path}});
  EXPECT_EQ(
      meta,
      Json::parse(
          R"({"path":")" + path + R"(","size":)" +
          std::to_string(std::filesystem::file_size(path)) + R"(,"mtime":)" +
          std::to_string(mtime_ms(path)) +
          R"(,"encoding":"utf8","encodingDetected":true,"totalLines":null,"indexed":false,"indexProgress":0.0})"));
  // Keys in their order.
  EXPECT_TRUE(call("probe_meta", {{"path", path}}).json.starts_with(R"({"path":")"));
  // Looked up in the raw text, because 0 and 0.0 compare equal once parsed.
  EXPECT_NE(
      call("probe_meta", {{"path", path}}).json.find(R"("indexed":false,"indexProgress":0.0})"),
      std::string::npos);

  Json open = ok("probe_open", {{"path", path}, {"lines", 2}});
  EXPECT_EQ(open["head"]["lines"], Json({"line 1", "line 2"}));
  EXPECT_EQ(open["head"]["nextLine"], 3);
  EXPECT_EQ(open["tail"]["lines"], Json({"line 2499", "line 2500"}));
  EXPECT_EQ(open["tail"]["startLine"], 0);  // no index yet: no line numbers
  EXPECT_TRUE(open["headError"].is_null());
  EXPECT_TRUE(open["tailError"].is_null());

  Json range = ok("probe_range", {{"path", path}, {"startLine", 0}});
  EXPECT_EQ(range["startLine"], 1);
  EXPECT_EQ(range["lines"].size(), 200u);
  EXPECT_EQ(
      ok("probe_range", {{"path", path}, {"startLine", 2400}, {"lines", 100000}})["lines"].size(),
      101u);

  // After the index: totals and tail line numbers.
  ASSERT_TRUE(ok("probe_build_index", {{"path", path}}).is_null());
  // The build runs in the background, so without this wait the meta could still say that no index
  // exists.
  probe_->join_all();
  Json indexed = ok("probe_meta", {{"path", path}});
  EXPECT_EQ(indexed["totalLines"], 2500);
  EXPECT_EQ(indexed["indexed"], true);
  EXPECT_EQ(indexed["indexProgress"], 1.0);
  Json tail = ok("probe_tail", {{"path", path}, {"lines", 3}});
  // With the index the tail can number its lines: 2500 - 3 + 1 = 2498.
  EXPECT_EQ(tail["startLine"], 2498);
  EXPECT_EQ(tail["nextLine"], 2501);
  EXPECT_EQ(tail["totalLines"], 2500);
  EXPECT_EQ(ok("probe_range", {{"path", path}, {"startLine", 2001}, {"lines", 1}})["lines"],
            Json({"line 2001"}));
  // Another encoding kind does not use the byte-wise index.
  EXPECT_TRUE(ok("probe_meta", {{"path", path}, {"encoding", "utf16le"}})["totalLines"].is_null());
  // The index built for utf8 serves gbk too, because both end a line with the single byte 0A, so
  // the offsets and the count agree.
  EXPECT_EQ(ok("probe_meta", {{"path", path}, {"encoding", "gbk"}})["totalLines"], 2500);
}

TEST_F(ProbeCommands, Errors) {
  Json missing = err("probe_meta", {{"path", (tmp_ / "none.txt").string()}});
  EXPECT_EQ(missing["kind"], "notfound");
  EXPECT_TRUE(missing["message"].get<std::string>().starts_with("无法打开文件：")) << missing;
  const auto big = put("big.txt", std::string(9 * 1048576, 'x') + "\n");
  Json r = err("probe_range", {{"path", big}});
  EXPECT_EQ(r["message"], "读取失败：单行或返回文本超过 8 MiB 读取预算");
  // Opening succeeds although neither half could be read: each half carries its own error text, so
  // a failed head does not hide a readable tail.
  Json open = ok("probe_open", {{"path", big}});
  EXPECT_EQ(open["headError"], "读取头部失败：单行或返回文本超过 8 MiB 读取预算");
  EXPECT_EQ(open["tailError"], "读取尾部失败：单行或返回文本超过 8 MiB 读取预算");
  EXPECT_EQ(open["head"]["startLine"], 0);
  Json w = err("probe_window", {{"path", put("w.txt", "a\n")}, {"startLine", 5}});
  EXPECT_EQ(w["message"], "读取窗口失败：目标行超出文件范围");
}

TEST_F(ProbeCommands, TailOfLongLinesIsTruncatedNotEmpty) {
  std::string text;
  for (int i = 0; i < 12; ++i) text += std::string(1048576, 'a' + i) + "\n";
  const auto path = put("wide.txt", text);
  Json tail = ok("probe_tail", {{"path", path}, {"lines", 1000}});
  EXPECT_EQ(tail["truncated"], true);
  // Seven lines with their breaks take 7,340,039 bytes. Eight would take 8,388,616, which is 8
  // bytes over the 8 MiB budget, so the eighth from the end is cut and left out.
  EXPECT_EQ(tail["lines"].size(), 7u);  // 8 MiB from the end: 7 whole lines after a cut one
}

TEST_F(ProbeCommands, WindowDropsCr) {
  const auto path = put("crlf.txt", "a\r\nb\r\n");
  Json w = ok("probe_window", {{"path", path}});
  EXPECT_EQ(w["text"], "a\nb\n");
  EXPECT_EQ(w["window"]["eol"], "crlf");
  EXPECT_EQ(w["window"].dump(), Json::parse(w["window"].dump()).dump());
  // The same file read as a range keeps its CR; only the edit window removes it.
  EXPECT_EQ(ok("probe_range", {{"path", path}})["lines"], Json({"a\r", "b\r"}));
}

TEST_F(ProbeCommands, IndexEventsAndSupersede) {
  const auto path = put("big.txt", numbered_lines(1, 3000000));  // about 40 MB
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(ok("probe_build_index", {{"path", path}}).is_null());
  // The second build for the same path supersedes the first while that one is still scanning,
  // which is why the file has to be large.
  ASSERT_TRUE(ok("probe_build_index", {{"path", path}}).is_null());
  probe_->join_all();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  auto ev = events("sm://probe-index-progress");
  // Each build sends at most one progress event per 200 ms.
  std::size_t progress = 0;
  for (const auto& e : ev) progress += e["done"] == false;
  // The measured time covers both builds, so each can have sent at most ms / 200 events: 500 ms
  // allows 2 each, 4 together.
  EXPECT_LE(progress, 2 * (static_cast<std::size_t>(ms.count()) / 200));
  std::vector<Json> finals;
  for (const auto& e : ev)
    if (e["done"] == true) finals.push_back(e);
  ASSERT_EQ(finals.size(), 2u);
  // Exactly one final event per build: one superseded, one published. The published one
  // carries the file's line count, the superseded one none.
  int cancelled = 0;
  // Which of the two ends first is not fixed, so the loop tells them apart by their cancelled
  // field and not by position.
  for (const auto& f : finals) {
    if (f["cancelled"] == true) {
      ++cancelled;
      EXPECT_TRUE(f["error"].is_null());
      EXPECT_EQ(f["lines"], 0);
    } else {
      EXPECT_EQ(f["scannedBytes"], f["totalBytes"]);
      EXPECT_EQ(f["lines"], 3000000);
    }
  }
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(ok("probe_meta", {{"path", path}})["totalLines"], 3000000);
  // An unchanged file only confirms its cached index: one final event, nothing scanned again.
  ASSERT_TRUE(ok("probe_build_index", {{"path", path}}).is_null());
  probe_->join_all();
  auto again = events("sm://probe-index-progress");
  // The recorded events pile up over the test, so the confirmation is the earlier count plus one.
  ASSERT_EQ(again.size(), ev.size() + 1);
  EXPECT_EQ(again.back()["cancelled"], false);
  EXPECT_EQ(again.back()["done"], true);
  EXPECT_EQ(again.back()["lines"], 3000000);
}

TEST_F(ProbeCommands, ProgressIsPacedAndFailuresCarryTheirText) {
  // A build whose file vanished ends with its error text and cancelled false.
  ASSERT_TRUE(ok("probe_build_index", {{"path", (tmp_ / "gone.txt").string()}}).is_null());
  probe_->join_all();
  auto ev = events("sm://probe-index-progress");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["cancelled"], false);
  // The file could not be opened, so there is no encoding to report.
  EXPECT_TRUE(ev[0]["encoding"].is_null());
  EXPECT_TRUE(ev[0]["error"].get<std::string>().starts_with("无法打开文件：")) << ev[0];
}

TEST_F(ProbeCommands, NinthJobIsRefused) {
  // Eight jobs held open by hand, then the command meets the limit.
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) {
    ids.push_back(new_probe_job_id("search-"));
    // The jobs are only registry entries with a cancel flag and no thread behind them, so they
    // keep their places until the test ends one. The star takes the registration's own result out
    // of what with returns.
    ASSERT_TRUE(*probe_->registry.with([&](ProbeRegistry& r) {
      return register_probe_job(r, ids.back(), std::make_shared<std::atomic<bool>>(false));
    }));
  }
  Json e = err("probe_build_index", {{"path", put("a.txt", "a\n")}});
  EXPECT_EQ(e["kind"], "unsupported");
  EXPECT_EQ(e["message"], "后台探查任务已达上限，请等待或取消现有任务");
  EXPECT_EQ(err("probe_search", {{"path", put("b.txt", "a\n")}, {"pattern", "a"}})["message"],
            "后台探查任务已达上限，请等待或取消现有任务");
  EXPECT_EQ(ok("probe_cancel", {{"jobId", ids[0]}}), true);
  // Cancelling only sets a signal and leaves the job registered, so a second cancel still finds
  // it. Once finish_probe_job has removed the entry the answer is false, and its place is free for
  // the build below.
  EXPECT_EQ(ok("probe_cancel", {{"jobId", ids[0]}}), true);
  (void)probe_->registry.with([&](ProbeRegistry& r) { finish_probe_job(r, ids[0]); });
  EXPECT_EQ(ok("probe_cancel", {{"jobId", ids[0]}}), false);
  EXPECT_TRUE(ok("probe_build_index", {{"path", put("a.txt", "a\n")}}).is_null());
  EXPECT_EQ(ids[0].size(), 43u);  // "search-" + 36
}

TEST(ProbeCache, TrimKeepsTheProtectedPathAndCancelsEvicted) {
  ProbeRegistry r;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(begin_index_build(r, "p0", "index-0", flag));
  // Naming a key is enough to insert an empty entry. With p0 that makes 65, one over the 64 that
  // remain after the trim.
  for (int i = 1; i <= 64; ++i) r.line_indexes["p" + std::to_string(i)];
  trim_index_cache(r, "p64");
  EXPECT_EQ(r.line_indexes.size(), 64u);
  EXPECT_TRUE(r.line_indexes.contains("p64"));
  // Three indexes of 1,000,000 checkpoints exceed the checkpoint limit.
  ProbeRegistry big;
  auto cps = std::make_shared<LineIndex>();
  cps->checkpoints.resize(1000000);
  for (const char* p : {"a", "b", "c"}) {
    auto g = begin_index_build(big, p, std::string("index-") + p,
                               std::make_shared<std::atomic<bool>>(false));
    // All three paths share one LineIndex, yet its checkpoints count for each path: two million
    // fit, three do not. The path just published is protected, so an older one has to go.
    ASSERT_TRUE(publish_line_index(big, p, *g, cps, FileFingerprint{}, TextEncoding::Utf8));
    finish_probe_job(big, std::string("index-") + p);
  }
  EXPECT_EQ(big.line_indexes.size(), 2u);
  EXPECT_TRUE(big.line_indexes.contains("c"));
  (void)flag;
}

TEST_F(ProbeCommands, AppendingDuringAReadIsSeen) {
  const auto path = put("grow.txt", numbered_lines(1, 200000));
  std::atomic<bool> stop{false};
  // The writer appends while the main thread reads, so sooner or later a change falls between the
  // opening of the file and the end of a read.
  std::thread writer([&] {
    std::ofstream out(path, std::ios::app);
    // Paced, so that some opens find the file still between two appends.
    while (!stop) {
      out << "more\n" << std::flush;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  bool seen = false;
  std::string last;
  for (int i = 0; i < 2000 && !seen; ++i) {
    Reply r = call("probe_range", {{"path", path}, {"startLine", 150000}, {"lines", 20000}});
    last = r.json.substr(0, 200);
    // No append fell into this read, so it proves nothing and the loop tries again, up to 2000
    // times.
    if (r.ok) continue;
    const std::string message = Json::parse(r.json)["message"];
    // A write while the file is opened fails the open itself; that is no read.
    if (message.ends_with("文件在版本取样期间发生变化，请重新载入")) continue;
    // A check that returned from the test here would destroy the running writer thread and end the
    // whole program, so the loop uses EXPECT and not ASSERT.
    EXPECT_EQ(message, "读取失败：文件已被外部程序修改，请重新载入") << r.json;
    seen = true;
  }
  // The flag has to be set before the join, or the writer would go on appending and the join would
  // not return.
  stop = true;
  writer.join();
  EXPECT_TRUE(seen) << last;
}

}  // namespace
}  // namespace kl
