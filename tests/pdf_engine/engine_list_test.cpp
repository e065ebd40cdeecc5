#include <gtest/gtest.h>

#include "reader/engine/pdf/pdf_engine.hpp"
#include "reader/builtin/engine_list.hpp"

namespace kl {
namespace {

TEST(PdfEngineRegistry, TheBuiltinListHoldsThePdfEngine) {
  const auto list = builtin_engine_list();
  std::size_t pdf = 0;
  for (const EnginePtr& e : list) {
    if (e->kind() == EngineKind::Pdf) {
      ++pdf;
      EXPECT_NE(dynamic_cast<const PdfEngine*>(e.get()), nullptr);
    }
  }
  EXPECT_EQ(pdf, 1u);
  // Only the image engine comes before it in the fixed order.
  ASSERT_FALSE(list.empty());
  const std::size_t first = list.front()->kind() == EngineKind::Image ? 1 : 0;
  ASSERT_GT(list.size(), first);
  EXPECT_EQ(list[first]->kind(), EngineKind::Pdf);
}

}  // namespace
}  // namespace kl
