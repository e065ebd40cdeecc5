// A fresh folder per probe test and the files it writes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kl::testing {

namespace fs = std::filesystem;

// The folder exists only between SetUp and TearDown, so a derived fixture that overrides either
// must call this one too.
class ProbeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id, suite and test name together keep tests apart when several processes run at
    // once.
    tmp_ = fs::temp_directory_path() / (std::string("kl-probe-") + std::to_string(::getpid()) +
                                        "-" + info->test_suite_name() + "-" + info->name());
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
  }
  void TearDown() override { fs::remove_all(tmp_); }

  std::string put(const std::string& name, const std::string& bytes) {
    fs::path p = tmp_ / name;
    // The unnamed stream closes at the end of this statement, so the bytes are written before a
    // caller opens the path.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

  fs::path tmp_;
};

// "line 1\nline 2\n..." for lines first..last.
inline std::string numbered_lines(int first, int last, std::string_view eol = "\n") {
  std::string s;
  for (int i = first; i <= last; ++i) s.append("line ").append(std::to_string(i)).append(eol);
  return s;
}

}  // namespace kl::testing
