#include "text/scan_pool.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

namespace kl {

namespace {
std::atomic<std::size_t> g_segment_bytes{kDefaultSegmentBytes};
}

TaskPool& scan_pool() {
  static TaskPool pool(std::max(1u, std::thread::hardware_concurrency()), "kl-scan");
  return pool;
}

std::size_t scan_segment_bytes() {
  return g_segment_bytes.load(std::memory_order_relaxed);
}

void set_scan_segment_bytes(std::size_t bytes) {
  g_segment_bytes.store(std::max<std::size_t>(bytes, 16), std::memory_order_relaxed);
}

}  // namespace kl
