// The ffmpeg runner: where ffmpeg is found, what it is given, its texts, its time limit and
// its clean-up, with fake ffmpeg scripts and the real one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <re2/re2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "images/support.hpp"
#include "reader/media_tools/ffmpeg.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;
using test::fixture;
using test::ScratchDir;

// The tests that use this path have no skip, so they fail on a machine without ffmpeg there.
const fs::path kRealFfmpeg = "/usr/bin/ffmpeg";

// The runner's temporary folder, private to one test while it lives: other suites running at
// the same time start ffmpeg too, so the shared /tmp cannot show what one run left.
class PrivateTmp {
 public:
  // dir_ is a member, so its folder is made before this body runs and still lies under the old
  // temporary folder. The old value is copied into a string before setenv, because the pointer
  // from getenv may stop being valid once the variable changes.
  PrivateTmp() {
    const char* old = std::getenv("TMPDIR");
    if (old) old_ = old;
    fs::create_directories(dir_.path() / "tmp");
    ::setenv("TMPDIR", (dir_.path() / "tmp").c_str(), 1);
  }
  // This body runs before the members are destroyed, so TMPDIR points away from the folder before
  // dir_ removes it. An unset variable is unset again rather than set to an empty text.
  ~PrivateTmp() {
    if (old_) ::setenv("TMPDIR", old_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  fs::path path() const { return dir_.path() / "tmp"; }

 private:
  ScratchDir dir_;
  std::optional<std::string> old_;
};

// Every entry of the temporary folder whose name starts with "kestrolane-ff".
std::vector<std::string> leftovers(const fs::path& tmp) {
  std::vector<std::string> out;
  // Looks at the top level only, and throws if the folder does not exist.
  for (const auto& e : fs::directory_iterator(tmp)) {
    if (e.path().filename().string().starts_with("kestrolane-ff")) out.push_back(e.path().string());
  }
  return out;
}

TEST(Ffmpeg, MissingMessageIsExact) {
  EXPECT_EQ(missing_ffmpeg_message(),
            "缺少解码组件：请在程序目录的 lib/ffmpeg/ 下放置随包的 ffmpeg 解码组件 "
            "（HEIC/AVIF/PSD 解码依赖它；重装程序可恢复）。");
}

TEST(Ffmpeg, SearchOrderNeverTheWorkingFolder) {
  ScratchDir dir;
  const auto env_ff = dir.script("env-ffmpeg", "exit 0");
  fs::create_directories(dir.path() / "exe" / "lib" / "ffmpeg");
  const auto bundled = dir.script("exe/lib/ffmpeg/ffmpeg", "exit 0");
  fs::create_directories(dir.path() / "bin");
  const auto on_path = dir.script("bin/ffmpeg", "exit 0");
  fs::create_directories(dir.path() / "cwd");
  // The decoy: with cwd as the working folder, a lookup through a relative PATH entry would find
  // this script, and the last row would then get a path instead of nothing.
  dir.script("cwd/ffmpeg", "exit 0");
  const auto none = (dir.path() / "none").string();

  struct Case {
    FfmpegSearch search;
    std::optional<fs::path> expect;
  };
  // The rows step down the order. The first fills several places and expects the first one to win;
  // the later ones spoil or empty the places ahead of the one that should answer. For example, row
  // 1 gives a folder where a program is wanted, so the search moves on to lib/ffmpeg/ffmpeg under
  // the exe folder.
  const Case cases[] = {
      {{env_ff, dir.path() / "exe", none, on_path}, env_ff},
      {{dir.path().string(), dir.path() / "exe", none, {}}, bundled},  // a folder: ignored
      {{none, dir.path() / "exe", none, {}}, bundled},                 // missing: ignored
      {{std::string("\xff\xfe"), {}, none, {}}, std::nullopt},         // not Unicode
      {{{}, dir.path() / "nothing", kRealFfmpeg, {}}, kRealFfmpeg},
      {{{}, {}, none, (dir.path() / "bin").string()}, fs::path(on_path)},
      // Relative PATH entries ("", ".", "cwd") name the working folder: skipped.
      {{{}, {}, none, std::string(":.:cwd")}, std::nullopt},
  };
  const auto old = fs::current_path();
  // The working folder belongs to the whole process. The checks in the loop are EXPECT, which do
  // not leave the test, so a failed row still reaches the line that restores it.
  fs::current_path(dir.path() / "cwd");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(find_ffmpeg(cases[i].search), cases[i].expect) << i;
  }
  fs::current_path(old);
}

TEST(Ffmpeg, PosterFrameOfTheClipIsABmp) {
  auto frame = extract_video_frame_with({kRealFfmpeg}, fixture("clip.mp4"));
  ASSERT_TRUE(frame) << frame.error();
  // Must stop the test here, since the next two lines index the bytes.
  ASSERT_GE(frame->size(), 2u);
  EXPECT_EQ((*frame)[0], 'B');
  EXPECT_EQ((*frame)[1], 'M');
  EXPECT_EQ(test::dims_of(*frame), (test::Dims{640, 360}));
}

TEST(Ffmpeg, HostileNamesAreReadAsFiles) {
  // ffmpeg reads "concat:" at the start of an input as a protocol, and a leading "-" as an option.
  // The "file:" prefix checked in ArgumentsInTheirOrder keeps both from happening.
  for (const char* name : {"concat:a.mp4", "-i.mp4"}) {
    SCOPED_TRACE(name);
    auto frame = extract_video_frame_with({kRealFfmpeg}, fixture(name));
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(test::dims_of(*frame), (test::Dims{160, 120}));
  }
  // Relative to the working folder too.
  const auto old = fs::current_path();
  // fixture() puts a folder ahead of the name, so in the loop the dash is never the first
  // character. From inside the fixtures folder the bare name starts with it.
  fs::current_path(fs::path(fixture("small.mp4")).parent_path());
  auto rel = extract_video_frame_with({kRealFfmpeg}, "-i.mp4");
  // Restored before the ASSERT, which returns on failure and would leave later tests in the wrong
  // folder.
  fs::current_path(old);
  ASSERT_TRUE(rel) << rel.error();
}

TEST(Ffmpeg, ArgumentsInTheirOrder) {
  ScratchDir dir;
  const auto log = (dir.path() / "args").string();
  // The script logs one argument per line and writes "BM" to the twelfth, the output path; the
  // braces matter, as $12 means $1 followed by a 2. It then exits 9 if its input is a terminal and
  // 8 if a line can be read from it, so success also proves that the runner gives it an input with
  // nothing to read.
  const auto fake = dir.script("ffmpeg", "for a in \"$@\"; do echo \"$a\" >> " + log +
                                             "; done\nprintf 'BM' > \"${12}\"\n[ -t 0 ] && exit 9\n"
                                             "read x && exit 8\nexit 0");
  // The two bytes "BM" are enough for success: the runner does not decode the picture it hands
  // back.
  auto frame = extract_video_frame_with({fake}, fixture("small.mp4"));
  ASSERT_TRUE(frame) << frame.error();
  std::ifstream in(log);
  std::vector<std::string> args;
  for (std::string line; std::getline(in, line);) args.push_back(line);
  ASSERT_EQ(args.size(), 12u);
  // The first eleven arguments are fixed and compared in order. The twelfth has a name that
  // differs from run to run, so it is checked by its parts below.
  const std::vector<std::string> head = {"-hide_banner", "-loglevel", "error", "-i",
                                         "file:" + fixture("small.mp4"), "-frames:v", "1",
                                         "-f", "image2", "-c:v", "bmp"};
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 11), head);
  const fs::path out = args[11];
  EXPECT_TRUE(out.filename().string().starts_with("kestrolane-ff-"));
  EXPECT_EQ(out.extension(), ".bmp");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(out.parent_path()));  // the private folder is gone
}

TEST(Ffmpeg, FakeFailuresGiveTheirTexts) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::string body;
    // Compared for equality, so a row must give the whole text.
    std::string expect_prefix;
  };
  // The bodies fail at different stages: the exit code first, then reading the output file, then
  // its leading bytes. A death by signal is reported as the negated signal number, so kill -9
  // gives -9.
  const Case cases[] = {
      {"exit3", "exit 3", "解码失败（组件退出码 3）"},
      {"nothing", "exit 0", "读取解码产物失败：找不到文件或目录"},
      {"notbmp", "printf 'PNG' > \"${12}\"; exit 0", "解码失败：文件损坏或不含可解码的图像数据"},
      {"empty", ": > \"${12}\"; exit 0", "解码失败：文件损坏或不含可解码的图像数据"},
      {"killed", "kill -9 $$", "解码失败（组件退出码 -9）"},
  };
  // Has to exist before the first run, so that the runner's folders land in it and the listing at
  // the end covers all the failures of this test.
  PrivateTmp tmp;
  const auto before = leftovers(tmp.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fake = dir.script(c.name, c.body);
    auto r = extract_video_frame_with({fake}, fixture("small.mp4"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.expect_prefix);
  }
  // A missing input gets its own text with the path, not an exit code from ffmpeg.
  auto missing = extract_video_frame_with({kRealFfmpeg}, fixture("no-such.mp4"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "文件不存在：" + fixture("no-such.mp4"));
  auto nostart = extract_video_frame_with({dir.path() / "no-program"}, fixture("small.mp4"));
  ASSERT_FALSE(nostart);
  EXPECT_EQ(nostart.error(), "启动解码组件失败：找不到文件或目录");
  EXPECT_EQ(leftovers(tmp.path()), before);
}

TEST(Ffmpeg, HangEndsAtTheLimitAndLeavesNothing) {
  ScratchDir dir;
  // The hang writes a partial frame first and starts a child of its own.
  const auto pidfile = (dir.path() / "pid").string();
  // $! is the process number of the background sleep, the runner's grandchild. The wait keeps the
  // shell itself alive past the limit.
  const auto fake = dir.script("hang", "printf 'BM' > \"${12}\"; sleep 30 & echo $! > " + pidfile + "; wait");
  PrivateTmp tmp;
  const auto before = leftovers(tmp.path());
  const auto start = std::chrono::steady_clock::now();
  auto r = extract_video_frame_with({fake, std::chrono::milliseconds(400)}, fixture("small.mp4"));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "解码超时（>400ms）：文件过大或组件异常");
  EXPECT_LT(took, std::chrono::seconds(10));  // ends at the limit, not after the sleep
  EXPECT_EQ(leftovers(tmp.path()), before);
  // The grandchild went with it.
  std::string pid;
  std::ifstream(pidfile) >> pid;
  ASSERT_FALSE(pid.empty());
  // Gone, or a zombie waiting for its new parent to reap it: no longer running.
  auto running = [&] {
    // The line reads "123 (sleep) S 1 ...", with the state two characters after the closing
    // bracket: here the bracket is at 10 and the S at 12. The last bracket is searched for because
    // the program name may itself contain brackets or spaces. A file that cannot be read means the
    // process is gone.
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
  };
  // The kill takes effect a little after the runner returns, so this polls for up to 100 x 10 ms,
  // about one second.
  for (int i = 0; i < 100 && running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(running());
  // The information run has the same limit.
  auto info = run_media_info_with({fake, std::chrono::milliseconds(300)}, fixture("small.mp4"));
  EXPECT_FALSE(info);
}

TEST(Ffmpeg, MediaInformation) {
  auto text = run_media_info_with({kRealFfmpeg}, fixture("clip.mp4"));
  ASSERT_TRUE(text);
  MediaInfo info = parse_media_info(*text);
  ASSERT_TRUE(info.duration_ms);
  EXPECT_EQ(*info.duration_ms, 1000u);
  ASSERT_TRUE(info.video);
  EXPECT_EQ(info.video->codec, "h264");
  EXPECT_EQ(info.video->width, 640u);
  EXPECT_EQ(info.video->height, 360u);

  struct Case {
    std::string text;
    std::optional<std::uint64_t> duration;
    std::optional<std::string> codec;
    std::uint32_t w = 0, h = 0;
  };
  // In the first row 1 h + 2 min + 3.456 s is 3600000 + 120000 + 3456 = 3723456 ms. In the third,
  // "0x31637668" is no size, as a single digit stands before its x, so 12x3456 is taken.
  const Case cases[] = {
      {"  Duration: 01:02:03.456, start\n", 3723456u, {}},
      {"Duration: 00:00:07, x\n  Stream #0:0: Video: vp9 (Profile 0), yuv420p, 1920x1080\n", 7000u, "vp9", 1920, 1080},
      // The first pair of 2-5 digits after the codec name, on the first "Video:" line only.
      {"Stream: Video: hevc (Main) (hvc1 / 0x31637668), 12x3456 x\nVideo: h264, 640x360\n", {}, "hevc", 12, 3456},
      {"Stream #0:0: Audio: mp3, 44100 Hz\n", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    MediaInfo m = parse_media_info(c.text);
    EXPECT_EQ(m.duration_ms, c.duration);
    // Stops the test on a mismatch, so that past the next line both the stream and the expected
    // codec can be dereferenced.
    ASSERT_EQ(m.video.has_value(), c.codec.has_value());
    if (!m.video) continue;
    EXPECT_EQ(m.video->codec, *c.codec);
    EXPECT_EQ(m.video->width, c.w);
    EXPECT_EQ(m.video->height, c.h);
  }
  // RE2 does not throw on a bad pattern; it only reports it through ok(), and matches then fail.
  EXPECT_TRUE(duration_regex().ok());
  EXPECT_TRUE(video_stream_regex().ok());
}

}  // namespace
}  // namespace kl
