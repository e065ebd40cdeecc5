// A stand-in bitmap engine for the reader road's tests: a document is a file whose text is
// "%PDF-road pages=N body=B"; every page renders to B bytes (0, 1, 2, ... modulo 256) of
// "image/png", every thumbnail to B / 2 bytes. It records each render's page and zoom.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "reader/core/engine.hpp"
#include "reader/core/reader_core.hpp"

namespace kl::test {

class RoadEngine : public Engine {
 public:
  EngineKind kind() const override { return EngineKind::Pdf; }
  ReaderResult<DocMeta> open(const DocSource& src) const override;
  ReaderResult<RenderedImage> render_page(const Document& doc, std::uint32_t page,
                                          float zoom) const override;
  ReaderResult<RenderedImage> thumbnail(const Document& doc, std::uint32_t page) const override;

  std::vector<std::pair<std::uint32_t, float>> renders() const;

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::pair<std::uint32_t, float>> renders_;
};

// The bytes 0, 1, 2, ... of a body of n bytes.
Bytes counting_bytes(std::size_t n);

// Writes the stand-in document to `path`.
void write_road_doc(const std::string& path, std::uint64_t pages, std::size_t body);

}  // namespace kl::test
