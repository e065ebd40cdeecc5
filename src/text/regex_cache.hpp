// Compiled regular expressions (RE2) built from a few fixed names, kept for the life of the
// process: markup scanners that look for the same element or attribute names in every file
// compile each pattern once instead of once per call. Any thread.
#pragma once

#include <memory>
#include <string_view>

namespace re2 {
class RE2;
}

namespace kl {

// The pattern compiled with RE2's default options, quiet; null when it does not compile. At
// most 512 patterns are kept; beyond that each call compiles its own.
std::shared_ptr<const re2::RE2> cached_regex(std::string_view pattern);

}  // namespace kl
