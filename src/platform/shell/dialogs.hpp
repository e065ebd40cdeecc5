// Native dialogs for the pages and the back end: open/save file choosers (GtkFileChooserNative)
// and message boxes (GtkMessageDialog). All calls are made on the main thread; answers arrive
// there too.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace kl::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots; "*" for everything
};

struct FileDialogOptions {
  std::string title;
  bool multiple = false;
  bool directory = false;
  std::vector<FileFilter> filters;
  std::string default_path;  // folder, or a file whose folder and name are suggested
};

enum class MessageKind { Info, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo };

using PathsAnswer = std::function<void(std::optional<std::vector<std::string>>)>;
using PathAnswer = std::function<void(std::optional<std::string>)>;
using ConfirmAnswer = std::function<void(bool accepted)>;

class Dialogs {
 public:
  // With `test_answers_allowed`, the environment variable KL_TEST_DIALOG_ANSWERS (a JSON array)
  // answers dialogs in order instead of showing them, so automated runs never block on a modal:
  // a string or an array of strings picks files, null cancels, true/false answers a message.
  explicit Dialogs(bool test_answers_allowed);

  void open(GtkWindow* parent, const FileDialogOptions& opts, PathsAnswer answer);
  void save(GtkWindow* parent, const FileDialogOptions& opts, PathAnswer answer);
  void message(GtkWindow* parent, const std::string& title, const std::string& text,
               MessageKind kind, MessageButtons buttons, ConfirmAnswer answer);
  // A message that needs no answer and blocks nothing: not modal, kept above `parent`,
  // closed by its button. Never answered from the test script (it asks nothing).
  void notice(GtkWindow* parent, const std::string& title, const std::string& text,
              MessageKind kind);
  // Waits for the user; for start-up failures before the event loop runs.
  bool message_blocking(GtkWindow* parent, const std::string& title, const std::string& text,
                        MessageKind kind, MessageButtons buttons);

 private:
  // The next scripted answer as JSON text, or none when no script is active.
  std::optional<std::string> next_test_answer();
  bool scripted_ = false;
  std::vector<std::string> answers_;
  size_t next_ = 0;
};

}  // namespace kl::shell
