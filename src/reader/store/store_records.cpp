/*
 * Turns rows of the reader database into annotation, excerpt, bookmark, progress and per-day
 * records, and converts the JSON payload columns to and from text. For a payload row, the
 * collector steps the query, the row helper reads the columns by position, and the payload reader
 * parses the text with duplicate tracking before typed helpers check each field. A failure travels
 * up as an empty optional or as an error string naming the column. The remaining helpers issue
 * increasing numbers and normalise colours, paths and day numbers. The two atomics behind the
 * number generator are the only state kept between calls.
 */
#include "reader/store/store_records.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <unicode/ustring.h>
#include <nlohmann/json.hpp>

#include "base/strict_json.hpp"
#include "reader/store/sqlite_handle.hpp"

namespace kl {

namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// ---- strict payload parsing -----------------------------------------------------------

// nlohmann keeps the last of two equal keys, but a payload that names one of its fields
// twice must not read. The parse callback tracks, per object, the keys seen and records
// the JSON pointer of every object in which some key occurs twice, with that key.
struct DupTracker {
  // One open object or array on the path from the root to the parser's current position. An object
  // uses keys and last_key, an array uses elements, which counts its finished children and so
  // equals the index of the next one.
  struct Frame {
    bool object;
    std::string pointer;
    std::set<std::string> keys;
    std::string last_key;
    std::size_t elements = 0;
  };
  std::vector<Frame> frames;
  std::set<std::pair<std::string, std::string>> duplicates;  // (pointer, key)

  // Pointer of the value about to start inside the innermost open container. It must be taken
  // before that value's own frame is pushed. In {"anchor":{...}} the inner object gets "/anchor";
  // in an array with four finished elements the next gets "/4".
  std::string child_pointer() const {
    if (frames.empty()) return "";
    const Frame& p = frames.back();
    return p.pointer + "/" + (p.object ? p.last_key : std::to_string(p.elements));
  }
  // Counts a finished child when the parent is an array; object members are identified by last_key
  // instead, and a root value has no frame to update.
  void element_done() {
    if (!frames.empty() && !frames.back().object) ++frames.back().elements;
  }
  // Handles one parser event. Frames are pushed and popped in step with the parser, so back() is
  // the container that the event belongs to.
  bool on(Json::parse_event_t ev, const Json& parsed) {
    switch (ev) {
      case Json::parse_event_t::object_start:
        frames.push_back({true, child_pointer(), {}, {}, 0});
        break;
      case Json::parse_event_t::array_start:
        frames.push_back({false, child_pointer(), {}, {}, 0});
        break;
      // The parser reports a key before its value, so last_key is already set when a nested object
      // or array starts and asks for its pointer.
      case Json::parse_event_t::key: {
        Frame& f = frames.back();
        f.last_key = parsed.get<std::string>();
        if (!f.keys.insert(f.last_key).second) duplicates.emplace(f.pointer, f.last_key);
        break;
      }
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        // The closed container is popped first, so that element_done counts it in its parent and
        // not in itself.
        frames.pop_back();
        element_done();
        break;
      case Json::parse_event_t::value:
        element_done();
        break;
    }
    // Returning false would make nlohmann drop the value from the result; the tracker only
    // observes.
    return true;
  }
  // Looks only at the fields the caller reads, so a repeated unknown key does not refuse the
  // payload.
  bool has_duplicate(const std::string& pointer,
                     std::initializer_list<std::string_view> fields) const {
    for (auto f : fields)
      if (duplicates.contains({pointer, std::string(f)})) return true;
    return false;
  }
};

// The parsed value together with its duplicates, since the value alone no longer shows that a key
// was repeated.
struct Parsed {
  Json value;
  DupTracker dups;
};

std::optional<Parsed> parse_strict(std::string_view text) {
  Parsed out;
  DupTracker& t = out.dups;
  Json::parser_callback_t cb = [&t](int, Json::parse_event_t ev, Json& parsed) {
    return t.on(ev, parsed);
  };
  // With exceptions off, malformed text or trailing content yields a discarded value, which
  // becomes nullopt below.
  out.value = Json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  if (out.value.is_discarded()) return std::nullopt;
  return out;
}

// The fields of a record, read from an object by key or from an array in field order.
// nullopt: the shape is wrong (not an object/array, wrong array length, repeated field).
std::optional<std::vector<const Json*>> record_fields(
    const Json& v, const DupTracker& dups, const std::string& pointer,
    std::initializer_list<std::string_view> names) {
  // Holds pointers into v, in the order of names, so the result is usable only while v lives.
  // Callers index it by position: for an annotation, [2] is the note in both the object and the
  // array form.
  std::vector<const Json*> out;
  if (v.is_object()) {
    if (dups.has_duplicate(pointer, names)) return std::nullopt;
    for (auto n : names) {
      auto it = v.find(std::string(n));
      // A missing key becomes a null pointer, leaving each field's reader to decide whether
      // absence is allowed.
      out.push_back(it == v.end() ? nullptr : &*it);
    }
    return out;
  }
  if (v.is_array()) {
    // The array form has no way to omit a field: an annotation needs exactly five elements, with
    // null standing for an absent optional one.
    if (v.size() != names.size()) return std::nullopt;
    for (const auto& e : v) out.push_back(&e);
    return out;
  }
  return std::nullopt;
}

// Absent, null and wrongly typed values all fail alike, because a required field has no default.
std::optional<std::string> req_string(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Absent or null: none (outer ok); a wrong type fails (outer nullopt).
std::optional<std::optional<std::string>> opt_string(const Json* v) {
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return std::nullopt;
  return std::optional<std::string>(v->get<std::string>());
}

// The outer optional tells whether the value was acceptable, the inner one whether there is an
// anchor. Null gives an accepted "none", while {"prefix":"a"} fails, since all three fields are
// required once an anchor is present. The pointer must be the one DupTracker built for this
// object, or repeated keys inside it go unnoticed.
std::optional<std::optional<TextAnchor>> opt_anchor(const Json* v, const DupTracker& dups,
                                                    const std::string& pointer) {
  if (!v || v->is_null()) return std::optional<TextAnchor>{};
  auto f = record_fields(*v, dups, pointer, {"prefix", "suffix", "occurrence"});
  if (!f) return std::nullopt;
  auto prefix = req_string((*f)[0]);
  auto suffix = req_string((*f)[1]);
  // The occurrence pointer is tested here because it is dereferenced next; req_string has already
  // handled null pointers for the other two.
  if (!prefix || !suffix || !(*f)[2]) return std::nullopt;
  auto occ = sj::get_as<std::uint32_t>(*(*f)[2]);
  if (!occ) return std::nullopt;
  return std::optional<TextAnchor>(TextAnchor{*prefix, *suffix, *occ});
}

// All or nothing: one rectangle that is not an array of exactly four numbers fails the whole list.
// An empty array is a present list with no rectangles, distinct from an absent one.
std::optional<std::optional<std::vector<Rect>>> opt_rects(const Json* v) {
  if (!v || v->is_null()) return std::optional<std::vector<Rect>>{};
  if (!v->is_array()) return std::nullopt;
  std::vector<Rect> rects;
  for (const auto& r : *v) {
    if (!r.is_array() || r.size() != 4) return std::nullopt;
    Rect out{};
    for (std::size_t i = 0; i < 4; ++i) {
      if (!r[i].is_number()) return std::nullopt;
      out[i] = r[i].get<double>();
    }
    rects.push_back(out);
  }
  return std::optional<std::vector<Rect>>(std::move(rects));
}

std::string dump_compact(const OJson& j) {
  // Invalid UTF-8 cannot reach here through the typed records, but a replacement keeps the
  // writer total rather than throwing on a bad byte.
  return j.dump(-1, ' ', false, OJson::error_handler_t::replace);
}

// Maps one row; nullopt when a column cannot be read as its type.
std::optional<Annotation> annotation_row(sqlite3_stmt* st) {
  // Column numbers follow the select list of the query, so reordering that list means changing
  // them here too.
  auto id = db::column_text(st, 0);
  auto path = db::column_text(st, 1);
  auto engine = db::column_text(st, 2);
  auto position = db::column_int(st, 3);
  auto payload = db::column_text(st, 4);
  auto created = db::column_int(st, 5);
  if (!id || !path || !engine || !position || !payload || !created) return std::nullopt;
  auto p = read_annotation_payload(*payload);
  if (!p) return std::nullopt;
  return Annotation{*id,
                    *path,
                    *engine,
                    *position,
                    std::move(p->color),
                    std::move(p->quote),
                    std::move(p->note),
                    std::move(p->rects),
                    std::move(p->anchor),
                    *created};
}

// Path and engine may be NULL in an excerpt, so each has a nested optional: testing the outer one
// catches a wrong type, and the inner one moves into the record.
std::optional<Excerpt> excerpt_row(sqlite3_stmt* st) {
  auto id = db::column_text(st, 0);
  auto kind = db::column_text(st, 1);
  auto path = db::column_opt_text(st, 2);
  auto engine = db::column_opt_text(st, 3);
  auto position = db::column_int(st, 4);
  auto quote = db::column_text(st, 5);
  auto body = db::column_text(st, 6);
  auto title = db::column_text(st, 7);
  auto color = db::column_text(st, 8);
  auto payload = db::column_text(st, 9);
  auto created = db::column_int(st, 10);
  if (!id || !kind || !path || !engine || !position || !quote || !body || !title || !color ||
      !payload || !created)
    return std::nullopt;
  auto p = read_excerpt_payload(*payload);
  std::optional<TextAnchor> anchor = p ? std::move(p->anchor) : std::nullopt;
  return Excerpt{*id,   *kind,  std::move(*path), std::move(*engine), *position, *quote,
                 *body, *title, *color,           std::move(anchor),  *created};
}

// The same wording serves each reason a column is refused, including text that is not valid UTF-8
// and a negative size.
std::string column_failure(int col, std::string_view name) {
  return fmt::format("column {} (`{}`) has an unexpected type", col, name);
}

std::atomic<std::uint64_t> g_record_counter{0};
std::atomic<std::uint64_t> g_last_record_number{0};

}  // namespace

// ---- payloads -------------------------------------------------------------------------

std::string write_annotation_payload(const AnnotationPayload& p) {
  // The ordered JSON type keeps insertion order, so the assignments below fix the order of the
  // keys in the stored text.
  OJson o = OJson::object();
  o["color"] = p.color;
  o["quote"] = p.quote;
  o["note"] = p.note ? OJson(*p.note) : OJson(nullptr);
  if (p.rects) {
    OJson rects = OJson::array();
    for (const auto& r : *p.rects) {
      OJson a = OJson::array();
      for (double d : r) a.push_back(std::isfinite(d) ? OJson(d) : OJson(nullptr));
      rects.push_back(std::move(a));
    }
    o["rects"] = std::move(rects);
  }
  if (p.anchor) o["anchor"] = json_of(*p.anchor);
  return dump_compact(o);
}

// The "{}" form reads back as a payload with no anchor, because a missing key is accepted for an
// optional field.
std::string write_excerpt_payload(const ExcerptPayload& p) {
  if (!p.anchor) return "{}";
  OJson o = OJson::object();
  o["anchor"] = json_of(*p.anchor);
  return dump_compact(o);
}

std::optional<AnnotationPayload> read_annotation_payload(std::string_view text) {
  auto parsed = parse_strict(text);
  if (!parsed) return std::nullopt;
  const Json& v = parsed->value;
  auto f = record_fields(v, parsed->dups, "", {"color", "quote", "note", "rects", "anchor"});
  if (!f) return std::nullopt;
  auto color = req_string((*f)[0]);
  auto quote = req_string((*f)[1]);
  auto note = opt_string((*f)[2]);
  auto rects = opt_rects((*f)[3]);
  // The anchor's pointer depends on the form of the payload: its key in an object, its index 4 in
  // an array. It has to match what child_pointer produced during the parse.
  auto anchor = opt_anchor((*f)[4], parsed->dups, v.is_object() ? "/anchor" : "/4");
  if (!color || !quote || !note || !rects || !anchor) return std::nullopt;
  return AnnotationPayload{std::move(*color), std::move(*quote), std::move(*note),
                           std::move(*rects), std::move(*anchor)};
}

std::optional<ExcerptPayload> read_excerpt_payload(std::string_view text) {
  auto parsed = parse_strict(text);
  if (!parsed) return std::nullopt;
  const Json& v = parsed->value;
  auto f = record_fields(v, parsed->dups, "", {"anchor"});
  if (!f) return std::nullopt;
  auto anchor = opt_anchor((*f)[0], parsed->dups, v.is_object() ? "/anchor" : "/0");
  if (!anchor) return std::nullopt;
  return ExcerptPayload{std::move(*anchor)};
}

// ---- row mappers ----------------------------------------------------------------------

std::expected<Bookmark, std::string> read_bookmark_row(sqlite3_stmt* row) {
  Bookmark b;
  auto id = db::column_text(row, 0);
  if (!id) return std::unexpected(column_failure(0, "id"));
  auto path = db::column_text(row, 1);
  if (!path) return std::unexpected(column_failure(1, "path"));
  auto position = db::column_int(row, 2);
  if (!position) return std::unexpected(column_failure(2, "position"));
  auto label = db::column_text(row, 3);
  if (!label) return std::unexpected(column_failure(3, "label"));
  auto created = db::column_int(row, 4);
  if (!created) return std::unexpected(column_failure(4, "created_at"));
  return Bookmark{std::move(*id), std::move(*path), *position, std::move(*label), *created};
}

std::expected<Progress, std::string> read_progress_row(sqlite3_stmt* row) {
  auto path = db::column_text(row, 0);
  if (!path) return std::unexpected(column_failure(0, "path"));
  auto position = db::column_int(row, 1);
  if (!position) return std::unexpected(column_failure(1, "position"));
  auto size = db::column_int(row, 2);
  // A negative size is refused before the cast to unsigned, which would turn -1 into
  // 18446744073709551615.
  if (!size || *size < 0) return std::unexpected(column_failure(2, "size"));
  auto mtime = db::column_int(row, 3);
  if (!mtime) return std::unexpected(column_failure(3, "mtime"));
  auto last = db::column_int(row, 4);
  if (!last) return std::unexpected(column_failure(4, "last_opened"));
  auto percent = db::column_int(row, 5);
  if (!percent) return std::unexpected(column_failure(5, "percent"));
  return Progress{std::move(*path), *position, static_cast<std::uint64_t>(*size),
                  *mtime,           *last,     *percent};
}

std::expected<std::pair<std::string, std::int64_t>, std::string> read_daily_row(sqlite3_stmt* row) {
  auto day = db::column_text(row, 0);
  if (!day) return std::unexpected(column_failure(0, "day"));
  auto seconds = db::column_int(row, 1);
  if (!seconds) return std::unexpected(column_failure(1, "seconds"));
  return std::pair{std::move(*day), *seconds};
}

// The loop ends on any result other than a row, so the returned list does not tell a finished
// query from one that failed midway. The statement belongs to the caller and is not reset here.
std::vector<Annotation> collect_annotation_rows(sqlite3_stmt* query) {
  std::vector<Annotation> out;
  while (sqlite3_step(query) == SQLITE_ROW)
    if (auto a = annotation_row(query)) out.push_back(std::move(*a));
  return out;
}

std::vector<Excerpt> read_excerpt_rows(sqlite3_stmt* query) {
  std::vector<Excerpt> out;
  while (sqlite3_step(query) == SQLITE_ROW)
    if (auto e = excerpt_row(query)) out.push_back(std::move(*e));
  return out;
}

// ---- numbers, colours, keys, days -----------------------------------------------------

std::uint64_t store_unique_stamp() {
  std::uint64_t counter = g_record_counter.fetch_add(1, std::memory_order_relaxed);
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  std::uint64_t candidate = ns < 0 ? counter : static_cast<std::uint64_t>(ns) + counter;
  // Clock plus counter alone can repeat across threads: a caller that took the counter later
  // may have read the clock a nanosecond earlier (t + c == (t - 1) + (c + 1)), and the id
  // then collides with a primary key. Every number issued is above the previous one.
  std::uint64_t last = g_last_record_number.load(std::memory_order_relaxed);
  std::uint64_t next;
  do {
    // With a last number of 105 and a candidate of 100, the result is 106. When another thread
    // gets in first, the failed exchange reloads last, and the maximum is computed again from it.
    // Relaxed order is enough because uniqueness rests on this one atomic alone.
    next = std::max(candidate, last + 1);
  } while (!g_last_record_number.compare_exchange_weak(last, next, std::memory_order_relaxed));
  return next;
}

// The match is exact and case-sensitive, so "Blue" also becomes "yellow".
std::string normalize_color(std::string_view color) {
  for (std::string_view c : {"yellow", "green", "blue", "pink", "purple"})
    if (color == c) return std::string(c);
  return "yellow";
}

// Example: "C:/Books/A.PDF/" becomes "c:\books\a.pdf". Separators are unified before trimming, so
// a trailing "/" is removed as well.
std::string reading_path_key(std::string_view path) {
  std::string s(path);
  for (char& c : s)
    if (c == '/') c = '\\';
  // The size test keeps a lone separator, but a longer path made up only of separators is trimmed
  // to an empty key.
  if (s.size() > 1)
    while (!s.empty() && s.back() == '\\') s.pop_back();
  if (s.empty()) return s;
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // Pure ASCII text lower-cases the same way in ICU's root locale, so the conversions to UTF-16
  // and back are skipped.
  if (ascii) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  }

  // Full Unicode lower-casing (final sigma, multi-character mappings) in the root locale.
  UErrorCode err = U_ZERO_ERROR;
  std::int32_t n16 = 0;
  // This first call only measures: with no buffer it stores the needed UTF-16 length in n16.
  // Malformed bytes count as U+FFFD, the same substitution the second call makes.
  u_strFromUTF8WithSub(nullptr, 0, &n16, s.data(), static_cast<std::int32_t>(s.size()), 0xFFFD,
                       nullptr, &err);
  // Measuring ends with a buffer overflow code, and ICU functions return at once when they are
  // handed a failure, so the code is cleared before the real conversion.
  err = U_ZERO_ERROR;
  std::u16string u16(static_cast<std::size_t>(n16), u'\0');
  u_strFromUTF8WithSub(u16.data(), n16, nullptr, s.data(), static_cast<std::int32_t>(s.size()),
                       0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) return s;
  std::u16string lower(u16.size() * 3 + 1, u'\0');
  err = U_ZERO_ERROR;
  // The empty locale name selects the root locale, so keys do not vary with the machine's
  // language, as the Turkish i would.
  std::int32_t nl = u_strToLower(lower.data(), static_cast<std::int32_t>(lower.size()), u16.data(),
                                 n16, "", &err);
  if (U_FAILURE(err)) return s;
  // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for two
  // units, so the buffer suffices; it is cut to the real length afterwards.
  std::string out(static_cast<std::size_t>(nl) * 3, '\0');
  std::int32_t n8 = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &n8, lower.data(), nl, &err);
  if (U_FAILURE(err)) return s;
  out.resize(static_cast<std::size_t>(n8));
  return out;
}

// Traced for day 0: z is 719468, era 4, doe 135080, yoe 369 and doy 306, which gives mp 10, day 1
// and month 1; the year 1969 then moves up to 1970, for "1970-01-01".
std::string format_day_key(std::int64_t day) {
  // Days to civil date (H. Hinnant's algorithm), in 128-bit so every 64-bit input is exact.
  __int128 z = static_cast<__int128>(day) + 719468;
  // Division truncates toward zero, so negative values are shifted first to round down: z = -1
  // gives era -1 and doe 146096, keeping doe within 0 to 146096.
  __int128 era = (z >= 0 ? z : z - 146096) / 146097;
  auto doe = static_cast<std::int64_t>(z - era * 146097);
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  __int128 y = static_cast<__int128>(yoe) + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // Years are counted from March here, which puts the leap day last, so January and February
  // belong to the next calendar year.
  if (m <= 2) y += 1;
  auto year = static_cast<std::int64_t>(y);
  // The sign is written separately so that the digits are still padded to four: year -5 prints as
  // "-0005", where padding the signed number would give "-005".
  if (year < 0) return fmt::format("-{:04}-{:02}-{:02}", -year, m, d);
  return fmt::format("{:04}-{:02}-{:02}", year, m, d);
}

}  // namespace kl
