// Hands a folder, a file or a web address to the desktop's default application.
// Never through a shell command line: the Linux implementation asks GIO, and the file
// manager's FileManager1 D-Bus interface for showing an item; paths travel as URIs.
#pragma once

#include <expected>
#include <string>

namespace kl {

struct ShellOpenError {
  int code = 0;         // the platform's error code, shown to the user in the failure text
  std::string message;  // the platform's own text, for the diagnostics line
};

class ShellOpen {
 public:
  virtual ~ShellOpen() = default;
  // Opens a local file or folder (an absolute path) with its default application.
  virtual std::expected<void, ShellOpenError> open_path(const std::string& path) = 0;
  // Opens an http or https address in the default browser.
  virtual std::expected<void, ShellOpenError> open_uri(const std::string& uri) = 0;
  // Shows a file or folder (an absolute path) selected in a window of the file manager.
  virtual std::expected<void, ShellOpenError> show_item(const std::string& path) = 0;
};

}  // namespace kl
