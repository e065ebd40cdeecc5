#include "reader/image/codec_libraries.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

namespace kl {
namespace {

std::unexpected<std::string> load_failed(std::string_view what) {
  const char* e = dlerror();
  return std::unexpected(fmt::format("{}：{}", what, e ? e : "未知错误"));
}

void* open_library(const char* soname) { return dlopen(soname, RTLD_NOW | RTLD_LOCAL); }

}  // namespace

#define KL_CODEC_RESOLVE(handle, name)                                        \
  a.name = reinterpret_cast<decltype(a.name)>(dlsym(handle, #name));          \
  if (!a.name) return load_failed("缺少导出函数 " #name);

const std::expected<HeifApi, std::string>& heif_api() {
  static const std::expected<HeifApi, std::string> api = []() -> std::expected<HeifApi, std::string> {
    dlerror();
    void* lib = open_library("libheif.so.1");
    if (!lib) return load_failed("加载 libheif.so.1 失败");
    HeifApi a;
#define KL_HEIF_RESOLVE(name) KL_CODEC_RESOLVE(lib, name)
    KL_HEIF_FUNCTIONS(KL_HEIF_RESOLVE)
#undef KL_HEIF_RESOLVE
    return a;
  }();
  return api;
}

const std::expected<JxlApi, std::string>& jxl_api() {
  static const std::expected<JxlApi, std::string> api = []() -> std::expected<JxlApi, std::string> {
    dlerror();
    void* lib = open_library("libjxl.so.0.7");
    if (!lib) return load_failed("加载 libjxl.so.0.7 失败");
    void* threads = open_library("libjxl_threads.so.0.7");
    if (!threads) return load_failed("加载 libjxl_threads.so.0.7 失败");
    JxlApi a;
#define KL_JXL_RESOLVE(name) KL_CODEC_RESOLVE(lib, name)
    KL_JXL_FUNCTIONS(KL_JXL_RESOLVE)
#undef KL_JXL_RESOLVE
#define KL_JXL_THREADS_RESOLVE(name) KL_CODEC_RESOLVE(threads, name)
    KL_JXL_THREADS_FUNCTIONS(KL_JXL_THREADS_RESOLVE)
#undef KL_JXL_THREADS_RESOLVE
    return a;
  }();
  return api;
}

const std::expected<TiffApi, std::string>& tiff_api() {
  static const std::expected<TiffApi, std::string> api = []() -> std::expected<TiffApi, std::string> {
    dlerror();
    void* lib = open_library("libtiff.so.6");
    if (!lib) return load_failed("加载 libtiff.so.6 失败");
    TiffApi a;
#define KL_TIFF_RESOLVE(name) KL_CODEC_RESOLVE(lib, name)
    KL_TIFF_FUNCTIONS(KL_TIFF_RESOLVE)
#undef KL_TIFF_RESOLVE
    return a;
  }();
  return api;
}

#undef KL_CODEC_RESOLVE

}  // namespace kl
