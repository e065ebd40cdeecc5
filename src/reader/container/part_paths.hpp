// Part paths of packages: relationship targets resolved against their source part's folder,
// the relationship part of a part, a part's folder, and the tl address under which the
// reader serves a part of an opened document.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace kl {

// Id -> part path for the internal relationships of a relationship part's text. A target is
// cut at "#" and "?", percent-decoded and joined to `base_folder`; targets that do not join
// (a ":" anywhere, or ".." above the package root) are left out. A repeated id keeps the later.
std::unordered_map<std::string, std::string> resolve_rels_map(std::string_view rels_text,
                                                              std::string_view base_folder);

// "ppt/slides/slide1.xml" -> "ppt/slides/_rels/slide1.xml.rels"; "a.xml" -> "_rels/a.xml.rels".
std::string rels_path_for(std::string_view part_path);

// The text before the last "/"; empty when there is none or when it is the first character.
std::string zip_parent_dir(std::string_view path);

// "tl://localhost/doc/{docId}/res/{path}" (the reader scheme's base, kTlBase), each
// "/"-separated piece percent-encoded.
std::string tl_resource_url(std::string_view doc_id, std::string_view part_path);

}  // namespace kl
