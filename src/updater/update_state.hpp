// What the updater knows between commands: the accepted manifest, the verified package,
// the last download failure and the byte counters, behind one mutex; and the process-wide
// cancel request that checks and downloads take when they start and poll while they run.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "updater/update_manifest.hpp"

namespace kl {

inline constexpr std::string_view kUpdateStateLockFailed = "更新状态锁失败";

struct UpdateRecord {
  std::optional<UpdateManifest> manifest;
  std::optional<std::filesystem::path> package_path;
  std::optional<std::string> error;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  bool downloading = false;
};

// One record, one lock. Held through a shared_ptr: the download task keeps its own
// reference while it runs.
class UpdateState {
 public:
  class Guard {
   public:
    UpdateRecord* operator->() const { return record_; }
    UpdateRecord& operator*() const { return *record_; }
    // Marks the record as damaged (a writer failed half-way); later locks fail.
    void poison() { state_->poisoned_ = true; }

   private:
    friend class UpdateState;
    Guard(UpdateState* s) : state_(s), lock_(s->mutex_), record_(&s->record_) {}
    UpdateState* state_;
    std::unique_lock<std::mutex> lock_;
    UpdateRecord* record_;
  };

  // The guard, or "更新状态锁失败" when the record was poisoned (the lock is released).
  std::expected<Guard, std::string> lock();

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  UpdateRecord record_;
};

std::expected<UpdateState::Guard, std::string> lock_update_state(UpdateState& state);

// The process-wide cancel request (false at start).
extern std::atomic<bool> update_cancel_flag;

// The cancel probe handed to requests and waits: reads the flag without changing it.
bool update_cancel_requested();
// Takes the flag (one swap to false) and returns whether a cancel was pending.
bool take_update_cancel();

// The UpdateStatus reply as compact JSON text, or the lock's failure text.
std::expected<std::string, std::string> update_status_json(UpdateState& state);

}  // namespace kl
