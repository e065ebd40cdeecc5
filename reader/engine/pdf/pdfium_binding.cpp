/*
 * Finds the PDFium shared library, opens it and fills a table of its functions. The places are
 * tried in order: the path from the environment, the lib folder beside the executable, the
 * executable's own folder, then the system loader. The first candidate that exists decides the
 * outcome, so if it fails to load, that error is returned and no later place is tried. Failures
 * come back as text that includes the loader's reason or the missing export.
 */
#include "reader/engine/pdf/pdfium_binding.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

namespace kl::pdfium {
namespace {

namespace fs = std::filesystem;

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused, which also keeps the reads below in
    // range.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Each length has a smallest value it may encode, so overlong forms fail: C1 81 decodes to
    // 0x41, below 0x80. Surrogates and values above 0x10FFFF fail too.
    const char32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// A candidate counts when its metadata can be read.
bool candidate_exists(const fs::path& p) {
  struct stat st{};
  // stat follows links, so a link whose target is gone does not count.
  return ::stat(p.c_str(), &st) == 0;
}

std::string dl_error_text() {
  const char* e = dlerror();
  return e ? std::string(e) : std::string("未知错误");
}

}  // namespace

LibrarySearch library_search_from_process() {
  LibrarySearch s;
  // A value that is not valid UTF-8 is treated as if the variable were unset.
  if (const char* v = std::getenv("PDFIUM_DLL_PATH"); v && valid_utf8(v)) s.env_path = v;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, exe_dir stays unset and load_pdfium skips the places beside the
  // executable.
  if (!ec && exe.has_parent_path()) s.exe_dir = exe.parent_path();
  return s;
}

std::expected<std::unique_ptr<Binding>, std::string> bind_library(const std::string& file) {
  // Clears any earlier loader error, so the text read after a failure belongs to this dlopen.
  dlerror();
  // RTLD_NOW resolves the library's own function references at once, so an unmet one fails here
  // and not at a later call.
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
  // Expands once per listed export and returns at the first one missing, so a returned Binding has
  // every listed pointer set.
  KL_PDFIUM_EXPORTS(KL_PDFIUM_RESOLVE)
#undef KL_PDFIUM_RESOLVE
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
