#include "services/media_server/soup_library.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

namespace kl {
namespace {

std::unexpected<std::string> load_failed(std::string_view what) {
  const char* e = dlerror();
  return std::unexpected(fmt::format("{}：{}", what, e ? e : "未知错误"));
}

}  // namespace

const std::expected<SoupApi, std::string>& soup_api() {
  static const std::expected<SoupApi, std::string> api = []() -> std::expected<SoupApi, std::string> {
    dlerror();
    void* lib = dlopen("libsoup-3.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return load_failed("加载 libsoup-3.0.so.0 失败");
    SoupApi a;
#define KL_SOUP_RESOLVE(name)                                           \
  a.name = reinterpret_cast<decltype(a.name)>(dlsym(lib, #name));       \
  if (!a.name) return load_failed("缺少导出函数 " #name);
    KL_SOUP_FUNCTIONS(KL_SOUP_RESOLVE)
#undef KL_SOUP_RESOLVE
    return a;
  }();
  return api;
}

}  // namespace kl
