/*
 * Takes a text file from its path to stored records: a stat snapshot, a tier decision, an
 * exact-length read, then the per-path stores once the text is decoded. The snapshot's stamp links
 * the steps, since a cached tier decision is matched against it and its size fixes how much is
 * read. File access goes through the long path while the records are keyed by normalize_path_key,
 * so lookup_tier_cache derives both from one path.
 */
#include "commands/file/text_open.hpp"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "app/path_key.hpp"
#include "app/text_handoff.hpp"
#include "base/file_helpers.hpp"
#include "text/file_fingerprint.hpp"

namespace kl {

// A folder or device still succeeds here; the caller has to look at kind before reading.
AppResult<FileMeta> read_file_meta(const std::string& long_path) {
  struct stat st{};
  if (::stat(long_path.c_str(), &st) != 0) return std::unexpected(io_error_with_context(kAccessContext, errno));
  FileMeta m;
  m.stamp.size = static_cast<std::uint64_t>(st.st_size);
  m.stamp.mtime = timespec_to_unix_ms(st.st_mtim);
  m.kind = S_ISREG(st.st_mode) ? FileKind::Regular : S_ISDIR(st.st_mode) ? FileKind::Folder : FileKind::Other;
  return m;
}

// With 2 GiB of memory the limit is 512 MiB; from 4 GiB up it is the full 1 GiB. sysconf gives -1
// when it has no answer, and then the constant alone applies.
std::uint64_t whole_load_limit() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return kWholeLoadMaxBytes;
  return std::min(kWholeLoadMaxBytes, std::uint64_t(pages) * std::uint64_t(page) / 4);
}

AppError not_regular_file_error() { return app_error(AppErrorKind::Unsupported, std::string(kNotRegularFileText)); }

TierDecision decide_tier(const std::string& long_path, std::uint64_t size, const TierLimits& limits,
                         const std::optional<TierDecision>& cached) {
  // Tested before the cache, so a remembered decision cannot switch the forced mode off.
  if (force_probe_enabled()) return {SizeTier::Huge, std::nullopt};
  if (cached) return *cached;
  return classify_text_tier(long_path, size, limits);
}

AppResult<std::string> read_file_exact(const std::string& long_path, std::uint64_t size) {
  auto h = open_regular_file(long_path);
  if (!h) return std::unexpected(io_error_with_context(kReadContext, h.error()));
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (auto r = read_exact_at(h->get(), 0, bytes); !r) return std::unexpected(io_error_with_context(kReadContext, r.error()));
  return bytes;
}

std::optional<TierDecision> lookup_tier_cache(AppState& state, const std::string& path) {
  auto meta = read_file_meta(to_long_path(path).path);
  if (!meta) return std::nullopt;
  const std::string key = normalize_path_key(path);
  // Two layers: the outer one fails on a poisoned lock, the inner one is the lookup's own answer.
  auto hit = state.tier_cache.with([&](TierCache& c) { return tier_cache_lookup(c, key, meta->stamp); });
  if (!hit) return std::nullopt;
  return *hit;
}

void store_tier_entry(AppState& state, const std::string& path, TierCacheEntry entry) {
  const std::string key = normalize_path_key(path);
  // A poisoned tier cache only loses this entry; the command still succeeds.
  (void)state.tier_cache.with([&](TierCache& c) { remember_tier(c, key, std::move(entry)); });
}

// Stops at the first failed store without undoing earlier ones. The profile is moved out of
// opened, so it must not be read afterwards.
AppResult<void> store_path_records(AppState& state, const std::string& path, OpenedText& opened) {
  const std::string key = normalize_path_key(path);
  if (opened.fidelity) {
    auto r = state.fidelity.with([&](FidelityRecords& f) { set_file_fidelity(f, key, *opened.fidelity); });
    if (!r) return r;
  }
  if (opened.profile) {
    auto r = state.line_endings.with([&](EolRecords& e) { remember_eol_profile(e, key, std::move(*opened.profile)); });
    if (!r) return r;
  }
  store_tier_entry(state, path, opened.tier_entry);
  return {};
}

std::string document_json(const TextDocument& doc) {
  std::string out;
  write_text_document(out, doc);
  return out;
}

// ref_json is spliced in unescaped and must already be a JSON value: {"a":1} with ref 5 becomes
// {"a":1,"contentRef":5}.
std::string document_json_with_ref(const TextDocument& doc, std::string_view ref_json) {
  std::string out = document_json(doc);
  out.pop_back();  // the record's closing brace
  out += R"(,"contentRef":)";
  out += ref_json;
  out.push_back('}');
  return out;
}

}  // namespace kl
