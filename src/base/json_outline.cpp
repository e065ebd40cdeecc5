#include "base/json_outline.hpp"

#include <algorithm>

namespace kl {

JsonOutline outline_json(std::string_view s, std::size_t depth_limit) {
  JsonOutline out;
  out.values = 1;
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++out.values;
      out.depth = std::max(out.depth, ++depth);
      if (out.depth > depth_limit) {
        out.over_at = i;
        return out;
      }
    } else if (c == ',') {
      ++out.values;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return out;
}

}  // namespace kl
