// The window commands against a fake window host: AppState in a temporary data folder, the
// dispatcher with the window area's commands, calls made as a given window.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/command.hpp"
#include "app/dispatcher.hpp"
#include "commands/window/window_commands.hpp"
#include "platform/fake/fake_window_host.hpp"
#include "platform/fake/recording.hpp"

namespace kl::testing {

class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id and test name keep test programs running side by side apart: process 42 running a
    // test named Foo gets kl-window-42-Foo.
    dir_ = std::filesystem::temp_directory_path() /
           (std::string("kl-window-") + std::to_string(::getpid()) + "-" + info->name());
    std::filesystem::create_directories(dir_);
    SettingsStore settings;
    settings.data_dir = dir_;
    state_ = std::make_unique<AppState>(DataDir{dir_, true, false}, settings, std::vector<std::string>{},
                                        AppServices{&events_, &shell_});
    state_->attach_windows(&host_);
    dispatcher_ = std::make_unique<Dispatcher>(*state_);
    register_window_commands(dispatcher_->registry());
  }
  // Takes things down in reverse: the dispatcher was built on *state_, so it goes first, and the
  // folder goes only after the state that was given it.
  void TearDown() override {
    dispatcher_.reset();
    state_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Turns the callback into a plain return value by waiting for it, so a command that never
  // replies hangs the test. The callback refers to the local p, which stays alive because get()
  // blocks; a second reply would throw, as a promise can be set only once.
  Reply call(std::string_view name, std::string json = "{}", std::string caller = "main") {
    std::promise<Reply> p;
    auto f = p.get_future();
    dispatcher_->call(name, Payload::json(std::move(json)), CallContext{std::move(caller)},
                      [&p](Reply r) { p.set_value(std::move(r)); });
    return f.get();
  }
  nlohmann::json ok(std::string_view name, std::string json = "{}", std::string caller = "main") {
    Reply r = call(name, std::move(json), std::move(caller));
    EXPECT_TRUE(r.ok) << name << " failed with " << r.json;
    return nlohmann::json::parse(r.json);
  }
  nlohmann::json err(std::string_view name, std::string json = "{}", std::string caller = "main") {
    Reply r = call(name, std::move(json), std::move(caller));
    EXPECT_FALSE(r.ok) << name << " answered " << r.json;
    // An empty body becomes null, and the false makes bad JSON a discarded value instead of an
    // exception.
    return r.json.empty() ? nlohmann::json() : nlohmann::json::parse(r.json, nullptr, false);
  }

  std::filesystem::path dir_;
  RecordingEventSink events_;
  RecordingShellOpen shell_;
  // Declared before state_, which is given pointers to it, to events_ and to shell_; members are
  // destroyed in reverse order, so these outlive it.
  FakeWindowHost host_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// Both rectangles are x, y, width and height; work is the part of area left for windows.
inline MonitorInfo test_monitor(ScreenRect area, ScreenRect work, double scale = 1, bool primary = true) {
  return MonitorInfo{area, work, scale, primary};
}

}  // namespace kl::testing
