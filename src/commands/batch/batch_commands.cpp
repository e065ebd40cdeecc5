// Both commands check their arguments here and run the walk as one job of the blocking pool.
#include "commands/batch/batch_commands.hpp"

#include <exception>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "services/batch/batch_encoding_scan.hpp"
#include "services/batch/batch_find.hpp"
#include "services/batch/batch_walk.hpp"

namespace kl {

namespace {

// Keeps "not given" apart from "given but empty": without ignoredDirs the result is nullopt, while
// an empty array comes back as an empty list.
std::optional<std::vector<std::string>> ignored_arg(const CommandArgs& args) {
  if (const auto* v = args.opt<std::vector<std::string>>("ignoredDirs")) return *v;
  return std::nullopt;
}

// Runs fn on the blocking pool; a job that throws or is refused fails with failed_text.
template <typename F>
CommandOutcome run_on_pool(AppState& state, std::string_view failed_text, F&& fn) {
  // get() blocks the calling thread until the job ends and rethrows what the job threw, so a
  // failure in the job and one in submit reach the same handler.
  try {
    return state.blocking().submit(std::forward<F>(fn)).get();
  } catch (const std::exception& e) {
    // The format text is known only at run time, hence fmt::runtime. It may hold one {} at most,
    // since a second would find no argument and make fmt throw.
    return fail_text(fmt::format(fmt::runtime(failed_text), e.what()));
  }
}

CommandOutcome batch_find(CommandCall& call) {
  const auto& args = call.args;
  // The matcher is built before anything is queued, so a bad pattern is answered at once and takes
  // no place in the pool.
  auto matcher = build_batch_matcher(args.get<std::string>("pattern"), args.get<bool>("isRegex"),
                                     args.get<bool>("caseSensitive"), args.get<bool>("wholeWord"));
  if (!matcher) return fail_text(matcher.error());
  const std::uint32_t limit = batch_limit(args.opt<std::uint32_t>("maxHits"));
  auto ignored = ignored_dirs_with_git(ignored_arg(args));
  // The job gets its own root, matcher and ignore list by move, so it holds no reference into the
  // call's arguments.
  std::string root = args.get<std::string>("root");
  return run_on_pool(call.state, "批量搜索任务失败：{}",
                     [root = std::move(root), m = std::move(*matcher), limit,
                      ignored = std::move(ignored)]() -> CommandOutcome {
                       // A find that fails by itself returns its own text; only exceptions get the
                       // wording passed to run_on_pool.
                       auto r = run_batch_find(root, m, limit, ignored);
                       if (!r) return fail_text(r.error());
                       return reply_raw(batch_find_json(*r));
                     });
}

CommandOutcome batch_encoding_scan(CommandCall& call) {
  const auto& args = call.args;
  const auto target = text_encoding_from_string(args.get<std::string>("target"));
  if (!target) return fail_text("目标编码无效");  // the bridge refuses other tags first
  const std::uint32_t limit = batch_limit(args.opt<std::uint32_t>("maxFiles"));
  auto ignored = ignored_dirs_with_git(ignored_arg(args));
  std::string root = args.get<std::string>("root");
  return run_on_pool(call.state, "批量编码扫描任务失败：{}",
                     [root = std::move(root), t = *target, limit,
                      ignored = std::move(ignored)]() -> CommandOutcome {
                       // Unlike the find, the scan's result has no error branch and is written out
                       // directly.
                       return reply_raw(batch_encoding_scan_json(
                           run_batch_encoding_scan(root, t, limit, ignored)));
                     });
}

}  // namespace

void register_batch_commands(CommandRegistry& r) {
  r.add("batch_find", batch_find);
  r.add("batch_encoding_scan", batch_encoding_scan);
}

}  // namespace kl
