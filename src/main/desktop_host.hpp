// The joint between the program and its desktop module (lib/libkl_desktop.so beside the
// program). The program links no GTK or WebKitGTK: it runs start-up to its registrations,
// then hands the module what it built through one C-linkage entry, kKlDesktopEntry, which
// builds the shell, shows the main window and runs the event loop.
//
// Both sides are built together by one compiler against one libstdc++, so the host passes
// its own C++ objects by pointer; the module calls them through their virtual functions and
// owns none of them. The program exports its symbols (ENABLE_EXPORTS): a function the module
// also carries a copy of (the base library's) binds to the program's at load time, so every
// piece of shared state exists once in the process.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/window_hooks.hpp"
#include "platform/window_host.hpp"
#include "platform/shell/bridge.hpp"
#include "platform/shell/scheme.hpp"

namespace kl {

class WindowHost;

namespace shell {
class SingleInstance;
}

// What the program does for the module, on the event-loop thread unless said otherwise.
class DesktopHooks {
 public:
  virtual ~DesktopHooks() = default;
  // The commands' events go to `emitter` and their window operations to `windows` from now
  // on; nullptr for both detaches them again (after the loop has ended).
  virtual void attach(shell::EventEmitter* emitter, WindowHost* windows) = 0;
  virtual std::expected<void, std::string> setup_main_window(WindowHost& windows) = 0;
  virtual void on_window_event(WindowHost& windows, const std::string& label, WindowEventKind kind) = 0;
  // A drag over a window's web view (the shell's drop target).
  virtual void on_drag(WindowHost& windows, const DragReport& report) = 0;
  // A later launch handed over its files.
  virtual void on_second_instance(WindowHost& windows, const std::vector<std::string>& files) = 0;
  // The reader core's pages and parts (scheme "tl"); any worker thread.
  virtual shell::SchemeResponse reader_route(const shell::SchemeRequest& request) = 0;
  // Files of the allowed asset folders (scheme "asset"); any worker thread.
  virtual shell::SchemeResponse asset_route(const shell::SchemeRequest& request) = 0;
  // Remote pictures through the image proxy (scheme "smpreview"); any worker thread.
  virtual shell::SchemeResponse image_proxy_route(const shell::SchemeRequest& request) = 0;
  // The origin of the loopback media server, started now so that the pages' policy can name
  // it before they load; "" when it could not start (media then does not play).
  virtual std::string media_origin() = 0;
};

// Raised whenever the members below change meaning.
inline constexpr int kDesktopAbiVersion = 3;

struct DesktopHost {
  int abi_version = kDesktopAbiVersion;
  bool automation = false;                     // --automation
  shell::CommandHandler* commands = nullptr;   // the dispatcher
  DesktopHooks* hooks = nullptr;
  // The single-instance listener (empty when the hand-over is unavailable); the module
  // starts it once the shell exists and resets it before the shell goes.
  std::unique_ptr<shell::SingleInstance>* instance = nullptr;
  const std::optional<std::string>* store_warning = nullptr;  // told to the user once
  std::string website_data_dir;  // the views' local storage and caches
};

// int kl_desktop_run(const kl::DesktopHost*): the process's exit status.
inline constexpr const char* kKlDesktopEntry = "kl_desktop_run";
using DesktopEntry = int (*)(const DesktopHost*);

// int kl_desktop_ask_close(const char* title): the close watchdog's question, asked in a
// process of its own; 0 for Yes, 1 for No, 2 when it could not be shown.
inline constexpr const char* kKlDesktopAskCloseEntry = "kl_desktop_ask_close";
using DesktopAskCloseEntry = int (*)(const char* title);

}  // namespace kl
