/*
 * Fills one command registry by handing it to the register function of each area in turn. The
 * registry is changed in place and no step reports a result. The options reach two areas: a probe
 * brought by the caller goes to the probe commands, and the address base goes to the reader
 * commands.
 */
#include "commands/register_all.hpp"

#include "app/command.hpp"
#include "commands/app/app_commands.hpp"
#include "commands/batch/batch_commands.hpp"
#include "commands/csv_stream/csv_stream_commands.hpp"
#include "commands/edit/edit_commands.hpp"
#include "commands/file/file_commands.hpp"
#include "commands/fonts/fonts_commands.hpp"
#include "commands/info/info_commands.hpp"
#include "commands/probe/probe_commands.hpp"
#include "commands/plugins/plugin_commands.hpp"
#include "commands/reader/reader_commands.hpp"
#include "commands/save/save_commands.hpp"
#include "commands/session/session_commands.hpp"
#include "commands/shell/shell_commands.hpp"
#include "commands/updater/updater_commands.hpp"
#include "commands/window/window_commands.hpp"

namespace kl {

void register_all_commands(CommandRegistry& registry, const CommandOptions& options) {
  // One line per area, in src/commands/<area>/.
  register_app_commands(registry);
  register_file_commands(registry);
  register_edit_commands(registry);
  register_csv_stream_commands(registry);
  // The probe's jobs and index cache are made here unless the caller brings them.
  if (options.probe)
    register_probe_commands(registry, options.probe);
  else
    register_probe_commands(registry);
  register_save_commands(registry);
  register_session_commands(registry);
  register_plugin_commands(registry);
  register_batch_commands(registry);
  register_fonts_commands(registry);
  register_shell_commands(registry);
  register_info_commands(registry);
  // The given tl_base takes the place of the default kTlBase, so the page and thumbnail addresses
  // handed out start with the caller's base. This call also makes the view caches that the reader
  // bodies share.
  register_reader_commands(registry, ReaderCommandOptions{options.tl_base});
  register_updater_commands(registry);  // the process's one UpdateState is made here
  register_window_commands(registry);
}

}  // namespace kl
