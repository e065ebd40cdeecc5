#include "base/json_text.hpp"

#include <charconv>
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

}  // namespace kl
