// Finding and binding the PDFium-compatible library, in a process where no library is bound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "reader/engine/pdf/pdf_engine.hpp"
#include "reader/engine/pdf/pdfium_binding.hpp"
#include "reader/engine/pdf/pdfium_slot.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;
using pdfium::LibrarySearch;
using pdfium::load_pdfium;

// An existing file that cannot load as a library. Its load error shows which candidate was tried,
// without a library being bound to this process.
const std::string kNotALibrary = KL_FIXTURES_DIR "/pdf-engine/not-a-library.so";
const std::string kLetter = KL_FIXTURES_DIR "/pdf-engine/letter.pdf";
// The advice that ends the engine's message when no library could be bound; load_pdfium's own
// errors are checked without it.
const std::string kAdvice =
    "。请将 libpdfium.so 放到程序目录的 lib/ 子目录（lib/libpdfium.so）或设置 "
    "PDFIUM_DLL_PATH（该库随程序一起构建：运行 scripts/run 或 cmake --build 即可生成）。";

// A fresh directory for one test, removed with its contents at the end of the scope, also when an
// assertion leaves the test early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kl-pdf-bind-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void copy_to(const fs::path& from, const fs::path& to) {
  // copy_file does not create folders, so a target such as lib/libpdfium.so needs its parent made
  // first.
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

DocSource letter_source() {
  DocSource s;
  s.file = FileRef{kLetter, "letter.pdf", "pdf", 0, 0};
  return s;
}

TEST(PdfiumBinding, EnvPathAtNonLibraryFailsThatStep) {
  // With no executable folder given, the variable is the only candidate, and the error must name
  // that step.
  auto r = load_pdfium(LibrarySearch{kNotALibrary, std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("加载 PDFIUM_DLL_PATH 失败：")) << r.error();
}

TEST(PdfiumBinding, MissingExportNamesItAndEndsTheSearch) {
  TempDir exe;
  copy_to(KL_FAKE_PDFIUM, exe.path() / "lib" / "libpdfium.so");
  // The variable wins over a candidate beside the executable, and a failure ends the search.
  auto r = load_pdfium(LibrarySearch{KL_FAKE_PDFIUM, exe.path()});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("加载 PDFIUM_DLL_PATH 失败：")) << r.error();
  // Naming an export proves that the file did load as a library and failed later, at the lookup of
  // its functions.
  EXPECT_NE(r.error().find("缺少导出函数 FPDF_GetLastError"), std::string::npos) << r.error();
}

TEST(PdfiumBinding, EnvPathThatDoesNotExistMovesOnToTheExecutableFolder) {
  TempDir exe;
  copy_to(kNotALibrary, exe.path() / "lib" / "libpdfium.so");
  // A path that does not exist is passed over, while one that exists but fails to load ends the
  // search. The error therefore names the step beside the executable, not the variable.
  auto r = load_pdfium(LibrarySearch{"/nonexistent/libpdfium.so", exe.path()});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("加载 exe 旁 libpdfium.so 失败：")) << r.error();
}

TEST(PdfiumBinding, LibraryDirectlyBesideTheExecutableIsACandidateToo) {
  TempDir exe;
  // No lib folder is made here, so the error can only come from the copy directly in the
  // executable's folder.
  copy_to(kNotALibrary, exe.path() / "libpdfium.so");
  auto r = load_pdfium(LibrarySearch{std::nullopt, exe.path()});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("加载 exe 旁 libpdfium.so 失败：")) << r.error();
}

TEST(PdfiumBinding, NoLibraryAnywhereIsNotFound) {
  TempDir exe;
  // The folder exists but is empty, which gives the "not found" text instead of a failed load.
  auto r = load_pdfium(LibrarySearch{std::nullopt, exe.path()});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("未找到 libpdfium.so：")) << r.error();
}

TEST(PdfiumBinding, WorkingFolderIsNeverSearched) {
  TempDir exe, cwd;
  // A library planted in the working folder, in both places an older search looked.
  copy_to(KL_FAKE_PDFIUM, cwd.path() / "libpdfium.so");
  copy_to(KL_FAKE_PDFIUM, cwd.path() / "binaries" / "libpdfium.so");
  // The working folder belongs to the whole process. It is put back before the first assertion,
  // because a failing ASSERT returns at once and would leave later tests in a folder that has been
  // removed.
  const fs::path before = fs::current_path();
  fs::current_path(cwd.path());
  auto r = load_pdfium(LibrarySearch{std::nullopt, exe.path()});
  fs::current_path(before);
  ASSERT_FALSE(r);
  // Loading the planted file would have failed with its missing exports instead.
  EXPECT_TRUE(r.error().starts_with("未找到 libpdfium.so：")) << r.error();
  EXPECT_EQ(r.error().find("缺少导出函数"), std::string::npos) << r.error();
}

TEST(PdfiumBinding, ProcessSearchReadsTheVariableAndTheExecutableFolder) {
  ::setenv("PDFIUM_DLL_PATH", "/some/where/libpdfium.so", 1);
  auto s = pdfium::library_search_from_process();
  EXPECT_EQ(s.env_path, "/some/where/libpdfium.so");
  ASSERT_TRUE(s.exe_dir);
  // On Linux this link points to the running program, which gives the expected folder
  // independently of the code under test.
  EXPECT_EQ(*s.exe_dir, fs::read_symlink("/proc/self/exe").parent_path());
  ::setenv("PDFIUM_DLL_PATH", "bad\xff", 1);  // not valid UTF-8: ignored
  EXPECT_FALSE(pdfium::library_search_from_process().env_path);
  ::unsetenv("PDFIUM_DLL_PATH");
  EXPECT_FALSE(pdfium::library_search_from_process().env_path);
}

// Through the engine: every operation that reports errors says the engine is unavailable, and
// a failed binding is tried again by the next operation.
TEST(PdfEngineUnavailable, NonLibraryInTheVariable) {
  ::setenv("PDFIUM_DLL_PATH", kNotALibrary.c_str(), 1);
  // The second round must give the same "unavailable" answer, so a failed load may not leave the
  // engine in another state.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto r = pdf_open(letter_source());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().title, "PDF 引擎不可用");
    EXPECT_EQ(r.error().kind, ReaderErrorKind::Generic);
    EXPECT_TRUE(r.error().message.starts_with("加载 PDFIUM_DLL_PATH 失败：")) << r.error().message;
    // The start names the failed step and the end gives the advice; the text between them is left
    // open.
    EXPECT_TRUE(r.error().message.ends_with(kAdvice)) << r.error().message;
  }
  auto img = pdf_render_page(letter_source(), 1, 100);
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error().title, "PDF 引擎不可用");
  auto th = pdf_thumbnail(letter_source(), 1);
  ASSERT_FALSE(th);
  EXPECT_EQ(th.error().title, "PDF 引擎不可用");
  // The operations without errors answer none.
  EXPECT_FALSE(pdf_outline(letter_source()));
  EXPECT_TRUE(pdf_auto_toc(letter_source()).empty());
  EXPECT_FALSE(pdf_text_payload(letter_source()));
  EXPECT_FALSE(pdf_page_text_layout(letter_source(), 1));
  EXPECT_FALSE(search_pdf(letter_source(), "kestrel", 500, {}, nullptr));
  ::unsetenv("PDFIUM_DLL_PATH");
}

// Uses the real process search, so it holds only while no libpdfium.so lies beside the test
// program or in its lib folder.
TEST(PdfEngineUnavailable, NoLibraryAnywhere) {
  ::unsetenv("PDFIUM_DLL_PATH");
  auto r = pdf_open(letter_source());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().title, "PDF 引擎不可用");
  EXPECT_TRUE(r.error().message.starts_with("未找到 libpdfium.so：")) << r.error().message;
  EXPECT_TRUE(r.error().message.ends_with(kAdvice));
}

TEST(PdfEngineUnavailable, BlankQueryAnswersAtOnceWithoutTheLibrary) {
  ::setenv("PDFIUM_DLL_PATH", kNotALibrary.c_str(), 1);
  // The same call with a real word gave no result in the test above. White space alone gives an
  // empty result instead, so the query has to be checked before the library is needed.
  auto r = search_pdf(letter_source(), " \t\n", 500, {}, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, SearchResult{});
  ::unsetenv("PDFIUM_DLL_PATH");
}

// Expectations that fail in the child would not reach the parent, so the verdict travels as the
// exit code: 0 only if all conditions hold. The later pdf_open must fail with the lock message and
// the general title, not with the "unavailable" title that a failed binding gives.
TEST(PdfEngineUnavailable, BrokenLibraryDisablesEveryOperation) {
  // The one failure that disables the engine: an exception out of a library call. Checked in
  // a child process, since it is for good.
  EXPECT_EXIT(
      {
        struct Thrower {
          static void init() { throw std::runtime_error("library failure"); }
        };
        bool thrown = false;
        try {
          // The wrapper has to do two things with the exception: mark the library as broken and
          // still pass it on to the caller.
          pdfium::call(&Thrower::init);
        } catch (const std::runtime_error&) {
          thrown = true;
        }
        auto r = pdf_open(letter_source());
        const bool ok = thrown && pdfium::library_broken() && !r &&
                        r.error().title == "无法打开该文件" &&
                        r.error().message ==
                            "PDF 引擎锁已失效（此前有线程在 PDFium 调用中 panic）";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kl
