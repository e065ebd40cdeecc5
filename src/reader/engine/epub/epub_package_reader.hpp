// Reading the package of a book from its zip container: container file, package document,
// fixed-layout refusal, manifest, spine, contents, chapters, cover, media types and title.
#pragma once

#include <string>
#include <string_view>

#include "base/reader_error.hpp"
#include "reader/core/epub_package.hpp"
#include "reader/core/records.hpp"

namespace kl {

inline constexpr std::string_view kEpubNoRootfile = "EPUB 缺少根清单声明（container.xml）";
inline constexpr std::string_view kEpubBadRootPath = "EPUB 根清单路径非法";
inline constexpr std::string_view kEpubEmptySpine = "EPUB 正文清单为空（spine 无有效条目）";
inline constexpr std::string_view kEpubFixedLayout =
    "这份 EPUB 是固定版式（每页一张图、版面不可重排）。Kestrolane "
    "的阅读视图按「可重排正文流」渲染，"
    "打开会是一片空白 —— 请换一份可重排的 EPUB。";

// The whole package of the book at `source`. `file_name` (the FileRef's name) gives the title
// of a book that declares none. Every entry is read through the container's caps. A book
// whose META-INF/encryption.xml encrypts one of its manifest items (anything but the font
// obfuscation of the format) is refused with drm_book_error().
ReaderResult<EpubPackage> read_epub_package(const DocSource& source);

// Whether the package document declares a fixed layout (pre-paginated rendition, or the
// "fixed-layout" meta of older books).
bool is_fixed_layout(std::string_view opf);

// The book's title in the package document (any "title" element, inner markup stripped), or
// empty.
std::string package_title(std::string_view opf);

}  // namespace kl
