// Thumbnails at two levels: a bounded memory map for this process and the reading store's
// table, trusted only while the file's size and mtime are unchanged. A warm-up thread renders
// the first thumbnails of a newly opened bitmap document ahead of the pages' requests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "reader/core/reader_core.hpp"

namespace kl {

// The MIME types written to and accepted from the store: png, jpeg, webp, gif, bmp, avif.
std::optional<std::string_view> cacheable_image_mime(std::string_view mime);

ReaderResult<RenderedImage> get_thumbnail(ReaderCore& core, const std::string& doc_id,
                                          std::uint64_t page);
void remember_thumbnail(ReaderCore& core, const std::string& doc_id, std::uint32_t page,
                        RenderedImage image);

// Starts the warm-up of a just-opened document: on disk, bitmap pages, at least 2 pages, and
// not yet warmed in this process. Returns whether a thread was started.
bool start_thumbnail_warm_up(const ReaderCorePtr& core, const Document& doc);
// The warm-up body: pages 1..min(pages, 24), a pause after each, stopping at the first
// failure or when the core is gone.
void warm_thumbnails(std::weak_ptr<ReaderCore> core, std::string doc_id, std::uint64_t pages);

}  // namespace kl
