/*
 * Provides the fallback entry stream: the entry is read whole through archive_read_entry, then
 * copied out of memory piece by piece.
 */
#include "reader/core/archive_reader.hpp"

#include <algorithm>
#include <cstring>

namespace kl {
namespace {

// A whole entry handed out in pieces.
class HeldEntryStream final : public EntryStream {
 public:
  // An offset past the end is clamped to the size, so the first read returns 0. The clamp reads
  // bytes_, which must therefore stay declared before pos_.
  HeldEntryStream(Bytes bytes, std::uint64_t offset)
      : bytes_(std::move(bytes)), pos_(std::min<std::uint64_t>(offset, bytes_.size())) {}
  ReaderResult<std::size_t> read(std::span<std::uint8_t> out) override {
    const std::size_t n = std::min(out.size(), bytes_.size() - pos_);
    if (n) std::memcpy(out.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  Bytes bytes_;
  std::size_t pos_;
};

}  // namespace

ReaderResult<std::unique_ptr<EntryStream>> ArchiveReader::archive_open_entry_stream(
    const Document& archive, std::string_view entry_path, std::uint64_t offset) const {
  auto content = archive_read_entry(archive, entry_path, kMaxEntryBytes);
  if (!content) return std::unexpected(std::move(content.error()));
  return std::make_unique<HeldEntryStream>(std::move(content->bytes), offset);
}

}  // namespace kl
