// file_assoc_status, file_assoc_register, file_assoc_unregister: the program offered for nine
// text file types through the user's desktop entry and mimeapps.list.
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/command.hpp"
#include "platform/file_associations.hpp"

namespace kl {

namespace {

// The result keeps a fixed set of keys: an unknown path is written as null, not left out, so a
// page can read each key without testing for it.
nlohmann::ordered_json status_json(const FileAssocStatus& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  auto opt = [](const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  j["registered"] = s.registered();
  j["registeredPath"] = opt(s.registered_path);
  j["exePath"] = opt(s.exe_path);
  nlohmann::ordered_json ext = nlohmann::ordered_json::array();
  for (auto e : kAssocExtensions) ext.push_back(std::string(e));
  j["extensions"] = std::move(ext);
  j["pathMatches"] = s.path_matches();
  return j;
}

// With no places known, a default status is answered instead of a failure, so asking for the
// status works even where registering cannot.
CommandOutcome reply_status(const std::optional<FileAssocPlaces>& places) {
  FileAssocStatus st;
  if (places) st = read_file_assoc_status(*places);
  // Paths on Linux may hold bytes that are not UTF-8. The library's default handling throws on
  // them; this mode writes a replacement character instead.
  return reply_raw(
      status_json(st).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

CommandOutcome file_assoc_status(CommandCall&) {
  return reply_status(current_assoc_places());
}

// Shared by both directions. Unlike the status query, a change needs a place to write to and fails
// without one.
CommandOutcome change(bool add) {
  auto places = current_assoc_places();
  if (!places) return fail_app(app_error(AppErrorKind::Internal, "无法确定用户的数据文件夹"));
  auto done = add ? register_file_assoc(*places) : unregister_file_assoc(*places);
  if (!done) return fail_app(app_error(AppErrorKind::Internal, done.error()));
  // The status is read again after the change, so the page sees what is now in place, not what was
  // asked for.
  return reply_status(places);
}

CommandOutcome file_assoc_register(CommandCall&) {
  return change(true);
}

CommandOutcome file_assoc_unregister(CommandCall&) {
  return change(false);
}

}  // namespace

void register_file_assoc_commands(CommandRegistry& registry) {
  registry.add("file_assoc_status", file_assoc_status);
  registry.add("file_assoc_register", file_assoc_register);
  registry.add("file_assoc_unregister", file_assoc_unregister);
}

}  // namespace kl
