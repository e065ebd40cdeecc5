#include "platform/linux/fontconfig_font_sources.hpp"

#include <fontconfig/fontconfig.h>

#include <expected>

#include "base/shared_library.hpp"

namespace kl {

namespace {

// fontconfig (with FreeType and Brotli under it) is loaded with dlopen when the font list is
// first asked for, not with the program: most runs never ask, and mapping and relocating
// those libraries was part of every start.
#define KL_FC_FUNCTIONS(X)                                                                  \
  X(FcConfigDestroy) \
  X(FcConfigGetFonts) \
  X(FcFontList) \
  X(FcFontSetDestroy) \
  X(FcInitLoadConfigAndFonts) \
  X(FcObjectSetBuild) \
  X(FcObjectSetDestroy) \
  X(FcPatternCreate) \
  X(FcPatternDestroy) \
  X(FcPatternGetString)

struct FcApi {
  KL_FC_FUNCTIONS(KL_FUNCTION_FIELD)
};

// Loaded once on first call (thread-safe), never unloaded.
const std::expected<FcApi, std::string>& fc_api() {
  static const std::expected<FcApi, std::string> api =
      load_table<FcApi>("libfontconfig.so.1", KL_BIND_FIELDS(FcApi, KL_FC_FUNCTIONS));
  return api;
}

// Every family name of every pattern of the set (a font may carry several, one per language).
void append_families(const FcApi& fc, const FcFontSet* set, std::vector<std::string>& out) {
  if (!set) return;
  for (int i = 0; i < set->nfont; ++i) {
    FcChar8* family = nullptr;
    for (int k = 0; fc.FcPatternGetString(set->fonts[i], FC_FAMILY, k, &family) == FcResultMatch; ++k)
      out.emplace_back(reinterpret_cast<const char*>(family));
  }
}

}  // namespace

FontSourceResult FontconfigFontSources::primary_fonts() {
  const auto& loaded = fc_api();
  if (!loaded) return std::unexpected(loaded.error());
  const FcApi& fc = *loaded;
  // A configuration of its own per call: the environment (FONTCONFIG_FILE) is read afresh.
  FcConfig* config = fc.FcInitLoadConfigAndFonts();
  if (!config) return std::unexpected(std::string("fontconfig 配置加载失败"));
  FcPattern* pattern = fc.FcPatternCreate();
  FcObjectSet* objects = fc.FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = pattern && objects ? fc.FcFontList(config, pattern, objects) : nullptr;
  std::vector<std::string> names;
  append_families(fc, set, names);
  if (set) fc.FcFontSetDestroy(set);
  if (objects) fc.FcObjectSetDestroy(objects);
  if (pattern) fc.FcPatternDestroy(pattern);
  fc.FcConfigDestroy(config);
  if (!set) return std::unexpected(std::string("fontconfig 枚举字体族失败"));
  return names;
}

FontSourceResult FontconfigFontSources::secondary_fonts() {
  const auto& loaded = fc_api();
  if (!loaded) return std::unexpected(loaded.error());
  const FcApi& fc = *loaded;
  FcConfig* config = fc.FcInitLoadConfigAndFonts();
  if (!config) return std::unexpected(std::string("fontconfig 配置加载失败"));
  std::vector<std::string> names;
  append_families(fc, fc.FcConfigGetFonts(config, FcSetSystem), names);
  append_families(fc, fc.FcConfigGetFonts(config, FcSetApplication), names);
  fc.FcConfigDestroy(config);
  return names;
}

}  // namespace kl
