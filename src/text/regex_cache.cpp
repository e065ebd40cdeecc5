/*
 * Compiles patterns outside the lock and shares the results through a process-wide map.
 */
#include "text/regex_cache.hpp"

#include <mutex>
#include <string>
#include <unordered_map>

#include <re2/re2.h>

namespace kl {

namespace {
constexpr std::size_t kMaxPatterns = 512;
}

std::shared_ptr<const re2::RE2> cached_regex(std::string_view pattern) {
  static std::mutex lock;
  static std::unordered_map<std::string, std::shared_ptr<const RE2>> patterns;
  const std::string key(pattern);
  {
    std::lock_guard g(lock);
    if (auto it = patterns.find(key); it != patterns.end()) return it->second;
  }
  auto re = std::make_shared<const RE2>(key, RE2::Quiet);
  if (!re->ok()) return nullptr;
  std::lock_guard g(lock);
  // Two threads may compile the same pattern at once; emplace keeps the first, and each caller's
  // own pointer stays valid.
  if (patterns.size() < kMaxPatterns) patterns.emplace(key, re);
  return re;
}

}  // namespace kl
