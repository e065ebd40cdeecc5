/*
 * Finds out whether the update endpoint offers something newer and records the offer for the
 * download step. check_for_update makes up to two network reads through on_blocking: the version
 * text first, and the manifest only when that version is newer. UpdateState is locked after a read
 * has ended, not during it, and a failed read leaves the stored record as it was. The manual and
 * the automatic entry share check_for_update; they differ in how they treat the cancel flag and in
 * the auto-check.json record that can hold back the automatic one.
 */
#include "updater/update_check.hpp"

#include <chrono>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "updater/update_origin.hpp"

namespace kl {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUnreadableVersion =
    "官网返回的版本号无法识别（官网可能还没准备好，或返回了错误页面）";
constexpr std::uint64_t kAutoCheckBackoffS = 3600;

// `failure` is a format text with one placeholder for the reason, chosen at run time, hence
// fmt::runtime. `wrapped` refers to `out` in this stack frame, so a runner must not return before
// the job has ended.
template <typename T>
std::expected<T, std::string> on_blocking(const CheckEnv& env, std::string_view failure,
                                          std::function<T()> job) {
  std::optional<T> out;
  std::function<void()> wrapped = [&] { out.emplace(job()); };
  if (!env.run_blocking) {
    try {
      wrapped();
    } catch (const std::exception& e) {
      return std::unexpected(fmt::format(fmt::runtime(failure), e.what()));
    }
  } else if (auto r = env.run_blocking(wrapped); !r) {
    return std::unexpected(fmt::format(fmt::runtime(failure), r.error()));
  }
  // Reached when a runner reports success without having run the job.
  if (!out) return std::unexpected(fmt::format(fmt::runtime(failure), "任务没有结果"));
  return std::move(*out);
}

// The first `n` characters (Unicode scalar values) of a text.
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    std::size_t len = utf8_sequence(s, i);
    // utf8_sequence gives 0 for an ill-formed byte; stepping over one byte keeps the loop moving
    // and counts it as a character.
    i += len == 0 ? 1 : len;
  }
  return std::string(s.substr(0, i));
}

bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

nlohmann::ordered_json check_result_to_json(const UpdateCheckResult& r) {
  nlohmann::ordered_json j;
  j["latestVersion"] = r.latestVersion;
  j["manifest"] = r.manifest ? manifest_to_json(*r.manifest) : nlohmann::ordered_json(nullptr);
  j["upToDate"] = r.upToDate;
  j["notice"] = r.notice ? nlohmann::ordered_json(*r.notice) : nlohmann::ordered_json(nullptr);
  return j;
}

std::uint64_t now_unix_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::expected<std::string, std::string> fetch_latest_version(const FetchPacing& pacing) {
  auto got = fetch_site_text(update_version_url(), update_cancel_requested, pacing);
  if (!got) return std::unexpected(got.error());
  std::string text(trim_utf8_white_space(got->body));
  // An error page served with status 200 fails in parse_version, and a version served with another
  // status is refused too. Both give the same failure text; the log keeps the status and the start
  // of the body.
  if (got->status == 200 && parse_version(text)) return text;
  log_diag("版本接口没返回版本号（HTTP {}，内容前 80 字：{}）", got->status, first_chars(text, 80));
  return std::unexpected(std::string(kUnreadableVersion));
}

std::expected<std::optional<UpdateManifest>, std::string> fetch_update_manifest(
    const FetchPacing& pacing) {
  auto got = fetch_site_text(update_manifest_url(), update_cancel_requested, pacing);
  if (!got) return std::unexpected(got.error());
  auto parsed = parse_json_text(got->body);
  if (!parsed) {
    log_diag("更新清单无法解析（原始错误：{}）", parsed.error());
    return std::unexpected("官网返回的更新清单无法解析（官网可能还没准备好，或返回了错误页面）");
  }
  const nlohmann::json& v = parsed->value;
  // A refusal with "ok": false is handled before the strict reader and the status check, so the
  // endpoint's own "error" text is returned whatever the HTTP status.
  if (v.is_object()) {
    auto ok = v.find("ok");
    if (ok != v.end() && ok->is_boolean() && !ok->get<bool>()) {
      auto err = v.find("error");
      if (err != v.end() && err->is_string()) return std::unexpected(err->get<std::string>());
      return std::unexpected("网站没有可自动更新的绿色包");
    }
  }
  std::expected<UpdateManifest, std::string> read;
  {
    sj::DuplicateKeyScope scope(parsed->duplicates);
    read = read_update_manifest(v);
  }
  if (!read) {
    log_diag("更新清单字段缺失（原始错误：{}）", read.error());
    return std::unexpected("官网返回的更新清单缺少必要字段");
  }
  const UpdateManifest& m = *read;
  if (got->status != 200) return std::unexpected(fmt::format("HTTP {}", got->status));
  if (!parse_version(m.version))
    return std::unexpected(fmt::format("更新清单版本号无效: {}", m.version));
  if (!m.url.starts_with("https://")) return std::unexpected("更新清单下载地址不是 https");
  if (!is_allowed_package_url(m.url))
    return std::unexpected(fmt::format("更新清单下载地址不在官网域名下: {}", m.url));
  // The digest is checked trimmed but stored as received, so a user of the field has to trim it
  // again, as download_update_package does.
  if (!is_hex64(trim_utf8_white_space(m.sha256)))
    return std::unexpected("更新清单 SHA-256 格式无效");
  if (!m.platform.empty() && m.platform != "linux")
    return std::unexpected(fmt::format("更新清单平台不匹配: {}", m.platform));
  // A size of 0, the value when the key is missing, passes here; the download then does without
  // the exact length check.
  if (m.size > kMaxPackageSize) return std::unexpected("更新包大小异常");
  auto kind = parse_package_kind(m);
  if (!kind) return std::unexpected(kind.error());
  // Example: an exe package of 150,000,000 bytes passes the general limit of 209,715,200 but fails
  // this one of 104,857,600.
  if (*kind == PackageKind::Exe && m.size > kMaxExePackageSize)
    return std::unexpected("更新包大小异常（单 exe 形态超过 100MB）");
  // The comparison comes after the checks, so a malformed manifest is an error even when its
  // version is not newer.
  if (compare_to_current_version(m.version) != VersionOrder::Newer) return std::nullopt;
  return std::optional<UpdateManifest>(std::move(*read));
}

std::expected<UpdateCheckResult, std::string> check_for_update(UpdateState& state,
                                                               const CheckEnv& env) {
  auto latest_r = on_blocking<std::expected<std::string, std::string>>(
      env, "版本检查失败: {}", [&] { return fetch_latest_version(env.pacing); });
  // The outer expected tells whether the job ran, the inner one what the read returned; both are
  // tested before the value is used.
  if (!latest_r) return std::unexpected(latest_r.error());
  if (!*latest_r) return std::unexpected(latest_r->error());
  const std::string latest = **latest_r;
  VersionOrder order = compare_to_current_version(latest);

  // fetch_latest_version returns only text that parse_version accepts, so this means the same or
  // an older version. An offer stored by an earlier check is withdrawn here together with its
  // package path and counters.
  if (order != VersionOrder::Newer) {
    UpdateCheckResult r{latest, std::nullopt, true, std::nullopt};
    auto g = lock_update_state(state);
    if (!g) return std::unexpected(g.error());
    (*g)->manifest.reset();
    (*g)->package_path.reset();
    (*g)->error.reset();
    (*g)->received = 0;
    (*g)->total = 0;
    if (order == VersionOrder::Older) {
      log_diag("官网登记的版本 v{} 比本机 v{} 还旧 —— 本机这个版本还没发布出去", latest,
               current_version());
      r.notice =
          fmt::format("官网登记的最新版本是 v{}，比本机的 v{} 还旧 —— 你这个版本还没发布出去。",
                      latest, current_version());
    }
    return r;
  }

  auto fetched = on_blocking<std::expected<std::optional<UpdateManifest>, std::string>>(
      env, "更新检查失败: {}", [&] { return fetch_update_manifest(env.pacing); });
  if (!fetched) return std::unexpected(fetched.error());
  auto g = lock_update_state(state);
  if (!g) return std::unexpected(g.error());
  if (!*fetched)
    return std::unexpected(
        fmt::format("官网已发布新版本 v{}，但下载地址暂时取不到：{}", latest, fetched->error()));
  const auto& manifest = **fetched;
  // The version text is ahead of the manifest: not up to date, yet nothing to download. The record
  // stays unchanged.
  if (!manifest)
    return UpdateCheckResult{
        latest, std::nullopt, false,
        fmt::format("官网已发布新版本 v{}，但更新包还没上传好，稍后再试。", latest)};
  UpdateRecord& rec = **g;
  // The forms are compared normalized, so an absent "package" and "ZIP" count as equal. On a match
  // the package path and counters of a finished download are kept.
  bool same_package = rec.manifest && rec.manifest->version == manifest->version &&
                      normalized_package_text(*rec.manifest) == normalized_package_text(*manifest);
  if (!same_package) {
    rec.package_path.reset();
    rec.received = 0;
    rec.total = 0;
  }
  rec.manifest = *manifest;
  rec.error.reset();
  return UpdateCheckResult{latest, *manifest, false, std::nullopt};
}

std::expected<UpdateCheckResult, std::string> run_check_update(UpdateState& state,
                                                               const CheckEnv& env) {
  if (take_update_cancel()) return std::unexpected("已取消");
  auto r = check_for_update(state, env);
  take_update_cancel();
  return r;
}

std::optional<fs::path> auto_check_file(const fs::path& data_dir) {
  if (data_dir.empty()) return std::nullopt;
  return data_dir / "auto-check.json";
}

namespace {

// Whether the last automatic check failed less than an hour ago.
bool auto_check_throttled(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  auto parsed = parse_json_text(ss.str());
  if (!parsed || !parsed->value.is_object()) return false;
  const auto& v = parsed->value;
  std::uint64_t ts = 0;
  // A missing, negative or non-numeric "ts" stays 0, which makes the failure look decades old and
  // lets the check run.
  if (auto t = v.find("ts"); t != v.end() && t->is_number_unsigned()) ts = t->get<std::uint64_t>();
  auto ok = v.find("ok");
  if (ok == v.end() || !ok->is_boolean() || ok->get<bool>()) return false;
  std::uint64_t now = now_unix_ms() / 1000;
  // The subtraction is unsigned, so a time stamp in the future counts as 0 seconds ago. Example: a
  // failure at 1000 blocks at 4599 (3599 elapsed) and no longer at 4600.
  std::uint64_t elapsed = ts > now ? 0 : now - ts;
  return elapsed < kAutoCheckBackoffS;
}

}  // namespace

std::expected<std::optional<UpdateCheckResult>, std::string> run_auto_check_update(
    std::optional<bool> auto_update, const fs::path& data_dir, UpdateState& state,
    const CheckEnv& env) {
  if (!auto_update || !*auto_update) return std::nullopt;
  auto file = auto_check_file(data_dir);
  if (file && auto_check_throttled(*file)) return std::nullopt;
  auto r = check_for_update(state, env);
  // A cancel meant for a manual check or a download stops this one too; that is no failure
  // of the endpoint, so it is not recorded (it would silence automatic checks for an hour).
  bool cancelled = !r && r.error() == "已取消";
  // Successes are recorded too: "ok": true replaces an earlier failure and so lifts the hour's
  // pause. A folder or file that cannot be written does not change the result of the check.
  if (file && !cancelled) {
    std::error_code ec;
    fs::create_directories(file->parent_path(), ec);
    nlohmann::ordered_json rec;
    rec["ok"] = r.has_value();
    rec["ts"] = now_unix_ms() / 1000;
    std::ofstream out(*file, std::ios::binary | std::ios::trunc);
    out << dump_json(rec);
  }
  if (!r) return std::unexpected(r.error());
  return std::optional<UpdateCheckResult>(std::move(*r));
}

}  // namespace kl
