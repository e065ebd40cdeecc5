// The collection runs as one job of the blocking pool with a shared handle of the reader.
#include "commands/info/info_commands.hpp"

#include "app/app_state.hpp"
#include "app/blocking.hpp"
#include "services/file_info/file_info.hpp"

namespace kl {

namespace {

CommandOutcome file_info(CommandCall& call) {
  std::shared_ptr<ReaderCore> reader = call.state.reader;
  if (!reader) return fail_app(app_error(AppErrorKind::Internal, "信息采集任务失败：阅读器未就绪"));
  std::string path = call.args.get<std::string>("path");
  auto info =
      run_blocking<std::string>(call.state, "信息采集任务失败：{}",
                                [reader, path = std::move(path)]() -> AppResult<std::string> {
                                  auto r = collect_file_info(*reader, path);
                                  if (!r) return std::unexpected(r.error());
                                  return file_info_json(*r);
                                });
  if (!info) return fail_app(info.error());
  return reply_raw(std::move(*info));
}

}  // namespace

void register_info_commands(CommandRegistry& r) {
  r.add("file_info", file_info);
}

}  // namespace kl
