// The outside ffmpeg executable: where it is, the first frame of a file as a BMP, and the
// information run that reads a media file's duration and video stream. ffmpeg always runs
// with an argument vector (never a shell), standard input from /dev/null, the input named
// "file:" + its absolute path (so no name is taken for a protocol or an option), writing
// into a private folder (mode 0700) that is removed before the call returns, under a time
// limit after which its process group is killed.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace re2 {
class RE2;
}

namespace kl {

inline constexpr std::chrono::milliseconds kFfmpegTimeLimit{60'000};

// Where ffmpeg is looked for, in order: `env` (the value of KESTRO_LANE_FFMPEG) when it names
// an existing regular executable file; lib/ffmpeg/ffmpeg in `exe_dir`; `system`; each
// absolute folder of `path_var` (relative ones, which mean the working folder, are skipped).
struct FfmpegSearch {
  std::optional<std::string> env;
  std::optional<std::filesystem::path> exe_dir;
  std::filesystem::path system = "/usr/bin/ffmpeg";
  std::optional<std::string> path_var;
};
std::optional<std::filesystem::path> find_ffmpeg(const FfmpegSearch& search);
// The search above from this process's environment and executable.
FfmpegSearch process_ffmpeg_search();

// find_ffmpeg(process_ffmpeg_search()), computed once per process.
std::optional<std::filesystem::path> locate_ffmpeg();

// "缺少解码组件：请在程序目录的 lib/ffmpeg/ 下放置随包的 ffmpeg 解码组件 （HEIC/AVIF/PSD 解码依赖它；重装程序可恢复）。"
std::string missing_ffmpeg_message();

// The BMP bytes of the first video frame (or the picture) of `path`, or a user-facing message.
std::expected<std::vector<std::uint8_t>, std::string> extract_video_frame(const std::string& path);

// The same with a given executable and time limit (tests use a short limit; the product's
// is kFfmpegTimeLimit).
struct FfmpegRun {
  std::filesystem::path ffmpeg;
  std::chrono::milliseconds limit = kFfmpegTimeLimit;
};
std::expected<std::vector<std::uint8_t>, std::string> extract_video_frame_with(
    const FfmpegRun& run, const std::string& path);

// "Duration:\s*(\d+):(\d+):(\d+(?:\.\d+)?)" and
// "Video:\s*([A-Za-z0-9_]+).*?(\d{2,5})x(\d{2,5})", compiled once.
const re2::RE2& duration_regex();
const re2::RE2& video_stream_regex();

struct VideoStreamInfo {
  std::string codec;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct MediaInfo {
  std::optional<std::uint64_t> duration_ms;
  std::optional<VideoStreamInfo> video;
};
// Reads ffmpeg's diagnostic text: the duration from the whole text, the video stream from
// the first line containing "Video:".
MediaInfo parse_media_info(const std::string& ffmpeg_stderr);

// Runs `ffmpeg -hide_banner -i file:<path>` (no output), collects standard error (at most
// 1 MiB, invalid UTF-8 replaced), ignores the exit status. None when ffmpeg is missing, cannot
// start, or runs past the limit.
std::optional<std::string> run_media_info(const std::string& path);
std::optional<std::string> run_media_info_with(const FfmpegRun& run, const std::string& path);

}  // namespace kl
