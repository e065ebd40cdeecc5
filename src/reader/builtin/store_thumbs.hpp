// The thumbnail table of reader.db seen through the core's ThumbStore interface.
#pragma once

#include <memory>

#include "reader/core/reader_core.hpp"
#include "reader/store/reading_store.hpp"

namespace kl {

std::shared_ptr<ThumbStore> reading_store_thumbs(std::shared_ptr<ReadingStore> store);

}  // namespace kl
