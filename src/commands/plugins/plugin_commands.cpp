// The plug-in commands over services/highlight_plugins; all run in the command bridge.
#include "commands/plugins/plugin_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "services/highlight_plugins.hpp"
#include "services/recovery_folder.hpp"

namespace kl {

namespace {

using OJson = nlohmann::ordered_json;

CommandOutcome list_plugins(CommandCall& call) {
  auto data_dir = settings_data_dir(call.state);
  if (!data_dir) return fail_app(data_dir.error());
  // Runs before the folder is scanned, so that whatever it brings into the folder shows up in this
  // same answer. Its outcome does not affect the reply.
  migrate_legacy_plugins(*data_dir);
  const auto folder = plugin_folder(*data_dir);
  // Created as an array explicitly: a default-made value would be null, and a folder without
  // plug-ins must answer [].
  OJson r = OJson::array();
  for (const auto& info : scan_plugin_folder(folder, read_plugin_state(folder))) r.push_back(json_of(info));
  return reply_json(r);
}

CommandOutcome import_plugin(CommandCall& call) {
  auto data_dir = settings_data_dir(call.state);
  // Without a data directory the command ends here, before the page's path is touched.
  if (!data_dir) return fail_app(data_dir.error());
  auto info = import_plugin_file(*data_dir, call.args.get<std::string>("path"));
  if (!info) return fail_app(info.error());
  return reply_json(json_of(*info));
}

CommandOutcome remove_plugin(CommandCall& call) {
  auto data_dir = settings_data_dir(call.state);
  if (!data_dir) return fail_app(data_dir.error());
  if (auto r = remove_plugin_file(*data_dir, call.args.get<std::string>("id")); !r) return fail_app(r.error());
  return reply_null();
}

CommandOutcome plugin_dir(CommandCall& call) {
  auto data_dir = settings_data_dir(call.state);
  if (!data_dir) return fail_app(data_dir.error());
  // A JSON string has to be UTF-8 while a Linux path may hold other bytes, hence the display text
  // rather than the raw path.
  return reply_json(nlohmann::json(path_display_text(plugin_folder(*data_dir))));
}

// Works from the path the page sends, so unlike its neighbours it needs no data directory.
CommandOutcome read_plugin_source(CommandCall& call) {
  auto text = read_plugin_file(call.args.get<std::string>("path"));
  if (!text) return fail_app(text.error());
  return reply_json(nlohmann::json(*text));
}

CommandOutcome set_plugin_enabled(CommandCall& call) {
  auto data_dir = settings_data_dir(call.state);
  if (!data_dir) return fail_app(data_dir.error());
  // The page sends the wanted state, not a toggle, so repeating the call asks for the same result.
  if (auto r = set_plugin_state(*data_dir, call.args.get<std::string>("id"), call.args.get<bool>("enabled")); !r)
    return fail_app(r.error());
  return reply_null();
}

}  // namespace

void register_plugin_commands(CommandRegistry& r) {
  r.add("list_plugins", list_plugins);
  r.add("import_plugin", import_plugin);
  r.add("remove_plugin", remove_plugin);
  r.add("plugin_dir", plugin_dir);
  r.add("read_plugin_source", read_plugin_source);
  r.add("set_plugin_enabled", set_plugin_enabled);
}

}  // namespace kl
