// Opening documents and the document registry. A page never holds a document: it opens a
// file, gets a docId, and names the document by that id afterwards. The registry keeps at most
// 64 documents (evicted by order of registration, never by use); documents held in memory
// (archive entries) are further bounded by count and bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "reader/core/reader_core.hpp"

namespace kl {

// Opens a file (or "archive::entry" when the whole path is not an existing file), lets the
// first engine that sniffs it open it, registers and returns the document.
ReaderResult<Document> open_document(ReaderCore& core, const FileRef& file);
ReaderResult<Document> open_archive_entry_path(ReaderCore& core, const std::string& archive_path,
                                               const std::string& entry_path);
// The registered archive document of that file, or the file opened now; refuses a file whose
// engine is not the archive engine ("该文件不是归档文档：{}").
ReaderResult<Document> open_archive_document(ReaderCore& core, const std::string& archive_path);
// Reads the entry into memory (capped) and opens it with the engine that claims it.
ReaderResult<Document> open_archive_entry(ReaderCore& core, const Document& archive,
                                          const std::string& entry_path);

// Files the document under its docId (replacing an older one) as the newest, evicting as the
// bounds require. A different file size or mtime than the last registration of this docId
// drops the docId's cached pages and memory thumbnails.
ReaderResult<Document> register_document(ReaderCore& core, Document doc);
void remember_archive_path(ReaderCore& core, const Document& doc);

// A copy of the registered document (sharing its bytes); an evicted archive entry is reopened
// from its archive transparently.
ReaderResult<Document> get_document(ReaderCore& core, const std::string& doc_id);
// The first engine, in registry order, that supports the document's kind.
ReaderResult<EnginePtr> engine_for_document(const std::vector<EnginePtr>& engines,
                                            const Document& doc);

// Accessors for the command layer.
std::int64_t document_mtime(ReaderCore& core, const std::string& doc_id);  // 0 when unknown
ReaderResult<Document> get_archive_document(ReaderCore& core, const std::string& doc_id);
ReaderResult<std::vector<ArchiveEntry>> get_archive_tree(ReaderCore& core,
                                                         const std::string& doc_id);
ReaderResult<TextContent> get_text_payload(ReaderCore& core, const FileRef& file);
std::vector<TocEntry> get_toc(ReaderCore& core, const std::string& doc_id);

// Drops every cached page and memory thumbnail of a docId.
void drop_cached_document(ReaderCore& core, const std::string& doc_id);

}  // namespace kl
