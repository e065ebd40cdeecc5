/*
 * Gathers the places a PDFium library may lie in, picks one and fills a table of function pointers
 * from it. library_search_from_process only collects locations; load_pdfium chooses among them and
 * passes the choice to bind_library, which opens the file and resolves the symbols. Nothing is
 * cached here, so each load_pdfium call searches afresh, and FPDF_InitLibrary is left to the
 * caller.
 */
#include "reader/engine/pdf/pdfium_binding.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "base/shared_library.hpp"
#include "base/utf8.hpp"

namespace kl::pdfium {
namespace {

namespace fs = std::filesystem;

// A candidate counts when its metadata can be read.
bool candidate_exists(const fs::path& p) {
  struct stat st{};
  // stat follows links, so a dangling symlink counts as absent, while a directory of that name
  // counts as present and ends the search.
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

LibrarySearch library_search_from_process() {
  LibrarySearch s;
  if (const char* v = std::getenv("PDFIUM_DLL_PATH"); v && is_valid_utf8(v)) s.env_path = v;
  std::error_code ec;
  // With the error_code overload a failed read does not throw; exe_dir stays empty and load_pdfium
  // skips both of its candidates.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) s.exe_dir = exe.parent_path();
  return s;
}

std::expected<std::unique_ptr<Binding>, std::string> bind_library(const std::string& file) {
  auto lib = SharedLibrary::open(file);
  if (!lib) return std::unexpected(lib.error().detail_or("未知错误"));
  auto b = std::make_unique<Binding>();
  b->handle = lib->handle();
  b->path = file;
  SymbolBinder bind(*lib);
#define KL_PDFIUM_BIND_OPTIONAL(name) bind.optional(b->api.name, #name);
  KL_BIND_FIELDS(Api, KL_PDFIUM_EXPORTS)(bind, b->api);
  KL_PDFIUM_OPTIONAL_EXPORTS(KL_PDFIUM_BIND_OPTIONAL)
#undef KL_PDFIUM_BIND_OPTIONAL
  if (bind.failure()) {
    // Only this path closes the library: after success the pointers in api need it to stay mapped.
    lib->close();
    return std::unexpected(fmt::format("{} 缺少导出函数 {}", file, bind.failure()->symbol));
  }
  return b;
}

std::expected<std::unique_ptr<Binding>, std::string> load_pdfium(const LibrarySearch& search) {
  auto step = [](const std::string& file, const char* prefix)
      -> std::expected<std::unique_ptr<Binding>, std::string> {
    auto b = bind_library(file);
    // fmt::runtime is needed because the prefix is a parameter, not a compile-time constant.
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
