// The application fixture with the workspace's file and edit commands.
#pragma once

#include "app/app_fixture.hpp"
#include "commands/edit/edit_commands.hpp"
#include "commands/file/file_commands.hpp"

namespace kl::testing {

class WorkspaceFixture : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    start();
    register_file_commands(dispatcher_->registry());
    register_edit_commands(dispatcher_->registry());
  }

  std::string put(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / "files" / name;
    write_file(p, bytes);
    return p.string();
  }

  static std::string path_args(const std::string& path, std::string_view extra = "") {
    return "{\"path\":" + nlohmann::json(path).dump() + std::string(extra) + "}";
  }
};

}  // namespace kl::testing
