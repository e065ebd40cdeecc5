/*
 * Cuts XML text into events whose content is a view into the caller's buffer, so the buffer must
 * outlive them. next() returns runs of text itself and hands whatever starts with "<" to markup().
 * An event moves pos_ only once its end has been found, so a streaming caller can rebase() and
 * read the same event again from its start. The first error is stored and repeated by later calls.
 * Attributes are read in a second pass over a tag's content through next_attribute, and references
 * are decoded only when xml_unescape_append is reached.
 */
#include "reader/container/xml_tokenizer.hpp"

#include <charconv>
#include <utility>

#include "base/utf8.hpp"

namespace kl {

namespace {

// Just the four white-space characters of XML; std::isspace would also take vertical tab and form
// feed and depends on the locale.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Folds only `s`, so `prefix` must be given in upper case: a lower-case letter in it would never
// match.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (a != prefix[i]) return false;
  }
  return true;
}

std::string_view trim_right(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The end of a tag opened at `from` (index of its ">"), skipping ">" inside quoted values.
std::size_t find_tag_end(std::string_view in, std::size_t from) {
  // Holds the quote character that opened the value, or 0 outside one. Only the same character
  // closes it, so in `a="it's > 1">` the apostrophe and the first ">" are passed over.
  char quote = 0;
  for (std::size_t i = from; i < in.size(); ++i) {
    char c = in[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

// The end of a document type declaration starting at `from`: the ">" outside quotes, comments
// and the bracketed internal subset.
std::size_t find_doctype_end(std::string_view in, std::size_t from) {
  char quote = 0;
  int brackets = 0;
  for (std::size_t i = from; i < in.size(); ++i) {
    char c = in[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (in.compare(i, 4, "<!--") == 0) {
      // Comments are tested before quotes, so an apostrophe in a comment's text does not open a
      // quoted value.
      auto end = in.find("-->", i + 4);
      if (end == std::string_view::npos) return end;
      // Lands on the ">" of "-->"; the loop's ++i then steps over it, so it is not taken for the
      // end of the declaration.
      i = end + 2;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      // A stray "]" is ignored: a negative count would keep the closing ">" from ever matching
      // `brackets == 0`.
      if (brackets > 0) --brackets;
    } else if (c == '>' && brackets == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string_view XmlEvent::name() const {
  std::size_t i = 0;
  while (i < content.size() && !is_space(content[i]) && content[i] != '/') ++i;
  return content.substr(0, i);
}

XmlTokenizer::XmlTokenizer(std::string_view input, XmlOptions options)
    : in_(input), opts_(options) {}

// Makes the error final: error_ is never empty after this, which next() tests first. base_ turns
// the position in the current buffer into one in the document, so byte 5 of a buffer rebased to
// 1000 is reported as byte 1005.
std::expected<XmlEvent, std::string> XmlTokenizer::fail(std::string what, std::size_t at) {
  error_ = what + " (byte " + std::to_string(base_ + at) + ")";
  pos_ = in_.size();
  return std::unexpected(error_);
}

// Must be called before pos_ is moved past the event, since the retry after rebase() starts from
// pos_. The wait is returned as a successful Eof, so only needs_input() tells it from the real
// end.
std::expected<XmlEvent, std::string> XmlTokenizer::starve_or_fail(std::string what,
                                                                  std::size_t at) {
  if (!more_) return fail(std::move(what), at);
  starved_ = true;
  return XmlEvent{XmlEventKind::Eof, {}, base_ + at};
}

// Depth, open names and a stored error carry over to the new buffer. open_ holds copies of the
// names, so it does not depend on the old one.
void XmlTokenizer::rebase(std::string_view input, std::size_t base) {
  in_ = input;
  base_ = base;
  pos_ = 0;
  starved_ = false;
}

std::expected<XmlEvent, std::string> XmlTokenizer::next() {
  if (!error_.empty()) return std::unexpected(error_);
  starved_ = false;
  if (pos_ >= in_.size()) {
    if (more_) return starve_or_fail({}, pos_);
    // Only strict mode keeps names in open_; lenient mode reports a plain Eof with elements still
    // open. pos_ stays at the end, so further calls give the same answer.
    if (opts_.check_end_names && !open_.empty())
      return fail("unclosed element <" + open_.back() + "> at end of input", in_.size());
    return XmlEvent{XmlEventKind::Eof, {}, base_ + in_.size()};
  }
  if (in_[pos_] != '<') {
    std::size_t start = pos_;
    std::size_t end = in_.find('<', pos_);
    if (end == std::string_view::npos) {
      // Without a "<" the text may go on in the next piece, so it is held back whole rather than
      // split into two events.
      if (more_) return starve_or_fail({}, pos_);
      end = in_.size();
    }
    pos_ = end;
    return XmlEvent{XmlEventKind::Text, in_.substr(start, end - start), base_ + start};
  }
  return markup();
}

// Expects in_[pos_] to be "<".
std::expected<XmlEvent, std::string> XmlTokenizer::markup() {
  const std::size_t at = pos_;
  std::string_view rest = in_.substr(at);

  auto delimited = [&](XmlEventKind kind, std::size_t open_len, std::string_view close,
                       const char* what) -> std::expected<XmlEvent, std::string> {
    // The search starts behind the opening delimiter, so the dashes of "<!-->" cannot close the
    // comment they open. For "<!--ab-->" at 0, `end` is 6, the content is the 2 bytes from 4, and
    // pos_ becomes 9.
    auto end = in_.find(close, at + open_len);
    if (end == std::string_view::npos) return starve_or_fail(std::string("unclosed ") + what, at);
    pos_ = end + close.size();
    return XmlEvent{kind, in_.substr(at + open_len, end - at - open_len), base_ + at};
  };

  // The byte after "<" tells the kinds apart; start tags, most of any document, take no
  // comparison of prefixes.
  const char second = rest.size() > 1 ? rest[1] : '\0';
  // The 9 below is the length of "<![CDATA[" and of "<!DOCTYPE". Even a complete but shorter
  // "<!---->" waits for more bytes while more are announced.
  if (second == '!') {
    // "<!-" or "<![CDA" may still become a comment or a CDATA section.
    if (more_ && rest.size() < 9) return starve_or_fail({}, at);
    if (rest.starts_with("<!--")) return delimited(XmlEventKind::Comment, 4, "-->", "comment");
    if (rest.starts_with("<![CDATA[")) return delimited(XmlEventKind::CData, 9, "]]>", "CDATA");
    if (starts_with_ci(rest, "<!DOCTYPE")) {
      auto end = find_doctype_end(in_, at + 9);
      if (end == std::string_view::npos) return starve_or_fail("unclosed document type", at);
      pos_ = end + 1;
      return XmlEvent{XmlEventKind::DocType, in_.substr(at + 9, end - at - 9), base_ + at};
    }
    return fail("unknown markup after \"<!\"", at);
  }
  if (second == '?') {
    // Only the exact target "xml" turns into a Decl; "xml-stylesheet" has "-" at index 3 and stays
    // a PI. A wait for input comes back as Eof with empty content and passes through unchanged.
    auto ev = delimited(XmlEventKind::PI, 2, "?>", "processing instruction");
    if (ev && ev->content.starts_with("xml") &&
        (ev->content.size() == 3 || is_space(ev->content[3])))
      ev->kind = XmlEventKind::Decl;
    return ev;
  }
  if (second == '/') {
    auto end = in_.find('>', at + 2);
    if (end == std::string_view::npos) return starve_or_fail("unclosed end tag", at);
    pos_ = end + 1;
    std::string_view name = trim_right(in_.substr(at + 2, end - at - 2));
    if (name.empty()) return fail("end tag without a name", at);
    if (opts_.check_end_names) {
      if (open_.empty())
        return fail("end tag </" + std::string(name) + "> without an open element", at);
      // Compares qualified names, prefix included: "</b:p>" does not close "<a:p>" in strict mode.
      if (open_.back() != name)
        return fail("expected </" + open_.back() + ">, found </" + std::string(name) + ">", at);
      open_.pop_back();
    }
    // In lenient mode an end tag may come with nothing open; the test keeps the unsigned depth
    // from wrapping around.
    if (depth_ > 0) --depth_;
    return XmlEvent{XmlEventKind::End, name, base_ + at};
  }

  // A "<" that is the last byte of the input also gets here, finds no ">" and so waits or fails
  // like any cut-off tag.
  auto end = find_tag_end(in_, at + 1);
  if (end == std::string_view::npos) return starve_or_fail("unclosed start tag", at);
  pos_ = end + 1;
  std::string_view content = in_.substr(at + 1, end - at - 1);
  XmlEvent ev{XmlEventKind::Start, content, base_ + at};
  // The slash must stand directly before ">". It is removed so that attribute reading does not see
  // it: "br/" becomes "br".
  if (content.ends_with('/')) {
    ev.kind = XmlEventKind::Empty;
    ev.content.remove_suffix(1);
  }
  std::string_view name = ev.name();
  if (name.empty()) return fail("tag without a name", at);
  if (ev.kind == XmlEventKind::Start) {
    // Empty elements are not counted, as they never stay open. With max_depth 2, "<a><b><c/>"
    // passes and "<a><b><c>" fails.
    if (depth_ >= opts_.max_depth)
      return fail("elements nested deeper than " + std::to_string(opts_.max_depth), at);
    ++depth_;
    if (opts_.check_end_names) open_.emplace_back(name);
  }
  return ev;
}

namespace {

// The next readable attribute of a tag's content from `i` on; false at the end.
bool next_attribute(std::string_view tag, std::size_t& i, XmlAttribute& out) {
  // Each round either returns an attribute or moves `i` past something unreadable, so the loop
  // ends. `out` is written only on success.
  while (i < tag.size()) {
    while (i < tag.size() && is_space(tag[i])) ++i;
    if (i >= tag.size()) break;
    std::size_t name_start = i;
    while (i < tag.size() && !is_space(tag[i]) && tag[i] != '=') ++i;
    std::string_view name = tag.substr(name_start, i - name_start);
    while (i < tag.size() && is_space(tag[i])) ++i;
    if (name.empty()) {  // a stray "=": skip it and what sticks to it
      while (i < tag.size() && !is_space(tag[i])) ++i;
      continue;
    }
    // `i` already stands at the next name here, so in `checked a="1"` the attribute `a` is still
    // read.
    if (i >= tag.size() || tag[i] != '=') continue;  // a bare name: unreadable, skipped
    ++i;
    while (i < tag.size() && is_space(tag[i])) ++i;
    // An unquoted value is passed over up to the next white space: `w=5 h="6"` yields only `h`.
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) {
      while (i < tag.size() && !is_space(tag[i])) ++i;
      continue;
    }
    char quote = tag[i++];
    auto close = tag.find(quote, i);
    if (close == std::string_view::npos) {
      i = tag.size();
      break;
    }
    out = {name, tag.substr(i, close - i)};
    // No white space is required after the closing quote, so `a="1"b="2"` gives both attributes.
    i = close + 1;
    return true;
  }
  return false;
}

// Stops at white space only, whereas XmlEvent::name() also stops at "/".
std::size_t after_tag_name(std::string_view tag) {
  std::size_t i = 0;
  while (i < tag.size() && !is_space(tag[i])) ++i;
  return i;
}

}  // namespace

XmlAttributeCursor::XmlAttributeCursor(std::string_view tag_content)
    : tag_(tag_content), pos_(after_tag_name(tag_content)) {}

bool XmlAttributeCursor::next(XmlAttribute& out) {
  return next_attribute(tag_, pos_, out);
}

// Repeated names are all kept, in the order written.
std::vector<XmlAttribute> xml_attributes(std::string_view tag) {
  std::vector<XmlAttribute> out;
  XmlAttributeCursor cur(tag);
  XmlAttribute a;
  while (cur.next(a)) out.push_back(a);
  return out;
}

std::optional<std::string_view> xml_attribute_local(std::string_view tag,
                                                    std::string_view local_name) {
  std::size_t i = after_tag_name(tag);
  XmlAttribute a;
  while (next_attribute(tag, i, a)) {
    // The prefix is not looked at: "id" matches both `id` and `r:id`, and whichever comes first
    // wins.
    auto colon = a.name.rfind(':');
    std::string_view local = colon == std::string_view::npos ? a.name : a.name.substr(colon + 1);
    if (local == local_name) return a.value;
  }
  return std::nullopt;
}

std::optional<std::string> xml_attribute_decoded(std::string_view tag,
                                                 std::string_view local_name) {
  auto raw = xml_attribute_local(tag, local_name);
  if (!raw) return std::nullopt;
  // Only the first match is tried; when it cannot be decoded, a later attribute of the same local
  // name is not consulted.
  auto decoded = xml_unescape(*raw);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

std::expected<std::string, std::string> xml_unescape(std::string_view raw) {
  std::string out;
  auto done = xml_unescape_append(out, raw);
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

std::expected<void, std::string> xml_unescape_append(std::string& out, std::string_view raw) {
  // The raw size is enough, as no accepted reference decodes to more bytes than it is written
  // with. A filled `out` is left to grow by itself, since an exact reserve on each append could
  // reallocate every time.
  if (out.empty()) out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    auto amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, amp - i));
    auto semi = raw.find(';', amp + 1);
    // References are short; a far ";" belongs to other text.
    if (semi == std::string_view::npos || semi - amp > 32)
      return std::unexpected("cannot decode `" + std::string(raw.substr(amp, 12)) + "`");
    std::string_view ref = raw.substr(amp + 1, semi - amp - 1);
    auto bad = [&] { return std::unexpected("cannot decode `&" + std::string(ref) + ";`"); };
    if (ref == "amp")
      out += '&';
    else if (ref == "lt")
      out += '<';
    else if (ref == "gt")
      out += '>';
    else if (ref == "apos")
      out += '\'';
    else if (ref == "quot")
      out += '"';
    else if (ref.size() >= 2 && ref[0] == '#') {
      // For "&#x41;" `ref` is "#x41", the digits become "41" in base 16, and cp is 65, "A". Only a
      // small "x" selects hexadecimal.
      std::string_view digits = ref.substr(1);
      int base = 10;
      if (digits[0] == 'x') {
        base = 16;
        digits.remove_prefix(1);
      }
      std::uint32_t cp = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, base);
      // from_chars stops at the first character that is no digit, so the comparison of `p` rejects
      // "&#12a;". `ec` catches numbers too large for 32 bits, and the rest excludes zero and
      // surrogates.
      if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size() || cp == 0 ||
          cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return bad();
      append_utf8(out, static_cast<char32_t>(cp));
    } else {
      return bad();
    }
    // Continues behind the reference and never rereads decoded output: "&amp;lt;" becomes "&lt;",
    // not "<".
    i = semi + 1;
  }
  return {};
}

}  // namespace kl
