// Paths of the generated EPUB fixtures (tests/fixtures/gen-epub) and a helper that opens a
// book through the engine as the registry would.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "reader/core/paths.hpp"
#include "reader/core/records.hpp"
#include "reader/engine/epub/epub_engine.hpp"

namespace kl::testing {

inline std::string epub_fixture(const std::string& name) {
  return std::string(KL_FIXTURES_DIR) + "/epub/" + name;
}

// The registered form of an opened book, or a failed expectation.
inline Document open_book(const EpubEngine& engine, const std::string& path) {
  auto meta = engine.open_file_ref(file_ref_for_path(path));
  EXPECT_TRUE(meta.has_value()) << path << ": " << (meta ? "" : meta.error().message);
  if (!meta) return {};
  return make_document(std::move(*meta), nullptr);
}

}  // namespace kl::testing
