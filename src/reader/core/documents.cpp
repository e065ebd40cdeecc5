/*
 * Opens files and archive entries, keeps the registry of open documents and finds some of them
 * again after eviction. An open sniffs the head against the engines in order, lets the first match
 * build the metadata and hands the document to register_document. Two side maps, entry_paths and
 * archive_paths, remember where an id came from, so that get_document and get_archive_document can
 * reopen what the registry has dropped. Registry, order, stamps, caches and side maps have
 * separate locks; where two are held together, documents is taken before document_order.
 */
#include "reader/core/documents.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "reader/core/archive_reader.hpp"
#include "reader/core/file_errors.hpp"
#include "reader/core/paths.hpp"
#include "reader/core/file_kind.hpp"
#include "text/text_case.hpp"

namespace kl {
namespace {

ReaderError generic(std::string message) { return reader_error_generic(std::move(message)); }

ReaderError not_open(std::string_view doc_id) {
  return generic(fmt::format("文档未打开：{}（请先 open_document）", doc_id));
}

// Drops the stamps of documents that no longer have anything cached, so the stamp map stays
// about as small as the caches.
void prune_stamps(ReaderCore& core) {
  // The ids in use are gathered first, one cache at a time. Each lock ends with its if statement,
  // so no two of them are held together.
  std::unordered_set<std::string> cached;
  if (auto pc = core.page_cache.lock())
    for (auto& [k, _] : (*pc)->map) cached.insert(k.doc_id);
  if (auto tm = core.thumb_memory.lock())
    for (auto& [k, _] : (*tm)->map) cached.insert(k.first);
  if (auto st = core.stamps.lock())
    std::erase_if(**st, [&](const auto& kv) { return !cached.contains(kv.first); });
}

// Pruning walks both caches, so it waits until the stamp map has grown past this many entries
// instead of running at each registration.
constexpr std::size_t kStampPruneAt = 4096;

}  // namespace

ReaderError core_lock_error(std::string_view poisoned_text) {
  return generic(std::string(poisoned_text));
}

// The division rounds down, so an entry one byte over the limit, 2147483649 bytes, is reported as
// 2048 MB.
ReaderError entry_too_large(std::uint64_t size) {
  return generic(
      fmt::format("文件过大（{} MB），超出只读预览上限（2 GB）", size / 1'048'576ULL));
}

void drop_cached_document(ReaderCore& core, const std::string& doc_id) {
  if (auto pc = core.page_cache.lock())
    (*pc)->erase_if([&](const PageKey& k) { return k.doc_id == doc_id; });
  if (auto tm = core.thumb_memory.lock())
    (*tm)->erase_if([&](const ThumbKey& k) { return k.first == doc_id; });
}

// Fails only when one of the two registry locks does. If the stamps lock fails, the document is
// still registered and only the check for a changed file is left out.
ReaderResult<Document> register_document(ReaderCore& core, Document doc) {
  // Documents that leave the registry are released after its locks are: the last copy of a
  // document releases its engine state, which may wait for the engine's own lock.
  std::vector<Document> released;
  // Takes the document out of the map only. The caller must also remove the id from the order, or
  // the stale id would go on counting towards max_documents.
  const auto release = [&](std::unordered_map<std::string, Document>& docs, const std::string& id) {
    if (auto it = docs.find(id); it != docs.end()) {
      released.push_back(std::move(it->second));
      docs.erase(it);
    }
  };
  {
    auto docs_l = core.documents.lock();
    if (!docs_l) return std::unexpected(core_lock_error(docs_l.error().message));
    auto order_l = core.document_order.lock();
    if (!order_l) return std::unexpected(core_lock_error(order_l.error().message));
    auto& docs = **docs_l;
    auto& order = **order_l;

    if (doc.in_memory()) {
      // Evict older in-memory documents until fewer than the bound remain within the byte
      // budget. The new document's own size is not counted.
      for (;;) {
        // The totals are counted afresh on each pass. The order runs from oldest to newest, so the
        // first in-memory document met is the one to evict.
        std::size_t count = 0;
        std::uint64_t bytes = 0;
        std::string oldest;
        for (const auto& id : order) {
          auto it = docs.find(id);
          if (it == docs.end() || !it->second.in_memory()) continue;
          if (count == 0) oldest = id;
          ++count;
          bytes += it->second.data->size();
        }
        // The count must end below the bound to leave room for the new document: with a bound of 4
        // and four held, the oldest goes, three remain and the new one makes four. A count of 0
        // ends the loop because nothing is left to evict.
        if (count == 0 ||
            (bytes <= core.opts.max_memory_bytes && count < core.opts.max_memory_documents))
          break;
        release(docs, oldest);
        std::erase(order, oldest);
      }
    }
    // Removing the old position first keeps an id in the order once and makes a document that is
    // registered again the newest.
    std::erase(order, doc.doc_id);
    release(docs, doc.doc_id);
    docs.insert_or_assign(doc.doc_id, doc);
    order.push_back(doc.doc_id);
    // This bound covers file-backed and in-memory documents alike, the new one included: with a
    // bound of 64, the 65th id pushes out the front one.
    while (order.size() > core.opts.max_documents) {
      release(docs, order.front());
      order.pop_front();
    }
  }

  // A file that changed since this docId was last registered must not be served from the
  // caches any more.
  FileStamp now{doc.meta.file.size, doc.meta.file.mtime};
  bool changed = false;
  std::size_t stamp_count = 0;
  if (auto st = core.stamps.lock()) {
    // The first registration of an id only records its stamp. A later one with a different size or
    // mtime replaces the stamp and marks the cached pages as stale.
    auto [it, inserted] = (*st)->try_emplace(doc.doc_id, now);
    if (!inserted && it->second != now) {
      changed = true;
      it->second = now;
    }
    stamp_count = (*st)->size();
  }
  // These calls take locks themselves, and prune_stamps takes the stamps lock again, so they must
  // stay outside the scope above.
  if (changed) drop_cached_document(core, doc.doc_id);
  if (stamp_count > kStampPruneAt) prune_stamps(core);
  return doc;
}

// The map is emptied outright once it exceeds its bound. That loses only the way back to archives
// already evicted; registered ones are still found in the registry.
void remember_archive_path(ReaderCore& core, const Document& doc) {
  if (doc.meta.engine != EngineKind::Archive) return;
  if (auto l = core.archive_paths.lock()) {
    auto& m = **l;
    if (m.size() > core.opts.max_archive_paths) m.clear();
    m.insert_or_assign(doc.doc_id, doc.meta.file.path);
  }
}

// Looks in the registry first, then in entry_paths. Only archive entries can come back this way:
// an evicted plain file has no path recorded there and ends in the not-open error.
ReaderResult<Document> get_document(ReaderCore& core, const std::string& doc_id) {
  {
    auto l = core.documents.lock();
    if (!l) return std::unexpected(core_lock_error(l.error().message));
    auto it = (*l)->find(doc_id);
    if (it != (*l)->end()) return it->second;
  }
  // The path is copied out so that the lock is released before the reopening, which ends in
  // register_entry and takes the same lock again.
  std::optional<std::string> inner;
  {
    auto l = core.entry_paths.lock();
    if (!l) return std::unexpected(core_lock_error(l.error().message));
    auto it = (*l)->find(doc_id);
    if (it != (*l)->end()) inner = it->second;
  }
  if (inner) {
    if (auto split = split_archive_path_on_disk(*inner))
      return open_archive_entry_path(core, split->first, split->second);
  }
  return std::unexpected(not_open(doc_id));
}

ReaderResult<EnginePtr> engine_for_document(const std::vector<EnginePtr>& engines,
                                            const Document& doc) {
  for (const auto& e : engines)
    if (e->supports(doc.meta.engine)) return e;
  return std::unexpected(generic(fmt::format("无引擎处理：{}", engine_kind_name(doc.meta.engine))));
}

ReaderResult<Document> open_document(ReaderCore& core, const FileRef& file) {
  if (auto split = split_archive_path_on_disk(file.path))
    return open_archive_entry_path(core, split->first, split->second);

  struct stat st;
  if (::stat(file.path.c_str(), &st) != 0) return std::unexpected(file_stat_error(file.path, errno));

  // The head is read here, with its errors: a file that cannot be opened or read is reported
  // as such, never as one of an unknown format.
  auto head = read_head_checked(file.path);
  if (!head) return std::unexpected(file_stat_error(file.path, head.error()));
  const Engine* engine = nullptr;
  // The order of core.engines decides when several engines would accept the same head.
  for (const auto& e : core.engines) {
    if (e->sniff(file, head->bytes)) {
      engine = e.get();
      break;
    }
  }
  if (!engine) {
    // An empty file gets its own error only after every engine has declined it, so an engine that
    // accepts an empty head can still open one.
    if (head->regular && head->length == 0) return std::unexpected(empty_file_error(file.path));
    return std::unexpected(generic(fmt::format("暂不支持该格式：{}", file.ext)));
  }

  auto meta = engine->open(DocSource{file, nullptr});
  if (!meta) return std::unexpected(std::move(meta.error()));
  // The document is made without bytes, so it does not count towards the in-memory limits.
  auto reg = register_document(core, make_document(std::move(*meta), nullptr));
  if (!reg) return reg;
  remember_archive_path(core, *reg);
  return reg;
}

ReaderResult<Document> open_archive_entry_path(ReaderCore& core, const std::string& archive_path,
                                               const std::string& entry_path) {
  auto archive = open_archive_document(core, archive_path);
  if (!archive) return archive;
  return open_archive_entry(core, *archive, entry_path);
}

ReaderResult<Document> open_archive_document(ReaderCore& core, const std::string& archive_path) {
  // The id follows from the path alone, so an archive that is already registered is reused without
  // sniffing it again.
  if (auto doc = get_document(core, doc_id_for_path(archive_path));
      doc && doc->meta.engine == EngineKind::Archive)
    return doc;
  // The archive part of an inner path is always a file: never split it again.
  FileRef ref = file_ref_for_path(archive_path);
  // A missing archive is reported here under its own path, before open_document could take a "::"
  // inside that path for an entry separator.
  struct stat st;
  if (::stat(archive_path.c_str(), &st) != 0) return std::unexpected(file_stat_error(archive_path, errno));
  auto doc = open_document(core, ref);
  if (!doc) return doc;
  if (doc->meta.engine != EngineKind::Archive)
    return std::unexpected(generic(fmt::format("该文件不是归档文档：{}", archive_path)));
  return doc;
}

namespace {

// The FileRef of an entry: "archive::entry", its name and lower-cased extension, the
// archive's mtime.
FileRef entry_file_ref(const Document& archive, const std::string& entry_path, std::uint64_t size) {
  FileRef ref;
  ref.path = archive.meta.file.path + "::" + entry_path;
  auto slash = entry_path.rfind('/');
  // For the entry "img/01/Cover.JPG" the name is "Cover.JPG"; an entry without a slash keeps its
  // whole path as the name.
  ref.name = slash == std::string::npos ? entry_path : entry_path.substr(slash + 1);
  ref.ext = unicode_lower(name_extension(ref.name));
  ref.size = size;
  // Because the entry carries the archive's mtime, a rewritten archive changes the entry's stamp,
  // and register_document then drops its cached pages.
  ref.mtime = archive.meta.file.mtime;
  return ref;
}

const Engine* sniffing_engine(const ReaderCore& core, const FileRef& ref,
                              std::span<const std::uint8_t> head) {
  for (const auto& e : core.engines)
    if (e->sniff(ref, head)) return e.get();
  return nullptr;
}

// Records the full "archive::entry" path under the new id, which is what lets get_document reopen
// the entry after eviction. If that lock fails, the document is returned all the same.
ReaderResult<Document> register_entry(ReaderCore& core, Document doc, const std::string& path) {
  auto reg = register_document(core, std::move(doc));
  if (!reg) return reg;
  if (auto l = core.entry_paths.lock()) {
    auto& m = **l;
    if (m.size() > core.opts.max_entry_paths) m.clear();
    m.insert_or_assign(reg->doc_id, path);
  }
  return reg;
}

// Audio and video inside an archive are played by range straight from the archive (the media
// server streams them), so only their head is read here, for sniffing; the document holds no
// bytes. None when the entry is not listed under that path or is not claimed by the media
// engine: the caller then reads it whole as any other entry.
std::optional<ReaderResult<Document>> open_streamed_media_entry(ReaderCore& core,
                                                                const ArchiveReader& archives,
                                                                const Document& archive,
                                                                const std::string& entry_path) {
  // The listing supplies the declared size, which the stream does not give and which is needed for
  // the limit, the head buffer and the FileRef.
  auto list = archives.archive_list_entries(archive);
  if (!list) return std::unexpected(std::move(list.error()));
  auto it = std::ranges::find(*list, entry_path, &ArchiveEntry::path);
  if (it == list->end()) return std::nullopt;
  if (it->size > core.opts.max_entry_bytes) return std::unexpected(entry_too_large(it->size));
  auto stream = archives.archive_open_entry_stream(archive, entry_path, 0);
  if (!stream) return std::unexpected(std::move(stream.error()));
  Bytes head(std::min<std::uint64_t>(kHeadSize, it->size));
  std::size_t got = 0;
  // One read may return less than asked, so the loop goes on until the head is full. A 0 means the
  // entry ended before its declared size, and the head is then cut to what arrived.
  while (got < head.size()) {
    auto n = (*stream)->read(std::span(head).subspan(got));
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) break;
    got += *n;
  }
  head.resize(got);
  FileRef ref = entry_file_ref(archive, entry_path, it->size);
  const Engine* engine = sniffing_engine(core, ref, head);
  if (!engine || engine->kind() != EngineKind::Media) return std::nullopt;
  // The media engine checks only the size of an entry it is given; the head stands in for
  // the bytes the document does not hold.
  auto meta = engine->open(DocSource{ref, make_shared_bytes(std::move(head))});
  if (!meta) return std::unexpected(std::move(meta.error()));
  // Registered without bytes although the engine was handed the head, so a large video takes
  // nothing from the in-memory budget.
  return register_entry(core, make_document(std::move(*meta), nullptr), ref.path);
}

}  // namespace

ReaderResult<Document> open_archive_entry(ReaderCore& core, const Document& archive,
                                          const std::string& entry_path) {
  // Done before anything can fail or be evicted, so the archive's id can still be resolved after
  // entries have pushed the archive out of the registry.
  remember_archive_path(core, archive);
  const auto* archives = find_capability<ArchiveReader>(core);
  if (!archives)
    return std::unexpected(generic(fmt::format("无引擎处理：{}", engine_kind_name(EngineKind::Archive))));

  // The extension only decides whether streaming is tried. The sniffed head has the last word, and
  // an empty result falls through to the full read below.
  if (is_media_ext(name_extension(last_path_component(entry_path)))) {
    if (auto streamed = open_streamed_media_entry(core, *archives, archive, entry_path))
      return std::move(*streamed);
  }

  auto content = archives->archive_read_entry(archive, entry_path, core.opts.max_entry_bytes);
  if (!content) return std::unexpected(std::move(content.error()));
  // A reader that ignored the cap still never gets its entry registered.
  if (content->bytes.size() > core.opts.max_entry_bytes)
    return std::unexpected(entry_too_large(content->bytes.size()));

  SharedBytes data = make_shared_bytes(std::move(content->bytes));
  // The size is the number of bytes actually read, unlike the streamed case, which uses the
  // declared one.
  FileRef ref = entry_file_ref(archive, entry_path, data->size());
  std::span<const std::uint8_t> head(data->data(), std::min<std::size_t>(data->size(), kHeadSize));
  const Engine* engine = sniffing_engine(core, ref, head);
  if (!engine)
    return std::unexpected(
        generic(fmt::format("暂不支持该条目格式：{}（请解压后用对应程序打开）", ref.ext)));
  if (engine->kind() == EngineKind::Archive)
    return std::unexpected(generic("压缩包里还有压缩包：暂不支持嵌套浏览，请先解压一层"));

  // The engine and the registered document share one buffer, so the entry's bytes are held once
  // however many copies of the document exist.
  auto meta = engine->open(DocSource{ref, data});
  if (!meta) return std::unexpected(std::move(meta.error()));
  return register_entry(core, make_document(std::move(*meta), data), ref.path);
}

std::int64_t document_mtime(ReaderCore& core, const std::string& doc_id) {
  auto doc = get_document(core, doc_id);
  return doc ? doc->meta.file.mtime : 0;
}

// An archive evicted from the registry is reopened from its remembered path, which get_document
// cannot do because it consults only entry_paths. A registered document of another kind also falls
// through to that lookup.
ReaderResult<Document> get_archive_document(ReaderCore& core, const std::string& doc_id) {
  if (auto doc = get_document(core, doc_id); doc && doc->meta.engine == EngineKind::Archive)
    return doc;
  std::optional<std::string> path;
  if (auto l = core.archive_paths.lock()) {
    auto it = (*l)->find(doc_id);
    if (it != (*l)->end()) path = it->second;
  }
  if (path) return open_archive_document(core, *path);
  return std::unexpected(
      generic(fmt::format("文档未打开：{}（归档句柄已释放，找不到压缩包路径）", doc_id)));
}

ReaderResult<std::vector<ArchiveEntry>> get_archive_tree(ReaderCore& core,
                                                         const std::string& doc_id) {
  auto doc = get_document(core, doc_id);
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (doc->meta.engine != EngineKind::Archive)
    return std::unexpected(generic(
        fmt::format("该文档不是归档文档（engine={}）", engine_kind_name(doc->meta.engine))));
  const auto* archives = find_capability<ArchiveReader>(core);
  if (!archives)
    return std::unexpected(generic(fmt::format("无引擎处理：{}", engine_kind_name(EngineKind::Archive))));
  return archives->archive_list_entries(*doc);
}

ReaderResult<TextContent> get_text_payload(ReaderCore& core, const FileRef& file) {
  auto doc = open_document(core, file);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // The engine of exactly this kind is asked first. If it gives no payload, its error is dropped
  // and the text stored in the metadata at opening is used instead.
  for (const auto& e : core.engines) {
    if (e->kind() == doc->meta.engine) {
      if (auto t = e->text_payload(*doc)) return std::move(*t);
      break;
    }
  }
  if (doc->meta.text) return *doc->meta.text;
  return std::unexpected(generic("该格式无文本载荷"));
}

// An unknown id, a missing engine and an engine error all give an empty list, so callers cannot
// tell them from a document without contents.
std::vector<TocEntry> get_toc(ReaderCore& core, const std::string& doc_id) {
  auto doc = get_document(core, doc_id);
  if (!doc) return {};
  auto engine = engine_for_document(core.engines, *doc);
  if (!engine) return {};
  auto t = (*engine)->toc(*doc);
  return t ? std::move(*t) : std::vector<TocEntry>{};
}

}  // namespace kl
