#include "reader/builtin/engine_list.hpp"
#include "reader/builtin/builtin_engines.hpp"
#include "reader/builtin/store_thumbs.hpp"

#include <memory>
#include <optional>
#include <typeindex>

// Each engine's header, present only when its folder is built (see CMakeLists.txt).
#if KL_HAVE_IMAGE_ENGINE
#include "reader/engine/image/image_engine.hpp"
#endif
#if KL_HAVE_PDF_ENGINE
#include "reader/engine/pdf/pdf_engine.hpp"
#endif
#if KL_HAVE_EPUB_ENGINE
#include "reader/engine/epub/epub_engine.hpp"
#endif
#if KL_HAVE_COMIC_ENGINE
#include "reader/engine/comic/comic_engine.hpp"
#endif
#if KL_HAVE_CSV_ENGINE
#include "reader/engine/csv/csv_engine.hpp"
#endif
#if KL_HAVE_TEXT_ENGINE
#include "reader/engine/text/text_engine.hpp"
#endif
#if KL_HAVE_MEDIA_ENGINE
#include "reader/engine/media/media_engine.hpp"
#endif
#if KL_HAVE_OFFICE_ENGINE
#include "reader/engine/office/office_engine.hpp"
#endif
#if KL_HAVE_ARCHIVE_ENGINE
#include "reader/engine/archive/archive_engine.hpp"
#endif
#if KL_HAVE_DIAGRAM_ENGINE
#include "reader/engine/diagram/diagram_engine.hpp"
#endif

namespace kl {

std::vector<EnginePtr> builtin_engine_list() {
  std::vector<EnginePtr> list;
  // One line per engine, in registry order.
#if KL_HAVE_IMAGE_ENGINE
  list.push_back(std::make_shared<ImageEngine>());
#endif
#if KL_HAVE_PDF_ENGINE
  list.push_back(std::make_shared<PdfEngine>());
#endif
#if KL_HAVE_EPUB_ENGINE
  list.push_back(std::make_shared<EpubEngine>());
#endif
#if KL_HAVE_COMIC_ENGINE
  list.push_back(std::make_shared<ComicEngine>());
#endif
#if KL_HAVE_CSV_ENGINE
  list.push_back(std::make_shared<CsvEngine>());
#endif
#if KL_HAVE_TEXT_ENGINE
  list.push_back(std::make_shared<TextEngine>());
#endif
#if KL_HAVE_MEDIA_ENGINE
  list.push_back(std::make_shared<MediaEngine>());
#endif
#if KL_HAVE_OFFICE_ENGINE
  list.push_back(std::make_shared<OfficeEngine>());
#endif
#if KL_HAVE_ARCHIVE_ENGINE
  list.push_back(std::make_shared<ArchiveEngine>());
#endif
#if KL_HAVE_DIAGRAM_ENGINE
  list.push_back(std::make_shared<DiagramEngine>());
#endif
  return list;
}

namespace {

struct Handle {
  EngineKind kind;
  EnginePtr ReaderCore::*field;
  std::optional<std::type_index> expected;  // the engine type, when it is built
  const char* message;
};

template <typename T>
std::optional<std::type_index> type_of() {
  return std::type_index(typeid(T));
}

}  // namespace

std::expected<ReaderCorePtr, std::string> builtin_engines(std::shared_ptr<ThumbStore> store,
                                                          CoreOptions options) {
  auto core = std::make_shared<ReaderCore>(builtin_engine_list(), std::move(store), options);
  const Handle handles[] = {
      {EngineKind::Csv, &ReaderCore::csv_engine,
#if KL_HAVE_CSV_ENGINE
       type_of<CsvEngine>(),
#else
       std::nullopt,
#endif
       "CSV 引擎必须注册在 builtin_engines()"},
      {EngineKind::Epub, &ReaderCore::epub_engine,
#if KL_HAVE_EPUB_ENGINE
       type_of<EpubEngine>(),
#else
       std::nullopt,
#endif
       "EPUB 引擎必须注册在 builtin_engines()"},
      {EngineKind::Office, &ReaderCore::office_engine,
#if KL_HAVE_OFFICE_ENGINE
       type_of<OfficeEngine>(),
#else
       std::nullopt,
#endif
       "Office 引擎必须注册在 builtin_engines()"},
      {EngineKind::Archive, &ReaderCore::archive_engine,
#if KL_HAVE_ARCHIVE_ENGINE
       type_of<ArchiveEngine>(),
#else
       std::nullopt,
#endif
       "归档浏览引擎必须注册在 builtin_engines()"},
  };
  for (const auto& h : handles) {
    EnginePtr found;
    for (const auto& e : core->engines) {
      if (e->kind() == h.kind) {
        found = e;
        break;
      }
    }
    if (!found) {
      if (h.expected) return std::unexpected(std::string(h.message));  // built but not listed
      continue;
    }
    if (h.expected && found->type_id() != *h.expected) return std::unexpected(std::string(h.message));
    (*core).*(h.field) = found;
  }
  return core;
}

std::expected<ReaderCorePtr, std::string> builtin_engines(std::shared_ptr<ReadingStore> store,
                                                          CoreOptions options) {
  return builtin_engines(reading_store_thumbs(std::move(store)), options);
}

}  // namespace kl
