// kl_list_dir FOLDER: one list_dir call through the dispatcher in a process of its own; the
// JSON answer goes to stdout. What the benchmark times against `ls -f`.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/command.hpp"
#include "app/dispatcher.hpp"
#include "commands/file/file_commands.hpp"
#include "models/settings_store.hpp"
#include "platform/fake/recording.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kl_list_dir FOLDER\n");
    return 2;
  }
  namespace fs = std::filesystem;
  // The process id in the name keeps runs that overlap in time out of each other's data folder.
  const fs::path data = fs::temp_directory_path() / ("kl-list-dir-" + std::to_string(::getpid()));
  fs::create_directories(data);
  kl::RecordingEventSink events;
  kl::RecordingShellOpen shell;
  bool ok = false;
  {
    // State and dispatcher live in this inner block so that both are destroyed before remove_all
    // deletes the folder they were given; ok sits outside to outlast them.
    kl::AppState state(kl::DataDir{data, true, true}, kl::load_settings_store(data), {},
                       kl::AppServices{&events, &shell});
    kl::Dispatcher dispatcher(state);
    kl::register_file_commands(dispatcher.registry());
    std::promise<kl::Reply> answered;
    auto future = answered.get_future();
    dispatcher.call("list_dir", kl::Payload::json(nlohmann::json{{"path", argv[1]}}.dump()), {"main"},
                    [&answered](kl::Reply r) { answered.set_value(std::move(r)); });
    // Blocks until the callback has set the reply, which also keeps the promise it captured by
    // reference alive until then.
    kl::Reply reply = future.get();
    ok = reply.ok;
    // A failed reply is printed too; only the exit code tells it apart.
    std::fwrite(reply.json.data(), 1, reply.json.size(), stdout);
    std::fputc('\n', stdout);
  }
  fs::remove_all(data);
  return ok ? 0 : 1;
}
