// The probe's commands in one process, through the dispatcher, as the pages call them.
//
//   kl_probe_bench index FILE              build the line index, print the line count
//   kl_probe_bench open FILE [N]           N warm probe_open calls: median milliseconds
//   kl_probe_bench range FILE [N]          index, then N probe_range of 1,000 lines at random lines
//   kl_probe_bench search FILE PATTERN [regex] [nocase]   one search: totals, seconds, lines/s
//   kl_probe_bench repeat FILE PATTERN N PAUSE_MS      index, then N literal searches, each after
//                                                     PAUSE_MS idle (a person's pause before Enter)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "commands/probe/probe_commands.hpp"
#include "models/settings_store.hpp"
#include "services/probe/probe_state.hpp"

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Keeps the latest payload for each event name and drops earlier ones. The search mode takes its
// totals from here, because the command's reply is not where it reads them. The mutex lets emit
// and last be called from different threads.
class KeepLast final : public kl::EventSink {
 public:
  void emit(std::string_view name, std::string payload, std::optional<std::string>) override {
    std::lock_guard lock(mutex_);
    last_[std::string(name)] = std::move(payload);
  }
  std::string last(const std::string& name) {
    std::lock_guard lock(mutex_);
    // operator[] adds an empty string for a name that was not emitted yet, so a caller that parses
    // the result needs the event to have arrived first.
    return last_[name];
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> last_;
};

// Answers each request with success, the empty expected value, and opens nothing, so a run has no
// effect on the desktop.
class NoShell final : public kl::ShellOpen {
 public:
  std::expected<void, kl::ShellOpenError> open_path(const std::string&) override { return {}; }
  std::expected<void, kl::ShellOpenError> open_uri(const std::string&) override { return {}; }
  std::expected<void, kl::ShellOpenError> show_item(const std::string&) override { return {}; }
};

// Owns everything the commands need. events and shell are declared before state because state is
// given their addresses, and members are destroyed in reverse order.
struct App {
  KeepLast events;
  NoShell shell;
  // The process id in the name keeps benches that run at the same time in separate directories.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kl-probe-bench-" + std::to_string(getpid()));
  std::unique_ptr<kl::AppState> state;
  std::unique_ptr<kl::Dispatcher> dispatcher;
  std::shared_ptr<kl::ProbeState> probe =
      std::make_shared<kl::ProbeState>(std::string(kl::kProbePoisoned));

  App() {
    // The directory has to exist before the settings are loaded from it on the next lines.
    std::filesystem::create_directories(dir);
    state = std::make_unique<kl::AppState>(kl::DataDir{dir, true, true},
                                           kl::load_settings_store(dir), std::vector<std::string>{},
                                           kl::AppServices{&events, &shell});
    dispatcher = std::make_unique<kl::Dispatcher>(*state);
    kl::register_probe_commands(dispatcher->registry(), probe);
  }
  ~App() {
    probe.reset();
    // The dispatcher was built on *state, so it goes first; the data directory is removed once
    // both are gone.
    dispatcher.reset();
    state.reset();
    std::filesystem::remove_all(dir);
  }
  // Turns the dispatcher's callback into a blocking call. The callback refers to p in this stack
  // frame, and f.get() holds the frame until the reply is set. A failed reply ends the process, so
  // callers get parsed JSON only from a successful one.
  Json call(std::string_view name, const Json& args) {
    std::promise<kl::Reply> p;
    auto f = p.get_future();
    dispatcher->call(name, kl::Payload::json(args.dump()), kl::CallContext{"main"},
                     [&p](kl::Reply r) { p.set_value(std::move(r)); });
    kl::Reply r = f.get();
    if (!r.ok) {
      std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(name.size()), name.data(),
                   r.json.c_str());
      std::exit(1);
    }
    return Json::parse(r.json);
  }
  void index(const std::string& file) {
    call("probe_build_index", {{"path", file}});
    // Waits for the probe's background work, so that the line count and the ranges read afterwards
    // rest on a finished index.
    probe->join_all();
  }
};

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}
// Sorts its own copy, so the caller's order survives; the repeat mode prints the times in run
// order afterwards. For an even count it takes the upper middle: of 20 values, the one at index
// 10. The list must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kl_probe_bench index|open|range|search FILE ...\n");
    return 2;
  }
  const std::string mode = argv[1], file = argv[2];
  App app;
  if (mode == "index") {
    app.index(file);
    std::printf("%s\n", app.call("probe_meta", {{"path", file}})["totalLines"].dump().c_str());
  } else if (mode == "open") {
    const int n = argc > 3 ? std::atoi(argv[3]) : 20;
    std::vector<double> t;
    for (int i = 0; i < n; ++i) {
      auto start = Clock::now();
      Json r = app.call("probe_open", {{"path", file}});
      t.push_back(ms_since(start));
      // A call that could not read the head or tail would distort the median, so it ends the run.
      if (!r["headError"].is_null() || !r["tailError"].is_null()) return 1;
    }
    std::printf("probe_open median %.2f ms (min %.2f) over %d calls\n", median(t),
                *std::min_element(t.begin(), t.end()), n);
  } else if (mode == "range") {
    const int n = argc > 3 ? std::atoi(argv[3]) : 50;
    app.index(file);
    const std::uint64_t total =
        app.call("probe_meta", {{"path", file}})["totalLines"].get<std::uint64_t>();
    // The fixed seed gives the same sequence of starts in each run on the same file, which keeps
    // runs comparable.
    std::mt19937_64 rng(7);
    std::vector<double> t;
    for (int i = 0; i < n; ++i) {
      const std::uint64_t start = 1 + rng() % (total > 1000 ? total - 1000 : 1);
      auto t0 = Clock::now();
      Json r = app.call("probe_range", {{"path", file}, {"startLine", start}, {"lines", 1000}});
      t.push_back(ms_since(t0));
      if (r["lines"].size() != 1000) return 1;
    }
    std::printf("probe_range 1000 lines median %.2f ms (max %.2f) over %d random starts\n",
                median(t), *std::max_element(t.begin(), t.end()), n);
  } else if (mode == "search" && argc >= 4) {
    bool regex = false, nocase = false;
    // The two words may come in either order, and other words are ignored.
    for (int i = 4; i < argc; ++i) {
      regex |= std::strcmp(argv[i], "regex") == 0;
      nocase |= std::strcmp(argv[i], "nocase") == 0;
    }
    auto t0 = Clock::now();
    app.call(
        "probe_search",
        {{"path", file}, {"pattern", argv[3]}, {"isRegex", regex}, {"caseSensitive", !nocase}});
    // The clock stops after the join, so the time covers the whole search and not just the
    // command's reply. Joining first also means the progress event read below is the last one.
    app.probe->join_all();
    const double s = ms_since(t0) / 1000;
    Json last = Json::parse(app.events.last("sm://probe-search-progress"));
    const auto lines = last["scannedLines"].get<std::uint64_t>();
    std::printf("hitLines %s totalMatches %s seconds %.3f lines/s %.0f\n",
                last["hitLines"].dump().c_str(), last["totalMatches"].dump().c_str(), s, lines / s);
  } else if (mode == "repeat" && argc >= 6) {
    const int n = std::atoi(argv[4]);
    const int pause = std::atoi(argv[5]);
    app.index(file);
    std::vector<double> t;
    for (int i = 0; i < n; ++i) {
      // usleep takes microseconds, hence the factor 1000. The pause comes before the clock starts
      // and is not part of the time.
      usleep(pause * 1000);
      auto t0 = Clock::now();
      app.call("probe_search",
               {{"path", file}, {"pattern", argv[3]}, {"isRegex", false}, {"caseSensitive", true}});
      app.probe->join_all();
      t.push_back(ms_since(t0));
    }
    std::printf("pause %d ms: median %.0f:", pause, median(t));
    for (double x : t) std::printf(" %.0f", x);
    std::printf("\n");
  } else {
    // Also reached by search and repeat when they have too few arguments, since the counts are
    // part of the conditions above.
    return 2;
  }
  return 0;
}
