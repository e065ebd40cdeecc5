/*
 * Names pop-out windows and puts them on the screen. A label is cut from the tab id and made free
 * against both the open windows and the waiting payloads. Placement works out a rectangle beside
 * "main", turns it from an outer into an inner size, applies it and then checks that it landed on
 * a monitor. The window is shown last, whether or not a place was found.
 */
#include "commands/window/popout_window.hpp"

#include <algorithm>

#include "base/ascii.hpp"
#include "base/ids.hpp"
#include "commands/window/main_window.hpp"
#include "platform/placement.hpp"
#include "platform/window_host.hpp"
#include "platform/window_routines.hpp"

namespace kl {

std::string popout_label_base(std::string_view tab_id) {
  std::string base;
  for (char c : tab_id) {
    if (base.size() == 8) break;
    // Other characters are skipped and do not count towards the eight: "a1-b2_c3d4e5" gives
    // "popout-a1b2c3d4".
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum) base.push_back(c);
  }
  return std::string(kPopoutPrefix) + (base.empty() ? "0" : base);
}

bool popout_label_taken(const std::unordered_map<std::string, PopoutPayload>& store,
                        const WindowHost& host, const std::string& label) {
  return host.has_window(label) || store.contains(label);
}

std::string free_popout_label(const std::unordered_map<std::string, PopoutPayload>& store,
                              const WindowHost& host, const std::string& base) {
  if (!popout_label_taken(store, host, base)) return base;
  // The bare base counts as the first, so the numbers begin at 2: "popout-ab", then "popout-ab-2".
  for (int n = 2; n <= 999; ++n) {
    std::string label = base + "-" + std::to_string(n);
    if (!popout_label_taken(store, host, label)) return label;
  }
  return base + "-" + format_hex_id();
}

void ensure_popout_on_screen(WindowHost& host, const std::string& label) {
  auto pos = host.outer_position(label);
  auto size = host.outer_size(label);
  if (!pos || !size) return;
  const auto monitors = monitor_rects(host, label);
  if (monitors.empty()) return;
  // Any overlap is enough to leave the window where it is, even if part of it is off the screen.
  if (rect_meets_any(ScreenRect{pos->x, pos->y, size->width, size->height}, monitors)) return;
  auto target = std::find_if(monitors.begin(), monitors.end(),
                             [](const ScreenRect& m) { return m.x == 0 && m.y == 0; });
  if (target == monitors.end()) target = monitors.begin();
  const auto [x, y] = onscreen_position(*target, size->width, size->height);
  if (x != pos->x || y != pos->y) (void)host.set_position(label, x, y);
}

namespace {

// The pop-out's rectangle beside "main", or none when "main" is missing, minimised or cannot
// tell its geometry or work area.
std::optional<std::pair<ScreenRect, WindowSize>> beside_main(WindowHost& host) {
  const std::string main(kMainLabel);
  if (!host.has_window(main) || host.is_minimized(main).value_or(false)) return std::nullopt;
  auto pos = host.outer_position(main);
  auto outer = host.outer_size(main);
  auto inner = host.inner_size(main);
  if (!pos || !outer || !inner) return std::nullopt;
  auto work = monitor_work_area(host, main);
  if (!work) return std::nullopt;
  const std::uint32_t min_width = popout_min_width(monitor_dpi(host, main));
  const ScreenRect rect =
      popout_rect_beside(ScreenRect{pos->x, pos->y, outer->width, outer->height}, *work, min_width);
  // What the frame adds around the page: outer 916 x 719 with inner 900 x 680 gives 16 x 39. The
  // sizes are unsigned, so an inner size above the outer one must give 0 and not wrap.
  const WindowSize allowance{outer->width > inner->width ? outer->width - inner->width : 0,
                             outer->height > inner->height ? outer->height - inner->height : 0};
  return std::pair{rect, allowance};
}

}  // namespace

// The position is set twice on purpose: first so that the DPI refresh and the sizing happen with
// the window at its target, then again in case they shifted it.
void place_popout_window(WindowHost& host, const std::string& label) {
  if (auto placed = beside_main(host)) {
    const auto& [rect, allowance] = *placed;
    // set_inner_size wants the size without the frame, so a 600 wide rectangle with an allowance
    // of 16 gives 584. The floor of 1 keeps the unsigned subtraction from wrapping.
    const std::uint32_t w = rect.width > allowance.width ? rect.width - allowance.width : 1;
    const std::uint32_t h = rect.height > allowance.height ? rect.height - allowance.height : 1;
    (void)host.set_position(label, rect.x, rect.y);
    refresh_window_dpi(host, label);
    (void)host.set_inner_size(label, w, h, false);
    (void)host.set_position(label, rect.x, rect.y);
    ensure_popout_on_screen(host, label);
  } else {
    refresh_window_dpi(host, label);
  }
  host.show(label);
}

}  // namespace kl
