#include "base/json_text.hpp"

#include <emmintrin.h>

#include <charconv>
#include <random>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <simdjson.h>

#include "base/json_outline.hpp"
#include "base/utf8.hpp"

namespace kl {

namespace {

// Lays out the shortest scientific text of std::to_chars ("-1.25e+02") in the program's form.
std::string layout_float(std::string_view sci) {
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  if (digits == "0") {
    out += "0.0";
    return out;
  }
  if (exp >= -5 && exp < 16) {
    if (exp >= 0) {
      std::size_t int_len = static_cast<std::size_t>(exp) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, int_len);
        out.push_back('.');
        out.append(digits, int_len);
      }
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    }
    return out;
  }
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out += exp < 0 ? "e-" : "e+";
  out += std::to_string(exp < 0 ? -exp : exp);
  return out;
}

template <typename F>
std::string format_any(F value) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  return layout_float(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

template <typename J>
void write_value(std::string& out, const J& v, int indent, int level) {
  using value_t = nlohmann::json::value_t;
  auto newline = [&](int lvl) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(indent * lvl), ' ');
  };
  switch (v.type()) {
    case value_t::null:
    case value_t::discarded:
      out += "null";
      return;
    case value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case value_t::number_integer:
      out += std::to_string(v.template get<std::int64_t>());
      return;
    case value_t::number_unsigned:
      out += std::to_string(v.template get<std::uint64_t>());
      return;
    case value_t::number_float:
      out += format_float(v.template get<double>());
      return;
    case value_t::string:
      append_json_string(out, *v.template get_ptr<const std::string*>());
      return;
    case value_t::binary:
      out += "null";
      return;
    case value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        if (indent >= 0) newline(level + 1);
        write_value(out, item, indent, level + 1);
      }
      if (indent >= 0) newline(level);
      out.push_back(']');
      return;
    }
    case value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        if (indent >= 0) newline(level + 1);
        append_json_string(out, it.key());
        out += indent >= 0 ? ": " : ":";
        write_value(out, it.value(), indent, level + 1);
      }
      if (indent >= 0) newline(level);
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

std::string format_float(double value) {
  return format_any(value);
}
std::string format_float32(float value) {
  return format_any(value);
}

nlohmann::ordered_json f32_json(float value) {
  if (!std::isfinite(value)) return nullptr;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  *r.ptr = '\0';
  return std::strtod(buf, nullptr);
}

nlohmann::ordered_json f64_json(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Bytes that stand for themselves are copied in runs; only escapes and invalid UTF-8
  // interrupt a run.
  std::size_t run = 0;
  auto flush = [&](std::size_t to) {
    if (to > run) out.append(text.data() + run, to - run);
  };
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t n = utf8_sequence(text, i);
      if (n != 0) {
        i += n;
        continue;
      }
      flush(i);
      out += "\xEF\xBF\xBD";
      run = ++i;
      continue;
    }
    flush(i);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    run = ++i;
  }
  flush(text.size());
  out.push_back('"');
}

void append_json(std::string& out, const nlohmann::json& v) {
  write_value(out, v, -1, 0);
}
void append_json(std::string& out, const nlohmann::ordered_json& v) {
  write_value(out, v, -1, 0);
}

std::string dump_json(const nlohmann::json& v) {
  std::string out;
  append_json(out, v);
  return out;
}

std::string dump_json(const nlohmann::ordered_json& v) {
  std::string out;
  append_json(out, v);
  return out;
}

std::string dump_json_pretty(const nlohmann::json& v, int indent) {
  std::string out;
  write_value(out, v, indent < 0 ? 0 : indent, 0);
  return out;
}

std::string dump_json_pretty(const nlohmann::ordered_json& v, int indent) {
  std::string out;
  write_value(out, v, indent < 0 ? 0 : indent, 0);
  return out;
}

std::optional<std::size_t> json_nesting_over(std::string_view text, std::size_t max_depth) {
  const JsonOutline outline = outline_json(text, max_depth);
  if (outline.over_at == std::string_view::npos) return std::nullopt;
  return outline.over_at;
}

std::string json_nesting_error(std::size_t offset, std::size_t max_depth) {
  return fmt::format("nesting deeper than {} levels at byte {}", max_depth, offset);
}

std::expected<ParsedJson, std::string> parse_json_text(std::string_view text) {
  using Json = nlohmann::json;
  if (auto over = json_nesting_over(text)) return std::unexpected(json_nesting_error(*over));
  ParsedJson result;
  // One set of keys per open object; a repeated key is noted when its object closes, because
  // only then does the object sit where it will stay (the object's storage keeps its address
  // when the value holding it is moved).
  struct Open {
    std::unordered_set<std::string> seen;
    std::vector<std::string> repeated;
  };
  std::vector<Open> open;
  auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case Json::parse_event_t::key: {
        auto& top = open.back();
        const auto& key = parsed.get_ref<const std::string&>();
        if (!top.seen.insert(key).second) top.repeated.push_back(key);
        break;
      }
      case Json::parse_event_t::object_end:
        if (!open.back().repeated.empty())
          result.duplicates[parsed.get_ptr<const Json::object_t*>()] =
              std::move(open.back().repeated);
        open.pop_back();
        break;
      default:
        break;
    }
    return true;
  };
  try {
    result.value = Json::parse(text.begin(), text.end(), callback, true, false);
  } catch (const Json::exception& e) {
    // parse_error for bad syntax, out_of_range for a number beyond a double (1e400).
    return std::unexpected(std::string(e.what()));
  }
  return result;
}

namespace {

// The number kinds follow nlohmann's lexer: a whole number without sign is unsigned, a negative
// one signed, anything with a fraction or exponent a double.
nlohmann::json from_simdjson(simdjson::dom::element e) {
  using simdjson::dom::element_type;
  switch (e.type()) {
    case element_type::ARRAY: {
      nlohmann::json out = nlohmann::json::array();
      auto& items = out.get_ref<nlohmann::json::array_t&>();
      const simdjson::dom::array array = e.get_array().value_unsafe();
      for (simdjson::dom::element item : array) items.push_back(from_simdjson(item));
      return out;
    }
    case element_type::OBJECT: {
      nlohmann::json out = nlohmann::json::object();
      auto& members = out.get_ref<nlohmann::json::object_t&>();
      // A key given twice keeps its last value, as nlohmann's parser does.
      const simdjson::dom::object object = e.get_object().value_unsafe();
      for (simdjson::dom::key_value_pair m : object)
        members[std::string(m.key)] = from_simdjson(m.value);
      return out;
    }
    case element_type::STRING:
      return nlohmann::json(std::string(e.get_string().value_unsafe()));
    case element_type::INT64: {
      const std::int64_t v = e.get_int64().value_unsafe();
      return v < 0 ? nlohmann::json(v) : nlohmann::json(static_cast<std::uint64_t>(v));
    }
    case element_type::UINT64:
      return nlohmann::json(e.get_uint64().value_unsafe());
    case element_type::DOUBLE:
      return nlohmann::json(e.get_double().value_unsafe());
    case element_type::BOOL:
      return nlohmann::json(e.get_bool().value_unsafe());
    case element_type::NULL_VALUE:
      return nlohmann::json(nullptr);
  }
  return nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json parse_json_value(std::string_view text, std::size_t fast_from) {
  if (text.size() >= fast_from) {
    simdjson::dom::parser parser;
    simdjson::padded_string padded(text);
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) == simdjson::SUCCESS) return from_simdjson(root);
  }
  return nlohmann::json::parse(text);
}

nlohmann::json parse_json_value_in_place(const std::string& text, std::size_t fast_from) {
  static_assert(kJsonParsePadding >= simdjson::SIMDJSON_PADDING);
  if (text.size() >= fast_from && text.capacity() - text.size() >= kJsonParsePadding) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(text.data(), text.size(), false).get(root) == simdjson::SUCCESS)
      return from_simdjson(root);
    return nlohmann::json::parse(text);
  }
  return parse_json_value(text, fast_from);
}

namespace {

// The quotes around the longest string of a JSON text (strings told apart as a JSON reader
// does: a quote preceded by an odd run of backslashes is inside the string); none when the
// text has no string or one is left open.
struct StringSpan {
  std::size_t open = 0, close = 0;
};
std::optional<StringSpan> longest_string(std::string_view t) {
  std::optional<StringSpan> best;
  std::size_t i = 0;
  while (i < t.size()) {
    const void* q = std::memchr(t.data() + i, '"', t.size() - i);
    if (!q) break;
    const std::size_t open = static_cast<const char*>(q) - t.data();
    std::size_t from = open + 1;
    std::size_t close = 0;
    for (;;) {
      const void* c = from < t.size() ? std::memchr(t.data() + from, '"', t.size() - from) : nullptr;
      if (!c) return std::nullopt;
      close = static_cast<const char*>(c) - t.data();
      std::size_t backslashes = 0;
      while (close - backslashes > open + 1 && t[close - 1 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2 == 0) break;
      from = close + 1;
    }
    if (!best || close - open > best->close - best->open) best = StringSpan{open, close};
    i = close + 1;
  }
  return best;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of "\uXXXX" at `at` (the backslash), or -1.
long escaped_unit(std::string_view s, std::size_t at) {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
  long v = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    const int h = hex_value(s[at + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// The length of the escape at `at` (a backslash) and the scalar value it stands for, or none
// when a JSON reader refuses it (an unknown letter, a \u without four hex digits, a surrogate
// that is not the first half of a pair followed by its second half).
struct Escape {
  std::size_t length = 0;
  char32_t value = 0;
};
std::optional<Escape> read_escape(std::string_view s, std::size_t at) {
  if (at + 1 >= s.size()) return std::nullopt;
  switch (s[at + 1]) {
    case '"': return Escape{2, '"'};
    case '\\': return Escape{2, '\\'};
    case '/': return Escape{2, '/'};
    case 'b': return Escape{2, '\b'};
    case 'f': return Escape{2, '\f'};
    case 'n': return Escape{2, '\n'};
    case 'r': return Escape{2, '\r'};
    case 't': return Escape{2, '\t'};
    case 'u': break;
    default: return std::nullopt;
  }
  const long unit = escaped_unit(s, at);
  if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return std::nullopt;
  if (unit < 0xD800 || unit > 0xDBFF) return Escape{6, static_cast<char32_t>(unit)};
  const long low = escaped_unit(s, at + 6);
  if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
  return Escape{12, static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00))};
}

// The first backslash or control character of `s` from `i` on, 16 bytes at a time; s.size()
// when there is none.
std::size_t next_backslash_or_control(std::string_view s, std::size_t i) {
  const __m128i backslash = _mm_set1_epi8('\\'), last_control = _mm_set1_epi8(0x1F);
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // A byte is at most 0x1F when the larger of it and 0x1F is 0x1F.
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, backslash),
                                     _mm_cmpeq_epi8(_mm_max_epu8(v, last_control), last_control));
    if (const int mask = _mm_movemask_epi8(hit)) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
  for (; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '\\') return i;
  }
  return s.size();
}

// Whether the inside of a JSON string (between its quotes) is what a JSON reader accepts:
// well-formed UTF-8, no control character, escapes as above.
bool string_body_valid(std::string_view body) {
  if (!simdjson::validate_utf8(body.data(), body.size())) return false;
  for (std::size_t i = next_backslash_or_control(body, 0); i < body.size();
       i = next_backslash_or_control(body, i)) {
    if (body[i] != '\\') return false;
    const auto e = read_escape(body, i);
    if (!e) return false;
    i += e->length;
  }
  return true;
}

// Decodes a checked string body that starts at `from` in `text` into the front of `text`
// (each escape is at least as long as what it stands for, so the writing never overtakes the
// reading) and cuts `text` to the decoded string.
void decode_to_front(std::string& text, std::size_t from, std::size_t length) {
  char* d = text.data();
  std::size_t w = 0, r = from;
  const std::size_t end = from + length;
  while (r < end) {
    const void* b = std::memchr(d + r, '\\', end - r);
    const std::size_t run = (b ? static_cast<const char*>(b) - d : end) - r;
    std::memmove(d + w, d + r, run);
    w += run;
    r += run;
    if (r >= end) break;
    const Escape e = *read_escape(std::string_view(d, end), r);
    const char32_t c = e.value;
    if (c < 0x80) {
      d[w++] = static_cast<char>(c);
    } else if (c < 0x800) {
      d[w++] = static_cast<char>(0xC0 | (c >> 6));
      d[w++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      d[w++] = static_cast<char>(0xE0 | (c >> 12));
      d[w++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      d[w++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      d[w++] = static_cast<char>(0xF0 | (c >> 18));
      d[w++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      d[w++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      d[w++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    r += e.length;
  }
  text.resize(w);
}

// The string values of `v` equal to `s`, counting at most two.
void find_string_values(nlohmann::json& v, const std::string& s, std::vector<nlohmann::json*>& found) {
  if (found.size() > 1) return;
  if (v.is_string()) {
    if (v.get_ref<const std::string&>() == s) found.push_back(&v);
  } else if (v.is_structured()) {
    for (auto& item : v) find_string_values(item, s, found);
  }
}

}  // namespace

nlohmann::json parse_json_value_taking(std::string& text, std::size_t fast_from) {
  const auto longest = text.size() >= fast_from ? longest_string(text) : std::nullopt;
  if (!longest || longest->close - longest->open - 1 < fast_from) return parse_json_value_in_place(text, fast_from);
  const std::size_t body_at = longest->open + 1, body_size = longest->close - body_at;
  // The rest of the text, with a mark of its own in place of the long string, is parsed as
  // usual; the long string, checked as a reader would, is then decoded where it lies and its
  // storage handed to the mark's place. Anything unexpected takes the usual way over the
  // untouched text, whose answer (or refusal) stands.
  std::random_device random;
  const std::string mark = fmt::format("kl-long-string-{:08x}{:08x}{:08x}{:08x}", random(), random(), random(), random());
  std::string rest;
  rest.reserve(text.size() - body_size + mark.size());
  rest.append(text, 0, body_at);
  rest.append(mark);
  rest.append(text, longest->close);
  if (rest.find(mark) != body_at || rest.find(mark, body_at + 1) != std::string::npos ||
      !string_body_valid(std::string_view(text).substr(body_at, body_size)))
    return parse_json_value_in_place(text, fast_from);
  nlohmann::json value;
  std::vector<nlohmann::json*> found;
  try {
    value = parse_json_value(rest, fast_from);
    find_string_values(value, mark, found);
  } catch (const std::exception&) {
    found.clear();
  }
  // No mark: the long string was a key, or a later value under the same key replaced it.
  if (found.size() != 1) return parse_json_value_in_place(text, fast_from);
  decode_to_front(text, body_at, body_size);
  found.front()->get_ref<std::string&>().swap(text);
  return value;
}

}  // namespace kl
