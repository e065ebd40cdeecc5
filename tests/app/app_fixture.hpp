// A headless application in a temporary data folder: AppState with recording platform
// doubles, the dispatcher with the application commands, and a blocking call helper.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>

#include <nlohmann/json.hpp>

#include "commands/app/app_commands.hpp"
#include "app/app_state.hpp"
#include "app/command.hpp"
#include "app/dispatcher.hpp"
#include "platform/fake/recording.hpp"

namespace kl::testing {

namespace fs = std::filesystem;

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           (std::string("kl-app-") + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    dispatcher_.reset();
    state_.reset();
    fs::remove_all(dir_);
  }

  // Builds the state from the folder as it is now (call after preparing config.json).
  void start(std::vector<std::string> launch_files = {}) {
    state_ = std::make_unique<AppState>(DataDir{dir_, true, true}, load_settings_store(dir_), std::move(launch_files),
                                        AppServices{&events_, &shell_, fonts_});
    dispatcher_ = std::make_unique<Dispatcher>(*state_);
    register_app_commands(dispatcher_->registry());
  }

  Reply call(std::string_view name, std::string json = "{}") {
    if (!dispatcher_) start();
    std::promise<Reply> p;
    auto f = p.get_future();
    dispatcher_->call(name, Payload::json(std::move(json)), CallContext{"main"},
                      [&p](Reply r) { p.set_value(std::move(r)); });
    return f.get();
  }

  // The error value of a failed call, parsed.
  nlohmann::json err(std::string_view name, std::string json = "{}") {
    Reply r = call(name, std::move(json));
    EXPECT_FALSE(r.ok) << name << " answered " << r.json;
    return nlohmann::json::parse(r.json);
  }
  nlohmann::json ok(std::string_view name, std::string json = "{}") {
    Reply r = call(name, std::move(json));
    EXPECT_TRUE(r.ok) << name << " failed with " << r.json;
    return nlohmann::json::parse(r.json);
  }

  void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path dir_;
  RecordingEventSink events_;
  RecordingShellOpen shell_;
  FontSources* fonts_ = nullptr;  // set before start() to give the font list its sources
  std::unique_ptr<AppState> state_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

inline nlohmann::json app_error_json(std::string_view kind, std::string_view message) {
  return nlohmann::json{{"detail", nullptr}, {"kind", kind}, {"message", message}};
}

}  // namespace kl::testing
