// Builds the one ReaderCore of the process: the engines of this build in registry order, the
// typed handles (CSV, EPUB, office, archive) and empty registry and caches over the store.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "reader/core/reader_core.hpp"
#include "reader/store/reading_store.hpp"

namespace kl {

// Fails (start-up stops with the message) only when an engine of a handle's kind is present
// but of another type: an engine registered under a kind it does not own is a programming
// error. A handle whose engine is not built yet stays null.
std::expected<ReaderCorePtr, std::string> builtin_engines(std::shared_ptr<ThumbStore> store,
                                                          CoreOptions options = {});
// The start-up form: thumbnails kept in reader.db's thumbnail table.
std::expected<ReaderCorePtr, std::string> builtin_engines(std::shared_ptr<ReadingStore> store,
                                                          CoreOptions options = {});

}  // namespace kl
