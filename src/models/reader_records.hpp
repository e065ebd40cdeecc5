// Records of the reading side: what the pages send to the reading store (file references,
// progress, annotations, excerpts) and the rows it answers with. Each input record is read
// strictly from its object or positional JSON form; each record is written compactly with its
// keys in declaration order and null for none.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/strict_json_fwd.hpp"

namespace kl {

// A rectangle of a page: four coordinates.
using Rect = std::array<double, 4>;

// A file as the pages and the reader core know it.
struct FileRef {
  std::string path;
  std::string name;
  std::string ext;         // as written, without the dot ("" when none)
  std::uint64_t size = 0;  // bytes
  std::int64_t mtime = 0;  // Unix milliseconds
  bool operator==(const FileRef&) const = default;
};

// The reading progress of one file.
struct Progress {
  std::string path;
  std::int64_t position = 0;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::int64_t last_opened = 0;  // "lastOpened", Unix milliseconds
  std::int64_t percent = 0;
  bool operator==(const Progress&) const = default;
};

// Locates a quoted passage in a text: the text around it and which occurrence it is.
struct TextAnchor {
  std::string prefix;
  std::string suffix;
  std::uint32_t occurrence = 0;
  bool operator==(const TextAnchor&) const = default;
};

// The argument of reader_add_annotation.
struct AnnotationInput {
  std::string path;
  std::string engine;
  std::int64_t position = 0;
  std::string color;
  std::string quote;
  std::optional<std::string> note;
  std::optional<std::vector<Rect>> rects;
  std::optional<TextAnchor> anchor;
  bool operator==(const AnnotationInput&) const = default;
};

// The argument of reader_add_excerpt.
struct ExcerptInput {
  std::string kind;
  std::optional<std::string> path;
  std::optional<std::string> engine;
  std::int64_t position = 0;
  std::string quote;
  std::string body;
  std::string title;
  std::string color;
  std::optional<TextAnchor> anchor;
  bool operator==(const ExcerptInput&) const = default;
};

struct Bookmark {
  std::string id;
  std::string path;
  std::int64_t position = 0;
  std::string label;
  std::int64_t created_at = 0;  // "createdAt"
  bool operator==(const Bookmark&) const = default;
};

struct Annotation {
  std::string id;
  std::string path;
  std::string engine;
  std::int64_t position = 0;
  std::string color;
  std::string quote;
  std::optional<std::string> note;
  std::optional<std::vector<Rect>> rects;
  std::optional<TextAnchor> anchor;
  std::int64_t created_at = 0;
  bool operator==(const Annotation&) const = default;
};

struct Excerpt {
  std::string id;
  std::string kind;
  std::optional<std::string> path;
  std::optional<std::string> engine;
  std::int64_t position = 0;
  std::string quote;
  std::string body;
  std::string title;
  std::string color;
  std::optional<TextAnchor> anchor;
  std::int64_t created_at = 0;
  bool operator==(const Excerpt&) const = default;
};

// JSON values with the keys in declaration order (non-finite coordinates become null).
nlohmann::ordered_json json_of(const FileRef& r);
nlohmann::ordered_json json_of(const Progress& r);
nlohmann::ordered_json json_of(const TextAnchor& r);
nlohmann::ordered_json json_of(const AnnotationInput& r);
nlohmann::ordered_json json_of(const ExcerptInput& r);
nlohmann::ordered_json json_of(const Bookmark& r);
nlohmann::ordered_json json_of(const Annotation& r);
nlohmann::ordered_json json_of(const Excerpt& r);

// Append the compact JSON text of a record to out.
void write_file_ref(std::string& out, const FileRef& r);
void write_progress(std::string& out, const Progress& r);
void write_bookmark(std::string& out, const Bookmark& r);
void write_annotation(std::string& out, const Annotation& r);
void write_excerpt(std::string& out, const Excerpt& r);

}  // namespace kl

namespace kl::sj {

template <>
struct Conv<FileRef> {
  static std::expected<FileRef, std::string> from(const nlohmann::json& v);
};
template <>
struct Conv<Progress> {
  static std::expected<Progress, std::string> from(const nlohmann::json& v);
};
template <>
struct Conv<TextAnchor> {
  static std::expected<TextAnchor, std::string> from(const nlohmann::json& v);
};
template <>
struct Conv<AnnotationInput> {
  static std::expected<AnnotationInput, std::string> from(const nlohmann::json& v);
};
template <>
struct Conv<ExcerptInput> {
  static std::expected<ExcerptInput, std::string> from(const nlohmann::json& v);
};

}  // namespace kl::sj
