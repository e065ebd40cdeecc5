#include "platform/shell/page_script.hpp"

#include <nlohmann/json.hpp>

namespace kl::shell {

std::string page_bridge_script(std::string_view label) {
  std::string script = R"JS((function (label) {
  'use strict';
  if (window.__KL_IPC__) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  var listeners = new Map();
  var nextId = 1;
  function invoke(cmd, args) {
    if (!handler) return Promise.reject('ipc handler missing');
    var payload = JSON.stringify(args === undefined || args === null ? {} : args);
    return handler.postMessage({ cmd: String(cmd), payload: payload }).then(function (raw) {
      var r = JSON.parse(raw);
      if (r.ok) return r.value;
      throw r.error;
    });
  }
  // A scheme URL's whole UTF-8 text answer as one string (rejects with the reason otherwise).
  function text(url) {
    if (!handler) return Promise.reject('ipc handler missing');
    return handler.postMessage({ cmd: 'plugin:scheme|text', payload: JSON.stringify({ url: String(url) }) });
  }
  function listen(event, fn) {
    var id = nextId++;
    listeners.set(id, { event: String(event), fn: fn });
    return id;
  }
  function unlisten(id) { listeners.delete(id); }
  function dispatch(event, payload) {
    listeners.forEach(function (l, id) {
      if (l.event !== event) return;
      try { l.fn({ event: event, id: id, payload: payload }); }
      catch (e) { console.error('[Kestrolane] event listener failed', e); }
    });
  }
  Object.defineProperty(window, '__KL_IPC__', {
    value: Object.freeze({ label: label, invoke: invoke, text: text, listen: listen, unlisten: unlisten, dispatch: dispatch }),
    writable: false, configurable: false, enumerable: false
  });
}))JS";
  // The label travels as a JSON string literal: labels are the shell's own, but quoting keeps
  // the script well-formed whatever they hold.
  script += "(" + nlohmann::json(std::string(label)).dump() + ");";
  return script;
}

}  // namespace kl::shell
