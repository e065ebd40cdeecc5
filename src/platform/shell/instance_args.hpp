// The argument filter of a second launch's hand-over.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kl::shell {

// One step of the forwarded-file filter: the first call skips the program path, then each call
// yields the next argument that is non-empty and does not begin with "--".
class ForwardedArgs {
 public:
  explicit ForwardedArgs(const std::vector<std::string>& args) : args_(args) {}
  std::optional<std::string> next();

 private:
  const std::vector<std::string>& args_;
  size_t pos_ = 0;
  bool skipped_program_ = false;
};

// The forwarded files of a second launch, in argument order, each relative path resolved
// against `cwd` (the second launch's working folder) so the running instance, whose working
// folder differs, opens the file the user named. No other test applies: a missing file is
// forwarded anyway.
std::vector<std::string> forwarded_files(const std::vector<std::string>& args,
                                         const std::string& cwd);

}  // namespace kl::shell
