/*
 * Answers the engine calls of the tests from one line of text in a file. Each call reads that file
 * again, takes the page count and body size from it and builds its result from these two numbers,
 * so no document state is held between calls. The one thing kept is the list of render requests,
 * which const methods append to and copy out under one mutex. A test has to write its document
 * before it opens or renders it.
 */
#include "stand_in.hpp"

#include <fstream>
#include <iterator>

#include <fmt/format.h>

namespace kl::test {
namespace {

struct RoadDoc {
  std::uint64_t pages = 0;
  std::size_t body = 0;
};

ReaderResult<RoadDoc> read_doc(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  RoadDoc d;
  unsigned long long pages = 0, body = 0;
  // In a scanf format %% matches one percent sign, so the text must begin with %PDF-road. A file
  // that can't be read gives an empty text and ends in the same error.
  if (std::sscanf(text.c_str(), "%%PDF-road pages=%llu body=%llu", &pages, &body) != 2)
    return std::unexpected(reader_error_generic("PDF 打开失败：不是测试文档"));
  d.pages = pages;
  d.body = body;
  return d;
}

}  // namespace

Bytes counting_bytes(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(i % 256);
  return b;
}

void write_road_doc(const std::string& path, std::uint64_t pages, std::size_t body) {
  std::ofstream(path, std::ios::binary) << fmt::format("%PDF-road pages={} body={}\n", pages, body);
}

ReaderResult<DocMeta> RoadEngine::open(const DocSource& src) const {
  auto d = read_doc(src.file.path);
  if (!d) return std::unexpected(d.error());
  DocMeta m;
  m.doc_id = doc_id_for_path(src.file.path);
  m.file = src.file;
  m.engine = EngineKind::Pdf;
  m.kind = DocKind::Bitmap;
  m.pages = d->pages;
  m.title = src.file.name;
  return m;
}

ReaderResult<RenderedImage> RoadEngine::render_page(const Document& doc, std::uint32_t page,
                                                    float zoom) const {
  {
    // The request is noted before the page is checked, so refused renders are listed too. The lock
    // is released before the file is read.
    std::lock_guard g(mu_);
    renders_.emplace_back(page, zoom);
  }
  auto d = read_doc(doc.meta.file.path);
  if (!d) return std::unexpected(d.error());
  // Pages count from 1: with pages=3, both 0 and 4 are refused.
  if (page == 0 || page > d->pages)
    return std::unexpected(reader_error_generic(fmt::format("页码越界：{}/{}", page, d->pages)));
  return RenderedImage{counting_bytes(d->body), "image/png"};
}

ReaderResult<RenderedImage> RoadEngine::thumbnail(const Document& doc, std::uint32_t page) const {
  auto d = read_doc(doc.meta.file.path);
  if (!d) return std::unexpected(d.error());
  if (page == 0 || page > d->pages)
    return std::unexpected(reader_error_generic(fmt::format("页码越界：{}/{}", page, d->pages)));
  // The halving is integer division, so a body of 5 gives a thumbnail of 2 bytes.
  return RenderedImage{counting_bytes(d->body / 2), "image/png"};
}

std::vector<std::pair<std::uint32_t, float>> RoadEngine::renders() const {
  std::lock_guard g(mu_);
  return renders_;
}

}  // namespace kl::test
