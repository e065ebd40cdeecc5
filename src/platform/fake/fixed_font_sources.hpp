// FontSources that answer what the test set.
#pragma once

#include "platform/font_sources.hpp"

namespace kl {

// Both results are fixed at construction and returned by value, so repeated calls give the same
// answer and a caller changing its copy does not affect the next.
class FixedFontSources final : public FontSources {
 public:
  FixedFontSources(FontSourceResult primary, FontSourceResult secondary)
      : primary_(std::move(primary)), secondary_(std::move(secondary)) {}
  FontSourceResult primary_fonts() override { return primary_; }
  FontSourceResult secondary_fonts() override { return secondary_; }

 private:
  FontSourceResult primary_;
  FontSourceResult secondary_;
};

}  // namespace kl
