#include "platform/linux/glib_library.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

namespace kl {
namespace {

std::unexpected<std::string> load_failed(std::string_view what) {
  const char* e = dlerror();
  return std::unexpected(fmt::format("{}：{}", what, e ? e : "未知错误"));
}

}  // namespace

const std::expected<GlibApi, std::string>& glib_api() {
  static const std::expected<GlibApi, std::string> api = []() -> std::expected<GlibApi, std::string> {
    dlerror();
    // GIO's handle reaches GObject and GLib too: dlsym searches a library's dependencies.
    void* lib = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return load_failed("加载 libgio-2.0.so.0 失败");
    GlibApi a;
#define KL_GLIB_RESOLVE(name)                                           \
  a.name = reinterpret_cast<decltype(a.name)>(dlsym(lib, #name));       \
  if (!a.name) return load_failed("缺少导出函数 " #name);
    KL_GLIB_FUNCTIONS(KL_GLIB_RESOLVE)
#undef KL_GLIB_RESOLVE
    return a;
  }();
  return api;
}

}  // namespace kl
