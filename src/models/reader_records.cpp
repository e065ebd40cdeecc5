/*
 * Gives the reading records their JSON forms, driven by one field table per record. Writing goes
 * from a write_ function through json_of to write_fields, and the text is appended to the caller's
 * string; FileRef is the one record whose json_of adjusts a value after the table has been
 * applied. Reading goes through Conv to read_fields and exists for the records that come in from
 * the pages, while Bookmark, Annotation and Excerpt have tables for writing alone.
 */
#include "models/reader_records.hpp"

#include "base/path_text.hpp"
#include "base/utf8.hpp"

#include "models/record_fields.hpp"

namespace kl {

using nlohmann::ordered_json;

// The field tables: keys in the order they are written and read.
template <>
inline constexpr auto kFields<FileRef> = fields<FileRef>("FileRef", field("path", &FileRef::path),
                                                         field("name", &FileRef::name),
                                                         field("ext", &FileRef::ext),
                                                         field("size", &FileRef::size),
                                                         field("mtime", &FileRef::mtime));
// Each field is required, so the member defaults in the struct do not stand in for a missing key.
template <>
inline constexpr auto kFields<Progress> = fields<Progress>(
    "Progress", field("path", &Progress::path), field("position", &Progress::position),
    field("size", &Progress::size), field("mtime", &Progress::mtime),
    field("lastOpened", &Progress::last_opened), field("percent", &Progress::percent));
// Also the form of the nested "anchor" in annotations and excerpts, both input and stored, so a
// key renamed here changes those records too.
template <>
inline constexpr auto kFields<TextAnchor> = fields<TextAnchor>(
    "TextAnchor", field("prefix", &TextAnchor::prefix), field("suffix", &TextAnchor::suffix),
    field("occurrence", &TextAnchor::occurrence));
// Unset optional fields are written as null rather than left out. Set rects become an array of
// arrays: one rectangle {0.5, 1.5, 2.5, 3.5} is written as [[0.5,1.5,2.5,3.5]].
template <>
inline constexpr auto kFields<AnnotationInput> = fields<AnnotationInput>(
    "AnnotationInput", field("path", &AnnotationInput::path),
    field("engine", &AnnotationInput::engine), field("position", &AnnotationInput::position),
    field("color", &AnnotationInput::color), field("quote", &AnnotationInput::quote),
    optional_field("note", &AnnotationInput::note),
    optional_field("rects", &AnnotationInput::rects),
    optional_field("anchor", &AnnotationInput::anchor));
// Unlike an annotation, an excerpt may have no path or engine.
template <>
inline constexpr auto kFields<ExcerptInput> = fields<ExcerptInput>(
    "ExcerptInput", field("kind", &ExcerptInput::kind), optional_field("path", &ExcerptInput::path),
    optional_field("engine", &ExcerptInput::engine), field("position", &ExcerptInput::position),
    field("quote", &ExcerptInput::quote), field("body", &ExcerptInput::body),
    field("title", &ExcerptInput::title), field("color", &ExcerptInput::color),
    optional_field("anchor", &ExcerptInput::anchor));
// Stored records: written only.
template <>
inline constexpr auto kFields<Bookmark> =
    fields<Bookmark>("Bookmark", field("id", &Bookmark::id), field("path", &Bookmark::path),
                     field("position", &Bookmark::position), field("label", &Bookmark::label),
                     field("createdAt", &Bookmark::created_at));
// Repeats the fields of AnnotationInput between id and createdAt. The two tables are separate, so
// a field added to one has to be added to the other by hand if it is to be stored and sent back.
template <>
inline constexpr auto kFields<Annotation> = fields<Annotation>(
    "Annotation", field("id", &Annotation::id), field("path", &Annotation::path),
    field("engine", &Annotation::engine), field("position", &Annotation::position),
    field("color", &Annotation::color), field("quote", &Annotation::quote),
    optional_field("note", &Annotation::note), optional_field("rects", &Annotation::rects),
    optional_field("anchor", &Annotation::anchor), field("createdAt", &Annotation::created_at));
// Stands to ExcerptInput as Annotation does to AnnotationInput, with the same need to keep both
// tables in step.
template <>
inline constexpr auto kFields<Excerpt> = fields<Excerpt>(
    "Excerpt", field("id", &Excerpt::id), field("kind", &Excerpt::kind),
    optional_field("path", &Excerpt::path), optional_field("engine", &Excerpt::engine),
    field("position", &Excerpt::position), field("quote", &Excerpt::quote),
    field("body", &Excerpt::body), field("title", &Excerpt::title), field("color", &Excerpt::color),
    optional_field("anchor", &Excerpt::anchor), field("createdAt", &Excerpt::created_at));

ordered_json json_of(const FileRef& r) {
  // The table puts the raw path in first. Assigning j["path"] again replaces the value under the
  // existing key, so the path keeps its place at the front of the object.
  ordered_json j = write_fields(r);
  // A path that is not UTF-8 crosses in its escaped form, byte for byte (path_text.hpp).
  if (!is_valid_utf8(r.path) || is_escaped_path_text(r.path)) j["path"] = path_to_text(r.path);
  return j;
}
ordered_json json_of(const Progress& r) {
  return write_fields(r);
}
// The generic writer finds this overload when it meets an anchor member; it picks json_of for any
// record type that has one.
ordered_json json_of(const TextAnchor& r) {
  return write_fields(r);
}
ordered_json json_of(const AnnotationInput& r) {
  return write_fields(r);
}
ordered_json json_of(const ExcerptInput& r) {
  return write_fields(r);
}
ordered_json json_of(const Bookmark& r) {
  return write_fields(r);
}
ordered_json json_of(const Annotation& r) {
  return write_fields(r);
}
ordered_json json_of(const Excerpt& r) {
  return write_fields(r);
}

// Like the other write_ functions, builds the whole JSON value first and then adds its text after
// whatever out already holds.
void write_file_ref(std::string& out, const FileRef& r) {
  append_json(out, json_of(r));
}
void write_progress(std::string& out, const Progress& r) {
  append_json(out, json_of(r));
}
void write_bookmark(std::string& out, const Bookmark& r) {
  append_json(out, json_of(r));
}
void write_annotation(std::string& out, const Annotation& r) {
  append_json(out, json_of(r));
}
void write_excerpt(std::string& out, const Excerpt& r) {
  append_json(out, json_of(r));
}

}  // namespace kl

namespace kl::sj {

// The array form follows the table, so a FileRef may come as ["/a/b.txt","b.txt","txt",12,0]. The
// number of fields given to the reader is taken from the table and needs no separate update.
std::expected<FileRef, std::string> Conv<FileRef>::from(const nlohmann::json& v) {
  return read_fields<FileRef>(v);
}
std::expected<Progress, std::string> Conv<Progress>::from(const nlohmann::json& v) {
  return read_fields<Progress>(v);
}
std::expected<TextAnchor, std::string> Conv<TextAnchor>::from(const nlohmann::json& v) {
  return read_fields<TextAnchor>(v);
}
std::expected<AnnotationInput, std::string> Conv<AnnotationInput>::from(const nlohmann::json& v) {
  return read_fields<AnnotationInput>(v);
}
std::expected<ExcerptInput, std::string> Conv<ExcerptInput>::from(const nlohmann::json& v) {
  return read_fields<ExcerptInput>(v);
}

}  // namespace kl::sj
