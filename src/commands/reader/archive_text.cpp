// reader_archive_text: one entry of an open archive shown as a read-only text.
#include "app/command.hpp"
#include "commands/reader/reader_commands.hpp"

namespace kl {

void register_archive_text_commands(CommandRegistry&) {}

}  // namespace kl
