// Result<T, E>: either a value or an error, shaped like std::expected (which C++20 lacks).
// Failures are values in this code base; nothing here throws.
#pragma once

#include <cassert>
#include <concepts>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrin {

// The error side of a Result, named so that `return Err(code);` reads as a failure.
template <class E>
struct Err {
  E error;
};
template <class E>
Err(E) -> Err<E>;

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  // A Result is built from a value or from Err{...}; there is no default (empty) state.
  Result(const T& value) : state_(std::in_place_index<0>, value) {}  // NOLINT: implicit by design
  Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  template <class G>
  requires std::is_convertible_v<G, E> Result(Err<G> err)
      : state_(std::in_place_index<1>, std::move(err.error)) {}  // NOLINT

  bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & {
    assert(has_value());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(state_));
  }
  const E& error() const& {
    assert(!has_value());
    return std::get<1>(state_);
  }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(state_) : static_cast<T>(std::forward<U>(fallback));
  }

  // Equal when both hold equal values or both hold equal errors (for tables of cases).
  friend bool operator==(const Result& a, const Result& b) requires std::equality_comparable<T> &&
      std::equality_comparable<E> {
    return a.state_ == b.state_;
  }

 private:
  std::variant<T, E> state_;
};

// Result<void, E>: success carries nothing.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class G>
  requires std::is_convertible_v<G, E> Result(Err<G> err)
      : error_(std::move(err.error)), ok_(false) {}  // NOLINT

  bool has_value() const noexcept { return ok_; }
  explicit operator bool() const noexcept { return ok_; }
  const E& error() const& {
    assert(!ok_);
    return error_;
  }

 private:
  E error_{};
  bool ok_ = true;
};

}  // namespace kestrin

// Propagates the error of an expression returning a Result.
#define KESTRIN_RETURN_IF_ERROR(expr)                 \
  do {                                                \
    auto kestrin_result_ = (expr);                    \
    if (!kestrin_result_) {                           \
      return ::kestrin::Err{kestrin_result_.error()}; \
    }                                                 \
  } while (false)
