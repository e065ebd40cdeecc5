// reader_archive_text: one entry of an open archive shown as a read-only text, decoded and
// described as the text workspace describes a file on disk, without extracting the archive.
#include <algorithm>

#include <fmt/format.h>

#include "app/command.hpp"
#include "commands/reader/reader_access.hpp"
#include "commands/reader/reader_commands.hpp"
#include "text/encoding.hpp"
#include "text/line_endings.hpp"
#include "text/magic_table.hpp"
#include "models/text_records.hpp"
#include "reader/core/archive_reader.hpp"
#include "reader/core/documents.hpp"
#include "reader/core/paths.hpp"

namespace kl {
namespace {

// The largest entry shown as text; both the declared and the extracted size must stay within.
inline constexpr std::uint64_t kArchiveTextLimit = 8'388'608;

double mib(std::uint64_t bytes) {
  return double(bytes) / 1048576.0;
}

ReaderError declared_too_large(std::uint64_t bytes) {
  return reader_error_generic(
      fmt::format("该文本条目 {:.1f} MB，超过压缩包内文本上限（{:.0f} MB），请解压后用编辑器打开",
                  mib(bytes), mib(kArchiveTextLimit)));
}
ReaderError extracted_too_large(std::uint64_t bytes) {
  return reader_error_generic(fmt::format(
      "该文本条目解压后 {:.1f} MB，超过压缩包内文本上限（{:.0f} MB），请解压后用编辑器打开",
      mib(bytes), mib(kArchiveTextLimit)));
}

ReaderResult<TextDocument> archive_text(ReaderCore& core, const std::string& doc_id,
                                        const std::string& entry) {
  auto archive = get_archive_document(core, doc_id);
  if (!archive) return std::unexpected(std::move(archive.error()));
  const auto* archives = find_capability<ArchiveReader>(core);
  if (!archives) return std::unexpected(reader_error_generic("无引擎处理：Archive"));
  auto entries = archives->archive_list_entries(*archive);
  if (!entries) return std::unexpected(std::move(entries.error()));
  auto found = std::find_if(entries->begin(), entries->end(),
                            [&](const ArchiveEntry& e) { return e.path == entry; });
  if (found == entries->end())
    return std::unexpected(reader_error_generic(fmt::format("压缩包内找不到条目：{}", entry)));
  // Checked before anything is extracted.
  if (found->size > kArchiveTextLimit) return std::unexpected(declared_too_large(found->size));
  // The reader stops one byte past the limit: an entry that declares a small size but
  // inflates to far more (a zip bomb) never takes more than that in memory, so its size past
  // the limit is not measured.
  auto content = archives->archive_read_entry(*archive, entry, kArchiveTextLimit + 1);
  if (!content) {
    if (content.error() == entry_too_large(found->size))
      return std::unexpected(extracted_too_large(kArchiveTextLimit + 1));
    return std::unexpected(std::move(content.error()));
  }
  if (content->bytes.size() > kArchiveTextLimit)
    return std::unexpected(extracted_too_large(content->bytes.size()));
  std::string bytes(content->bytes.begin(), content->bytes.end());
  content->bytes = {};

  TextDocument doc;
  doc.path = archive->meta.file.path + "::" + entry;
  doc.title = std::string(last_path_component(entry));
  doc.magic = lookup_magic(bytes);
  // The same detection and decoding as a text file on disk gets.
  doc.encoding = detect_text_encoding(bytes).encoding;
  doc.is_binary = looks_binary(bytes, doc.encoding);
  doc.size = bytes.size();
  DecodedText decoded = decode_text(std::move(bytes), doc.encoding);
  doc.content = std::move(decoded.text);
  doc.decoded_losslessly = decoded.lossless;
  doc.eol_profile = summarize_eol_profile(eol_profile(doc.content));
  doc.line_ending = doc.eol_profile->dominant;
  doc.line_count = count_lines(doc.content);
  doc.encoding_detected = true;
  doc.tier = SizeTier::Normal;
  doc.mtime = std::uint64_t(std::max<std::int64_t>(archive->meta.file.mtime, 0));
  return doc;
}

CommandOutcome reader_archive_text(CommandCall& call) {
  auto core = reader_of(call.state);
  if (!core) return fail_reader(core.error());
  auto doc = archive_text(**core, call.args.get<std::string>("docId"),
                          call.args.get<std::string>("entry"));
  if (!doc) return fail_reader(doc.error());
  std::string out;
  write_text_document(out, *doc);
  return reply_raw(std::move(out));
}

}  // namespace

void register_archive_text_commands(CommandRegistry& registry) {
  registry.add("reader_archive_text", reader_archive_text);
}

}  // namespace kl
