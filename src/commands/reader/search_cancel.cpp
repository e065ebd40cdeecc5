// reader_search_cancel and the registry of running searches.
#include "commands/reader/search_cancel.hpp"

#include "app/command.hpp"
#include "commands/reader/reader_commands.hpp"

namespace kl {

Guarded<SearchCancelMap>& search_cancel_registry() {
  // A function-local static is initialised once even when several threads make the first call
  // together.
  static Guarded<SearchCancelMap> registry{std::string(kSearchCancelPoisoned)};
  return registry;
}

SearchCancelFlag enter_search_cancel(const std::string& query_id) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  (void)search_cancel_registry().with([&](SearchCancelMap& m) { m[query_id].push_back(flag); });
  return flag;
}

void leave_search_cancel(const std::string& query_id, const SearchCancelFlag& flag) {
  (void)search_cancel_registry().with([&](SearchCancelMap& m) {
    auto it = m.find(query_id);
    if (it == m.end()) return;
    // Shared pointers compare by address, not by the bool they point to, so of two flags that both
    // hold false only this search's own is removed.
    std::erase(it->second, flag);
    if (it->second.empty()) m.erase(it);
  });
}

bool cancel_search(const std::string& query_id) {
  auto r = search_cancel_registry().with([&](SearchCancelMap& m) {
    auto it = m.find(query_id);
    if (it == m.end()) return false;
    for (const auto& flag : it->second) flag->store(true);
    return true;
  });
  // Two answers are joined here: r tells whether the lock could be taken, *r whether the id had an
  // entry. Testing r alone would report true for an unknown id.
  return r && *r;
}

namespace {

CommandOutcome reader_search_cancel(CommandCall& call) {
  return reply_json(nlohmann::json(cancel_search(call.args.get<std::string>("queryId"))));
}

}  // namespace

void register_search_cancel_commands(CommandRegistry& registry) {
  registry.add("reader_search_cancel", reader_search_cancel);
}

}  // namespace kl
