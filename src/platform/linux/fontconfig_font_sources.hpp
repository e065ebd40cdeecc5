// FontSources over fontconfig (FONTCONFIG_FILE and the usual configuration apply).
#pragma once

#include "platform/font_sources.hpp"

namespace kl {

class FontconfigFontSources final : public FontSources {
 public:
  FontSourceResult primary_fonts() override;
  FontSourceResult secondary_fonts() override;
};

}  // namespace kl
