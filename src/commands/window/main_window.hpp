// The main window's own routines: its theme from the settings, re-creating it after it was
// closed, and the start-up's set-up of the configured window. Main thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kl {

class AppState;
class WindowHost;

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kSnapBarLabel = "snapbar";
inline constexpr std::string_view kSetupLockPoisoned = "设置锁损坏";

// Dark or light colours by the `theme` setting ("dark", or "system" with a desktop that
// prefers dark; a poisoned settings lock counts as "light").
void apply_window_theme(AppState& state, WindowHost& host, const std::string& label);

// Builds "main" again when it is gone: its launch files become `files`, then theme, show,
// saved geometry and focus. Nothing when "main" exists. A failed build is written to
// standard error.
void reopen_main_window(AppState& state, WindowHost& host, const std::vector<std::string>& files);

// A later launch of the program handed over `files`: "main" is built again with them when it
// is gone; otherwise it comes to the front and, with files, its page gets "sm://open-files".
void on_second_instance(AppState& state, WindowHost& host, const std::vector<std::string>& files);

// The start-up's hook for the configured "main": theme, show, saved geometry. Fails with
// "设置锁损坏" when the settings store is poisoned; nothing is applied then.
std::expected<void, std::string> setup_main_window(AppState& state, WindowHost& host);

}  // namespace kl
