/*
 * Answers page commands by name, settling each reply with JSON text. The launch files are kept for
 * the handler's whole life under a mutex. Only app_info replies from another thread; a name that
 * matches no branch falls through to the rejection at the end.
 */
#include "standin_commands.hpp"

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/log.hpp"
#include "platform/shell/shell.hpp"

namespace kl {

namespace {

using json = nlohmann::json;

class StandinCommands final : public shell::CommandHandler {
 public:
  explicit StandinCommands(std::vector<std::string> files) : launch_files_(std::move(files)) {}

  void invoke(std::string_view name, const std::string&, const std::string&,
              shell::Reply reply) override {
    if (name == "platform") return reply.resolve(R"("linux")");
    if (name == "get_launch_files") {
      std::lock_guard lk(mu_);
      // The list is copied, not consumed, so a second call gets the same files. Names that are not
      // UTF-8 would make a plain dump throw; the replace handler writes U+FFFD for the bad bytes.
      return reply.resolve(json(launch_files_).dump(-1, ' ', false, json::error_handler_t::replace));
    }
    if (name == "core_mark_ready") {
      shell::trace_startup("first paint");
      return reply.resolve("null");
    }
    if (name == "app_info") {
      // Answered from another thread, as the dispatcher answers its task commands.
      std::thread([reply] {
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        // Both calls report through ec, so it is tested again below: a failed file_size returns
        // the largest uintmax_t, which must not go out as a size.
        auto size = ec ? 0 : std::filesystem::file_size(exe, ec);
        json r = {{"version", "1.0.0"},
                  {"exePath", exe.string()},
                  {"exeSize", ec ? 0 : size},
                  {"productPageUrl", "https://kestrolane.app/"}};
        reply.resolve(r.dump());
      }).detach();
      return;
    }
    reply.reject(json(fmt::format("Command {} not found", name)).dump());
  }

 private:
  std::mutex mu_;
  std::vector<std::string> launch_files_;
};

}  // namespace

std::unique_ptr<shell::CommandHandler> make_standin_commands(std::vector<std::string> launch_files) {
  return std::make_unique<StandinCommands>(std::move(launch_files));
}

}  // namespace kl
