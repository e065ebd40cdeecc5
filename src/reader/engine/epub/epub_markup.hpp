// Markup scanning of the book's own files (container file, package document, navigation
// document, NCX) without an XML parser: start tags and attributes are found with regular
// expressions over the decoded text, so a malformed file still yields what can be found.
// Every pattern runs case-insensitively with "." matching line breaks; names put into a pattern
// are escaped, so they match literally.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kl {

// The whole text of every start tag of the element, in document order, with or without a
// namespace prefix, self-closing ones included ("item" finds <item>, <opf:item/> and <ITEM>, not
// <itemref> nor </item>). A tag runs to the first ">" after its name.
std::vector<std::string> find_start_tags(std::string_view markup, std::string_view element);

// The first quoted value of the attribute in the tag text, exactly as written between the
// quotes (no trimming, no entity decoding). The name starts at a word boundary, so "type" also
// finds the second half of "epub:type". Unquoted values are not recognised.
std::optional<std::string> tag_attr(std::string_view tag, std::string_view name);

// Whether the white-space separated list holds the word (ASCII letters compared without case).
bool has_token(std::string_view list, std::string_view word);

// The entry path a link inside a file of `folder` points to: cut at "#", then at "?", percent
// escapes decoded, joined to the folder ("\" as "/", a leading "/" for the container's root,
// "." and empty segments dropped, ".." climbing). None for an empty link, a ":" anywhere, a
// climb above the root or an empty result.
std::optional<std::string> resolve_href(std::string_view folder, std::string_view link);

// The text without tags, character references decoded.
std::string strip_tags(std::string_view text);

// Runs of white space as one space, none at either end.
std::string collapse_white_space(std::string_view text);

// The text without leading and trailing Unicode white space.
std::string trimmed(std::string_view text);

}  // namespace kl
