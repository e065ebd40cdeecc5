#include "platform/shell/shell.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/exe_path.hpp"
#include "base/json_text.hpp"
#include "base/large_text.hpp"
#include "base/log.hpp"
#include "base/path_text.hpp"
#include "platform/shell/desktop_theme.hpp"
#include "platform/shell/page_script.hpp"
#include "platform/shell/permissions.hpp"
#include "platform/shell/shell_window.hpp"
#include "platform/shell/webview_runtime.hpp"

namespace kl::shell {

using json = nlohmann::json;

void run_on_main(std::function<void()> fn) {
  using F = std::function<void()>;
  GMainContext* main = g_main_context_default();
  if (g_main_context_is_owner(main)) {
    fn();
    return;
  }
  // Only ever queued from elsewhere. g_main_context_invoke would run it on the calling thread
  // whenever no loop holds the context (before the loop starts and once it has ended), so work
  // finishing while the windows close (a hand-over, a task's reply) ran on its own thread beside
  // the teardown of the windows it touched. Queued work the loop never reaches is dropped.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      +[](gpointer d) -> gboolean {
        (*static_cast<F*>(d))();
        return G_SOURCE_REMOVE;
      },
      new F(std::move(fn)), +[](gpointer d) { delete static_cast<F*>(d); });
  g_source_attach(source, main);
  g_source_unref(source);
}


namespace {

constexpr const char* kShellLabelKey = "kl-label";
constexpr const char* kBridgeKey = "kl-bridge-key";
constexpr const char* kBridgeRefusedKey = "kl-bridge-refused";
// The page the shell is loading into a view, until it is committed.
constexpr const char* kPageLoadKey = "kl-page-load";

std::string label_of(GObject* obj) {
  auto* s = static_cast<const char*>(g_object_get_data(obj, kShellLabelKey));
  return s ? s : "";
}

std::string envelope(bool ok, const std::string& value_json) {
  return std::string(ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)") + value_json + "}";
}

std::string json_string(std::string_view s) {
  return json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// A GInputStream over a BodyPull. It is not pollable, so GIO runs its reads on a worker
// thread when the view reads asynchronously.
struct KlPullStream {
  GInputStream parent;
  std::shared_ptr<BodyPull>* pull;
};
struct KlPullStreamClass {
  GInputStreamClass parent_class;
};
G_DEFINE_TYPE(KlPullStream, kl_pull_stream, G_TYPE_INPUT_STREAM)

gssize kl_pull_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*,
                           GError** error) {
  auto* self = reinterpret_cast<KlPullStream*>(stream);
  auto got = (*self->pull)->read(std::span(static_cast<std::uint8_t*>(buffer), count));
  if (!got) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, got.error().c_str());
    return -1;
  }
  return static_cast<gssize>(*got);
}

void kl_pull_stream_finalize(GObject* obj) {
  delete reinterpret_cast<KlPullStream*>(obj)->pull;
  G_OBJECT_CLASS(kl_pull_stream_parent_class)->finalize(obj);
}

void kl_pull_stream_class_init(KlPullStreamClass* klass) {
  G_INPUT_STREAM_CLASS(klass)->read_fn = kl_pull_stream_read;
  G_OBJECT_CLASS(klass)->finalize = kl_pull_stream_finalize;
}

void kl_pull_stream_init(KlPullStream* self) {
  self->pull = nullptr;
}

GInputStream* pull_stream_new(std::shared_ptr<BodyPull> pull) {
  auto* s = static_cast<KlPullStream*>(g_object_new(kl_pull_stream_get_type(), nullptr));
  s->pull = new std::shared_ptr<BodyPull>(std::move(pull));
  return G_INPUT_STREAM(s);
}

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse resp) {
  GInputStream* stream = nullptr;
  gsize size = 0;
  if (resp.pull) {
    size = static_cast<gsize>(resp.pull->length());
    stream = pull_stream_new(std::move(resp.pull));
  } else {
    auto* body = new std::string(std::move(resp.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), +[](gpointer p) { delete static_cast<std::string*>(p); }, body);
    size = g_bytes_get_size(bytes);
    stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
  }
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(r, static_cast<guint>(resp.status),
                                        soup_status_get_phrase(static_cast<guint>(resp.status)));
  std::string ctype = resp.header("Content-Type");
  if (!ctype.empty()) webkit_uri_scheme_response_set_content_type(r, ctype.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : resp.headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(r, h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, r);
  g_object_unref(r);
  g_object_unref(stream);
}

bool page_origin_uri(const std::string& uri) { return uri.starts_with("app://localhost/"); }

// The longest refusal text handed to a page as the reason of a failed scheme text call.
constexpr std::size_t kMaxRefusalBytes = 4096;

// A page's text can be long, never endless.
constexpr std::size_t kMaxBodyBytes = std::size_t(1) << 30;

std::string header_of(const SchemeRequest& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (g_ascii_strcasecmp(k.c_str(), std::string(name).c_str()) == 0) return v;
  return {};
}

std::string percent_decoded(const std::string& s) {
  gchar* d = g_uri_unescape_string(s.c_str(), nullptr);
  std::string out = d ? d : "";
  g_free(d);
  return out;
}

// The whole stream, or nullopt when it fails or passes `limit` bytes.
std::optional<std::string> read_whole(GInputStream* in, std::size_t limit) {
  std::string out;
  constexpr std::size_t kPiece = 1 << 20;
  for (;;) {
    const std::size_t at = out.size();
    out.resize(at + kPiece);
    GError* err = nullptr;
    gssize n = g_input_stream_read(in, out.data() + at, kPiece, nullptr, &err);
    if (n < 0) {
      log_diag("request body unreadable: {}", err ? err->message : "?");
      g_clear_error(&err);
      return std::nullopt;
    }
    out.resize(at + static_cast<std::size_t>(n));
    if (n == 0) return out;
    if (out.size() > limit) return std::nullopt;
  }
}

// Without a GPU render node WebKit's accelerated compositing runs on software GL, which starts
// slower (over a second under Xvfb) and draws no faster than its plain software path.
// KL_COMPOSITING=on or =off overrides the probe (to compare both paths on one machine).
bool gpu_render_node_present() {
  static const bool present = [] {
    if (const char* force = g_getenv("KL_COMPOSITING")) {
      if (g_str_equal(force, "on")) return true;
      if (g_str_equal(force, "off")) return false;
    }
    GDir* d = g_dir_open("/dev/dri", 0, nullptr);
    if (!d) return false;
    bool found = false;
    while (const char* n = g_dir_read_name(d)) found = found || g_str_has_prefix(n, "renderD");
    g_dir_close(d);
    return found;
  }();
  return present;
}

// GTK draws an element's title as a tooltip window of its own, and takes it away only on the
// pointer's next move, a key or a click. After the program's window moved, changed size or lost
// the focus, or the page switched what it shows, the tooltip would stay where it is, over
// whatever is there now: it is hidden, and the next move of the pointer shows the tooltip of
// what is under it then.
void hide_tooltips() {
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (gtk_window_get_type_hint(GTK_WINDOW(w)) == GDK_WINDOW_TYPE_HINT_TOOLTIP &&
        gtk_widget_get_visible(w))
      gtk_widget_hide(w);
  }
  g_list_free(all);
}

}  // namespace

Shell::Shell(ShellConfig cfg)
    : cfg_(std::move(cfg)),
      dialogs_(cfg_.automation),
      pool_(cfg_.scheme_threads, "kl-scheme", cfg_.scheme_queue),
      speech_([this](const std::string& label, double id, bool spoken) {
        emit_to(label, kSpeechEndEvent, json{{"id", id}, {"spoken", spoken}}.dump());
      }) {
  if (!cfg_.website_data_dir.empty()) {
    const std::string base = cfg_.website_data_dir;
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (base + "/data").c_str(), "base-cache-directory",
        (base + "/cache").c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
  } else {
    context_ = webkit_web_context_new();
  }
  // Each web process loads the extension beside the program (lib/webext) through which the page
  // hears the events of its frames that run no script. WebKit skips an extension it cannot
  // load without a word, so the file is checked here first and a failure named on standard
  // error (once); the page tells the user where a view loses input because of it.
  g_signal_connect(
      context_, "initialize-web-extensions", G_CALLBACK(+[](WebKitWebContext* c, gpointer) {
        static bool checked = false;
        auto exe = current_exe_path();
        const std::filesystem::path dir =
            exe ? exe->parent_path() / "lib" / "webext" : std::filesystem::path();
        if (!checked) {
          checked = true;
          const std::filesystem::path file = dir / std::string(kFrameEventsExtension);
          if (!exe)
            log_diag("web-process extension {} not loaded: the program's own path is unknown",
                     kFrameEventsExtension);
          else if (auto why = web_extension_problem(file))
            log_diag("web-process extension {} not loaded: {}", file.string(), *why);
        }
        if (exe) webkit_web_context_set_web_extensions_directory(c, dir.c_str());
      }),
      nullptr);
  // Text fields are checked for English spelling (enchant with the hunspell dictionary).
  static const gchar* const kSpellLanguages[] = {"en_US", nullptr};
  webkit_web_context_set_spell_checking_languages(context_, kSpellLanguages);
  webkit_web_context_set_spell_checking_enabled(context_, TRUE);
  webkit_web_context_set_automation_allowed(context_, cfg_.automation);
  if (cfg_.automation) {
    g_signal_connect(context_, "automation-started", G_CALLBACK(+[](WebKitWebContext* c, WebKitAutomationSession* s, gpointer self) {
                       on_automation_started(c, s, self);
                     }), this);
  }
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context_);
  for (const char* scheme : {"app", "tl", "smpreview", "asset"}) {
    webkit_web_context_register_uri_scheme(
        context_, scheme,
        +[](WebKitURISchemeRequest* req, gpointer self) { on_scheme_request(req, self); }, this,
        nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(sec, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme);
  }
}

Shell::~Shell() {
  for (auto& [label, w] : windows_) {
    g_signal_handlers_disconnect_matched(w->window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    gtk_widget_destroy(w->window);
    if (w->css) g_object_unref(w->css);
  }
  windows_.clear();
  g_clear_object(&context_);
}

void Shell::set_route(const std::string& scheme, SchemeRoute route) {
  routes_[scheme] = std::move(route);
}

void Shell::on_automation_started(void* /*ctx*/, void* session, void* self_) {
  auto* self = static_cast<Shell*>(self_);
  auto* s = static_cast<WebKitAutomationSession*>(session);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kProductName).c_str());
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(s, info);
  webkit_application_info_unref(info);
  // The driver's browsing context is the main window (created when it is gone).
  g_signal_connect(s, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer me) -> WebKitWebView* {
                     auto* sh = static_cast<Shell*>(me);
                     if (!sh->has_window("main")) {
                       (void)sh->create_window(main_window_options());
                       sh->show("main");
                     }
                     return sh->web_view("main");
                   }), self);
}

void Shell::on_scheme_request(void* request_, void* self_) {
  auto* self = static_cast<Shell*>(self_);
  auto* request = static_cast<WebKitURISchemeRequest*>(request_);
  SchemeRequest req;
  req.scheme = webkit_uri_scheme_request_get_scheme(request);
  req.uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  req.path = path && *path ? path : "/";
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  req.method = method ? method : "GET";
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) req.headers.emplace_back(name, value);
  }
  if (WebKitWebView* v = webkit_uri_scheme_request_get_web_view(request)) {
    req.window_label = label_of(G_OBJECT(v));
  }

  if (req.scheme == "app" && req.path == kBodyCallPath) {
    g_object_ref(request);
    self->answer_body_call(request, std::move(req));
    return;
  }

  SchemeRoute route;
  if (req.scheme == "app") {
    const AssetProvider* assets = self->cfg_.assets;
    std::string policy = self->cfg_.policy;
    route = [assets, policy](const SchemeRequest& r) -> SchemeResponse {
      if (!assets || !page_origin_uri(r.uri)) return not_found_response(r);
      return serve_page_origin(*assets, r.path, policy, system_nonce);
    };
  } else if (auto it = self->routes_.find(req.scheme); it != self->routes_.end()) {
    route = it->second;
  } else {
    route = not_found_response;
  }

  g_object_ref(request);
  bool queued = self->pool_.post([request, route = std::move(route), req = std::move(req)] {
    SchemeResponse resp;
    try {
      resp = route(req);
    } catch (const std::exception& e) {
      log_diag("scheme {} failed for {}: {}", req.scheme, req.path, e.what());
      resp = SchemeResponse{500, {{"Content-Type", "text/plain; charset=utf-8"}}, "internal error", nullptr};
    }
    shell::run_on_main([request, resp = std::move(resp)]() mutable {
      finish_scheme_request(request, std::move(resp));
      g_object_unref(request);
    });
  });
  if (!queued) {
    finish_scheme_request(request, SchemeResponse{503,
                                                  {{"Content-Type", "text/plain; charset=utf-8"},
                                                   {"Access-Control-Allow-Origin", "*"},
                                                   {"Retry-After", "1"}},
                                                  "busy", nullptr});
    g_object_unref(request);
  }
}

void Shell::answer_body_call(void* request_, SchemeRequest req) {
  auto* request = static_cast<WebKitURISchemeRequest*>(request_);
  // The call's answer as the request's JSON response; the request's reference goes with it.
  auto finish = [request](int status, bool ok, const std::string& value_json) {
    finish_scheme_request(request, SchemeResponse{status,
                                                  {{"Content-Type", "application/json; charset=utf-8"},
                                                   {"Cache-Control", "no-store"}},
                                                  envelope(ok, value_json), nullptr});
    g_object_unref(request);
  };
  const std::string cmd = header_of(req, "X-KL-Command");
  const auto body_key = body_argument_of(cmd);
  // Only the program's own pages may call, by a POST with their own headers: a frame of another
  // origin names itself as the referrer (or nothing), and its custom headers would need a
  // preflight first, which this path never grants.
  // The window's bridge key, which only the bridge script of its top page holds, must come with
  // it too: the same proof the script messages give, so no frame's document reaches this path.
  const char* key = nullptr;
  if (WebKitWebView* v = webkit_uri_scheme_request_get_web_view(request))
    if (WebKitUserContentManager* m = webkit_web_view_get_user_content_manager(v))
      key = static_cast<const char*>(g_object_get_data(G_OBJECT(m), kBridgeKey));
  if (req.method != "POST" || !page_origin_uri(req.uri) || !page_origin_uri(header_of(req, "Referer")) ||
      !key || header_of(req, "X-KL-Key") != key)
    return finish(403, false, json_string("not a call of the program's page"));
  if (!body_key) return finish(400, false, json_string("command " + cmd + " takes no request body"));
  if (!command_allowed(cmd, req.window_label) || !cfg_.commands)
    return finish(403, false, json_string(cmd + " not allowed on window \"" + req.window_label +
                                          "\" by the permission tables"));
  GInputStream* body = nullptr;
#if WEBKIT_CHECK_VERSION(2, 40, 0)
  body = webkit_uri_scheme_request_get_http_body(request);
#endif
  if (!body) return finish(501, false, json_string("no request body"));
  std::string args = percent_decoded(header_of(req, "X-KL-Args"));
  if (args.empty()) args = "{}";
  CommandHandler* commands = cfg_.commands;
  Reply answer([finish](bool ok, std::string json_text) {
    shell::run_on_main([finish, ok, text = std::move(json_text)] { finish(200, ok, text); });
  });
  bool queued = pool_.post([commands, body, cmd, key = std::string(*body_key), args = std::move(args),
                            label = req.window_label, answer]() mutable {
    std::optional<std::string> text = read_whole(body, kMaxBodyBytes);
    shell::run_on_main([body] { g_object_unref(body); });
    if (!text) {
      answer.reject(json_string("the text did not arrive whole (unreadable, or over 1 GiB)"));
      return;
    }
    commands->invoke_with_body(cmd, std::move(args), std::move(key), std::move(*text), label, answer);
  });
  if (!queued) {
    g_object_unref(body);
    answer.reject(json_string("busy"));
  }
}

WindowResult Shell::create_window(const WindowOptions& o) {
  if (windows_.contains(o.label)) return std::unexpected("a window labelled \"" + o.label + "\" exists");
  auto w = std::make_unique<Window>();
  w->label = o.label;
  w->ucm = webkit_user_content_manager_new();
  // The window's bridge key: random for each window, known to the shell and to the bridge
  // script of its top page only.
  gchar* key = g_uuid_string_random();
  g_object_set_data_full(G_OBJECT(w->ucm), kBridgeKey, key, g_free);
  // Under WebDriver only, the harness's run token lets its scripts call commands as the page does.
  const char* harness = cfg_.automation ? g_getenv("KL_TEST_BRIDGE_TOKEN") : nullptr;
  WebKitUserScript* script =
      webkit_user_script_new(page_bridge_script(o.label, key, harness ? harness : "").c_str(),
                             WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->ucm, script);
  webkit_user_script_unref(script);
  g_object_set_data_full(G_OBJECT(w->ucm), kShellLabelKey, g_strdup(o.label.c_str()), g_free);
  g_signal_connect(w->ucm, "script-message-with-reply-received::ipc",
                   G_CALLBACK(+[](WebKitUserContentManager* m, JSCValue* v, WebKitScriptMessageReply* r, gpointer self) -> gboolean {
                     return on_ipc_message(m, v, r, self);
                   }), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, "ipc", nullptr);

  // A media file the user opens plays at once, sound included (WebKit's default lets only
  // silent media start without a click).
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                         "user-content-manager", w->ucm,
                                         "is-controlled-by-automation", cfg_.automation ? TRUE : FALSE,
                                         "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_unref(w->ucm);  // the view holds it
  g_object_set_data_full(G_OBJECT(w->view), kShellLabelKey, g_strdup(o.label.c_str()), g_free);
  WebKitSettings* st = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_developer_extras(st, g_getenv("KL_DEVTOOLS") != nullptr);
  webkit_settings_set_enable_back_forward_navigation_gestures(st, FALSE);
  // Copy and paste from the pages' own buttons.
  webkit_settings_set_javascript_can_access_clipboard(st, TRUE);
  if (!gpu_render_node_present()) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    webkit_settings_set_hardware_acceleration_policy(st, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  // The window's top page is the one the shell loads, once; frames inside it show only text the
  // page made itself (about:srcdoc, about:blank). Any other navigation, a frame's link to the
  // page origin included, is not followed.
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(+[](WebKitWebView* v, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer) -> gboolean {
                     if (t != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
                     std::string u = uri ? uri : "";
                     if (u == "about:blank" || u == "about:srcdoc") return FALSE;
                     const auto* page = static_cast<const char*>(g_object_get_data(G_OBJECT(v), kPageLoadKey));
                     if (page && u == page) return FALSE;
                     log_diag("navigation refused: {}", u);
                     webkit_policy_decision_ignore(d);
                     return TRUE;
                   }), nullptr);
  // window.close() from a page, or a driver closing its browsing context.
  g_signal_connect(w->view, "close", G_CALLBACK(+[](WebKitWebView* v, gpointer self) {
                     static_cast<Shell*>(self)->destroy(label_of(G_OBJECT(v)));
                   }), this);

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* win = GTK_WINDOW(w->window);
  g_object_set_data_full(G_OBJECT(w->window), kShellLabelKey, g_strdup(o.label.c_str()), g_free);
  gtk_window_set_title(win, o.title.c_str());
  gtk_window_set_default_size(win, o.width, o.height);
  GdkGeometry hints{};
  hints.min_width = o.min_width;
  hints.min_height = o.min_height;
  if (o.resizable) {
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  } else {
    // A window GTK makes non-resizable takes its web view's natural size (200 x 200) whatever
    // it is asked: a fixed size is held by equal minimum and maximum hints instead.
    w->fixed_size = true;
    hints.min_width = hints.max_width = o.width;
    hints.min_height = hints.max_height = o.height;
    gtk_window_set_geometry_hints(win, nullptr, &hints,
                                  GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  if (o.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(win, o.decorated);
  if (o.always_on_top) gtk_window_set_keep_above(win, TRUE);
  if (!o.takes_focus) {
    gtk_window_set_accept_focus(win, FALSE);
    gtk_window_set_focus_on_map(win, FALSE);
  }
  if (!o.taskbar) {
    gtk_window_set_skip_taskbar_hint(win, TRUE);
    gtk_window_set_skip_pager_hint(win, TRUE);
  }
  if (o.transparent) {
    // See-through where the page draws nothing. Without a compositor there is no alpha to
    // draw with: the window is cut to its visible region instead (set_visible_region).
    w->transparent = true;
    GdkScreen* screen = gtk_widget_get_screen(w->window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen); rgba && gdk_screen_is_composited(screen))
      gtk_widget_set_visual(w->window, rgba);
    gtk_widget_set_app_paintable(w->window, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  g_signal_connect(w->window, "delete-event", G_CALLBACK(+[](GtkWidget* wd, GdkEvent* e, gpointer self) -> gboolean {
                     return on_delete_event(wd, e, self);
                   }), this);
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(+[](GtkWidget* wd, GdkEventWindowState* e, gpointer self) -> gboolean {
                     if (auto* win = static_cast<Shell*>(self)->find(label_of(G_OBJECT(wd)))) {
                       win->minimized = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
                       win->maximized = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
                     }
                     return FALSE;
                   }), this);
  g_signal_connect(w->window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEventFocus*, gpointer) -> gboolean {
                     hide_tooltips();
                     return FALSE;
                   }), nullptr);
  g_signal_connect(w->window, "configure-event", G_CALLBACK(+[](GtkWidget* wd, GdkEventConfigure* e, gpointer self) -> gboolean {
                     auto* win = static_cast<Shell*>(self)->find(label_of(G_OBJECT(wd)));
                     GdkWindow* gw = gtk_widget_get_window(wd);
                     // Moved or resized: a tooltip no longer stands by what it belongs to.
                     GdkPoint now{};
                     gtk_window_get_position(GTK_WINDOW(wd), &now.x, &now.y);
                     if (e->width != gtk_widget_get_allocated_width(wd) || e->height != gtk_widget_get_allocated_height(wd) ||
                         (win && win->last_position && (win->last_position->x != now.x || win->last_position->y != now.y)))
                       hide_tooltips();
                     if (win) {
                       win->pending_move.reset();
                       win->pending_size.reset();
                     }
                     if (!win || !gw) return FALSE;
                     // A changed position reaches the window's page as its move event.
                     GdkPoint at{};
                     gtk_window_get_position(GTK_WINDOW(wd), &at.x, &at.y);
                     if (!win->last_position || win->last_position->x != at.x || win->last_position->y != at.y) {
                       const bool first = !win->last_position;
                       win->last_position = at;
                       if (!first && win->view) {
                         const int scale = gtk_widget_get_scale_factor(wd);
                         static_cast<Shell*>(self)->deliver(
                             win->view, kMovedEvent,
                             json{{"x", at.x * scale}, {"y", at.y * scale}}.dump());
                       }
                     }
                     const auto state = gdk_window_get_state(gw);
                     if (state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED |
                                  GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_WITHDRAWN))
                       return FALSE;
                     GdkRectangle r{};
                     gtk_window_get_position(GTK_WINDOW(wd), &r.x, &r.y);
                     gtk_window_get_size(GTK_WINDOW(wd), &r.width, &r.height);
                     win->normal = r;
                     return FALSE;
                   }), this);
  g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget* wd, gpointer self) {
                     static_cast<Shell*>(self)->on_destroyed(label_of(G_OBJECT(wd)));
                   }), this);
  gtk_widget_show(GTK_WIDGET(w->view));
  g_signal_connect(w->view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer self) {
                     // A new document has none of the old one's listeners.
                     if (e == WEBKIT_LOAD_STARTED) {
                       if (auto* win = static_cast<Shell*>(self)->find(label_of(G_OBJECT(v)))) win->listeners.clear();
                     }
                     if (e == WEBKIT_LOAD_COMMITTED) {
                       // The page is in: from now on no navigation leads to the page origin.
                       g_object_set_data(G_OBJECT(v), kPageLoadKey, nullptr);
                       trace_startup("page committed: " + label_of(G_OBJECT(v)));
                     }
                     if (e == WEBKIT_LOAD_FINISHED) trace_startup("page loaded: " + label_of(G_OBJECT(v)));
                   }), this);
  // A page whose web process died can no longer finish a close: its window closes again.
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer self) {
                     if (auto* win = static_cast<Shell*>(self)->find(label_of(G_OBJECT(v)))) win->listeners.clear();
                   }), this);

  // Files dragged onto any window reach its page as the shell's drag events.
  connect_drop_target(*w);

  std::string uri = std::string(kPageOrigin) + "/" + o.page;
  g_object_set_data_full(G_OBJECT(w->view), kPageLoadKey, g_strdup(uri.c_str()), g_free);
  webkit_web_view_load_uri(w->view, uri.c_str());
  if (o.visible) gtk_widget_show(w->window);
  windows_.emplace(o.label, std::move(w));
  {
    std::lock_guard lock(registry_mu_);
    registry_[o.label] = o.title;
  }
  return {};
}

Shell::Window* Shell::find(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

bool Shell::has_window(const std::string& label) const {
  std::lock_guard lock(registry_mu_);
  return registry_.contains(label);
}

std::vector<WindowSummary> Shell::windows() const {
  std::lock_guard lock(registry_mu_);
  std::vector<WindowSummary> out;
  for (const auto& [l, t] : registry_) out.push_back({l, t});
  return out;
}

std::optional<std::string> Shell::title(const std::string& label) const {
  std::lock_guard lock(registry_mu_);
  auto it = registry_.find(label);
  if (it == registry_.end()) return std::nullopt;
  return it->second;
}

bool Shell::holds_close_requests(const std::string& label) const {
  const Window* w = find(label);
  if (!w) return false;
  for (const auto& [id, event] : w->listeners)
    if (event == kCloseRequestedEvent) return true;
  return false;
}

int Shell::on_delete_event(void* widget, void* /*event*/, void* self_) {
  auto* self = static_cast<Shell*>(self_);
  const std::string label = label_of(G_OBJECT(widget));
  if (self->window_events_) self->window_events_(label, WindowEvent::CloseRequested);
  if (!self->holds_close_requests(label)) return FALSE;  // nobody to save: the window closes
  if (auto* v = self->web_view(label))
    self->deliver(v, kCloseRequestedEvent, json{{"label", label}}.dump());
  return TRUE;
}

GtkWindow* Shell::gtk_window(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : GTK_WINDOW(it->second->window);
}

WebKitWebView* Shell::web_view(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second->view;
}


void Shell::set_title(const std::string& label, const std::string& title) {
  auto* w = gtk_window(label);
  if (!w) return;
  gtk_window_set_title(w, title.c_str());
  std::lock_guard lock(registry_mu_);
  registry_[label] = title;
}

void Shell::set_theme(const std::string& label, bool dark) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  Window& w = *it->second;
  GdkRGBA c = dark ? GdkRGBA{28 / 255.0, 31 / 255.0, 36 / 255.0, 1.0} : GdkRGBA{1.0, 1.0, 1.0, 1.0};
  if (!w.css) {
    w.css = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(w.window), GTK_STYLE_PROVIDER(w.css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  gtk_css_provider_load_from_data(w.css,
                                  dark ? "window { background-color: rgb(28,31,36); }"
                                       : "window { background-color: rgb(255,255,255); }",
                                  -1, nullptr);
  webkit_web_view_set_background_color(w.view, &c);
}

void Shell::set_visible_region(const std::string& label, std::optional<ScreenRect> region) {
  Window* w = find(label);
  if (!w || !w->transparent) return;
  GdkScreen* screen = gtk_widget_get_screen(w->window);
  if (gdk_screen_is_composited(screen) || !region) {
    gtk_widget_shape_combine_region(w->window, nullptr);
    return;
  }
  const int scale = scale_of(label);
  const cairo_rectangle_int_t r{region->x / scale, region->y / scale,
                                static_cast<int>(region->width) / scale,
                                static_cast<int>(region->height) / scale};
  cairo_region_t* shape = cairo_region_create_rectangle(&r);
  gtk_widget_shape_combine_region(w->window, shape);
  cairo_region_destroy(shape);
}

namespace {

std::uint32_t non_negative(int v) { return static_cast<std::uint32_t>(std::max(0, v)); }

// GTK 3 gives monitors and windows in application pixels (device pixels / scale).
MonitorInfo monitor_info(GdkDisplay* d, GdkMonitor* m) {
  const int scale = std::max(1, gdk_monitor_get_scale_factor(m));
  GdkRectangle g, w;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &w);
  auto physical = [scale](const GdkRectangle& r) {
    return ScreenRect{r.x * scale, r.y * scale, non_negative(r.width * scale), non_negative(r.height * scale)};
  };
  return MonitorInfo{physical(g), physical(w), double(scale), gdk_display_get_primary_monitor(d) == m};
}

}  // namespace

int Shell::scale_of(const std::string& label) const {
  auto* w = gtk_window(label);
  return w ? std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w))) : 1;
}

void Shell::show(const std::string& label) {
  if (auto* w = gtk_window(label)) gtk_widget_show(GTK_WIDGET(w));
}

void Shell::destroy(const std::string& label) {
  if (auto* w = gtk_window(label)) gtk_widget_destroy(GTK_WIDGET(w));
}

void Shell::unminimize(const std::string& label) {
  if (auto* w = gtk_window(label)) gtk_window_deiconify(w);
}

void Shell::minimize(const std::string& label) {
  if (auto* w = gtk_window(label)) gtk_window_iconify(w);
}

void Shell::maximize(const std::string& label) {
  GtkWindow* w = gtk_window(label);
  if (!w) return;
  // A move or resize asked for just before waits for the window's next layout, and would reach
  // the window manager after the maximise: made first, it is the place and size the window
  // returns to when it is no longer maximised.
  if (const Window* win = find(label); win && (win->pending_size || win->pending_move))
    gtk_container_check_resize(GTK_CONTAINER(w));
  gtk_window_maximize(w);
}
void Shell::focus(const std::string& label) {
  if (auto* v = web_view(label)) gtk_widget_grab_focus(GTK_WIDGET(v));
}

void Shell::raise(const std::string& label) {
  GtkWindow* w = gtk_window(label);
  if (!w) return;
  // The window manager gives the focus to a request stamped with the current server time, as
  // it does for the user's own click.
  guint32 ts = GDK_CURRENT_TIME;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
  if (gw && GDK_IS_X11_WINDOW(gw)) ts = gdk_x11_get_server_time(gw);
  gtk_window_present_with_time(w, ts);
}

WindowResult Shell::set_always_on_top(const std::string& label, bool on) {
  GtkWindow* w = gtk_window(label);
  if (!w) return std::unexpected("no window labelled \"" + label + "\"");
  gtk_window_set_keep_above(w, on);
  return {};
}

std::optional<double> Shell::scale_factor(const std::string& label) const {
  if (!gtk_window(label)) return std::nullopt;
  return double(scale_of(label));
}

std::optional<bool> Shell::is_minimized(const std::string& label) const {
  const Window* w = find(label);
  return w ? std::optional(w->minimized) : std::nullopt;
}

std::optional<bool> Shell::is_maximized(const std::string& label) const {
  const Window* w = find(label);
  if (!w) return std::nullopt;
  return w->maximized || gtk_window_is_maximized(GTK_WINDOW(w->window));
}

std::optional<WindowPoint> Shell::outer_position(const std::string& label) const {
  GtkWindow* w = gtk_window(label);
  if (!w) return std::nullopt;
  const int scale = scale_of(label);
  int x = 0, y = 0;
  if (const Window* win = find(label); win && win->pending_move) {
    x = win->pending_move->x;
    y = win->pending_move->y;
  } else {
    gtk_window_get_position(w, &x, &y);
  }
  return WindowPoint{x * scale, y * scale};
}

std::optional<WindowSize> Shell::outer_size(const std::string& label) const {
  GtkWindow* w = gtk_window(label);
  if (!w) return std::nullopt;
  const int scale = scale_of(label);
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  int frame_w = 0, frame_h = 0;  // what the frame adds to the inner size
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
  if (gw && gtk_widget_get_mapped(GTK_WIDGET(w))) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gw, &frame);
    frame_w = std::max(0, frame.width - width);
    frame_h = std::max(0, frame.height - height);
  }
  if (const Window* win = find(label); win && win->pending_size) {
    width = win->pending_size->x;
    height = win->pending_size->y;
  }
  return WindowSize{non_negative((width + frame_w) * scale), non_negative((height + frame_h) * scale)};
}

std::optional<WindowSize> Shell::inner_size(const std::string& label) const {
  GtkWindow* w = gtk_window(label);
  if (!w) return std::nullopt;
  const int scale = scale_of(label);
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  if (const Window* win = find(label); win && win->pending_size) {
    width = win->pending_size->x;
    height = win->pending_size->y;
  }
  return WindowSize{non_negative(width * scale), non_negative(height * scale)};
}

std::optional<ScreenRect> Shell::normal_rect(const std::string& label) const {
  const Window* w = find(label);
  if (!w || !w->normal) return std::nullopt;
  const int scale = scale_of(label);
  const GdkRectangle& r = *w->normal;
  return ScreenRect{r.x * scale, r.y * scale, non_negative(r.width * scale), non_negative(r.height * scale)};
}

WindowResult Shell::set_position(const std::string& label, std::int32_t x, std::int32_t y) {
  GtkWindow* w = gtk_window(label);
  if (!w) return std::unexpected("no window labelled \"" + label + "\"");
  const int scale = scale_of(label);
  gtk_window_move(w, x / scale, y / scale);
  if (Window* win = find(label)) win->pending_move = GdkPoint{x / scale, y / scale};
  return {};
}

WindowResult Shell::set_inner_size(const std::string& label, double width, double height,
                                   bool logical) {
  GtkWindow* w = gtk_window(label);
  if (!w) return std::unexpected("no window labelled \"" + label + "\"");
  const double k = logical ? 1.0 : 1.0 / scale_of(label);
  const long lw = std::lround(width * k), lh = std::lround(height * k);
  if (lw < 1 || lh < 1 || lw > INT32_MAX || lh > INT32_MAX)
    return std::unexpected("invalid window size " + std::to_string(lw) + "x" + std::to_string(lh));
  if (Window* win = find(label); win && win->fixed_size) {
    GdkGeometry hints{};
    hints.min_width = hints.max_width = static_cast<int>(lw);
    hints.min_height = hints.max_height = static_cast<int>(lh);
    gtk_window_set_geometry_hints(w, nullptr, &hints,
                                  GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  gtk_window_resize(w, static_cast<int>(lw), static_cast<int>(lh));
  if (Window* win = find(label)) win->pending_size = GdkPoint{static_cast<int>(lw), static_cast<int>(lh)};
  return {};
}

std::vector<MonitorInfo> Shell::monitors() const {
  std::vector<MonitorInfo> out;
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return out;
  for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i)
    if (GdkMonitor* m = gdk_display_get_monitor(d, i)) out.push_back(monitor_info(d, m));
  return out;
}

std::optional<MonitorInfo> Shell::primary_monitor() const {
  GdkDisplay* d = gdk_display_get_default();
  GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
  if (!m) return std::nullopt;
  return monitor_info(d, m);
}

std::optional<MonitorInfo> Shell::current_monitor(const std::string& label) const {
  GtkWindow* w = gtk_window(label);
  if (!w) return std::nullopt;
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w));
  GdkMonitor* m = nullptr;
  if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w))) {
    m = gdk_display_get_monitor_at_window(d, gw);
  } else {
    int x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    m = gdk_display_get_monitor_at_point(d, x, y);
  }
  if (!m) return std::nullopt;
  return monitor_info(d, m);
}

bool Shell::system_prefers_dark() const { return shell::system_prefers_dark(); }

void Shell::deliver(WebKitWebView* view, std::string_view event, const std::string& payload) {
  std::string script = "window.__KL_IPC__&&window.__KL_IPC__.dispatch(" + json_string(event) + "," +
                       payload + ")";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Shell::emit(std::string_view event, std::string payload_json) {
  // The payload becomes script text: only a well-formed JSON value may pass.
  if (!json::accept(payload_json)) {
    log_diag("event {} dropped: payload is not JSON", event);
    return;
  }
  shell::run_on_main([this, event = std::string(event), payload = std::move(payload_json)] {
    for (auto& [label, w] : windows_) deliver(w->view, event, payload);
  });
}

void Shell::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  if (!json::accept(payload_json)) {
    log_diag("event {} dropped: payload is not JSON", event);
    return;
  }
  shell::run_on_main([this, label = std::string(label), event = std::string(event),
               payload = std::move(payload_json)] {
    if (auto* v = web_view(label)) deliver(v, event, payload);
  });
}

int Shell::on_ipc_message(void* ucm, void* value_, void* reply_, void* self_) {
  auto* self = static_cast<Shell*>(self_);
  auto* value = static_cast<JSCValue*>(value_);
  auto* reply = static_cast<WebKitScriptMessageReply*>(reply_);
  std::string label = label_of(G_OBJECT(ucm));
  JSCContext* ctx = jsc_value_get_context(value);
  webkit_script_message_reply_ref(reply);
  g_object_ref(ctx);
  std::string cmd, payload = "{}";
  bool well_formed = jsc_value_is_object(value);
  // Only the window's own top page holds its key; frames inside it (book chapters, previews)
  // reach the same handler and are refused, the window's first refusal logged.
  bool from_page = false;
  if (well_formed) {
    JSCValue* k = jsc_value_object_get_property(value, "key");
    const auto* key = static_cast<const char*>(g_object_get_data(G_OBJECT(ucm), kBridgeKey));
    if (key && jsc_value_is_string(k)) {
      gchar* s = jsc_value_to_string(k);
      from_page = g_strcmp0(s, key) == 0;
      g_free(s);
    }
    g_object_unref(k);
  }
  if (!from_page) {
    if (!g_object_get_data(G_OBJECT(ucm), kBridgeRefusedKey)) {
      g_object_set_data(G_OBJECT(ucm), kBridgeRefusedKey, GINT_TO_POINTER(1));
      log_diag("command bridge: a message that did not come from the page of window \"{}\" refused", label);
    }
    webkit_script_message_reply_return_error_message(reply, "not a call of the program's page");
    webkit_script_message_reply_unref(reply);
    g_object_unref(ctx);
    return TRUE;
  }
  if (well_formed) {
    JSCValue* c = jsc_value_object_get_property(value, "cmd");
    JSCValue* p = jsc_value_object_get_property(value, "payload");
    well_formed = jsc_value_is_string(c);
    if (well_formed) {
      gchar* s = jsc_value_to_string(c);
      cmd = s;
      g_free(s);
    }
    if (jsc_value_is_string(p)) {
      gchar* s = jsc_value_to_string(p);
      // Copied once, with room for the JSON parser's padding: the dispatcher takes this string
      // over, and parses a long text where it lies.
      assign_large_text(payload, s, kJsonParsePadding);
      g_free(s);
    }
    g_object_unref(c);
    g_object_unref(p);
  }
  // A whole text is answered as a string of its own, not inside the JSON envelope.
  if (well_formed && cmd == kSchemeTextCommand) {
    self->answer_text(label, payload, reply, ctx);
    return TRUE;
  }
  Reply answer([reply, ctx](bool ok, std::string json_text) {
    shell::run_on_main([reply, ctx, text = envelope(ok, json_text)] {
      JSCValue* v = jsc_value_new_string(ctx, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    });
  });
  if (!well_formed) {
    answer.reject(json_string("malformed ipc message"));
    return TRUE;
  }
  self->handle_ipc(label, cmd, std::move(payload), std::move(answer));
  return TRUE;
}

void Shell::handle_ipc(const std::string& label, const std::string& cmd, std::string payload,
                       Reply reply) {
  if (!command_allowed(cmd, label)) {
    reply.reject(json_string(cmd + " not allowed on window \"" + label +
                             "\" by the permission tables"));
    return;
  }
  if (cmd.starts_with(kPluginPrefix)) {
    handle_plugin(label, cmd, payload, std::move(reply));
    return;
  }
  if (!cfg_.commands) {
    reply.reject(json_string("Command " + cmd + " not found"));
    return;
  }
  try {
    cfg_.commands->invoke(cmd, std::move(payload), label, reply);
  } catch (const std::exception& e) {
    log_diag("command {} threw: {}", cmd, e.what());
    reply.reject(R"({"kind":"internal","message":)" + json_string(e.what()) + R"(,"detail":null})");
  }
}

namespace {
FileDialogOptions dialog_options(const json& args) {
  FileDialogOptions o;
  const json& opt = args.contains("options") && args["options"].is_object() ? args["options"] : args;
  if (opt.contains("title") && opt["title"].is_string()) o.title = opt["title"];
  if (opt.contains("multiple") && opt["multiple"].is_boolean()) o.multiple = opt["multiple"];
  if (opt.contains("directory") && opt["directory"].is_boolean()) o.directory = opt["directory"];
  // A suggested path whose name is not UTF-8 comes escaped: the dialog takes its bytes.
  if (opt.contains("defaultPath") && opt["defaultPath"].is_string())
    o.default_path = path_from_text(opt["defaultPath"].get<std::string>());
  if (opt.contains("filters") && opt["filters"].is_array()) {
    for (const auto& f : opt["filters"]) {
      if (!f.is_object()) continue;
      FileFilter ff;
      if (f.contains("name") && f["name"].is_string()) ff.name = f["name"];
      if (f.contains("extensions") && f["extensions"].is_array())
        for (const auto& e : f["extensions"])
          if (e.is_string()) ff.extensions.push_back(e);
      o.filters.push_back(std::move(ff));
    }
  }
  return o;
}
std::string str_arg(const json& a, const char* key) {
  return a.contains(key) && a[key].is_string() ? a[key].get<std::string>() : std::string();
}

// The web view looks at the element under the pointer (its hover state and the tooltip it
// shows) only when the pointer moves. A move to where the pointer already rests makes it look
// again, after the element there went away or changed. `seen`: where the page last saw the
// pointer (page pixels are the view's logical pixels); nothing is sent when the pointer is
// elsewhere now, as the page's next move event will tell it.
void recheck_pointer(WebKitWebView* view, std::optional<GdkPoint> seen) {
  GtkWidget* widget = GTK_WIDGET(view);
  GdkWindow* gw = gtk_widget_get_window(widget);
  if (!gw || !gtk_widget_get_mapped(widget)) return;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  double x = 0, y = 0;
  GdkModifierType mask{};
  // Only where the pointer is over this view, not over a window in front of it.
  GdkWindow* under = gdk_device_get_window_at_position_double(pointer, nullptr, nullptr);
  while (under && under != gw) under = gdk_window_get_parent(under);
  if (!under) return;
  gdk_window_get_device_position_double(gw, pointer, &x, &y, &mask);
  if (seen && (std::abs(x - seen->x) > 2 || std::abs(y - seen->y) > 2)) return;
  int root_x = 0, root_y = 0;
  gdk_window_get_root_coords(gw, static_cast<int>(x), static_cast<int>(y), &root_x, &root_y);
  GdkEvent* ev = gdk_event_new(GDK_MOTION_NOTIFY);
  ev->motion.window = GDK_WINDOW(g_object_ref(gw));
  ev->motion.send_event = TRUE;
  ev->motion.time = GDK_CURRENT_TIME;
  ev->motion.x = x;
  ev->motion.y = y;
  ev->motion.x_root = root_x + (x - static_cast<int>(x));
  ev->motion.y_root = root_y + (y - static_cast<int>(y));
  ev->motion.state = mask;
  gdk_event_set_device(ev, pointer);
  gdk_event_set_source_device(ev, pointer);
  gtk_widget_event(widget, ev);
  gdk_event_free(ev);
}
}  // namespace

void Shell::answer_text(const std::string& label, const std::string& payload, void* reply_,
                         void* ctx_) {
  auto* reply = static_cast<WebKitScriptMessageReply*>(reply_);
  auto* ctx = static_cast<JSCContext*>(ctx_);
  auto fail = [reply, ctx](const std::string& message) {
    webkit_script_message_reply_return_error_message(reply, message.c_str());
    webkit_script_message_reply_unref(reply);
    g_object_unref(ctx);
  };
  if (!command_allowed(kSchemeTextCommand, label)) {
    return fail(std::string(kSchemeTextCommand) + " not allowed on window \"" + label + "\"");
  }
  json args = json_nesting_over(payload) ? json() : json::parse(payload, nullptr, false);
  std::string url = args.is_object() ? str_arg(args, "url") : std::string();
  // The same request, route and checks as the view's own fetch of the URL, its window included.
  std::optional<SchemeRequest> req = scheme_request_of_url(url, label);
  auto it = req ? routes_.find(req->scheme) : routes_.end();
  if (it == routes_.end()) return fail("not a scheme URL the program answers: " + url);
  bool queued = pool_.post([reply, ctx, route = it->second, req = std::move(*req)] {
    SchemeResponse resp;
    try {
      resp = route(req);
    } catch (const std::exception& e) {
      log_diag("scheme {} failed for {}: {}", req.scheme, req.path, e.what());
      resp = SchemeResponse{500, {}, "internal error", nullptr};
    }
    shell::run_on_main([reply, ctx, resp = std::move(resp)]() mutable {
      // Only a whole UTF-8 text becomes a string; the page checks its length against the
      // handle's, since a conversion that fails gives an empty string.
      const std::string ctype = resp.header("Content-Type");
      if (resp.status != 200) {
        // A refusal that says why in UTF-8 text (the reader's 404 answers) gives the page its
        // reason; a cross-origin fetch of the same answer cannot read it.
        const bool told =
            !resp.pull && !resp.body.empty() && resp.body.size() <= kMaxRefusalBytes &&
            ctype.starts_with("text/plain") && ctype.find("charset=utf-8") != std::string::npos &&
            g_utf8_validate(resp.body.data(), static_cast<gssize>(resp.body.size()), nullptr);
        webkit_script_message_reply_return_error_message(
            reply, (told ? resp.body : "HTTP " + std::to_string(resp.status)).c_str());
      } else if (resp.pull || !ctype.starts_with("text/") || ctype.find("charset=utf-8") == std::string::npos) {
        webkit_script_message_reply_return_error_message(reply, "not an answer handed over whole as text");
      } else {
        auto* body = new std::string(std::move(resp.body));
        GBytes* bytes = g_bytes_new_with_free_func(
            body->data(), body->size(), +[](gpointer p) { delete static_cast<std::string*>(p); }, body);
        JSCValue* v = jsc_value_new_string_from_bytes(ctx, bytes);
        g_bytes_unref(bytes);
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    });
  });
  if (!queued) fail("busy");
}

void Shell::handle_plugin(const std::string& label, const std::string& cmd,
                          const std::string& payload, Reply reply) {
  // Writing or copying a parsed value recurses once per level: a deeper payload would end the
  // program on a stack overflow, so it is refused before it is parsed.
  if (auto over = json_nesting_over(payload)) {
    reply.reject(json_string(json_nesting_error(*over)));
    return;
  }
  json args = json::parse(payload, nullptr, false);
  if (!args.is_object()) args = json::object();
  const std::string name = cmd.substr(kPluginPrefix.size());
  GtkWindow* win = gtk_window(label);
  auto ok_null = [&] { reply.resolve("null"); };
  auto payload_text = [&] {
    return args.contains("payload") ? args["payload"].dump(-1, ' ', false, json::error_handler_t::replace)
                                    : std::string("null");
  };

  if (name == "event|emit") {
    emit(str_arg(args, "event"), payload_text());
    return ok_null();
  }
  if (name == "event|emit_to") {
    emit_to(str_arg(args, "target"), str_arg(args, "event"), payload_text());
    return ok_null();
  }
  if (name == "event|listen") {
    if (Window* w = find(label); w && args.contains("handler") && args["handler"].is_number())
      w->listeners[args["handler"].get<double>()] = str_arg(args, "event");
    return ok_null();
  }
  if (name == "event|unlisten") {
    if (Window* w = find(label); w && args.contains("eventId") && args["eventId"].is_number())
      w->listeners.erase(args["eventId"].get<double>());
    return ok_null();
  }
  if (name == "speech|speak") {
    const double id = args.contains("id") && args["id"].is_number() ? args["id"].get<double>() : 0;
    const double rate = args.contains("rate") && args["rate"].is_number() ? args["rate"].get<double>() : 1;
    if (auto err = speech_.speak(label, id, str_arg(args, "text"), rate)) return reply.reject(json_string(*err));
    return ok_null();
  }
  if (name == "speech|control") {
    const std::string action = str_arg(args, "action");
    if (action == "check") return reply.resolve(speech_.available() ? R"({"available":true})" : R"({"available":false})");
    if (action == "pause") speech_.pause();
    else if (action == "resume") speech_.resume();
    else if (action == "cancel") speech_.cancel();
    else return reply.reject(json_string("unknown speech action: " + action));
    return ok_null();
  }
  if (name == "webview|recheck_pointer") {
    // "hide": the page shows something else now (another tab): the tooltip shown goes first.
    if (args.contains("hide") && args["hide"].is_boolean() && args["hide"].get<bool>()) hide_tooltips();
    std::optional<GdkPoint> seen;
    if (args.contains("x") && args["x"].is_number() && args.contains("y") && args["y"].is_number())
      seen = GdkPoint{static_cast<int>(std::lround(args["x"].get<double>())),
                      static_cast<int>(std::lround(args["y"].get<double>()))};
    if (Window* w = find(label); w && w->view) recheck_pointer(w->view, seen);
    return ok_null();
  }
  if (name == "window|get_all_windows") {
    json all = json::array();
    for (const auto& w : windows()) all.push_back(w.label);
    return reply.resolve(all.dump());
  }
  // The window operations act on the window named by "label", the caller's own without it.
  const std::string target = str_arg(args, "label").empty() ? label : str_arg(args, "label");
  win = gtk_window(target);
  if (name == "window|title") return reply.resolve(json_string(title(target).value_or("")));
  if (name == "window|set_title") {
    set_title(target, str_arg(args, "value").empty() ? str_arg(args, "title") : str_arg(args, "value"));
    return ok_null();
  }
  if (name == "window|minimize") {
    minimize(target);
    return ok_null();
  }
  if (name == "window|unminimize") {
    unminimize(target);
    return ok_null();
  }
  if (name == "window|maximize") {
    maximize(target);
    return ok_null();
  }
  if (name == "window|unmaximize") {
    if (win) gtk_window_unmaximize(win);
    return ok_null();
  }
  if (name == "window|show") {
    show(target);
    return ok_null();
  }
  if (name == "window|hide") {
    if (win) gtk_widget_hide(GTK_WIDGET(win));
    return ok_null();
  }
  if (name == "window|set_focus") {
    raise(target);
    focus(target);
    return ok_null();
  }
  if (name == "window|close") {
    // As the user's close: the window's page gets its close request when it listens.
    if (win) gtk_window_close(win);
    return ok_null();
  }
  if (name == "window|is_minimized") return reply.resolve(is_minimized(target).value_or(false) ? "true" : "false");
  if (name == "window|set_always_on_top") {
    bool on = args.value("value", args.value("on", false));
    (void)set_always_on_top(target, on);
    return ok_null();
  }
  if (name == "window|set_theme") {
    set_theme(target, str_arg(args, "theme") == "dark" || str_arg(args, "value") == "dark");
    return ok_null();
  }
  if (name == "window|destroy") {
    // After the answer, so the page's promise settles before its view goes away.
    ok_null();
    shell::run_on_main([this, target] { destroy(target); });
    return;
  }
  if (name == "window|is_visible") return reply.resolve(win && gtk_widget_get_visible(GTK_WIDGET(win)) ? "true" : "false");
  if (name == "window|is_maximized") return reply.resolve(win && gtk_window_is_maximized(win) ? "true" : "false");
  if (name == "window|scale_factor") return reply.resolve(std::to_string(win ? gtk_widget_get_scale_factor(GTK_WIDGET(win)) : 1));
  if (name == "window|inner_size" || name == "window|outer_size") {
    int w = 0, h = 0;
    if (win) gtk_window_get_size(win, &w, &h);
    return reply.resolve(json{{"width", w}, {"height", h}}.dump());
  }
  if (name == "window|inner_position" || name == "window|outer_position") {
    int x = 0, y = 0;
    if (win) gtk_window_get_position(win, &x, &y);
    return reply.resolve(json{{"x", x}, {"y", y}}.dump());
  }
  if (name == "window|start_dragging") {
    if (win) {
      GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(win));
      GdkDevice* p = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
      int x = 0, y = 0;
      gdk_device_get_position(p, nullptr, &x, &y);
      gtk_window_begin_move_drag(win, 1, x, y, GDK_CURRENT_TIME);
    }
    return ok_null();
  }
  if (name == "app|name") return reply.resolve(json_string(kProductName));
  if (name == "app|version") return reply.resolve(json_string(version()));
  if (name == "app|identifier") return reply.resolve(json_string(kIdentifier));
  if (name == "dialog|open") {
    dialogs_.open(win, dialog_options(args), [reply, multiple = dialog_options(args).multiple](auto paths) {
      if (!paths || paths->empty()) return reply.resolve("null");
      if (multiple) return reply.resolve(json(*paths).dump(-1, ' ', false, json::error_handler_t::replace));
      reply.resolve(json_string(paths->front()));
    });
    return;
  }
  if (name == "dialog|save") {
    dialogs_.save(win, dialog_options(args), [reply](auto path) {
      reply.resolve(path ? json_string(*path) : "null");
    });
    return;
  }
  if (name == "dialog|message") {
    std::string kind = str_arg(args, "kind");
    MessageKind k = kind == "error" ? MessageKind::Error : kind == "warning" ? MessageKind::Warning : MessageKind::Info;
    dialogs_.message(win, str_arg(args, "title"), str_arg(args, "message"), k, MessageButtons::Ok,
                     [reply](bool accepted) { reply.resolve(accepted ? "true" : "false"); });
    return;
  }
  reply.reject(json_string(cmd + " is not supported by this shell"));
}

void Shell::on_destroyed(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  if (it->second->css) g_object_unref(it->second->css);
  windows_.erase(it);
  {
    std::lock_guard lock(registry_mu_);
    registry_.erase(label);
  }
  if (window_events_) {
    window_events_(label, WindowEvent::Destroyed);
    return;
  }
  // Without a handler the program ends when no window that matters is left (the snap bar
  // alone does not count).
  bool others = false;
  for (const auto& [l, _] : windows_) others = others || (l != label && l != "snapbar");
  if (!others) exit(0);
}

int Shell::run() {
  if (!quitting_) gtk_main();
  return exit_code_;
}

void Shell::exit(int code) {
  shell::run_on_main([this, code] { quit(code); });
}

void Shell::quit(int code) {
  if (quitting_.exchange(true)) return;
  exit_code_ = code;
  if (gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace kl::shell
