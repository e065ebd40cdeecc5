// The download against the loopback endpoint: retries and their pauses, the fatal answers,
// the size cap, cancel, reuse of an earlier download, the digest, and the prepared layout.
#include "updater/update_download.hpp"

#include <cstdio>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "updater/update_harness.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing_update::TempDir;
using testing_update::UpdateServer;

// Runs run_download_update against a loopback server and checks what it returns, emits, records in
// UpdateState and leaves in the staging folder. One real zip is built for the whole suite, and its
// digest and size fill a manifest that is put straight into the state, so most tests need no check
// first. The environment handed to the download collects progress events and adds up pauses
// instead of sleeping. One test instead runs check, download and state through the klctl program,
// and the last covers the progress and digest helpers directly.
const std::string kPkg = "/pkg/update.zip";

// The package is shared by the suite, while state, work folder, events and pauses are new for each
// test. Tests therefore can't reuse each other's downloads.
class Download : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    package_ = dir_->path() / "package.zip";
    // The program entry is 1100000 bytes, just above 1 MiB (1048576), and carries mode 0755. The
    // library beside it shows that the rest of the zip is unpacked too.
    ASSERT_TRUE(testing_update::make_zip(
        package_, {{"entries",
                    {{{"name", "kestrolane"}, {"data", "elf:1100000"}, {"mode", 0755}},
                     {{"name", "lib/libpdfium.so"}, {"data", "text:so"}}}}}));
    // Taken from the finished file, so the default manifest matches what the server sends.
    digest_ = testing_update::sha256_hex(package_);
    size_ = fs::file_size(package_);
  }
  static void TearDownTestSuite() { delete dir_; }
  void SetUp() override { update_cancel_flag = false; }
  void TearDown() override { update_cancel_flag = false; }

  // Stands in for a successful check. Of extra, just size, sha256 and package are looked at; other
  // keys have no effect. A size of 0 promises no length, so a body of another length gets as far
  // as the size cap or the digest.
  void set_manifest(const UpdateServer& s, json extra = json::object()) {
    UpdateManifest m;
    m.version = "1.2.0";
    m.url = s.url(kPkg);
    m.sha256 = digest_;
    m.size = size_;
    if (extra.contains("size")) m.size = extra["size"];
    if (extra.contains("sha256")) m.sha256 = extra["sha256"];
    if (extra.contains("package")) m.package = extra["package"];
    (*lock_update_state(state_))->manifest = m;
  }
  json package_response() const { return {{"file", package_.string()}}; }

  // Runs one download with the real transfer but recorded events and pauses. The mutex is needed
  // because the cancel test reads events_ from a second thread while the download adds to it.
  std::expected<void, std::string> download() {
    DownloadEnv env;
    env.emit = [this](std::string e) {
      std::lock_guard lock(mu_);
      events_.push_back(json::parse(e));
    };
    // Adding up the pauses makes the retry delays checkable without waiting for them.
    env.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mu_);
      slept_ += d;
    };
    return run_download_update(state_, work_.path() / "update", env);
  }
  // The folder is named after the version, so "1.2.0" must stay equal to the one in set_manifest.
  fs::path staging() const { return work_.path() / "update" / "1.2.0"; }
  std::vector<std::string> phases() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (auto& e : events_) out.push_back(e["phase"]);
    return out;
  }

  static inline TempDir* dir_ = nullptr;
  static inline fs::path package_;
  static inline std::string digest_;
  static inline std::uint64_t size_ = 0;
  UpdateState state_;
  TempDir work_;
  std::mutex mu_;
  std::vector<json> events_;
  std::chrono::milliseconds slept_{0};
};

// Both refusals come before any transfer and must leave the record as it was.
TEST_F(Download, NeedsACheckFirstAndRunsOneAtATime) {
  EXPECT_EQ(download().error(), "请先检查更新");
  // Calling without a manifest is refused but not stored as a download error.
  EXPECT_FALSE((*lock_update_state(state_))->error);
  // No answers are scripted; the server is there to give set_manifest a URL.
  UpdateServer s(json::object());
  set_manifest(s);
  (*lock_update_state(state_))->downloading = true;
  EXPECT_EQ(download().error(), "更新正在下载，请稍候");
  // The flag belongs to the download said to be running, so the refused call must not clear it.
  EXPECT_TRUE((*lock_update_state(state_))->downloading);
}

TEST_F(Download, RetriesAfter503ThenPreparesTheZip) {
  UpdateServer s(json{{kPkg,
                       {{{"status", 503}, {"body", "busy"}},
                        {{"status", 503}, {"body", "busy"}},
                        package_response()}}});
  ASSERT_TRUE(s.running());
  set_manifest(s);
  testing::internal::CaptureStderr();
  auto r = download();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  // The two lines must follow each other directly, which also fixes the pauses: 700 ms, then twice
  // that.
  EXPECT_NE(
      err.find(
          "[Kestrolane] 下载更新包 第 1 次失败（官网暂时不可用（HTTP 503））；700 毫秒后重试\n"
          "[Kestrolane] 下载更新包 第 2 次失败（官网暂时不可用（HTTP 503））；1400 毫秒后重试\n"),
      std::string::npos)
      << err;
  // 700 + 1400 = 2100; no pause follows the third, successful attempt.
  EXPECT_EQ(slept_, 2100ms);
  EXPECT_EQ(s.count(kPkg), 3);
  auto p = phases();
  // Guards the index p.size() - 2 below, and the three phases expected are the least a full run
  // can emit.
  ASSERT_GE(p.size(), 3u);
  EXPECT_EQ(p.front(), "downloading");
  EXPECT_EQ(p[p.size() - 2], "verifying");
  EXPECT_EQ(p.back(), "ready");
  EXPECT_EQ(events_.back(), (json{{"phase", "ready"},
                                  {"received", size_},
                                  {"total", size_},
                                  {"percent", 100},
                                  {"version", "1.2.0"}}));
  auto g = lock_update_state(state_);
  // The path names the unpacked program, not the zip it came in.
  EXPECT_EQ(*(*g)->package_path, staging() / "kestrolane");
  EXPECT_EQ((*g)->received, size_);
  EXPECT_FALSE((*g)->downloading);
  EXPECT_TRUE(fs::exists(staging() / "lib/libpdfium.so"));
  // The zip stays next to the unpacked files, and the partial file's name is gone once the
  // download is complete.
  EXPECT_TRUE(fs::exists(staging() / "update.zip"));
  EXPECT_FALSE(fs::exists(staging() / "update.zip.part"));
}

TEST_F(Download, FailuresThatEndIt) {
  struct Case {
    json responses;
    json manifest;
    std::string text;
    int requests;
  };
  // A 503 and a short body are tried three times, and their text gets the "3 次" ending. A 404, too
  // many bytes, a wrong digest and a wrong program size end it after one request. In the last case
  // the bytes match the digest, so the refusal comes from the size of the zip taken as a bare exe.
  const std::vector<Case> cases = {
      {{{{"status", 503}, {"body", "busy"}}},
       json::object(),
       "官网暂时不可用（HTTP 503）；已尝试 3 次仍未成功",
       3},
      {{{{"status", 404}, {"body", R"({"ok":false})"}}},
       json::object(),
       "官网没有提供更新包（HTTP 404）",
       1},
      {{{{"zeros", 209715201}}}, {{"size", 0}}, "更新包超过大小上限", 1},
      {{{{"body", "short"}}},
       json::object(),
       "更新包没下完（期望 " + std::to_string(size_) + " 字节，实际 5 字节）；已尝试 3 次仍未成功",
       3},
      {{{{"body", "whole but wrong"}}},
       {{"size", 0}},
       "更新包校验失败（SHA-256 不一致），已丢弃",
       1},
      {{{{"file", package_.string()}}},
       {{"package", "exe"}},
       "新版本 exe 大小异常：" + std::to_string(size_) + " 字节",
       1},
  };
  // The cases share state_ and the staging folder, so each one also relies on the one before
  // having cleared the downloading flag.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    UpdateServer s(json{{kPkg, c.responses}});
    ASSERT_TRUE(s.running());
    set_manifest(s, c.manifest);
    testing::internal::CaptureStderr();
    auto r = download();
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
    EXPECT_EQ(s.count(kPkg), c.requests);
    auto g = lock_update_state(state_);
    // The returned text is also kept in the state, where update_state_cmd style readers can find
    // it later.
    EXPECT_EQ(*(*g)->error, c.text);
    EXPECT_FALSE((*g)->package_path);
    EXPECT_FALSE((*g)->downloading);
    // Both forms are checked for leftovers, the zip's partial file and those of the exe form,
    // whichever the case used.
    EXPECT_FALSE(fs::exists(staging() / "update.zip.part"));
    EXPECT_FALSE(fs::exists(staging() / "kestrolane.part"));
    EXPECT_FALSE(fs::exists(staging() / "pkg.exe.sha256"));
  }
}

// The first answer is 4 MiB sent slowly enough to be interrupted, the second the real package. The
// manifest size is 0 because the zeros don't have the package's length.
TEST_F(Download, CancelMidTransferThenTheNextOneRuns) {
  UpdateServer s(json{{kPkg, {{{"zeros", 4 << 20}, {"trickle_ms", 50}}, package_response()}}});
  ASSERT_TRUE(s.running());
  set_manifest(s, {{"size", 0}});
  std::thread canceller([&] {
    // Waits for an event that reports received bytes, so the cancel lands inside the transfer.
    // After about 4 seconds (400 times 10 ms) it cancels anyway, so the test can't hang here.
    for (int i = 0; i < 400; ++i) {
      {
        // Held for the scan alone; keeping it during the sleep would block the download's emit.
        std::lock_guard lock(mu_);
        bool moving = false;
        for (auto& e : events_) moving |= e["received"].get<std::uint64_t>() > 0;
        if (moving) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    update_cancel_flag = true;
  });
  auto r = download();
  canceller.join();
  EXPECT_EQ(r.error(), "已取消");
  EXPECT_FALSE(fs::exists(staging() / "update.zip.part"));
  EXPECT_EQ(*(*lock_update_state(state_))->error, "已取消");
  EXPECT_FALSE(update_cancel_flag.load());  // taken at the end
  set_manifest(s);
  ASSERT_TRUE(download());
  // One request per download: the cancelled transfer was not retried.
  EXPECT_EQ(s.count(kPkg), 2);
}

TEST_F(Download, ReusesAnEarlierDownload) {
  UpdateServer s(json{{kPkg, {package_response()}}});
  ASSERT_TRUE(s.running());
  // The manifest digest is in upper case with a space on either side, and must still match both
  // the fresh download and the reused file.
  set_manifest(s, {{"sha256", " " + [] {
                      std::string d = digest_;
                      for (char& c : d) c = static_cast<char>(std::toupper(c));
                      return d;
                    }() + " "}});
  ASSERT_TRUE(download());
  // Leaves just the second run's events for the phase check below.
  events_.clear();
  ASSERT_TRUE(download());
  EXPECT_EQ(s.count(kPkg), 1);
  // There is no "downloading" phase, but the file found on disk is verified again before it is
  // reused.
  EXPECT_EQ(phases(), (std::vector<std::string>{"verifying", "ready"}));
}

TEST_F(Download, PendingCancelFailsAtOnce) {
  UpdateServer s(json{{kPkg, {package_response()}}});
  set_manifest(s);
  update_cancel_flag = true;
  // The waiting cancel is used up by this call without a request, so the download at the end
  // succeeds.
  EXPECT_EQ(download().error(), "已取消");
  EXPECT_EQ(s.count(kPkg), 0);
  EXPECT_TRUE(download());
}

// The commands through the dispatcher, as the test build of klctl runs them.
TEST_F(Download, KlctlRunsCheckDownloadAndState) {
  UpdateServer s(json{{kPkg, {package_response()}}});
  ASSERT_TRUE(s.running());
  // The manifest names the server's own port, known only now: a second server serves it.
  json m = {{"version", "1.2.0"}, {"url", s.url(kPkg)}, {"sha256", digest_}, {"size", size_}};
  UpdateServer endpoint(json{{"/p/kestrolane/version", {{{"body", "1.2.0"}}}},
                             {"/p/kestrolane/update.json", {{{"body", m.dump()}}}}});
  ASSERT_TRUE(endpoint.running());
  // The three commands run in one process, so the manifest found by the check is there for the
  // download, and its outcome for the state query.
  std::string cmd = std::string("'") + KL_KLCTL_TESTING_BIN +
                    "' invoke check_update_cmd invoke download_update_cmd invoke update_state_cmd"
                    " --data-dir '" +
                    work_.path().string() + "' --update-origin " + endpoint.origin() +
                    " --test-ca '" + UpdateServer::ca_file().string() + "'";
  FILE* out = ::popen(cmd.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::vector<json> lines;
  // Each line is parsed as a whole JSON value, so a line longer than this buffer would be cut and
  // fail to parse.
  char buf[65536];
  while (std::fgets(buf, sizeof buf, out)) lines.push_back(json::parse(buf));
  EXPECT_EQ(::pclose(out), 0);
  // The least possible output is the check's reply, three phase events, the download's reply and
  // the state's reply.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines.front()["ok"]["latestVersion"], "1.2.0");
  EXPECT_EQ(lines.front()["ok"]["manifest"]["url"], s.url(kPkg));
  EXPECT_EQ(lines.front()["ok"]["upToDate"], false);
  std::vector<std::string> phases;
  // Event lines stand between the replies and are told apart by their "event" key.
  for (auto& l : lines)
    if (l.contains("event")) {
      EXPECT_EQ(l["event"], "sm://update-progress");
      phases.push_back(l["payload"]["phase"]);
    }
  EXPECT_EQ(phases.front(), "downloading");
  EXPECT_EQ(phases.back(), "ready");
  // Replies come in command order, so the last line but one answers the download, with null for
  // success.
  EXPECT_EQ(lines[lines.size() - 2], (json{{"ok", nullptr}}));
  EXPECT_EQ(lines.back()["ok"]["phase"], "ready");
  EXPECT_EQ(lines.back()["ok"]["received"], size_);
  EXPECT_TRUE(fs::exists(work_.path() / "update/1.2.0/kestrolane"));
}

// Percent is 50 / 200 = 25, is held at 100 when 500 of 200 bytes are reported, and is 0 when the
// total is 0, which avoids a division by zero.
TEST(DownloadHelpers, ProgressAndDigest) {
  EXPECT_EQ(update_progress_json("downloading", 50, 200, "1.2.0"),
            R"({"phase":"downloading","received":50,"total":200,"percent":25,"version":"1.2.0"})");
  EXPECT_EQ(update_progress_json("downloading", 500, 200, "v"),
            R"({"phase":"downloading","received":500,"total":200,"percent":100,"version":"v"})");
  EXPECT_EQ(update_progress_json("downloading", 5, 0, "v"),
            R"({"phase":"downloading","received":5,"total":0,"percent":0,"version":"v"})");
  EXPECT_TRUE(digest_eq("ABc", "abC"));
  // The comparison ignores case but not spaces, so a digest has to be trimmed before it gets here.
  EXPECT_FALSE(digest_eq(" abc", "abc"));
}

}  // namespace
}  // namespace kl
