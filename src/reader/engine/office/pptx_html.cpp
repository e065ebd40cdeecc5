#include "reader/engine/office/pptx_html.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "base/ascii.hpp"
#include "base/markup.hpp"
#include "base/utf8.hpp"
#include "reader/container/opc_package.hpp"
#include "reader/container/part_paths.hpp"
#include "reader/container/xml_part_stream.hpp"
#include "reader/container/xml_tree.hpp"
#include "reader/core/number_text.hpp"
#include "reader/engine/office/pptx_tables.hpp"

namespace kl {

std::vector<const XmlNode*> collect_shapes(const XmlNode& tree) {
  // Groups are walked with an explicit stack, so their depth costs no call frames.
  std::vector<const XmlNode*> shapes;
  std::vector<std::pair<const XmlNode*, std::size_t>> stack{{&tree, 0}};
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    if (next == node->children.size()) {
      stack.pop_back();
      continue;
    }
    const XmlNode& c = node->children[next++];
    if (c.name == "sp" || c.name == "pic" || c.name == "cxnSp" || c.name == "graphicFrame")
      shapes.push_back(&c);
    else if (c.name == "grpSp")
      stack.emplace_back(&c, 0);
  }
  return shapes;
}

std::vector<PptxParagraph> shape_paragraphs(const XmlNode& shape) {
  std::vector<PptxParagraph> out;
  const XmlNode* body = find_child(shape, "txBody");
  if (!body) return out;
  for (const auto& p : body->children) {
    if (p.name != "p") continue;
    PptxParagraph para;
    para.text = collect_run_text(p);
    if (trim_utf8_white_space(para.text).empty()) continue;
    para.bullet = "•";
    if (const XmlNode* pr = child_by_name(p, "pPr")) {
      if (auto lvl = node_attr(*pr, "lvl"))
        if (auto v = parse_pptx_u64(*lvl); v && *v <= 255) para.level = std::uint8_t(*v);
      if (child_by_name(*pr, "buNone")) {
        para.bullet.reset();
      } else if (const XmlNode* ch = child_by_name(*pr, "buChar")) {
        para.bullet = node_attr(*ch, "char").value_or("•");
      } else if (child_by_name(*pr, "buAutoNum")) {
        para.bullet = "1.";
      }
    }
    out.push_back(std::move(para));
  }
  return out;
}

namespace {

constexpr std::string_view kSummaryTail = "（只读预览，完整内容请用原软件查看）";

ReaderError refuse(std::string_view message) {
  return reader_error_generic(std::string(message));
}

using RelsMap = std::unordered_map<std::string, std::string>;

// A part's text: its bytes used in place when they are UTF-8 (the usual case), so that a part
// of hundreds of megabytes is not held twice; a byte-order mark is dropped. The view always
// points into the vector's heap block, which stays put when the record is moved (a short
// std::string would not: its characters live inside the object).
struct PartText {
  Bytes bytes;
  std::string_view text;
};

std::optional<PartText> read_part_text(const OpcPackage& package, std::string_view name) {
  auto bytes = read_opc_part(package, name);
  if (!bytes) return std::nullopt;
  PartText part{std::move(*bytes), {}};
  std::string_view t(reinterpret_cast<const char*>(part.bytes.data()), part.bytes.size());
  if (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
  if (!is_valid_utf8(t)) {
    const std::string repaired = utf8_lossy(t);
    part.bytes.assign(repaired.begin(), repaired.end());
    t = std::string_view(reinterpret_cast<const char*>(part.bytes.data()), part.bytes.size());
  }
  part.text = t;
  return part;
}

RelsMap part_rels(const OpcPackage& package, std::string_view part) {
  auto text = read_opc_part_text(package, rels_path_for(part));
  return resolve_rels_map(text ? *text : std::string(), zip_parent_dir(part));
}

// The root element of that name, else the synthetic root holding the top-level elements.
const XmlNode& root_element(const XmlNode& root, std::string_view name) {
  const XmlNode* n = child_by_name(root, name);
  return n ? *n : root;
}

const XmlNode* shape_tree(const XmlNode& root, std::string_view top) {
  const XmlNode& part = root_element(root, top);
  const XmlNode* c_sld = child_by_name(part, "cSld");
  return find_child(c_sld ? *c_sld : part, "spTree");
}

std::optional<std::string> placeholder_type(const XmlNode& sp) {
  const XmlNode* ph = find_child(sp, "ph");
  return ph ? node_attr(*ph, "type") : std::nullopt;
}

// "ppt/slides/slide{N}.xml" with N an unsigned 32-bit decimal (an optional "+").
std::optional<std::uint32_t> slide_part_number(std::string_view name) {
  constexpr std::string_view kPrefix = "ppt/slides/slide", kSuffix = ".xml";
  if (name.size() < kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) ||
      !name.ends_with(kSuffix))
    return std::nullopt;
  auto v =
      parse_pptx_u64(name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()));
  if (!v || *v > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::vector<std::string> slide_paths(const OpcPackage& package, const XmlNode& pres,
                                     const RelsMap& rels) {
  std::vector<std::string> paths;
  if (const XmlNode* list = child_by_name(pres, "sldIdLst")) {
    for (const auto& id : list->children) {
      if (id.name != "sldId") continue;
      auto rid = node_ns_attr(id, "id");
      if (!rid) continue;
      auto it = rels.find(*rid);
      if (it != rels.end()) paths.push_back(it->second);
    }
  }
  if (!paths.empty()) return paths;
  std::vector<std::pair<std::uint32_t, std::string>> found;
  for (const auto& e : package.zip.entries()) {
    if (e.encrypted || e.name.ends_with('/')) continue;
    if (auto n = slide_part_number(e.name)) found.emplace_back(*n, e.name);
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [n, name] : found) paths.push_back(std::move(name));
  return paths;
}

bool is_shown_image(std::string_view target) {
  const auto dot = target.rfind('.');
  const std::string ext =
      ascii_lower(dot == std::string_view::npos ? target : target.substr(dot + 1));
  for (std::string_view e : {"png", "jpg", "jpeg", "gif", "bmp", "svg", "webp", "avif"})
    if (ext == e) return true;
  return false;
}

// Parsed parts are held to four times the HTML budget.
std::size_t tree_limit(std::size_t budget) {
  return budget > SIZE_MAX / 4 ? SIZE_MAX : budget * 4;
}

class PptxConverter {
 public:
  PptxConverter(const OpcPackage& package, std::string_view doc_id, std::size_t budget)
      : package_(package), doc_id_(doc_id), tree_limit_(tree_limit(budget)) {
    out_.limit = budget;
  }

  void slides(const std::vector<std::string>& paths, bool list_cut) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (out_.full() || out_.cut) {
        out_.cut = true;
        break;
      }
      slide(paths[i], i + 1);
    }
    if (list_cut) out_.cut = true;
  }

  PptxRender finish(PptxRender r) {
    if (out_.cut) {
      constexpr std::string_view kClose = "</section>";
      std::string& h = out_.html;
      const bool in_section = h.ends_with(kClose);
      if (in_section) h.resize(h.size() - kClose.size());
      h += kOfficeTruncatedNoteHtml;
      if (in_section) h += kClose;
    }
    std::string summary;
    auto add = [&](std::uint64_t n, std::string_view what) {
      if (n > 0) summary += std::to_string(n) + std::string(what);
    };
    add(pages_failed_, " 页解析失败；");
    add(images_skipped_, " 张图片未转换（EMF 等格式不支持）；");
    add(charts_unparsed_, " 个图表未解析；");
    add(objects_skipped_, " 个嵌入对象未展开；");
    constexpr std::string_view kSep = "；";
    while (summary.ends_with(kSep)) summary.resize(summary.size() - kSep.size());
    if (!summary.empty()) {
      const std::string note = "<p class=\"tl-doc-note tl-ppt-note-top\">" + summary +
                               std::string(kSummaryTail) + "</p>";
      out_.html.insert(first_section_body_ ? *first_section_body_ : 0, note);
    }
    out_.html.reserve(out_.html.size() + kOfficeWrapperBytes);
    r.html = std::move(out_.html);
    r.truncated = out_.cut;
    return r;
  }

 private:
  // A parsed part, held to the tree bound; reaching the bound ends the conversion after the
  // part is shown as far as it was read.
  std::optional<XmlNode> parse(std::string_view text) {
    auto tree = parse_xml_tree_bounded(text, tree_limit_);
    if (!tree) return std::nullopt;
    if (tree->cut) out_.cut = true;
    return std::move(tree->root);
  }

  void slide(const std::string& path, std::size_t n) {
    std::optional<XmlNode> root;
    {
      auto part = read_part_text(package_, path);
      if (!part) {
        ++pages_failed_;
        return;
      }
      root = parse(part->text);
    }
    if (!root) {
      ++pages_failed_;
      return;
    }
    const XmlNode* tree = shape_tree(*root, "sld");
    if (!tree) {
      ++pages_failed_;
      return;
    }
    const RelsMap rels = part_rels(package_, path);
    const auto shapes = collect_shapes(*tree);

    // The title: a title placeholder, else the first shape with text.
    const XmlNode* title_shape = nullptr;
    for (const XmlNode* s : shapes) {
      if (s->name != "sp") continue;
      auto type = placeholder_type(*s);
      if (type && (*type == "ctrTitle" || *type == "title")) {
        title_shape = s;
        break;
      }
    }
    if (!title_shape)
      for (const XmlNode* s : shapes)
        if (s->name == "sp" && !shape_paragraphs(*s).empty()) {
          title_shape = s;
          break;
        }
    std::string title;
    if (title_shape)
      for (const auto& p : shape_paragraphs(*title_shape)) {
        if (!title.empty()) title += ' ';
        title += trim_utf8_white_space(p.text);
      }

    std::string& h = out_.html;
    const std::string num = std::to_string(n);
    h += "<section class=\"tl-page tl-ppt-slide\" data-idx=\"" + num + "\" data-page=\"" + num +
         "\">";
    if (n == 1) first_section_body_ = h.size();
    h += "<span class=\"tl-ppt-no\">" + num + "</span>";
    if (!trim_utf8_white_space(title).empty()) {
      h += "<h2 class=\"tl-ppt-title\">";
      out_.escaped(title);
      h += "</h2>";
    }
    for (const XmlNode* s : shapes) {
      if (s == title_shape) continue;
      if (out_.full()) {
        out_.cut = true;
        break;
      }
      shape(*s, rels);
    }
    if (!out_.cut) notes(rels);
    h += "</section>";
  }

  void shape(const XmlNode& s, const RelsMap& rels) {
    if (s.name == "sp") {
      text_shape(s);
    } else if (s.name == "pic") {
      picture(s, rels);
    } else if (s.name == "graphicFrame") {
      frame(s, rels);
    }
  }

  void text_shape(const XmlNode& s) {
    std::uint64_t counter = 0;
    std::string& h = out_.html;
    for (const auto& p : shape_paragraphs(s)) {
      if (out_.full()) {
        out_.cut = true;
        return;
      }
      h += "<p class=\"tl-ppt-p\" data-lvl=\"" + std::to_string(p.level) + "\">";
      if (p.bullet) {
        std::string mark;
        if (*p.bullet == "1.")
          mark = std::to_string(++counter) + ". ";
        else
          mark = *p.bullet + " ";
        h += "<span class=\"tl-ppt-mark\">";
        out_.escaped(mark);
        h += "</span>";
      }
      out_.escaped_lines(p.text);
      h += "</p>";
    }
  }

  void picture(const XmlNode& s, const RelsMap& rels) {
    const XmlNode* blip = find_child(s, "blip");
    if (!blip) return;
    auto id = node_ns_attr(*blip, "embed");
    if (!id) return;
    auto it = rels.find(*id);
    if (it == rels.end() || !is_shown_image(it->second)) {
      ++images_skipped_;
      return;
    }
    out_.html += "<img class=\"tl-ppt-img\" src=\"" +
                 xml_escape(tl_resource_url(doc_id_, it->second)) + "\" alt=\"\">";
  }

  void frame(const XmlNode& s, const RelsMap& rels) {
    const XmlNode* data = find_child(s, "graphicData");
    if (!data) return;
    auto uri = node_attr(*data, "uri");
    if (!uri) return;
    if (uri->ends_with("/table")) {
      if (const XmlNode* tbl = child_by_name(*data, "tbl")) render_pptx_table(*tbl, out_);
    } else if (uri->ends_with("/chart")) {
      if (!chart(*data, rels)) ++charts_unparsed_;
    } else if (uri->ends_with("/ole") || uri->ends_with("/oleObject")) {
      ++objects_skipped_;
    }
  }

  bool chart(const XmlNode& data, const RelsMap& rels) {
    const XmlNode* ref = child_by_name(data, "chart");
    if (!ref) return false;
    auto id = node_ns_attr(*ref, "id");
    if (!id) return false;
    auto it = rels.find(*id);
    if (it == rels.end() || it->second.find("/charts/") == std::string::npos) return false;
    // Chart parts hold cached points by the million: the part is read piece by piece, its
    // events taken as they come (no node per point), and only as far as the tree's bound.
    auto stream = XmlPartStream::open(package_.zip, it->second, XmlOptions{.check_end_names = false});
    if (!stream || !*stream) return false;
    return render_pptx_chart_part(**stream, tree_limit_, out_);
  }

  void notes(const RelsMap& rels) {
    // A slide has one notes part; of several, the first by name is taken.
    const std::string* target = nullptr;
    for (const auto& [id, t] : rels)
      if (t.find("notesSlide") != std::string::npos && (!target || t < *target)) target = &t;
    if (!target) return;
    std::optional<XmlNode> root;
    {
      auto text = read_part_text(package_, *target);
      if (!text) return;
      auto tree = parse_xml_tree_bounded(text->text, tree_limit_);
      if (!tree) return;
      if (tree->cut) out_.cut = true;
      root = std::move(tree->root);
    }
    const XmlNode* tree = shape_tree(*root, "notes");
    if (!tree) return;
    for (const XmlNode* s : collect_shapes(*tree)) {
      if (s->name != "sp" || placeholder_type(*s) != "body") continue;
      const auto paras = shape_paragraphs(*s);
      if (paras.empty()) continue;
      std::string& h = out_.html;
      h += "<details class=\"tl-ppt-notes\"><summary>备注</summary>";
      for (const auto& p : paras) {
        if (out_.full()) {
          out_.cut = true;
          break;
        }
        h += "<p class=\"tl-ppt-p\">";
        out_.escaped_lines(p.text);
        h += "</p>";
      }
      h += "</details>";
      return;
    }
  }

  const OpcPackage& package_;
  std::string_view doc_id_;
  std::size_t tree_limit_;
  PptxHtmlOut out_;
  std::optional<std::size_t> first_section_body_;  // after the opening tag of slide 1
  std::uint64_t pages_failed_ = 0, images_skipped_ = 0, charts_unparsed_ = 0, objects_skipped_ = 0;
};

}  // namespace

ReaderResult<PptxRender> render_pptx(std::span<const std::uint8_t> bytes, std::string_view docId,
                                     std::size_t budget) {
  auto package = open_opc_package(bytes);
  if (!package) return std::unexpected(std::move(package.error()));
  const RelsMap rels = [&] {
    auto text = read_opc_part_text(*package, "ppt/_rels/presentation.xml.rels");
    return resolve_rels_map(text ? *text : std::string(), "ppt");
  }();
  PptxRender r;
  std::vector<std::string> paths;
  bool list_cut = false;  // the slide list was read only in part
  {
    auto text = read_part_text(*package, "ppt/presentation.xml");
    if (!text) return std::unexpected(refuse(kPptxNoPresentation));
    auto tree = parse_xml_tree_bounded(text->text, tree_limit(budget));
    if (!tree) return std::unexpected(std::move(tree.error()));
    list_cut = tree->cut;
    const XmlNode& pres = root_element(tree->root, "presentation");
    if (const XmlNode* size = child_by_name(pres, "sldSz")) {
      auto cx = node_attr(*size, "cx"), cy = node_attr(*size, "cy");
      auto w = cx ? parse_plain_double(*cx) : std::nullopt;
      auto h = cy ? parse_plain_double(*cy) : std::nullopt;
      if (w && h && std::isfinite(*w) && std::isfinite(*h) && *w > 0 && *h > 0 &&
          *w / 12700.0 > 0 && *h / 12700.0 > 0) {
        r.width = *w / 12700.0;
        r.height = *h / 12700.0;
        r.sizeKnown = true;
      }
    }
    paths = slide_paths(*package, pres, rels);
  }
  PptxConverter converter(*package, docId, budget);
  converter.slides(paths, list_cut);
  r = converter.finish(std::move(r));
  if (r.html.empty())
    return std::unexpected(
        reader_error_str(ReaderErrorKind::Generic, kTitleNoContent, kPptxNoContent));
  return r;
}

}  // namespace kl
