/*
 * Answers a request for a file on disk, once its real path has passed the caller's permit. The
 * percent-decoded path is made canonical, put to the permit, opened and then checked through the
 * open descriptor. A file up to kAssetHeldBytes is read into memory and left to body_response,
 * which handles the range and the markup check. A larger one gets its headers here and a
 * FileStream that reads the descriptor while the answer is sent. The descriptor must be closed by
 * hand on every return before a FileStream takes it over.
 */
#include "services/reader_protocol/asset_route.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/percent.hpp"
#include "reader/container/svg_uses.hpp"
#include "reader/container/xml_prolog.hpp"
#include "reader/core/media_types.hpp"
#include "base/app_error.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;

// A file read from an offset in pieces; owns its descriptor.
class FileStream final : public EntryStream {
 public:
  FileStream(int fd, std::uint64_t offset) : fd_(fd), pos_(offset) {}
  ~FileStream() override { ::close(fd_); }
  ReaderResult<std::size_t> read(std::span<std::uint8_t> out) override {
    for (;;) {
      // pread works from pos_ and leaves the descriptor's own offset alone; a call interrupted by
      // a signal is simply repeated.
      const ssize_t got = ::pread(fd_, out.data(), out.size(), off_t(pos_));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0)
        return std::unexpected(
            reader_error_generic(fmt::format("读取失败：{}", os_error_words(errno))));
      pos_ += std::uint64_t(got);
      // Zero means the end of the file, which callers use to stop.
      return std::size_t(got);
    }
  }

 private:
  int fd_;
  std::uint64_t pos_;
};

// A missing file, a refused one and one that cannot be opened share this answer, which names the
// path as it was asked.
ReaderResponse not_permitted(std::string_view path) {
  return reader_error_response(fmt::format("asset not found: {}", path));
}

}  // namespace

ReaderResponse serve_asset_request(const ReaderRequest& req, const AssetPermit& permitted) {
  const std::string wanted = percent_decode_lossy(req.path);
  std::error_code ec;
  const fs::path canon = fs::canonical(fs::path(wanted), ec);
  // The permit runs last and sees only a path that resolved. An embedded NUL would cut the path
  // short at the system call, and an empty permit refuses everything.
  if (ec || wanted.empty() || wanted.find('\0') != std::string::npos || !permitted ||
      !permitted(canon))
    return not_permitted(req.path);
  // The canonical path is opened, never the path as asked, and only a regular file.
  const int fd = ::open(canon.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return not_permitted(req.path);
  struct stat st {};
  // Type and size come from the open descriptor, so they describe the very file that will be read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return not_permitted(req.path);
  }
  const std::uint64_t size = std::uint64_t(st.st_size);
  std::string mime(epub_media_type(canon.filename().string()));
  // A file of exactly kAssetHeldBytes is still held; one byte more is streamed.
  if (size > kAssetHeldBytes) {
    if (xml_mime(mime)) {
      // The prolog window (one byte past it: a prolog that fills it is unfinished).
      std::string head(kXmlPrologWindow + 1, '\0');
      const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
      head.resize(got > 0 ? std::size_t(got) : 0);
      if (scan_xml_prolog(head) != XmlProlog::Plain) {
        ::close(fd);
        return reader_error_response(
            fmt::format("无法打开该文件: {}", kRefusedMarkupMessage));
      }
      // The `<use>` bound needs the whole drawing, which is not held at this size.
      if (svg_mime(mime)) {
        ::close(fd);
        return reader_error_response(
            fmt::format("无法打开该文件: {}", svg_too_large_refusal(kAssetHeldBytes)));
      }
    }
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
    if (req.range && range_header_text(*req.range)) range = parse_byte_range(*req.range, size);
    ReaderResponse r =
        range ? partial_content_response(std::move(mime), {}, range->first, range->second, size)
              : full_content_response(std::move(mime), {});
    // FileStream owns the descriptor from here on. Both range ends are inclusive, so 100-199 reads
    // from offset 100 and has length 199 - 100 + 1 = 100.
    r.stream = std::make_shared<BodyStream>(
        BodyStream{std::make_shared<FileStream>(fd, range ? range->first : 0),
                   range ? range->second - range->first + 1 : size});
    return r;
  }
  FileStream file(fd, 0);
  Bytes body(static_cast<std::size_t>(size));
  std::size_t have = 0;
  while (have < body.size()) {
    auto got = file.read(std::span(body).subspan(have));
    // A file that has shrunk since fstat ends the loop early, and the resize below drops the
    // unfilled tail.
    if (!got || *got == 0) break;
    have += *got;
  }
  body.resize(have);
  return body_response(std::move(mime), std::move(body), req.range);
}

}  // namespace kl
