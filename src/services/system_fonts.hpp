// The system font list: the two sources' family names merged, cleaned (white space and one
// leading "@" removed), without case-insensitive repeats (the first form seen stays), sorted
// by the lower-case form and then by the name itself.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/font_sources.hpp"

namespace kl {

// The order of the list: lower-case forms byte by byte, ties by the names byte by byte.
bool compare_font_names(std::string_view a, std::string_view b);

// The merged list; when a source failed but names remain, one diagnostics line (without the
// prefix) per failed source is appended to `notes`. No name at all: "枚举系统字体失败：{}"
// naming what each source did.
std::expected<std::vector<std::string>, std::string> merge_font_sources(
    const FontSourceResult& primary, const FontSourceResult& secondary,
    std::vector<std::string>& notes);

}  // namespace kl
