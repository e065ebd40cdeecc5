// The script installed at document start in every page: the page's side of the bridge.
#pragma once

#include <string>
#include <string_view>

namespace kl::shell {

// Defines window.__KL_IPC__ = { label, invoke(cmd, args), listen(event, fn, target?), unlisten(id),
// dispatch(event, payload, target) }. invoke posts {cmd, payload: JSON text} to the "ipc"
// handler and resolves or rejects with the back end's JSON value; dispatch is what the back
// end evaluates to deliver an event. Every message carries `key`, the window's secret, held
// only in the script's closure: the "ipc" handler is visible in every frame of the page, and
// a message without the key did not come through the top page's bridge.
std::string page_bridge_script(std::string_view label, std::string_view key);

}  // namespace kl::shell
