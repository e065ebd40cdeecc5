// A headless application with the probe's commands over its own ProbeState, recording events.
#pragma once

#include <future>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/command.hpp"
#include "app/dispatcher.hpp"
#include "commands/probe/probe_commands.hpp"
#include "platform/fake/recording.hpp"
#include "probe/probe_files.hpp"
#include "services/probe/probe_state.hpp"

namespace kl::testing {

using Json = nlohmann::json;

class ProbeApp : public ProbeFiles {
 protected:
  void SetUp() override {
    ProbeFiles::SetUp();
    fs::create_directories(tmp_ / "data");
    // The state gets the sinks by address; as plain members they outlive it, since TearDown resets
    // the state first.
    state_ = std::make_unique<AppState>(DataDir{tmp_ / "data", true, true},
                                        load_settings_store(tmp_ / "data"),
                                        std::vector<std::string>{}, AppServices{&events_, &shell_});
    dispatcher_ = std::make_unique<Dispatcher>(*state_);
    // Shared with the registered commands, so a test can join the jobs that a command started.
    probe_ = std::make_shared<ProbeState>(std::string(kProbePoisoned));
    register_probe_commands(dispatcher_->registry(), probe_);
  }
  void TearDown() override {
    // Reverse order of SetUp: the dispatcher was built on *state_ and must go before it, and the
    // folder goes last. The first reset drops only the fixture's own reference.
    probe_.reset();
    dispatcher_.reset();
    state_.reset();
    ProbeFiles::TearDown();
  }

  Reply call(std::string_view name, const Json& args) {
    std::promise<Reply> p;
    auto f = p.get_future();
    // Makes the callback style call synchronous. The callback holds the local promise by
    // reference, which works because f.get() blocks until a reply is set; a callback that never
    // ran would hang the test here.
    dispatcher_->call(name, Payload::json(args.dump()), CallContext{"main"},
                      [&p](Reply r) { p.set_value(std::move(r)); });
    return f.get();
  }
  Json ok(std::string_view name, const Json& args) {
    Reply r = call(name, args);
    EXPECT_TRUE(r.ok) << name << " failed with " << r.json;
    return Json::parse(r.json);
  }
  Json err(std::string_view name, const Json& args) {
    Reply r = call(name, args);
    EXPECT_FALSE(r.ok) << name << " answered " << r.json;
    return Json::parse(r.json);
  }

  // Payloads of the recorded events of one name, from the `from`th event recorded on.
  std::vector<Json> events(std::string_view name, std::size_t from = 0) const {
    // `from` counts recorded events of every name, as event_count() does. Taking the count before
    // a call, say 5, and passing it here skips indexes 0 to 4; a value past the end gives an empty
    // list.
    std::vector<Json> out;
    const auto all = events_.events();
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].name == name) out.push_back(Json::parse(all[i].payload));
    return out;
  }
  std::size_t event_count() const { return events_.events().size(); }

  RecordingEventSink events_;
  RecordingShellOpen shell_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::shared_ptr<ProbeState> probe_;
};

}  // namespace kl::testing
