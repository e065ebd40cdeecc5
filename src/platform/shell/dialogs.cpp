/*
 * Shows GTK file choosers and message boxes, or answers them from a script held in the
 * environment. Each call that asks something tries next_test_answer() first and builds a widget
 * only when that gives none. Outside a script, open, save and message return once the dialog is
 * shown, and the callback runs later from its "response" signal, whose handler also releases the
 * dialog; with a script the callback runs before the call returns. The script is one sequence
 * shared by these calls, so their order decides which answer each gets.
 */
#include "platform/shell/dialogs.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/path_text.hpp"
#include "base/utf8.hpp"

namespace kl::shell {

Dialogs::Dialogs(bool test_answers_allowed) {
  const char* env = std::getenv("KL_TEST_DIALOG_ANSWERS");
  if (!test_answers_allowed || !env) return;
  // With exceptions turned off, malformed JSON gives a discarded value, which then fails the array
  // test below.
  auto j = nlohmann::json::parse(env, nullptr, false);
  if (!j.is_array()) {
    log_diag("KL_TEST_DIALOG_ANSWERS is not a JSON array; dialogs are shown");
    return;
  }
  scripted_ = true;
  // Answers are kept as JSON text, so a string keeps its quotes: the element "ok" is stored with
  // them, as message() expects.
  for (const auto& a : j) answers_.push_back(a.dump());
}

std::optional<std::string> Dialogs::next_test_answer() {
  if (!scripted_) return std::nullopt;
  // An exhausted script cancels rather than blocking an automated run on a real modal.
  std::string a = next_ < answers_.size() ? answers_[next_++] : "null";
  log_diag("test dialog answered: {}", a);
  return a;
}

namespace {

// A lone string counts as one path, and array elements that are not strings are skipped. Other
// JSON, such as true, gives an empty list, which open() reports as an accepted choice of nothing,
// not as a cancel.
std::vector<std::string> paths_of(const nlohmann::json& j) {
  std::vector<std::string> out;
  if (j.is_string()) out.push_back(j.get<std::string>());
  if (j.is_array())
    for (const auto& e : j)
      if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

GtkFileChooserNative* make_chooser(GtkWindow* parent, const FileDialogOptions& o,
                                   GtkFileChooserAction action) {
  const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "保存" : "打开";
  auto* d = gtk_file_chooser_native_new(o.title.empty() ? nullptr : o.title.c_str(), parent,
                                        action, accept, "取消");
  auto* fc = GTK_FILE_CHOOSER(d);
  // GTK does not support multiple selection in save mode, so the option is ignored there.
  gtk_file_chooser_set_select_multiple(fc, o.multiple && action != GTK_FILE_CHOOSER_ACTION_SAVE);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  for (const auto& f : o.filters) {
    GtkFileFilter* ff = gtk_file_filter_new();
    gtk_file_filter_set_name(ff, f.name.c_str());
    for (const auto& e : f.extensions) gtk_file_filter_add_pattern(ff, ("*." + e).c_str());
    // A filter without patterns would match no file, so an empty extension list is taken to mean
    // every file.
    if (f.extensions.empty()) gtk_file_filter_add_pattern(ff, "*");
    gtk_file_chooser_add_filter(fc, ff);
  }
  if (!o.default_path.empty()) {
    if (g_file_test(o.default_path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(fc, o.default_path.c_str());
    } else if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      // For "/home/a/b.txt" the chooser opens in /home/a with b.txt in the name box. When that
      // folder does not exist, the name is still suggested.
      gchar* dir = g_path_get_dirname(o.default_path.c_str());
      gchar* base = g_path_get_basename(o.default_path.c_str());
      if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(fc, dir);
      // The name box holds UTF-8 text: a name that is not shows U+FFFD for the odd bytes.
      gtk_file_chooser_set_current_name(fc, utf8_lossy(base).c_str());
      g_free(dir);
      g_free(base);
    } else {
      gtk_file_chooser_set_filename(fc, o.default_path.c_str());
    }
  }
  return d;
}

// Moves fn to the heap, where the signal connection owns it and its destroy notify deletes it. A
// native chooser belongs to its creator and is not freed by closing, so the handler drops the
// reference from make_chooser, but only after fn has read the file names from it.
template <typename F>
void on_response(GtkFileChooserNative* d, F fn) {
  auto* heap = new F(std::move(fn));
  g_signal_connect_data(
      d, "response",
      G_CALLBACK(+[](GtkNativeDialog* dlg, gint resp, gpointer data) {
        (*static_cast<F*>(data))(GTK_FILE_CHOOSER(dlg), resp == GTK_RESPONSE_ACCEPT);
        g_object_unref(dlg);
      }),
      heap, +[](gpointer data, GClosure*) { delete static_cast<F*>(data); }, GConnectFlags(0));
}

std::vector<std::string> chosen(GtkFileChooser* fc) {
  std::vector<std::string> out;
  GSList* list = gtk_file_chooser_get_filenames(fc);
  for (GSList* l = list; l; l = l->next) {
    // Names that are not UTF-8 go to the page in their escaped form, byte for byte.
    out.push_back(path_to_text(static_cast<char*>(l->data)));
    g_free(l->data);
  }
  g_slist_free(list);
  return out;
}

}  // namespace

void Dialogs::open(GtkWindow* parent, const FileDialogOptions& opts, PathsAnswer answer) {
  if (auto a = next_test_answer()) {
    auto j = nlohmann::json::parse(*a, nullptr, false);
    if (j.is_null() || j.is_discarded()) return answer(std::nullopt);
    return answer(paths_of(j));
  }
  auto action = opts.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  auto* d = make_chooser(parent, opts, action);
  on_response(d, [answer](GtkFileChooser* fc, bool ok) {
    if (!ok) return answer(std::nullopt);
    answer(chosen(fc));
  });
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
}

void Dialogs::save(GtkWindow* parent, const FileDialogOptions& opts, PathAnswer answer) {
  if (auto a = next_test_answer()) {
    auto j = nlohmann::json::parse(*a, nullptr, false);
    // Only a string picks a file here; an array, which open() would accept, cancels.
    if (!j.is_string()) return answer(std::nullopt);
    return answer(j.get<std::string>());
  }
  auto* d = make_chooser(parent, opts, GTK_FILE_CHOOSER_ACTION_SAVE);
  on_response(d, [answer](GtkFileChooser* fc, bool ok) {
    // A cancel and an accepted chooser that yields no file name both end as no answer.
    auto files = ok ? chosen(fc) : std::vector<std::string>{};
    if (files.empty()) return answer(std::nullopt);
    answer(files.front());
  });
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
}

namespace {
// The dialog comes back hidden; the caller shows or runs it and must destroy it, because GTK keeps
// a toplevel alive until then.
GtkWidget* make_message(GtkWindow* parent, const std::string& title, const std::string& text,
                        MessageKind kind, MessageButtons buttons, bool modal = true) {
  // The question icon appears only for an Info message with Yes/No buttons; errors and warnings
  // keep their own icon.
  GtkMessageType type = kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                        : kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                        : buttons == MessageButtons::YesNo ? GTK_MESSAGE_QUESTION
                                                           : GTK_MESSAGE_INFO;
  auto flags = modal ? GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT)
                     : GTK_DIALOG_DESTROY_WITH_PARENT;
  // Passing the text through "%s" keeps a percent sign in it from being read as a format.
  GtkWidget* d = gtk_message_dialog_new(parent, flags,
                                        type, GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(d), title.c_str());
  switch (buttons) {
    case MessageButtons::Ok: gtk_dialog_add_button(GTK_DIALOG(d), "确定", GTK_RESPONSE_OK); break;
    case MessageButtons::OkCancel:
      gtk_dialog_add_button(GTK_DIALOG(d), "取消", GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(d), "确定", GTK_RESPONSE_OK);
      break;
    case MessageButtons::YesNo:
      gtk_dialog_add_button(GTK_DIALOG(d), "否", GTK_RESPONSE_NO);
      gtk_dialog_add_button(GTK_DIALOG(d), "是", GTK_RESPONSE_YES);
      break;
  }
  return d;
}
// Closing the box without a button gives GTK_RESPONSE_DELETE_EVENT, which counts as a refusal.
bool accepted(gint resp) { return resp == GTK_RESPONSE_OK || resp == GTK_RESPONSE_YES; }
}  // namespace

void Dialogs::message(GtkWindow* parent, const std::string& title, const std::string& text,
                      MessageKind kind, MessageButtons buttons, ConfirmAnswer answer) {
  if (auto a = next_test_answer()) return answer(*a == "true" || *a == "\"yes\"" || *a == "\"ok\"");
  GtkWidget* d = make_message(parent, title, text, kind, buttons);
  // The callback must outlive this call, so it goes to the heap; destroying the dialog drops the
  // handler, and the destroy notify then deletes the copy.
  auto* heap = new ConfirmAnswer(std::move(answer));
  g_signal_connect_data(
      d, "response",
      G_CALLBACK(+[](GtkDialog* dlg, gint resp, gpointer data) {
        (*static_cast<ConfirmAnswer*>(data))(accepted(resp));
        gtk_widget_destroy(GTK_WIDGET(dlg));
      }),
      heap, +[](gpointer data, GClosure*) { delete static_cast<ConfirmAnswer*>(data); },
      GConnectFlags(0));
  gtk_widget_show_all(d);
}

void Dialogs::notice(GtkWindow* parent, const std::string& title, const std::string& text,
                     MessageKind kind) {
  GtkWidget* d = make_message(parent, title, text, kind, MessageButtons::Ok, false);
  g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dlg, gint, gpointer) {
                     gtk_widget_destroy(GTK_WIDGET(dlg));
                   }), nullptr);
  gtk_widget_show_all(d);
}

bool Dialogs::message_blocking(GtkWindow* parent, const std::string& title,
                               const std::string& text, MessageKind kind,
                               MessageButtons buttons) {
  if (auto a = next_test_answer()) return *a == "true" || *a == "\"yes\"" || *a == "\"ok\"";
  GtkWidget* d = make_message(parent, title, text, kind, buttons);
  // gtk_dialog_run spins its own main loop, so timers and other event handlers can still run while
  // this call waits.
  bool ok = accepted(gtk_dialog_run(GTK_DIALOG(d)));
  gtk_widget_destroy(d);
  return ok;
}

}  // namespace kl::shell
