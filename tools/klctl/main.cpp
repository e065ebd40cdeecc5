// klctl: runs one back-end command headless through the same dispatcher the windows use.
//
//   klctl invoke NAME ['JSON' | @FILE] [invoke NAME ...]... [fetch URL --out FILE]...
//         [--data-dir DIR] [--bytes] [--wait-jobs]
//
// fetch saves what a reader URL ("tl://localhost/doc/<id>/page/1?zoom=100") serves, through
// the same router as the window's scheme handler, and answers {"ok":{"status","mime",
// "bytes","out"}}; a response other than 200 and 206 counts as a failure (its body, the
// error text, is in "error"). Documents a URL names must be opened by an earlier invoke.
//
// @FILE takes the payload from a file: for arguments larger than a command line may hold.
// Several commands run one after the other in one process, so later ones see what earlier
// ones left (a document opened by reader_open_document stays registered for reader_page_url).
// Prints one JSON line per event a command emits, {"event":..,"payload":..,"target":..},
// and one line per answer: {"ok":<result>} or {"err":<error value>}. Exit status 0
// when every command succeeded, 1 when one failed, 2 for a usage error. Background jobs of the
// probe (index builds, searches) run on until their final event before klctl ends;
// --wait-jobs also waits for them after each command, so a later command sees their result.
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/command.hpp"
#include "app/data_dir.hpp"
#include "app/dispatcher.hpp"
#include "commands/register_all.hpp"
#include "models/file_read.hpp"
#include "models/settings_store.hpp"
#include "platform/linux/fontconfig_font_sources.hpp"
#include "platform/linux/gio_shell_open.hpp"
#include "reader/builtin/builtin_engines.hpp"
#include "reader/store/reading_store.hpp"
#include "services/probe/probe_state.hpp"
#include "services/reader_protocol/reader_protocol.hpp"
#ifdef KL_KLCTL_TESTING
#include "services/http.hpp"
#include "updater/update_origin.hpp"
#endif

namespace {

using Json = nlohmann::json;

std::mutex g_out;

void print_line(const std::string& line) {
  std::lock_guard lock(g_out);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// {"key":<json text>} on one line, written piece by piece: an answer may be a whole file.
void print_member(std::string_view key, const std::string& json_text) {
  std::lock_guard lock(g_out);
  std::fprintf(stdout, "{\"%.*s\":", static_cast<int>(key.size()), key.data());
  std::fwrite(json_text.data(), 1, json_text.size(), stdout);
  std::fputs("}\n", stdout);
  std::fflush(stdout);
}

class PrintingEventSink final : public kl::EventSink {
 public:
  void emit(std::string_view name, std::string payload_json,
            std::optional<std::string> target) override {
    Json head = Json::object();
    std::string line = "{\"event\":" + Json(std::string(name)).dump() + ",\"payload\":" +
                       (payload_json.empty() ? std::string("null") : payload_json) +
                       ",\"target\":" + (target ? Json(*target).dump() : std::string("null")) + "}";
    print_line(line);
  }
};

int usage() {
  std::fprintf(stderr,
               "usage: klctl invoke NAME ['JSON' | @FILE] [invoke NAME ...]... "
               "[fetch URL --out FILE]... [--data-dir DIR] [--bytes] [--wait-jobs]\n");
  return 2;
}

// The reader core over reader.db in the data folder, as start-up builds it; none (reader
// commands then answer their error) when even the in-memory store cannot be set up.
kl::ReaderCorePtr build_reader_core(const std::filesystem::path& data_dir) {
  kl::move_older_reader_db(data_dir);
  auto opened = kl::open_store_at_startup(kl::reader_db_path(data_dir));
  if (!opened) {
    std::fprintf(stderr, "[Kestrolane] reading store unavailable\n");
    return nullptr;
  }
  auto core = kl::builtin_engines(opened->store);
  if (!core) {
    std::fprintf(stderr, "[Kestrolane] %s\n", core.error().c_str());
    return nullptr;
  }
  return *core;
}

struct Invocation {
  std::string name;
  std::string payload = "{}";
  bool have_payload = false;
  std::optional<std::string> fetch_out;  // set for "fetch URL --out FILE" (name is the URL)
};

// Serves `url` through the reader scheme's router and writes the body to `out`.
bool run_fetch(kl::ReaderCore* core, const std::string& url, const std::string& out) {
  if (!core) {
    print_member("err", Json("reading store unavailable").dump());
    return false;
  }
  const kl::ReaderResponse res =
      kl::route_reader_request(*core, kl::reader_request_from_uri(url, {}));
  Json answer = {{"status", res.status}, {"mime", res.header("Content-Type")},
                 {"bytes", res.body.size()}, {"out", out}};
  const bool ok = res.status == 200 || res.status == 206;
  if (!ok) {
    answer["error"] = std::string(res.body.begin(), res.body.end());
    print_member("err", answer.dump());
    return false;
  }
  std::FILE* f = std::fopen(out.c_str(), "wb");
  bool written = f && std::fwrite(res.body.data(), 1, res.body.size(), f) == res.body.size();
  if (f && std::fclose(f) != 0) written = false;
  if (!written) {
    print_member("err", Json("cannot write " + out).dump());
    return false;
  }
  print_member("ok", answer.dump());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "invoke") != 0 && std::strcmp(argv[1], "fetch") != 0))
    return usage();
  std::vector<Invocation> calls;
  std::optional<std::string> data_dir;
  bool bytes = false;
  bool wait_jobs = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--data-dir") == 0) {
      if (++i >= argc) return usage();
      data_dir = argv[i];
#ifdef KL_KLCTL_TESTING
    } else if (std::strcmp(argv[i], "--update-origin") == 0) {
      // Test builds only: the updater talks to a loopback server that trusts a test CA.
      if (++i >= argc) return usage();
      kl::updater_testing_set_origin(argv[i]);
    } else if (std::strcmp(argv[i], "--test-ca") == 0) {
      if (++i >= argc) return usage();
      kl::http_testing_set_ca_file(argv[i]);
#endif
    } else if (std::strcmp(argv[i], "--bytes") == 0) {
      bytes = true;
    } else if (std::strcmp(argv[i], "--wait-jobs") == 0) {
      wait_jobs = true;
    } else if (std::strcmp(argv[i], "invoke") == 0) {
      if (++i >= argc) return usage();
      calls.emplace_back().name = argv[i];
    } else if (std::strcmp(argv[i], "fetch") == 0) {
      if (i + 3 >= argc || std::strcmp(argv[i + 2], "--out") != 0) return usage();
      calls.emplace_back().name = argv[i + 1];
      calls.back().fetch_out = argv[i + 3];
      calls.back().have_payload = true;
      i += 3;
    } else if (!calls.empty() && !calls.back().have_payload) {
      if (argv[i][0] == '@') {
        auto text = kl::read_file_bytes(argv[i] + 1);
        if (!text) {
          std::fprintf(stderr, "klctl: cannot read %s: %s\n", argv[i] + 1, std::strerror(text.error()));
          return 2;
        }
        calls.back().payload = std::move(*text);
      } else {
        calls.back().payload = argv[i];
      }
      calls.back().have_payload = true;
    } else {
      return usage();
    }
  }

  kl::init_app_data_dir(data_dir ? std::optional<std::filesystem::path>(*data_dir) : std::nullopt);
  kl::DataDir dir = kl::app_data_dir();
  PrintingEventSink events;
  kl::GioShellOpen shell;
  kl::FontconfigFontSources fonts;
  int status = 0;
  {
    kl::AppState state(dir, kl::load_settings_store(dir.path), {},
                       kl::AppServices{&events, &shell, &fonts});
    state.reader = build_reader_core(dir.path);
    kl::Dispatcher dispatcher(state);
    kl::CommandOptions options;
    options.probe = std::make_shared<kl::ProbeState>(std::string(kl::kProbePoisoned));
    kl::register_all_commands(dispatcher.registry(), options);

    for (auto& c : calls) {
      if (c.fetch_out) {
        if (!run_fetch(state.reader.get(), c.name, *c.fetch_out)) status = 1;
        continue;
      }
      std::promise<kl::Reply> answered;
      auto future = answered.get_future();
      dispatcher.call(c.name, bytes ? kl::Payload::bytes(c.payload) : kl::Payload::json(c.payload),
                      kl::CallContext{"main"},
                      [&answered](kl::Reply r) { answered.set_value(std::move(r)); });
      kl::Reply reply = future.get();
      print_member(reply.ok ? "ok" : "err", reply.json);
      if (!reply.ok) status = 1;
      if (wait_jobs) options.probe->join_all();
    }
    // Index builds and searches report through events until their final one: wait for them.
    options.probe->join_all();
  }  // the pools finish whatever the commands left queued before the process ends
  return status;
}
