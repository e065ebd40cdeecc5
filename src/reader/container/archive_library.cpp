#include "reader/container/archive_library.hpp"

#include <dlfcn.h>

namespace kl {
namespace {

std::unexpected<std::string> load_failed(std::string what) {
  const char* e = dlerror();
  return std::unexpected(what + ": " + (e ? e : "unknown error"));
}

}  // namespace

const std::expected<LibarchiveApi, std::string>& libarchive_api() {
  static const std::expected<LibarchiveApi, std::string> api =
      []() -> std::expected<LibarchiveApi, std::string> {
    dlerror();
    void* lib = dlopen("libarchive.so.13", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return load_failed("cannot load libarchive.so.13");
    LibarchiveApi a;
#define KL_LIBARCHIVE_RESOLVE(name)                                     \
  a.name = reinterpret_cast<decltype(a.name)>(dlsym(lib, #name));       \
  if (!a.name) return load_failed("libarchive lacks " #name);
    KL_LIBARCHIVE_FUNCTIONS(KL_LIBARCHIVE_RESOLVE)
#undef KL_LIBARCHIVE_RESOLVE
    return a;
  }();
  return api;
}

}  // namespace kl
