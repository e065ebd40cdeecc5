// Finding, loading and binding the PDFium-compatible library at run time.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "reader/engine/pdf/pdfium_api.hpp"

namespace kl::pdfium {

inline constexpr const char* kLibraryFileName = "libpdfium.so";

// A loaded library with every export resolved. Once bound it is kept for the rest of the
// process (never unloaded), so the function pointers stay valid.
struct Binding {
  void* handle = nullptr;
  std::filesystem::path path;  // the file that was loaded (the bare name for a system search)
  Api api;
};

// Where the library is looked for, taken from the process (or made up by tests).
struct LibrarySearch {
  std::optional<std::string> env_path;           // PDFIUM_DLL_PATH, when set and valid UTF-8
  std::optional<std::filesystem::path> exe_dir;  // the executable's folder, when known
};

// The search of this process: PDFIUM_DLL_PATH, then the executable's folder. The current
// working folder is never searched: a library planted there would be run with our rights.
LibrarySearch library_search_from_process();

// Tries the candidates in order: PDFIUM_DLL_PATH; <exe>/lib/libpdfium.so, <exe>/libpdfium.so;
// the bare name through the system loader. A candidate file that does not exist moves the
// search on; the first one that exists is bound, and a failure to bind it ends the search with
// the text of its step. Returns the binding or that text.
std::expected<std::unique_ptr<Binding>, std::string> load_pdfium(const LibrarySearch& search);

// Loads one file and resolves every export; on a missing export the library is unloaded again
// and the text names the export. Returns the loader's own description on failure.
std::expected<std::unique_ptr<Binding>, std::string> bind_library(const std::string& file);

}  // namespace kl::pdfium
