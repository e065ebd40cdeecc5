// Shared by the CSV stream suites: a private temporary folder as $TMPDIR, a worker pool for
// the index tasks, opening a session and waiting for its task, and the python reference.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/task_pool.hpp"
#include "services/csv_stream/csv_index.hpp"
#include "services/csv_stream/csv_session.hpp"

namespace kl::csvtest {

namespace fs = std::filesystem;

// One $TMPDIR for the whole test process, set before any session folder is made.
inline const fs::path& temp_root() {
  static const fs::path root = [] {
    std::string templ = (fs::temp_directory_path() / "kl-csv-test-XXXXXX").string();
    const char* made = ::mkdtemp(templ.data());
    fs::path p = made ? fs::path(made) : fs::temp_directory_path();
    fs::create_directories(p / "tmp");
    fs::create_directories(p / "work");
    ::setenv("TMPDIR", (p / "tmp").c_str(), 1);
    return p;
  }();
  return root;
}

inline fs::path work_dir() {
  return temp_root() / "work";
}

inline TaskPool& pool() {
  static TaskPool p(4, "csv-test");
  return p;
}

inline CsvJobRunner runner() {
  return [](std::function<void()> job) { pool().post(std::move(job)); };
}

inline fs::path write_file(const std::string& name, const std::string& bytes) {
  fs::path p = work_dir() / name;
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline fs::path session_folder(const std::string& id) {
  return csv_temp_dir() / (std::string(kCsvFolderPrefix) + id);
}

// Waits (bounded) until the session's index task has ended; returns its final status.
inline CsvSessionStatus wait_indexed(const std::string& id) {
  auto s = lookup_csv_session(id);
  EXPECT_TRUE(s.has_value());
  if (!s) return {};
  for (int i = 0; i < 30000 && (*s)->busy.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto st = snapshot_session_status(**s);
  EXPECT_TRUE(st.has_value());
  return st ? *st : CsvSessionStatus{};
}

inline AppResult<CsvSessionStatus> open(const fs::path& p,
                                        std::optional<std::string> delim = std::nullopt,
                                        std::optional<TextEncoding> enc = std::nullopt) {
  temp_root();
  return open_csv_session(p.string(), delim, enc, runner());
}

inline void close(const std::string& id) {
  (void)csv_stream_close(id);
}

inline int run(const std::string& cmd) {
  return std::system(cmd.c_str());
}

// Runs the reference writer; returns its result.json (rows and index beside it in `out`).
inline nlohmann::json reference(const fs::path& source, std::string_view enc,
                                std::string_view delim, const fs::path& out) {
  fs::create_directories(out);
  std::string cmd = std::string("python3 '") + KL_CSV_REFERENCE + "' index '" + source.string() +
                    "' " + std::string(enc) + " '" + std::string(delim) + "' '" + out.string() +
                    "'";
  EXPECT_EQ(run(cmd), 0) << cmd;
  return nlohmann::json::parse(read_file(out / "result.json"));
}

}  // namespace kl::csvtest

namespace kl::csvtest {

// Removes the private temporary folder when the suite ends.
class TempRootCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(temp_root(), ec);
  }
};

}  // namespace kl::csvtest
