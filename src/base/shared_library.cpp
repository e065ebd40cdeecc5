/*
 * Wraps the dynamic loader so that a failure comes back as a value naming the file or symbol. The
 * loader holds one pending error text, so it is cleared before a call and read straight after a
 * failed one.
 */
#include "base/shared_library.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

namespace kl {

std::string LibraryFailure::detail_or(std::string_view fallback) const {
  return detail.empty() ? std::string(fallback) : detail;
}

std::string load_failure_text(const LibraryFailure& failure) {
  const std::string detail = failure.detail_or("未知错误");
  if (failure.symbol.empty()) return fmt::format("加载 {} 失败：{}", failure.file, detail);
  return fmt::format("缺少导出函数 {}：{}", failure.symbol, detail);
}

std::string take_loader_error() {
  const char* e = dlerror();
  return e ? std::string(e) : std::string();
}

std::expected<SharedLibrary, LibraryFailure> SharedLibrary::open(const std::string& file) {
  dlerror();
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::unexpected(LibraryFailure{file, {}, take_loader_error()});
  return SharedLibrary(handle, file);
}

std::expected<std::vector<SharedLibrary>, LibraryFailure> open_all(
    std::span<const char* const> files) {
  std::vector<SharedLibrary> libraries;
  libraries.reserve(files.size());
  for (const char* file : files) {
    auto library = SharedLibrary::open(file);
    // Libraries opened before the failing one stay loaded, since dropping a SharedLibrary does not
    // close its handle.
    if (!library) return std::unexpected(std::move(library.error()));
    libraries.push_back(std::move(*library));
  }
  return libraries;
}

void* SharedLibrary::address(const char* symbol) const {
  // Drops any older error, so that missing() reports this lookup's text and not an earlier one's.
  dlerror();
  return handle_ ? dlsym(handle_, symbol) : nullptr;
}

void SharedLibrary::close() {
  if (handle_) dlclose(handle_);
  // Makes a second close() do nothing and later lookups return nullptr; copies of this object
  // still hold the old handle.
  handle_ = nullptr;
}

LibraryFailure SymbolBinder::missing(const char* symbol) const {
  return LibraryFailure{library_.file(), symbol, take_loader_error()};
}

}  // namespace kl
