// Builds the one ReaderCore of the process: the engines of this build in registry order, and
// empty registry and caches over the store. Engines offering a capability (ArchiveReader, ...)
// are found with find_capability.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "reader/core/reader_core.hpp"
#include "reader/store/reading_store.hpp"

namespace kl {

// The expected form is kept for start-up, which stops with the message of a failure.
std::expected<ReaderCorePtr, std::string> builtin_engines(std::shared_ptr<ThumbStore> store,
                                                          CoreOptions options = {});
// The start-up form: thumbnails kept in reader.db's thumbnail table.
std::expected<ReaderCorePtr, std::string> builtin_engines(std::shared_ptr<ReadingStore> store,
                                                          CoreOptions options = {});

}  // namespace kl
