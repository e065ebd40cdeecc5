// A quick look at a JSON text before parsing it: how deep it nests and how many values it can
// hold, so readers can refuse hostile nesting and size their trees before the real parse.
#pragma once

#include <cstddef>
#include <string_view>

namespace kl {

// What one pass over the text outside strings finds: the deepest nesting of arrays and
// objects (the pass stops once it goes past `depth_limit`) and a bound on the number of values
// (one more than the opening brackets and commas together). Brackets and commas inside strings
// do not count; the text need not be valid JSON. Linear in the text, no allocation.
struct JsonOutline {
  std::size_t depth = 0;
  std::size_t values = 0;
  // The byte offset of the bracket that went past `depth_limit`, when one did.
  std::size_t over_at = std::string_view::npos;
};
JsonOutline outline_json(std::string_view text, std::size_t depth_limit);

}  // namespace kl
