#include "reader/engine/pdf/pdfium_binding.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace kl::pdfium {
namespace {

namespace fs = std::filesystem;

// A candidate counts when its metadata can be read.
bool candidate_exists(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

std::string dl_error_text() {
  const char* e = dlerror();
  return e ? std::string(e) : std::string("未知错误");
}

}  // namespace

LibrarySearch library_search_from_process() {
  LibrarySearch s;
  if (const char* v = std::getenv("PDFIUM_DLL_PATH"); v && is_valid_utf8(v)) s.env_path = v;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) s.exe_dir = exe.parent_path();
  return s;
}

std::expected<std::unique_ptr<Binding>, std::string> bind_library(const std::string& file) {
  dlerror();
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::unexpected(dl_error_text());
  auto b = std::make_unique<Binding>();
  b->handle = handle;
  b->path = file;
#define KL_PDFIUM_RESOLVE(name)                                                   \
  b->api.name = reinterpret_cast<sig::name*>(dlsym(handle, #name));              \
  if (!b->api.name) {                                                             \
    dlclose(handle);                                                              \
    return std::unexpected(fmt::format("{} 缺少导出函数 {}", file, #name));        \
  }
  KL_PDFIUM_EXPORTS(KL_PDFIUM_RESOLVE)
#undef KL_PDFIUM_RESOLVE
#define KL_PDFIUM_RESOLVE_OPTIONAL(name) \
  b->api.name = reinterpret_cast<sig::name*>(dlsym(handle, #name));
  KL_PDFIUM_OPTIONAL_EXPORTS(KL_PDFIUM_RESOLVE_OPTIONAL)
#undef KL_PDFIUM_RESOLVE_OPTIONAL
  return b;
}

std::expected<std::unique_ptr<Binding>, std::string> load_pdfium(const LibrarySearch& search) {
  auto step = [](const std::string& file, const char* prefix)
      -> std::expected<std::unique_ptr<Binding>, std::string> {
    auto b = bind_library(file);
    if (!b) return std::unexpected(fmt::format(fmt::runtime(prefix), b.error()));
    return b;
  };

  if (search.env_path && candidate_exists(*search.env_path)) {
    return step(*search.env_path, "加载 PDFIUM_DLL_PATH 失败：{}");
  }
  if (search.exe_dir) {
    for (const fs::path& p : {*search.exe_dir / "lib" / kLibraryFileName,
                              *search.exe_dir / kLibraryFileName}) {
      if (candidate_exists(p)) return step(p.string(), "加载 exe 旁 libpdfium.so 失败：{}");
    }
  }
  // The bare name goes through the system loader's own search (LD_LIBRARY_PATH, the cache,
  // the system folders); a name without a slash is never looked up in the working folder.
  auto b = bind_library(kLibraryFileName);
  if (!b) return std::unexpected(fmt::format("未找到 {}：{}", kLibraryFileName, b.error()));
  return b;
}

}  // namespace kl::pdfium
