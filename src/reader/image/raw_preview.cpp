/*
 * Finds a JPEG stored inside a larger file and returns it ready to show. find_embedded_jpeg reads
 * the two ends of the file, lists the JPEG streams in each, picks one by its dimensions and proves
 * it by decoding. extract_raw_preview then passes those bytes on as they are, or decodes, turns
 * and re-encodes them when an orientation asks for it. Offsets in a candidate count from the start
 * of its own region, not of the file.
 */
#include "reader/image/raw_preview.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "reader/image/decode.hpp"
#include "reader/image/exif.hpp"
#include "reader/image/jpeg_encode.hpp"
#include "reader/image/orient.hpp"

namespace kl {
namespace {

constexpr int kPreviewQuality = 90;

// Big-endian, as JPEG stores its numbers: 02 80 gives 640. The caller makes sure that at + 1 is
// inside b.
std::uint16_t be16(ByteView b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

// The offset of `pattern` in b at or after `from`, or none.
std::optional<std::size_t> find(ByteView b, std::size_t from, std::initializer_list<std::uint8_t> pattern) {
  // Covers an empty region too, such as the tail of a file that fits in the head.
  if (from >= b.size()) return std::nullopt;
  auto it = std::search(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), pattern.begin(), pattern.end());
  if (it == b.end()) return std::nullopt;
  return static_cast<std::size_t>(it - b.begin());
}

// C0 to CF without C4, C8 and CC, which share the range but do not start a frame.
bool is_frame_header(std::uint8_t m) {
  switch (m) {
    case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xC5: case 0xC6: case 0xC7:
    case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
      return true;
    default:
      return false;
  }
}

// The frame header's offset for a stream starting at s, or none when this start is abandoned.
std::optional<std::size_t> frame_header(ByteView b, std::size_t s) {
  std::size_t m = s + 2;
  // The dimensions of a frame header at m reach up to m + 8, so a returned offset can be read
  // without another check.
  while (m + 9 < b.size()) {
    if (b[m] != 0xFF) {
      m += 1;
      continue;
    }
    const std::uint8_t code = b[m + 1];
    if (is_frame_header(code)) return m;
    // These markers stand alone, with no length field after them.
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD9)) {
      m += 2;
      continue;
    }
    const std::uint16_t len = be16(b, m + 2);
    if (len < 2) return std::nullopt;
    // The length counts its own two bytes but not the marker: a length of 16 moves m on by 18. A
    // value below 2 cannot be valid, so the start is given up above.
    m += std::size_t{len} + 2;
  }
  return std::nullopt;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool read_exact(int fd, std::uint8_t* out, std::size_t n, std::uint64_t off) {
  while (n > 0) {
    const ssize_t r = ::pread(fd, out, n, static_cast<off_t>(off));
    // pread may return fewer bytes than asked, hence the loop; an error or an early end of file
    // fails the whole read.
    if (r <= 0) return false;
    out += r, n -= static_cast<std::size_t>(r), off += static_cast<std::uint64_t>(r);
  }
  return true;
}

}  // namespace

std::vector<JpegCandidate> find_jpeg_candidates(ByteView b, RawRegion which) {
  std::vector<JpegCandidate> out;
  std::size_t from = 0;
  for (;;) {
    auto s = find(b, from, {0xFF, 0xD8, 0xFF});
    if (!s) break;
    if (*s + 11 >= b.size()) {
      from = *s + 3;
      continue;
    }
    auto m = frame_header(b, *s);
    if (!m) {
      // Steps past this start marker only, so a real stream shortly after a false start is still
      // found.
      from = *s + 3;
      continue;
    }
    const std::uint16_t height = be16(b, *m + 5);
    const std::uint16_t width = be16(b, *m + 7);
    auto eoi = find(b, *s + 2, {0xFF, 0xD9});
    // No end marker from here on means that later starts have none either.
    if (!eoi) break;
    const std::size_t end = *eoi + 2;
    if (std::max(width, height) >= 96) out.push_back({*s, end - *s, width, height, which});
    // The search resumes after the end even when the stream was too small to list.
    from = end;
  }
  return out;
}

std::optional<std::size_t> choose_jpeg_candidate(const std::vector<JpegCandidate>& c) {
  if (c.empty()) return std::nullopt;
  // Two 16-bit sides multiply to at most 4,294,836,225, which fits in 32 bits.
  auto area = [](const JpegCandidate& j) { return std::uint32_t{j.width} * j.height; };
  std::optional<std::size_t> pick;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (std::max(c[i].width, c[i].height) < 1024) continue;
    // Of 160x120, 1616x1080 and 6000x4000 this picks 1616x1080: enough detail at the least
    // decoding cost.
    if (!pick || area(c[i]) < area(c[*pick])) pick = i;
  }
  if (pick) return pick;
  std::size_t best = 0;
  for (std::size_t i = 1; i < c.size(); ++i) {
    if (area(c[i]) >= area(c[best])) best = i;
  }
  return best;
}

std::optional<std::pair<ImageBytes, std::uint32_t>> find_embedded_jpeg(const std::string& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::nullopt;
  struct stat st{};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  ImageBytes head(std::min(size, kRawRegionSize));
  if (!read_exact(f.fd, head.data(), head.size(), 0)) return std::nullopt;
  ImageBytes tail;
  if (size > kRawRegionSize) {
    // The tail never overlaps the head: a 6 MiB file gives a tail of 2 MiB from offset 4 MiB, a 20
    // MiB file one of 4 MiB from offset 16 MiB.
    tail.resize(std::min(size - kRawRegionSize, kRawRegionSize));
    if (!read_exact(f.fd, tail.data(), tail.size(), size - tail.size())) return std::nullopt;
  }
  auto candidates = find_jpeg_candidates(head, RawRegion::Head);
  auto more = find_jpeg_candidates(tail, RawRegion::Tail);
  candidates.insert(candidates.end(), more.begin(), more.end());
  auto pick = choose_jpeg_candidate(candidates);
  if (!pick) return std::nullopt;
  const JpegCandidate& c = candidates[*pick];
  const ByteView region = c.region == RawRegion::Head ? ByteView(head) : ByteView(tail);
  // Prove the stream whole: its first FF D9 may belong to a thumbnail inside its own header,
  // so up to three later ends are tried.
  std::size_t end = c.start + c.length;
  std::optional<ImageBytes> preview;
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (attempt > 0) {
      // Starts just after the last end tried, so each attempt takes in a longer stretch from the
      // same start.
      auto next = find(region, end, {0xFF, 0xD9});
      if (!next) return std::nullopt;
      end = *next + 2;
    }
    const ByteView bytes = region.subspan(c.start, end - c.start);
    if (validate_image(bytes)) {
      preview.emplace(bytes.begin(), bytes.end());
      break;
    }
  }
  if (!preview) return std::nullopt;
  std::uint32_t orientation = 1;
  // The orientation of the file itself comes before the one inside the preview.
  if (auto o = read_exif_orientation(path)) {
    orientation = *o;
  } else if (auto p = jpeg_bytes_orientation(*preview)) {
    orientation = *p;
  }
  return std::make_pair(std::move(*preview), orientation);
}

ReaderResult<RenderedImage> extract_raw_preview(const std::string& path) {
  auto found = find_embedded_jpeg(path);
  if (!found) {
    return std::unexpected(reader_error_generic(
        fmt::format("无法从 RAW 中提取内嵌预览（文件损坏或不含预览）：{}", path)));
  }
  auto& [bytes, orientation] = *found;
  // Keeps the stored bytes, with no loss from a second encoding.
  if (orientation <= 1) return RenderedImage{std::move(bytes), "image/jpeg"};
  auto decoded = decode_image(bytes);
  if (!decoded) return std::unexpected(reader_error_generic(fmt::format("预览解码失败：{}", decoded.error())));
  auto eight = to_opaque_8bit(*decoded);
  if (!eight) return std::unexpected(reader_error_generic(fmt::format("预览解码失败：{}", eight.error())));
  // Capped before narrowing to 16 bits, where 65542 would otherwise wrap to 6 and turn the
  // picture.
  const Picture upright = apply_orientation(*eight, static_cast<std::uint16_t>(std::min<std::uint32_t>(orientation, 0xFFFF)));
  auto jpeg = encode_jpeg(upright, kPreviewQuality);
  if (!jpeg) return std::unexpected(reader_error_generic(fmt::format("预览重编码失败：{}", jpeg.error())));
  return RenderedImage{std::move(*jpeg), "image/jpeg"};
}

}  // namespace kl
