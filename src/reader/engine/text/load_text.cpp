/*
 * Loads the start of a regular file, decodes it and hands it on with its encoding, line ending and
 * truncation state. The path is checked with stat, opened and checked again on the descriptor;
 * then exactly the expected number of bytes is read. A byte order mark decides the encoding, and
 * without one a detector does. Text from a file above the read cap is cut back to a line end and
 * gets a note.
 */
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "reader/engine/text/text_engine.hpp"
#include "text/web_encoding.hpp"
#include "base/app_error.hpp"

namespace kl {
namespace {

ReaderError read_failed(std::string_view why) {
  return reader_error_generic(fmt::format("读取失败：{}", why));
}

// The byte offset of the last character start at or before `limit` and before the end.
std::size_t last_char_start(const std::string& text, std::size_t limit) {
  // Needs a non-empty text, since size() - 1 would wrap. With bytes 61 E2 82 AC 62 and limit 3 it
  // steps back from AC over 82 to E2 and returns 1.
  std::size_t at = std::min(limit, text.size() - 1);
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

// Closes the descriptor on each way out of load_text_file; a negative value means there is nothing
// to close. A copy would close the same descriptor twice.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

ReaderResult<LoadedText> load_text_file(const FileRef& file) {
  struct stat st {};
  if (::stat(file.path.c_str(), &st) != 0) {
    return std::unexpected(not_found_error(file.path));
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (S_ISREG(st.st_mode) && size > kTextRefuseAbove) {
    return std::unexpected(reader_error_generic(
        fmt::format("文件过大（{} MB），超出只读预览上限（2 GB）", size / 1'048'576ULL)));
  }
  // A FIFO, socket or device would block or never end: refused before it is opened.
  if (!S_ISREG(st.st_mode)) return std::unexpected(read_failed("不是普通文件"));
  Fd f;
  // O_NONBLOCK keeps open from waiting for a writer if the path has become a FIFO since the stat;
  // the fstat below then refuses it.
  f.fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (f.fd < 0) {
    const int err = errno;
    if (err == EACCES || err == EPERM) {
      return std::unexpected(permission_denied_error(file.path));
    }
    return std::unexpected(read_failed(os_error_words(err)));
  }
  // The path may have been swapped for something else since the stat.
  struct stat fst {};
  if (::fstat(f.fd, &fst) != 0 || !S_ISREG(fst.st_mode)) {
    return std::unexpected(read_failed("不是普通文件"));
  }
  const std::size_t want = static_cast<std::size_t>(std::min(size, kTextReadCap));
  std::string bytes(want, '\0');
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = ::read(f.fd, bytes.data() + got, want - got);
    // An interrupted read is retried. A result of 0 before want bytes means that the file has
    // shrunk since the stat.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(read_failed(os_error_words(errno)));
    if (n == 0) return std::unexpected(read_failed("文件在读取时变短"));
    got += static_cast<std::size_t>(n);
  }

  LoadedText out;
  std::string used;
  const bool has_mark = bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") ||
                        bytes.starts_with("\xFE\xFF");
  if (has_mark) {
    out.text = decode_web_bom(bytes, "UTF-8", &used).text;
    out.confidence = 1.0f;
  } else {
    // The workspace's detector: UTF-16 without a mark is told by its zero bytes here too.
    used = detect_web_encoding(
        std::string_view(bytes).substr(0, std::min(bytes.size(), kTextDetectWindow)));
    out.text = decode_web(bytes, used).text;
    out.confidence = 0.9f;
  }
  out.encoding = used;
  bytes = std::string();
  // A single CRLF anywhere makes the file "crlf", even one in the part that is cut off below.
  out.line_ending = out.text.find("\r\n") != std::string::npos ? "crlf" : "lf";
  if (size > kTextReadCap && !out.text.empty()) {
    // The read cap may have split the last character, so that one is dropped, then everything from
    // the last line feed before it: "ab\ncd" becomes "ab". Without a line feed the cut stays at
    // the character start. A cut of 0 skips the search because cut - 1 would wrap.
    std::size_t cut = last_char_start(out.text, kTextReadCap);
    const std::size_t lf = cut == 0 ? std::string::npos : out.text.rfind('\n', cut - 1);
    if (lf != std::string::npos) cut = lf;
    out.text.resize(cut);
    out.text += kTruncationNote;
    out.truncated = true;
  } else if (size > kTextReadCap) {
    // A file above the cap whose bytes decode to nothing still shows the note.
    out.text += kTruncationNote;
    out.truncated = true;
  }
  return out;
}

// Takes its argument by value, so a caller that moves its result in passes the strings on without
// copying them.
TextContent text_content_of(LoadedText loaded) {
  TextContent c;
  c.encoding = std::move(loaded.encoding);
  c.confidence = loaded.confidence;
  c.line_ending = std::move(loaded.line_ending);
  c.text = std::move(loaded.text);
  c.truncated = loaded.truncated;
  return c;
}

}  // namespace kl
