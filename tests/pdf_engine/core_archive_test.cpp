// A PDF inside a zip opened through the reader core: the core reads the entry into memory and
// the PDF engine renders it from those bytes, with the same pixels as the file on disk.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "reader/core/doc_id.hpp"
#include "reader/core/reader_core.hpp"
#include "reader/core/documents.hpp"
#include "reader/engine/pdf/pdf_engine.hpp"
#include "test_support.hpp"

namespace kl {
namespace {

using namespace pdftest;

// The smallest archive engine the core needs, over real zip files read with libzip (the
// program's own archive engine lives elsewhere).
class ZipStandIn : public Engine, public ArchiveReader {
 public:
  EngineKind kind() const override { return EngineKind::Archive; }
  ReaderResult<DocMeta> open(const DocSource& src) const override {
    DocMeta m;
    m.doc_id = doc_id_for_path(src.file.path);
    m.file = src.file;
    m.engine = EngineKind::Archive;
    m.kind = DocKind::Text;
    m.title = src.file.name;
    return m;
  }
  ReaderResult<RenderedImage> render_page(const Document&, std::uint32_t, float) const override {
    return std::unexpected(refuse_bitmap(kRefuseArchiveBitmap));
  }
  ReaderResult<RenderedImage> thumbnail(const Document&, std::uint32_t) const override {
    return std::unexpected(refuse_bitmap(kRefuseArchiveBitmap));
  }
  ReaderResult<std::vector<ArchiveEntry>> archive_list_entries(const Document&) const override {
    return std::vector<ArchiveEntry>{ArchiveEntry{"docs/letter.pdf", "letter.pdf", 0}};
  }
  ReaderResult<EntryContent> archive_read_entry(const Document& archive,
                                                std::string_view entry_path,
                                                std::uint64_t) const override {
    ++reads;
    return EntryContent{read_zip_entry(archive.meta.file.path, std::string(entry_path)),
                        "application/pdf"};
  }
  mutable std::atomic<int> reads{0};
};

TEST(PdfInsideZip, OpenedThroughTheReaderCoreRendersFromMemory) {
  auto zip = std::make_shared<ZipStandIn>();
  ReaderCore core({std::make_shared<PdfEngine>(), zip}, nullptr);
  const std::string zip_path = kDir + "letter.zip";
  const std::string member = zip_path + "::docs/letter.pdf";
  auto doc = open_document(core, FileRef{member, "letter.pdf", "pdf", 0, 0});
  ASSERT_TRUE(doc) << doc.error().message;
  ASSERT_TRUE(doc->in_memory());
  EXPECT_EQ(doc->meta.engine, EngineKind::Pdf);
  EXPECT_EQ(doc->meta.pages, 3u);
  EXPECT_EQ(zip->reads.load(), 1);

  auto engine = engine_for_document(core.engines, *doc);
  ASSERT_TRUE(engine);
  for (std::uint32_t page = 1; page <= 3; ++page) {
    auto from_zip = (*engine)->render_page(*doc, page, 100.0f);
    auto from_disk = pdf_render_page(file_source("letter.pdf"), page, 100.0f);
    ASSERT_TRUE(from_zip && from_disk) << page;
    const Pixels a = decode_png(from_zip->bytes), b = decode_png(from_disk->bytes);
    EXPECT_EQ(a.width, 612);
    EXPECT_EQ(a.height, 792);
    EXPECT_TRUE(a.rgba == b.rgba) << "page " << page;
  }
  // Rendering used the entry's bytes: the archive was not read again.
  EXPECT_EQ(zip->reads.load(), 1);
}

}  // namespace
}  // namespace kl
