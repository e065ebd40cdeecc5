// Outline and automatic table of contents through the library built with the program.
#include <gtest/gtest.h>

#include "reader/engine/pdf/pdf_engine.hpp"
#include "test_support.hpp"

namespace kl {
namespace {

using namespace pdftest;

TocEntry entry(const char* title, std::uint32_t page, std::uint32_t level) {
  return TocEntry{title, page, level, std::nullopt};
}

TEST(PdfOutline, CappedAtTwoThousandEntriesInDocumentOrder) {
  auto toc = pdf_outline(file_source("outline-2500.pdf"));
  ASSERT_TRUE(toc);
  ASSERT_EQ(toc->size(), 2000u);
  for (std::size_t i = 0; i < toc->size(); ++i) {
    const TocEntry& e = (*toc)[i];
    ASSERT_EQ(e.title, "Entry " + std::to_string(i + 1));
    ASSERT_EQ(e.page, i / 500 + 1);
    ASSERT_EQ(e.level, 0u);
    ASSERT_FALSE(e.frag);
  }
}

TEST(PdfOutline, LevelsBelowEightAreLeftOutWithTheirChildren) {
  auto toc = pdf_outline(file_source("outline-deep.pdf"));
  ASSERT_TRUE(toc);
  std::vector<TocEntry> expected;
  for (std::uint32_t level = 0; level <= 8; ++level) {
    expected.push_back(TocEntry{"Level " + std::to_string(level), 1, level, std::nullopt});
  }
  expected.push_back(entry("Second top", 2, 0));
  EXPECT_EQ(*toc, expected);
}

TEST(PdfOutline, AutoTocOfADocumentWithOutlineIsTheOutline) {
  EXPECT_EQ(pdf_auto_toc(file_source("outline-deep.pdf")), *pdf_outline(file_source("outline-deep.pdf")));
}

TEST(PdfOutline, NoneWithoutBookmarks) {
  EXPECT_FALSE(pdf_outline(file_source("letter.pdf")));
  EXPECT_FALSE(pdf_outline(file_source("headings.pdf")));
}

TEST(PdfAutoToc, HeadingsDetectedFromThePageText) {
  const std::vector<TocEntry> expected = {
      entry("Field Guide to Raptors", 1, 0),  // 24 pt over a 10 pt body
      entry("1 Introduction", 1, 0),
      entry("1.2 Method", 1, 1),
      // "37" and "第12页" are page numbers.
      entry("第3章 总则", 2, 1),
      entry("一、概述", 2, 0),
      entry("（二）范围", 2, 1),
      // A page of 30 lines: the marked line 2 counts, the marked line 20 does not.
      entry("Chapter 2 Habitats", 3, 0),
      // A 62-character line in a big font is no heading by size alone.
      entry("Appendix B Tables", 4, 1),
  };
  EXPECT_EQ(pdf_auto_toc(file_source("headings.pdf")), expected);
}

TEST(PdfAutoToc, ScannedDocumentGivesNothing) {
  EXPECT_TRUE(pdf_auto_toc(file_source("scanned.pdf")).empty());
}

TEST(PdfAutoToc, ThroughTheEngineInterface) {
  PdfEngine engine;
  const DocSource src = file_source("outline-deep.pdf");
  auto meta = engine.open(src);
  ASSERT_TRUE(meta);
  const Document doc = make_document(std::move(*meta), nullptr);
  ASSERT_TRUE(engine.toc(doc));
  EXPECT_EQ(engine.toc(doc)->size(), 10u);
  EXPECT_EQ(engine.auto_toc(doc).size(), 10u);
}

}  // namespace
}  // namespace kl
