/*
 * Fills a table of function pointers from each decoder's shared library on first request. The
 * outcome stays in a function-local static, so a failed load is remembered and returned again, not
 * retried.
 */
#include "reader/image/codec_libraries.hpp"

#include "base/shared_library.hpp"

namespace kl {

const std::expected<HeifApi, std::string>& heif_api() {
  static const std::expected<HeifApi, std::string> api =
      load_table<HeifApi>("libheif.so.1", KL_BIND_FIELDS(HeifApi, KL_HEIF_FUNCTIONS));
  return api;
}

const std::expected<JxlApi, std::string>& jxl_api() {
  // The decoder and its thread runner come from two libraries into one table.
  static const std::expected<JxlApi, std::string> api = load_table<JxlApi>(
      {"libjxl.so.0.7", "libjxl_threads.so.0.7"}, [](std::span<SymbolBinder> bind, JxlApi& a) {
        // The binders follow the order of the library names above; swapping the two would look
        // functions up in the wrong library.
        KL_BIND_FIELDS(JxlApi, KL_JXL_FUNCTIONS)(bind[0], a);
        KL_BIND_FIELDS(JxlApi, KL_JXL_THREADS_FUNCTIONS)(bind[1], a);
      });
  return api;
}

const std::expected<TiffApi, std::string>& tiff_api() {
  static const std::expected<TiffApi, std::string> api =
      load_table<TiffApi>("libtiff.so.6", KL_BIND_FIELDS(TiffApi, KL_TIFF_FUNCTIONS));
  return api;
}

}  // namespace kl
