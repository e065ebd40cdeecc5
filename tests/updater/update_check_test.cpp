// The update check against the loopback endpoint: versions, the strict manifest with every
// refusal, the record it leaves, the automatic check's hour of silence, and cancels.
#include "updater/update_check.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "base/json_text.hpp"
#include "updater/update_harness.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;

// Drives run_check_update and run_auto_check_update against a loopback server whose scripted
// answers are served in order, a lone answer being repeated. The manual check reads the version
// first and goes on to the manifest when that version is newer than the local v1.0.0. Tests
// compare the returned result or error text, the shared UpdateState and the server's request
// counts, so a needless request fails as surely as a wrong answer. The automatic check adds a
// small record file, which decides whether a request is made at all.
UpdateManifest check_manifest_of_version(std::string version) {
  UpdateManifest m;
  m.version = std::move(version);
  return m;
}
using nlohmann::json;
using testing_update::TempDir;
using testing_update::UpdateServer;

const std::string kVersionPath = "/p/kestrolane/version";
const std::string kManifestPath = "/p/kestrolane/update.json";
// Expected both from the manual check and from the automatic one, which passes the same failure
// text on.
const std::string kUnreadable = "官网返回的版本号无法识别（官网可能还没准备好，或返回了错误页面）";

// Builds one scripted answer; a status other than 200 lets a test pair a well-formed body with a
// failed request.
json text(std::string body, int status = 200) {
  return {{"status", status}, {"body", std::move(body)}};
}

// The cancel flag is global and one test ends with it still set, so it is cleared on both sides of
// each test. GoogleTest builds a new fixture per test, which gives each one an empty state_.
class Check : public testing::Test {
 protected:
  void SetUp() override { update_cancel_flag = false; }
  void TearDown() override { update_cancel_flag = false; }
  UpdateState state_;
};

// The five answers are used up in order by five checks: equal, older, then three that can't be
// read as a version.
TEST_F(Check, VersionAnswers) {
  UpdateServer s(json{{kVersionPath,
                       {text(" v1.0.0 \n"), text("0.9.5"), text("1.2.0-beta"),
                        text("<html>" + std::string(200, 'x') + "</html>"), text("1.2.0", 404)}}});
  ASSERT_TRUE(s.running());
  TempDir dir;
  // The file really exists, so the check forgetting its path can't be put down to a missing
  // package.
  testing_update::write_file(dir.path() / "kestrolane", "x");
  {
    // Plants what an earlier check and download would leave. The braces release the guard before
    // run_check_update, which has to change the same record.
    auto g = lock_update_state(state_);
    (*g)->manifest = check_manifest_of_version("1.1.0");
    (*g)->package_path = dir.path() / "kestrolane";
    (*g)->received = 7;
  }
  auto r = run_check_update(state_);
  ASSERT_TRUE(r) << r.error();
  // The answer " v1.0.0 \n" comes back without its white space but with its "v", and it equals the
  // local version, so there is no notice.
  EXPECT_EQ(dump_json(check_result_to_json(*r)),
            R"({"latestVersion":"v1.0.0","manifest":null,"upToDate":true,"notice":null})");
  {
    auto g = lock_update_state(state_);
    // Being up to date drops the old manifest for 1.1.0, the package path and the 7 received bytes
    // together.
    EXPECT_FALSE((*g)->manifest);
    EXPECT_FALSE((*g)->package_path);
    EXPECT_EQ((*g)->received, 0u);
  }
  testing::internal::CaptureStderr();
  // 0.9.5 is older than the local 1.0.0. That is still a success and still up to date, but it is
  // logged and explained in the notice.
  r = run_check_update(state_);
  EXPECT_NE(
      testing::internal::GetCapturedStderr().find(
          "[Kestrolane] 官网登记的版本 v0.9.5 比本机 v1.0.0 还旧 —— 本机这个版本还没发布出去\n"),
      std::string::npos);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->upToDate);
  EXPECT_EQ(*r->notice,
            "官网登记的最新版本是 v0.9.5，比本机的 v1.0.0 还旧 —— 你这个版本还没发布出去。");

  // A suffix, an HTML page and a good number under status 404 are all refused. The caller gets one
  // fixed text, while the log carries the status and the start of the body.
  for (const char* expected_log :
       {"（HTTP 200，内容前 80 字：1.2.0-beta）", "（HTTP 200，内容前 80 字：<html>xxxx",
        "（HTTP 404，内容前 80 字：1.2.0）"}) {
    testing::internal::CaptureStderr();
    r = run_check_update(state_);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kUnreadable);
    EXPECT_NE(err.find(std::string("[Kestrolane] 版本接口没返回版本号") + expected_log),
              std::string::npos)
        << err;
  }
  // None of the five answers was a readable newer version, so the manifest was not asked for.
  EXPECT_EQ(s.count(kManifestPath), 0);
}

// Check tests never fetch the package: its URL only has to name the endpoint's host.
json manifest(json extra = json::object()) {
  // A minimal manifest that passes the check: the optional size, platform, package and notes are
  // absent.
  json m = {{"version", "1.2.0"},
            {"url", "https://127.0.0.1/pkg/update.zip"},
            {"sha256", std::string(64, 'a')}};
  // Keys in extra replace the defaults or are added. A nullptr value ends up as a JSON null, which
  // is not the same as leaving the key out: null notes are refused, a null package is accepted.
  m.update(extra);
  return m;
}

// Each case supplies one manifest answer, and the order of the table is the order of the requests.
TEST_F(Check, ManifestRefusalsAndAcceptance) {
  const std::string prefix = "官网已发布新版本 v1.2.0，但下载地址暂时取不到：";
  struct Case {
    json response;
    // An optional, because an empty string is itself an expected failure text in one case.
    std::optional<std::string> failure;  // none: accepted
  };
  // Upper-case digits, used below with a space on either side to show that both are accepted.
  const std::string h64(64, 'A');
  std::vector<Case> cases = {
      {text(manifest({{"url", "http://127.0.0.1/p.zip"}}).dump()), "更新清单下载地址不是 https"},
      {text(manifest({{"url", "HTTPS://127.0.0.1/p.zip"}}).dump()), "更新清单下载地址不是 https"},
      {text(manifest({{"url", "https://localhost/p.zip"}}).dump()),
       "更新清单下载地址不在官网域名下: https://localhost/p.zip"},
      {text(manifest({{"url", "https://127.0.0.1@evil.example/p.zip"}}).dump()),
       "更新清单下载地址不在官网域名下: https://127.0.0.1@evil.example/p.zip"},
      {text(manifest({{"sha256", std::string(63, 'a')}}).dump()), "更新清单 SHA-256 格式无效"},
      {text(manifest({{"sha256", std::string(65, 'a')}}).dump()), "更新清单 SHA-256 格式无效"},
      {text(manifest({{"platform", "Windows"}}).dump()), "更新清单平台不匹配: Windows"},
      {text(manifest({{"platform", "win"}}).dump()), "更新清单平台不匹配: win"},
      {text(manifest({{"size", 209715201}}).dump()), "更新包大小异常"},
      {text(manifest({{"size", 104857601}, {"package", "exe"}}).dump()),
       "更新包大小异常（单 exe 形态超过 100MB）"},
      {text(manifest({{"package", "msi"}}).dump()),
       "更新清单的包形态不支持：msi（本版本只认 zip / exe / tree）"},
      {text(R"({"version":"1.2.0","version":"1.3.0","url":"https://127.0.0.1/p","sha256":")" +
            std::string(64, 'a') + "\"}"),
       "官网返回的更新清单缺少必要字段"},
      {text(manifest({{"notes", nullptr}}).dump()), "官网返回的更新清单缺少必要字段"},
      {text(R"({"url":"https://127.0.0.1/p","sha256":"x"})"), "官网返回的更新清单缺少必要字段"},
      {text("<html>oops</html>"),
       "官网返回的更新清单无法解析（官网可能还没准备好，或返回了错误页面）"},
      {text(R"({"ok":false})"), "网站没有可自动更新的绿色包"},
      {text(R"({"ok":false,"error":""})"), ""},  // the failure text ends at the colon
      {text(R"({"ok":false,"error":"还没准备好"})", 404), "还没准备好"},
      {text(manifest().dump(), 404), "HTTP 404"},
      {text(manifest({{"version", "1.2.0-rc"}}).dump()), "更新清单版本号无效: 1.2.0-rc"},
      {text(manifest({{"version", "1.2.x"}}).dump()), "更新清单版本号无效: 1.2.x"},
      // accepted forms
      {text(manifest({{"sha256", " " + h64 + " "},
                      {"size", 209715200},
                      {"schema", 99},
                      {"platform", "linux"},
                      {"package", nullptr},
                      {"extra", true}})
                .dump()),
       std::nullopt},
      {{{"status", 200},
        {"body", manifest({{"size", 104857600}, {"package", " EXE "}}).dump()},
        {"gzip", true}},
       std::nullopt},
  };
  // Built from the same table, so answer i belongs to case i as long as each check makes exactly
  // one manifest request.
  json responses = json::array();
  for (const auto& c : cases) responses.push_back(c.response);
  UpdateServer s(json{{kVersionPath, {text("1.2.0")}}, {kManifestPath, responses}});
  ASSERT_TRUE(s.running());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // Captured and thrown away, to keep the check's log lines out of the test output.
    testing::internal::CaptureStderr();
    auto r = run_check_update(state_);
    testing::internal::GetCapturedStderr();
    const auto& c = cases[i];
    // state_ is shared by the whole loop, so the accepted cases also show that earlier refusals
    // don't block a later check.
    if (!c.failure) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_FALSE(r->upToDate);
      ASSERT_TRUE(r->manifest);
      EXPECT_EQ(r->latestVersion, "1.2.0");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), prefix + *c.failure);
    }
  }
  // One request per case: a refused manifest is not fetched again, which would also have shifted
  // the answers against the table.
  EXPECT_EQ(s.count(kManifestPath), static_cast<int>(cases.size()));
}

// Four checks see the same version 1.2.0 but different manifests: one for 1.0.0, two identical
// ones for 1.2.0, then one of the "tree" form.
TEST_F(Check, NewerVersionWithOlderManifestAndTheRecord) {
  UpdateServer s(json{{kVersionPath, {text("1.2.0")}},
                      {kManifestPath,
                       {text(manifest({{"version", "1.0.0"}}).dump()), text(manifest().dump()),
                        text(manifest().dump()), text(manifest({{"package", "tree"}}).dump())}}});
  ASSERT_TRUE(s.running());
  // The version says 1.2.0 while the manifest still says 1.0.0. This is a success without a
  // manifest, neither up to date nor ready to download.
  auto r = run_check_update(state_);
  ASSERT_TRUE(r);
  EXPECT_EQ(
      dump_json(check_result_to_json(*r)),
      R"({"latestVersion":"1.2.0","manifest":null,"upToDate":false,"notice":"官网已发布新版本 v1.2.0，但更新包还没上传好，稍后再试。"})");
  ASSERT_TRUE(run_check_update(state_));
  {
    // Imitates a finished download of the manifest that the second check stored.
    auto g = lock_update_state(state_);
    (*g)->package_path = "/somewhere/kestrolane";
    (*g)->received = (*g)->total = 42;
  }
  ASSERT_TRUE(run_check_update(state_));  // same version and form: the download stays valid
  EXPECT_EQ((*lock_update_state(state_))->received, 42u);
  EXPECT_TRUE((*lock_update_state(state_))->package_path);
  ASSERT_TRUE(run_check_update(state_));  // another form: forgotten
  // The earlier manifest named no package form, so "tree" counts as a change although the version
  // is equal. Path and total go together.
  EXPECT_FALSE((*lock_update_state(state_))->package_path);
  EXPECT_EQ((*lock_update_state(state_))->total, 0u);
  EXPECT_EQ(*(*lock_update_state(state_))->manifest->package, "tree");
}

TEST_F(Check, PendingCancelIsTakenOnce) {
  UpdateServer s(json{{kVersionPath, {text("1.0.0")}}});
  ASSERT_TRUE(s.running());
  update_cancel_flag = true;
  // The cancel is noticed before any request is sent, and failing with it clears the flag, so the
  // next check runs normally.
  EXPECT_EQ(run_check_update(state_).error(), "已取消");
  EXPECT_EQ(s.count(kVersionPath), 0);
  EXPECT_TRUE(run_check_update(state_));
  EXPECT_EQ(s.count(kVersionPath), 1);
}

TEST_F(Check, AutomaticCheckThrottle) {
  UpdateServer s(json{{kVersionPath, {text("1.0.0")}}});
  ASSERT_TRUE(s.running());
  TempDir dir;
  const fs::path file = dir.path() / "auto-check.json";
  // Off: nothing read, nothing written.
  EXPECT_EQ(*run_auto_check_update(false, dir.path(), state_), std::nullopt);
  // An unset setting counts as off. The inner nullopt means that no check was made, which differs
  // from a failed one.
  EXPECT_EQ(*run_auto_check_update(std::nullopt, dir.path(), state_), std::nullopt);
  EXPECT_FALSE(fs::exists(file));
  // The record keeps seconds, hence the division of the millisecond clock.
  const std::uint64_t now = now_unix_ms() / 1000;
  // A failure 10 seconds old silences the check, and so does one stamped in the future. At exactly
  // 3600 seconds the silence is over, and time passing during the test can only make that record
  // older. A success stamped now does not silence anything, nor does a record that can't be read.
  struct Case {
    std::string record;
    bool checks;
  } cases[] = {
      {R"({"ok":false,"ts":)" + std::to_string(now - 10) + "}", false},
      {R"({"ok":false,"ts":)" + std::to_string(now + 1000) + "}", false},
      {R"({"ok":false,"ts":)" + std::to_string(now - 3600) + "}", true},
      {R"({"ok":true,"ts":)" + std::to_string(now) + "}", true},
      {"not json", true},
      {R"({"ok":"false","ts":0})", true},
  };
  // The server's count runs on across the cases, so the expected number has to accumulate too.
  int expected_requests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    // Written anew each time, because a check that ran has replaced the file with its own record.
    testing_update::write_file(file, c.record);
    auto r = run_auto_check_update(true, dir.path(), state_);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->has_value(), c.checks);
    if (c.checks) {
      ++expected_requests;
      auto rec = json::parse(testing_update::read_file(file));
      EXPECT_EQ(rec["ok"], true);
      EXPECT_GE(rec["ts"].get<std::uint64_t>(), now);
      // Compares the raw text, since parsing into json sorts the keys and would hide their order
      // in the file.
      EXPECT_EQ(testing_update::read_file(file).substr(0, 15), R"({"ok":true,"ts")");
    } else {
      EXPECT_EQ(testing_update::read_file(file), c.record);  // untouched
    }
    EXPECT_EQ(s.count(kVersionPath), expected_requests);
  }
}

TEST_F(Check, AutomaticCheckFailureAndCancel) {
  UpdateServer s(json{{kVersionPath, {text("nope")}}});
  ASSERT_TRUE(s.running());
  TempDir dir;
  const fs::path file = dir.path() / "auto-check.json";
  testing::internal::CaptureStderr();
  auto r = run_auto_check_update(true, dir.path(), state_);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.error(), kUnreadable);
  // The failed check leaves ok false with a fresh time, which is what silences the next call.
  EXPECT_EQ(json::parse(testing_update::read_file(file))["ok"], false);
  // Within the hour: no request.
  EXPECT_EQ(*run_auto_check_update(true, dir.path(), state_), std::nullopt);
  EXPECT_EQ(s.count(kVersionPath), 1);

  // A pending cancel stops an automatic check without recording it, and stays pending.
  fs::remove(file);
  // The file had to go first: its fresh failure would have silenced the call before the cancel
  // could show. Unlike the manual check, this one leaves the flag set, and TearDown clears it.
  update_cancel_flag = true;
  r = run_auto_check_update(true, dir.path(), state_);
  EXPECT_EQ(r.error(), "已取消");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(update_cancel_flag.load());
}

}  // namespace
}  // namespace kl
