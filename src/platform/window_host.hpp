// The program's windows as the commands and the start-up see them: a registry of windows by
// label and the operations on one window, named by its label. The desktop shell implements it
// over GTK (platform/shell), FakeWindowHost (platform/fake) for tests.
//
// Units: positions and sizes are physical (device) pixels unless a name says logical; logical
// pixels are physical ones divided by the window's scale factor (DPI / 96). Positions are the
// outer top-left corner (frame included), sizes the inner (client) size unless named outer.
//
// Threads: the registry queries (has_window, windows, title), emit, emit_to, run_on_main,
// exit and exit_started may be called from any thread and never wait for the main thread.
// Everything else runs on the main thread (queue it with run_on_main from elsewhere).
// Operations on a label that has no window do nothing; queries answer none.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_geometry.hpp"

namespace kl {

struct WindowOptions {
  std::string label;
  std::string page;  // key below the page origin, e.g. "index.html"
  std::string title;
  int width = 1100, height = 720;         // inner size, logical pixels
  int min_width = 213, min_height = 300;  // logical pixels
  bool visible = false;                   // else shown by whoever built it
  bool centered = true;
  bool decorated = true;
  bool resizable = true;
  bool always_on_top = false;
  bool takes_focus = true;   // false: never focused by showing it or by a click
  bool taskbar = true;       // false: no taskbar or pager entry
  bool transparent = false;  // window and web view see-through where the page draws nothing
};

// The shell's drag events, as the pages listen to them: enter and drop carry
// {paths, position: {x, y}}, over {position}, leave null.
inline constexpr std::string_view kDragEnterEvent = "drag-enter";
inline constexpr std::string_view kDragOverEvent = "drag-over";
inline constexpr std::string_view kDragDropEvent = "drag-drop";
inline constexpr std::string_view kDragLeaveEvent = "drag-leave";

// The phases of a drag over a window's web view, as the shell reports them.
enum class DragPhase : std::uint8_t { Enter, Over, Leave, Drop };
struct DragReport {
  std::string label;  // the window
  DragPhase phase = DragPhase::Over;
  std::vector<std::string> paths;  // Enter and Drop: the dragged files (none for other data)
  std::int32_t x = 0, y = 0;       // the pointer inside the window, physical pixels
};

// label "main", page "index.html", title "Kestrolane", 1100 x 720 at least 213 x 300 logical,
// resizable, built hidden and centred.
WindowOptions main_window_options();

struct MonitorInfo {
  ScreenRect area;  // the whole monitor
  ScreenRect work;  // without panels and docks
  double scale = 1;  // DPI / 96 (GTK's integer scale factor on X11)
  bool primary = false;
  bool operator==(const MonitorInfo&) const = default;
};

struct WindowSummary {
  std::string label;
  std::string title;  // empty when it cannot be read
};

struct WindowPoint {
  std::int32_t x = 0, y = 0;
};
struct WindowSize {
  std::uint32_t width = 0, height = 0;
};

using WindowResult = std::expected<void, std::string>;  // error: the shell's text

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Registry (any thread).
  virtual bool has_window(const std::string& label) const = 0;
  // Every open window with its title, in label order.
  virtual std::vector<WindowSummary> windows() const = 0;
  virtual std::optional<std::string> title(const std::string& label) const = 0;

  // Building and life (main thread).
  virtual WindowResult create_window(const WindowOptions& options) = 0;
  virtual void show(const std::string& label) = 0;
  virtual void destroy(const std::string& label) = 0;
  virtual void unminimize(const std::string& label) = 0;
  virtual void minimize(const std::string& label) = 0;
  virtual void maximize(const std::string& label) = 0;
  virtual void focus(const std::string& label) = 0;
  // Raises the window above the others and gives it the input focus, as the user's own
  // request (the window manager's focus-stealing rules see the current server time).
  virtual void raise(const std::string& label) = 0;
  virtual WindowResult set_always_on_top(const std::string& label, bool on) = 0;
  // Colours of the window and of its web view for the dark or the light theme.
  virtual void set_theme(const std::string& label, bool dark) = 0;
  // The part of a transparent window that is drawn and takes the pointer (window-relative,
  // physical pixels); none: the whole window. Where the desktop composes no transparency the
  // rest would show opaque, so the window is cut to this shape there.
  virtual void set_visible_region(const std::string& label, std::optional<ScreenRect> region) = 0;
  // Takes the file drags of the window's web view over from the page's own handling: every
  // phase is reported (drag_reports) instead. Answers how many views were registered.
  virtual int install_drop_target(const std::string& label) = 0;

  // Geometry (main thread).
  virtual std::optional<double> scale_factor(const std::string& label) const = 0;
  virtual std::optional<bool> is_minimized(const std::string& label) const = 0;
  virtual std::optional<bool> is_maximized(const std::string& label) const = 0;
  virtual std::optional<WindowPoint> outer_position(const std::string& label) const = 0;
  virtual std::optional<WindowSize> outer_size(const std::string& label) const = 0;
  virtual std::optional<WindowSize> inner_size(const std::string& label) const = 0;
  // The last position and inner size the window had while neither minimised nor maximised.
  virtual std::optional<ScreenRect> normal_rect(const std::string& label) const = 0;
  virtual WindowResult set_position(const std::string& label, std::int32_t x, std::int32_t y) = 0;
  virtual WindowResult set_inner_size(const std::string& label, double width, double height,
                                      bool logical) = 0;

  // Monitors (main thread).
  virtual std::vector<MonitorInfo> monitors() const = 0;
  virtual std::optional<MonitorInfo> primary_monitor() const = 0;
  // The monitor nearest the window (the one it overlaps most).
  virtual std::optional<MonitorInfo> current_monitor(const std::string& label) const = 0;
  // The desktop's colour-scheme preference (dark when it prefers dark).
  virtual bool system_prefers_dark() const = 0;

  // Events to pages (any thread): every window, or the window with the label (none: nobody).
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, std::string payload_json) = 0;

  // The loop (any thread).
  virtual void run_on_main(std::function<void()> fn) = 0;
  // Ends the event loop with `code`, as a task on the loop.
  virtual void exit(int code) = 0;
  // True once the loop has begun to end (an exit task ran).
  virtual bool exit_started() const = 0;
};

}  // namespace kl
