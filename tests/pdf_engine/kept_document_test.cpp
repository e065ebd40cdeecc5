// An open PDF keeps the document it loaded: operations on it answer exactly what operations
// that load the document from its source answer, also after its file changed or went away.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "reader/engine/pdf/pdf_engine.hpp"
#include "test_support.hpp"

namespace kl {
namespace {

using namespace pdftest;

// The answers of every operation on a document, as values to compare.
struct Answers {
  std::vector<ReaderResult<RenderedImage>> pages;
  ReaderResult<RenderedImage> thumb;
  std::optional<TextContent> text;
  std::vector<std::optional<std::vector<TextItem>>> layouts;
  std::optional<SearchResult> hits, cased;
  std::optional<std::vector<TocEntry>> outline;
  std::vector<TocEntry> auto_toc;
  bool operator==(const Answers&) const = default;
};

Answers answers_of(const PdfInput& in, std::uint32_t pages) {
  Answers a{{},
            pdf_thumbnail(in, 1),
            pdf_text_payload(in),
            {},
            search_pdf(in, "falcon", 500, {}, nullptr),
            search_pdf(in, "Kestrel", 500, {true, false}, nullptr),
            pdf_outline(in),
            pdf_auto_toc(in)};
  for (std::uint32_t p = 0; p <= pages + 1; ++p) {  // page 0 and one past the last too
    a.pages.push_back(pdf_render_page(in, p, 75.0f));
    a.layouts.push_back(pdf_page_text_layout(in, p));
  }
  return a;
}

Document opened(const DocSource& src) {
  auto meta = pdf_open(src);
  EXPECT_TRUE(meta) << meta.error().message;
  EXPECT_TRUE(meta->engine_doc);
  return make_document(std::move(*meta), src.data);
}

TEST(KeptDocument, AnswersLikeALoadFromTheSource) {
  const std::vector<DocSource> sources = {
      file_source("letter.pdf"),
      file_source("headings.pdf"),
      file_source("outline-deep.pdf"),
      file_source("hits-500.pdf"),
      file_source("scanned.pdf"),
      memory_source(kDir + "letter.zip::docs/letter.pdf", read_file(kDir + "letter.pdf"))};
  for (const DocSource& src : sources) {
    SCOPED_TRACE(src.file.path);
    const Document doc = opened(src);
    ASSERT_TRUE(doc.engine_doc);
    EXPECT_FALSE(doc.meta.engine_doc);  // moved into the Document
    const auto pages = static_cast<std::uint32_t>(doc.meta.pages);
    // Twice on the kept document: a render sets up the form environment, the second round
    // runs after it.
    const Answers fresh = answers_of(src, pages);
    EXPECT_TRUE(fresh.pages[1]);
    EXPECT_EQ(answers_of(doc, pages), fresh);
    EXPECT_EQ(answers_of(doc, pages), fresh);
  }
}

TEST(KeptDocument, AChangedOrMissingFileIsLoadedAgain) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("kl-kept-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = dir / "doc.pdf";
  std::filesystem::copy_file(kDir + "letter.pdf", path,
                             std::filesystem::copy_options::overwrite_existing);
  DocSource src = file_source("letter.pdf");
  src.file.path = path;
  const Document doc = opened(src);

  // Rewritten in place with another document: the kept one no longer answers.
  const Bytes other = read_file(kDir + "untitled.pdf");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(other.data()), std::streamsize(other.size()));
  }
  auto after = pdf_render_page(doc, 1, 50.0f);
  auto fresh = pdf_render_page(src, 1, 50.0f);
  ASSERT_TRUE(after && fresh);
  EXPECT_EQ(after->bytes, fresh->bytes);
  EXPECT_EQ(decode_png(after->bytes).width, decode_png(fresh->bytes).width);
  EXPECT_EQ(pdf_render_page(doc, 2, 50.0f), pdf_render_page(src, 2, 50.0f));  // out of range

  // Gone: the same error as a load from the missing file.
  std::filesystem::remove_all(dir);
  auto gone = pdf_render_page(doc, 1, 50.0f);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone, pdf_render_page(src, 1, 50.0f));
  EXPECT_EQ(pdf_text_payload(doc), std::nullopt);
}

TEST(KeptDocument, StateOfAnotherSourceIsNotUsed) {
  const Document letter = opened(file_source("letter.pdf"));
  Document other = opened(file_source("untitled.pdf"));
  other.engine_doc = letter.engine_doc;  // a state that does not belong to this source
  EXPECT_EQ(pdf_render_page(other, 1, 50.0f),
            pdf_render_page(file_source("untitled.pdf"), 1, 50.0f));
}

}  // namespace
}  // namespace kl
