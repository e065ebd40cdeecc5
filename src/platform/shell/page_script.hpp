// The script installed at document start in every page: the page's side of the bridge.
#pragma once

#include <string>
#include <string_view>

namespace kl::shell {

// Defines window.__KL_IPC__ = { label, dispatch(event, payload, target), claim() }. claim()
// hands out { invoke(cmd, args), invokeWithBody, text, listen(event, fn), unlisten(id) } once
// (the page's bridge module takes them as it loads), so no frame of the page can reach them.
// invoke posts {cmd, payload: JSON text} to the "ipc" handler and resolves or rejects with the
// back end's JSON value; dispatch is what the back end evaluates to deliver an event. Every
// message carries `key`, the window's secret, held only in the script's closure: the "ipc"
// handler is visible in every frame of the page, and a message without the key did not come
// through the top page's bridge. A non-empty `harness_token` (the end-to-end harness's run)
// adds harness(token), which hands out the same calls for that token only.
std::string page_bridge_script(std::string_view label, std::string_view key,
                               std::string_view harness_token = {});

}  // namespace kl::shell
