#include "base/large_text.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace kl {

namespace {

constexpr std::size_t kLargeFrom = std::size_t{8} << 20;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

}  // namespace

void assign_large_text(std::string& out, std::string_view bytes, std::size_t spare) {
  out.clear();
  out.reserve(bytes.size() + spare);
  if (bytes.size() >= kLargeFrom) {
    // Only the whole 2 MiB pages inside the fresh buffer; a refusal just leaves the usual pages.
    const auto at = reinterpret_cast<std::uintptr_t>(out.data());
    const std::uintptr_t from = (at + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t to = (at + bytes.size()) & ~(kHugePage - 1);
    if (to > from) {
      ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    }
  }
  out.append(bytes);
}

}  // namespace kl
