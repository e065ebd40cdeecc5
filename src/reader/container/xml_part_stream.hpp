// The events of one XML part of a zip package, inflated piece by piece: only the unconsumed
// rest of the last event and one piece are held, so a part of hundreds of megabytes is read in
// constant memory. A leading byte-order mark is skipped. A part of more than two pieces is
// inflated ahead on its own thread, a bounded number of pieces before the tokenizer, so
// inflation and tokenizing overlap; the events, offsets and errors are the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "reader/container/xml_tokenizer.hpp"
#include "reader/container/zip_archive.hpp"

namespace kl {

class XmlPartStream {
 public:
  // The entry named exactly `name`, else the first equal to it ignoring ASCII case; none when
  // there is none. Fails with the reader's text when it cannot be opened (encrypted,
  // unsupported method, an implausible inflation ratio).
  static std::expected<std::optional<XmlPartStream>, std::string> open(
      const ZipArchive& zip, std::string_view name, XmlOptions options = {},
      std::size_t piece_bytes = 1 << 20);

  // The next event; its views stay valid until the next call. Read failures of the entry
  // come as errors like malformed markup.
  std::expected<XmlEvent, std::string> next();
  std::size_t depth() const { return tok_.depth(); }
  std::size_t max_depth() const { return tok_.options().max_depth; }
  // The rest of the piece held now that no event has taken, and a skip over whole elements at
  // its start (see XmlTokenizer::pending). Empty when the held piece is used up.
  std::string_view pending() const { return tok_.pending(); }
  void skip(std::size_t n) { tok_.skip(n); }

  // The part bytes (inflated) every stream of this process has read so far: what measures of
  // the readers count, work that does not depend on the machine's speed.
  static std::uint64_t bytes_read_total();

  XmlPartStream(XmlPartStream&&) noexcept;
  ~XmlPartStream();

 private:
  struct Ahead;  // the inflating thread and the pieces it has filled

  XmlPartStream(ZipArchive::Reader reader, XmlOptions options, std::size_t piece_bytes);
  // Appends the part's next piece to buf_; the count of bytes appended, 0 at its end.
  std::expected<std::size_t, std::string> fill();

  std::unique_ptr<ZipArchive::Reader> reader_;  // read here while no thread reads ahead
  std::unique_ptr<Ahead> ahead_;
  XmlTokenizer tok_;
  std::size_t piece_;
  std::string buf_;
  std::size_t base_ = 0;  // position of buf_ in the part
  bool ended_ = false;
  bool first_ = true;
};

}  // namespace kl
