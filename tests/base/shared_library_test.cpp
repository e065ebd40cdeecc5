/*
 * Checks that loading function pointers from shared libraries either fills a whole table or
 * reports the first failure, using the system's own libm and libc. The table cases go through
 * load_table, whose callback gets one binder per file in the order given, and compare the finished
 * error text. The second test works one level lower with SharedLibrary and SymbolBinder, and looks
 * at the separate file, symbol and detail fields that load_failure_text puts into words. The
 * expected loader messages are those of glibc.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/shared_library.hpp"

namespace kl {
namespace {

constexpr const char* kMissingLibrary = "libkl-no-such-library.so.0";

using Fn = void (*)();
// Holds each pointer as the untyped Fn so that one table type serves every case; a pointer must be
// cast back to its real signature before it is called.
struct Slots {
  std::vector<Fn> fns;
};

struct Symbol {
  std::size_t library;  // index into the case's files
  const char* name;
};

struct LoadCase {
  const char* what;
  std::vector<const char*> files;
  std::vector<Symbol> symbols;
  std::string error;       // the whole text before the loader's own; empty: the table loads
  std::string detail_has;  // a part of the loader's text
};

TEST(SharedLibrary, LoadsATableOrNamesTheFirstFailure) {
  const std::vector<LoadCase> cases = {
      {"a library that is not there",
       {kMissingLibrary},
       {},
       std::string("加载 ") + kMissingLibrary + " 失败：",
       kMissingLibrary},
      {"the second library not there, before any symbol",
       {"libm.so.6", kMissingLibrary},
       {{0, "kl_no_such_symbol"}},
       std::string("加载 ") + kMissingLibrary + " 失败：",
       kMissingLibrary},
      {"the first missing symbol, later ones left",
       {"libm.so.6"},
       {{0, "cos"}, {0, "kl_no_such_symbol"}, {0, "kl_other_missing"}},
       "缺少导出函数 kl_no_such_symbol：",
       "undefined symbol: kl_no_such_symbol"},
      {"a symbol missing from the second library",
       {"libm.so.6", "libc.so.6"},
       {{0, "cos"}, {1, "strlen"}, {1, "kl_not_in_libc"}},
       "缺少导出函数 kl_not_in_libc：",
       "kl_not_in_libc"},
      {"every symbol found in two libraries",
       {"libm.so.6", "libc.so.6"},
       {{0, "cos"}, {0, "sqrt"}, {1, "strlen"}},
       "",
       ""},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto table = load_table<Slots>(std::span<const char* const>(c.files),
                                   [&](std::span<SymbolBinder> bind, Slots& s) {
                                     // The slots must exist before the loop, because the binder
                                     // writes into s.fns[i].
                                     s.fns.resize(c.symbols.size());
                                     for (std::size_t i = 0; i < c.symbols.size(); ++i)
                                       bind[c.symbols[i].library](s.fns[i], c.symbols[i].name);
                                   });
    if (c.error.empty()) {
      ASSERT_TRUE(table) << table.error();
      // Only one case succeeds, so the casts below rely on its symbol order: cos, sqrt, strlen.
      ASSERT_EQ(table->fns.size(), 3u);
      EXPECT_EQ(reinterpret_cast<double (*)(double)>(table->fns[0])(0.0), 1.0);
      EXPECT_EQ(reinterpret_cast<double (*)(double)>(table->fns[1])(16.0), 4.0);
      EXPECT_EQ(reinterpret_cast<std::size_t (*)(const char*)>(table->fns[2])("abc"), 3u);
      continue;
    }
    ASSERT_FALSE(table);
    EXPECT_TRUE(table.error().starts_with(c.error)) << table.error();
    // The search starts behind the expected prefix, because the prefix can already hold the same
    // library or symbol name and would satisfy the check by itself.
    EXPECT_NE(table.error().find(c.detail_has, c.error.size()), std::string::npos) << table.error();
  }
}

TEST(SharedLibrary, RawFailuresAreWordedByTheCaller) {
  auto missing = SharedLibrary::open(kMissingLibrary);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().file, kMissingLibrary);
  EXPECT_EQ(missing.error().symbol, "");
  EXPECT_NE(missing.error().detail.find("cannot open shared object file"), std::string::npos);

  auto libm = SharedLibrary::open("libm.so.6");
  ASSERT_TRUE(libm) << libm.error().detail;
  double (*sqrt_fn)(double) = nullptr;
  // Starts as a real function, so the null check below shows that optional() cleared it.
  double (*absent)(double) = &std::cos;
  SymbolBinder bind(*libm);
  bind.optional(absent, "kl_no_such_symbol");  // optional: cleared, never a failure
  EXPECT_EQ(absent, nullptr);
  EXPECT_FALSE(bind.failure());
  bind(sqrt_fn, "sqrt");
  ASSERT_FALSE(bind.failure());
  EXPECT_EQ(sqrt_fn(9.0), 3.0);
  EXPECT_EQ(libm->find<Fn>("kl_no_such_symbol"), nullptr);
  // Reads the text left by the failed find just above, so no other loader call may come between
  // the two.
  EXPECT_NE(take_loader_error().find("undefined symbol: kl_no_such_symbol"), std::string::npos);
  EXPECT_EQ(take_loader_error(), "");  // read once, then cleared

  // The loader gave no text: each caller's own fallback.
  const LibraryFailure silent{"libx.so.1", "", ""};
  EXPECT_EQ(silent.detail_or("unknown error"), "unknown error");
  EXPECT_EQ(load_failure_text(silent), "加载 libx.so.1 失败：未知错误");
  EXPECT_EQ(load_failure_text({"libx.so.1", "x_open", "why"}), "缺少导出函数 x_open：why");
}

}  // namespace
}  // namespace kl
