#include "test_support.hpp"

#include <png.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kl {

void PrintTo(const TocEntry& e, std::ostream* os) {
  *os << "{\"" << e.title << "\", page " << e.page << ", level " << e.level << "}";
}

}  // namespace kl

namespace kl::pdftest {
namespace {

// These tests bind the library built with the program, wherever the test runs from.
const bool kLibraryChosen = [] {
  ::setenv("PDFIUM_DLL_PATH", KL_BINARY_DIR "/bin/lib/libpdfium.so", 1);
  return true;
}();

}  // namespace

DocSource file_source(const std::string& name) {
  DocSource s;
  const std::string path = kDir + name;
  s.file = FileRef{path, name, "pdf", read_file(path).size(), 0};
  return s;
}

DocSource memory_source(const std::string& inner_path, Bytes bytes) {
  DocSource s;
  s.file = FileRef{inner_path, inner_path.substr(inner_path.rfind('/') + 1), "pdf", bytes.size(), 0};
  s.data = make_shared_bytes(std::move(bytes));
  return s;
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes read_zip_entry(const std::string& zip_path, const std::string& entry) {
  int err = 0;
  zip_t* z = zip_open(zip_path.c_str(), ZIP_RDONLY, &err);
  if (!z) throw std::runtime_error("cannot open " + zip_path);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(z, entry.c_str(), 0, &st) != 0) {
    zip_close(z);
    throw std::runtime_error("no entry " + entry);
  }
  Bytes out(st.size);
  zip_file_t* f = zip_fopen(z, entry.c_str(), 0);
  const zip_int64_t n = zip_fread(f, out.data(), out.size());
  zip_fclose(f);
  zip_close(z);
  if (n != static_cast<zip_int64_t>(out.size())) throw std::runtime_error("short read");
  return out;
}

Pixels decode_png(const Bytes& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  image.format = PNG_FORMAT_RGBA;
  Pixels p;
  p.width = static_cast<int>(image.width);
  p.height = static_cast<int>(image.height);
  p.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr)) return {};
  return p;
}

}  // namespace kl::pdftest

// Under LeakSanitizer: fontconfig, loaded by the PDF library, keeps a process-wide cache that
// it never frees. Not a leak of the engine; everything else is still reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
