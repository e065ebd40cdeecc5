/*
 * Turns CSV stream requests into calls on the session service and its results into replies. A
 * session is opened first, and the other commands name it by sessionId; page and query also pass
 * the version the caller holds. File work goes through on_blocking, which waits for the job, so
 * the job may refer to locals of the waiting body. Errors from the service are passed on unchanged
 * through fail_app.
 */
#include "commands/csv_stream/csv_stream_commands.hpp"

#include <exception>

#include "app/app_state.hpp"
#include "app/command.hpp"
#include "base/strict_json.hpp"
#include "services/csv_stream/csv_index.hpp"
#include "services/csv_stream/csv_query.hpp"
#include "services/csv_stream/csv_session.hpp"

namespace kl {

namespace {

// Runs fn on the blocking pool and waits for it; a job that ends abnormally fails with kind
// internal and the failure's own text.
template <typename F>
auto on_blocking(AppState& state, F&& fn) -> std::invoke_result_t<F> {
  // The job's own return type is the result, so it must be an expected whose error can be made
  // from an app_error; the handler below builds one from the exception.
  try {
    return state.blocking().submit(std::forward<F>(fn)).get();
  } catch (const std::exception& e) {
    return std::unexpected(app_error(AppErrorKind::Internal, e.what()));
  }
}

}  // namespace

CommandOutcome csv_stream_open(CommandCall& call) {
  const std::string path = call.args.get<std::string>("path");
  std::optional<std::string> delimiter;
  if (const auto* d = call.args.opt<std::string>("delimiter")) delimiter = *d;
  std::optional<TextEncoding> encoding;
  if (const auto* e = call.args.opt<std::string>("encoding"))
    encoding = text_encoding_from_string(*e);
  AppState& state = call.state;
  // Unlike on_blocking, this runner posts a job and waits for nothing, so the job may still be
  // running after the open has been answered. It keeps a reference to the AppState, which must
  // outlive each use of the runner.
  const CsvJobRunner run = [&state](std::function<void()> job) {
    state.blocking().post(std::move(job));
  };
  auto status =
      on_blocking(state, [&] { return open_csv_session(path, delimiter, encoding, run); });
  if (!status) return fail_app(status.error());
  return reply_raw(session_status_json(*status));
}

CommandOutcome csv_stream_cancel(CommandCall& call) {
  // The argument is a session id, so this picks the service's overload and does not call this body
  // again.
  if (auto r = kl::csv_stream_cancel(call.args.get<std::string>("sessionId")); !r)
    return fail_app(r.error());
  return reply_null();
}

CommandOutcome csv_stream_close(CommandCall& call) {
  auto removed = kl::csv_stream_close(call.args.get<std::string>("sessionId"));
  if (!removed) return fail_app(removed.error());
  // The release (folder removal) runs on the blocking pool when this was the last holder.
  auto dropped = on_blocking(call.state, [ref = std::move(*removed)]() mutable -> AppResult<void> {
    ref.reset();
    return {};
  });
  if (!dropped) return fail_app(dropped.error());
  return reply_null();
}

CommandOutcome csv_stream_page(CommandCall& call) {
  auto session = lookup_csv_session(call.args.get<std::string>("sessionId"));
  if (!session) return fail_app(session.error());
  const std::string version = call.args.get<std::string>("version");
  std::optional<std::string> query_id;
  if (const auto* q = call.args.opt<std::string>("queryId")) query_id = *q;
  const auto* offset = call.args.opt<std::uint64_t>("offset");
  const auto* limit = call.args.opt<std::uint64_t>("limit");
  // A missing offset means the first row position, 0. A missing limit is passed on as nullopt, so
  // clamp_page_limit chooses the count.
  const std::uint64_t at = offset ? *offset : 0;
  const std::uint64_t count =
      clamp_page_limit(limit ? std::optional<std::uint64_t>(*limit) : std::nullopt);
  // s is a holder of its own, so a close that arrives while the page is being read cannot destroy
  // the session under it.
  auto page = on_blocking(call.state, [&, s = *session]() -> AppResult<std::string> {
    auto p = read_csv_page(*s, version, query_id, at, count);
    if (!p) return std::unexpected(p.error());
    std::string text;
    write_page_info(text, *p);
    return text;
  });
  if (!page) return fail_app(page.error());
  return reply_raw(std::move(*page));
}

CommandOutcome csv_stream_query(CommandCall& call) {
  // The query is converted before the session is looked up, so a malformed query fails as Invalid
  // even when the session id is unknown.
  auto query = sj::Conv<Query>::from(call.args.get<nlohmann::json>("query"));
  if (!query) return fail_app(app_error(AppErrorKind::Invalid, query.error()));
  auto session = lookup_csv_session(call.args.get<std::string>("sessionId"));
  if (!session) return fail_app(session.error());
  // Read before the job is queued and handed to the query as the expected count. Read inside the
  // job, it would already include a cancel that came while the job was waiting.
  const std::uint64_t expected = (*session)->cancel_count.load();
  const std::string version = call.args.get<std::string>("version");
  auto result = on_blocking(call.state, [&, s = *session]() -> AppResult<std::string> {
    auto r = kl::csv_stream_query(*s, version, *query, expected);
    if (!r) return std::unexpected(r.error());
    return query_result_json(*r);
  });
  if (!result) return fail_app(result.error());
  return reply_raw(std::move(*result));
}

void register_csv_stream_commands(CommandRegistry& r) {
  // The bodies share their names with the session operations they call.
  using Body = CommandOutcome (*)(CommandCall&);
  r.add("csv_stream_open", csv_stream_open);
  r.add("csv_stream_page", csv_stream_page);
  // The cast picks the overload that takes a CommandCall. The open and page bodies call operations
  // with other names and need no cast.
  r.add("csv_stream_query", static_cast<Body>(csv_stream_query));
  r.add("csv_stream_cancel", static_cast<Body>(csv_stream_cancel));
  r.add("csv_stream_close", static_cast<Body>(csv_stream_close));
}

}  // namespace kl
