// 100,000 tier_limits calls through the dispatcher, headless: the per-call cost of the
// door every page call passes (name lookup, decode, body, reply). Calls are timed in
// batches of 100 so the clock's own cost stays out of the figure; prints the median,
// the 10th and 90th percentiles per call.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/register_all.hpp"
#include "app/app_state.hpp"
#include "app/command.hpp"
#include "app/dispatcher.hpp"
#include "platform/fake/recording.hpp"

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::stoi(argv[1]) : 100000;
  constexpr int kBatch = 100;
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("kl-bench-dispatch-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  kl::RecordingEventSink events;
  kl::RecordingShellOpen shell;
  {
    kl::AppState state(kl::DataDir{dir, true, true}, kl::load_settings_store(dir), {},
                       kl::AppServices{&events, &shell});
    kl::Dispatcher dispatcher(state);
    kl::register_all_commands(dispatcher.registry());

    std::size_t bytes = 0;
    auto one = [&] {
      dispatcher.invoke("tier_limits", kl::Payload::json("{}"), kl::CallContext{"main"},
                        [&bytes](kl::Reply r) { bytes += r.json.size(); });
    };
    for (int i = 0; i < 1000; ++i) one();  // warm-up

    std::vector<double> per_call_ns;
    per_call_ns.reserve(static_cast<std::size_t>(calls / kBatch));
    for (int done = 0; done < calls; done += kBatch) {
      auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < kBatch; ++i) one();
      auto t1 = std::chrono::steady_clock::now();
      per_call_ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kBatch);
    }
    std::sort(per_call_ns.begin(), per_call_ns.end());
    auto at = [&](double q) { return per_call_ns[static_cast<std::size_t>(q * (per_call_ns.size() - 1))]; };
    std::printf("tier_limits through the dispatcher: %d calls\n", calls);
    std::printf("median %.3f us/call  (p10 %.3f, p90 %.3f)  goal < 5 us  reply bytes %zu\n", at(0.5) / 1000,
                at(0.1) / 1000, at(0.9) / 1000, bytes);
  }
  fs::remove_all(dir);
  return 0;
}
