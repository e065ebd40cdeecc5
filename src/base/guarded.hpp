// A mutex with the value it protects. A thread that throws while holding the lock
// marks it poisoned; later users get the store's fixed "...锁已损坏，请重启应用" text
// instead of a value that may be half-updated.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/app_error.hpp"

namespace kl {

template <typename T>
class Guarded {
 public:
  class Locked {
   public:
    Locked(Locked&& o) noexcept
        : owner_(std::exchange(o.owner_, nullptr)),
          lock_(std::move(o.lock_)),
          exceptions_(o.exceptions_) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    Locked& operator=(Locked&&) = delete;
    ~Locked() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    T& get() const { return owner_->value_; }

   private:
    friend class Guarded;
    explicit Locked(Guarded* owner)
        : owner_(owner), lock_(owner->mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  explicit Guarded(std::string poisoned_text, T value = T{})
      : poisoned_text_(std::move(poisoned_text)), value_(std::move(value)) {}

  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // The locked value, or AppError{internal, poisoned text} when poisoned.
  AppResult<Locked> lock() {
    Locked l(this);
    if (poisoned_.load()) {
      l.owner_ = nullptr;  // releases the lock without touching the value
      return std::unexpected(poison_error());
    }
    return AppResult<Locked>(std::in_place, std::move(l));
  }

  // Runs fn(T&) under the lock. An exception thrown by fn poisons the store and propagates.
  template <typename F>
  auto with(F&& fn) -> AppResult<std::invoke_result_t<F, T&>> {
    using R = std::invoke_result_t<F, T&>;
    auto l = lock();
    if (!l) return std::unexpected(l.error());
    if constexpr (std::is_void_v<R>) {
      std::forward<F>(fn)(**l);
      return {};
    } else {
      return std::forward<F>(fn)(**l);
    }
  }

  // Readers with a safe default: fn(T&) when healthy, otherwise the fallback.
  template <typename F, typename D>
  auto with_or(D&& fallback, F&& fn) -> std::invoke_result_t<F, T&> {
    auto r = with(std::forward<F>(fn));
    if (!r) return std::forward<D>(fallback);
    return std::move(*r);
  }

  bool poisoned() const { return poisoned_.load(); }
  void poison() { poisoned_.store(true); }
  const std::string& poisoned_text() const { return poisoned_text_; }
  AppError poison_error() const { return app_error(AppErrorKind::Internal, poisoned_text_); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  std::string poisoned_text_;
  T value_;
};

}  // namespace kl
