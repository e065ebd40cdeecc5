#include "reader/engine/diagram/inflate.hpp"

#include <libdeflate.h>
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

namespace {

enum class Whole { Done, OverCap, Other };

// A bare deflate stream decompressed in one call by libdeflate (two to three times zlib's
// speed) into `room` bytes of `out`. Anything but success or an output over the cap is left to
// zlib, whose texts the errors carry.
Whole inflate_raw_whole(std::string& out, std::string_view input, std::size_t room,
                        std::size_t cap) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (!d) return Whole::Other;
  libdeflate_result rc = LIBDEFLATE_BAD_DATA;
  // The room is written by the decompressor only, never cleared first.
  out.resize_and_overwrite(room, [&](char* p, std::size_t n) {
    std::size_t got = 0;
    rc = libdeflate_deflate_decompress(d, input.data(), input.size(), p, n, &got);
    return rc == LIBDEFLATE_SUCCESS ? got : 0;
  });
  libdeflate_free_decompressor(d);
  if (rc == LIBDEFLATE_SUCCESS) {
    if (out.size() <= cap) return Whole::Done;
    out.clear();
    return Whole::OverCap;
  }
  out.clear();
  // Short of room only counts when the room went beyond the cap.
  return rc == LIBDEFLATE_INSUFFICIENT_SPACE && room > cap ? Whole::OverCap : Whole::Other;
}

}  // namespace

std::expected<void, InflateError> inflate_bounded_into(std::string& out, std::string_view input,
                                                       InflateForm form, std::size_t cap) {
  out.clear();
  // Room for the most the stream can give (deflate expands at most 1,032 to 1) up to the cap.
  const std::size_t most = input.size() > (cap + 1) / 1032 ? cap + 1 : input.size() * 1032 + 4096;
  if (form == InflateForm::Raw) {
    switch (inflate_raw_whole(out, input, std::min(most, cap + 1), cap)) {
      case Whole::Done:
        return {};
      case Whole::OverCap:
        return std::unexpected(InflateError{"output over the cap", true});
      case Whole::Other:
        break;
    }
  }
  z_stream zs{};
  const int bits = form == InflateForm::Raw ? -15 : form == InflateForm::Zlib ? 15 : 15 + 16;
  if (inflateInit2(&zs, bits) != Z_OK) return std::unexpected(InflateError{"inflateInit failed"});
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&zs};

  const auto* next = reinterpret_cast<const Bytef*>(input.data());
  std::size_t left = input.size();
  // That room reserved at once: the output is never copied to grow, and only the bytes
  // written take memory.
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
