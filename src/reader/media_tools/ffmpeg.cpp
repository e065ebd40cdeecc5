/*
 * Finds an ffmpeg executable and runs it through run_child for two purposes: to turn the first
 * picture of a file into BMP bytes, and to collect the text ffmpeg prints about a file. The plain
 * entry points pass the executable from locate_ffmpeg and the default limit to their _with forms,
 * which do the work. A frame is written to a temporary folder and read back from there. The
 * information run has no output file; its standard error is the result, and parse_media_info reads
 * text of that form.
 */
#include "reader/media_tools/ffmpeg.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <re2/re2.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/exe_path.hpp"
#include "base/utf8.hpp"
#include "reader/media_tools/child_process.hpp"
#include "base/app_error.hpp"

namespace kl {
namespace fs = std::filesystem;

namespace {

bool is_executable_file(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{}s", limit.count() / 1000);
  return fmt::format("{}ms", limit.count());
}

// A private folder for one run's output, removed with what it holds when this goes.
class PrivateDir {
 public:
  static std::expected<PrivateDir, std::string> make() {
    const char* tmp = std::getenv("TMPDIR");
    // A TMPDIR that is unset, empty or relative gives way to /tmp.
    std::string root = (tmp && *tmp == '/' && !std::strchr(tmp, '%')) ? tmp : "/tmp";
    // ffmpeg's image writer reads "%d" in its output name as a frame number, so no "%"
    // may appear in the folder either.
    std::string tmpl = root + "/kestrolane-ff-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!::mkdtemp(buf.data())) return std::unexpected(std::string(os_error_words(errno)));
    return PrivateDir(buf.data());
  }
  // The source is emptied so that its destructor returns early; otherwise the folder would be
  // removed while the new owner still uses it.
  PrivateDir(PrivateDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  PrivateDir(const PrivateDir&) = delete;
  ~PrivateDir() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit PrivateDir(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

std::uint64_t now_nanos() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto n = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

// The whole frame file, or the errno of what failed.
std::expected<std::vector<std::uint8_t>, int> read_frame_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  // Closes the descriptor on each return. The errno values below are taken into the result before
  // this destructor runs, so close cannot change them.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  // The size is only a first estimate: read may return less than asked, and a file that ends early
  // is cut to the bytes got.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

std::string input_argument(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return "file:" + (ec ? path : abs.string());
}

}  // namespace

std::optional<fs::path> find_ffmpeg(const FfmpegSearch& s) {
  // A value that fails a test here is not an error; the search goes on with the next place.
  if (s.env && is_valid_utf8(*s.env) && !s.env->empty() && is_executable_file(*s.env)) {
    std::error_code ec;
    fs::path p = fs::absolute(*s.env, ec);
    if (!ec) return p;
  }
  if (s.exe_dir) {
    fs::path p = *s.exe_dir / "lib" / "ffmpeg" / "ffmpeg";
    if (is_executable_file(p)) return p;
  }
  if (!s.system.empty() && is_executable_file(s.system)) return s.system;
  if (s.path_var) {
    std::string_view rest = *s.path_var;
    for (;;) {
      // With /a::bin:/b this tries /a/ffmpeg and /b/ffmpeg; the empty and the relative entry are
      // passed over. Without a further colon, substr takes the rest of the text as the last entry.
      const auto colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      if (!dir.empty() && dir.front() == '/') {
        fs::path p = fs::path(std::string(dir)) / "ffmpeg";
        if (is_executable_file(p)) return p;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return std::nullopt;
}

FfmpegSearch process_ffmpeg_search() {
  FfmpegSearch s;
  if (const char* v = std::getenv("KESTRO_LANE_FFMPEG")) s.env = std::string(v);
  if (auto exe = current_exe_path()) s.exe_dir = exe->parent_path();
  if (const char* p = std::getenv("PATH")) s.path_var = std::string(p);
  return s;
}

std::optional<fs::path> locate_ffmpeg() {
  // A failed search is kept too, so an ffmpeg installed later or a changed PATH is not noticed
  // until the process is restarted. C++ runs this initialiser once even when threads arrive
  // together.
  static const std::optional<fs::path> found = find_ffmpeg(process_ffmpeg_search());
  return found;
}

std::string missing_ffmpeg_message() {
  return "缺少解码组件：请在程序目录的 lib/ffmpeg/ 下放置随包的 ffmpeg 解码组件 "
         "（HEIC/AVIF/PSD 解码依赖它；重装程序可恢复）。";
}

std::expected<std::vector<std::uint8_t>, std::string> extract_video_frame(const std::string& path) {
  auto ffmpeg = locate_ffmpeg();
  if (!ffmpeg) return std::unexpected(missing_ffmpeg_message());
  return extract_video_frame_with(FfmpegRun{*ffmpeg, kFfmpegTimeLimit}, path);
}

std::expected<std::vector<std::uint8_t>, std::string> extract_video_frame_with(
    const FfmpegRun& run, const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(fmt::format("文件不存在：{}", path));
  }
  // Has to live until read_frame_file is done, because its destructor deletes the folder with the
  // frame in it.
  auto dir = PrivateDir::make();
  if (!dir) return std::unexpected(fmt::format("启动解码组件失败：{}", dir.error()));
  const fs::path frame =
      dir->path() / fmt::format("kestrolane-ff-{}-{}.bmp", static_cast<long>(::getpid()), now_nanos());
  ChildRun child;
  child.program = run.ffmpeg.string();
  child.args = {"-hide_banner", "-loglevel", "error", "-i", input_argument(path), "-frames:v", "1",
                "-f", "image2", "-c:v", "bmp", frame.string()};
  child.limit = run.limit;
  auto outcome = run_child(child);
  if (!outcome) {
    if (outcome.error().stage == ChildStage::Start) {
      return std::unexpected(fmt::format("启动解码组件失败：{}", outcome.error().text));
    }
    return std::unexpected(fmt::format("等待解码进程失败：{}", outcome.error().text));
  }
  if (outcome->timed_out) {
    return std::unexpected(fmt::format("解码超时（>{}）：文件过大或组件异常", limit_text(run.limit)));
  }
  if (outcome->exit_code != 0) {
    return std::unexpected(fmt::format("解码失败（组件退出码 {}）", outcome->exit_code));
  }
  auto bytes = read_frame_file(frame);
  if (!bytes) return std::unexpected(fmt::format("读取解码产物失败：{}", os_error_words(bytes.error())));
  // An exit status of 0 does not prove that a picture was written, so the two signature bytes of a
  // BMP are checked; the size test comes first to keep the indexing within the vector.
  if (bytes->size() < 2 || (*bytes)[0] != 'B' || (*bytes)[1] != 'M') {
    return std::unexpected(std::string("解码失败：文件损坏或不含可解码的图像数据"));
  }
  return std::move(*bytes);
}

const re2::RE2& duration_regex() {
  static const re2::RE2 re(R"(Duration:\s*(\d+):(\d+):(\d+(?:\.\d+)?))");
  return re;
}

const re2::RE2& video_stream_regex() {
  // At least two digits must stand before the x, so a codec tag such as 0x31637661 earlier in the
  // line is not taken for a size.
  static const re2::RE2 re(R"(Video:\s*([A-Za-z0-9_]+).*?(\d{2,5})x(\d{2,5}))");
  return re;
}

MediaInfo parse_media_info(const std::string& text) {
  MediaInfo info;
  std::string h, m, sec;
  if (re2::RE2::PartialMatch(text, duration_regex(), &h, &m, &sec)) {
    char* end = nullptr;
    // strtoull and strtod set errno on failure but do not clear it on success, so it is reset
    // before each call.
    errno = 0;
    const unsigned long long hours = std::strtoull(h.c_str(), &end, 10);
    const bool hours_ok = errno == 0 && *end == 0;
    errno = 0;
    const unsigned long long minutes = std::strtoull(m.c_str(), &end, 10);
    const bool minutes_ok = errno == 0 && *end == 0;
    errno = 0;
    const double seconds = std::strtod(sec.c_str(), &end);
    const bool seconds_ok = errno == 0 && *end == 0;
    // Hours and minutes are bounded so that each product stays below 1.8e16, far inside 64 bits;
    // past the bounds the duration stays unset. For 01:02:03.5 the sum is 3600000 + 120000 + 3500
    // = 3723500.
    if (hours_ok && minutes_ok && seconds_ok && hours < 5'000'000'000ull && minutes < 300'000'000'000ull) {
      info.duration_ms = hours * 3'600'000ull + minutes * 60'000ull +
                         static_cast<std::uint64_t>(seconds * 1000.0);
    }
  }
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    if (line.find("Video:") != std::string_view::npos) {
      std::string codec, w, hgt;
      if (re2::RE2::PartialMatch(line, video_stream_regex(), &codec, &w, &hgt)) {
        info.video = VideoStreamInfo{codec, static_cast<std::uint32_t>(std::stoul(w)),
                                     static_cast<std::uint32_t>(std::stoul(hgt))};
      }
      // Leaves the loop even when the pattern did not match, so video then stays empty.
      break;
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return info;
}

std::optional<std::string> run_media_info(const std::string& path) {
  auto ffmpeg = locate_ffmpeg();
  if (!ffmpeg) return std::nullopt;
  return run_media_info_with(FfmpegRun{*ffmpeg, kFfmpegTimeLimit}, path);
}

std::optional<std::string> run_media_info_with(const FfmpegRun& run, const std::string& path) {
  ChildRun child;
  child.program = run.ffmpeg.string();
  // No -loglevel here, since at level error ffmpeg would leave out the stream details.
  child.args = {"-hide_banner", "-i", input_argument(path)};
  child.limit = run.limit;
  child.capture_stderr = true;
  auto outcome = run_child(child);
  // The exit code is passed over because ffmpeg ends with an error when it is given no output
  // file, after printing what is wanted.
  if (!outcome || outcome->timed_out) return std::nullopt;
  return utf8_lossy(outcome->stderr_text);
}

}  // namespace kl
