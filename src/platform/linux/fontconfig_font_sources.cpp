#include "platform/linux/fontconfig_font_sources.hpp"

#include <fontconfig/fontconfig.h>

namespace kl {

namespace {

// Every family name of every pattern of the set (a font may carry several, one per language).
void append_families(const FcFontSet* set, std::vector<std::string>& out) {
  if (!set) return;
  for (int i = 0; i < set->nfont; ++i) {
    FcChar8* family = nullptr;
    for (int k = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, k, &family) == FcResultMatch; ++k)
      out.emplace_back(reinterpret_cast<const char*>(family));
  }
}

}  // namespace

FontSourceResult FontconfigFontSources::primary_fonts() {
  // A configuration of its own per call: the environment (FONTCONFIG_FILE) is read afresh.
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return std::unexpected(std::string("fontconfig 配置加载失败"));
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = pattern && objects ? FcFontList(config, pattern, objects) : nullptr;
  std::vector<std::string> names;
  append_families(set, names);
  if (set) FcFontSetDestroy(set);
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  if (!set) return std::unexpected(std::string("fontconfig 枚举字体族失败"));
  return names;
}

FontSourceResult FontconfigFontSources::secondary_fonts() {
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return std::unexpected(std::string("fontconfig 配置加载失败"));
  std::vector<std::string> names;
  append_families(FcConfigGetFonts(config, FcSetSystem), names);
  append_families(FcConfigGetFonts(config, FcSetApplication), names);
  FcConfigDestroy(config);
  return names;
}

}  // namespace kl
