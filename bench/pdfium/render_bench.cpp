// kl_pdfium_bench LIBRARY PDF PAGES DPI [PPM]: renders the first PAGES pages at DPI into BGRA
// bitmaps exactly as the PDF engine does (file read through the block reader, white fill,
// flags FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER), and prints the pixel count. With PPM, the
// pages are also written there one after another as binary PPM, as pdftoppm writes them to
// its standard output (the bench compares the two).
#include "pdfium/include/kl_pdfium.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

// One list feeds both DECLARE and RESOLVE, so a function added here gets its typed pointer and its
// lookup check together.
#define FUNCTIONS(X)                                                                      \
  X(FPDF_InitLibrary) X(FPDF_LoadCustomDocument) X(FPDF_CloseDocument) X(FPDF_GetPageCount) \
  X(FPDF_LoadPage) X(FPDF_ClosePage) X(FPDF_GetPageWidthF) X(FPDF_GetPageHeightF)          \
  X(FPDF_RenderPageBitmap) X(FPDFBitmap_CreateEx) X(FPDFBitmap_FillRect)                   \
  X(FPDFBitmap_Destroy) X(FPDFBitmap_GetBuffer) X(FPDFBitmap_GetStride) X(FPDF_GetFormType) X(FPDFDOC_InitFormFillEnvironment)             \
  X(FPDFDOC_ExitFormFillEnvironment) X(FPDF_FFLDraw)

// decltype does not evaluate its operand, so the header's signatures are used without linking
// against the library.
#define DECLARE(name) static decltype(&::name) p_##name;
FUNCTIONS(DECLARE)

static int read_block(void* param, unsigned long pos, unsigned char* buf, unsigned long size) {
  // param is the address of main's fd, so that variable has to live as long as the document.
  int fd = *static_cast<int*>(param);
  unsigned long done = 0;
  while (done < size) {
    // pread may return less than asked: if 1000 of 4096 bytes arrive, the next turn asks for 3096
    // at pos + 1000. It takes its own offset, so the file position left at the end by lseek does
    // not matter.
    ssize_t n = pread(fd, buf + done, size - done, static_cast<off_t>(pos + done));
    // End of file counts as failure just like an error, so a block is delivered whole or not at
    // all.
    if (n <= 0) return 0;
    done += static_cast<unsigned long>(n);
  }
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s LIBRARY PDF PAGES DPI [PPM]\n", argv[0]);
    return 2;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
#define RESOLVE(name)                                                             \
  p_##name = reinterpret_cast<decltype(p_##name)>(dlsym(lib, #name));             \
  if (!p_##name) {                                                                \
    std::fprintf(stderr, "missing %s\n", #name);                                  \
    return 1;                                                                     \
  }
  // The pointers are null until this runs, so it has to come before the first p_ call.
  FUNCTIONS(RESOLVE)
  p_FPDF_InitLibrary();

  int fd = open(argv[2], O_RDONLY);
  if (fd < 0) return 1;
  FPDF_FILEACCESS access{};
  access.m_FileLen = static_cast<unsigned long>(lseek(fd, 0, SEEK_END));
  access.m_GetBlock = read_block;
  access.m_Param = &fd;
  FPDF_DOCUMENT doc = p_FPDF_LoadCustomDocument(&access, nullptr);
  if (!doc) return 1;
  FPDF_FORMFILLINFO info{};
  info.version = 2;
  FPDF_FORMHANDLE form = p_FPDFDOC_InitFormFillEnvironment(doc, &info);
  // Without a form, the handle is released and cleared here; the null then skips both the form
  // drawing and the second release at the end.
  if (form && p_FPDF_GetFormType(doc) == FORMTYPE_NONE) {
    p_FPDFDOC_ExitFormFillEnvironment(form);
    form = nullptr;
  }
  int pages = std::atoi(argv[3]);
  // PDF sizes are in points, 72 to the inch: at 144 DPI the scale is 2, and a 612 x 792 page
  // becomes 1224 x 1584 pixels.
  double scale = std::atof(argv[4]) / 72.0;
  if (pages > p_FPDF_GetPageCount(doc)) pages = p_FPDF_GetPageCount(doc);
  long long pixels = 0;
  std::FILE* ppm = argc == 6 ? std::fopen(argv[5], "wb") : nullptr;
  if (argc == 6 && !ppm) return 1;
  const int flags = FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER;
  for (int i = 0; i < pages; ++i) {
    FPDF_PAGE page = p_FPDF_LoadPage(doc, i);
    if (!page) return 1;
    // The cast cuts the fraction off: 595.28 points at 150 DPI give 1240.17, so 1240 pixels.
    int w = static_cast<int>(p_FPDF_GetPageWidthF(page) * scale);
    int h = static_cast<int>(p_FPDF_GetPageHeightF(page) * scale);
    FPDF_BITMAP bm = p_FPDFBitmap_CreateEx(w, h, FPDFBitmap_BGRA, nullptr, 0);
    p_FPDFBitmap_FillRect(bm, 0, 0, w, h, 0xFFFFFFFF);
    p_FPDF_RenderPageBitmap(bm, page, 0, 0, w, h, 0, flags);
    // Form fields go over the finished page, with the same rectangle and flags so that they line
    // up.
    if (form) p_FPDF_FFLDraw(form, bm, page, 0, 0, w, h, 0, flags);
    pixels += static_cast<long long>(w) * h;
    if (ppm) {
      const auto* buf = static_cast<const unsigned char*>(p_FPDFBitmap_GetBuffer(bm));
      const int stride = p_FPDFBitmap_GetStride(bm);
      std::fprintf(ppm, "P6\n%d %d\n255\n", w, h);
      std::vector<unsigned char> row(static_cast<size_t>(w) * 3);
      for (int y = 0; y < h; ++y) {
        // Rows lie stride bytes apart, which may be more than 4 * w.
        const unsigned char* src = buf + static_cast<size_t>(y) * stride;
        for (int x = 0; x < w; ++x) {  // R, G, B, A in memory (reverse byte order)
          row[3 * x] = src[4 * x];
          row[3 * x + 1] = src[4 * x + 1];
          row[3 * x + 2] = src[4 * x + 2];
        }
        std::fwrite(row.data(), 1, row.size(), ppm);
      }
    }
    p_FPDFBitmap_Destroy(bm);
    p_FPDF_ClosePage(page);
  }
  // The form environment depends on the document, and the document reads through fd, hence this
  // order of closing.
  if (form) p_FPDFDOC_ExitFormFillEnvironment(form);
  p_FPDF_CloseDocument(doc);
  close(fd);
  if (ppm) std::fclose(ppm);
  std::printf("%d pages, %lld pixels\n", pages, pixels);
  return 0;
}
