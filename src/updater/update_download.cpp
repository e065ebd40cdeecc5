/*
 * Downloads the package of the stored manifest and prepares a program that can be started from it.
 * run_download_update claims the record under the lock, copies the manifest and runs
 * download_update_package without holding that lock, because Progress takes it for its own
 * reports. The transfer goes to a .part file that gets its final name only after its SHA-256 has
 * matched; the package form then decides how the staging folder is prepared. The outcome, a path
 * or a failure text, is written back to the record at the end.
 */
#include "updater/update_download.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "base/file_helpers.hpp"
#include "base/json_text.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "services/http.hpp"
#include "updater/package_checks.hpp"
#include "base/app_error.hpp"

namespace kl {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kOperation = "下载更新包";
constexpr int kAttempts = 3;
constexpr auto kProgressGap = 120ms;
// The pause between attempts is cut into these slices so that a cancel is noticed within about one
// slice.
constexpr auto kPauseSlice = 50ms;

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}
void remove_tree_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// symlink_status does not follow links, so a symbolic link under the package's name is not taken
// for an earlier download.
bool is_plain_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Progress of one download: the total it reports (the manifest's size, replaced by the
// server's content length once one is declared) and when it last reported.
struct Progress {
  const DownloadEnv& env;
  UpdateState& state;
  const std::string& version;
  std::uint64_t total = 0;
  std::chrono::steady_clock::time_point last{};

  void emit(std::string_view phase, std::uint64_t received, std::uint64_t t) const {
    if (env.emit) env.emit(update_progress_json(phase, received, t, version));
  }
  // The guard lives only inside the if, so the lock is free again before an event is emitted. When
  // the lock fails, the counters are skipped and the download goes on.
  void set_counters(std::uint64_t received, std::uint64_t t) const {
    if (auto g = lock_update_state(state)) {
      (*g)->received = received;
      (*g)->total = t;
    }
  }
  void report(std::uint64_t received, std::optional<std::uint64_t> content_length) {
    if (content_length && *content_length != 0) total = *content_length;
    auto now = std::chrono::steady_clock::now();
    // The first and the final report of a transfer skip the 120 ms gap. Example with a total of
    // 1000: 400 bytes reported 50 ms after the last report are dropped, 1000 bytes are sent.
    bool due = received == 0 || (total != 0 && received >= total) ||
               std::chrono::duration_cast<std::chrono::milliseconds>(now - last) >= kProgressGap;
    if (!due) return;
    last = now;
    set_counters(received, total);
    emit("downloading", received, total);
  }
};

struct Attempt {
  std::optional<std::uint64_t> written;  // success
  HttpError error;
};

}  // namespace

std::string update_progress_json(std::string_view phase, std::uint64_t received,
                                 std::uint64_t total, std::string_view version) {
  nlohmann::ordered_json j;
  j["phase"] = phase;
  j["received"] = received;
  j["total"] = total;
  // Capping first keeps the result at 100 or below when more arrives than announced, and
  // multiplying before the division keeps the whole percent: 50 of 200 gives 25, 300 of 200 gives
  // 100.
  j["percent"] = total == 0 ? 0 : std::min(received, total) * 100 / total;
  j["version"] = version;
  return dump_json(j);
}

bool digest_eq(std::string_view a, std::string_view b) { return ascii_iequals(a, b); }

std::expected<std::pair<fs::path, std::uint64_t>, std::string> download_update_package(
    const UpdateManifest& manifest, UpdateState& state, const DownloadEnv& env) {
  const fs::path staging = env.update_dir / sanitize_version_for_file(manifest.version);
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return std::unexpected(fmt::format("创建更新目录失败: {}", os_error_words(ec)));
  auto kind = parse_package_kind(manifest);
  if (!kind) return std::unexpected(kind.error());
  const fs::path exe = staging / kProgramFileName;
  // An exe package is downloaded directly under the program's name; the other two forms arrive as
  // update.zip and yield the program in the preparation below.
  const fs::path target = *kind == PackageKind::Exe ? exe : staging / "update.zip";
  const fs::path exe_sidecar = staging / "pkg.exe.sha256";
  const std::string expected_digest(trim_utf8_white_space(manifest.sha256));

  Progress progress{env, state, manifest.version, manifest.size, {}};
  std::optional<std::string> digest;
  std::uint64_t size = 0;

  // An earlier download of the same package.
  if (is_plain_file(target)) {
    bool reuse = true;
    auto len = fs::file_size(target, ec);
    // With a manifest size of 0 the length is not compared, and the digest alone decides about
    // reuse.
    if (manifest.size != 0 && (ec || len != manifest.size)) reuse = false;
    std::optional<std::string> d;
    if (reuse) {
      auto h = sha256_file_hex(target);
      if (!h || !digest_eq(*h, expected_digest))
        reuse = false;
      else
        d = *h;
    }
    // For an exe package the sidecar must also name this digest. It is written after
    // check_elf_image has accepted the file, so a download that never got that far is fetched
    // again.
    if (reuse && *kind == PackageKind::Exe) {
      auto side = read_text(exe_sidecar);
      if (!side || !same_hash_text(*side, *d)) reuse = false;
    }
    if (reuse) {
      digest = d;
      size = ec ? 0 : len;
    }
  }

  if (!digest) {
    const fs::path part = staging / (target.filename().string() + ".part");
    remove_quietly(part);
    progress.emit("downloading", 0, manifest.size);
    progress.last = std::chrono::steady_clock::now();
    progress.total = manifest.size;
    auto sleep =
        env.sleep ? env.sleep : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    auto fail = [&](std::string text) {
      remove_quietly(part);
      return std::unexpected(std::move(text));
    };
    std::optional<std::uint64_t> done;
    // The package is hashed as it arrives: the digest of the bytes written, with no second
    // read of the file.
    Sha256Stream hash;
    // Each attempt starts from the first byte: the hash is reset and O_TRUNC empties the part
    // file. Without both, bytes of a broken attempt would end up in the digest or the file.
    for (int n = 1; !done; ++n) {
      if (!hash.reset()) return fail("创建哈希对象失败");
      int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) return fail(fmt::format("创建更新包失败: {}", os_error_words(errno)));
      std::uint64_t written = 0;
      progress.last = std::chrono::steady_clock::now();
      progress.set_counters(0, progress.total);
      progress.emit("downloading", 0, progress.total);
      HttpBodySink sink =
          [&](std::span<const std::uint8_t> chunk,
              std::optional<std::uint64_t> length) -> std::expected<void, HttpError> {
        if (update_cancel_requested())
          return std::unexpected(HttpError{"已取消", HttpErrorClass::Cancelled});
        written += chunk.size();
        // This limit counts the bytes that really arrive, so it holds even when the manifest gives
        // no size or the server declares no length. It is tested before the chunk is written.
        if (written > kMaxPackageSize)
          return std::unexpected(HttpError{"更新包超过大小上限", HttpErrorClass::Fatal});
        if (!hash.update(chunk.data(), chunk.size()))
          return std::unexpected(HttpError{"计算更新包哈希失败", HttpErrorClass::Fatal});
        const std::uint8_t* p = chunk.data();
        std::size_t left = chunk.size();
        while (left > 0) {
          // write may take only part of the chunk. Example: of 1000 bytes 600 are written, then
          // `p` moves on by 600 and the loop writes the other 400; an interrupted call is repeated
          // unchanged.
          ssize_t w = ::write(fd, p, left);
          if (w < 0 && errno == EINTR) continue;
          if (w < 0)
            return std::unexpected(HttpError{
                fmt::format("写入更新包失败: {}", os_error_words(errno)), HttpErrorClass::Fatal});
          p += w;
          left -= static_cast<std::size_t>(w);
        }
        progress.report(written, length);
        return {};
      };
      auto got = https_get(HttpRequest{manifest.url, 10s, 10s, {}}, sink);
      ::close(fd);
      HttpError err;
      if (!got) {
        err = std::move(got.error());
      } else if (got->status >= 200 && got->status <= 299) {
        // A complete response with the wrong length is classed as a network failure, which makes
        // it worth another attempt; with a manifest size of 0 any length is accepted.
        if (manifest.size == 0 || written == manifest.size) {
          done = written;
          break;
        }
        err = {fmt::format("更新包没下完（期望 {} 字节，实际 {} 字节）", manifest.size, written),
               HttpErrorClass::Network};
      } else if (got->status >= 500 && got->status <= 599) {
        err = {fmt::format("官网暂时不可用（HTTP {}）", got->status), HttpErrorClass::Server};
      } else {
        err = {fmt::format("官网没有提供更新包（HTTP {}）", got->status), HttpErrorClass::Fatal};
      }
      // Only failures that another try might cure go on from here: a 5xx answer is retried, while
      // other statuses outside 2xx, write errors and a cancel end the download at once.
      if (err.cls == HttpErrorClass::Fatal || err.cls == HttpErrorClass::Cancelled)
        return fail(err.message);
      if (n == kAttempts)
        return fail(fmt::format("{}；已尝试 {} 次仍未成功", err.message, kAttempts));
      // The pause grows with the attempt: 700 ms after the first, 1400 ms after the second. The
      // third failure has already returned above.
      const auto pause = std::chrono::milliseconds(700 * n);
      log_diag("{} 第 {} 次失败（{}）；{} 毫秒后重试", kOperation, n, err.message, pause.count());
      for (auto left = pause; left > 0ms; left -= kPauseSlice) {
        if (update_cancel_requested()) return fail("已取消");
        sleep(std::min<std::chrono::milliseconds>(left, kPauseSlice));
      }
      if (update_cancel_requested()) return fail("已取消");
    }

    auto h = hash.finish();
    if (!h) return fail(h.error());
    // A mismatch is not retried. The part file is deleted, and a package already under the final
    // name is not touched.
    if (!digest_eq(*h, expected_digest)) {
      remove_quietly(part);
      return std::unexpected("更新包校验失败（SHA-256 不一致），已丢弃");
    }
    // rename replaces a file by itself but fails when the name belongs to a folder; an empty one
    // is cleared by this.
    remove_quietly(target);
    if (::rename(part.c_str(), target.c_str()) != 0)
      return std::unexpected(fmt::format("保存更新包失败: {}", os_error_words(errno)));
    digest = *h;
    size = *done;
  }

  std::string lower_digest = *digest;
  for (char& c : lower_digest)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  progress.emit("verifying", size, size);
  // This runs for a reused package as well, so the staging folder is prepared again on every call.
  switch (*kind) {
    case PackageKind::Tree: {
      auto r =
          check_update_package(target, staging, exe, staging / "tree.zip.sha256", lower_digest);
      if (!r) return std::unexpected(r.error());
      // The forms of one version share a staging folder, so libraries and their sidecar left by a
      // zip package are removed here.
      remove_tree_quietly(staging / "lib");
      remove_quietly(staging / "lib.zip.sha256");
      break;
    }
    case PackageKind::Zip: {
      auto r = prepare_exe_package(target, exe, staging / "pkg.zip.sha256", lower_digest);
      if (!r) return std::unexpected(r.error());
      auto libs = extract_runtime_libs(target, staging, staging / "lib.zip.sha256", lower_digest);
      if (!libs) return std::unexpected(libs.error());
      break;
    }
    case PackageKind::Exe: {
      if (auto r = check_elf_image(target); !r) {
        // The file matched its digest but is not an acceptable program. Removing it together with
        // its sidecar keeps a later call from reusing it.
        remove_quietly(target);
        remove_quietly(exe_sidecar);
        return std::unexpected(r.error());
      }
      // The program is started from here after the update: it must be executable.
      std::error_code pec;
      fs::permissions(target, fs::perms(0755), fs::perm_options::replace, pec);
      write_hash_sidecar(exe_sidecar, lower_digest);
      remove_tree_quietly(staging / "lib");
      remove_quietly(staging / "lib.zip.sha256");
      // The program path now holds the exe package itself, so a sidecar describing a program taken
      // from a zip no longer fits it.
      remove_quietly(staging / "pkg.zip.sha256");
      break;
    }
  }
  progress.set_counters(size, size);
  progress.emit("ready", size, size);
  return std::make_pair(exe, size);
}

std::expected<void, std::string> run_download_update(
    UpdateState& state, const std::expected<fs::path, std::string>& update_dir,
    const DownloadEnv& env, const BlockingRunner& run_blocking) {
  if (take_update_cancel()) return std::unexpected("已取消");
  UpdateManifest manifest;
  {
    // The test and the setting of `downloading` happen under one lock, so two callers cannot both
    // start. The manifest is copied because a check may replace the stored one during the
    // transfer.
    auto g = lock_update_state(state);
    if (!g) return std::unexpected(g.error());
    if ((*g)->downloading) return std::unexpected("更新正在下载，请稍候");
    if (!(*g)->manifest) return std::unexpected("请先检查更新");
    manifest = *(*g)->manifest;
    (*g)->downloading = true;
    (*g)->package_path.reset();
    (*g)->received = 0;
    (*g)->total = manifest.size;
    (*g)->error.reset();
  }
  // This text remains when a runner reports success without having run the job.
  std::expected<std::pair<fs::path, std::uint64_t>, std::string> outcome =
      std::unexpected(std::string("更新下载失败: 任务没有结果"));
  auto job = [&] {
    // A missing update folder is reported from inside the job, so it takes the common ending,
    // which clears `downloading` and stores the error.
    if (!update_dir) {
      outcome = std::unexpected(update_dir.error());
      return;
    }
    DownloadEnv e = env;
    e.update_dir = *update_dir;
    outcome = download_update_package(manifest, state, e);
  };
  if (run_blocking) {
    if (auto r = run_blocking(job); !r)
      outcome = std::unexpected(fmt::format("更新下载失败: {}", r.error()));
  } else {
    try {
      job();
    } catch (const std::exception& e) {
      outcome = std::unexpected(fmt::format("更新下载失败: {}", e.what()));
    }
  }
  // A cancel that arrived during the transfer is used up here; left in place it would make the
  // next check or download give up at its start.
  take_update_cancel();
  auto g = lock_update_state(state);
  if (!g) return std::unexpected(g.error());
  (*g)->downloading = false;
  if (outcome) {
    (*g)->package_path = outcome->first;
    (*g)->received = outcome->second;
    (*g)->total = outcome->second;
    (*g)->error.reset();
    return {};
  }
  (*g)->package_path.reset();
  (*g)->error = outcome.error();
  return std::unexpected(outcome.error());
}

}  // namespace kl
