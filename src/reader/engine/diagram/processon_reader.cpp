/*
 * Turns a ProcessOn JSON document into a list of SVG pages. parse_processon measures the nesting,
 * parses the text into a tree and looks for canvases in several layouts, then build_page converts
 * the elements of a canvas into shapes and connectors and make_svg_page renders them. Outline
 * coordinates may be small formulas in the shape's width and height: path_of passes them to
 * eval_coord, which tokenizes the text and runs a recursive descent Evaluator over it. Failure
 * inside a formula travels up as an empty optional, and the shape then falls back to a rounded
 * rectangle instead of failing the page.
 */
#include "reader/engine/diagram/processon_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "reader/core/number_text.hpp"
#include "reader/engine/diagram/svg_writer.hpp"

namespace kl {

namespace {

constexpr const char* kProcessonTitle = "无法解析该设计文件";

// ---- coordinate expressions --------------------------------------------------------------

struct Token {
  // Symbol covers operators, parentheses and the comma; Indexed is a name followed by a bracketed
  // number.
  enum Kind : std::uint8_t { Number, Ident, Indexed, Symbol } kind = Symbol;
  double number = 0;
  std::string_view text;  // identifier, or the symbol's character (a view of the expression)
};

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Returns none at the first character that fits no token. Blank text gives an empty list, which
// eval_coord_text refuses.
std::optional<std::vector<Token>> tokenize(std::string_view s) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == '+' || c == '-' || c == '*' || c == '/' || c == '(' || c == ')' || c == ',') {
      out.push_back(Token{Token::Symbol, 0, s.substr(i, 1)});
      ++i;
    } else if (is_digit(c) || c == '.') {
      std::size_t j = i;
      while (j < s.size() && (is_digit(s[j]) || s[j] == '.')) ++j;
      const std::string_view run = s.substr(i, j - i);
      // A plain decimal: digits with at most one point, and at least one digit.
      if (std::count(run.begin(), run.end(), '.') > 1 || run == ".") return std::nullopt;
      // Bring the run into a form with digits on both sides of a point: ".5" becomes "0.5" and
      // "5." becomes "5".
      std::string tmp(run);
      if (tmp.front() == '.') tmp.insert(tmp.begin(), '0');
      if (tmp.back() == '.') tmp.pop_back();
      auto v = parse_plain_double(tmp);  // only digits and one point reach here
      if (!v || !std::isfinite(*v)) return std::nullopt;  // too many digits for a double
      out.push_back(Token{Token::Number, *v, {}});
      i = j;
    } else if (is_letter(c) || c == '_') {
      std::size_t j = i;
      // A point belongs to the name only when a letter follows it, so "Math.min" is one token. In
      // "w.5" the name ends at "w" and ".5" becomes a number, which run() then rejects as left
      // over.
      while (j < s.size() && (is_letter(s[j]) || is_digit(s[j]) || s[j] == '_' ||
                              (s[j] == '.' && j + 1 < s.size() && is_letter(s[j + 1]))))
        ++j;
      Token t{Token::Ident, 0, s.substr(i, j - i)};
      // The bracket must touch the name, because a '[' after a blank matches no token and fails
      // the whole text. "w[0]" is accepted, "w[]" and "w[x]" are not.
      if (j < s.size() && s[j] == '[') {
        const std::size_t close = s.find(']', j + 1);
        if (close == std::string_view::npos || close == j + 1) return std::nullopt;
        // The number is parsed just to refuse one that overflows 64 bits; its value is not kept in
        // the token.
        std::int64_t index = 0;
        for (std::size_t k = j + 1; k < close; ++k)
          if (!is_digit(s[k])) return std::nullopt;
        auto [p, ec] = std::from_chars(s.data() + j + 1, s.data() + close, index);
        if (ec != std::errc()) return std::nullopt;
        t.kind = Token::Indexed;
        j = close + 1;
      }
      out.push_back(std::move(t));
      i = j;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Recursive descent over the tokens, from loosest to tightest binding: sum, term, unary, primary.
// The methods share the cursor pos_, which moves past what has been consumed. After a failure it
// is left where it stands, since nothing backtracks. The token vector is held by reference and
// must outlive the object.
class Evaluator {
 public:
  Evaluator(const std::vector<Token>& toks, double w, double h) : t_(toks), w_(w), h_(h) {}

  std::optional<double> run() {
    auto v = sum(0);
    // Tokens left over mean a malformed expression: "2 w" stops after the 2 and yields none rather
    // than a product.
    if (!v || pos_ != t_.size()) return std::nullopt;
    return v;
  }

 private:
  bool symbol(char c) const {
    return pos_ < t_.size() && t_[pos_].kind == Token::Symbol && t_[pos_].text[0] == c;
  }

  // The loop makes + and - left associative: 10-4-3 is (10-4)-3 = 3. Depth rises in parentheses,
  // call arguments and repeated minus signs, not along a chain, so a long flat sum stays at one
  // level.
  std::optional<double> sum(int depth) {
    if (depth > kMaxCoordExprDepth) return std::nullopt;
    auto v = term(depth);
    while (v && (symbol('+') || symbol('-'))) {
      const bool plus = symbol('+');
      ++pos_;
      auto r = term(depth);
      if (!r) return std::nullopt;
      v = plus ? *v + *r : *v - *r;
    }
    return v;
  }

  // Also left associative: w/2*3 with w = 10 is 5*3 = 15.
  std::optional<double> term(int depth) {
    auto v = unary(depth);
    while (v && (symbol('*') || symbol('/'))) {
      const bool times = symbol('*');
      ++pos_;
      auto r = unary(depth);
      if (!r) return std::nullopt;
      // A zero divisor makes the expression fail, so that no infinity or NaN from it gets into the
      // path data.
      if (!times && *r == 0) return std::nullopt;
      v = times ? *v * *r : *v / *r;
    }
    return v;
  }

  // The minus binds tighter than * and /, and may follow an operator, as in 2*-3. There is no
  // unary plus.
  std::optional<double> unary(int depth) {
    if (symbol('-')) {
      // A run of minus signs recurses here without passing through sum, so the depth limit has to
      // be tested here as well.
      if (depth > kMaxCoordExprDepth) return std::nullopt;
      ++pos_;
      auto v = unary(depth + 1);
      if (!v) return std::nullopt;
      return -*v;
    }
    return primary(depth);
  }

  std::optional<double> primary(int depth) {
    if (pos_ >= t_.size()) return std::nullopt;
    const Token& t = t_[pos_];
    if (t.kind == Token::Number) {
      ++pos_;
      return t.number;
    }
    if (symbol('(')) {
      ++pos_;
      auto v = sum(depth + 1);
      if (!v || !symbol(')')) return std::nullopt;
      ++pos_;
      return v;
    }
    // The index is ignored: "w[0]" and "w[7]" both mean w. Any other indexed name fails.
    if (t.kind == Token::Indexed) {
      ++pos_;
      if (t.text == "w" || t.text == "width") return w_;
      if (t.text == "h" || t.text == "height") return h_;
      return std::nullopt;
    }
    // Of the symbols, an opening parenthesis and a minus were handled before this point; the rest
    // cannot start an operand.
    if (t.kind != Token::Ident) return std::nullopt;
    ++pos_;
    if (t.text == "w" || t.text == "width") return w_;
    if (t.text == "h" || t.text == "height") return h_;
    if (t.text == "min" || t.text == "max" || t.text == "abs" || t.text == "ceil" ||
        t.text == "floor" || t.text == "round")
      return call(t.text, depth);
    // A dotted name must be "Math." and one function name; a second point is refused.
    const auto dot = t.text.find('.');
    if (dot != std::string_view::npos) {
      if (t.text.substr(0, dot) != "Math" || t.text.find('.', dot + 1) != std::string_view::npos)
        return std::nullopt;
      return call(t.text.substr(dot + 1), depth);
    }
    // "Math" may also stand apart from the function name, as in "Math min(1, 2)", which arrives as
    // two identifiers.
    if (t.text == "Math") {
      if (pos_ >= t_.size() || t_[pos_].kind != Token::Ident) return std::nullopt;
      return call(t_[pos_++].text, depth);
    }
    return std::nullopt;
  }

  // Reads the argument list first and looks at the name afterwards, so an unknown function fails
  // once its arguments are parsed. A trailing comma fails too, because sum finds no operand after
  // it.
  std::optional<double> call(std::string_view name, int depth) {
    if (!symbol('(')) return std::nullopt;
    ++pos_;
    std::vector<double> args;
    if (symbol(')')) {
      ++pos_;
    } else {
      for (;;) {
        auto v = sum(depth + 1);
        if (!v) return std::nullopt;
        args.push_back(*v);
        if (symbol(',')) {
          ++pos_;
          continue;
        }
        if (!symbol(')')) return std::nullopt;
        ++pos_;
        break;
      }
    }
    if (args.empty()) return std::nullopt;
    if (name == "min" || name == "max") {
      // NaN arguments are skipped, so the result is NaN only when all of them are. Plain std::min
      // and std::max would give a result that depends on the argument order.
      double v = args[0];
      for (std::size_t i = 1; i < args.size(); ++i) {
        if (std::isnan(args[i])) continue;
        if (std::isnan(v)) {
          v = args[i];
          continue;
        }
        v = name == "min" ? std::min(v, args[i]) : std::max(v, args[i]);
      }
      return v;
    }
    // The one-argument functions use the first argument and ignore further ones: abs(-2, 5) is 2.
    if (name == "abs") return std::fabs(args[0]);
    if (name == "ceil") return std::ceil(args[0]);
    if (name == "floor") return std::floor(args[0]);
    if (name == "round") return std::round(args[0]);  // halves away from zero
    return std::nullopt;
  }

  const std::vector<Token>& t_;
  std::size_t pos_ = 0;
  double w_, h_;
};

// ---- reading the document ------------------------------------------------------------------

double plain_number(JsonRef obj, std::string_view key) {
  return obj.find(key).number();  // 0 unless obj is an object whose member is a number
}

std::string string_or_empty(JsonRef v) {
  return std::string(v.str());
}

struct Canvas {
  std::string name;
  JsonRef elements;
};

struct PathAction {
  std::string_view name;
  char command;
  std::initializer_list<std::string_view> keys;
};

// Each list of keys is in the order in which the SVG command takes its coordinates, control points
// before the end point.
const PathAction kPathActions[] = {
    {"move", 'M', {"x", "y"}},
    {"line", 'L', {"x", "y"}},
    {"quadraticCurve", 'Q', {"x1", "y1", "x", "y"}},
    {"curve", 'C', {"x1", "y1", "x2", "y2", "x", "y"}},
    {"close", 'Z', {}},
};

// Builds SVG path data relative to the shape's own corner. With h = 50, a move to x 0 and y "h/2"
// gives "M 0 25 ". One unknown action or bad coordinate discards the whole outline, so a
// half-drawn shape is never produced.
std::optional<std::string> path_of(JsonRef element, double w, double h) {
  const JsonRef path = element.find("path");
  if (!path.is_array()) return std::nullopt;
  std::string d;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const JsonRef item = path.at(i);
    JsonRef actions = item;
    // An entry is either an object wrapping an "actions" list or the list itself.
    if (JsonRef inner = item.find("actions")) actions = inner;
    if (!actions.is_array()) return std::nullopt;
    for (std::size_t j = 0; j < actions.size(); ++j) {
      const JsonRef a = actions.at(j);
      if (!a.is_object()) return std::nullopt;
      const JsonRef kind = a.find("action");
      if (!kind.is_string()) return std::nullopt;
      const PathAction* action = nullptr;
      for (const auto& known : kPathActions)
        if (known.name == kind.str()) action = &known;
      if (!action) return std::nullopt;
      d += action->command;
      d += ' ';
      for (const std::string_view key : action->keys) {
        // A missing coordinate counts as 0, by the rule for absent values in eval_coord.
        auto n = eval_coord(w, h, a.find(key));
        if (!n) return std::nullopt;
        d += format_shortest_plain(*n);
        d += ' ';
      }
    }
  }
  // A path without actions counts as no path, which makes the caller choose the rounded rectangle.
  if (d.empty()) return std::nullopt;
  return d;
}

// Works in two passes because a connector may come before the shapes it joins: the first pass
// records the centre of each shape, the second looks them up.
DiagramPage build_page(JsonRef elements) {
  DiagramPage page;
  // The keys are views of the element ids, not copies.
  std::unordered_map<std::string_view, DiagramPoint> centres;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const std::string_view key = elements.key_at(i);
    const JsonRef el = elements.at(i);
    const JsonRef props = el.find("props");
    if (!props) continue;
    const double x = plain_number(props, "x"), y = plain_number(props, "y");
    const double w = plain_number(props, "w"), h = plain_number(props, "h");
    // Having either end is enough to be no shape, while the second pass requires both, so an
    // element with a single end is not drawn.
    if (el.contains("from") || el.contains("to")) continue;
    // One positive side is enough to be kept, so a flat element with w = 100 and h = 0 can still
    // draw its path and anchor connectors.
    if (w <= 0 && h <= 0) continue;
    double font_size = 12;
    // A "size" that exists but is not a number leaves the default 12; "fontSize" is consulted only
    // when "size" is absent.
    if (const JsonRef s = el.at_pointer("/fontStyle/size")) {
      if (s.is_number()) font_size = s.number();
    } else if (const JsonRef f = el.at_pointer("/fontStyle/fontSize"); f.is_number()) {
      font_size = f.number();
    }
    DiagramShape& s = page.shapes.emplace_back();
    s.path = path_of(el, w, h);
    s.kind = s.path ? ShapeKind::Rect : ShapeKind::RoundedRect;
    s.x = x;
    s.y = y;
    s.width = w;
    s.height = h;
    s.fill = "#f5f5f5";
    // The first of these that holds a string wins. Its text is not checked here; svg_color does
    // that when the shape is written.
    for (const char* p : {"/fillStyle/color", "/fillStyle/fillColor", "/fillStyle/background"}) {
      const JsonRef v = el.at_pointer(p);
      if (v.is_string()) {
        s.fill = v.str();
        break;
      }
    }
    s.stroke = processon_line_color(el);
    s.text = processon_text(el);
    s.font_color = "#333333";
    s.font_size = font_size;
    if (!key.empty()) centres[key] = DiagramPoint{x + w * 0.5, y + h * 0.5};
  }
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const JsonRef el = elements.at(i);
    const JsonRef f = el.find("from");
    const JsonRef t = el.find("to");
    if (!f || !t) continue;
    // An end attached to a recorded shape goes to that shape's centre. With an unknown or missing
    // id it uses its own x and y, each 0 when absent.
    auto end_of = [&](JsonRef e) {
      if (const JsonRef id = e.find("id"); id.is_string()) {
        auto c = centres.find(id.str());
        if (c != centres.end()) return c->second;
      }
      return DiagramPoint{plain_number(e, "x"), plain_number(e, "y")};
    };
    DiagramEdge& edge = page.edges.emplace_back();
    edge.start = end_of(f);
    edge.end = end_of(t);
    if (const JsonRef pts = el.find("points"); pts.is_array()) {
      edge.points.reserve(pts.size());
      for (std::size_t k = 0; k < pts.size(); ++k)
        edge.points.push_back(DiagramPoint{plain_number(pts.at(k), "x"), plain_number(pts.at(k), "y")});
    }
    const std::string_view a = el.at_pointer("/lineStyle/endArrowStyle").str();
    edge.end_arrow = !a.empty() && a != "none" && a != "null";
    edge.stroke = processon_line_color(el);
    edge.text = processon_text(el);
    edge.font_size = 11;
  }
  return page;
}

}  // namespace

std::string processon_text(JsonRef element) {
  const JsonRef blocks = element.find("textBlock");
  std::string out;
  for (std::size_t i = 0; i < (blocks.is_array() ? blocks.size() : 0); ++i) {
    const JsonRef t = blocks.at(i).find("text");
    if (!t.is_string()) continue;
    const std::string_view trimmed = trim_utf8_white_space(t.str());
    if (trimmed.empty()) continue;
    // The separator goes in only between kept texts, so skipped blocks leave no blank lines.
    if (!out.empty()) out += '\n';
    out += trimmed;
  }
  return out;
}

std::string processon_line_color(JsonRef element) {
  JsonRef v = element.at_pointer("/lineStyle/color");
  if (!v) v = element.at_pointer("/lineStyle/lineColor");
  if (v.is_string()) return std::string(v.str());
  return "#595959";
}

std::optional<double> eval_coord(double w, double h, JsonRef value) {
  if (!value || value.is_null()) return 0.0;
  if (value.is_number()) return value.number();
  if (!value.is_string()) return std::nullopt;
  return eval_coord_text(w, h, value.str());
}

// Has to follow the same rules as the JsonRef overload, so change the two together.
std::optional<double> eval_coord(double w, double h, const nlohmann::json& value) {
  if (value.is_null()) return 0.0;
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  return eval_coord_text(w, h, value.get_ref<const std::string&>());
}

// The length is tested before any token is built. Empty or blank text yields none, unlike a null
// value, which is 0.
std::optional<double> eval_coord_text(double w, double h, std::string_view s) {
  if (s.size() > kMaxCoordExprBytes) return std::nullopt;
  auto toks = tokenize(s);
  if (!toks || toks->empty()) return std::nullopt;
  return Evaluator(*toks, w, h).run();
}

ReaderResult<std::vector<SvgPage>> parse_processon(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The depth is measured and refused before parse_json_tree sees the text; keep this order.
  const JsonOutline outline = outline_json(text, kMaxProcessOnJsonDepth);
  if (outline.depth > kMaxProcessOnJsonDepth)
    return std::unexpected(reader_error_str(
        ReaderErrorKind::Generic, kProcessonTitle,
        "JSON 解析失败：嵌套超过 " + std::to_string(kMaxProcessOnJsonDepth) + " 层"));
  auto tree = parse_json_tree(text, outline.values);
  if (!tree)
    return std::unexpected(
        reader_error_str(ReaderErrorKind::Generic, kProcessonTitle, "JSON 解析失败：" + tree.error()));
  const JsonRef root = tree->root();
  std::vector<Canvas> canvases;
  // Canvases without elements are dropped here, so an empty one lets the search go on to the next
  // layout.
  auto add = [&](std::string name, JsonRef elements) {
    if (elements.is_object() && !elements.empty())
      canvases.push_back(Canvas{std::move(name), elements});
  };
  if (const JsonRef els = root.at_pointer("/diagram/elements/elements"); els.is_object()) {
    JsonRef name = root.at_pointer("/diagram/name");
    if (!name) name = root.at_pointer("/diagram/elements/page/name");
    add(string_or_empty(name), els);
  }
  // Lists of pages are tried when the single diagram gave nothing. The search stops at the first
  // list that yields a canvas, so pages from two lists are never mixed.
  if (canvases.empty() && root.is_object()) {
    for (const char* list : {"diagrams", "pages", "diagramList"}) {
      const JsonRef items = root.find(list);
      if (!items.is_array()) continue;
      for (std::size_t i = 0; i < items.size(); ++i) {
        const JsonRef item = items.at(i);
        JsonRef els = item.at_pointer("/elements/elements");
        if (!els) els = item.find("elements");
        if (!els.is_object()) continue;
        JsonRef name = item.find("name");
        if (!name) name = item.find("title");
        add(string_or_empty(name), els);
      }
      if (!canvases.empty()) break;
    }
  }
  // Last layout: the elements lie directly under the root and carry no name.
  if (canvases.empty() && root.is_object()) add("", root.find("elements"));
  if (canvases.empty())
    return std::unexpected(reader_error_str(ReaderErrorKind::Generic, kProcessonTitle,
                                            "没有找到画布内容（结构不是 ProcessOn 导出格式）"));
  std::vector<SvgPage> pages;
  for (std::size_t k = 0; k < canvases.size(); ++k) {
    std::string name = canvases[k].name;
    // The number is the position among all collected canvases, so an unnamed third canvas is "页 3"
    // even when an earlier one produced no page.
    if (name.empty()) name = canvases.size() == 1 ? "画布" : "页 " + std::to_string(k + 1);
    if (auto page = make_svg_page(std::move(name), build_page(canvases[k].elements)))
      pages.push_back(std::move(*page));
  }
  return pages;
}

}  // namespace kl
