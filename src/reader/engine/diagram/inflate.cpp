#include "reader/engine/diagram/inflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace kl {

std::expected<std::string, InflateError> inflate_bounded(std::string_view input, InflateForm form,
                                                         std::size_t cap) {
  std::string out;
  auto done = inflate_bounded_into(out, input, form, cap);
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

std::expected<void, InflateError> inflate_bounded_into(std::string& out, std::string_view input,
                                                       InflateForm form, std::size_t cap) {
  out.clear();
  z_stream zs{};
  const int bits = form == InflateForm::Raw ? -15 : form == InflateForm::Zlib ? 15 : 15 + 16;
  if (inflateInit2(&zs, bits) != Z_OK) return std::unexpected(InflateError{"inflateInit failed"});
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&zs};

  const auto* next = reinterpret_cast<const Bytef*>(input.data());
  std::size_t left = input.size();
  // Room for the most the stream can give (deflate expands at most 1,032 to 1) up to the cap,
  // reserved at once: the output is never copied to grow, and only the bytes written take
  // memory.
  const std::size_t most = input.size() > (cap + 1) / 1032 ? cap + 1 : input.size() * 1032 + 4096;
  if (out.capacity() < std::min(most, cap + 1)) out.reserve(std::min(most, cap + 1));
  std::size_t chunk = std::max<std::size_t>(out.capacity(), 4096);
  for (;;) {
    if (zs.avail_in == 0 && left > 0) {
      const auto n = static_cast<uInt>(std::min<std::size_t>(left, UINT_MAX));
      zs.next_in = const_cast<Bytef*>(next);
      zs.avail_in = n;
      next += n;
      left -= n;
    }
    if (out.size() >= cap + 1) break;
    const std::size_t have = out.size();
    const std::size_t room = std::min({chunk, cap + 1 - have, std::size_t{UINT_MAX}});
    int rc = Z_OK;
    // The new room is written by inflate only, never cleared first.
    out.resize_and_overwrite(have + room, [&](char* p, std::size_t) {
      zs.next_out = reinterpret_cast<Bytef*>(p + have);
      zs.avail_out = static_cast<uInt>(room);
      rc = inflate(&zs, Z_NO_FLUSH);
      return have + (room - zs.avail_out);
    });
    if (out.size() > cap) return std::unexpected(InflateError{"output over the cap", true});
    if (rc == Z_STREAM_END) return {};
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && left == 0)
      return std::unexpected(InflateError{"unexpected end of deflate stream"});
    if (rc != Z_OK && rc != Z_BUF_ERROR)
      return std::unexpected(InflateError{zs.msg ? zs.msg : "corrupt deflate stream"});
    chunk = std::max(chunk, out.size());  // doubles the buffer should the guess fall short
  }
  return std::unexpected(InflateError{"output over the cap", true});
}

}  // namespace kl
