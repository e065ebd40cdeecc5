// lib/webext/libkl_frame_events.so: loaded by each web process of the windows. It lets the
// program's own page hear the events of documents in frames that may run no script at all.
//
// WebKit calls no script listener on a node of a frame sandboxed without "allow-scripts", the
// page's own listeners and listeners of other script worlds alike (each checks that the target
// document's frame may run script). Listeners added through the DOM's GObject interface are not
// script and are called. So the page's top frame gets two functions:
//
//   __klFrameListen(node, type, handler, capture, onWindow) -> id (0: refused)
//   __klFrameUnlisten(id)
//
// `node` is a document or an element of a frame (`onWindow`: the window of that document);
// `handler` is called with a plain object describing the event (type, target, pointer, keys,
// wheel), and whatever it set in `defaultPrevented` / `propagationStopped` is applied to the
// event when it returns. The framed document itself gets nothing: no function, no object.
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <map>
#include <string>

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace {

struct Binding {
  JSCValue* handler;
  WebKitFrame* frame;  // the page's top frame: the event's fields are made in its script world
  WebKitScriptWorld* world;
};

// A listener lives as long as the wrapper of its node, which the DOM interface keeps while the
// node's document is in its frame (the listener goes with the wrapper): nothing here holds a
// chapter's document once its frame shows another. A window's wrapper is held here until then.
struct Listening {
  GObject* anchor;               // the node's wrapper, not held (watched)
  WebKitDOMEventTarget* target;  // the anchor, or the window of its document (held)
  std::string type;
  GClosure* closure;  // held
  bool capture;
};

std::map<std::uint32_t, Listening>& listening() {
  static std::map<std::uint32_t, Listening> m;
  return m;
}
std::uint32_t next_id = 1;

void set_number(JSCValue* o, const char* name, double v) {
  JSCValue* n = jsc_value_new_number(jsc_value_get_context(o), v);
  jsc_value_object_set_property(o, name, n);
  g_object_unref(n);
}
void set_bool(JSCValue* o, const char* name, bool v) {
  JSCValue* n = jsc_value_new_boolean(jsc_value_get_context(o), v);
  jsc_value_object_set_property(o, name, n);
  g_object_unref(n);
}
void set_string(JSCValue* o, const char* name, const char* v) {
  JSCValue* n = jsc_value_new_string(jsc_value_get_context(o), v ? v : "");
  jsc_value_object_set_property(o, name, n);
  g_object_unref(n);
}

void free_binding(gpointer data, GClosure*) {
  auto* b = static_cast<Binding*>(data);
  g_object_unref(b->handler);
  delete b;
}

void on_event(WebKitDOMEventTarget*, WebKitDOMEvent* ev, gpointer data) {
  auto* b = static_cast<Binding*>(data);
  JSCContext* cx = jsc_value_get_context(b->handler);
  JSCValue* o = jsc_value_new_object(cx, nullptr, nullptr);
  set_string(o, "type", webkit_dom_event_get_event_type(ev));
  WebKitDOMEventTarget* target = webkit_dom_event_get_target(ev);
  if (target && WEBKIT_DOM_IS_NODE(target)) {
    JSCValue* t = webkit_frame_get_js_value_for_dom_object_in_script_world(b->frame, WEBKIT_DOM_OBJECT(target), b->world);
    if (t) {
      jsc_value_object_set_property(o, "target", t);
      g_object_unref(t);
    }
  }
  if (target) g_object_unref(target);
  if (WEBKIT_DOM_IS_MOUSE_EVENT(ev)) {
    auto* m = WEBKIT_DOM_MOUSE_EVENT(ev);
    set_number(o, "clientX", webkit_dom_mouse_event_get_client_x(m));
    set_number(o, "clientY", webkit_dom_mouse_event_get_client_y(m));
    set_number(o, "button", webkit_dom_mouse_event_get_button(m));
    set_bool(o, "ctrlKey", webkit_dom_mouse_event_get_ctrl_key(m));
    set_bool(o, "shiftKey", webkit_dom_mouse_event_get_shift_key(m));
    set_bool(o, "altKey", webkit_dom_mouse_event_get_alt_key(m));
    set_bool(o, "metaKey", webkit_dom_mouse_event_get_meta_key(m));
  }
  if (g_strcmp0(webkit_dom_event_get_event_type(ev), "wheel") == 0) {
    // The interface hands a wheel event over as a mouse event: a wheel event's wrapper is made
    // around the same event to read its legacy deltas (120 a notch).
    GObject* w = WEBKIT_DOM_IS_WHEEL_EVENT(ev)
                     ? G_OBJECT(g_object_ref(ev))
                     : G_OBJECT(g_object_new(WEBKIT_DOM_TYPE_WHEEL_EVENT, "core-object", WEBKIT_DOM_OBJECT(ev)->coreObject, nullptr));
    set_number(o, "wheelDeltaX", webkit_dom_wheel_event_get_wheel_delta_x(WEBKIT_DOM_WHEEL_EVENT(w)));
    set_number(o, "wheelDeltaY", webkit_dom_wheel_event_get_wheel_delta_y(WEBKIT_DOM_WHEEL_EVENT(w)));
    g_object_unref(w);
  }
  if (WEBKIT_DOM_IS_KEYBOARD_EVENT(ev)) {
    auto* k = WEBKIT_DOM_KEYBOARD_EVENT(ev);
    set_string(o, "keyIdentifier", webkit_dom_keyboard_event_get_key_identifier(k));
    set_number(o, "keyCode", webkit_dom_ui_event_get_key_code(WEBKIT_DOM_UI_EVENT(ev)));
    set_bool(o, "ctrlKey", webkit_dom_keyboard_event_get_ctrl_key(k));
    set_bool(o, "shiftKey", webkit_dom_keyboard_event_get_shift_key(k));
    set_bool(o, "altKey", webkit_dom_keyboard_event_get_alt_key(k));
    set_bool(o, "metaKey", webkit_dom_keyboard_event_get_meta_key(k));
  }
  set_bool(o, "defaultPrevented", !webkit_dom_event_get_return_value(ev));
  set_bool(o, "propagationStopped", false);
  JSCValue* r = jsc_value_function_call(b->handler, JSC_TYPE_VALUE, o, G_TYPE_NONE);
  if (r) g_object_unref(r);
  if (JSCException* x = jsc_context_get_exception(cx)) {
    g_warning("frame event handler: %s", jsc_exception_get_message(x));
    jsc_context_clear_exception(cx);
  }
  JSCValue* prevented = jsc_value_object_get_property(o, "defaultPrevented");
  if (prevented && jsc_value_to_boolean(prevented)) webkit_dom_event_prevent_default(ev);
  if (prevented) g_object_unref(prevented);
  JSCValue* stopped = jsc_value_object_get_property(o, "propagationStopped");
  if (stopped && jsc_value_to_boolean(stopped)) webkit_dom_event_stop_propagation(ev);
  if (stopped) g_object_unref(stopped);
  g_object_unref(o);
}

struct PageFrame {
  WebKitFrame* frame;
  WebKitScriptWorld* world;
};

void release(const Listening& l, bool remove) {
  if (remove) webkit_dom_event_target_remove_event_listener_with_closure(l.target, l.type.c_str(), l.closure, l.capture);
  g_closure_unref(l.closure);
  if (G_OBJECT(l.target) != l.anchor) g_object_unref(l.target);
}

void anchor_gone(gpointer data, GObject*) {
  auto it = listening().find(GPOINTER_TO_UINT(data));
  if (it == listening().end()) return;
  Listening l = it->second;
  listening().erase(it);
  release(l, G_OBJECT(l.target) != l.anchor);
}

double listen(JSCValue* node_value, const char* type, JSCValue* handler, gboolean capture, gboolean on_window, gpointer data) {
  auto* pf = static_cast<PageFrame*>(data);
  if (!type || !*type || !jsc_value_is_function(handler)) return 0;
  WebKitDOMNode* node = webkit_dom_node_for_js_value(node_value);
  if (!node) return 0;
  WebKitDOMEventTarget* target = WEBKIT_DOM_EVENT_TARGET(node);
  if (on_window) {
    WebKitDOMDocument* doc = WEBKIT_DOM_IS_DOCUMENT(node) ? WEBKIT_DOM_DOCUMENT(node) : webkit_dom_node_get_owner_document(node);
    WebKitDOMDOMWindow* win = doc ? webkit_dom_document_get_default_view(doc) : nullptr;  // a new reference
    if (!win) return 0;
    target = WEBKIT_DOM_EVENT_TARGET(win);
  }
  auto* b = new Binding{JSC_VALUE(g_object_ref(handler)), pf->frame, pf->world};
  GClosure* closure = g_cclosure_new(G_CALLBACK(on_event), b, free_binding);
  g_closure_ref(closure);
  g_closure_sink(closure);
  Listening l{G_OBJECT(node), target, type, closure, capture != FALSE};
  if (!webkit_dom_event_target_add_event_listener_with_closure(target, type, closure, capture)) {
    release(l, false);
    return 0;
  }
  const std::uint32_t id = next_id++;
  listening().emplace(id, l);
  g_object_weak_ref(G_OBJECT(node), anchor_gone, GUINT_TO_POINTER(id));
  return id;
}

void unlisten(double id) {
  auto it = listening().find(static_cast<std::uint32_t>(id));
  if (it == listening().end()) return;
  Listening l = it->second;
  listening().erase(it);
  g_object_weak_unref(l.anchor, anchor_gone, GUINT_TO_POINTER(static_cast<std::uint32_t>(id)));
  release(l, true);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  // the program's page only: the top frame of a window, served from the app scheme
  if (!webkit_frame_is_main_frame(frame)) return;
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri || !g_str_has_prefix(uri, "app://localhost/")) return;
  JSCContext* cx = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* pf = new PageFrame{frame, world};
  JSCValue* on = jsc_value_new_function(cx, "__klFrameListen", G_CALLBACK(listen), pf,
                                        [](gpointer p) { delete static_cast<PageFrame*>(p); }, G_TYPE_DOUBLE, 5,
                                        JSC_TYPE_VALUE, G_TYPE_STRING, JSC_TYPE_VALUE, G_TYPE_BOOLEAN, G_TYPE_BOOLEAN);
  JSCValue* off = jsc_value_new_function(cx, "__klFrameUnlisten", G_CALLBACK(unlisten), nullptr, nullptr, G_TYPE_NONE, 1,
                                         G_TYPE_DOUBLE);
  JSCValue* global = jsc_context_get_global_object(cx);
  jsc_value_object_define_property_data(global, "__klFrameListen", JSC_VALUE_PROPERTY_CONFIGURABLE, on);
  jsc_value_object_define_property_data(global, "__klFrameUnlisten", JSC_VALUE_PROPERTY_CONFIGURABLE, off);
  g_object_unref(global);
  g_object_unref(on);
  g_object_unref(off);
  g_object_unref(cx);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
}

G_GNUC_END_IGNORE_DEPRECATIONS
