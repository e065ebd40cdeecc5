// open_popout_window, popout_payload, replace_popout_payload: a tab handed to a window of its
// own. The payload waits in the pop-out store under the window's label until the pop-out's
// page takes it.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/command.hpp"
#include "base/strict_json.hpp"
#include "commands/window/main_thread.hpp"
#include "commands/window/main_window.hpp"
#include "commands/window/popout_window.hpp"
#include "commands/window/window_commands.hpp"
#include "models/popout_records.hpp"
#include "platform/window_host.hpp"

namespace kl {

namespace {

constexpr std::string_view kOpenFailed = "打开弹出窗失败：";

PopoutPayload payload_arg(CommandCall& call) {
  // The dispatcher has read it with the same reader before the body runs.
  auto p = sj::get_as<PopoutPayload>(call.args.get<nlohmann::json>("payload"));
  if (!p) throw std::logic_error("payload passed its check but does not read: " + p.error());
  return std::move(*p);
}

// A tab's name as the window's title shows it: each bidi embedding, override or isolate
// (U+202A-U+202E, U+2066-U+2069) as a visible "[U+202E]", so "invoice-<U+202E>gnp.txt" cannot
// read as "invoice-txt.png" in the title bar.
std::string shown_title(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto b1 = i + 2 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
    const auto b2 = i + 2 < name.size() ? static_cast<unsigned char>(name[i + 2]) : 0;
    if (static_cast<unsigned char>(name[i]) == 0xE2 &&
        ((b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9))) {
      const unsigned cp = 0x2000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
      char code[16];
      std::snprintf(code, sizeof code, "[U+%04X]", cp);
      out += code;
      i += 2;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

WindowOptions popout_options(const std::string& label, const PopoutPayload& p) {
  WindowOptions o;
  o.label = label;
  o.page = "popout.html";
  o.title = shown_title(p.tab.title) +
            (p.role == PopoutRole::Preview ? " · 预览 · Kestrolane" : " · Kestrolane");
  o.width = 900;
  o.height = 680;
  o.min_width = 480;
  o.min_height = 320;
  o.resizable = true;
  o.visible = false;
  o.centered = true;
  return o;
}

CommandOutcome open_popout_window(CommandCall& call) {
  PopoutPayload payload = payload_arg(call);
  WindowHost* host = call.state.windows();
  if (!host)
    return fail_app(
        app_error(AppErrorKind::Internal, std::string(kOpenFailed) + std::string(kNoWindows)));
  const std::string base = popout_label_base(payload.tab.id);
  const WindowOptions options = popout_options("", payload);
  // The label is chosen and the payload stored in one hold of the lock: two opens at the same
  // moment cannot reach the same label, and a failed build removes only its own entry.
  auto label = call.state.popouts.with([&](auto& store) {
    std::string l = free_popout_label(store, *host, base);
    store.insert_or_assign(l, std::move(payload));
    return l;
  });
  if (!label) return fail_app(label.error());
  WindowOptions opts = options;
  opts.label = *label;
  AppState* state = &call.state;
  auto built = run_on_main_and_wait(*host, [state, host, opts]() -> WindowResult {
    auto r = host->create_window(opts);
    if (!r) return r;
    apply_window_theme(*state, *host, opts.label);
    host->run_on_main([host, label = opts.label] { place_popout_window(*host, label); });
    return {};
  });
  if (!built || !*built) {
    (void)call.state.popouts.with([&](auto& store) { store.erase(*label); });
    const std::string why = built ? built->error() : std::string("the window loop has ended");
    return fail_app(app_error(AppErrorKind::Internal, std::string(kOpenFailed) + why));
  }
  return reply_json(nlohmann::json(*label));
}

CommandOutcome popout_payload(CommandCall& call) {
  const auto& label = call.args.get<std::string>("label");
  auto taken = call.state.popouts.with([&](auto& store) -> std::optional<PopoutPayload> {
    auto node = store.extract(label);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
  });
  if (!taken) return fail_app(taken.error());
  return reply_raw(popout_payload_json(*taken));
}

CommandOutcome replace_popout_payload(CommandCall& call) {
  const auto& label = call.args.get<std::string>("label");
  PopoutPayload payload = payload_arg(call);
  auto replaced = call.state.popouts.with([&](auto& store) {
    auto it = store.find(label);
    if (it == store.end()) return false;
    it->second = std::move(payload);
    return true;
  });
  if (!replaced) return fail_app(replaced.error());
  return reply_raw(*replaced ? "true" : "false");
}

}  // namespace

void register_popout_commands(CommandRegistry& registry) {
  registry.add_record_check("PopoutPayload",
                            [](const nlohmann::json& v) -> std::expected<void, std::string> {
                              auto r = sj::get_as<PopoutPayload>(v);
                              if (!r) return std::unexpected(std::move(r.error()));
                              return {};
                            });
  registry.add("open_popout_window", open_popout_window);
  registry.add("popout_payload", popout_payload);
  registry.add("replace_popout_payload", replace_popout_payload);
}

}  // namespace kl
