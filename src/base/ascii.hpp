// ASCII-only case folding, for names whose comparison the formats define byte by byte
// (extensions, zip part names, MIME tables).
#pragma once

#include <string>
#include <string_view>

namespace kl {

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace kl
