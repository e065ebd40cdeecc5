#pragma once
// Libraries opened at run time with dlopen, and tables of their functions looked up with dlsym.
// These hand back the loader's raw failure (which file or symbol, and dlerror's text); each caller
// words it for its own messages. Loading once is the caller's: a function-local static (or
// std::call_once) around the open and the binds makes it thread-safe.
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kl {

// Why a library or one of its symbols could not be had.
struct LibraryFailure {
  std::string file;    // the file as it was asked for
  std::string symbol;  // the missing symbol; empty when the library itself did not open
  std::string detail;  // the loader's text (dlerror); empty when it gave none

  // The loader's text, or `fallback` when it gave none.
  std::string detail_or(std::string_view fallback) const;
};

// The wording most of the program's messages use: "加载 <file> 失败：<text>" when the library did
// not open, "缺少导出函数 <symbol>：<text>" when a symbol is missing, "未知错误" for no text.
std::string load_failure_text(const LibraryFailure& failure);

// The loader's pending error text (dlerror), cleared by reading it; empty when there is none.
std::string take_loader_error();

// A library opened with dlopen(RTLD_NOW | RTLD_LOCAL): every symbol is bound at once, nothing of it
// joins the program's global scope. The handle is a plain value and stays open for the rest of the
// process unless close() is called, so the function pointers taken from it stay valid.
class SharedLibrary {
 public:
  // `file` is a path, or a bare name for the loader's own search.
  static std::expected<SharedLibrary, LibraryFailure> open(const std::string& file);

  const std::string& file() const { return file_; }
  void* handle() const { return handle_; }

  // The address of `symbol`, or nullptr when the library lacks it.
  void* address(const char* symbol) const;

  // `symbol` as a pointer of type P (a function pointer), or nullptr when the library lacks it.
  template <class P>
  P find(const char* symbol) const {
    return reinterpret_cast<P>(address(symbol));
  }

  // Unloads the library (dlclose); pointers taken from it must not be used afterwards.
  void close();

 private:
  SharedLibrary(void* handle, std::string file) : handle_(handle), file_(std::move(file)) {}
  void* handle_ = nullptr;
  std::string file_;
};

// Fills a table of function pointers from one library. After the first missing symbol the rest
// are left alone, and failure() names it with the loader's text.
class SymbolBinder {
 public:
  explicit SymbolBinder(const SharedLibrary& library) : library_(library) {}

  // A symbol the table cannot do without.
  template <class P>
  void operator()(P& slot, const char* symbol) {
    if (failure_) return;
    slot = library_.find<P>(symbol);
    if (!slot) failure_ = missing(symbol);
  }

  // A symbol the table can do without: nullptr when missing, never a failure.
  template <class P>
  void optional(P& slot, const char* symbol) {
    slot = library_.find<P>(symbol);
  }

  const std::optional<LibraryFailure>& failure() const { return failure_; }

 private:
  LibraryFailure missing(const char* symbol) const;

  const SharedLibrary& library_;
  std::optional<LibraryFailure> failure_;
};

// Opens every one of `files` (all before any symbol is looked up).
std::expected<std::vector<SharedLibrary>, LibraryFailure> open_all(
    std::span<const char* const> files);

// Opens `files` in order and fills one Table through `bind_all(binders, table)`, binders[i]
// looking up in files[i]. The table, or the first failure worded by `word`: a library that did
// not open, else the first binder's missing symbol.
template <class Table, class BindAll>
std::expected<Table, std::string> load_table(
    std::span<const char* const> files, BindAll&& bind_all,
    std::string (*word)(const LibraryFailure&) = load_failure_text) {
  auto libraries = open_all(files);
  if (!libraries) return std::unexpected(word(libraries.error()));
  std::vector<SymbolBinder> binders(libraries->begin(), libraries->end());
  Table table;
  bind_all(std::span<SymbolBinder>(binders), table);
  for (const SymbolBinder& b : binders)
    if (b.failure()) return std::unexpected(word(*b.failure()));
  return table;
}

// The same for a braced list of files: load_table<Api>({"liba.so.1", "libb.so.2"}, ...).
template <class Table, class BindAll>
std::expected<Table, std::string> load_table(
    std::initializer_list<const char*> files, BindAll&& bind_all,
    std::string (*word)(const LibraryFailure&) = load_failure_text) {
  return load_table<Table>(std::span<const char* const>(files.begin(), files.size()), bind_all,
                           word);
}

// The same from one library: `bind_all(binder, table)`.
template <class Table, class BindAll>
std::expected<Table, std::string> load_table(
    const char* file, BindAll&& bind_all,
    std::string (*word)(const LibraryFailure&) = load_failure_text) {
  auto bind_one = [&](std::span<SymbolBinder> binders, Table& table) {
    bind_all(binders[0], table);
  };
  return load_table<Table>(std::span<const char* const>(&file, 1), bind_one, word);
}

}  // namespace kl

// A table's field for one name of an X-macro list of C functions: a pointer of the function's own
// type, named as it is: struct FooApi { KL_FOO_FUNCTIONS(KL_FUNCTION_FIELD) };
#define KL_FUNCTION_FIELD(name) decltype(&::name) name = nullptr;

// A binder for load_table from an X-macro list of symbol names, for a table whose function
// pointers are named as the symbols: KL_BIND_FIELDS(FooApi, KL_FOO_FUNCTIONS).
#define KL_BIND_FIELDS(Table, LIST) \
  [](::kl::SymbolBinder& kl_bind, Table& kl_table) { LIST(KL_BIND_FIELD_) }
#define KL_BIND_FIELD_(name) kl_bind(kl_table.name, #name);
