// The built-in engine list holds the image and media engines, and the reader core opens
// pictures and media through them.
#include <gtest/gtest.h>

#include "images/support.hpp"
#include "reader/builtin/engine_list.hpp"
#include "reader/core/documents.hpp"
#include "reader/core/media_file.hpp"
#include "reader/core/reader_core.hpp"
#include "reader/engine/image/image_engine.hpp"
#include "reader/engine/media/media_engine.hpp"

namespace kl {
namespace {

TEST(ImagesRegistry, BuiltinListHoldsImageFirstAndMedia) {
  const auto list = builtin_engine_list();
  ASSERT_FALSE(list.empty());
  EXPECT_NE(dynamic_cast<const ImageEngine*>(list.front().get()), nullptr);
  std::size_t media = 0;
  for (const auto& e : list) {
    if (dynamic_cast<const MediaEngine*>(e.get())) ++media;
  }
  EXPECT_EQ(media, 1u);
}

TEST(ImagesRegistry, CoreOpensThroughTheEngines) {
  CoreOptions options;
  options.warm_up_pages = 0;
  auto core = std::make_shared<ReaderCore>(builtin_engine_list(), nullptr, options);
  struct Case {
    const char* file;
    EngineKind kind;
  };
  for (const Case& c : {Case{"photo.PNG", EngineKind::Image}, Case{"pic.heic", EngineKind::Image},
                        Case{"raw-o6.nef", EngineKind::Image}, Case{"clip.mp4", EngineKind::Media}}) {
    SCOPED_TRACE(c.file);
    auto doc = open_document(*core, test::file_ref(test::fixture(c.file)));
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_EQ(doc->meta.engine, c.kind);
  }
  // The media route finds the media engine by its capability.
  const auto* media = find_capability<MediaFileSource>(*core);
  ASSERT_NE(media, nullptr);
  auto clip = open_document(*core, test::file_ref(test::fixture("clip.mp4")));
  ASSERT_TRUE(clip);
  auto file = media->media_file(*clip);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->mime, "video/mp4");
}

}  // namespace
}  // namespace kl
