// The neighbours of a file: the documents beside it, and the pictures beside a picture (in
// its folder, or in its folder inside an archive).
#include <nlohmann/json.hpp>

#include "app/command.hpp"
#include "base/json_text.hpp"
#include "base/path_text.hpp"
#include "base/strict_json.hpp"
#include "commands/reader/reader_access.hpp"
#include "commands/reader/reader_commands.hpp"
#include "reader/core/folder_listing.hpp"

namespace kl {
namespace {

std::string file_path_arg(const CommandCall& call) {
  // The FileRef's shape is checked by the dispatcher; only its path is read.
  return path_from_text(call.args.get<nlohmann::json>("file").at("path").get<std::string>());
}

CommandOutcome reader_list_folder_docs(CommandCall& call) {
  const auto entries = list_sibling_files(file_path_arg(call));
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (i) out += ',';
    out += "{\"path\":";
    append_json_string(out, path_to_text(e.path));  // escaped when not UTF-8
    out += ",\"name\":";
    append_json_string(out, e.name);
    out += ",\"ext\":";
    append_json_string(out, e.ext);
    out += ",\"size\":" + std::to_string(e.size);
    out += e.supported ? ",\"supported\":true" : ",\"supported\":false";
    out += e.image ? ",\"image\":true}" : ",\"image\":false}";
  }
  out += ']';
  return reply_raw(std::move(out));
}

CommandOutcome reader_list_folder_images(CommandCall& call) {
  auto core = reader_of(call.state);
  if (!core) return reply_raw("[]");
  auto images = list_folder_images(**core, file_path_arg(call));
  std::string out = "[";
  if (images) {
    for (std::size_t i = 0; i < images->size(); ++i) {
      if (i) out += ',';
      write_file_ref(out, (*images)[i]);
    }
  }
  out += ']';
  return reply_raw(std::move(out));
}

}  // namespace

void register_listing_commands(CommandRegistry& registry) {
  registry.add("reader_list_folder_docs", reader_list_folder_docs);
  registry.add("reader_list_folder_images", reader_list_folder_images);
}

}  // namespace kl
