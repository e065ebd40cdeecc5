// Finding a literal in a large buffer fast: two of the needle's rarest bytes are compared at
// 32 positions at a time (AVX2 where the processor has it), and only where both agree is the
// whole needle compared. A one-byte needle is a memchr.
//
//   LiteralFinder f("NEEDLE");
//   for (auto at = f.find(text, 0); at != std::string_view::npos; at = f.find(text, at + 6)) ...
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kl {

class LiteralFinder {
 public:
  explicit LiteralFinder(std::string needle);

  // Offset of the first occurrence that starts at or after `from`; npos when there is none.
  // An empty needle is found at `from` (when from <= size).
  std::size_t find(std::string_view hay, std::size_t from) const;

  const std::string& needle() const { return needle_; }

 private:
  std::string needle_;
  std::size_t rare1_ = 0;  // offsets of the two bytes compared first, rare1_ < rare2_
  std::size_t rare2_ = 0;
};

}  // namespace kl
