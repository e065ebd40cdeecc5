// Cancelling a running text search: reader_search_text enters a shared flag under the
// page's query id for the time of its search; reader_search_cancel sets it; the engine reads
// it before each page or chapter. Two searches started under one id while the first still
// runs both stay reachable: each keeps its own flag in the id's entry until it ends, and a
// cancel under that id stops them all.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/guarded.hpp"

namespace kl {

using SearchCancelFlag = std::shared_ptr<std::atomic<bool>>;
using SearchCancelMap = std::unordered_map<std::string, std::vector<SearchCancelFlag>>;

inline constexpr std::string_view kSearchCancelPoisoned = "搜索取消表锁已损坏，请重启应用";

// The process-wide map from query id (compared exactly) to its flag, made on first use.
Guarded<SearchCancelMap>& search_cancel_registry();

// A fresh flag (false) entered under the id beside the flags of searches still running under
// it; none is entered when the registry's lock is poisoned, but the search still gets its flag.
SearchCancelFlag enter_search_cancel(const std::string& query_id);
// Removes this search's flag from the id's entry (the other searches under the id keep
// theirs); the entry goes with its last flag.
void leave_search_cancel(const std::string& query_id, const SearchCancelFlag& flag);

// Sets the flags of the searches running under the id; false when none runs under it or the
// lock is poisoned. The entry stays: the search removes it when it ends.
bool cancel_search(const std::string& query_id);

}  // namespace kl
