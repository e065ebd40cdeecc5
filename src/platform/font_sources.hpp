// The two independent lists of installed font families that the font list merges, so that
// the list survives the failure of either. On Linux both come from fontconfig: the first is
// its family listing (FcFontList), the second the fonts of its loaded configuration
// (FcConfigGetFonts), read without pattern matching.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace kl {

// Raw family names as the source reports them, or the source's error text.
using FontSourceResult = std::expected<std::vector<std::string>, std::string>;

class FontSources {
 public:
  virtual ~FontSources() = default;
  virtual FontSourceResult primary_fonts() = 0;
  virtual FontSourceResult secondary_fonts() = 0;
};

}  // namespace kl
