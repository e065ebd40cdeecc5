/*
 * Builds part paths and reader addresses by plain string work, keeping no state between calls.
 * Where rels_path_for gives the path of a part's relationship part, resolve_rels_map takes that
 * part's text together with a base folder such as zip_parent_dir returns.
 */
#include "reader/container/part_paths.hpp"

#include "base/percent.hpp"
#include "reader/container/rels.hpp"
#include "reader/core/paths.hpp"

namespace kl {

std::unordered_map<std::string, std::string> resolve_rels_map(std::string_view rels_text,
                                                              std::string_view base_folder) {
  std::unordered_map<std::string, std::string> map;
  for (auto& r : parse_rels(rels_text)) {
    if (r.external) continue;
    std::string_view target = r.target;
    // Both cuts come before decoding, so an escaped "#" or "?" stays in the name: "a%23b.png#x"
    // becomes "a%23b.png", then "a#b.png".
    target = target.substr(0, target.find('#'));
    target = target.substr(0, target.find('?'));
    auto joined = join_zip_path(base_folder, percent_decode_lossy(target));
    if (joined) map.insert_or_assign(std::move(r.id), std::move(*joined));
  }
  return map;
}

std::string rels_path_for(std::string_view part_path) {
  auto slash = part_path.rfind('/');
  if (slash == std::string_view::npos) return "_rels/" + std::string(part_path) + ".rels";
  return std::string(part_path.substr(0, slash)) + "/_rels/" +
         std::string(part_path.substr(slash + 1)) + ".rels";
}

std::string zip_parent_dir(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return {};
  return std::string(path.substr(0, slash));
}

std::string tl_resource_url(std::string_view doc_id, std::string_view part_path) {
  std::string out = "tl://localhost/doc/" + percent_encode_component(doc_id) + "/res/";
  std::size_t i = 0;
  for (;;) {
    auto slash = part_path.find('/', i);
    // On the last piece `slash` is npos, and the oversized count makes substr take the rest.
    // Separators are added unencoded, and empty pieces keep theirs.
    out += percent_encode_component(part_path.substr(i, slash - i));
    if (slash == std::string_view::npos) break;
    out += '/';
    i = slash + 1;
  }
  return out;
}

}  // namespace kl
