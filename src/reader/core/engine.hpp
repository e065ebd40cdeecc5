// The interface every document engine implements. It is the map of the reader: the core
// asks engines in a fixed order whether they claim a file (sniff), lets the first that does
// open it, and from then on hands the engine the registered Document for every operation.
//
// Threads. One engine object is shared by the whole process and every operation may be
// called from any thread at the same time as any other, for the same document as well as
// for different ones: command tasks, request threads of the page scheme, the thumbnail
// warm-up and the page prefetch pool. That is why every operation is const: an engine that
// keeps caches keeps them in `mutable` members behind its own lock, and an engine over a
// library that is not thread-safe serialises inside itself. The core never holds one of its
// own locks while it calls an engine.
//
// Ownership. Every result is a value owned by the caller (images, lists, records); an engine
// keeps no reference into what it returns and none into the Document it is handed.
// `doc.data` is shared and immutable: an engine may keep a SharedBytes copy, never mutate it.
//
// Per-document state. An engine keeps what it built for one document (a loaded document, a
// parsed package, an archive's directory) only in the document itself: `open` may return it
// in DocMeta::engine_doc (an EngineDoc of its own type), the registry moves it into the
// Document, every copy of the Document shares it, and it is released with the last copy,
// which is how the registry's bounds (documents evicted, replaced, or re-registered after their
// file changed) bound it too. Operations get it as `doc.engine_doc`, use it only when it is
// of their own type and still describes the source (a file changed on disk since is not), and
// otherwise rebuild what they need from `doc.source()` as if there were none: answers and
// errors never depend on whether the state was there. The state is shared by threads, so
// whatever of it an operation changes is behind the engine's own lock; it is released on
// whichever thread drops the last copy. Engines keep no per-document state anywhere else (no
// map by docId in the engine object): a Document stays valid after it has left the registry,
// and engines must not assume that a document they are handed is still registered.
//
// Failures are values: operations 5, 6, 8 and 9 report a ReaderError; 7 and 10 to 14 answer
// none (or an empty list). No operation aborts the process on bad input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "base/reader_error.hpp"
#include "reader/core/doc_id.hpp"  // doc_id_for_path, for open
#include "reader/core/records.hpp"

namespace kl {

using Head = std::span<const std::uint8_t>;

class Engine {
 public:
  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  virtual ~Engine() = default;

  // 1. The engine's type identity: distinct for each engine type (the dynamic type). Not
  // overridable. Capabilities beyond this interface are found with find_capability.
  std::type_index type_id() const { return std::type_index(typeid(*this)); }

  // 2. The engine's own kind, a constant. The text engine answers Markdown although it also
  // serves Code and Html.
  virtual EngineKind kind() const = 0;

  // 3. Whether the engine serves documents of kind `k`. Default: only its own kind.
  virtual bool supports(EngineKind k) const { return k == kind(); }

  // 4. Whether the engine claims the file: probe_kind(file.ext, head) is a kind it supports.
  // `head` is the file's first 64 bytes (read_head), or the first min(size, 64) bytes of an
  // in-memory entry. Never claims an unrecognised file. Pure: no disk access. Engines keep
  // this default so that at most one engine claims any file.
  virtual bool sniff(const FileRef& file, Head head) const;

  // 5. Opens a file on disk. Default: open(DocSource{file, no data}). The four engines that
  // cannot read from memory (comic, CSV, text, archive) override it with their disk path and
  // make `open` refuse in-memory sources with refuse_in_memory().
  virtual ReaderResult<DocMeta> open_file_ref(const FileRef& file) const;

  // 6. Opens a document from disk or memory (see DocSource). The result's doc_id is
  // doc_id_for_path(src.file.path); `file` is the source's FileRef as received (size and
  // mtime passed through). Failures: the engine's ReaderError (encrypted, locked, damaged...).
  virtual ReaderResult<DocMeta> open(const DocSource& src) const = 0;

  // 7. Page geometry for the paper view. Default: none (only the office engine has one).
  virtual std::optional<Paper> paper(const Document& doc) const;

  // 8. One page as an encoded image. `page` counts from 1; `zoom` is the percentage exactly as
  // the page asked (100 = natural size). A page beyond the last fails with the engine's
  // ReaderError. Engines without bitmap pages refuse (refuse_bitmap()). The page cache keys
  // what this returns by the zoom truncated to an integer.
  virtual ReaderResult<RenderedImage> render_page(const Document& doc, std::uint32_t page,
                                                  float zoom) const = 0;

  // 9. A small image of one page (1-based), e.g. "image/jpeg" or "image/png". Engines without
  // bitmap pages refuse with a generic ReaderError; the thumbnail cache never caches a refusal.
  virtual ReaderResult<RenderedImage> thumbnail(const Document& doc, std::uint32_t page) const = 0;

  // 10. The document's own table of contents. Default: none.
  virtual std::optional<std::vector<TocEntry>> toc(const Document& doc) const;

  // 11. A table of contents for navigation. Default: toc(doc), or an empty list when that is
  // none. The PDF engine detects one from the content when the document has no outline.
  virtual std::vector<TocEntry> auto_toc(const Document& doc) const;

  // 12. The document's text. Default: none.
  virtual std::optional<TextContent> text_payload(const Document& doc) const;

  // 13. The positioned text runs of one page (1-based). Default: none (no text layer).
  virtual std::optional<std::vector<TextItem>> page_text_layout(const Document& doc,
                                                                std::uint32_t page) const;

  // 14. Finds `query`, stopping after `max_hits` hits (the commands pass 500) or when `cancel`
  // is set (checked by the engine between pages; may be null). Default: none (cannot search).
  virtual std::optional<SearchResult> search(const Document& doc, std::string_view query,
                                             std::size_t max_hits, SearchOptions options,
                                             CancelFlag cancel) const;
};

using EnginePtr = std::shared_ptr<Engine>;

// Refusal messages of engines that have no bitmap pages or cannot read from memory. A refusal
// is always kind generic, title "无法打开该文件".
inline constexpr std::string_view kRefuseStructuredText = "结构型文本不提供位图（前端自渲染）";
inline constexpr std::string_view kRefuseOfficeBitmap = "该格式为文档型（HTML 视图），无位图页";
inline constexpr std::string_view kRefuseArchiveBitmap =
    "该格式为归档浏览（文件树 + 条目预览），无位图页";
inline constexpr std::string_view kRefuseEpubBitmap =
    "EPUB 不提供位图页（章节走 tl://…/res/ 资源路由）";

// A refusal of render_page/thumbnail with one of the texts above.
ReaderError refuse_bitmap(std::string_view message);
// "该格式（{ext}）在压缩包内暂不支持直接打开，请解压后用对应程序打开".
ReaderError refuse_in_memory(std::string_view ext);

// Marks the render_page calls made on this thread while it lives as asked for on screen (a
// reader waits for the page), not as prefetches of neighbours. An engine that can draw a page
// beside another operation on the same library does so for these alone, so that prefetch
// work stays behind the pages being looked at.
class OnScreenRender {
 public:
  OnScreenRender();
  ~OnScreenRender();
  OnScreenRender(const OnScreenRender&) = delete;
  OnScreenRender& operator=(const OnScreenRender&) = delete;
  // Whether the calling thread is inside such a render.
  static bool active();

 private:
  bool before_;
};

}  // namespace kl
