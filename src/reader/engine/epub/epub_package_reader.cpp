#include "reader/engine/epub/epub_package_reader.hpp"

#include <unordered_set>

#include <re2/re2.h>

#include "base/ascii.hpp"
#include "base/percent.hpp"
#include "base/utf8.hpp"
#include "reader/container/part_paths.hpp"
#include "reader/container/zip_container.hpp"
#include "reader/core/paths.hpp"
#include "reader/engine/epub/epub_markup.hpp"
#include "reader/engine/epub/epub_toc.hpp"

namespace kl {
namespace {

using re2::StringPiece;

struct ManifestItem {
  std::string id;
  std::string path;
  std::string media_type;
  std::string properties;
};

// Items in document order of their first appearance; a later item with the same id replaces
// the earlier one.
struct Manifest {
  std::vector<ManifestItem> items;
  std::unordered_map<std::string, std::size_t> by_id;

  const ManifestItem* find(const std::string& id) const {
    auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : &items[it->second];
  }
};

std::string text_of(const Bytes& bytes) {
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string_view view(StringPiece p) {
  return {p.data(), p.size()};
}

bool iequal(std::string_view a, std::string_view b) {
  return ascii_lower(a) == ascii_lower(b);
}

Manifest read_manifest(std::string_view opf, std::string_view folder) {
  Manifest m;
  for (const auto& tag : find_start_tags(opf, "item")) {
    auto id = tag_attr(tag, "id");
    auto href = tag_attr(tag, "href");
    if (!id || !href) continue;
    auto path = join_zip_path(folder, percent_decode_lossy(*href));
    if (!path) continue;
    ManifestItem item{*id, std::move(*path), tag_attr(tag, "media-type").value_or(""),
                      tag_attr(tag, "properties").value_or("")};
    if (auto it = m.by_id.find(item.id); it != m.by_id.end()) {
      m.items[it->second] = std::move(item);
    } else {
      m.by_id.emplace(item.id, m.items.size());
      m.items.push_back(std::move(item));
    }
  }
  return m;
}

std::vector<std::string> read_spine(std::string_view opf, const Manifest& manifest) {
  std::vector<std::string> spine;
  std::unordered_set<std::string> seen;
  for (const auto& tag : find_start_tags(opf, "itemref")) {
    if (auto linear = tag_attr(tag, "linear"); linear && iequal(*linear, "no")) continue;
    auto idref = tag_attr(tag, "idref");
    if (!idref) continue;
    const ManifestItem* item = manifest.find(*idref);
    if (!item) continue;
    if (!seen.insert(item->path).second) continue;
    spine.push_back(item->path);
  }
  return spine;
}

// The raw contents: the navigation document, else the NCX; unreadable files are passed over.
std::vector<RawTocEntry> read_raw_toc(const ZipArchive& zip, std::string_view opf,
                                      const Manifest& manifest) {
  auto parse = [&](const ManifestItem& item, bool nav) -> std::vector<RawTocEntry> {
    auto bytes = read_zip_container_entry(zip, item.path);
    if (!bytes) return {};
    const std::string text = text_of(*bytes);
    const std::string folder = zip_parent_dir(item.path);
    return nav ? parse_nav_toc(text, folder) : parse_ncx_toc(text, folder);
  };
  for (const auto& item : manifest.items) {
    if (!has_token(item.properties, "nav")) continue;
    if (auto raw = parse(item, true); !raw.empty()) return raw;
    break;  // only one navigation document is tried
  }
  const ManifestItem* ncx = nullptr;
  auto spines = find_start_tags(opf, "spine");
  if (!spines.empty())
    if (auto toc = tag_attr(spines.front(), "toc")) ncx = manifest.find(*toc);
  if (!ncx) {
    for (const auto& item : manifest.items) {
      if (item.media_type == "application/x-dtbncx+xml") {
        ncx = &item;
        break;
      }
    }
  }
  if (ncx) return parse(*ncx, false);
  return {};
}

std::optional<std::string> find_cover(std::string_view opf, const Manifest& manifest) {
  for (const auto& item : manifest.items)
    if (has_token(item.properties, "cover-image")) return item.path;
  for (const auto& tag : find_start_tags(opf, "meta")) {
    auto name = tag_attr(tag, "name");
    if (!name || !iequal(*name, "cover")) continue;
    auto content = tag_attr(tag, "content");
    if (!content) return std::nullopt;
    const ManifestItem* item = manifest.find(*content);
    if (!item) return std::nullopt;
    return item->path;
  }
  return std::nullopt;
}

// The encryption algorithms that only obfuscate embedded fonts (IDPF and Adobe); the book's
// text stays readable.
bool is_font_obfuscation(std::string_view algorithm) {
  return algorithm == "http://www.idpf.org/2008/embedding" ||
         algorithm == "http://ns.adobe.com/pdf/enc#RC";
}

// Whether META-INF/encryption.xml encrypts a manifest item (DRM): its chapters would be
// ciphertext, so the book is refused instead of showing garbage.
bool encrypts_content(const ZipArchive& zip, const Manifest& manifest) {
  auto index = zip.find("META-INF/encryption.xml");
  if (!index) return false;
  auto bytes = zip.read(*index, kMaxPartBytes);
  if (!bytes) return true;  // declared but unreadable: the content cannot be trusted either
  const std::string xml = text_of(*bytes);
  static const RE2 kData(
      "(?is)(<(?:[\\w.-]+:)?EncryptedData\\b.*?</(?:[\\w.-]+:)?EncryptedData\\s*>)");
  std::unordered_set<std::string_view> content;
  for (const auto& item : manifest.items) content.insert(item.path);
  StringPiece input(xml);
  StringPiece block;
  while (RE2::FindAndConsume(&input, kData, &block)) {
    std::string algorithm;
    auto methods = find_start_tags(view(block), "EncryptionMethod");
    if (!methods.empty()) algorithm = tag_attr(methods.front(), "Algorithm").value_or("");
    if (is_font_obfuscation(algorithm)) continue;
    for (const auto& ref : find_start_tags(view(block), "CipherReference")) {
      auto uri = tag_attr(ref, "URI");
      if (!uri) continue;
      auto path = resolve_href("", *uri);
      if (path && content.contains(*path)) return true;
    }
  }
  return false;
}

}  // namespace

bool is_fixed_layout(std::string_view opf) {
  for (const auto& tag : find_start_tags(opf, "package")) {
    auto layout = tag_attr(tag, "rendition:layout");
    if (layout && iequal(trimmed(*layout), "pre-paginated")) return true;
  }
  static const RE2 kMeta("(?is)<meta\\b([^>]*)>(?:([^<]*)</meta\\s*>)?");
  StringPiece input(opf.data(), opf.size());
  StringPiece attrs, text;
  while (RE2::FindAndConsume(&input, kMeta, &attrs, &text)) {
    const std::string_view a = view(attrs);
    std::string value = trimmed(text.data() ? view(text) : std::string_view());
    if (value.empty()) value = trimmed(tag_attr(a, "content").value_or(""));
    if (auto property = tag_attr(a, "property");
        property && has_token(*property, "rendition:layout") && iequal(value, "pre-paginated"))
      return true;
    if (auto name = tag_attr(a, "name"); name && iequal(*name, "fixed-layout")) {
      const std::string lower = ascii_lower(value);
      if (lower == "true" || lower == "yes") return true;
    }
  }
  return false;
}

std::string package_title(std::string_view opf) {
  static const RE2 kTitle("(?is)<(?:[\\w.-]+:)?title\\b[^>]*>(.*?)</(?:[\\w.-]+:)?title\\s*>");
  StringPiece inner;
  if (!RE2::PartialMatch(StringPiece(opf.data(), opf.size()), kTitle, &inner)) return {};
  return trimmed(strip_tags(view(inner)));
}

ReaderResult<EpubPackage> read_epub_package(const DocSource& source) {
  auto zip = open_zip_container_archive(source);
  if (!zip) return std::unexpected(std::move(zip.error()));

  auto container = read_zip_container_entry(*zip, "META-INF/container.xml");
  if (!container) return std::unexpected(std::move(container.error()));
  std::optional<std::string> full_path;
  for (const auto& tag : find_start_tags(text_of(*container), "rootfile")) {
    if ((full_path = tag_attr(tag, "full-path"))) break;
  }
  if (!full_path) return std::unexpected(reader_error_generic(std::string(kEpubNoRootfile)));
  auto opf_path = join_zip_path("", percent_decode_lossy(*full_path));
  if (!opf_path) return std::unexpected(reader_error_generic(std::string(kEpubBadRootPath)));
  const std::string folder = zip_parent_dir(*opf_path);

  auto opf_bytes = read_zip_container_entry(*zip, *opf_path);
  if (!opf_bytes) return std::unexpected(std::move(opf_bytes.error()));
  const std::string opf = text_of(*opf_bytes);

  if (is_fixed_layout(opf))
    return std::unexpected(reader_error(ReaderErrorKind::UnsupportedLayout, kTitleFixedLayout,
                                        std::string(kEpubFixedLayout)));

  const Manifest manifest = read_manifest(opf, folder);
  if (encrypts_content(*zip, manifest)) return std::unexpected(drm_book_error());

  EpubPackage pkg;
  pkg.spine = read_spine(opf, manifest);
  if (pkg.spine.empty()) return std::unexpected(reader_error_generic(std::string(kEpubEmptySpine)));

  SpineToc mapped = map_toc_to_spine(read_raw_toc(*zip, opf, manifest), pkg.spine);
  pkg.chapters.reserve(pkg.spine.size());
  for (const auto& path : pkg.spine) {
    auto it = mapped.titles.find(path);
    pkg.chapters.push_back(
        EpubChapter{path, it != mapped.titles.end() ? it->second : path_stem(path)});
  }
  if (mapped.toc.empty()) {
    for (std::size_t i = 0; i < pkg.chapters.size(); ++i)
      mapped.toc.push_back(TocEntry{pkg.chapters[i].title, std::uint32_t(i + 1), 0, std::nullopt});
  }
  pkg.toc = std::move(mapped.toc);
  pkg.cover = find_cover(opf, manifest);
  for (const auto& item : manifest.items) pkg.media.emplace(item.path, item.media_type);
  pkg.title = package_title(opf);
  if (pkg.title.empty()) pkg.title = path_stem(source.file.name);
  return pkg;
}

}  // namespace kl
