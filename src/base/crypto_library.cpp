#include "base/crypto_library.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

namespace kl {
namespace {

std::unexpected<std::string> load_failed(std::string_view what) {
  const char* e = dlerror();
  return std::unexpected(fmt::format("{}：{}", what, e ? e : "未知错误"));
}

}  // namespace

const std::expected<CryptoApi, std::string>& crypto_api() {
  static const std::expected<CryptoApi, std::string> api = []() -> std::expected<CryptoApi, std::string> {
    dlerror();
    void* lib = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return load_failed("加载 libcrypto.so.3 失败");
    CryptoApi a;
#define KL_CRYPTO_RESOLVE(name)                                         \
  a.name = reinterpret_cast<decltype(a.name)>(dlsym(lib, #name));       \
  if (!a.name) return load_failed("缺少导出函数 " #name);
    KL_CRYPTO_FUNCTIONS(KL_CRYPTO_RESOLVE)
#undef KL_CRYPTO_RESOLVE
    return a;
  }();
  return api;
}

}  // namespace kl
