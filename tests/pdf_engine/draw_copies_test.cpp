// Pages asked for on screen while another operation holds the library are drawn on copies of
// their open document: the same bytes as drawn one at a time, copies bounded and closed with
// their document.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <unistd.h>

#include "reader/core/engine.hpp"
#include "reader/engine/pdf/pdf_document.hpp"
#include "reader/engine/pdf/pdf_engine.hpp"
#include "reader/engine/pdf/pdfium_slot.hpp"
#include "test_support.hpp"

namespace kl {
namespace {

using namespace pdftest;

Document opened(const DocSource& src) {
  auto meta = pdf_open(src);
  EXPECT_TRUE(meta) << meta.error().message;
  return make_document(std::move(*meta), src.data);
}

// Holds the library lock on a thread of its own until released (or destroyed).
class LockHolder {
 public:
  LockHolder()
      : thread_([this] {
          auto session = pdfium::begin_session();
          std::unique_lock lock(mutex_);
          held_ = static_cast<bool>(session);
          cv_.notify_all();
          cv_.wait(lock, [&] { return released_; });
        }) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return held_.has_value(); });
  }
  ~LockHolder() {
    release();
    thread_.join();
  }
  bool held() const { return held_.value_or(false); }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<bool> held_;
  bool released_ = false;
  std::thread thread_;
};

// Every page at `zoom`, rendered as a page asked for on screen.
std::vector<ReaderResult<RenderedImage>> on_screen_pages(const Document& doc, std::uint32_t pages,
                                                         float zoom) {
  OnScreenRender on_screen;
  std::vector<ReaderResult<RenderedImage>> out;
  for (std::uint32_t p = 1; p <= pages; ++p) out.push_back(pdf_render_page(doc, p, zoom));
  return out;
}

// Waits for a render that must not need the held lock. A render that waits for it anyway
// would never end: the wait is cut (the lock released) and the test fails instead of hanging.
template <typename T>
T finished_while_held(std::future<T>& f, LockHolder& holder) {
  const bool ready = f.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
  EXPECT_TRUE(ready) << "the render waited for the library lock";
  if (!ready) holder.release();
  return f.get();
}

struct Source {
  const char* what;
  DocSource src;
  std::uint32_t pages;
};

std::vector<Source> sources() {
  return {
      {"file", file_source("letter.pdf"), 3},
      {"form fields", [] {
         const std::string path = KL_FIXTURES_DIR "/pdf/form.pdf";
         DocSource s;
         s.file = FileRef{path, "form.pdf", "pdf", read_file(path).size(), 0};
         return s;
       }(), 1},
      {"images only", file_source("scanned.pdf"), 2},
      {"archive entry", memory_source(kDir + "letter.zip::docs/letter.pdf", read_file(kDir + "letter.pdf")),
       3},
  };
}

TEST(DrawCopies, DrawWhileTheLibraryIsHeldAsOneAtATime) {
  for (const Source& s : sources()) {
    SCOPED_TRACE(s.what);
    const Document doc = opened(s.src);
    const auto alone = on_screen_pages(doc, s.pages, 75.0f);
    for (const auto& r : alone) ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(pdf::draw_copies(doc), 0u);  // nothing held the library: no copy was needed

    LockHolder holder;
    ASSERT_TRUE(holder.held());
    // As many readers at once as there may be copies, every page each.
    std::vector<std::future<std::vector<ReaderResult<RenderedImage>>>> readers;
    for (std::size_t i = 0; i < pdf::kMaxDrawCopies; ++i)
      readers.push_back(std::async(std::launch::async, on_screen_pages, std::cref(doc), s.pages, 75.0f));
    for (auto& f : readers) EXPECT_EQ(finished_while_held(f, holder), alone);
    EXPECT_GE(pdf::draw_copies(doc), 1u);
    EXPECT_LE(pdf::draw_copies(doc), pdf::kMaxDrawCopies);
  }
}

// Drawing beside drawing: a thread that renders without the on-screen mark (taking the
// library lock for each page) while readers draw on copies; every image is the one drawn alone.
TEST(DrawCopies, RendersAtOnceGiveTheBytesOfRendersOneAtATime) {
  const Document letter = opened(file_source("letter.pdf"));
  const Document scanned = opened(file_source("scanned.pdf"));
  const auto letter_alone = on_screen_pages(letter, 3, 90.0f);
  const auto scanned_alone = on_screen_pages(scanned, 2, 90.0f);
  constexpr int kRounds = 6;
  std::atomic<bool> differ{false};
  std::thread background([&] {
    for (int i = 0; i < kRounds; ++i)
      for (std::uint32_t p = 1; p <= 2; ++p)
        if (pdf_render_page(scanned, p, 90.0f) != scanned_alone[p - 1]) differ = true;
  });
  std::vector<std::thread> readers;
  for (std::size_t t = 0; t < pdf::kMaxDrawCopies + 1; ++t)
    readers.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i)
        if (on_screen_pages(letter, 3, 90.0f) != letter_alone) differ = true;
    });
  background.join();
  for (auto& r : readers) r.join();
  EXPECT_FALSE(differ);
  EXPECT_LE(pdf::draw_copies(letter), pdf::kMaxDrawCopies);
}

// The last Document goes on the thread that drew on a copy, right after its render: the
// copies close with the document (under the library lock, so once the holder lets go).
TEST(DrawCopies, DocumentClosedByTheThreadThatDrewOnACopy) {
  std::optional<Document> doc = opened(file_source("letter.pdf"));
  const auto alone = on_screen_pages(*doc, 1, 75.0f);
  LockHolder holder;
  ASSERT_TRUE(holder.held());
  std::promise<std::vector<ReaderResult<RenderedImage>>> drawn;
  auto result = drawn.get_future();
  std::thread reader([&drawn, last = std::move(*doc)]() mutable {
    drawn.set_value(on_screen_pages(last, 1, 75.0f));
    Document closing = std::move(last);
  });
  doc.reset();
  EXPECT_EQ(finished_while_held(result, holder), alone);
  holder.release();
  reader.join();
}

TEST(DrawCopies, LentOnlyForAnUnchangedKeptDocumentAndBounded) {
  pdfium::Api api;
  {
    auto session = pdfium::begin_session();
    ASSERT_TRUE(session);
    api = session->api();
  }
  ASSERT_NE(api.KLPDF_ConcurrentDrawDocuments, nullptr);
  EXPECT_EQ(api.KLPDF_ConcurrentDrawDocuments(), 1);

  // Without the state an open keeps, there is nothing to copy.
  EXPECT_FALSE(pdf::draw_copy(api, PdfInput(file_source("letter.pdf"))));

  const Document doc = opened(file_source("letter.pdf"));
  {
    std::vector<pdf::DrawCopy> lent;
    for (std::size_t i = 0; i < pdf::kMaxDrawCopies; ++i) {
      auto c = pdf::draw_copy(api, doc);
      ASSERT_TRUE(c);
      lent.push_back(std::move(*c));
    }
    EXPECT_NE(&lent[0].doc(), &lent[1].doc());
    EXPECT_FALSE(pdf::draw_copy(api, doc));  // every copy in use
  }
  auto again = pdf::draw_copy(api, doc);  // given back, lent again, none loaded
  EXPECT_TRUE(again);
  EXPECT_EQ(pdf::draw_copies(doc), pdf::kMaxDrawCopies);

  // A file rewritten after the open is not the kept document's: no copy of it.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kl-draw-copies-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "a.pdf").string();
  std::filesystem::copy_file(kDir + "letter.pdf", path, std::filesystem::copy_options::overwrite_existing);
  DocSource src = file_source("letter.pdf");
  src.file.path = path;
  const Document changing = opened(src);
  EXPECT_TRUE(pdf::draw_copy(api, changing));
  {
    const Bytes other = read_file(kDir + "untitled.pdf");
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(other.data()), static_cast<std::streamsize>(other.size()));
  }
  EXPECT_FALSE(pdf::draw_copy(api, changing));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kl
