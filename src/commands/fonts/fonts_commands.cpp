// Both sources are asked on the blocking pool each call; nothing is cached.
#include "commands/fonts/fonts_commands.hpp"

#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "base/log.hpp"
#include "services/system_fonts.hpp"

namespace kl {

namespace {

CommandOutcome list_system_fonts_cmd(CommandCall& call) {
  // The job captures this raw pointer, so the sources must stay alive until the wait on get()
  // below is over.
  FontSources* sources = call.state.fonts();
  if (!sources) return fail_text("枚举系统字体失败：没有可用的字体来源");
  try {
    return call.state.blocking()
        .submit([sources]() -> CommandOutcome {
          std::vector<std::string> notes;
          auto names =
              merge_font_sources(sources->primary_fonts(), sources->secondary_fonts(), notes);
          // Logged before the result is checked, so the notes are kept even when the merge yields
          // no names.
          for (const auto& n : notes) log_diag("{}", n);
          if (!names) return fail_text(names.error());
          return reply_json(nlohmann::json(*names));
        })
        .get();
  } catch (const std::exception& e) {
    // Exceptions that surface from submit() or get() become an ordinary failed answer instead of
    // leaving the command.
    return fail_text(fmt::format("枚举系统字体失败：{}", e.what()));
  }
}

}  // namespace

void register_fonts_commands(CommandRegistry& r) {
  r.add("list_system_fonts_cmd", list_system_fonts_cmd);
}

}  // namespace kl
