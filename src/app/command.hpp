// What a command body sees: the command table, decoded arguments, and the registry
// through which each area plugs its bodies in by name.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "base/app_error.hpp"
#include "base/reader_error.hpp"
#include "models/settings.hpp"

namespace kl {

enum class CommandMode : std::uint8_t { Sync, Task };
enum class ErrorForm : std::uint8_t { AppError, ReaderError, Text, None };

enum class ArgType : std::uint8_t {
  String,
  Bool,
  U32,
  U64,
  I32,
  I64,
  F32,
  StringList,
  TextEncoding,  // one of the six tags, kept as its text
  LinkKind,      // "preview"
  LinkMode,      // "none", "line", "ratio"
  Record,        // an object of the named record (FileRef, Progress, ...), kept as JSON
  RecordList,    // an array of the named record, kept as JSON
  Settings,      // AppSettings by the value path
};

// What a string argument holds, which bounds what the dispatcher takes for it.
enum class ArgClass : std::uint8_t {
  Short,  // ids, labels, tags, search words: at most kMaxShortArgBytes
  Path,   // a file or folder path: at most kMaxShortArgBytes and no NUL character
  Text,   // texts the pages hand over (tab contents, notes): no bound of their own
};

// 64 KiB: far beyond any path the system can open (PATH_MAX is 4 KiB) or any id or label.
inline constexpr std::size_t kMaxShortArgBytes = 64 * 1024;

struct ArgSpec {
  std::string_view key;
  ArgType type = ArgType::String;
  bool optional = false;
  std::string_view record;  // for Record and RecordList
  ArgClass cls = ArgClass::Short;  // for String and StringList (each element)
};

inline constexpr std::size_t kMaxCommandArgs = 7;

struct CommandSpec {
  std::string_view name;
  CommandMode mode = CommandMode::Sync;
  ErrorForm error = ErrorForm::None;
  std::array<ArgSpec, kMaxCommandArgs> arg_array{};
  std::uint8_t arg_count = 0;

  std::span<const ArgSpec> args() const { return {arg_array.data(), arg_count}; }
};

// All 128 commands, in the table's order.
std::span<const CommandSpec> command_table();
const CommandSpec* find_command(std::string_view name);

using ArgValue = std::variant<std::monostate, std::string, bool, std::uint32_t, std::uint64_t,
                              std::int32_t, std::int64_t, float, std::vector<std::string>,
                              nlohmann::json, AppSettings>;

// The decoded arguments, by key. get<T> for required arguments, opt<T> (nullptr when
// absent) for optional ones. Tags (TextEncoding, LinkKind, LinkMode) are std::string,
// records nlohmann::json.
class CommandArgs {
 public:
  CommandArgs() = default;
  CommandArgs(const CommandSpec* spec, std::vector<ArgValue> values)
      : spec_(spec), values_(std::move(values)) {}

  template <typename T>
  const T& get(std::string_view key) const {
    return std::get<T>(values_.at(index(key)));
  }
  template <typename T>
  const T* opt(std::string_view key) const {
    return std::get_if<T>(&values_.at(index(key)));
  }
  // Moves a required argument out (a large text handed over without a copy); a later
  // get() of the same key sees a moved-from value.
  template <typename T>
  T take(std::string_view key) {
    return std::move(std::get<T>(values_.at(index(key))));
  }

 private:
  std::size_t index(std::string_view key) const;
  const CommandSpec* spec_ = nullptr;
  std::vector<ArgValue> values_;
};

struct CommandCall {
  AppState& state;
  const CallContext& ctx;
  CommandArgs& args;
  std::string_view name;
};

// ok: the result as compact JSON text; error: the error value as compact JSON text in the
// command's error form.
using CommandOutcome = std::expected<std::string, std::string>;
using CommandBody = std::function<CommandOutcome(CommandCall&)>;

CommandOutcome reply_null();
CommandOutcome reply_json(const nlohmann::json& value);
CommandOutcome reply_json(const nlohmann::ordered_json& value);
CommandOutcome reply_raw(std::string json_text);
CommandOutcome fail_app(const AppError& e);
CommandOutcome fail_reader(const ReaderError& e);
CommandOutcome fail_text(std::string_view text);

// A check of a record argument's shape, added by the layer that owns the record;
// returns the JSON reader's mismatch text on refusal.
using RecordCheck = std::function<std::expected<void, std::string>(const nlohmann::json&)>;

class CommandRegistry {
 public:
  virtual ~CommandRegistry() = default;
  // Plugs in the body of a command of the table. A name outside the table, or a second
  // body for one name, is a bug and throws std::logic_error.
  virtual void add(std::string_view name, CommandBody body) = 0;
  virtual void add_record_check(std::string_view record, RecordCheck check) = 0;
  virtual bool has_body(std::string_view name) const = 0;
};

// The answer of a command whose body this build does not carry.
AppError unsupported_command_error(std::string_view name);

}  // namespace kl
