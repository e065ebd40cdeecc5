// klctl: runs one back-end command headless through the same dispatcher the windows use.
//
//   klctl invoke NAME ['JSON'] [--data-dir DIR] [--bytes]
//
// Prints one JSON line per event the command emits, {"event":..,"payload":..,"target":..},
// and one line for the answer: {"ok":<result>} or {"err":<error value>}. Exit status 0
// when the command succeeded, 1 when it failed, 2 for a usage error.
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_commands.hpp"
#include "app/app_state.hpp"
#include "app/command.hpp"
#include "app/data_dir.hpp"
#include "app/dispatcher.hpp"
#include "models/settings_store.hpp"
#include "platform/linux/gio_shell_open.hpp"

namespace {

using Json = nlohmann::json;

std::mutex g_out;

void print_line(const std::string& line) {
  std::lock_guard lock(g_out);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string raw_member(std::string_view key, const std::string& json_text) {
  std::string out = "{\"";
  out += key;
  out += "\":";
  out += json_text;
  out += "}";
  return out;
}

class PrintingEventSink final : public kl::EventSink {
 public:
  void emit(std::string_view name, std::string payload_json, std::optional<std::string> target) override {
    Json head = Json::object();
    std::string line = "{\"event\":" + Json(std::string(name)).dump() + ",\"payload\":" +
                       (payload_json.empty() ? std::string("null") : payload_json) + ",\"target\":" +
                       (target ? Json(*target).dump() : std::string("null")) + "}";
    print_line(line);
  }
};

int usage() {
  std::fprintf(stderr, "usage: klctl invoke NAME ['JSON'] [--data-dir DIR] [--bytes]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "invoke") != 0) return usage();
  std::string name = argv[2];
  std::string payload = "{}";
  std::optional<std::string> data_dir;
  bool bytes = false;
  bool have_payload = false;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--data-dir") == 0) {
      if (++i >= argc) return usage();
      data_dir = argv[i];
    } else if (std::strcmp(argv[i], "--bytes") == 0) {
      bytes = true;
    } else if (!have_payload) {
      payload = argv[i];
      have_payload = true;
    } else {
      return usage();
    }
  }

  kl::init_app_data_dir(data_dir ? std::optional<std::filesystem::path>(*data_dir) : std::nullopt);
  kl::DataDir dir = kl::app_data_dir();
  PrintingEventSink events;
  kl::GioShellOpen shell;
  int status = 1;
  {
    kl::AppState state(dir, kl::load_settings_store(dir.path), {}, kl::AppServices{&events, &shell});
    kl::Dispatcher dispatcher(state);
    kl::register_app_commands(dispatcher.registry());

    std::promise<kl::Reply> answered;
    auto future = answered.get_future();
    dispatcher.call(name, bytes ? kl::Payload::bytes(payload) : kl::Payload::json(payload), kl::CallContext{"main"},
                    [&answered](kl::Reply r) { answered.set_value(std::move(r)); });
    kl::Reply reply = future.get();
    print_line(raw_member(reply.ok ? "ok" : "err", reply.json));
    status = reply.ok ? 0 : 1;
  }  // the pools finish whatever the command left queued before the process ends
  return status;
}
