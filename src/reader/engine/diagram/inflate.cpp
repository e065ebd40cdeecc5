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
  // The first room is what the buffer holds already, else a guess from the input.
  std::size_t chunk = std::min<std::size_t>(
      std::max(out.capacity(),
               std::min<std::size_t>(std::max<std::size_t>(input.size() * 4, 4096), 1 << 20)),
      16 << 20);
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
    const std::size_t room = std::min(chunk, cap + 1 - have);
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
    chunk = std::min<std::size_t>(chunk * 2, 16 << 20);
  }
  return std::unexpected(InflateError{"output over the cap", true});
}

}  // namespace kl
