#include "reader/container/zip_library.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

namespace kl {
namespace {

std::unexpected<std::string> load_failed(std::string_view what) {
  const char* e = dlerror();
  return std::unexpected(fmt::format("{}：{}", what, e ? e : "未知错误"));
}

}  // namespace

const std::expected<ZipApi, std::string>& zip_api() {
  static const std::expected<ZipApi, std::string> api = []() -> std::expected<ZipApi, std::string> {
    dlerror();
    void* lib = dlopen("libzip.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return load_failed("加载 libzip.so.4 失败");
    ZipApi a;
#define KL_ZIP_RESOLVE(name)                                            \
  a.name = reinterpret_cast<decltype(a.name)>(dlsym(lib, #name));       \
  if (!a.name) return load_failed("缺少导出函数 " #name);
    KL_ZIP_FUNCTIONS(KL_ZIP_RESOLVE)
#undef KL_ZIP_RESOLVE
    return a;
  }();
  return api;
}

}  // namespace kl
