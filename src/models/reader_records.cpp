#include "models/reader_records.hpp"

#include "base/json_text.hpp"
#include "base/strict_json.hpp"

namespace kl {

using nlohmann::ordered_json;

namespace {

template <typename T>
ordered_json opt_json(const std::optional<T>& v) {
  if (!v) return nullptr;
  return json_of(*v);
}

ordered_json opt_json(const std::optional<std::string>& v) {
  if (!v) return nullptr;
  return *v;
}

ordered_json rects_json(const std::optional<std::vector<Rect>>& rects) {
  if (!rects) return nullptr;
  ordered_json out = ordered_json::array();
  for (const Rect& r : *rects) {
    ordered_json one = ordered_json::array();
    for (double c : r) one.push_back(f64_json(c));
    out.push_back(std::move(one));
  }
  return out;
}

}  // namespace

ordered_json json_of(const FileRef& r) {
  ordered_json j = ordered_json::object();
  j["path"] = r.path;
  j["name"] = r.name;
  j["ext"] = r.ext;
  j["size"] = r.size;
  j["mtime"] = r.mtime;
  return j;
}

ordered_json json_of(const Progress& r) {
  ordered_json j = ordered_json::object();
  j["path"] = r.path;
  j["position"] = r.position;
  j["size"] = r.size;
  j["mtime"] = r.mtime;
  j["lastOpened"] = r.last_opened;
  j["percent"] = r.percent;
  return j;
}

ordered_json json_of(const TextAnchor& r) {
  ordered_json j = ordered_json::object();
  j["prefix"] = r.prefix;
  j["suffix"] = r.suffix;
  j["occurrence"] = r.occurrence;
  return j;
}

ordered_json json_of(const AnnotationInput& r) {
  ordered_json j = ordered_json::object();
  j["path"] = r.path;
  j["engine"] = r.engine;
  j["position"] = r.position;
  j["color"] = r.color;
  j["quote"] = r.quote;
  j["note"] = opt_json(r.note);
  j["rects"] = rects_json(r.rects);
  j["anchor"] = opt_json(r.anchor);
  return j;
}

ordered_json json_of(const ExcerptInput& r) {
  ordered_json j = ordered_json::object();
  j["kind"] = r.kind;
  j["path"] = opt_json(r.path);
  j["engine"] = opt_json(r.engine);
  j["position"] = r.position;
  j["quote"] = r.quote;
  j["body"] = r.body;
  j["title"] = r.title;
  j["color"] = r.color;
  j["anchor"] = opt_json(r.anchor);
  return j;
}

ordered_json json_of(const Bookmark& r) {
  ordered_json j = ordered_json::object();
  j["id"] = r.id;
  j["path"] = r.path;
  j["position"] = r.position;
  j["label"] = r.label;
  j["createdAt"] = r.created_at;
  return j;
}

ordered_json json_of(const Annotation& r) {
  ordered_json j = ordered_json::object();
  j["id"] = r.id;
  j["path"] = r.path;
  j["engine"] = r.engine;
  j["position"] = r.position;
  j["color"] = r.color;
  j["quote"] = r.quote;
  j["note"] = opt_json(r.note);
  j["rects"] = rects_json(r.rects);
  j["anchor"] = opt_json(r.anchor);
  j["createdAt"] = r.created_at;
  return j;
}

ordered_json json_of(const Excerpt& r) {
  ordered_json j = ordered_json::object();
  j["id"] = r.id;
  j["kind"] = r.kind;
  j["path"] = opt_json(r.path);
  j["engine"] = opt_json(r.engine);
  j["position"] = r.position;
  j["quote"] = r.quote;
  j["body"] = r.body;
  j["title"] = r.title;
  j["color"] = r.color;
  j["anchor"] = opt_json(r.anchor);
  j["createdAt"] = r.created_at;
  return j;
}

void write_file_ref(std::string& out, const FileRef& r) { append_json(out, json_of(r)); }
void write_progress(std::string& out, const Progress& r) { append_json(out, json_of(r)); }
void write_bookmark(std::string& out, const Bookmark& r) { append_json(out, json_of(r)); }
void write_annotation(std::string& out, const Annotation& r) { append_json(out, json_of(r)); }
void write_excerpt(std::string& out, const Excerpt& r) { append_json(out, json_of(r)); }

}  // namespace kl

namespace kl::sj {

std::expected<FileRef, std::string> Conv<FileRef>::from(const nlohmann::json& v) {
  FileRef r;
  RecordReader rd(v, "FileRef", 5);
  rd.required("path", r.path)
      .required("name", r.name)
      .required("ext", r.ext)
      .required("size", r.size)
      .required("mtime", r.mtime);
  return rd.finish(std::move(r));
}

std::expected<Progress, std::string> Conv<Progress>::from(const nlohmann::json& v) {
  Progress r;
  RecordReader rd(v, "Progress", 6);
  rd.required("path", r.path)
      .required("position", r.position)
      .required("size", r.size)
      .required("mtime", r.mtime)
      .required("lastOpened", r.last_opened)
      .required("percent", r.percent);
  return rd.finish(std::move(r));
}

std::expected<TextAnchor, std::string> Conv<TextAnchor>::from(const nlohmann::json& v) {
  TextAnchor r;
  RecordReader rd(v, "TextAnchor", 3);
  rd.required("prefix", r.prefix).required("suffix", r.suffix).required("occurrence", r.occurrence);
  return rd.finish(std::move(r));
}

std::expected<AnnotationInput, std::string> Conv<AnnotationInput>::from(const nlohmann::json& v) {
  AnnotationInput r;
  RecordReader rd(v, "AnnotationInput", 8);
  rd.required("path", r.path)
      .required("engine", r.engine)
      .required("position", r.position)
      .required("color", r.color)
      .required("quote", r.quote)
      .optional("note", r.note)
      .optional("rects", r.rects)
      .optional("anchor", r.anchor);
  return rd.finish(std::move(r));
}

std::expected<ExcerptInput, std::string> Conv<ExcerptInput>::from(const nlohmann::json& v) {
  ExcerptInput r;
  RecordReader rd(v, "ExcerptInput", 9);
  rd.required("kind", r.kind)
      .optional("path", r.path)
      .optional("engine", r.engine)
      .required("position", r.position)
      .required("quote", r.quote)
      .required("body", r.body)
      .required("title", r.title)
      .required("color", r.color)
      .optional("anchor", r.anchor);
  return rd.finish(std::move(r));
}

}  // namespace kl::sj
