#include "text/scan_pool.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

namespace kl {

namespace {
std::atomic<std::size_t> g_segment_bytes{kDefaultSegmentBytes};
}

// A worker per core but one from four cores up: the thread taking the segments' results in
// file order (and the window showing them) keeps a core, since the workers wait on it (the
// whole scan was slower with a worker on every core of eight); on fewer cores a worker is worth
// more. Scans come in bursts with pauses between them: the workers end after 50 ms without
// work, so a burst after a pause starts on new threads (see TaskPool).
TaskPool& scan_pool() {
  static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  static TaskPool pool(cores >= 4 ? cores - 1 : cores, "kl-scan", TaskPool::kUnbounded,
                       std::chrono::milliseconds(50));
  return pool;
}

std::size_t scan_segment_bytes() {
  return g_segment_bytes.load(std::memory_order_relaxed);
}

void set_scan_segment_bytes(std::size_t bytes) {
  g_segment_bytes.store(std::max<std::size_t>(bytes, 16), std::memory_order_relaxed);
}

}  // namespace kl
