// save_text_as and clip_export.
#include "commands/save/save_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "base/file_helpers.hpp"
#include "base/path_text.hpp"
#include "base/utf8.hpp"
#include "models/unicode_text.hpp"
#include "reader/core/reader_core.hpp"
#include "reader/store/reading_store.hpp"
#include "reader/store/store_records.hpp"
#include "text/encoding.hpp"
#include "text/line_endings.hpp"

namespace kl {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBinarySniffBytes = 8192;
// Text encoded and written at a time by save_text_as.
constexpr std::size_t kSavePieceBytes = 1 << 20;

// Temporaries of a target older than this process were left by a run that ended in the middle
// of a write (killed, power lost); the next write to that target clears them.
const auto kProcessStart = std::chrono::system_clock::now();

struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The file a path names (links followed), or none when it cannot be examined.
std::optional<FileIdentity> identity_of(const std::string& path) {
  struct stat st{};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

// The path with links, "." and ".." resolved as far as it exists; the rest appended as given.
std::string canonical_text(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? path : p.string();
}

// Whether two spellings name one file: the same text (trailing slashes aside), the same
// resolved path, or (when both exist) the same device and inode, which also catches hard links
// and a file system that ignores letter case. Names are compared exactly: on Linux Src.TXT and
// src.txt are two files.
bool same_file(const std::string& a, const std::string& b) {
  auto trimmed = [](std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    return p;
  };
  if (trimmed(a) == trimmed(b)) return true;
  if (canonical_text(a) == canonical_text(b)) return true;
  auto ia = identity_of(a);
  return ia && ia == identity_of(b);
}

// Whether the reader has the file open now or ever had it open (the reading records). A store
// that cannot answer counts as "opened": no document is risked.
bool opened_in_reader(AppState& state, const std::string& path) {
  if (!state.reader || !state.reader->reading_store) return true;
  ReadingStore& store = *state.reader->reading_store;
  for (const std::string& spelling : {path, canonical_text(path)}) {
    auto found = path_opened_in_reader(store, spelling);
    if (!found || *found) return true;
  }
  const auto target = identity_of(path);
  if (!target) return false;
  auto open_now = state.reader->documents.with([&](std::unordered_map<std::string, Document>& docs) {
    for (const auto& [id, doc] : docs)
      if (identity_of(doc.meta.file.path) == target) return true;
    return false;
  });
  return !open_now || *open_now;
}

bool is_folder(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An existing path that is not a plain file: a link (the write would put a plain file in its
// place), a pipe, a socket or a device (the write would replace the node). Folders are told
// apart before.
bool is_special_target(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

std::string special_target_text(const std::string& path, std::string_view what) {
  return fmt::format("「{}」不是普通文件（符号链接、管道、套接字或设备），不能当{}。", path, what);
}

// The first bytes of an existing file, up to 8,192; none when it cannot be opened. A pipe or
// device is opened without waiting and not read.
std::optional<std::string> leading_bytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::string out;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    out.resize(kBinarySniffBytes);
    std::size_t got = 0;
    while (got < out.size()) {
      const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
  }
  ::close(fd);
  return out;
}

std::string write_failure(const std::string& path, const std::error_code& ec) {
  return fmt::format("写不进「{}」：{}", path, os_error_text(ec.value()));
}

// The permission bits of the file a replaced path held, so the new file keeps them.
AtomicWriteOptions keep_mode_of(const std::string& path) {
  AtomicWriteOptions o;
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) o.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  return o;
}

CommandOutcome save_text_as(CommandCall& call) {
  // Names that are not UTF-8 arrive escaped (path_text.hpp); the checks and the write use
  // their own bytes.
  const std::string path = path_from_text(call.args.get<std::string>("path"));
  const std::string& encoding = call.args.get<std::string>("encoding");
  const std::string& eol_tag = call.args.get<std::string>("eol");
  const std::string source = path_from_text(call.args.get<std::string>("sourcePath"));
  const bool overwrite = call.args.get<bool>("overwrite");

  const auto enc = text_encoding_from_string(encoding);
  if (!enc) return fail_text(fmt::format("不认识的编码：{}", encoding));
  const auto eol = line_ending_from_string(eol_tag);
  if (!eol) return fail_text(fmt::format("不认识的换行符：{}", eol_tag));
  if (trim_unicode_ws(source).empty())
    return fail_text("缺少原文件路径 —— 分不清要写的是不是原文件，拒绝落盘。");
  if (same_file(source, path))
    return fail_text(fmt::format("「{}」就是你正在编辑的原文件 —— 编辑内容只能另存为新文件。", path));
  if (opened_in_reader(call.state, path))
    return fail_text(fmt::format("「{}」是你在这里打开过的文档，不能拿它当另存目标 —— 换个名字吧。", path));
  if (is_folder(path)) return fail_text(fmt::format("「{}」是一个文件夹，不能当另存目标。", path));
  if (is_special_target(path)) return fail_text(special_target_text(path, "另存目标"));
  struct stat st{};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && !overwrite) return fail_text(fmt::format("「{}」已经存在了，换个名字或者确认覆盖。", path));
  if (exists) {
    if (auto head = leading_bytes(path); head && !head->empty()) {
      const TextEncoding found = detect_text_encoding(*head).encoding;
      if (looks_binary(*head, found))
        return fail_text(fmt::format("「{}」不能当另存目标：{}", path,
                                     "目标文件是二进制文件，用文本覆盖它会把它改坏。\n如果你要在这里另存一份文本，请换一个新文件名。"));
    }
  }
  const std::string& content = call.args.get<std::string>("content");
  // A text whose breaks are all of the asked kind already is encoded as it stands.
  const EolCounts breaks = count_line_endings(content);
  const bool uniform = *eol == LineEnding::Lf     ? breaks.crlf == 0 && breaks.cr == 0
                       : *eol == LineEnding::Crlf ? breaks.lf == 0 && breaks.cr == 0
                                                  : breaks.lf == 0 && breaks.crlf == 0;
  // Encoded a piece at a time straight into the temporary file: a long text needs no whole
  // encoded copy. A character the encoding cannot hold abandons the temporary, so the target
  // is untouched.
  remove_stale_atomic_temps_of(path, kProcessStart);
  std::optional<Unencodable> unencodable;
  auto written = write_atomic_pieces(
      path,
      [&](const AtomicPieceWrite& write) {
        auto r = encode_text_in_pieces(content, *enc, uniform ? std::nullopt : std::optional<LineEnding>(*eol),
                                       kSavePieceBytes, write);
        if (!r) unencodable = r.error();
        return r && *r;
      },
      keep_mode_of(path));
  if (unencodable) {
    std::string ch;
    append_utf8(ch, unencodable->character);
    return fail_text(fmt::format("写不进「{}」：{}", path,
                                 fmt::format("按 {} 保存失败：第 {} 行第 {} 列有个字符（{}）存不下。", encoding_label(*enc),
                                             unencodable->line, unencodable->column, ch)));
  }
  if (!written) return fail_text(write_failure(path, written.error()));
  return reply_null();
}

CommandOutcome clip_export(CommandCall& call) {
  const std::string path = path_from_text(call.args.get<std::string>("path"));
  const bool overwrite = call.args.get<bool>("overwrite");
  if (opened_in_reader(call.state, path))
    return fail_text(fmt::format("「{}」是你在这里打开过的文档，不能拿它当导出文件 —— 换个名字吧。", path));
  if (is_folder(path)) return fail_text(fmt::format("「{}」是一个文件夹，不能当导出文件。", path));
  if (is_special_target(path)) return fail_text(special_target_text(path, "导出文件"));
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && !overwrite)
    return fail_text(fmt::format("「{}」已经存在了，换个名字或者确认覆盖。", path));
  remove_stale_atomic_temps_of(path, kProcessStart);
  if (auto w = write_atomic(path, call.args.get<std::string>("content"), keep_mode_of(path)); !w)
    return fail_text(write_failure(path, w.error()));
  return reply_null();
}

}  // namespace

void register_save_commands(CommandRegistry& r) {
  r.add("save_text_as", save_text_as);
  r.add("clip_export", clip_export);
}

}  // namespace kl
