/*
 * Turns the raw bytes of a markup document into UTF-8 text and decodes character references in it.
 * The encoding is settled by the first test that applies: byte-order mark, declared charset, UTF-8
 * validity, then a guess. The overload taking an rvalue asks html_bytes_stay first, so that
 * unchanged text is moved and not copied. Reference decoding is a single pass in
 * decode_entities_append, on which decode_entities and push_text_segment are built.
 */
#include "text/html_util.hpp"

#include <charconv>
#include <cstdint>

#include "base/utf8.hpp"
#include "text/utf8_validate.hpp"
#include "text/web_encoding.hpp"

namespace kl {
namespace {

constexpr std::size_t kDeclarationWindow = 2048;
constexpr std::size_t kDetectionWindow = 65536;

// The label of the first usable "charset=" declaration in the window, or none.
std::optional<std::string> declared_charset(std::string_view bytes) {
  const std::string_view window = bytes.substr(0, std::min(bytes.size(), kDeclarationWindow));
  // Only ASCII letters are changed, one byte for one, so offsets found in the lowered copy also
  // fit window, from which the label is returned in its original case.
  std::string lower(window);
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::size_t n = lower.size();
  for (std::size_t at = lower.find("charset"); at != std::string::npos;
       at = lower.find("charset", at + 7)) {
    std::size_t i = at + 7;
    while (i < n && (lower[i] == ' ' || lower[i] == '\t')) ++i;
    if (i >= n || lower[i] != '=') continue;
    ++i;
    while (i < n && (lower[i] == ' ' || lower[i] == '\t')) ++i;
    std::size_t start = i, end;
    if (i < n && (lower[i] == '"' || lower[i] == '\'')) {
      start = i + 1;
      end = lower.find(lower[i], start);
      if (end == std::string::npos) end = n;
    } else {
      // The length 10 takes in the literal's terminating zero byte, so a NUL also ends an unquoted
      // value.
      end = lower.find_first_of(std::string_view("\t\n\f\r \"';>", 10), start);
      if (end == std::string::npos) end = n;
    }
    // An empty value, as in charset="", does not end the search; a later declaration may still
    // name an encoding.
    if (end == start) continue;
    return std::string(window.substr(start, end - start));
  }
  return std::nullopt;
}

// An unsigned 32-bit number in `base`, one leading "+" allowed, nothing else.
std::optional<std::uint32_t> parse_u32(std::string_view digits, int base) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  std::uint32_t v = 0;
  // from_chars reports overflow through ec and stops at the first foreign character, so both
  // "99999999999" and "12a" give none.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// The text of a reference name, or none when it is not decoded.
std::optional<char32_t> reference(std::string_view name) {
  if (name == "amp") return U'&';
  if (name == "lt") return U'<';
  if (name == "gt") return U'>';
  if (name == "quot") return U'"';
  if (name == "apos") return U'\'';
  if (name == "nbsp") return U' ';
  std::optional<std::uint32_t> v;
  // The hexadecimal form is tested first because "#x41" also starts with "#" and would fail as a
  // decimal number.
  if (name.starts_with("#x") || name.starts_with("#X")) {
    v = parse_u32(name.substr(2), 16);
  } else if (name.starts_with('#')) {
    v = parse_u32(name.substr(1), 10);
  }
  // Surrogates and values above 0x10FFFF are not characters that UTF-8 can encode, so such a
  // reference stays as written.
  if (!v || *v > 0x10FFFF || (*v >= 0xD800 && *v < 0xE000)) return std::nullopt;
  return static_cast<char32_t>(*v);
}

}  // namespace

namespace {

// Whether decode_html_bytes leaves the bytes as they are.
bool html_bytes_stay(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") ||
      bytes.starts_with("\xFE\xFF"))
    return false;
  if (const auto label = declared_charset(bytes)) {
    const auto name = encoding_for_label(*label);
    if (name && *name != "UTF-8" && *name != "UTF-16LE" && *name != "UTF-16BE") return false;
  }
  return utf8_valid(bytes);
}

}  // namespace

std::string decode_html_bytes(std::string&& bytes) {
  if (html_bytes_stay(bytes)) return std::move(bytes);
  return decode_html_bytes(std::string_view(bytes));
}

std::string decode_html_bytes(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") ||
      bytes.starts_with("\xFE\xFF")) {
    return decode_web_bom(bytes, "UTF-8").text;
  }
  // The declaration is consulted before UTF-8 validity because text in a seven-bit encoding such
  // as ISO-2022-JP also passes as valid UTF-8.
  if (const auto label = declared_charset(bytes)) {
    const auto name = encoding_for_label(*label);
    // A UTF-16 declaration on bytes without a UTF-16 mark is taken as UTF-8, as browsers do.
    if (name && *name != "UTF-8" && *name != "UTF-16LE" && *name != "UTF-16BE") {
      return decode_web(bytes, *name).text;
    }
  }
  if (utf8_valid(bytes)) return std::string(bytes);
  const std::string guess =
      guess_web_encoding(bytes.substr(0, std::min(bytes.size(), kDetectionWindow)));
  return decode_web_bom(bytes, guess).text;
}

void decode_entities_append(std::string& out, std::string_view text) {
  std::size_t amp = text.find('&');
  if (amp == std::string_view::npos) {
    out.append(text);
    return;
  }
  // The input size is enough: the shortest numeric reference, such as "&#9;", takes four bytes,
  // and no character needs more than four in UTF-8.
  if (out.empty()) out.reserve(text.size());
  std::size_t from = 0;
  while (amp != std::string_view::npos) {
    out.append(text.substr(from, amp - from));
    const std::size_t semi = text.find(';', amp + 1);
    std::optional<char32_t> cp;
    if (semi != std::string_view::npos) {
      const std::string_view name = text.substr(amp + 1, semi - amp - 1);
      // Nine characters hold the largest code point, "#x10FFFF" or "#1114111", with one to spare;
      // longer names are left as written.
      if (!name.empty() && name.size() <= 9) cp = reference(name);
    }
    if (cp) {
      utf8_append(*cp, out);
      // Decoded output is not read again, so "&amp;lt;" becomes "&lt;" and not "<".
      from = semi + 1;
    } else {
      out.push_back('&');
      // Resumes right after the "&", not after the semicolon: in "&x &lt;" the first name tried is
      // "x &lt", and the real reference inside it is still found.
      from = amp + 1;
    }
    amp = text.find('&', from);
  }
  out.append(text.substr(from));
}

std::string decode_entities(std::string_view text) {
  std::string out;
  decode_entities_append(out, text);
  return out;
}

void push_text_segment(std::vector<std::string>& segments, std::string_view piece) {
  if (piece.empty()) return;
  std::string decoded = decode_entities(piece);
  // The test runs on decoded text, so a piece holding just "&nbsp;" is dropped. A piece that is
  // kept is stored with its outer white space.
  if (trim_utf8_white_space(decoded).empty()) return;
  segments.push_back(std::move(decoded));
}

}  // namespace kl
