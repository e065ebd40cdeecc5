// The close watchdog's question, shown by a process of its own (the program started with a
// hidden switch) so that it appears even when the main process's event loop is stuck.
#pragma once

#include <string>

namespace kl::shell {

// After gtk_init: a Yes/No warning box with no owner, kept above other windows and
// presented to the user, No being the default. True for Yes.
bool ask_close_question(const std::string& title);

}  // namespace kl::shell
