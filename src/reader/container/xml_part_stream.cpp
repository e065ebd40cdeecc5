#include "reader/container/xml_part_stream.hpp"

#include <atomic>
#include <utility>
#include <vector>

namespace kl {
namespace {

std::atomic<std::uint64_t> g_bytes_read{0};

}  // namespace

std::uint64_t XmlPartStream::bytes_read_total() {
  return g_bytes_read.load(std::memory_order_relaxed);
}

std::expected<std::optional<XmlPartStream>, std::string> XmlPartStream::open(
    const ZipArchive& zip, std::string_view name, XmlOptions options, std::size_t piece_bytes) {
  auto index = zip.find(name);
  if (!index) index = zip.find_ascii_ci(name);
  if (!index) return std::optional<XmlPartStream>{};
  auto reader = zip.open_reader(*index, 0);
  if (!reader) return std::unexpected(reader.error().text);
  XmlPartStream stream(std::move(*reader), options, piece_bytes == 0 ? 1 : piece_bytes);
  stream.tok_.set_more_input(true);
  return std::optional<XmlPartStream>(std::move(stream));
}

std::expected<XmlEvent, std::string> XmlPartStream::next() {
  for (;;) {
    auto ev = tok_.next();
    if (!ev || ev->kind != XmlEventKind::Eof || !tok_.needs_input()) return ev;
    // Keep the unconsumed rest, append the next piece and go on over both.
    const std::size_t used = tok_.consumed();
    buf_.erase(0, used);
    base_ += used;
    const std::size_t old = buf_.size();
    buf_.resize(old + piece_);
    auto got = reader_.read(
        std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buf_.data()) + old, piece_));
    if (!got) return std::unexpected("read failed: " + got.error().text);
    buf_.resize(old + *got);
    g_bytes_read.fetch_add(*got, std::memory_order_relaxed);
    if (*got == 0) {
      ended_ = true;
      tok_.set_more_input(false);
    }
    if (first_) {
      if (buf_.size() < 3 && !ended_) {
        // Too little to tell whether a byte-order mark begins the part: wait for more.
        tok_.rebase(std::string_view{}, base_);
        continue;
      }
      first_ = false;
      if (std::string_view(buf_).starts_with("\xEF\xBB\xBF")) {
        buf_.erase(0, 3);
        base_ += 3;
      }
    }
    tok_.rebase(buf_, base_);
  }
}

}  // namespace kl
