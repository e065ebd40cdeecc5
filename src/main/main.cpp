// Process entry: the update helper or the application.
#include <filesystem>

#include "base/log.hpp"
#include "main/apply_helper.hpp"
#include "main/close_prompt.hpp"
#include "main/launch_args.hpp"
#include "main/startup.hpp"
#include "platform/shell/single_instance.hpp"
#include "platform/shell/trace.hpp"

int main(int argc, char** argv) {
  kl::shell::trace_startup("entry");
  const std::vector<std::string> args = kl::process_args(argc, argv);
  if (kl::wants_apply_update(args)) return kl::run_apply_helper(args);
  if (kl::has_switch(args, kl::kHeadlessStartupSwitch)) return kl::run_headless_startup(args);
  // The close watchdog's question, asked by a child of the running program.
  if (args.size() == 3 && args[1] == kl::kCloseQuestionSwitch) return kl::run_close_question(args);

  // One instance per user, decided before the repair and the store are touched: a later
  // launch hands its files to the running one and ends here.
  kl::shell::HandOver me;
  me.args = args;
  std::error_code ec;
  me.cwd = std::filesystem::current_path(ec).string();
  std::unique_ptr<kl::shell::SingleInstance> instance;
  if (auto path = kl::shell::instance_socket_path()) {
    auto outcome = kl::shell::SingleInstance::acquire(*path, me, &instance);
    if (outcome && *outcome == kl::shell::SingleInstance::Outcome::HandedOver) return 0;
    if (!outcome) kl::log_diag("single instance unavailable: {}", outcome.error());
  } else {
    kl::log_diag("single instance unavailable: {}", path.error());
  }
  return kl::run(args, std::move(instance));
}
