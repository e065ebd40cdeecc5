#include "main/apply_helper.hpp"

#include "base/log.hpp"

namespace kl {

int run_apply_helper(std::span<const std::string>) {
  // Replace with the updater's helper once it exists; the status contract stays: 0 only
  // when the update was applied.
  log_diag("update helper unavailable: this build cannot apply updates (--apply-update), exit status {}",
           kApplyHelperUnavailableStatus);
  return kApplyHelperUnavailableStatus;
}

}  // namespace kl
