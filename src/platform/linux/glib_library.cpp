#include "platform/linux/glib_library.hpp"

#include "base/shared_library.hpp"

namespace kl {

const std::expected<GlibApi, std::string>& glib_api() {
  // GIO's handle reaches GObject and GLib too: dlsym searches a library's dependencies.
  static const std::expected<GlibApi, std::string> api =
      load_table<GlibApi>("libgio-2.0.so.0", KL_BIND_FIELDS(GlibApi, KL_GLIB_FUNCTIONS));
  return api;
}

}  // namespace kl
