// ShellOpen over GIO: g_app_info_launch_default_for_uri, the same door the desktop's file
// manager uses; no child shell, no argument string to quote.
#pragma once

#include "platform/shell_open.hpp"

namespace kl {

class GioShellOpen final : public ShellOpen {
 public:
  std::expected<void, ShellOpenError> open_path(const std::string& path) override;
  std::expected<void, ShellOpenError> open_uri(const std::string& uri) override;
  // org.freedesktop.FileManager1.ShowItems on the session bus, with the item's URI.
  std::expected<void, ShellOpenError> show_item(const std::string& path) override;
};

}  // namespace kl
