// reader_archive_tree: the entries of an open zip or 7z archive, which the view shows as a file
// tree and loads one by one through the `tl` resource route.
#include <string>

#include "app/command.hpp"
#include "base/json_text.hpp"
#include "commands/reader/reader_access.hpp"
#include "commands/reader/reader_commands.hpp"
#include "reader/core/documents.hpp"

namespace kl {
namespace {

CommandOutcome reader_archive_tree(CommandCall& call) {
  auto core = reader_of(call.state);
  if (!core) return fail_reader(core.error());
  auto entries = get_archive_tree(**core, call.args.get<std::string>("docId"));
  if (!entries) return fail_reader(entries.error());
  std::string out = "[";
  for (const auto& e : *entries) {
    if (out.size() > 1) out += ',';
    out += "{\"path\":";
    append_json_string(out, e.path);
    out += ",\"name\":";
    append_json_string(out, e.name);
    out += ",\"size\":" + std::to_string(e.size) + "}";
  }
  return reply_raw(out + "]");
}

}  // namespace

void register_archive_tree_commands(CommandRegistry& registry) {
  registry.add("reader_archive_tree", reader_archive_tree);
}

}  // namespace kl
