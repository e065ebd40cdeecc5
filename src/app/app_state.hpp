// AppState: the one record of application state for the whole process. Each store has
// its own lock (Guarded<T>) with its fixed poisoned text; a command copies what it needs
// and releases the lock before any file, network or window work.
//
// Lock order: the tab store may be held while the settings store is taken (a new tab's
// size tier reads the tier limits), never the reverse; no other two stores are held
// together.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/asset_scope.hpp"
#include "app/data_dir.hpp"
#include "app/text_handoff.hpp"
#include "base/guarded.hpp"
#include "base/task_pool.hpp"
#include "models/popout_records.hpp"
#include "models/settings_store.hpp"
#include "models/text_enums.hpp"
#include "models/window_records.hpp"
#include "platform/event_sink.hpp"
#include "platform/font_sources.hpp"
#include "platform/shell_open.hpp"
#include "text/path_records.hpp"
#include "text/size_tier.hpp"

namespace kl {

struct ReaderCore;  // the reading library's state (reader/core), built at start-up and set in `reader`

// Poisoned-lock texts, one per store.
inline constexpr std::string_view kTabsPoisoned = "标签状态锁已损坏，请重启应用";
inline constexpr std::string_view kLaunchFilesPoisoned = "启动参数锁已损坏，请重启应用";
// The probe jobs and index cache are the large-file area's own state (src/commands/probe).
inline constexpr std::string_view kProbePoisoned = "探查器状态锁已损坏，请重启应用";
inline constexpr std::string_view kFidelityPoisoned = "文件保真度记录锁已损坏，请重启应用";
inline constexpr std::string_view kLineEndingsPoisoned = "换行符画像记录锁已损坏，请重启应用";
inline constexpr std::string_view kPopoutsPoisoned = "弹出窗状态锁已损坏，请重启应用";
inline constexpr std::string_view kLinksPoisoned = "窗口关系锁已损坏，请重启应用";
// The tier cache and the close watch have safe defaults instead of a text; their locks
// still need a name for diagnostics.
inline constexpr std::string_view kTierCachePoisoned = "大小档缓存锁已损坏，请重启应用";
inline constexpr std::string_view kShutdownPoisoned = "关闭看护锁已损坏，请重启应用";

// One resident editor tab; the workspace commands decide the values.
struct TabContent {
  std::string content;
  std::optional<std::string> path;
  TextEncoding encoding = TextEncoding::Utf8;
  std::uint64_t size = 0;  // byte length of `content`
  SizeTier tier = SizeTier::Normal;
};
using TabMap = std::unordered_map<std::string, TabContent>;


// Platform services the commands reach through the state (never GTK directly).
struct AppServices {
  EventSink* events = nullptr;      // required
  ShellOpen* shell_open = nullptr;  // required
  FontSources* fonts = nullptr;     // the font list fails without it
};

class WindowHost;

struct PoolSizes {
  std::size_t tasks = 4;
  std::size_t blocking = 8;
};

class AppState {
 public:
  AppState(DataDir data_dir, SettingsStore settings, std::vector<std::string> launch_files,
           AppServices services, PoolSizes pools = {});
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  std::shared_ptr<ReaderCore> reader;
  Guarded<TabMap> tabs{std::string(kTabsPoisoned)};
  Guarded<SettingsStore> settings_store;
  Guarded<std::vector<std::string>> launch_files;
  // Per-path records of the text workspace, stored in this order: fidelity, line endings, tier.
  Guarded<FidelityRecords> fidelity{std::string(kFidelityPoisoned)};
  Guarded<EolRecords> line_endings{std::string(kLineEndingsPoisoned)};
  Guarded<TierCache> tier_cache{std::string(kTierCachePoisoned)};
  // Pop-out payloads waiting for their window's page, by window label.
  Guarded<std::unordered_map<std::string, PopoutPayload>> popouts{std::string(kPopoutsPoisoned)};
  Guarded<std::vector<WindowLink>> links{std::string(kLinksPoisoned)};
  Guarded<std::optional<ShutdownWatch>> shutdown{std::string(kShutdownPoisoned)};

  // Large texts waiting for their page's fetch over the `tl` scheme.
  TextHandoff text_handoff;

  // Folders the asset scheme may serve from (allow_asset_dir adds to it).
  AssetScope asset_scope;

  const DataDir& data_dir() const { return data_dir_; }
  EventSink& events() const { return *services_.events; }
  ShellOpen& shell_open() const { return *services_.shell_open; }
  FontSources* fonts() const { return services_.fonts; }
  // The program's windows while the desktop shell runs (nullptr before and after, and in
  // processes without windows). Main thread: the shell attaches and detaches it there.
  WindowHost* windows() const { return windows_; }
  void attach_windows(WindowHost* host) { windows_ = host; }
  // Task commands run here; their file and database work goes to the blocking pool.
  TaskPool& tasks() { return *tasks_; }
  TaskPool& blocking() { return *blocking_; }

 private:
  DataDir data_dir_;
  AppServices services_;
  WindowHost* windows_ = nullptr;
  // Last, so they are joined first: queued jobs finish while the stores still exist.
  std::unique_ptr<TaskPool> blocking_;
  std::unique_ptr<TaskPool> tasks_;
};

// The limits from the settings store; the defaults when its lock is poisoned.
TierLimits current_tier_limits(AppState& state);

// A copy of the data folder held by the settings store, or its poisoned-lock error.
AppResult<std::filesystem::path> settings_data_dir(AppState& state);

// Tab store operations; the caller holds the tab store's lock.
std::optional<std::string> get_tab_text(const TabMap& tabs, const std::string& id);
TabContent* get_tab_entry(TabMap& tabs, const std::string& id);
void insert_tab_entry(TabMap& tabs, const std::string& id, TabContent entry);
std::optional<TabContent> remove_tab_entry(TabMap& tabs, const std::string& id);
// update_tab_content: an existing entry gets the new text and its byte length as size;
// without an entry the text is dropped.
void replace_tab_text(TabMap& tabs, const std::string& id, std::string text);

}  // namespace kl
