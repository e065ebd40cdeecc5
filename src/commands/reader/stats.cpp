// Reading time per day and the reading statistics of the start page.
#include <nlohmann/json.hpp>

#include "app/command.hpp"
#include "base/json_text.hpp"
#include "commands/reader/reader_access.hpp"
#include "commands/reader/reader_commands.hpp"
#include "reader/store/reading_records.hpp"

namespace kl {
namespace {

CommandOutcome reader_add_reading_time(CommandCall& call) {
  // Failures are dropped: reading time is a statistic, never worth interrupting the reader.
  if (ReadingStore* store = store_of(call.state))
    (void)store_add_reading_time(*store, call.args.get<std::string>("day"),
                                 call.args.get<std::uint32_t>("seconds"));
  // The reply is null with or without a store and whether or not the write succeeded, so the page
  // cannot tell these cases apart.
  return reply_null();
}

CommandOutcome reader_reading_stats(CommandCall& call) {
  // Without a store this default record is what gets written, so the page still receives an object
  // with the same keys.
  ReadingStats s;
  if (ReadingStore* store = store_of(call.state))
    s = store_reading_stats(*store, utc_day_number_now());
  // The ordered form keeps keys in the order they are added; plain nlohmann::json would sort them
  // by name and put avgSessionMinutes first.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["totalMinutes"] = s.total_minutes;
  j["finishedCount"] = s.finished_count;
  j["inProgressCount"] = s.in_progress_count;
  j["monthMinutes"] = s.month_minutes;
  j["weekMinutes"] = s.week_minutes;
  j["avgSessionMinutes"] = s.avg_session_minutes;
  // Created as an array up front, since a default json value is null: an empty week_hours gives []
  // this way.
  nlohmann::ordered_json hours = nlohmann::ordered_json::array();
  for (double h : s.week_hours) hours.push_back(h);
  j["weekHours"] = std::move(hours);
  return reply_raw(dump_json(j));
}

}  // namespace

void register_stats_commands(CommandRegistry& registry) {
  registry.add("reader_add_reading_time", reader_add_reading_time);
  registry.add("reader_reading_stats", reader_reading_stats);
}

}  // namespace kl
