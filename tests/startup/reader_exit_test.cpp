// The reader's background work at the end of the process. The media server holds the reader
// core, and the core draws thumbnails on threads of its own; the libraries the engines draw
// with (Poppler's global parameters among them) are torn down by the exit handlers. Whatever
// still draws when the program ends must have been stopped before `exit` runs them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "reader/builtin/builtin_engines.hpp"
#include "reader/core/documents.hpp"
#include "reader/core/ordered_cache.hpp"
#include "reader/core/thumb_cache.hpp"
#include "reader/engine/pdf/pdf_engine.hpp"
#include "services/media_server/media_server.hpp"
#include "main/startup.hpp"
#include "pdf_objects.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;

// A PDF of `pages` pages, each with a few lines of text in a standard font (found through
// fontconfig when drawn, so every page goes through the library's global font tables).
std::string text_pdf(int pages) {
  std::vector<std::string> objects;
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>");
  for (int i = 0; i < pages; ++i) {
    std::string content = "BT /F1 14 Tf 40 740 Td 18 TL";
    for (int line = 0; line < 30; ++line)
      content += " (Page " + std::to_string(i + 1) + " line " + std::to_string(line) +
                 " of the text drawn at the end) '";
    content += " ET";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                      std::to_string(5 + 2 * i) + " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "\nendstream");
  }
  return kltest::pdf_from_objects(objects);
}

// The reader core of the child below, watched from its exit handlers.
std::weak_ptr<ReaderCore> g_core;

// Exit status of a child that found reader work still alive in its exit handlers.
constexpr int kReaderAliveAtExit = 3;

// The child: the program's reader as start-up builds it (the shared media server holding the
// core), a document whose thumbnails are being drawn, then the end of the process the way the
// program ends it. Its exit status is 0 when nothing of the reader ran on into the exit handlers.
[[noreturn]] void end_while_drawing(const fs::path& pdf) {
  ::setenv("PDFIUM_DLL_PATH", KL_BINARY_DIR "/bin/lib/libpdfium.so", 1);
  CoreOptions options;
  options.warm_up_pause = std::chrono::milliseconds(0);
  options.warm_up_pages = 1000;
  auto core = builtin_engines(std::shared_ptr<ThumbStore>{}, options);
  if (!core) std::_Exit(90);
  g_core = *core;
  if (!shared_media_server(*core)) std::_Exit(91);
  // Exit handlers run last registered first: this one runs after those of the PDF library
  // (bound below, Poppler's global parameters among them) and before the media server's. A
  // core still alive here has its warm-up threads drawing on a library being torn down.
  std::atexit(+[] {
    if (!g_core.expired()) std::_Exit(kReaderAliveAtExit);
  });
  pdf_engine_preload();
  FileRef file{pdf.string(), pdf.filename().string(), "pdf", fs::file_size(pdf), 0};
  auto doc = open_document(**core, file);
  if (!doc || !start_thumbnail_warm_up(*core, *doc)) std::_Exit(92);
  // The drawing is under way once its first pages are in the cache.
  for (int i = 0; i < 2000 && !cache_get((*core)->thumb_memory, ThumbKey{doc->doc_id, 2}); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!cache_get((*core)->thumb_memory, ThumbKey{doc->doc_id, 2})) std::_Exit(93);
  end_reader_work(**core);
  core->reset();
  std::exit(0);
}

TEST(ReaderExit, DrawingAtTheEndOfTheProcessStopsBeforeTheExitHandlers) {
  const fs::path dir = fs::temp_directory_path() / ("kl-reader-exit-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path pdf = dir / "many-pages.pdf";
  std::ofstream(pdf, std::ios::binary) << text_pdf(400);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) end_while_drawing(pdf);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal "
                                 << (WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "?");
  EXPECT_NE(WEXITSTATUS(status), kReaderAliveAtExit) << "the reader core outlived the program's end";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kl
