/*
 * Hands out locked access to the update record, keeps the cancel flag and renders the record as a
 * status reply.
 */
#include "updater/update_state.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"

namespace kl {

std::atomic<bool> update_cancel_flag{false};

std::expected<UpdateState::Guard, std::string> UpdateState::lock() {
  // The guard takes the mutex before the flag is read; on refusal its destructor releases it
  // again.
  Guard g(this);
  if (poisoned_) return std::unexpected(std::string(kUpdateStateLockFailed));
  return g;
}

std::expected<UpdateState::Guard, std::string> lock_update_state(UpdateState& state) {
  return state.lock();
}

bool update_cancel_requested() {
  return update_cancel_flag.load();
}

bool take_update_cancel() {
  // One exchange reads and clears together, so a request arriving between a separate load and
  // store cannot be lost.
  return update_cancel_flag.exchange(false);
}

std::expected<std::string, std::string> update_status_json(UpdateState& state) {
  nlohmann::ordered_json r;
  {
    auto g = lock_update_state(state);
    if (!g) return std::unexpected(g.error());
    const UpdateRecord& rec = **g;
    bool ready = false;
    if (rec.package_path) {
      std::error_code ec;
      // The file is looked up on each call, so a package deleted meanwhile stops counting as
      // ready.
      ready = std::filesystem::is_regular_file(*rec.package_path, ec) && !ec;
    }
    // A running download outranks a package that is already there.
    r["phase"] = rec.downloading ? "downloading" : ready ? "ready" : "idle";
    r["version"] = rec.manifest ? nlohmann::ordered_json(rec.manifest->version)
                                : nlohmann::ordered_json(nullptr);
    r["downloading"] = rec.downloading;
    r["ready"] = ready;
    r["received"] = rec.received;
    r["total"] = rec.total;
    r["error"] = rec.error ? nlohmann::ordered_json(*rec.error) : nlohmann::ordered_json(nullptr);
  }
  return dump_json(r);
}

}  // namespace kl
