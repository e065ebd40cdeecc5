// Cancelling a running text search: reader_search_text enters a shared flag under the
// page's query id for the time of its search; reader_search_cancel sets it; the engine reads
// it before each page or chapter.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/guarded.hpp"

namespace kl {

using SearchCancelFlag = std::shared_ptr<std::atomic<bool>>;
using SearchCancelMap = std::unordered_map<std::string, SearchCancelFlag>;

inline constexpr std::string_view kSearchCancelPoisoned = "搜索取消表锁已损坏，请重启应用";

// The process-wide map from query id (compared exactly) to its flag, made on first use.
Guarded<SearchCancelMap>& search_cancel_registry();

// A fresh flag (false) entered under the id, replacing an earlier entry; none is entered when
// the registry's lock is poisoned, but the search still gets its flag.
SearchCancelFlag enter_search_cancel(const std::string& query_id);
// Removes the id's entry when it is still this search's flag (a newer search under the same
// id keeps its own).
void leave_search_cancel(const std::string& query_id, const SearchCancelFlag& flag);

// Sets the flag of a running search; false when no search runs under the id or the lock is
// poisoned. The entry stays: the search removes it when it ends.
bool cancel_search(const std::string& query_id);

}  // namespace kl
