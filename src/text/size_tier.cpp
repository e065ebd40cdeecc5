/*
 * Places a text file in a size tier and extracts a display name from a path. Byte size alone
 * settles the two larger cases; otherwise the file is read in chunks and its line breaks counted.
 * A count is kept only if the file stayed the same from probe to final check, and any failure on
 * the way becomes a normal tier without a count.
 */
#include "text/size_tier.hpp"

#include <cstring>
#include <vector>

#include "base/path_text.hpp"
#include "base/utf8.hpp"
#include "text/line_endings.hpp"
#include "text/probe_file.hpp"

namespace kl {

namespace {

constexpr std::uint64_t kCountChunk = 1048576;

std::optional<std::uint64_t> count_file_lines(const std::string& path, std::uint64_t max_lines) {
  auto probe = open_probe_file(path);
  if (!probe) return std::nullopt;
  // A second handle, proven to be the same version of the file.
  auto second = open_regular_file(probe->path);
  if (!second) return std::nullopt;
  auto fp = file_version_fingerprint(second->get());
  if (!fp || *fp != probe->fingerprint) return std::nullopt;

  const NewlineUnit nl = newline_unit(probe->encoding);
  const bool wide = nl.width == 2;
  std::vector<char> buf(static_cast<std::size_t>(std::min(kCountChunk, probe->size)));
  std::uint64_t offset = probe->bom_length;
  // Stays at the end of the mark until a break is found, so an empty file, or one holding only the
  // mark, counts 0 lines.
  std::uint64_t after_last = probe->bom_length;
  std::uint64_t count = 0;
  // Stopping early leaves a partial count, but one already above max_lines, which is all the
  // caller needs to know.
  while (offset < probe->size && count <= max_lines) {
    std::size_t n = static_cast<std::size_t>(std::min(kCountChunk, probe->size - offset));
    // Full chunks are even in size, so only the last can be odd, and no two-byte unit straddles
    // two chunks.
    if (wide && n % 2 != 0) return std::nullopt;  // UTF-16 content cut in half a unit
    std::span<char> chunk(buf.data(), n);
    if (!read_exact_at(second->get(), offset, chunk)) return std::nullopt;
    std::string_view view(buf.data(), n);
    if (!wide) {
      count += count_byte(view, '\n');
      if (const void* last = ::memrchr(view.data(), '\n', n))
        after_last = offset + static_cast<std::uint64_t>(static_cast<const char*>(last) - view.data()) + 1;
    } else {
      for (auto at = find_newline(view, 0, nl.unit, 2); at; at = find_newline(view, *at + 2, nl.unit, 2)) {
        ++count;
        after_last = offset + *at + 2;
      }
    }
    offset += n;
  }
  second = FileHandle();
  if (!check_file_unchanged(*probe)) return std::nullopt;
  // For "a\nb", count is 1 and after_last 2, below the size 3, giving 2 lines; "a\n" gives 1.
  return count + (after_last < probe->size ? 1 : 0);
}

}  // namespace

TierDecision classify_text_tier(const std::string& path, std::uint64_t size, const TierLimits& limits) {
  if (size > limits.largeMaxBytes) return {SizeTier::Huge, std::nullopt};
  if (size > limits.normalMaxBytes) return {SizeTier::Large, std::nullopt};
  auto lines = count_file_lines(path, limits.normalMaxLines);
  if (!lines) return {SizeTier::Normal, std::nullopt};
  if (*lines <= limits.normalMaxLines) return {SizeTier::Normal, lines};
  return {SizeTier::Large, std::nullopt};
}

std::string path_file_name(std::string_view path_text) {
  // A name that is not UTF-8 comes escaped (path_text.hpp); it is shown with U+FFFD.
  const std::string bytes = path_from_text(path_text);
  const std::string_view path = bytes;
  std::string_view rest = path;
  while (true) {
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    auto slash = rest.rfind('/');
    std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    // A trailing "." component is dropped and the search repeats: "a/b/." gives "b". A lone "."
    // has no slash and is returned whole.
    if (last == "." && slash != std::string_view::npos) {
      rest = rest.substr(0, slash);
      continue;
    }
    if (last.empty() || last == "." || last == "..") return utf8_lossy(path);
    return utf8_lossy(last);
  }
}

}  // namespace kl
