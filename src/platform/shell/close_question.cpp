/*
 * Builds a modal warning box, runs it in a nested main loop until it is answered, and turns the
 * response into a bool.
 */
#include "platform/shell/close_question.hpp"

#include <gtk/gtk.h>

#include "models/window_records.hpp"

namespace kl::shell {

bool ask_close_question(const std::string& title) {
  const std::string caption(kCloseQuestionCaption);
  const std::string body = close_question_body(title);
  GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                        GTK_BUTTONS_NONE, "%s", body.c_str());
  gtk_window_set_title(GTK_WINDOW(d), caption.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(d), "是(_Y)", GTK_RESPONSE_YES, "否(_N)", GTK_RESPONSE_NO,
                         nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_NO);
  gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
  gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
  gtk_window_set_urgency_hint(GTK_WINDOW(d), TRUE);
  gtk_widget_show_all(d);
  gtk_window_present(GTK_WINDOW(d));
  const int response = gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
  // Closing the box by its frame or with Escape gives GTK_RESPONSE_DELETE_EVENT rather than YES,
  // so everything but the Yes button counts as No.
  return response == GTK_RESPONSE_YES;
}

}  // namespace kl::shell
