// The threads that scan large files: one pool with a thread per core (but one), shared by every
// search and line-index build of the process, each of which cuts its file into segments and
// waits for them in file order.
#pragma once

#include <cstddef>

#include "base/task_pool.hpp"

namespace kl {

TaskPool& scan_pool();

// The size of the segments a large file is cut into (512 KiB); tests make it small to put
// segment edges everywhere.
inline constexpr std::size_t kDefaultSegmentBytes = 524288;
// Segments a scan keeps under way or waiting to be taken, per worker, when their results are
// small: with two, one slow segment at the head left the other workers idle (a search a fifth
// slower).
inline constexpr std::size_t kScanAheadPerWorker = 16;
std::size_t scan_segment_bytes();
void set_scan_segment_bytes(std::size_t bytes);

}  // namespace kl
