#include "app/app_state.hpp"

#include <algorithm>

namespace kl {

namespace {
// The pools' workers start as work comes, not with the program (start-up needs none of them
// before its first answer); one waiting this long for a job ends.
constexpr std::chrono::milliseconds kPoolIdleEnd = std::chrono::seconds(30);
}  // namespace

AppState::AppState(DataDir data_dir, SettingsStore settings, std::vector<std::string> launch,
                   AppServices services, PoolSizes pools)
    : settings_store(std::string(kSettingsPoisonedText), std::move(settings)),
      launch_files(std::string(kLaunchFilesPoisoned), std::move(launch)),
      data_dir_(std::move(data_dir)),
      services_(services),
      blocking_(std::make_unique<TaskPool>(pools.blocking, "kl-blocking", TaskPool::kUnbounded,
                                           kPoolIdleEnd)),
      tasks_(std::make_unique<TaskPool>(pools.tasks, "kl-tasks", TaskPool::kUnbounded,
                                        kPoolIdleEnd)) {}

AppState::~AppState() {
  // Tasks may still queue blocking work: stop the task pool first, then the blocking one.
  tasks_.reset();
  blocking_.reset();
}

TierLimits current_tier_limits(AppState& state) {
  TierLimits limits;
  auto store = state.settings_store.lock();
  if (!store) return limits;
  limits.normalMaxBytes = std::clamp<std::uint64_t>((*store)->settings.largeFileMaxBytes, 4194304, 67108864);
  limits.normalMaxLines = std::clamp<std::uint64_t>((*store)->settings.largeFileMaxLines, 100000, 2000000);
  return limits;
}

AppResult<std::filesystem::path> settings_data_dir(AppState& state) {
  return state.settings_store.with([](SettingsStore& s) { return s.data_dir; });
}

std::optional<std::string> get_tab_text(const TabMap& tabs, const std::string& id) {
  auto it = tabs.find(id);
  if (it == tabs.end()) return std::nullopt;
  return it->second.content;
}

TabContent* get_tab_entry(TabMap& tabs, const std::string& id) {
  auto it = tabs.find(id);
  return it == tabs.end() ? nullptr : &it->second;
}

void insert_tab_entry(TabMap& tabs, const std::string& id, TabContent entry) {
  tabs.insert_or_assign(id, std::move(entry));
}

std::optional<TabContent> remove_tab_entry(TabMap& tabs, const std::string& id) {
  auto node = tabs.extract(id);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

void replace_tab_text(TabMap& tabs, const std::string& id, std::string text) {
  auto it = tabs.find(id);
  if (it == tabs.end()) return;
  it->second.size = text.size();
  it->second.content = std::move(text);
}

}  // namespace kl
