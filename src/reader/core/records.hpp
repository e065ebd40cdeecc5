// The records that travel between the reader core, the engines and the reader commands.
// Plain values: copying a record never touches a file or an engine (a document's engine state
// is shared by its copies, and only the last copy's going away releases it). The records the pages
// share with the rest of the program (FileRef, TextContent, SanitizeStats) are the shared
// models' and keep their JSON forms there; the JSON forms of the records below live with the
// reader commands, under the product's camelCase keys (DocMeta::doc_id is "docId").
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/reader_error.hpp"
#include "models/reader_records.hpp"
#include "models/text_records.hpp"

namespace kl {

using Bytes = std::vector<std::uint8_t>;
// Immutable bytes shared between the registry, the engines and the caches without copying.
using SharedBytes = std::shared_ptr<const Bytes>;

inline SharedBytes make_shared_bytes(Bytes b) {
  return std::make_shared<const Bytes>(std::move(b));
}

// What an engine keeps for one open document so that later operations need not rebuild it
// from the source (the PDF engine's loaded document; an EPUB's package, an archive's
// directory). Made by the engine's open, carried by the Document and all its copies, read
// only by the engine that made it, released when the last copy goes. The core never looks
// inside.
struct EngineDoc {
  EngineDoc() = default;
  EngineDoc(const EngineDoc&) = delete;
  EngineDoc& operator=(const EngineDoc&) = delete;
  virtual ~EngineDoc() = default;
};
using EngineDocPtr = std::shared_ptr<const EngineDoc>;

// What a document is. The codes are stable (one byte); 12 is "not recognised" and is never
// stored in a document, so it is not a member: probing answers std::nullopt instead.
enum class EngineKind : std::uint8_t {
  Pdf = 0,
  Comic = 1,
  Image = 2,
  Markdown = 3,
  Code = 4,
  Csv = 5,
  Html = 6,
  Epub = 7,
  Media = 8,
  Office = 9,
  Archive = 10,
  Diagram = 11,
};
inline constexpr std::uint8_t kEngineKindCount = 12;
inline constexpr std::uint8_t kNoEngineKind = 12;  // the code of "not recognised"

// "pdf", "comic", ...: what the pages receive as a document's `engine`.
std::string_view engine_kind_json(EngineKind k);
// "Pdf", "Comic", ...: the variant name used in messages ("无引擎处理：Markdown").
std::string_view engine_kind_name(EngineKind k);

// How the pages of an opened document are shown.
enum class DocKind : std::uint8_t {
  Bitmap = 0,  // pages are images produced by render_page
  Text = 1,    // the pages render the document's text or HTML themselves
  Reflow = 2,  // a sequence of reflowable chapters (EPUB)
};
std::string_view doc_kind_json(DocKind k);  // "bitmap", "text", "reflow"

// The result of render_page and thumbnail: encoded bytes as served to the pages.
struct RenderedImage {
  Bytes bytes;
  std::string mime;  // "image/png", "image/jpeg", "image/svg+xml", ...

  bool operator==(const RenderedImage&) const = default;
};

// What open reads from. With `data` the engine reads only `data` (an archive entry held in
// memory; `file.path` is then the inner path "archive::entry" and `file.size` the length of
// `data`) and never touches the disk; without it the engine reads the file at `file.path`.
struct DocSource {
  FileRef file;
  SharedBytes data;
};

// Page geometry for the paper view, in points.
struct Paper {
  double width_pt = 0;
  double height_pt = 0;
  std::array<double, 4> margin_pt{};  // top, right, bottom, left

  bool operator==(const Paper&) const = default;
};

struct TocEntry {
  std::string title;
  std::uint32_t page = 1;   // 1-based
  std::uint32_t level = 0;  // 0 = top level
  std::optional<std::string> frag;

  bool operator==(const TocEntry&) const = default;
};

// Rectangles are fractions of the page measured from its bottom-left corner:
// left / width, bottom / height, width / width, height / height.
using PageRect = std::array<float, 4>;

// One run of a page's text layer.
struct TextItem {
  std::string text;
  PageRect rect{};

  bool operator==(const TextItem&) const = default;
};

struct SearchOptions {
  bool case_sensitive = false;
  bool whole_word = false;
};

struct SearchHit {
  std::uint32_t page = 1;  // 1-based
  std::vector<PageRect> rects;
  std::string text;  // snippet
  std::optional<std::uint64_t> ordinal;

  bool operator==(const SearchHit&) const = default;
};

struct SearchResult {
  std::vector<SearchHit> hits;
  std::uint64_t total = 0;
  bool truncated = false;
  bool no_text_layer = false;
  bool cancelled = false;

  bool operator==(const SearchResult&) const = default;
};

// What an engine's open returns. `doc_id` is doc_id_for_path(source path), so the same path
// always gives the same id.
struct DocMeta {
  std::string doc_id;
  FileRef file;
  EngineKind engine = EngineKind::Pdf;
  DocKind kind = DocKind::Bitmap;
  std::uint64_t pages = 0;
  std::optional<Paper> paper;
  std::optional<std::string> paper_source;
  std::string title;
  bool has_toc = false;
  std::optional<TextContent> text;
  std::optional<ReaderError> error;
  // The engine's state for the document just opened, or none; not part of the JSON form. The
  // registry moves it into the Document (make_document).
  EngineDocPtr engine_doc = nullptr;
};

// A registered document: the engine's DocMeta plus, for a document opened from memory (an
// archive entry), the bytes it was opened from, and the state the engine's open attached.
// Copies share `data` and `engine_doc`.
struct Document {
  std::string doc_id;
  DocMeta meta;
  SharedBytes data;
  EngineDocPtr engine_doc = nullptr;  // none: the engine rebuilds what it needs from source()

  bool in_memory() const { return data != nullptr; }
  // The source the document was opened from; engines reopen from it when they need to.
  DocSource source() const { return DocSource{meta.file, data}; }
};

// The Document for what an engine's open returned, with the engine's state moved out of
// the meta into the Document.
inline Document make_document(DocMeta meta, SharedBytes data) {
  EngineDocPtr state = std::move(meta.engine_doc);
  std::string id = meta.doc_id;
  return Document{std::move(id), std::move(meta), std::move(data), std::move(state)};
}

// Set from another thread to stop a running search; read by the engine between pages.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

}  // namespace kl
