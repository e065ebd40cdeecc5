/*
 * Checks that an exception thrown while the lock is held reaches the caller and poisons the guard,
 * after which locking reports the text given at construction.
 */
#include "base/guarded.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

namespace kl {
namespace {

TEST(Guarded, ThrowWhileHeldPoisons) {
  Guarded<int> g("设置存储锁已损坏，请重启应用", 1);
  EXPECT_EQ(*g.with([](int& v) { return ++v; }), 2);
  EXPECT_THROW(g.with([](int&) -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_TRUE(g.poisoned());
  auto r = g.lock();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), app_error(AppErrorKind::Internal, "设置存储锁已损坏，请重启应用"));
  // Gives the fallback 7, not the 2 left by the first call.
  EXPECT_EQ(g.with_or(7, [](int& v) { return v; }), 7);
}

TEST(Guarded, NormalUseDoesNotPoison) {
  Guarded<std::string> g("x");
  {
    auto l = g.lock();
    ASSERT_TRUE(l);
    (*l)->append("abc");
  }
  EXPECT_FALSE(g.poisoned());
  EXPECT_EQ(*g.with([](std::string& s) { return s; }), "abc");
}

}  // namespace
}  // namespace kl
