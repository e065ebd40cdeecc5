// A stand-in for the program in the update tests, built from the updater library as
// several versions (KL_STUB_VERSION; KL_STUB_MARKS_READY 0 builds one that never confirms
// itself) and padded past 1 MiB so it passes the package checks.
//
//   stub --apply-update ...             runs the update helper
//   stub --self-update ORIGIN CA-FILE   confirms itself, then check, download and apply
//                                       against the loopback endpoint; exits 0 once the
//                                       helper is ready (3 on failure, text in stub-error.txt)
//   stub --apply-only SOURCE            the apply step alone; its refusal on stdout
//   stub                                confirms itself and waits (at most 60 s)
// Every start appends "running <version> <pid>" to update/stub.log. KL_TEST_FAST_UPDATE=1
// shortens the helper's waits.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/data_dir.hpp"
#include "base/exe_path.hpp"
#include "services/http.hpp"
#include "updater/apply_helper.hpp"
#include "updater/update_apply.hpp"
#include "updater/update_check.hpp"
#include "updater/update_download.hpp"
#include "updater/update_markers.hpp"
#include "updater/update_origin.hpp"

#ifndef KL_STUB_VERSION
#define KL_STUB_VERSION "1.0.0"
#endif
#ifndef KL_STUB_MARKS_READY
#define KL_STUB_MARKS_READY 1
#endif

// Program-file padding: a real program is larger than the smallest accepted size.
extern const unsigned char kStubPadding[];
__attribute__((used)) const unsigned char kStubPadding[1'200'000] = {1};

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path update_folder_of(const fs::path& program_folder) {
  return kl::choose_data_dir(program_folder, kl::fallback_data_dir()).path / "update";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  const bool fast = std::getenv("KL_TEST_FAST_UPDATE") != nullptr;
  for (const auto& a : args)
    if (a == "--apply-update") {
      kl::HelperTiming timing;
      if (fast) {
        timing.old_process = 15s;
        timing.settle = 50ms;
        timing.ok_marker = 4s;
      }
      return kl::run_apply_helper(args, update_folder_of, timing);
    }

  auto exe = kl::current_exe_path();
  if (!exe) return 4;
  const fs::path update = update_folder_of(exe->parent_path());
  std::error_code ec;
  fs::create_directories(update, ec);  // may be refused (an unprivileged run): then no log
  std::ofstream(update / "stub.log", std::ios::app)
      << "running " << KL_STUB_VERSION << " " << ::getpid() << "\n";
  if (KL_STUB_MARKS_READY) kl::write_ok_marker(update, KL_STUB_VERSION);

  if (args.size() == 4 && args[1] == "--self-update") {
    kl::updater_testing_set_origin(args[2]);
    kl::http_testing_set_ca_file(args[3]);
    kl::UpdateState state;
    auto fail = [&](const std::string& text) {
      std::ofstream(update / "stub-error.txt") << text;
      return 3;
    };
    if (auto r = kl::run_check_update(state); !r) return fail(r.error());
    if (auto r = kl::run_download_update(state, update, kl::DownloadEnv{}); !r)
      return fail(r.error());
    kl::ApplyEnv env{*exe, update, kl::is_system_folder};
    if (auto r = kl::run_apply_update(state, env); !r) return fail(r.error());
    std::this_thread::sleep_for(300ms);
    return 0;
  }
  if (args.size() == 3 && args[1] == "--apply-only") {
    // The apply step alone, for a package said to be downloaded at args[2]; the refusal
    // goes to standard output.
    kl::UpdateState state;
    {
      auto g = kl::lock_update_state(state);
      kl::UpdateManifest m;
      m.version = "1.0.1";
      (*g)->manifest = m;
      (*g)->package_path = fs::path(args[2]);
    }
    kl::ApplyEnv env{*exe, update, kl::is_system_folder};
    if (auto r = kl::run_apply_update(state, env); !r) {
      std::fputs(r.error().c_str(), stdout);
      return 3;
    }
    return 0;
  }
  for (int i = 0; i < 600; ++i) std::this_thread::sleep_for(100ms);
  return 0;
}
