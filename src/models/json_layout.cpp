/*
 * Turns JSON values into text in a fixed layout, and parses JSON text while noting repeated keys.
 * Writing starts in write_json_layout, which passes one output string down through the recursive
 * write_value; floats and strings go through format_json_float and append_json_string on the way.
 * Parsing starts in parse_json_text, which lets the library send its events to DuplicateAwareSax;
 * that class grows the tree under root and keeps a stack of the containers still open. The two
 * directions share no state.
 */
#include "models/json_layout.hpp"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace kl {

std::string format_json_float(double d) {
  // Zero must leave here: it has no significant digit, so the search for the first nonzero digit
  // below would find nothing and lead would be npos.
  if (d == 0.0) return std::signbit(d) ? "-0.0" : "0.0";
  if (!std::isfinite(d)) return "null";  // JSON has no such numbers; settings never hold them
  // fmt's default form is the shortest text that reads back to d; only the layout is ours.
  std::string s = fmt::format("{}", std::fabs(d));
  std::string mant = s;
  int exp = 0;
  // The exponent is split off so that the mantissa holds digits and at most one point: "2.5e-07"
  // gives mant "2.5" and exp -7.
  if (auto e = s.find_first_of("eE"); e != std::string::npos) {
    mant = s.substr(0, e);
    exp = std::atoi(s.c_str() + e + 1);
  }
  std::string digits;
  int point = -1;
  for (char c : mant) {
    if (c == '.') point = static_cast<int>(digits.size());
    else digits += c;
  }
  if (point < 0) point = static_cast<int>(digits.size());
  // Leading zeros go and the point moves left with them, even below zero. 0.00025 has digits
  // "000025" and point 1; dropping four zeros leaves "25" and point -3, so e10 is -4.
  std::size_t lead = digits.find_first_not_of('0');
  digits.erase(0, lead);
  point -= static_cast<int>(lead);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  int e10 = point - 1 + exp;  // value = d0.d1d2... x 10^e10

  std::string out = d < 0 ? "-" : "";
  double mag = std::fabs(d);
  if (mag >= 1e-5 && mag < 1e16) {
    if (e10 >= 0) {
      // 1500 arrives as digits "15" with e10 3, so int_len is 4: the part before the point is
      // padded back to "1500" and the fraction becomes "0".
      std::size_t int_len = static_cast<std::size_t>(e10) + 1;
      std::string int_part = digits.substr(0, std::min(int_len, digits.size()));
      if (int_part.size() < int_len) int_part.append(int_len - int_part.size(), '0');
      std::string frac = digits.size() > int_len ? digits.substr(int_len) : "0";
      out += int_part + "." + frac;
    } else {
      // With e10 -4 and digits "25", three zeros follow the point: "0.00025".
      out += "0." + std::string(static_cast<std::size_t>(-e10 - 1), '0') + digits;
    }
  } else {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    // The exponent is written anew with its sign but no padding, so fmt's "2.5e-07" comes out as
    // "2.5e-7".
    out += fmt::format("e{}{}", e10 < 0 ? '-' : '+', std::abs(e10));
  }
  return out;
}

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the c < 0x20 test; the
    // cast keeps UTF-8 sequences out of the escapes.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
        else out += ch;
    }
  }
  out += '"';
}

namespace {

void write_value(std::string& out, const nlohmann::ordered_json& v, JsonLayout layout, int depth) {
  const bool pretty = layout == JsonLayout::Pretty;
  // Does nothing in the compact layout, so the array and object cases serve both. Items sit at
  // depth + 1 and the closing bracket at depth, which lines it up with the line that opened it.
  auto newline = [&](int d) {
    if (!pretty) return;
    out += '\n';
    out.append(static_cast<std::size_t>(d) * 2, ' ');
  };
  using T = nlohmann::ordered_json::value_t;
  switch (v.type()) {
    case T::null: out += "null"; break;
    case T::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case T::number_integer: fmt::format_to(std::back_inserter(out), "{}", v.get<std::int64_t>()); break;
    case T::number_unsigned: fmt::format_to(std::back_inserter(out), "{}", v.get<std::uint64_t>()); break;
    case T::number_float: out += format_json_float(v.get<double>()); break;
    case T::string: append_json_string(out, v.get_ref<const std::string&>()); break;
    case T::array: {
      if (v.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        write_value(out, item, layout, depth + 1);
      }
      newline(depth);
      out += ']';
      break;
    }
    case T::object: {
      if (v.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        append_json_string(out, key);
        out += pretty ? ": " : ":";
        write_value(out, item, layout, depth + 1);
      }
      newline(depth);
      out += '}';
      break;
    }
    // Binary and discarded values have no JSON text form and become null.
    default: out += "null"; break;
  }
}

// Builds the value like nlohmann's own DOM reader and notes objects with repeated keys.
class DuplicateAwareSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  using Json = nlohmann::json;
  Json root;
  std::vector<std::string> duplicates;
  std::string error;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool b) override { return put(Json(b)); }
  bool number_integer(number_integer_t i) override { return put(Json(i)); }
  bool number_unsigned(number_unsigned_t u) override { return put(Json(u)); }
  bool number_float(number_float_t f, const string_t&) override { return put(Json(f)); }
  bool string(string_t& s) override { return put(Json(std::move(s))); }
  bool binary(binary_t& b) override { return put(Json::binary(std::move(b))); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    Frame& f = frames_.back();
    // The test must come before the value is stored, since slot() creates the key. The flag makes
    // an object count once however many of its keys repeat; {"a":1,"a":2,"a":3} adds a single ""
    // entry.
    if (f.node->contains(k) && !f.duplicate) {
      f.duplicate = true;
      duplicates.push_back(f.path);
    }
    f.key = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  struct Frame {
    Json* node;
    std::string path;
    std::string key;
    std::size_t index = 0;
    bool duplicate = false;
  };
  std::vector<Frame> frames_;

  // Where the next value goes, and the pointer path it will have.
  Json* slot(std::string* path) {
    if (frames_.empty()) {
      if (path) *path = "";
      return &root;
    }
    Frame& f = frames_.back();
    if (f.node->is_object()) {
      if (path) *path = f.path + "/" + f.key;
      // A repeated key yields the element already there, and the caller's assignment replaces it
      // whole, so two objects under one key are not merged.
      return &(*f.node)[f.key];
    }
    if (path) *path = f.path + "/" + std::to_string(f.index);
    ++f.index;
    f.node->push_back(Json());
    return &f.node->back();
  }
  bool put(Json v) {
    *slot(nullptr) = std::move(v);
    return true;
  }
  bool open(Json v) {
    std::string path;
    Json* target = slot(&path);
    *target = std::move(v);
    // The frame points into its parent's storage. That holds because values go to the innermost
    // open container: the parent array cannot grow, and so move its elements, until this frame is
    // popped.
    frames_.push_back(Frame{target, std::move(path), {}, 0, false});
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }
};

}  // namespace

std::string write_json_layout(const nlohmann::ordered_json& v, JsonLayout layout) {
  std::string out;
  out.reserve(1024);
  write_value(out, v, layout, 0);
  return out;
}

std::expected<ParsedJsonText, std::string> parse_json_text(std::string_view text) {
  // nlohmann skips a leading byte-order mark by itself; a hand-edited file may carry
  // only the one mark the caller already removed.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("unexpected byte-order mark");
  DuplicateAwareSax sax;
  // The final true makes the parser insist on the end of the text after the value.
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &sax,
                                      nlohmann::json::input_format_t::json, true);
  if (!ok) return std::unexpected(sax.error.empty() ? std::string("invalid JSON") : sax.error);
  return ParsedJsonText{std::move(sax.root), std::move(sax.duplicates)};
}

}  // namespace kl
