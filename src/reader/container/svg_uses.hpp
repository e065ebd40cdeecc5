// How many elements an SVG draws once its `<use>` references are expanded. A `<use>` draws a
// copy of what it references, and the copy's own `<use>` elements are expanded again, so a few
// kilobytes of nested references (ten `<use>` of a group of ten `<use>` of ...) make the web
// view build millions of shapes, freezing the window and taking gigabytes. An SVG is handed to
// a view only when its expansion stays within a budget and has no reference cycle; the check
// sits beside the prolog check (xml_prolog.hpp) and every path that serves SVG asks both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kl {

// Elements that `<use>` references may add, counted transitively: each `<use>` costs what it
// references, including the copies its own `<use>` elements make.
inline constexpr std::uint64_t kSvgUseCopyBudget = 100'000;
// Elements written in the file: past this the scan stops (its memory is held to what this many
// elements need) and the picture is refused, as the web view could not draw it in time either.
inline constexpr std::size_t kSvgMaxElements = 1'000'000;

enum class SvgUseVerdict : std::uint8_t {
  Bounded,          // no cycle, copies within the budget
  Cycle,            // a `<use>` reaches itself through its references or its ancestors
  OverBudget,       // the copies exceed the budget
  TooManyElements,  // more elements written than the scan holds
  Declarations,     // an embedded "data:" SVG declares markup in its prolog
};

struct SvgUseCheck {
  SvgUseVerdict verdict = SvgUseVerdict::Bounded;
  std::size_t elements = 0;  // elements read (up to one past the limit)
  std::uint64_t copies = 0;  // elements added by expansion (saturates past the budget)
};

struct SvgUseLimits {
  std::uint64_t copy_budget = kSvgUseCopyBudget;
  std::size_t max_elements = kSvgMaxElements;
};

// Reads the elements of `bytes` (UTF-8 or an ASCII-compatible encoding, UTF-16 and UTF-32 of
// either order) with the bounded tokenizer, without expanding anything: linear in the input and
// in the number of references. Input that stops being well-formed is judged on the part read
// before the fault (the view's parser stops there too). References are `href` / `xlink:href`
// (any prefix) of `<use>` naming "#id"; another document's element is not followed. A
// "data:image/svg+xml" picture named by any element's `href` is judged the same way (nested a
// few levels at most) and what it draws counts toward the element that names it.
SvgUseCheck check_svg_uses(std::string_view bytes, SvgUseLimits limits = {});

// The refusal text for an SVG whose expansion is unsafe, none when it may be shown.
std::optional<std::string> svg_use_refusal(std::string_view bytes, SvgUseLimits limits = {});

// The refusal text for an SVG too large to be read whole before it is served.
std::string svg_too_large_refusal(std::uint64_t limit_bytes);

// True for the SVG media type ("image/svg+xml", parameters and letter case aside).
bool svg_mime(std::string_view mime);

}  // namespace kl
