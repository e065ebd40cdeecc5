// The application fixture with the workspace's file and edit commands.
#pragma once

#include "app/app_fixture.hpp"
#include "commands/edit/edit_commands.hpp"
#include "commands/file/file_commands.hpp"
#include "commands/plugins/plugin_commands.hpp"
#include "commands/save/save_commands.hpp"
#include "commands/session/session_commands.hpp"
#include "reader/core/reader_core.hpp"
#include "reader/store/reading_store.hpp"

namespace kl::testing {

class WorkspaceFixture : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    start();
    register_file_commands(dispatcher_->registry());
    register_edit_commands(dispatcher_->registry());
    register_save_commands(dispatcher_->registry());
    register_session_commands(dispatcher_->registry());
    register_plugin_commands(dispatcher_->registry());
    // A reader without engines over an in-memory reading store: the save commands ask it
    // which documents the reader has opened.
    auto store = open_memory_store();
    ASSERT_TRUE(store) << store.error();
    store_ = *store;
    state_->reader = std::make_shared<ReaderCore>(std::vector<EnginePtr>{}, nullptr);
    state_->reader->reading_store = store_;
  }
  void TearDown() override {
    dispatcher_.reset();
    state_.reset();
    store_.reset();
    AppFixture::TearDown();
  }

  std::string put(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / "files" / name;
    write_file(p, bytes);
    return p.string();
  }

  std::shared_ptr<ReadingStore> store_;

  static std::string path_args(const std::string& path, std::string_view extra = "") {
    return "{\"path\":" + nlohmann::json(path).dump() + std::string(extra) + "}";
  }
};

}  // namespace kl::testing
