// A fresh folder per test for the files it generates.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kl::testing {

namespace fs = std::filesystem;

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps test runs in parallel processes apart, and suite and test name separate
    // the tests within one.
    tmp_ = fs::temp_directory_path() /
           (std::string("kl-ws-") + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    // Ids are reused, so a crashed earlier run may have left a folder of the same name.
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
  }
  void TearDown() override { fs::remove_all(tmp_); }

  std::string put(const std::string& name, const std::string& bytes) {
    fs::path p = tmp_ / name;
    // Binary mode writes the bytes unchanged. The temporary stream closes at the end of the
    // statement, so the file is complete when its path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

  fs::path tmp_;
};

}  // namespace kl::testing
