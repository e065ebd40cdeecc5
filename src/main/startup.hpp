// Start-up of the application, in its fixed order:
//   1 web-view runtime (a display; the desktop module and WebKitGTK findable)
//                                                   -> missing: message, exit status 1
//     (the desktop module then loads on a thread of its own during steps 2 to 8)
//   2 data folder                3 program-file repair     4 update-folder clean-up
//   5 settings (config.json)     6 launch files            7 older reader.db moved into data/
//   8 reading store and engine registry (the reader core)
//   9 the desktop module joined (failed to load: the missing-runtime message, status 1);
//     registrations: AppState, dispatcher, command handler, schemes, window hooks
//  10 application context on a thread with an 8 MiB stack
//  11 the shell built             12 main window, setup hook, event loop
// Failures that leave no window end the process with status 101 after one line on stderr.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/data_dir.hpp"
#include "models/settings_store.hpp"
#include "reader/core/reader_core.hpp"
#include "reader/store/reading_store.hpp"

namespace kl {

namespace shell {
class SingleInstance;
}

inline constexpr int kStartupFailedStatus = 101;
inline constexpr int kRuntimeMissingStatus = 1;

// Runs start-up steps 2 to 8 and prints what they produced as one JSON line, then ends: for
// tests and benchmarks of the part of start-up that needs no display. Opens no window and
// takes no part in the single-instance hand-over.
inline constexpr std::string_view kHeadlessStartupSwitch = "--test-headless-startup";

// What steps 2 to 8 hand to the rest of start-up.
struct PreparedState {
  DataDir data_dir;
  SettingsStore settings;
  std::vector<std::string> launch_files;
  std::shared_ptr<ReadingStore> store;
  std::optional<std::string> store_warning;  // set when the store is in memory for this run
  ReaderCorePtr reader;
};

struct StartupFailure {
  std::string message;  // the one stderr line (without the diagnostics prefix)
  int status = kStartupFailedStatus;
};

// Steps 2 to 8 over the process's arguments.
std::expected<PreparedState, StartupFailure> prepare_state(std::span<const std::string> args);

// The headless switch: steps 2 to 8, the summary line on stdout; exit status.
int run_headless_startup(std::span<const std::string> args);

// The whole start-up and the event loop; returns the process's exit status. `instance` is
// the single-instance listener already acquired by the process entry (none when the
// hand-over is unavailable). Steps 10 to 12 and the loop run in the desktop module.
int run(std::span<const std::string> args, std::unique_ptr<shell::SingleInstance> instance);

// The last step before the process ends: the reader's threads (the media server, the
// thumbnail warm-ups, the page prefetch, the PDF library's warm-up) are stopped and joined,
// and the media server lets go of the core. Whatever draws past this point would run on into
// the exit handlers, which tear down the libraries it draws with.
void end_reader_work(ReaderCore& core);

}  // namespace kl
