// kl_save_text FILE ENCODING TARGET: the UTF-8 text of FILE saved as TARGET in ENCODING through
// save_text_as, as the pages call it, in a process of its own (AppState in a temporary data
// folder, a reader over an in-memory reading store).
// kl_save_text --payload ARGS.json: the same with the call's JSON arguments read as they stand,
// as the bridge hands them over (made beforehand by the benchmark): what it times against iconv.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/command.hpp"
#include "base/json_text.hpp"
#include "base/large_text.hpp"
#include "app/dispatcher.hpp"
#include "commands/save/save_commands.hpp"
#include "models/file_read.hpp"
#include "models/settings_store.hpp"
#include "platform/fake/recording.hpp"
#include "reader/core/reader_core.hpp"
#include "reader/store/reading_store.hpp"

int main(int argc, char** argv) {
  const bool payload_file = argc == 3 && std::string_view(argv[1]) == "--payload";
  if (argc != 4 && !payload_file) {
    std::fprintf(stderr, "usage: kl_save_text FILE ENCODING TARGET | --payload ARGS.json\n");
    return 2;
  }
  namespace fs = std::filesystem;
  auto text = kl::read_file_bytes(argv[payload_file ? 2 : 1]);
  if (!text) return 1;
  const fs::path data = fs::temp_directory_path() / ("kl-save-text-" + std::to_string(::getpid()));
  fs::create_directories(data);
  kl::RecordingEventSink events;
  kl::RecordingShellOpen shell;
  bool ok = false;
  {
    kl::AppState state(kl::DataDir{data, true, true}, kl::load_settings_store(data), {},
                       kl::AppServices{&events, &shell});
    auto store = kl::open_memory_store();
    if (!store) return 1;
    state.reader = std::make_shared<kl::ReaderCore>(std::vector<kl::EnginePtr>{}, nullptr);
    state.reader->reading_store = *store;
    kl::Dispatcher dispatcher(state);
    kl::register_save_commands(dispatcher.registry());
    std::promise<kl::Reply> answered;
    auto future = answered.get_future();
    std::string payload;
    if (payload_file) {
      // As the shell hands a page's call over (the file read standing for WebKit's string): one
      // copy, with room for the parser's padding.
      kl::assign_large_text(payload, *text, kl::kJsonParsePadding);
    } else {
      nlohmann::json args{{"path", argv[3]}, {"content", std::move(*text)}, {"encoding", argv[2]},
                          {"eol", "lf"},     {"sourcePath", argv[1]},       {"overwrite", true}};
      payload = args.dump();
    }
    dispatcher.call("save_text_as", kl::Payload::json(std::move(payload)), {"main"},
                    [&answered](kl::Reply r) { answered.set_value(std::move(r)); });
    kl::Reply reply = future.get();
    ok = reply.ok && reply.json == "null";
    if (!ok) std::fprintf(stderr, "%s\n", reply.json.c_str());
  }
  fs::remove_all(data);
  return ok ? 0 : 1;
}
