#include "app/dispatcher.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "app/command.hpp"
#include "base/json_text.hpp"
#include "base/log.hpp"
#include "base/path_text.hpp"
#include "base/strict_json.hpp"
#include "base/utf8.hpp"
#include "models/csv_query.hpp"
#include "models/reader_records.hpp"

namespace kl {

using Json = nlohmann::json;

namespace {

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct Entry {
  const CommandSpec* spec;
  CommandBody body;
};

std::string json_string(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

template <typename J>
std::string dump(const J& j) {
  return j.dump(-1, ' ', false, J::error_handler_t::replace);
}

std::expected<std::string, std::string> decode_tag(const Json& v, std::initializer_list<std::string_view> tags) {
  if (!v.is_string()) return std::unexpected(sj::invalid_type(v, "string or map"));
  const auto& s = v.get_ref<const std::string&>();
  for (auto t : tags)
    if (t == s) return s;
  std::string expected;
  for (auto t : tags) expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", t);
  if (tags.size() == 1)
    return std::unexpected(
        fmt::format("unknown variant `{}`, expected {}", sj::echo_text(s), expected));
  return std::unexpected(
      fmt::format("unknown variant `{}`, expected one of {}", sj::echo_text(s), expected));
}

// A string argument within what its class allows: a short text or a path is at most
// kMaxShortArgBytes, and a path has no NUL (the system would read the path only up to it, so
// "/dir/a.pdf\0/../x" would reach /dir/a.pdf under another name).
std::expected<void, std::string> check_string(const std::string& s, ArgClass cls) {
  if (cls == ArgClass::Text) return {};
  if (s.size() > kMaxShortArgBytes)
    return std::unexpected(sj::invalid_length(
        s.size(), fmt::format("a string of at most {} bytes", kMaxShortArgBytes)));
  if (cls == ArgClass::Path && s.find('\0') != std::string::npos)
    return std::unexpected(sj::invalid_value(Json(s), "a path without NUL characters"));
  return {};
}

// Whether a string argument, or an element of a list of them, is one of the strings the
// payload gave as bytes that are not UTF-8.
bool holds_escaped(const Json& v, const std::vector<std::string>& escaped) {
  auto one = [&](const Json& s) {
    return s.is_string() &&
           std::ranges::find(escaped, s.get_ref<const std::string&>()) != escaped.end();
  };
  if (v.is_array()) return std::ranges::any_of(v, one);
  return one(v);
}

// The fields of the shared input records that the dispatcher bounds like string arguments.
struct RecordStrings {
  std::vector<const std::string*> paths;
  std::vector<const std::string*> shorts;
};
RecordStrings strings_of(const FileRef& r) {
  return {{&r.path}, {&r.name, &r.ext}};
}
RecordStrings strings_of(const Progress& r) {
  return {{&r.path}, {}};
}
RecordStrings strings_of(const AnnotationInput& r) {
  return {{&r.path}, {&r.engine, &r.color}};
}
RecordStrings strings_of(const ExcerptInput& r) {
  RecordStrings out{{}, {&r.kind, &r.color}};
  if (r.path) out.paths.push_back(&*r.path);
  if (r.engine) out.shorts.push_back(&*r.engine);
  return out;
}
RecordStrings strings_of(const Query&) {
  return {};
}

// The shared input records decode with their own strict readers; the body decodes the
// kept JSON again into its record.
template <typename R>
RecordCheck record_check() {
  return [](const Json& v) -> std::expected<void, std::string> {
    auto r = sj::Conv<R>::from(v);
    if (!r) return std::unexpected(r.error());
    const RecordStrings fields = strings_of(*r);
    for (const std::string* p : fields.paths)
      if (auto c = check_string(*p, ArgClass::Path); !c) return c;
    for (const std::string* t : fields.shorts)
      if (auto c = check_string(*t, ArgClass::Short); !c) return c;
    return {};
  };
}

// Budgets of JSON text per argument, before anything is parsed: parsing costs about ten
// times the text in memory, so a command that takes only short values refuses a huge payload
// at once. A bounded string may be written with escapes of up to six bytes per byte.
constexpr std::size_t kShortValueBudget = 6 * kMaxShortArgBytes + 64;
constexpr std::size_t kListBudget = 16 * 1024 * 1024;
constexpr std::size_t kPayloadSlack = 64 * 1024;  // key names, blanks, keys the command ignores

// The largest JSON payload the command accepts, or none when it carries texts of the pages.
std::optional<std::size_t> payload_limit(const CommandSpec& spec) {
  std::size_t total = kPayloadSlack;
  for (const auto& arg : spec.args()) {
    switch (arg.type) {
      case ArgType::String:
        if (arg.cls == ArgClass::Text) return std::nullopt;
        total += kShortValueBudget;
        break;
      case ArgType::StringList:
        if (arg.cls == ArgClass::Text) return std::nullopt;
        total += kListBudget;
        break;
      case ArgType::Record:
        if (arg.record != "FileRef" && arg.record != "Progress") return std::nullopt;
        total += 6 * kShortValueBudget;
        break;
      case ArgType::RecordList:
      case ArgType::Settings:
        return std::nullopt;
      default:
        total += kShortValueBudget;
        break;
    }
  }
  return total;
}

bool has_records(const CommandSpec& spec) {
  for (const auto& arg : spec.args())
    if (arg.type == ArgType::Record || arg.type == ArgType::RecordList) return true;
  return false;
}

// A parser's message can quote what it read: never more than a short prefix of it.
std::string short_message(std::string_view text) {
  constexpr std::size_t kMax = 256;
  if (text.size() <= kMax) return std::string(text);
  std::size_t end = kMax;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "…";
}

// The top-level key whose value a failed parse of `text` was reading (a number beyond a double
// under "zoom", bad syntax inside "file"), or none when it failed outside any key's value.
std::optional<std::string> key_of_parse_failure(std::string_view text) {
  struct Watch : nlohmann::json_sax<Json> {
    std::size_t depth = 0;
    std::optional<std::string> current;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return ++depth, true; }
    bool key(string_t& k) override {
      if (depth == 1) current = k;
      return true;
    }
    bool end_object() override {
      if (--depth == 0) current.reset();
      return true;
    }
    bool start_array(std::size_t) override { return ++depth, true; }
    bool end_array() override { return --depth, true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
      return false;
    }
  } watch;
  try {
    if (Json::sax_parse(text, &watch)) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  return watch.current;
}

template <typename T>
std::expected<ArgValue, std::string> conv(const Json& v) {
  auto r = sj::get_as<T>(v);
  if (!r) return std::unexpected(r.error());
  return ArgValue(std::move(*r));
}

}  // namespace

struct Dispatcher::Impl final : CommandRegistry {
  explicit Impl(AppState& s) : state(s) {
    for (const auto& spec : command_table()) entries.emplace(std::string(spec.name), Entry{&spec, nullptr});
    record_checks.emplace("FileRef", record_check<FileRef>());
    record_checks.emplace("Progress", record_check<Progress>());
    record_checks.emplace("AnnotationInput", record_check<AnnotationInput>());
    record_checks.emplace("ExcerptInput", record_check<ExcerptInput>());
    record_checks.emplace("Query", record_check<Query>());
  }

  AppState& state;
  std::unordered_map<std::string, Entry, NameHash, std::equal_to<>> entries;
  std::unordered_map<std::string, RecordCheck, NameHash, std::equal_to<>> record_checks;

  void add(std::string_view name, CommandBody body) override {
    auto it = entries.find(name);
    if (it == entries.end()) throw std::logic_error(fmt::format("no command named {}", name));
    if (it->second.body) throw std::logic_error(fmt::format("command {} already has a body", name));
    it->second.body = std::move(body);
  }
  void add_record_check(std::string_view record, RecordCheck check) override {
    record_checks.insert_or_assign(std::string(record), std::move(check));
  }
  bool has_body(std::string_view name) const override {
    auto it = entries.find(name);
    return it != entries.end() && it->second.body != nullptr;
  }

  std::expected<void, std::string> check_record(const Json& v, std::string_view record) const {
    if (!v.is_object() && !v.is_array())
      return std::unexpected(sj::invalid_type(v, fmt::format("struct {}", record)));
    if (auto it = record_checks.find(record); it != record_checks.end()) return it->second(v);
    return {};
  }

  std::expected<ArgValue, std::string> decode_value(const Json& v, const ArgSpec& arg) const {
    switch (arg.type) {
      case ArgType::String: {
        auto r = sj::get_as<std::string>(v);
        if (!r) return std::unexpected(r.error());
        if (auto c = check_string(*r, arg.cls); !c) return std::unexpected(c.error());
        return ArgValue(std::move(*r));
      }
      case ArgType::Bool: return conv<bool>(v);
      case ArgType::U32: return conv<std::uint32_t>(v);
      case ArgType::U64: return conv<std::uint64_t>(v);
      case ArgType::I32: return conv<std::int32_t>(v);
      case ArgType::I64: return conv<std::int64_t>(v);
      case ArgType::F32: return conv<float>(v);
      case ArgType::StringList: {
        auto r = sj::get_as<std::vector<std::string>>(v);
        if (!r) return std::unexpected(r.error());
        for (const auto& item : *r)
          if (auto c = check_string(item, arg.cls); !c) return std::unexpected(c.error());
        return ArgValue(std::move(*r));
      }
      case ArgType::TextEncoding: {
        auto r = decode_tag(v, {"utf8", "utf8bom", "utf16le", "utf16be", "gbk", "ansi",
                                "shiftjis", "euckr", "big5", "windows1252"});
        if (!r) return std::unexpected(r.error());
        return ArgValue(std::move(*r));
      }
      case ArgType::LinkKind: {
        auto r = decode_tag(v, {"preview"});
        if (!r) return std::unexpected(r.error());
        return ArgValue(std::move(*r));
      }
      case ArgType::LinkMode: {
        auto r = decode_tag(v, {"none", "line", "ratio"});
        if (!r) return std::unexpected(r.error());
        return ArgValue(std::move(*r));
      }
      case ArgType::Record: {
        if (auto r = check_record(v, arg.record); !r) return std::unexpected(r.error());
        return ArgValue(v);
      }
      case ArgType::RecordList: {
        if (!v.is_array()) return std::unexpected(sj::invalid_type(v, "a sequence"));
        for (const auto& item : v)
          if (auto r = check_record(item, arg.record); !r) return std::unexpected(r.error());
        return ArgValue(v);
      }
      case ArgType::Settings: {
        auto r = decode_settings_arg(v);
        if (!r) return std::unexpected(r.error());
        return ArgValue(std::move(*r));
      }
    }
    return std::unexpected(std::string("unknown argument type"));
  }

  // Decodes in table order and stops at the first failure, whose text is the refusal.
  std::expected<CommandArgs, std::string> decode(const CommandSpec& spec, Payload& payload) const {
    auto refuse = [&](const ArgSpec& arg, std::string_view why) {
      return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", arg.key, spec.name, why));
    };
    std::vector<ArgValue> values;
    if (spec.arg_count == 0) return CommandArgs(&spec, std::move(values));
    values.reserve(spec.arg_count);
    Json object;
    sj::DuplicateKeys duplicates;
    std::string parse_error;
    // The argument a parse failure is reported under: the one whose value broke the parse, else
    // the first.
    std::optional<std::string> parse_error_key;
    // Strings that came as bytes that are not UTF-8, each now its escaped path text: only a
    // path argument may take one.
    std::vector<std::string> escaped;
    if (payload.kind == Payload::Kind::Json) {
      const auto limit = payload_limit(spec);
      for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string_view text =
            payload.data.empty() ? std::string_view("{}") : std::string_view(payload.data);
        if (limit && text.size() > *limit) {
          if (attempt > 0) break;  // grown by the escapes: the first refusal stands
          parse_error = fmt::format("payload of {} bytes is over the {} bytes this command accepts",
                                    text.size(), *limit);
          break;
        }
        if (auto over = json_nesting_over(text)) {
          // Refused before parsing: every later copy of the value would recurse once per level.
          parse_error = json_nesting_error(*over);
          break;
        }
        std::string error;
        std::optional<std::string> error_key;
        if (has_records(spec)) {
          // Records refuse a field given twice: the parse notes the repeated keys.
          if (auto parsed = parse_json_text(text)) {
            object = std::move(parsed->value);
            duplicates = std::move(parsed->duplicates);
          } else {
            error = short_message(parsed.error());
            error_key = key_of_parse_failure(text);
          }
        } else {
          try {
            // A long text (the content to save) is decoded where it lies and taken over.
            object = payload.data.empty() ? parse_json_value(text) : parse_json_value_taking(payload.data);
          } catch (const std::exception& e) {
            // parse_error for bad syntax, out_of_range for a number beyond a double (1e400).
            error = short_message(e.what());
            error_key = key_of_parse_failure(text);
          }
        }
        if (error.empty()) {
          parse_error.clear();  // the second parse took what the first refused
          parse_error_key.reset();
          break;
        }
        if (attempt > 0) break;  // the first refusal is the one to report
        parse_error = std::move(error);
        parse_error_key = std::move(error_key);
        // A command line hands over a file name's bytes as they are: strings that are not UTF-8
        // become their escaped path texts and the text is parsed once more.
        auto e = escape_non_utf8_json_strings(payload.data);
        if (!e) break;
        payload.data = std::move(e->text);
        escaped = std::move(e->escaped);
      }
    }
    sj::DuplicateKeyScope duplicate_scope(duplicates);
    if (!parse_error.empty() && payload.kind == Payload::Kind::Json) {
      const auto args = spec.args();
      const ArgSpec* blamed = &args.front();
      for (const auto& arg : args)
        if (parse_error_key && arg.key == *parse_error_key) blamed = &arg;
      return refuse(*blamed, parse_error);
    }
    for (const auto& arg : spec.args()) {
      if (payload.kind == Payload::Kind::Bytes)
        return refuse(arg, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                       spec.name, arg.key));
      if (!parse_error.empty()) return refuse(arg, parse_error);
      Json* v = nullptr;
      if (object.is_object()) {
        auto it = object.find(arg.key);
        if (it != object.end()) v = &*it;
      }
      if (!payload.body_key.empty() && arg.key == payload.body_key) {
        if (arg.type != ArgType::String || arg.cls != ArgClass::Text)
          return refuse(arg, "only a text argument can come as the request body");
        if (v) return refuse(arg, "given both in the arguments and as the request body");
        if (!is_valid_utf8(payload.body)) return refuse(arg, "the request body is not UTF-8 text");
        values.emplace_back(std::move(payload.body));
        payload.body_key.clear();
        continue;
      }
      if (arg.optional && (!v || v->is_null())) {
        values.emplace_back(std::monostate{});
        continue;
      }
      // A null under a required key is a value of the wrong kind, not a missing key: the
      // JSON reader's mismatch text names what was expected.
      if (!v) return refuse(arg, fmt::format("command {} missing required key {}", spec.name, arg.key));
      if (!escaped.empty() && arg.cls != ArgClass::Path && holds_escaped(*v, escaped))
        return refuse(arg, "invalid string: ill-formed UTF-8 byte");
      if (arg.type == ArgType::String && v->is_string()) {
        // The parsed value is not needed again: a long text moves instead of being copied.
        auto& text = v->get_ref<std::string&>();
        if (auto ok = check_string(text, arg.cls); !ok) return refuse(arg, ok.error());
        values.emplace_back(std::move(text));
        continue;
      }
      auto value = decode_value(*v, arg);
      if (!value) return refuse(arg, value.error());
      values.push_back(std::move(*value));
    }
    if (!payload.body_key.empty())
      return std::unexpected(fmt::format("command `{}` has no text argument `{}` for the request body",
                                         spec.name, payload.body_key));
    return CommandArgs(&spec, std::move(values));
  }

  std::string internal_failure(const CommandSpec& spec, std::string_view what) const {
    auto message = fmt::format("命令 {} 内部出错：{}", spec.name, what);
    log_diag("{}", message);
    if (spec.error == ErrorForm::Text) return json_string(message);
    if (spec.error == ErrorForm::ReaderError) return dump(reader_error_to_json(reader_error_generic(message)));
    return dump(app_error_to_json(app_error(AppErrorKind::Internal, message)));
  }

  // A command this build does not carry fails in the form its callers expect of it.
  static std::string unsupported_failure(const CommandSpec& spec) {
    AppError e = unsupported_command_error(spec.name);
    if (spec.error == ErrorForm::Text) return json_string(e.message);
    if (spec.error == ErrorForm::ReaderError)
      return dump(reader_error_to_json(reader_error_generic(std::move(e.message))));
    return dump(app_error_to_json(e));
  }

  Reply answer(const Entry& entry, Payload& payload, const CallContext& ctx) {
    const CommandSpec& spec = *entry.spec;
    auto args = decode(spec, payload);
    if (!args) return Reply{false, json_string(args.error())};
    if (!entry.body) return Reply{false, unsupported_failure(spec)};
    CommandCall call{state, ctx, *args, spec.name};
    CommandOutcome outcome = entry.body(call);
    if (outcome) return Reply{true, std::move(*outcome)};
    return Reply{false, std::move(outcome.error())};
  }

  // Whatever throws in decoding or in the body, the call is answered: a caller waiting on a
  // task's reply would otherwise wait for good.
  void run(const Entry& entry, Payload& payload, const CallContext& ctx, ReplyFn& reply) {
    Reply r;
    try {
      r = answer(entry, payload, ctx);
    } catch (const std::exception& e) {
      r = Reply{false, internal_failure(*entry.spec, short_message(e.what()))};
    } catch (...) {
      r = Reply{false, internal_failure(*entry.spec, "unknown exception")};
    }
    reply(std::move(r));
  }
};

Dispatcher::Dispatcher(AppState& state) : impl_(std::make_shared<Impl>(state)) {}
Dispatcher::~Dispatcher() = default;

CommandRegistry& Dispatcher::registry() { return *impl_; }
AppState& Dispatcher::state() { return impl_->state; }

std::string Dispatcher::not_found_reply(std::string_view name) {
  return json_string(fmt::format("Command {} not found", sj::echo_text(name)));
}

bool Dispatcher::invoke(std::string_view name, Payload payload, CallContext ctx, ReplyFn reply) {
  auto it = impl_->entries.find(name);
  if (it == impl_->entries.end()) return false;
  const Entry& entry = it->second;
  if (entry.spec->mode == CommandMode::Sync) {
    impl_->run(entry, payload, ctx, reply);
    return true;
  }
  auto shared_reply = std::make_shared<ReplyFn>(std::move(reply));
  bool queued = impl_->state.tasks().post(
      [impl = impl_, &entry, payload = std::move(payload), ctx = std::move(ctx), shared_reply]() mutable {
        impl->run(entry, payload, ctx, *shared_reply);
      });
  if (!queued) {
    const auto& spec = *entry.spec;
    (*shared_reply)(Reply{false, impl_->internal_failure(spec, "任务队列已关闭")});
  }
  return true;
}

void Dispatcher::call(std::string_view name, Payload payload, CallContext ctx, ReplyFn reply) {
  // invoke() leaves `reply` untouched when it answers false.
  auto holder = std::make_shared<ReplyFn>(std::move(reply));
  bool known = invoke(name, std::move(payload), std::move(ctx), [holder](Reply r) { (*holder)(std::move(r)); });
  if (!known) (*holder)(Reply{false, not_found_reply(name)});
}

std::size_t CommandArgs::index(std::string_view key) const {
  if (spec_) {
    auto args = spec_->args();
    for (std::size_t i = 0; i < args.size(); ++i)
      if (args[i].key == key) return i;
  }
  throw std::logic_error(fmt::format("no argument {}", key));
}

CommandOutcome reply_null() { return std::string("null"); }
CommandOutcome reply_json(const Json& value) { return dump(value); }
CommandOutcome reply_json(const nlohmann::ordered_json& value) { return dump(value); }
CommandOutcome reply_raw(std::string json_text) { return json_text; }
CommandOutcome fail_app(const AppError& e) { return std::unexpected(dump(app_error_to_json(e))); }
CommandOutcome fail_reader(const ReaderError& e) { return std::unexpected(dump(reader_error_to_json(e))); }
CommandOutcome fail_text(std::string_view text) { return std::unexpected(json_string(text)); }

AppError unsupported_command_error(std::string_view name) {
  return app_error(AppErrorKind::Unsupported, fmt::format("程序里没有命令「{}」", name));
}

}  // namespace kl
