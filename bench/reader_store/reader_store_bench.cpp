// reader_recent_files and reader_reading_stats through the dispatcher, on a store of 100,000
// progress rows and a year of daily reading: the whole command (decode, task, statements,
// JSON), timed from the call to the reply.
//
//   kl_bench_reader_store DATA_DIR [RUNS]
//
// DATA_DIR/data/reader.db is filled by the run script (or by the sqlite3 shell) beforehand.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "app/command.hpp"
#include "app/dispatcher.hpp"
#include "commands/reader/reader_commands.hpp"
#include "platform/fake/recording.hpp"
#include "reader/builtin/builtin_engines.hpp"
#include "reader/store/reading_store.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kl_bench_reader_store DATA_DIR [RUNS]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const int runs = argc > 2 ? std::atoi(argv[2]) : 200;
  auto opened = kl::open_store_at_startup(kl::reader_db_path(dir));
  if (!opened || opened->warning) {
    std::fprintf(stderr, "store unavailable\n");
    return 1;
  }
  auto core = kl::builtin_engines(opened->store);
  if (!core) return 1;
  kl::RecordingEventSink events;
  kl::RecordingShellOpen shell;
  kl::AppState state(kl::DataDir{dir, true, true}, kl::load_settings_store(dir), {},
                     kl::AppServices{&events, &shell});
  state.reader = *core;
  kl::Dispatcher dispatcher(state);
  kl::register_reader_commands(dispatcher.registry());

  auto once = [&](const char* name, const char* args, std::string* out) {
    std::promise<kl::Reply> p;
    auto f = p.get_future();
    const auto t0 = std::chrono::steady_clock::now();
    dispatcher.call(name, kl::Payload::json(args), kl::CallContext{"main"},
                    [&p](kl::Reply r) { p.set_value(std::move(r)); });
    kl::Reply r = f.get();
    const auto t1 = std::chrono::steady_clock::now();
    if (out) *out = r.json;
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
  };
  const std::pair<const char*, const char*> commands[] = {
      {"reader_recent_files", R"({"limit":50})"}, {"reader_reading_stats", "{}"}};
  for (const auto& [name, args] : commands) {
    std::string answer;
    for (int i = 0; i < 5; ++i) once(name, args, &answer);  // warm the page cache
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) ms.push_back(once(name, args, nullptr));
    std::sort(ms.begin(), ms.end());
    std::printf(
        "%-22s runs %d  median %.3f ms  p90 %.3f ms  p99 %.3f ms  max %.3f ms  answer %zu bytes\n",
        name, runs, ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms[ms.size() * 99 / 100], ms.back(),
        answer.size());
    if (std::string(name) == "reader_reading_stats") std::printf("  %s\n", answer.c_str());
  }
  return 0;
}
