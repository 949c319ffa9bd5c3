// A value or an error, returned instead of throwing across modules.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace util {

// Tags an error so that Expected can tell it from a value even when T and E are the same type, as
// in Expected<std::string, std::string>.
template <class E>
struct Unexpected {
    E error;
};

// Decays its argument, so a string literal arrives as const char*, which the Expected constructor
// then turns into E.
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
    return {std::forward<E>(e)};
}

template <class T, class E>
class Expected {
public:
    Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class G>
    Expected(Unexpected<G> u) : v_(std::in_place_index<1>, std::move(u.error)) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    // Holds a value only when has_value() is true; on an error std::get throws
    // std::bad_variant_access.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    std::variant<T, E> v_;
};

template <class E>
class Expected<void, E> {
public:
    Expected() = default;
    template <class G>
    Expected(Unexpected<G> u) : e_(std::move(u.error)) {}

    bool has_value() const { return !e_.has_value(); }
    explicit operator bool() const { return has_value(); }
    // Call only after has_value() returned false; the default-constructed state stands for
    // success.
    E& error() & { return *e_; }
    const E& error() const& { return *e_; }

private:
    std::optional<E> e_;
};

}  // namespace util
