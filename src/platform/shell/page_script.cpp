/*
 * Builds the JavaScript text that gives a page its way to call the shell and hear from it. The
 * text is a function expression followed by its own call, with the window label, the bridge key
 * and the harness token written in as arguments, so the key stays inside the closure. From there
 * invoke, text and invokeWithBody send requests out with the key, and dispatch brings events in
 * through the listeners map. The page's module must call claim() before other scripts can, because
 * the first caller takes the calls object and later ones get null.
 */
#include "platform/shell/page_script.hpp"

#include <nlohmann/json.hpp>

namespace kl::shell {

// The arguments must be valid UTF-8, since nlohmann's dump() throws on other bytes. For label
// main, key k1 and no token the text ends in ("main", "k1", ""); and, as an empty string is false
// in JavaScript, no harness member is added.
std::string page_bridge_script(std::string_view label, std::string_view key,
                               std::string_view harness_token) {
  // The literal stops right after the function expression, so the arguments appended below are
  // what make it run. invokeWithBody percent-encodes the remaining arguments because a header
  // value cannot carry arbitrary Unicode text; answer_body_call decodes them. On status 501 it
  // puts the text back under bodyKey and goes through invoke; other answers are read as the same
  // ok, value or error envelope. dispatch catches what a listener throws, so the listeners after
  // it still get the event.
  std::string script = R"JS((function (label, key, harnessToken) {
  'use strict';
  if (window.__KL_IPC__) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  // Bound now, before any other script runs: a later change to the handler object, or to the
  // page's fetch and JSON (a same-origin frame can reach both), does not see the key.
  var post = handler ? handler.postMessage.bind(handler) : null;
  var fetchNow = window.fetch.bind(window);
  var toJson = JSON.stringify;
  var fromJson = JSON.parse;
  var encodeArg = encodeURIComponent;
  var assign = Object.assign;
  var listeners = new Map();
  var nextId = 1;
  function invoke(cmd, args) {
    if (!handler) return Promise.reject('ipc handler missing');
    var payload = toJson(args === undefined || args === null ? {} : args);
    return post({ cmd: String(cmd), payload: payload, key: key }).then(function (raw) {
      var r = fromJson(raw);
      if (r.ok) return r.value;
      throw r.error;
    });
  }
  // A scheme URL's whole UTF-8 text answer as one string (rejects with the reason otherwise).
  function text(url) {
    if (!handler) return Promise.reject('ipc handler missing');
    return post({ cmd: 'plugin:scheme|text', payload: toJson({ url: String(url) }), key: key });
  }
  // A call whose long text argument travels as raw UTF-8 bytes in a request body, read and
  // handed to the command off both main threads; a shell that takes no bodies gets the
  // ordinary call.
  function invokeWithBody(cmd, args, bodyKey, body) {
    var rest = assign({}, args || {});
    delete rest[bodyKey];
    return fetchNow('app://localhost/.ipc/call', {
      method: 'POST',
      headers: { 'X-KL-Command': String(cmd), 'X-KL-Key': key, 'X-KL-Args': encodeArg(toJson(rest)), 'Content-Type': 'text/plain; charset=utf-8' },
      body: body,
      cache: 'no-store'
    }).then(function (res) {
      if (res.status === 501) {
        var whole = assign({}, rest);
        whole[bodyKey] = typeof body === 'string' ? body : new TextDecoder().decode(body);
        return invoke(cmd, whole);
      }
      return res.json().then(function (r) {
        if (r.ok) return r.value;
        throw r.error;
      });
    });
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
  // The calling functions are never on `window`: a chapter frame is same-origin with the page
  // and reaches everything there through `parent`. The page's own bridge module claims them
  // once, as it loads (before the page makes any frame), and keeps them in its closure; every
  // later claim gets nothing.
  var calls = Object.freeze({ invoke: invoke, invokeWithBody: invokeWithBody, text: text, listen: listen, unlisten: unlisten });
  var claimed = false;
  function claim() {
    if (claimed) return null;
    claimed = true;
    return calls;
  }
  var open = { label: label, dispatch: dispatch, claim: claim };
  // A program started by the end-to-end harness with its run's token in the environment also
  // hands the calls to the harness's own scripts when they give that token.
  if (harnessToken) open.harness = function (token) { return token === harnessToken ? calls : null; };
  Object.defineProperty(window, '__KL_IPC__', {
    value: Object.freeze(open),
    writable: false, configurable: false, enumerable: false
  });
}))JS";
  // The label travels as a JSON string literal: labels are the shell's own, but quoting keeps
  // the script well-formed whatever they hold.
  script += "(" + nlohmann::json(std::string(label)).dump() + ", " +
            nlohmann::json(std::string(key)).dump() + ", " +
            nlohmann::json(std::string(harness_token)).dump() + ");";
  return script;
}

}  // namespace kl::shell
