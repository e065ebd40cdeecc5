// open_file, reload_file, probe_path and mark_file_as_text.
#include <nlohmann/json.hpp>

#include "app/path_key.hpp"
#include "base/file_helpers.hpp"
#include "base/ids.hpp"
#include "commands/file/file_commands.hpp"
#include "commands/file/text_open.hpp"
#include "text/encoding.hpp"
#include "text/magic_table.hpp"

namespace kl {

namespace {

// The record of a file the editor does not take whole: no content, no profile.
TextDocument document_without_content(const std::string& path, const FileMeta& meta, SizeTier tier) {
  // The id is made afresh for each record and not derived from the path, so opening or reloading
  // the same file twice gives two ids.
  TextDocument d;
  d.id = format_uuid();
  d.path = path;
  d.title = path_file_name(path);
  d.size = meta.stamp.size;
  d.tier = tier;
  d.mtime = meta.stamp.mtime;
  return d;
}

// Keeps the modification time and size beside the tier, so the entry tells which state of the file
// the decision was made for.
TierCacheEntry tier_entry(const FileMeta& meta, const TierDecision& tier) {
  return TierCacheEntry{meta.stamp.mtime, tier.lines, meta.stamp.size, tier.tier, 0};
}

// Fills the content side of the record from the file's bytes, decoded with `enc`.
void fill_content(OpenedText& out, std::string bytes, TextEncoding enc, const TierDecision& tier) {
  TextDocument& d = out.doc;
  // The magic lookup and the binary test need the raw bytes, so both come before decode_text,
  // which takes the buffer over. A file shorter than 16 bytes is fine, as substr stops at the end.
  d.magic = lookup_magic(std::string_view(bytes).substr(0, 16));
  d.is_binary = looks_binary(bytes, enc);
  DecodedText decoded = decode_text(std::move(bytes), enc);
  d.content = std::move(decoded.text);
  d.decoded_losslessly = decoded.lossless;
  // Line ends are counted in the decoded text, not in the bytes, so an encoding with two-byte
  // units such as UTF-16 needs no special case.
  EolProfile profile = eol_profile(d.content);
  d.eol_profile = summarize_eol_profile(profile);
  d.line_ending = profile.dominant;
  // The count from the tier decision is reused when there is one; otherwise the decoded text is
  // counted.
  d.line_count = tier.lines ? *tier.lines : count_lines(d.content);
  d.encoding = enc;
  out.fidelity = decoded.lossless ? FileFidelity::Lossless : FileFidelity::Lossy;
  // Moved last, because the summary and the dominant line ending above are still read from it.
  out.profile = std::move(profile);
}

// Three results are possible: an error, a record without content, or a full record. A Normal file
// is read whole. A Large one is read only with force_editor and within whole_load_limit(). A Huge
// one gives an error with force_editor and a bare record without it.
AppResult<OpenedText> open_text_blocking(const std::string& path, const TierLimits& limits,
                                         const std::optional<TierDecision>& cached, bool force_editor) {
  // The long form is used for disk access only; the record keeps the path as the caller gave it.
  const std::string long_path = to_long_path(path).path;
  auto meta = read_file_meta(long_path);
  if (!meta) return std::unexpected(meta.error());
  if (meta->kind == FileKind::Folder) return std::unexpected(app_error(AppErrorKind::Unsupported, std::string(kFolderText)));
  if (meta->kind == FileKind::Other) return std::unexpected(not_regular_file_error());
  const TierDecision tier = decide_tier(long_path, meta->stamp.size, limits, cached);
  if (tier.tier == SizeTier::Huge && force_editor)
    return std::unexpected(app_error(AppErrorKind::Unsupported, std::string(kOver2GbText)));
  OpenedText out;
  // The record and the tier entry are filled before the early returns, so the caller can store and
  // answer them even when no content is read.
  out.doc = document_without_content(path, *meta, tier.tier);
  out.tier_entry = tier_entry(*meta, tier);
  if (!force_editor && tier.tier != SizeTier::Normal) return out;
  // Beyond what a whole load can hold: browsed in pieces, as without forceEditor.
  if (tier.tier != SizeTier::Normal && meta->stamp.size > whole_load_limit()) return out;

  auto bytes = read_file_exact(long_path, meta->stamp.size);
  if (!bytes) return std::unexpected(bytes.error());
  const TextEncoding enc = detect_text_encoding(*bytes).encoding;
  fill_content(out, std::move(*bytes), enc, tier);
  // Set only on this route, where the encoding was found from the bytes; a reload is told its
  // encoding and leaves the flag alone.
  out.doc.encoding_detected = true;
  return out;
}

AppResult<OpenedText> reload_text_blocking(const std::string& path, const TierLimits& limits,
                                           const std::optional<TierDecision>& cached, TextEncoding enc) {
  const std::string long_path = to_long_path(path).path;
  auto meta = read_file_meta(long_path);
  if (!meta) return std::unexpected(meta.error());
  // A folder fails at the read below, as any unreadable file does.
  if (meta->kind == FileKind::Other) return std::unexpected(not_regular_file_error());
  const TierDecision tier = decide_tier(long_path, meta->stamp.size, limits, cached);
  OpenedText out;
  out.doc = document_without_content(path, *meta, tier.tier);
  // Set here as well as in fill_content, so that a record returned without content still carries
  // the encoding the caller chose.
  out.doc.encoding = enc;
  out.tier_entry = tier_entry(*meta, tier);
  // A reload has no forced route: above Normal, the record goes back without content.
  if (tier.tier != SizeTier::Normal) return out;

  auto bytes = read_file_exact(long_path, meta->stamp.size);
  if (!bytes) return std::unexpected(bytes.error());
  fill_content(out, std::move(*bytes), enc, tier);
  return out;
}

// The command side shared by open_file and reload_file: cache lookup, the blocking work,
// the stores, the answer.
template <typename Work>
CommandOutcome open_or_reload(CommandCall& call, std::string_view failed_text, Work work) {
  const std::string path = call.args.get<std::string>("path");
  const TierLimits limits = current_tier_limits(call.state);
  const std::optional<TierDecision> cached = lookup_tier_cache(call.state, path);
  // The job refers to path in this frame, which holds because run_blocking comes back with the
  // finished result.
  auto opened = run_blocking<OpenedText>(call.state, failed_text,
                                         [&path, limits, cached, work] { return work(path, limits, cached); });
  if (!opened) return fail_app(opened.error());
  // The records are stored while the document is still complete, before its content may be moved
  // away below. If storing fails the command fails, although the file was read.
  if (auto stored = store_path_records(call.state, path, *opened); !stored) return fail_app(stored.error());
  TextDocument& doc = opened->doc;
  if (!call.state.text_handoff.wanted(doc.content.size(), call.ctx.window_label))
    return reply_raw(document_json(doc));
  // The length has to be taken before the move, since the answer needs it after the text has gone
  // to the handoff.
  const std::uint64_t length = doc.content.size();
  std::string handle = call.state.text_handoff.offer(call.ctx.window_label, doc.id, std::move(doc.content));
  // A moved-from string is valid but its value is unspecified; clearing it makes sure that no
  // leftover text gets into the record.
  doc.content.clear();
  return reply_raw(document_json_with_ref(doc, text_ref_json(handle, length)));
}

CommandOutcome open_file(CommandCall& call) {
  const bool* force = call.args.opt<bool>("forceEditor");
  // A missing argument and an explicit false mean the same.
  const bool force_editor = force && *force;
  return open_or_reload(call, "打开文件的任务失败：{}",
                        [force_editor](const std::string& path, const TierLimits& limits,
                                       const std::optional<TierDecision>& cached) {
                          return open_text_blocking(path, limits, cached, force_editor);
                        });
}

CommandOutcome reload_file(CommandCall& call) {
  const TextEncoding enc = *text_encoding_from_string(call.args.get<std::string>("encoding"));
  return open_or_reload(call, "重新加载文件的任务失败：{}",
                        [enc](const std::string& path, const TierLimits& limits,
                              const std::optional<TierDecision>& cached) {
                          return reload_text_blocking(path, limits, cached, enc);
                        });
}

// Carries both halves out of the blocking job: the stamp for the size and the cache entry, the
// decision for the tier and lines.
struct ProbedPath {
  FileMeta meta;
  TierDecision tier;
};

CommandOutcome probe_path(CommandCall& call) {
  const std::string path = call.args.get<std::string>("path");
  const TierLimits limits = current_tier_limits(call.state);
  auto probed = run_blocking<ProbedPath>(call.state, "探测文件档位的任务失败：{}", [&path, limits]() -> AppResult<ProbedPath> {
    const std::string long_path = to_long_path(path).path;
    auto meta = read_file_meta(long_path);
    if (!meta) return std::unexpected(meta.error());
    if (meta->kind == FileKind::Folder) return std::unexpected(app_error(AppErrorKind::Unsupported, std::string(kFolderText)));
    if (meta->kind == FileKind::Other) return std::unexpected(not_regular_file_error());
    // nullopt stands where the open passes a cached decision, so a probe decides the tier anew
    // each time.
    return ProbedPath{*meta, decide_tier(long_path, meta->stamp.size, limits, std::nullopt)};
  });
  if (!probed) return fail_app(probed.error());
  // open_or_reload looks up the tier cache by the same path, so the entry stored here is there for
  // a later open to find.
  store_tier_entry(call.state, path, tier_entry(probed->meta, probed->tier));
  nlohmann::ordered_json r = nlohmann::ordered_json::object();
  r["path"] = path;
  r["size"] = probed->meta.stamp.size;
  r["tier"] = std::string(to_string(probed->tier.tier));
  // lines is null when the tier was decided without counting, so the caller must not read it as an
  // empty file.
  r["lines"] = probed->tier.lines ? nlohmann::ordered_json(*probed->tier.lines) : nlohmann::ordered_json(nullptr);
  return reply_json(r);
}

CommandOutcome mark_file_as_text(CommandCall& call) {
  // The record is kept under the normalized key, so a reader has to normalize its path the same
  // way. The file itself is not opened or tested here.
  const std::string key = normalize_path_key(call.args.get<std::string>("path"));
  auto r = call.state.fidelity.with([&](FidelityRecords& f) { set_file_fidelity(f, key, FileFidelity::ForcedText); });
  if (!r) return fail_app(r.error());
  return reply_null();
}

}  // namespace

void register_file_commands(CommandRegistry& r) {
  r.add("open_file", open_file);
  r.add("reload_file", reload_file);
  r.add("probe_path", probe_path);
  r.add("mark_file_as_text", mark_file_as_text);
  register_small_file_commands(r);
}

}  // namespace kl
