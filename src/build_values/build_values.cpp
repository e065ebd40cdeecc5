// The one place the build values live. The program links this file's default build; the
// update test variants link the same program objects with their own build of this file.
#include "base/app_version.hpp"

#ifndef KL_APP_VERSION
#error "KL_APP_VERSION must be set by the build"
#endif
#ifndef KL_UPDATE_ORIGIN
#error "KL_UPDATE_ORIGIN must be set by the build"
#endif

namespace kl {

std::string_view app_version() {
  return KL_APP_VERSION;
}

std::string_view build_update_origin() {
  return KL_UPDATE_ORIGIN;
}

std::string_view build_extra_root_pem() {
#ifdef KL_EXTRA_ROOT_INC
  return
#include KL_EXTRA_ROOT_INC
      ;
#else
  return {};
#endif
}

}  // namespace kl
