// A pull tokenizer for XML parts (office parts, EPUB package files, diagrams). It splits the
// input into start, empty, end, text, CDATA, comment, declaration, processing-instruction and
// document-type events; it never expands entities declared in a DTD (the internal subset is
// skipped as one event) and decodes only the predefined and numeric references on request.
//
// Written here rather than taken from expat or libxml2: the office readers rely on a lenient
// end-tag mode (an end tag closes the innermost open element whatever its name) that neither
// library offers, and on the exact split of events above. Bounded: linear in the input, and
// the nesting depth is capped (kMaxXmlDepth) in both modes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kl {

inline constexpr std::size_t kMaxXmlDepth = 4096;

enum class XmlEventKind : std::uint8_t {
  Start,    // <name attrs>
  Empty,    // <name attrs/>
  End,      // </name>
  Text,     // character data, entities not decoded
  CData,    // <![CDATA[...]]>
  Comment,  // <!--...-->
  Decl,     // <?xml ...?>
  PI,       // <?target ...?>
  DocType,  // <!DOCTYPE ...> with its internal subset
  Eof,
};

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::Eof;
  // Start/Empty: the tag's text between "<" and ">" (or "/>"): name and attributes. End: the
  // name. Text: the raw text. CData, Comment, Decl, PI: the text between the delimiters.
  // DocType: the text after "<!DOCTYPE". Views into the tokenizer's input.
  std::string_view content;
  std::size_t offset = 0;  // byte offset of the event in the input

  // The qualified tag name of a Start, Empty or End event (the content up to white space).
  std::string_view name() const;
};

struct XmlOptions {
  // Strict: an end tag must name the innermost open element, and input may not end with
  // elements open. Lenient: an end tag closes the innermost open element (none: ignored).
  bool check_end_names = true;
  std::size_t max_depth = kMaxXmlDepth;
};

class XmlTokenizer {
 public:
  explicit XmlTokenizer(std::string_view input, XmlOptions options = {});

  // The next event, Eof at the end (and again after it), or an error text that names the
  // byte offset. After an error the tokenizer stays at the error.
  std::expected<XmlEvent, std::string> next();

  // Elements open now.
  std::size_t depth() const { return depth_; }

  // Streaming. While more input is announced, input that ends inside an event is no error:
  // next() returns Eof with needs_input() set, having consumed nothing of that event. The
  // caller then continues with rebase() over the unconsumed rest followed by more bytes.
  void set_more_input(bool more) { more_ = more; }
  bool needs_input() const { return starved_; }
  // Bytes of the current input taken by the events returned so far.
  std::size_t consumed() const { return pos_; }
  // Goes on over `input`, which begins with the unconsumed rest of the previous input; `base`
  // (its position in the whole document) is added to the offsets of later events.
  void rebase(std::string_view input, std::size_t base);

  // The input no event has taken yet (empty after an error), for a reader that reads a run of
  // complete elements there itself and then skips them: skip(n) passes over the first n bytes
  // of it, which must hold whole elements, each closed where it opens.
  std::string_view pending() const {
    return error_.empty() ? in_.substr(pos_) : std::string_view{};
  }
  void skip(std::size_t n) { pos_ += n; }
  const XmlOptions& options() const { return opts_; }

 private:
  std::expected<XmlEvent, std::string> markup();
  std::expected<XmlEvent, std::string> fail(std::string what, std::size_t at);
  // Out of input inside an event: a wait for more when more is announced, else the failure.
  std::expected<XmlEvent, std::string> starve_or_fail(std::string what, std::size_t at);

  std::string_view in_;
  XmlOptions opts_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::vector<std::string> open_;  // names of open elements (strict mode only)
  std::string error_;
  std::size_t base_ = 0;
  bool more_ = false;
  bool starved_ = false;
};

// One attribute of a start tag, as written: the qualified name and the value between its
// quotes, entities not decoded.
struct XmlAttribute {
  std::string_view name;
  std::string_view value;
};

// The readable attributes of a Start or Empty event's content, one after another, without
// building a list: `XmlAttributeCursor cur(content); XmlAttribute a; while (cur.next(a)) ...`.
// Reads exactly the attributes xml_attributes lists.
class XmlAttributeCursor {
 public:
  explicit XmlAttributeCursor(std::string_view tag_content);
  // The next attribute into `out`; false at the end.
  bool next(XmlAttribute& out);

 private:
  std::string_view tag_;
  std::size_t pos_;
};

// The attributes of a Start or Empty event's content, in order. Attributes that cannot be read
// (no "=", no quotes, an unclosed quote) are skipped.
std::vector<XmlAttribute> xml_attributes(std::string_view tag_content);

// The raw value of the first readable attribute whose local name (the part after the last
// ":") is `local_name`, without building the list: for readers that look at one or two
// attributes of millions of tags.
std::optional<std::string_view> xml_attribute_local(std::string_view tag_content,
                                                    std::string_view local_name);
// The same attribute with its entities decoded; none when absent or undecodable.
std::optional<std::string> xml_attribute_decoded(std::string_view tag_content,
                                                 std::string_view local_name);

// Decodes the predefined entities (amp, lt, gt, apos, quot) and numeric character references
// (decimal and hexadecimal). An unknown or malformed reference, or one naming no Unicode
// scalar value, is an error "cannot decode `&...;`".
std::expected<std::string, std::string> xml_unescape(std::string_view raw);
// The same decoding appended to `out` (which keeps what was decoded before a failure).
std::expected<void, std::string> xml_unescape_append(std::string& out, std::string_view raw);

}  // namespace kl
