#pragma once
// The engine's one error type and the result wrapper every fallible operation returns.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kavro {

struct CoreError {
    enum class Kind : uint8_t { InvalidParameter = 0, InvalidInput = 1 };
    Kind kind;
    std::string message;

    static CoreError invalid_parameter(std::string msg) { return {Kind::InvalidParameter, std::move(msg)}; }
    static CoreError invalid_input(std::string msg) { return {Kind::InvalidInput, std::move(msg)}; }
};

// "invalid parameter: {}" or "invalid input: {}".
std::string format_core_error(const CoreError& e);

// A broken internal invariant. Ordinary input never raises it; the Python
// boundary turns it into the module's internal-error exception.
class InternalError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

[[noreturn]] inline void internal_error(const std::string& what) { throw InternalError(what); }

template <class E>
struct Err {
    E error;
};
template <class E>
Err<std::decay_t<E>> err(E&& e) { return {std::forward<E>(e)}; }

// Either a value or an error. Small on purpose: construct from a value or from
// err(...), test with ok(), then take value() or error().
template <class T, class E = CoreError>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class E2>
    Result(Err<E2> e) : v_(std::in_place_index<1>, std::move(e.error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    T& operator*() & { return std::get<0>(v_); }
    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    template <class E2>
    Result(Err<E2> e) : failed_(true), e_(std::move(e.error)) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    E& error() & { return e_; }
    const E& error() const& { return e_; }
    E&& error() && { return std::move(e_); }

private:
    bool failed_ = false;
    E e_{};
};

using Status = Result<void, CoreError>;

}  // namespace kavro

// Propagates the error of a Result-returning expression from the enclosing function.
#define KAVRO_TRY(expr)                                      \
    do {                                                     \
        auto&& kavro_try_r_ = (expr);                        \
        if (!kavro_try_r_.ok()) return ::kavro::err(std::move(kavro_try_r_).error()); \
    } while (0)

// Binds the value of a Result-returning expression or propagates its error.
#define KAVRO_CONCAT_(a, b) a##b
#define KAVRO_CONCAT(a, b) KAVRO_CONCAT_(a, b)
#define KAVRO_ASSIGN_OR_RETURN(lhs, expr) KAVRO_ASSIGN_OR_RETURN_(KAVRO_CONCAT(kavro_r_, __LINE__), lhs, expr)
#define KAVRO_ASSIGN_OR_RETURN_(tmp, lhs, expr)              \
    auto tmp = (expr);                                       \
    if (!tmp.ok()) return ::kavro::err(std::move(tmp).error()); \
    lhs = std::move(tmp).value()
