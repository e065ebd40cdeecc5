// The updater's heavy steps, one per run, for the run script to time against peer tools:
//   kl_bench_updater download URL SHA256 SIZE CA-FILE UPDATE-DIR   (zip package, whole road)
//   kl_bench_updater tree PACKAGE STAGING                           (tree package checks)
//   kl_bench_updater replace TREE PROGRAM BACKUP   (overwrite_tree, then its undo; prints both
//                                                   times, so PROGRAM ends as it began)
// Prints the growth of the peak resident memory over the step, in KiB.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/resource.h>

#include "services/http.hpp"
#include "updater/folder_replace.hpp"
#include "updater/package_checks.hpp"
#include "updater/update_download.hpp"
#include "updater/update_origin.hpp"

namespace {

long peak_kib() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

int usage() {
  std::fprintf(stderr,
               "usage: kl_bench_updater download URL SHA256 SIZE CA-FILE UPDATE-DIR\n"
               "       kl_bench_updater tree PACKAGE STAGING\n"
               "       kl_bench_updater replace TREE PROGRAM BACKUP\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  const long before = peak_kib();
  if (mode == "download" && argc == 7) {
    kl::UpdateManifest m;
    m.version = "9.9.9";
    m.url = argv[2];
    m.sha256 = argv[3];
    m.size = std::strtoull(argv[4], nullptr, 10);
    kl::http_testing_set_ca_file(argv[5]);
    kl::UpdateState state;
    kl::DownloadEnv env;
    env.update_dir = argv[6];
    auto r = kl::download_update_package(m, state, env);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      return 1;
    }
  } else if (mode == "tree" && argc == 4) {
    std::filesystem::path staging = argv[3];
    std::filesystem::create_directories(staging);
    auto r = kl::check_update_package(argv[2], staging, staging / "kestrolane",
                                      staging / "tree.zip.sha256", "00");
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      return 1;
    }
  } else if (mode == "replace" && argc == 5) {
    kl::TreeBackup backup;
    backup.dir = argv[4];
    std::filesystem::create_directories(backup.dir);
    auto t0 = std::chrono::steady_clock::now();
    auto r = kl::overwrite_tree(argv[2], argv[2], argv[3], backup);
    auto t1 = std::chrono::steady_clock::now();
    auto undo = kl::restore_tree_from_backup(backup, argv[3]);
    auto t2 = std::chrono::steady_clock::now();
    if (!r || !undo.empty()) {
      std::fprintf(stderr, "%s\n", r ? undo.front().c_str() : r.error().c_str());
      return 1;
    }
    std::printf("overwrite_tree: %.3f s (%zu overwritten, %zu created)\n",
                std::chrono::duration<double>(t1 - t0).count(), backup.overwritten.size(),
                backup.created.size());
    std::printf("restore_tree_from_backup: %.3f s\n",
                std::chrono::duration<double>(t2 - t1).count());
  } else {
    return usage();
  }
  std::printf("peak RSS growth: %ld KiB\n", peak_kib() - before);
  return 0;
}
