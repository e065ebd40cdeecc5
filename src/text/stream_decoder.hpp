// A decoder for the workspace's encodings fed chunk by chunk, for readers that never hold a
// whole file (large files, CSV streams): characters cut between chunks are carried over, and
// the stream offset of the first malformed sequence is reported.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/text_enums.hpp"
#include "text/gb18030.hpp"

namespace kl {

class TextStreamDecoder {
 public:
  // utf8bom, utf16le and utf16be drop their own mark at the start of the stream, as
  // decode_text does; offsets still count it. In strict mode decoding stops at the first
  // malformed sequence.
  explicit TextStreamDecoder(TextEncoding enc, bool strict = false);

  // Appends the UTF-8 text of `chunk` to `out`; `last` ends the stream (a cut character is then
  // malformed). Returns false once a strict decoder has met an error.
  bool feed(std::string_view chunk, bool last, std::string& out);

  bool lossless() const { return !error_offset_.has_value(); }
  // Stream offset (from the first byte fed, mark included) of the first malformed sequence.
  std::optional<std::uint64_t> error_offset() const { return error_offset_; }

 private:
  TextEncoding enc_;
  bool strict_;
  bool stopped_ = false;
  bool at_start_ = true;
  std::string carry_;           // a cut character or mark awaiting the next chunk
  std::uint64_t consumed_ = 0;  // stream offset of carry_'s first byte
  std::optional<std::uint64_t> error_offset_;
  Gb18030Decoder gb_;
  bool feed_utf8(std::string_view chunk, bool last, std::string& out);
  bool feed_utf16(std::string_view chunk, bool last, std::string& out);
};

}  // namespace kl
