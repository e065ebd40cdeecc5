// Stand-in engines for the reader core's tests: a bitmap engine whose pages are BMP images
// with their page number drawn in, a text engine, a comic engine that cannot read from
// memory, and an archive engine over archives described in memory.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "reader/core/engine.hpp"
#include "reader/core/reader_core.hpp"

namespace kl::test {

// A 24-bit BMP of w x h pixels with `number` drawn in black digits on white.
Bytes draw_number_bmp(std::uint32_t number, int w, int h);
// The number drawn into an image made by draw_number_bmp (reads the digits back).
std::uint32_t read_number_bmp(const Bytes& bmp);

// Claims "%PDF" files (kind Pdf). A document is "%PDF-test pages=N" (N pages).
class BitmapEngine : public Engine {
 public:
  EngineKind kind() const override { return EngineKind::Pdf; }
  ReaderResult<DocMeta> open(const DocSource& src) const override;
  ReaderResult<RenderedImage> render_page(const Document& doc, std::uint32_t page,
                                          float zoom) const override;
  ReaderResult<RenderedImage> thumbnail(const Document& doc, std::uint32_t page) const override;

  // Instrumentation.
  mutable std::mutex mu;
  mutable std::map<std::pair<std::string, std::uint32_t>, int> thumb_calls;
  mutable std::map<std::pair<std::string, std::uint32_t>, int> render_calls;
  // Per page: whether its last render ran as asked for on screen (OnScreenRender).
  mutable std::map<std::uint32_t, bool> rendered_on_screen;
  mutable std::set<std::thread::id> render_threads;
  mutable std::atomic<int> rendering{0};
  mutable std::atomic<int> peak_rendering{0};
  std::atomic<std::uint32_t> fail_thumb_page{0};          // 0: never fails
  std::atomic<std::size_t> thumb_bytes{0};                // 0: the drawn image
  std::string thumb_mime = "image/bmp";
  std::chrono::milliseconds render_delay{0};
  bool keep_state = false;  // open attaches a Counted state
  int thumb_total() const;

  // An engine state that counts the live ones.
  struct Counted : EngineDoc {
    explicit Counted(std::atomic<int>& n) : live(n) { ++live; }
    ~Counted() override { --live; }
    std::atomic<int>& live;
  };
  mutable std::atomic<int> live_states{0};
};

// Kind Markdown, serves Markdown, Code and Html; `text` is the file's content.
class TextEngine : public Engine {
 public:
  EngineKind kind() const override { return EngineKind::Markdown; }
  bool supports(EngineKind k) const override {
    return k == EngineKind::Markdown || k == EngineKind::Code || k == EngineKind::Html;
  }
  ReaderResult<DocMeta> open_file_ref(const FileRef& file) const override;
  ReaderResult<DocMeta> open(const DocSource& src) const override;
  ReaderResult<RenderedImage> render_page(const Document&, std::uint32_t, float) const override {
    return std::unexpected(refuse_bitmap(kRefuseStructuredText));
  }
  ReaderResult<RenderedImage> thumbnail(const Document&, std::uint32_t) const override {
    return std::unexpected(refuse_bitmap(kRefuseStructuredText));
  }
};

// Kind Image: one page, opened from disk or memory.
class ImageEngine : public Engine {
 public:
  EngineKind kind() const override { return EngineKind::Image; }
  ReaderResult<DocMeta> open(const DocSource& src) const override;
  ReaderResult<RenderedImage> render_page(const Document& doc, std::uint32_t page,
                                          float zoom) const override;
  ReaderResult<RenderedImage> thumbnail(const Document& doc, std::uint32_t page) const override;
};

// Kind Comic: refuses in-memory sources.
class ComicEngine : public Engine {
 public:
  EngineKind kind() const override { return EngineKind::Comic; }
  ReaderResult<DocMeta> open_file_ref(const FileRef& file) const override;
  ReaderResult<DocMeta> open(const DocSource& src) const override;
  ReaderResult<RenderedImage> render_page(const Document&, std::uint32_t, float) const override;
  ReaderResult<RenderedImage> thumbnail(const Document&, std::uint32_t) const override;
};

// An archive engine over archives described in memory: the file on disk only has to start
// with "PK"; its entries are those set with set_archive(path, ...).
class ArchiveEngine : public Engine, public ArchiveReader {
 public:
  struct Entry {
    std::string path;
    Bytes bytes;
    std::uint64_t declared = 0;  // 0: the real size
  };
  EngineKind kind() const override { return EngineKind::Archive; }
  ReaderResult<DocMeta> open_file_ref(const FileRef& file) const override;
  ReaderResult<DocMeta> open(const DocSource& src) const override;
  ReaderResult<RenderedImage> render_page(const Document&, std::uint32_t, float) const override {
    return std::unexpected(refuse_bitmap(kRefuseArchiveBitmap));
  }
  ReaderResult<RenderedImage> thumbnail(const Document&, std::uint32_t) const override {
    return std::unexpected(refuse_bitmap(kRefuseArchiveBitmap));
  }
  ReaderResult<std::vector<ArchiveEntry>> archive_list_entries(
      const Document& archive) const override;
  ReaderResult<EntryContent> archive_read_entry(const Document& archive,
                                                std::string_view entry_path,
                                                std::uint64_t max_bytes) const override;

  void set_archive(const std::string& path, std::vector<Entry> entries);
  mutable std::atomic<int> reads{0};
  mutable std::atomic<int> allocations{0};

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<Entry>> archives_;
};

// An in-memory thumbnail table with the store's rules (size/mtime check, upsert, trim).
class MemoryThumbStore : public ThumbStore {
 public:
  std::optional<RenderedImage> get_thumb(std::string_view doc_id, std::uint32_t page,
                                         std::int64_t size, std::int64_t mtime) override;
  void put_thumb(std::string_view doc_id, std::uint32_t page, std::int64_t size,
                 std::int64_t mtime, std::string_view mime,
                 std::span<const std::uint8_t> data) override;
  struct Row {
    std::int64_t size, mtime;
    std::string mime;
    Bytes data;
  };
  std::mutex mu;
  std::map<std::pair<std::string, std::uint32_t>, Row> rows;
  int gets = 0, puts = 0, deletes = 0;
};

// A fresh folder removed at the end of the test.
struct TempDir {
  TempDir();
  ~TempDir();
  std::string path;
  std::string operator/(std::string_view name) const { return path + "/" + std::string(name); }
};

// Writes a file; creates the folders above it.
void write_file(const std::string& path, std::string_view content);
// "%PDF-test pages=N".
std::string bitmap_doc(std::uint32_t pages);

}  // namespace kl::test
