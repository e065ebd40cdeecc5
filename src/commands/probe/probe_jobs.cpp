// probe_build_index, probe_search and probe_cancel: short commands that register a background
// job of the probe and return; the job reports through its events.
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "commands/probe/probe_commands.hpp"
#include "services/probe/probe_jobs.hpp"

namespace kl {

namespace {

using SharedProbe = std::shared_ptr<ProbeState>;

std::optional<TextEncoding> encoding_arg(CommandCall& call) {
  const std::string* tag = call.args.opt<std::string>("encoding");
  return tag ? text_encoding_from_string(*tag) : std::nullopt;
}

// Events go to every page through the application's sink, which outlives the probe state.
ProbeEmit emitter(CommandCall& call) {
  EventSink* sink = &call.state.events();
  return
      [sink](std::string_view name, std::string payload) { sink->emit(name, std::move(payload)); };
}

CommandOutcome probe_build_index(ProbeState& state, CommandCall& call) {
  auto r = start_index_build(state, emitter(call), call.args.get<std::string>("path"),
                             encoding_arg(call));
  if (!r) return fail_app(r.error());
  return reply_null();
}

CommandOutcome probe_search(ProbeState& state, CommandCall& call) {
  SearchRequest req;
  req.path = call.args.get<std::string>("path");
  req.encoding = encoding_arg(call);
  // The page's pattern is checked here (1 to 65,536 bytes), not by the argument decoder.
  req.pattern = call.args.take<std::string>("pattern");
  const bool* is_regex = call.args.opt<bool>("isRegex");
  const bool* case_sensitive = call.args.opt<bool>("caseSensitive");
  req.is_regex = is_regex && *is_regex;
  req.case_sensitive = !case_sensitive || *case_sensitive;
  auto id = start_probe_search(state, emitter(call), std::move(req));
  if (!id) return fail_app(id.error());
  return reply_json(nlohmann::json(*id));
}

CommandOutcome probe_cancel(ProbeState& state, CommandCall& call) {
  return reply_json(nlohmann::json(state.cancel_job(call.args.get<std::string>("jobId"))));
}

template <CommandOutcome (*Body)(ProbeState&, CommandCall&)>
CommandBody bind(const SharedProbe& state) {
  return [state](CommandCall& call) { return Body(*state, call); };
}

}  // namespace

void register_probe_job_commands(CommandRegistry& registry, const SharedProbe& state) {
  registry.add("probe_build_index", bind<probe_build_index>(state));
  registry.add("probe_search", bind<probe_search>(state));
  registry.add("probe_cancel", bind<probe_cancel>(state));
}

void register_probe_commands(CommandRegistry& registry, std::shared_ptr<ProbeState> state) {
  register_probe_read_commands(registry, state);
  register_probe_job_commands(registry, state);
}

void register_probe_commands(CommandRegistry& registry) {
  register_probe_commands(registry, std::make_shared<ProbeState>(std::string(kProbePoisoned)));
}

}  // namespace kl
