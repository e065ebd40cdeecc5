/*
 * Assembles a ReaderCore from the engines compiled into this build. The same preprocessor switch
 * guards an engine's include and its line in the list, so an engine left out needs neither its
 * header nor its class. The ReadingStore overload wraps its store as a thumbnail store, hands that
 * to the ThumbStore overload, and then attaches the store itself to the finished core.
 */
#include "reader/builtin/engine_list.hpp"
#include "reader/builtin/builtin_engines.hpp"
#include "reader/builtin/store_thumbs.hpp"

#include <memory>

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

// Makes new engine objects on each call, so two cores built from it share none. The list is empty
// when every switch is off. The place of a line here sets the engine's place in the registry, so
// moving one changes that order.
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

std::expected<ReaderCorePtr, std::string> builtin_engines(std::shared_ptr<ThumbStore> store,
                                                          CoreOptions options) {
  // This path produces no error value: the new core converts to the success form, and an exception
  // thrown while building it passes to the caller.
  return std::make_shared<ReaderCore>(builtin_engine_list(), std::move(store), options);
}

std::expected<ReaderCorePtr, std::string> builtin_engines(std::shared_ptr<ReadingStore> store,
                                                          CoreOptions options) {
  // The store is passed on by copy here because it is still needed below; moving it already would
  // leave the core's reading_store null.
  auto core = builtin_engines(reading_store_thumbs(store), options);
  // Set only on a core that was built; a failure is returned unchanged with its message.
  if (core) (*core)->reading_store = std::move(store);
  return core;
}

}  // namespace kl
