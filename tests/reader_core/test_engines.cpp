#include "test_engines.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <stdlib.h>

#include <fmt/format.h>

#include "reader/core/doc_id.hpp"

namespace kl::test {
namespace {

// 3 x 5 glyphs, one row per string, '#' = ink.
constexpr const char* kGlyphs[10][5] = {
    {"###", "#.#", "#.#", "#.#", "###"}, {".#.", "##.", ".#.", ".#.", "###"},
    {"###", "..#", "###", "#..", "###"}, {"###", "..#", "###", "..#", "###"},
    {"#.#", "#.#", "###", "..#", "..#"}, {"###", "#..", "###", "..#", "###"},
    {"###", "#..", "###", "#.#", "###"}, {"###", "..#", "..#", "..#", "..#"},
    {"###", "#.#", "###", "#.#", "###"}, {"###", "#.#", "###", "..#", "###"},
};
constexpr int kScale = 2;
constexpr int kMargin = 2;  // cells

// Writes the lowest byte first, as BMP headers require: 54 becomes 36 00 00 00 in hex. The caller
// must leave four bytes from at on.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}
std::uint32_t get32(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(b[at + std::size_t(i)]) << (8 * i);
  return v;
}

// Content without "pages=" counts as one page. std::stoul stops at the first non-digit, so
// "pages=12\n" gives 12, but it throws if no number follows the mark.
std::uint32_t pages_of(const Bytes& content) {
  std::string s(content.begin(), content.end());
  auto at = s.find("pages=");
  if (at == std::string::npos) return 1;
  return std::uint32_t(std::stoul(s.substr(at + 6)));
}

// A file that cannot be opened gives empty bytes, not an error.
Bytes read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Bytes in memory win over the path, so an entry from an archive need not exist on disk.
Bytes content_of(const DocSource& src) { return src.data ? *src.data : read_all(src.file.path); }

DocMeta meta_for(const DocSource& src, EngineKind engine, DocKind kind, std::uint64_t pages) {
  DocMeta m;
  m.doc_id = doc_id_for_path(src.file.path);
  m.file = src.file;
  m.engine = engine;
  m.kind = kind;
  m.pages = pages;
  m.title = src.file.name;
  return m;
}

// Counts the renders in progress for as long as it lives. The destructor takes the count back on
// every way out of render_page, errors included.
struct Active {
  const BitmapEngine& e;
  explicit Active(const BitmapEngine& eng) : e(eng) {
    int now = ++e.rendering;
    int peak = e.peak_rendering.load();
    // When another thread changes the peak first, the exchange fails and loads the new value into
    // peak. The loop then ends if that value is already at least now, so the peak never goes down.
    while (now > peak && !e.peak_rendering.compare_exchange_weak(peak, now)) {}
  }
  ~Active() { --e.rendering; }
};

}  // namespace

Bytes draw_number_bmp(std::uint32_t number, int, int) {
  const std::string digits = std::to_string(number);
  // A digit takes 3 cells and a gap of 1, with no gap after the last. For 12 that is 2 * 4 - 1 + 4
  // = 11 cells, or 22 pixels.
  const int cells_w = int(digits.size()) * 4 - 1 + 2 * kMargin;
  const int cells_h = 5 + 2 * kMargin;
  const int w = cells_w * kScale, h = cells_h * kScale;
  // BMP rows are padded to a multiple of four bytes: 22 pixels take 66 bytes and the row 68.
  const int row = (w * 3 + 3) & ~3;
  // The fill makes the background white, but it also sets the header to 0xFF, so every header byte
  // has to be written below.
  Bytes b(54 + std::size_t(row * h), 0xFF);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 2, std::uint32_t(b.size()));
  put32(b, 6, 0);
  // The pixels start after the 14-byte file header and the 40-byte info header.
  put32(b, 10, 54);
  put32(b, 14, 40);
  put32(b, 18, std::uint32_t(w));
  // A positive height means that rows are stored from the bottom up, hence the h - 1 - y when
  // pixels are written or read.
  put32(b, 22, std::uint32_t(h));
  b[26] = 1;
  b[27] = 0;
  b[28] = 24;
  b[29] = 0;
  put32(b, 30, 0);
  put32(b, 34, std::uint32_t(row * h));
  for (std::size_t i = 38; i < 54; ++i) b[i] = 0;
  for (std::size_t d = 0; d < digits.size(); ++d) {
    const auto& g = kGlyphs[digits[d] - '0'];
    for (int gy = 0; gy < 5; ++gy)
      for (int gx = 0; gx < 3; ++gx) {
        if (g[gy][gx] != '#') continue;
        int cx = kMargin + int(d) * 4 + gx, cy = kMargin + gy;
        for (int sy = 0; sy < kScale; ++sy)
          for (int sx = 0; sx < kScale; ++sx) {
            int x = cx * kScale + sx, y = cy * kScale + sy;
            std::size_t at = 54 + std::size_t((h - 1 - y) * row + x * 3);
            b[at] = b[at + 1] = b[at + 2] = 0;
          }
      }
  }
  return b;
}

// Reverses draw_number_bmp and relies on its scale, margins and glyphs. It returns 0 for anything
// it cannot read, which looks the same as a picture of the number 0.
std::uint32_t read_number_bmp(const Bytes& b) {
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return 0;
  const int w = int(get32(b, 18)), h = int(get32(b, 22));
  const int row = (w * 3 + 3) & ~3;
  // Undoes the width sum: 22 pixels are 11 cells, less 4 of margin plus 1 is 8, and 8 / 4 gives 2
  // digits.
  const int ndigits = (w / kScale - 2 * kMargin + 1) / 4;
  std::uint32_t n = 0;
  for (int d = 0; d < ndigits; ++d) {
    int found = -1;
    for (int g = 0; g < 10 && found < 0; ++g) {
      bool same = true;
      for (int gy = 0; gy < 5 && same; ++gy)
        for (int gx = 0; gx < 3 && same; ++gx) {
          // One pixel per cell is enough, because drawing fills the whole cell with one colour.
          int x = (kMargin + d * 4 + gx) * kScale, y = (kMargin + gy) * kScale;
          bool ink = b[54 + std::size_t((h - 1 - y) * row + x * 3)] == 0;
          same = ink == (kGlyphs[g][gy][gx] == '#');
        }
      if (same) found = g;
    }
    if (found < 0) return 0;
    n = n * 10 + std::uint32_t(found);
  }
  return n;
}

ReaderResult<DocMeta> BitmapEngine::open(const DocSource& src) const {
  Bytes content = content_of(src);
  auto meta = meta_for(src, EngineKind::Pdf, DocKind::Bitmap, pages_of(content));
  // The shared object lives as long as something still holds engine_doc, which lets a test see
  // through live_states whether documents are let go.
  if (keep_state) meta.engine_doc = std::make_shared<const Counted>(live_states);
  return meta;
}

ReaderResult<RenderedImage> BitmapEngine::render_page(const Document& doc, std::uint32_t page,
                                                      float) const {
  Active active(*this);
  {
    // The lock covers the records alone and is released before the delay. Held during the sleep,
    // it would run renders one after another and peak_rendering could not show them overlapping.
    std::lock_guard g(mu);
    ++render_calls[{doc.doc_id, page}];
    rendered_on_screen[page] = OnScreenRender::active();
    render_threads.insert(std::this_thread::get_id());
  }
  if (render_delay.count()) std::this_thread::sleep_for(render_delay);
  // Pages count from 1. The call was recorded above, so a refused page shows up in render_calls
  // too.
  if (page < 1 || page > doc.meta.pages)
    return std::unexpected(reader_error_generic(fmt::format("页码越界：{}", page)));
  return RenderedImage{draw_number_bmp(page, 0, 0), "image/bmp"};
}

ReaderResult<RenderedImage> BitmapEngine::thumbnail(const Document& doc, std::uint32_t page) const {
  {
    std::lock_guard g(mu);
    ++thumb_calls[{doc.doc_id, page}];
  }
  // fail_thumb_page makes a valid page fail on request, with the same message as a page out of
  // range.
  if (page < 1 || page > doc.meta.pages || page == fail_thumb_page.load())
    return std::unexpected(reader_error_generic(fmt::format("页码越界：{}", page)));
  // A non-zero thumb_bytes gives a block of exactly that size, filled with the low byte of the
  // page number, for tests where size matters more than the picture.
  if (auto n = thumb_bytes.load()) return RenderedImage{Bytes(n, std::uint8_t(page)), thumb_mime};
  return RenderedImage{draw_number_bmp(page, 0, 0), thumb_mime};
}

int BitmapEngine::thumb_total() const {
  std::lock_guard g(mu);
  int n = 0;
  for (auto& [_, c] : thumb_calls) n += c;
  return n;
}

ReaderResult<DocMeta> TextEngine::open_file_ref(const FileRef& file) const {
  DocSource src{file, nullptr};
  Bytes content = read_all(file.path);
  // The kind of a text-like file follows its extension.
  EngineKind k = EngineKind::Code;
  // The comparison is exact, so an extension in capitals such as MD stays Code.
  if (file.ext == "md" || file.ext == "markdown") k = EngineKind::Markdown;
  if (file.ext == "htm" || file.ext == "html") k = EngineKind::Html;
  DocMeta m = meta_for(src, k, DocKind::Text, 1);
  m.text = TextContent{"utf8", 1.0f, "lf", std::string(content.begin(), content.end()),
                       std::nullopt, std::nullopt, false};
  return m;
}

ReaderResult<DocMeta> TextEngine::open(const DocSource& src) const {
  if (src.data) return std::unexpected(refuse_in_memory(src.file.ext));
  return open_file_ref(src.file);
}

ReaderResult<DocMeta> ImageEngine::open(const DocSource& src) const {
  return meta_for(src, EngineKind::Image, DocKind::Bitmap, 1);
}

ReaderResult<RenderedImage> ImageEngine::render_page(const Document&, std::uint32_t page,
                                                     float) const {
  return RenderedImage{draw_number_bmp(page, 0, 0), "image/bmp"};
}

ReaderResult<RenderedImage> ImageEngine::thumbnail(const Document&, std::uint32_t page) const {
  return RenderedImage{draw_number_bmp(page, 0, 0), "image/bmp"};
}

ReaderResult<DocMeta> ComicEngine::open_file_ref(const FileRef& file) const {
  // The page count is fixed at 3 and the file is not read.
  return meta_for(DocSource{file, nullptr}, EngineKind::Comic, DocKind::Bitmap, 3);
}
ReaderResult<DocMeta> ComicEngine::open(const DocSource& src) const {
  if (src.data) return std::unexpected(refuse_in_memory(src.file.ext));
  return open_file_ref(src.file);
}
ReaderResult<RenderedImage> ComicEngine::render_page(const Document&, std::uint32_t page,
                                                     float) const {
  return RenderedImage{draw_number_bmp(page, 0, 0), "image/bmp"};
}
ReaderResult<RenderedImage> ComicEngine::thumbnail(const Document&, std::uint32_t page) const {
  return RenderedImage{draw_number_bmp(page, 0, 0), "image/bmp"};
}

ReaderResult<DocMeta> ArchiveEngine::open_file_ref(const FileRef& file) const {
  // An archive opens even if set_archive was not called for its path; the error comes later, when
  // its entries are listed or read.
  return meta_for(DocSource{file, nullptr}, EngineKind::Archive, DocKind::Text, 0);
}
ReaderResult<DocMeta> ArchiveEngine::open(const DocSource& src) const {
  if (src.data) return std::unexpected(refuse_in_memory(src.file.ext));
  return open_file_ref(src.file);
}

void ArchiveEngine::set_archive(const std::string& path, std::vector<Entry> entries) {
  std::lock_guard g(mu_);
  // Replaces an earlier table for the same path. The path must match the opened document's file
  // path exactly, as lookups use it as the key.
  archives_[path] = std::move(entries);
}

ReaderResult<std::vector<ArchiveEntry>> ArchiveEngine::archive_list_entries(
    const Document& archive) const {
  std::lock_guard g(mu_);
  auto it = archives_.find(archive.meta.file.path);
  // An unknown archive and an empty one give the same error.
  if (it == archives_.end() || it->second.empty())
    return std::unexpected(reader_error_generic("压缩包内没有文件"));
  std::vector<ArchiveEntry> out;
  for (const auto& e : it->second) {
    auto slash = e.path.rfind('/');
    // The name is what follows the last slash: "pics/01.jpg" gives "01.jpg". A non-zero declared
    // size replaces the real one, so a test can claim a huge entry without holding its bytes.
    out.push_back(ArchiveEntry{e.path, slash == std::string::npos ? e.path : e.path.substr(slash + 1),
                               e.declared ? e.declared : e.bytes.size()});
  }
  return out;
}

ReaderResult<EntryContent> ArchiveEngine::archive_read_entry(const Document& archive,
                                                             std::string_view entry_path,
                                                             std::uint64_t max_bytes) const {
  ++reads;
  std::lock_guard g(mu_);
  auto it = archives_.find(archive.meta.file.path);
  if (it == archives_.end()) return std::unexpected(reader_error_generic("压缩包不存在"));
  for (const auto& e : it->second) {
    if (e.path != entry_path) continue;
    std::uint64_t declared = e.declared ? e.declared : e.bytes.size();
    // The declared size is checked before the bytes are copied, and a size equal to the limit
    // passes. Refused reads raise reads but not allocations, which shows that nothing was copied
    // for them.
    if (declared > max_bytes) return std::unexpected(entry_too_large(declared));
    ++allocations;
    return EntryContent{e.bytes, "application/octet-stream"};
  }
  return std::unexpected(reader_error_generic(fmt::format("压缩包内找不到条目：{}", entry_path)));
}

std::optional<RenderedImage> MemoryThumbStore::get_thumb(std::string_view doc_id,
                                                         std::uint32_t page, std::int64_t size,
                                                         std::int64_t mtime) {
  std::lock_guard g(mu);
  ++gets;
  auto it = rows.find({std::string(doc_id), page});
  if (it == rows.end()) return std::nullopt;
  // Size and modification time act as the file's version. If either differs, the row is out of
  // date and is erased, so the next call misses without another delete.
  if (it->second.size != size || it->second.mtime != mtime) {
    rows.erase(it);
    ++deletes;
    return std::nullopt;
  }
  return RenderedImage{it->second.data, it->second.mime};
}

void MemoryThumbStore::put_thumb(std::string_view doc_id, std::uint32_t page, std::int64_t size,
                                 std::int64_t mtime, std::string_view mime,
                                 std::span<const std::uint8_t> data) {
  std::lock_guard g(mu);
  ++puts;
  // A page has one row, so storing it again replaces the old version. The data is copied, because
  // a span does not own its bytes.
  rows[{std::string(doc_id), page}] =
      Row{size, mtime, std::string(mime), Bytes(data.begin(), data.end())};
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kl-reader-core-XXXXXX").string();
  // mkdtemp writes the random letters over the X's in the string itself, so it needs a writable
  // buffer.
  path = ::mkdtemp(tmpl.data());
}
TempDir::~TempDir() {
  std::error_code ec;
  // The overload with an error code reports a failed removal there instead of throwing from a
  // destructor.
  std::filesystem::remove_all(path, ec);
}

void write_file(const std::string& path, std::string_view content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The length comes from the view, so content with zero bytes is written whole.
  out.write(content.data(), std::streamsize(content.size()));
}

std::string bitmap_doc(std::uint32_t pages) { return fmt::format("%PDF-test pages={}\n", pages); }

}  // namespace kl::test
