// What an XML document declares before its root element. The web view's XML parser expands the
// entities of an internal DTD subset without bound (a few hundred bytes of nested entities
// become gigabytes), so a document is handed to it only when its prolog declares no markup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kl {

// Prologs longer than this (comments, processing instructions before the root) are not read
// further; no document a person writes needs more.
inline constexpr std::size_t kXmlPrologWindow = std::size_t(1) << 20;

enum class XmlProlog : std::uint8_t {
  Plain,         // no document type declaration, or one without an internal subset
  Declarations,  // an internal subset or markup declarations before the root
  Undecided,     // the prolog runs past the window, or the bytes are in an encoding not read here
};

// Reads the prolog of `bytes` (UTF-8 with or without a byte-order mark, UTF-16 and UTF-32 of
// either order, as the parser detects them) up to the root element or `window` bytes.
XmlProlog scan_xml_prolog(std::string_view bytes, std::size_t window = kXmlPrologWindow);

// True for the MIME types the web view parses as XML (SVG, XHTML, "xml" in any form).
bool xml_mime(std::string_view mime);

}  // namespace kl
