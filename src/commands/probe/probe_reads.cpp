// probe_meta, probe_open, probe_tail, probe_range and probe_window: each opens the file afresh,
// uses the cached line index when it matches this version of the file, and proves the file
// unchanged at the end of its read.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "base/file_helpers.hpp"
#include "commands/probe/probe_commands.hpp"
#include "models/text_records.hpp"
#include "services/probe/probe_state.hpp"
#include "text/edit_window.hpp"
#include "text/line_reads.hpp"

namespace kl {

namespace {

using SharedProbe = std::shared_ptr<ProbeState>;

// nullopt for an absent tag leaves the choice of encoding to open_probe_source.
std::optional<TextEncoding> reads_encoding_arg(CommandCall& call) {
  const std::string* tag = call.args.opt<std::string>("encoding");
  return tag ? text_encoding_from_string(*tag) : std::nullopt;
}

std::optional<std::uint64_t> u64_arg(CommandCall& call, std::string_view key) {
  const std::uint64_t* v = call.args.opt<std::uint64_t>(key);
  return v ? std::optional<std::uint64_t>(*v) : std::nullopt;
}

// Absent: the default; 0: 1; at most `most`.
std::uint64_t clamp_count(std::optional<std::uint64_t> v, std::uint64_t dflt, std::uint64_t most) {
  return std::clamp<std::uint64_t>(v.value_or(dflt), 1, most);
}

// What one request works on. The index is null when the cache holds none for this version of the
// file; the shared pointer keeps it alive for the whole request, even if the cache drops it
// meanwhile.
struct Opened {
  ProbeFile probe;
  std::shared_ptr<const LineIndex> index;
};

AppResult<Opened> open_with_index(ProbeState& state, CommandCall& call) {
  const std::string& path = call.args.get<std::string>("path");
  auto probe = open_probe_source(path, reads_encoding_arg(call));
  if (!probe) return std::unexpected(probe.error());
  // The lookup needs the opened probe as well as the path, because an index built for another
  // version of the file would point at the wrong places. The file is therefore opened first.
  auto index = state.cached_line_index(path, *probe);
  return Opened{std::move(*probe), std::move(index)};
}

ProbeMeta meta_of(ProbeState& state, CommandCall& call, const Opened& o) {
  ProbeMeta m;
  m.path = call.args.get<std::string>("path");
  m.size = o.probe.size;
  const auto lwt = static_cast<std::uint64_t>(o.probe.fingerprint.last_write_time);
  // The 64-bit time is handed over as its low and high halves: 0x0000000500000007 goes in as 7 and
  // 5.
  m.mtime = filetime_to_unix_ms(static_cast<std::uint32_t>(lwt), static_cast<std::uint32_t>(lwt >> 32));
  m.encoding = o.probe.encoding;
  // Judged by whether the page sent a tag, not by what the probe found.
  m.encoding_detected = call.args.opt<std::string>("encoding") == nullptr;
  if (o.index) m.total_lines = o.index->total_lines;
  m.indexed = o.index != nullptr;
  // Looked up by path, separately from the index held in o, so it is filled in whether or not an
  // index was found.
  m.index_progress = state.index_progress(m.path);
  return m;
}

std::optional<std::uint64_t> total_of(const Opened& o) {
  return o.index ? std::optional<std::uint64_t>(o.index->total_lines) : std::nullopt;
}

LineWindow empty_window(const Opened& o) {
  LineWindow w;
  w.total_lines = total_of(o);
  return w;
}

// The tail as a window: line numbers only when the index gives the line count.
nlohmann::ordered_json tail_json(const Opened& o, const TailLines& t) {
  LineWindow w;
  const std::uint64_t count = t.lines.size();
  if (o.index) {
    const std::uint64_t total = o.index->total_lines;
    // With 1000 lines in total and 200 in the tail the window starts at 801 and next_line is 1001.
    // The comparison keeps the unsigned subtraction from wrapping; when the tail holds the whole
    // file, or the file is empty, the start is 1.
    w.start_line = (total > count ? total - count : 0) + 1;
    w.next_line = w.start_line + count;
  }
  w.lines = t.lines;
  w.at_eof = true;
  w.total_lines = total_of(o);
  w.lossy = t.lossy;
  nlohmann::ordered_json j = json_of(w);
  // Fewer lines than asked: the last 8 MiB hold no more whole lines.
  if (t.truncated) j["truncated"] = true;
  return j;
}

AppError read_error(const ProbeIoError& e) {
  return io_error_with_context("读取失败：", e);
}

CommandOutcome probe_meta(ProbeState& state, CommandCall& call) {
  auto o = open_with_index(state, call);
  if (!o) return fail_app(o.error());
  return reply_json(json_of(meta_of(state, call, *o)));
}

// Head and tail fail independently: a failed part is answered as an empty window plus its error
// text, and the command still succeeds. Failing to open the file is what fails the whole command.
CommandOutcome probe_open(ProbeState& state, CommandCall& call) {
  const std::uint64_t lines = clamp_count(u64_arg(call, "lines"), 1000, 20000);
  auto o = open_with_index(state, call);
  if (!o) return fail_app(o.error());
  nlohmann::ordered_json out;
  out["meta"] = json_of(meta_of(state, call, *o));
  // Both start as null and are written out at the end regardless, so the page finds the two keys
  // in each successful answer and null means that part was read.
  nlohmann::ordered_json head_error = nullptr, tail_error = nullptr;
  // The index is lent as a raw pointer, null when there is none; o owns it and outlives the call.
  if (auto head = read_line_window(o->probe, o->index.get(), 1, lines)) {
    LineWindow w;
    w.start_line = 1;
    w.lines = std::move(head->lines);
    w.next_line = head->next_line;
    w.at_eof = head->at_eof;
    w.total_lines = total_of(*o);
    w.lossy = head->lossy;
    out["head"] = json_of(w);
  } else {
    // Still carries total_lines when an index is present, so the page keeps the line count without
    // the text.
    out["head"] = json_of(empty_window(*o));
    head_error = "读取头部失败：" + head.error().message;
  }
  if (auto tail = read_tail_lines(o->probe, lines)) {
    out["tail"] = tail_json(*o, *tail);
  } else {
    out["tail"] = json_of(empty_window(*o));
    tail_error = "读取尾部失败：" + tail.error().message;
  }
  out["headError"] = std::move(head_error);
  out["tailError"] = std::move(tail_error);
  return reply_json(out);
}

CommandOutcome probe_tail(ProbeState& state, CommandCall& call) {
  const std::uint64_t lines = clamp_count(u64_arg(call, "lines"), 1000, 20000);
  auto o = open_with_index(state, call);
  if (!o) return fail_app(o.error());
  auto tail = read_tail_lines(o->probe, lines);
  // Here the tail is the entire answer, so a failed read fails the command, unlike in probe_open.
  if (!tail) return fail_app(read_error(tail.error()));
  return reply_json(tail_json(*o, *tail));
}

CommandOutcome probe_range(ProbeState& state, CommandCall& call) {
  // Lines count from 1; an absent startLine and a 0 both mean the first line.
  const std::uint64_t start = std::max<std::uint64_t>(u64_arg(call, "startLine").value_or(1), 1);
  const std::uint64_t lines = clamp_count(u64_arg(call, "lines"), 200, 20000);
  auto o = open_with_index(state, call);
  if (!o) return fail_app(o.error());
  auto r = read_line_window(o->probe, o->index.get(), start, lines);
  if (!r) return fail_app(read_error(r.error()));
  LineWindow w;
  // Echoes the line asked for after the lift to 1, whatever the read returned.
  w.start_line = start;
  w.lines = std::move(r->lines);
  w.next_line = r->next_line;
  w.at_eof = r->at_eof;
  w.total_lines = total_of(*o);
  w.lossy = r->lossy;
  return reply_json(json_of(w));
}

CommandOutcome probe_window(ProbeState& state, CommandCall& call) {
  auto o = open_with_index(state, call);
  if (!o) return fail_app(o.error());
  // The three numbers go through as sent, without the defaults and clamping that probe_range
  // applies; an absent one arrives as nullopt.
  auto r = read_edit_window_from(o->probe, o->index.get(), u64_arg(call, "startLine"),
                                 u64_arg(call, "lines"), u64_arg(call, "maxBytes"));
  if (!r) return fail_app(r.error());
  nlohmann::ordered_json out;
  out["window"] = json_of(r->window);
  out["text"] = std::move(r->text);
  return reply_json(out);
}

template <CommandOutcome (*Body)(ProbeState&, CommandCall&)>
CommandBody bind_reads(const SharedProbe& state) {
  // The closure holds its own copy of the shared pointer, so the state lives as long as a
  // registered body does. Body is a template argument, which gives each command its own closure
  // type with nothing but the state to capture.
  return [state](CommandCall& call) { return Body(*state, call); };
}

}  // namespace

void register_probe_read_commands(CommandRegistry& registry, const SharedProbe& state) {
  registry.add("probe_meta", bind_reads<probe_meta>(state));
  registry.add("probe_open", bind_reads<probe_open>(state));
  registry.add("probe_tail", bind_reads<probe_tail>(state));
  registry.add("probe_range", bind_reads<probe_range>(state));
  registry.add("probe_window", bind_reads<probe_window>(state));
}

}  // namespace kl
